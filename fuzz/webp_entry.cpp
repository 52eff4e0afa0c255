// The WebP reader and writer under fuzzing.
#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_entries.h"
#include "fuzz_support.h"
#include "imaging/exif.h"
#include "imaging/jpeg_image.h"
#include "imaging/webp_codec.h"
#include "util/error.h"
#include "util/files.h"

namespace tarvik::fuzz {
namespace {

// Throws arbitrary bytes at the WebP reader and checks that what comes back is consistent.
// FuzzWebp saves the bytes as a scratch file and reads it in bands; a picture small enough is then
// read whole, compared, and sent through RequireRoundTrip, which writes it without loss and reads
// it again. ReadInBands does the reading in all these steps and returns an Outcome, so a file
// refused in the expected form is a value to look at, not an exception. Broken expectations are
// reported through Require.
constexpr const char* InvalidWebp = "WebP image is not valid";
// Pictures written back and read again, which costs a lossless encoding, up to this size.
constexpr std::int64_t RoundTripPixels = std::int64_t{1} << 16;

// One reading, held so that two can be compared. Samples holds the rows top down without gaps,
// RowBytes(Width) bytes each. When Failure is set, the other fields are back at their defaults.
struct Outcome {
  int Width = 0;
  int Height = 0;
  PixelLayout Layout;
  bool Lossy = false;
  JpegMetadata Metadata;
  std::vector<std::uint8_t> Samples;
  std::string Failure;  // text and detail; empty when read
};

std::string SizeText(const Outcome& o) { return std::to_string(o.Width) + "x" + std::to_string(o.Height); }

// What one reading must hold whatever the file: its own refusals only, and properties every
// picture read has.
void RequireSound(const RowReader& reader) {
  Require(reader.Width() >= 1 && reader.Width() <= 16384 && reader.Height() >= 1 && reader.Height() <= 16384,
          "a size the format cannot hold", std::to_string(reader.Width()) + "x" + std::to_string(reader.Height()));
  const PixelLayout layout = reader.Layout();
  Require(layout == PixelLayout{3, 8} || layout == PixelLayout{4, 8}, "a layout other than 8-bit RGB or RGBA");
  const JpegMetadata* metadata = reader.SourceMetadata();
  Require(metadata != nullptr, "no metadata");
  Require(metadata->Orientation >= 1 && metadata->Orientation <= 8, "an orientation outside 1 to 8");
  Require(metadata->Icc.size() <= MaxIccProfileBytes, "a profile above the cap kept");
  // A dropped profile leaves only its byte count behind, so Icc must be empty then. Both at zero
  // is fine too.
  Require(metadata->DroppedIccBytes == 0 || metadata->Icc.empty(), "a profile both dropped and kept");
  Require(metadata->Exif.empty() || IsExifBlock(metadata->Exif.data(), metadata->Exif.size()),
          "an EXIF block without its prefix");
}

// Reads the file in bands of `band` rows, as the cut reads its source.
Outcome ReadInBands(const std::string& path, int band) {
  Outcome outcome;
  try {
    const auto reader = OpenWebpRows(ReadableFile(path), ReadLimits(HarnessMaxPixels));
    // Comes before the buffer is sized, since the width, height and layout checked here decide how
    // much is allocated.
    RequireSound(*reader);
    outcome.Width = reader->Width();
    outcome.Height = reader->Height();
    outcome.Layout = reader->Layout();
    outcome.Lossy = reader->LossyCoded();
    outcome.Metadata = *reader->SourceMetadata();
    const std::size_t rowBytes = outcome.Layout.RowBytes(outcome.Width);
    outcome.Samples.resize(rowBytes * static_cast<std::size_t>(outcome.Height));
    std::vector<std::uint8_t*> rows;
    // The last band may be short: 10 rows in bands of 4 are read as 4, 4 and 2. The pointers lead
    // straight into Samples, which therefore must not be resized after this point.
    for (int y = 0; y < outcome.Height; y += band) {
      rows.clear();
      for (int i = y; i < std::min(outcome.Height, y + band); ++i) {
        rows.push_back(outcome.Samples.data() + rowBytes * static_cast<std::size_t>(i));
      }
      reader->ReadRows(rows.data(), static_cast<int>(rows.size()));
    }
  } catch (const std::exception& error) {
    // The pointer is used right after the check, which relies on Require not returning when its
    // condition is false.
    const auto* own = dynamic_cast<const Error*>(&error);
    Require(own != nullptr, "an exception other than the program's own escaped", error.what());
    const std::string_view text = own->what();
    Require(text == InvalidWebp || text == "Out of memory", "a refusal with another message", text);
    Require(own->Path() == path, "a refusal that names no file", own->Path());
    // A failure in a later band leaves a size and half-filled samples behind; they are thrown away
    // so a refusal carries no picture. The text is a view into the exception, so Failure takes its
    // own copy.
    outcome = Outcome();
    outcome.Failure = std::string(text) + ": " + own->Detail();
  }
  return outcome;
}

// Writes what was read without loss, with its metadata, and reads it back.
void RequireRoundTrip(const Outcome& read) {
  const std::string path = ScratchFolder() + "round.webp";
  RowWriterSettings settings;
  settings.Layout = read.Layout;
  settings.Lossless = true;
  settings.Markers.Icc = read.Metadata.Icc;
  settings.Markers.Exif = read.Metadata.Exif;
  {
    // The block destroys the writer and then the file before the result is opened for reading.
    // Finish has to end the picture before Commit.
    AtomicFileWriter file(path);
    const auto writer = MakeWebpWriter(file, read.Width, read.Height, settings);
    const std::size_t rowBytes = read.Layout.RowBytes(read.Width);
    std::vector<const std::uint8_t*> rows;
    for (int y = 0; y < read.Height; ++y) rows.push_back(read.Samples.data() + rowBytes * static_cast<std::size_t>(y));
    writer->WriteRows(rows.data(), read.Height);
    writer->Finish();
    file.Commit();
  }
  const Outcome back = ReadInBands(path, read.Height);
  Require(back.Failure.empty(), "a written WebP does not read back", back.Failure);
  Require(back.Width == read.Width && back.Height == read.Height, "a written WebP reads back at another size",
          SizeText(back) + " vs " + SizeText(read));
  Require(!back.Lossy, "a WebP written without loss reads back as lossy");
  if (back.Layout == read.Layout) {
    Require(back.Samples == read.Samples, "a WebP written without loss reads back with other samples");
  } else {
    // The encoder leaves out an alpha channel that is opaque everywhere.
    Require(read.Layout.Channels == 4 && back.Layout.Channels == 3, "a written WebP reads back in another layout");
    const std::size_t pixels = static_cast<std::size_t>(read.Width) * static_cast<std::size_t>(read.Height);
    // Four bytes a pixel on one side, three on the other: pixel 2 is compared from bytes 8 to 10
    // with 6 to 8, and its alpha is byte 11.
    for (std::size_t i = 0; i < pixels; ++i) {
      Require(read.Samples[4 * i + 3] == 255, "a WebP with transparency reads back without alpha");
      Require(std::memcmp(&read.Samples[4 * i], &back.Samples[3 * i], 3) == 0,
              "a WebP written without loss reads back with other samples");
    }
  }
  Require(back.Metadata.Icc == read.Metadata.Icc, "a written profile reads back otherwise");
  // A chunk that held the prefix twice loses one of them (and is no block when nothing else was
  // left); the block is otherwise the same.
  std::vector<std::uint8_t> exif = read.Metadata.Exif;
  // At least 12 bytes are needed for a second prefix to fit after the first. A block of just two
  // prefixes shrinks from 12 bytes to 6 and is expected to vanish; one of 40 becomes 34.
  if (exif.size() >= 12 && IsExifBlock(exif.data() + 6, exif.size() - 6)) {
    exif.erase(exif.begin(), exif.begin() + 6);
    if (exif.size() == 6) exif.clear();
  }
  Require(back.Metadata.Exif == exif, "a written EXIF block reads back otherwise");
  // Without a block the reader must report 1, the EXIF value for an upright picture.
  const int orientation = exif.empty() ? 1 : ExifOrientation(exif.data(), exif.size());
  Require(back.Metadata.Orientation == orientation, "a written orientation reads back otherwise");
}

}  // namespace

void FuzzWebp(const std::uint8_t* data, std::size_t size) {
  const std::string path = ScratchFolder() + "input.webp";
  WriteWholeFile(path, std::string_view(reinterpret_cast<const char*>(data), size));
  // The last byte picks a band of 1 to 16 rows, so the same input repeats the same run: 37 gives 1
  // + 5 = 6. Empty input has no last byte and gets 1.
  const int band = 1 + (size > 0 ? data[size - 1] % 16 : 0);
  const Outcome first = ReadInBands(path, band);
  if (!first.Failure.empty()) return;
  // A picture of 256x256 still goes on; 256x257 stops here, after the band reading alone.
  if (std::int64_t{first.Width} * first.Height > RoundTripPixels) return;

  // Decoded whole, the rows are the same whatever the bands.
  const Outcome whole = ReadInBands(path, first.Height);
  Require(whole.Failure.empty(), "a WebP read in bands fails read whole", whole.Failure);
  Require(whole.Samples == first.Samples, "band and whole reading give other samples");
  RequireRoundTrip(first);
}

}  // namespace tarvik::fuzz
