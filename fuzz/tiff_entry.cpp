// The TIFF reader and writer under fuzzing.
#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_entries.h"
#include "fuzz_support.h"
#include "imaging/tiff_codec.h"
#include "util/error.h"
#include "util/files.h"

namespace tarvik::fuzz {
namespace {

constexpr std::string_view InvalidTiff = "TIFF image is not valid";

// Bytes stays empty when the picture was too large to hold or was refused before its buffer was
// made. A refusal while rows are being read leaves it at full size, so Bytes alone does not tell a
// whole reading.
struct Rows {
  int Width = 0;
  int Height = 0;
  PixelLayout Layout;
  std::vector<std::uint8_t> Bytes;
  std::string Failure;  // empty when read whole
};

// Checks a caught exception without keeping anything of it; ReadInBands records the message
// itself.
void RequireRefusal(const std::exception& error) {
  const auto* own = dynamic_cast<const Error*>(&error);
  Require(own != nullptr, "an exception other than the program's own escaped", error.what());
  const std::string_view text = own->what();
  Require(text == InvalidTiff || text == "Out of memory", "a refusal with another message", text);
}

std::unique_ptr<RowReader> Open(const std::string& path) {
  return OpenTiffRows(ReadableFile(path), ReadLimits(HarnessMaxPixels));
}

// Reads the rows in bands of `band`, as the cut does; a picture too large to hold is only
// opened, or streamed through one row as far as the work allowed goes.
Rows ReadInBands(const std::string& path, int band) {
  Rows out;
  try {
    auto reader = Open(path);
    out.Width = reader->Width();
    out.Height = reader->Height();
    out.Layout = reader->Layout();
    Require(out.Width > 0 && out.Height > 0, "a picture of no pixels opened");
    Require(out.Layout.Channels >= 1 && out.Layout.Channels <= 4 && (out.Layout.Depth == 8 || out.Layout.Depth == 16),
            "a layout outside the readers' own");
    // A reader without metadata counts as upright, orientation 1.
    const int orientation = reader->SourceMetadata() ? reader->SourceMetadata()->Orientation : 1;
    Require(orientation >= 1 && orientation <= 8, "an orientation outside 1 to 8");
    const std::size_t rowBytes = out.Layout.RowBytes(out.Width);
    if (std::int64_t{out.Width} * out.Height > HarnessMaxPixels) {
      // A single row above the pixel cap is not even given a buffer; opening the picture was the
      // whole test.
      if (out.Width > HarnessMaxPixels) return out;
      std::vector<std::uint8_t> row(rowBytes);
      std::uint8_t* rows[] = {row.data()};
      // The work allowed is counted in pixels, so a picture twice as wide gets half as many rows.
      // Each row overwrites the one before, and Bytes stays empty.
      const std::int64_t budget = HarnessMaxPixelWork / out.Width;
      for (std::int64_t y = 0; y < std::min<std::int64_t>(budget, out.Height); ++y) reader->ReadRows(rows, 1);
      return out;
    }
    // Resizing fills the buffer with zeros, so rows not reached before a refusal are equal in both
    // readings.
    out.Bytes.resize(rowBytes * static_cast<std::size_t>(out.Height));
    std::vector<std::uint8_t*> rows;
    for (int y = 0; y < out.Height; y += band) {
      rows.clear();
      // The pointers lead straight into Bytes, with no copy between. Ten rows in bands of 7 give
      // rows 0 to 6, then 7 to 9.
      for (int i = y; i < std::min(y + band, out.Height); ++i) rows.push_back(out.Bytes.data() + rowBytes * i);
      reader->ReadRows(rows.data(), static_cast<int>(rows.size()));
    }
  } catch (const std::exception& error) {
    RequireRefusal(error);
    out.Failure = error.what();
  }
  return out;
}

// Needs a picture held whole, as every row is passed in one call. Finish comes before Commit, so
// the file is committed only once the writer is done, and an exception on the way skips the
// commit.
void WriteRows(const std::string& path, const Rows& picture) {
  AtomicFileWriter file(path);
  RowWriterSettings settings;
  settings.Layout = TiffStoredLayout(picture.Layout);
  auto writer = MakeTiffWriter(file, picture.Width, picture.Height, settings);
  const std::size_t rowBytes = picture.Layout.RowBytes(picture.Width);
  std::vector<const std::uint8_t*> rows;
  for (int y = 0; y < picture.Height; ++y) rows.push_back(picture.Bytes.data() + rowBytes * y);
  writer->WriteRows(rows.data(), picture.Height);
  writer->Finish();
  file.Commit();
}

}  // namespace

// Reads the input in bands of 1 and 7 rows, compares the two, then writes the picture and reads it
// back.
void FuzzTiff(const std::uint8_t* data, std::size_t size) {
  const std::string path = ScratchFolder() + "input.tif";
  WriteWholeFile(path, std::string_view(reinterpret_cast<const char*>(data), size));
  const Rows single = ReadInBands(path, 1);
  // Without held rows there is nothing to compare or write, whether the picture was refused early
  // or only streamed.
  if (single.Bytes.empty()) return;
  // Bands of other heights cross strips and tiles elsewhere: the same pixels or the same end.
  const Rows bands = ReadInBands(path, 7);
  Require(single.Failure == bands.Failure, "bands of 1 and 7 rows end differently",
          "1: " + single.Failure + "; 7: " + bands.Failure);
  // This stands before the return on failure, so the rows delivered ahead of a refusal have to
  // agree too.
  Require(single.Layout == bands.Layout && single.Bytes == bands.Bytes, "bands of 1 and 7 rows give other pixels");
  if (!single.Failure.empty()) return;

  // What the program writes, it reads back with the same samples.
  const std::string written = ScratchFolder() + "round.tif";
  WriteRows(written, single);
  // A third band height, so the written file is read in larger steps than the input was.
  const Rows back = ReadInBands(written, 64);
  Require(back.Failure.empty(), "a written TIFF does not read back", back.Failure);
  Require(back.Width == single.Width && back.Height == single.Height && back.Layout == single.Layout &&
              back.Bytes == single.Bytes,
          "a written TIFF reads back otherwise");
}

}  // namespace tarvik::fuzz
