// The PNG reader and writer under fuzzing.
#include <zlib.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_entries.h"
#include "fuzz_support.h"
#include "imaging/exif.h"
#include "imaging/jpeg_image.h"
#include "imaging/png_codec.h"
#include "util/error.h"
#include "util/files.h"

namespace tarvik::fuzz {
namespace {

// A band buffer never holds more than this, whatever width a file declares.
constexpr std::size_t MaxBandBytes = std::size_t{16} << 20;

// One pass over a picture. The fields fill in order as the pass goes, so after a refusal they keep
// whatever was read before it; Failure has to be looked at before the rest is relied on.
struct Reading {
  int Width = 0;
  int Height = 0;
  PixelLayout Layout;
  JpegMetadata Metadata;
  uLong Crc = 0;                      // of every row, in order
  std::vector<std::uint8_t> Samples;  // every row, for a picture small enough to hold
  std::string Failure;                // empty when read whole
};

// Turns a refusal into text that two readings can be compared by. The detail is part of it, so
// readings that stop with the same message but for different reasons still count as different. The
// path is checked but left out of the text.
std::string FailureText(const std::exception& error) {
  const auto* own = dynamic_cast<const Error*>(&error);
  Require(own != nullptr, "an exception other than the program's own escaped", error.what());
  const std::string_view text = own->what();
  Require(text == "PNG image is not valid" || text == "Out of memory", "a refusal with another message", text);
  Require(!own->Path().empty(), "a refusal that names no file", text);
  return std::string(text) + ": " + own->Detail();
}

// Runs before any row is read: the positive width and channel count checked here keep the row size
// that ReadInBands divides by above zero, and the metadata pointer checked here is dereferenced
// there.
void CheckProperties(const RowReader& reader) {
  Require(reader.Width() > 0 && reader.Height() > 0, "a picture of no size");
  const PixelLayout layout = reader.Layout();
  Require(layout.Channels >= 1 && layout.Channels <= 4 && (layout.Depth == 8 || layout.Depth == 16),
          "a layout outside grey to RGBA at 8 or 16 bits");
  const JpegMetadata* metadata = reader.SourceMetadata();
  Require(metadata != nullptr, "no metadata");
  Require(metadata->Orientation >= 1 && metadata->Orientation <= 8, "an orientation outside 1 to 8");
  Require(metadata->Icc.size() <= MaxIccProfileBytes, "a profile above the cap kept");
  Require(metadata->Exif.empty() || IsExifBlock(metadata->Exif.data(), metadata->Exif.size()),
          "an EXIF block without its prefix");
  Require(!reader.LossyCoded(), "a PNG said to be lossy");
}

// Reads every row in bands of `band`, as the cut does; holds them when `hold`.
Reading ReadInBands(const std::string& path, int band, bool hold) {
  Reading reading;
  try {
    auto reader = OpenPngRows(ReadableFile(path), ReadLimits(HarnessMaxPixels));
    CheckProperties(*reader);
    reading.Width = reader->Width();
    reading.Height = reader->Height();
    reading.Layout = reader->Layout();
    reading.Metadata = *reader->SourceMetadata();
    const std::size_t rowBytes = reading.Layout.RowBytes(reading.Width);
    // Wide rows shrink the band: at 4,000,000 bytes a row the quotient is 4, so a band of 7
    // becomes 4. The lower bound of 1 matters because the loop below steps by band and would not
    // advance on 0.
    band = static_cast<int>(std::clamp<std::size_t>(MaxBandBytes / rowBytes, 1, static_cast<std::size_t>(band)));
    // The product is taken in 64 bits, as two int sides can overflow: 70000 by 70000 is already
    // 4.9 billion.
    hold = hold && std::int64_t{reading.Width} * reading.Height <= HarnessMaxPixels;
    std::vector<std::uint8_t> buffer(rowBytes * static_cast<std::size_t>(band));
    std::vector<std::uint8_t*> rows(static_cast<std::size_t>(band));
    for (int y = 0; y < reading.Height; y += band) {
      // The last band may be short: 10 rows in bands of 7 are read as 7 and then 3.
      const int count = std::min(band, reading.Height - y);
      for (int i = 0; i < count; ++i) rows[static_cast<std::size_t>(i)] = buffer.data() + rowBytes * i;
      reader->ReadRows(rows.data(), count);
      const std::size_t bytes = rowBytes * static_cast<std::size_t>(count);
      // The rows of a band lie back to back, so one call covers them all. Carrying the sum on from
      // the previous band makes the result independent of the band height, which lets FuzzPng
      // compare readings that hold no samples.
      reading.Crc = crc32(reading.Crc, buffer.data(), static_cast<uInt>(bytes));
      // Only the bytes of this band's count rows are added; after a short last band the buffer's
      // tail still holds rows of the band before.
      if (hold) reading.Samples.insert(reading.Samples.end(), buffer.data(), buffer.data() + bytes);
    }
  } catch (const std::exception& error) {
    reading.Failure = FailureText(error);
  }
  return reading;
}

std::string Describe(const Reading& r) {
  return std::to_string(r.Width) + "x" + std::to_string(r.Height) + " " + std::to_string(r.Layout.Channels) + "x" +
         std::to_string(r.Layout.Depth) + " " + r.Failure;
}

// What was read, written and read back: the same samples, profile and EXIF block.
void RoundTrip(const Reading& read, int compression) {
  const std::string path = ScratchFolder() + "round.png";
  {
    // The inner block ends the writer and the file before the same path is opened for reading
    // below.
    AtomicFileWriter file(path);
    RowWriterSettings settings;
    settings.Layout = PngStoredLayout(read.Layout);
    // The rows are handed over exactly as they were read, with their size taken from read.Layout,
    // so the stored layout has to be the same one.
    Require(settings.Layout == read.Layout, "a layout PNG stores otherwise");
    settings.Compression = compression;
    settings.Markers = {read.Metadata.Exif, read.Metadata.Icc};
    auto writer = MakePngWriter(file, read.Width, read.Height, settings);
    const std::size_t rowBytes = read.Layout.RowBytes(read.Width);
    std::vector<const std::uint8_t*> rows;
    // These point into read.Samples, which must therefore hold every row; FuzzPng returns before
    // this call when nothing was held.
    for (int y = 0; y < read.Height; ++y) rows.push_back(read.Samples.data() + rowBytes * y);
    writer->WriteRows(rows.data(), read.Height);
    writer->Finish();
    file.Commit();
  }
  const Reading back = ReadInBands(path, 5, true);
  Require(back.Failure.empty(), "a written PNG does not read back", back.Failure);
  Require(back.Width == read.Width && back.Height == read.Height && back.Layout == read.Layout,
          "a written PNG reads back at another size or layout", Describe(back) + " vs " + Describe(read));
  Require(back.Samples == read.Samples, "a written PNG reads back with other samples");
  Require(back.Metadata.Icc == read.Metadata.Icc, "a written profile reads back otherwise");
  Require(back.Metadata.Exif == read.Metadata.Exif, "a written EXIF block reads back otherwise");
  Require(back.Metadata.Orientation == read.Metadata.Orientation, "a written orientation reads back otherwise");
}

// The bytes with every whole chunk's CRC made right, so that changed bytes reach the code
// behind libpng's checks.
std::string WithCrcsMended(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  // Chunks start after the 8-byte signature, and each has 12 bytes around its data: length, type
  // and CRC. An IHDR of 13 bytes at 8 has its CRC at 29, and the next chunk starts at 33.
  for (std::size_t at = 8; at + 12 <= size;) {
    const std::size_t length = std::size_t{data[at]} << 24 | std::size_t{data[at + 1]} << 16 |
                               std::size_t{data[at + 2]} << 8 | data[at + 3];
    // The loop condition keeps this subtraction from wrapping. A chunk that claims more than is
    // left ends the walk, and the bytes from there on stay as they came.
    if (length > size - at - 12) break;
    // The CRC covers the type and the data but not the length, hence the start at 4 and the 4
    // extra bytes.
    const uLong crc = crc32(0, data + at + 4, static_cast<uInt>(length + 4));
    for (int i = 0; i < 4; ++i) bytes[at + 8 + length + i] = static_cast<char>(crc >> (24 - 8 * i));
    at += 12 + length;
  }
  return bytes;
}

}  // namespace

// Writes the input to a scratch file, reads it twice in different bands, and sends a picture read
// whole and held through RoundTrip.
void FuzzPng(const std::uint8_t* data, std::size_t size) {
  const std::string path = ScratchFolder() + "input.png";
  // An odd last byte keeps the CRCs as they are, for the paths of damaged chunks.
  if (size > 0 && (data[size - 1] & 1) != 0) {
    WriteWholeFile(path, std::string_view(reinterpret_cast<const char*>(data), size));
  } else {
    WriteWholeFile(path, WithCrcsMended(data, size));
  }
  // Two readings in bands of other heights: the same rows, or the same failure.
  const Reading rows = ReadInBands(path, 1, false);
  // This reading holds the samples, which the round trip needs; the one before keeps only their
  // CRC.
  const Reading bands = ReadInBands(path, 7, true);
  Require(rows.Failure == bands.Failure, "readings in other bands end differently",
          "rows: " + rows.Failure + "; bands: " + bands.Failure);
  if (!rows.Failure.empty()) return;
  Require(rows.Crc == bands.Crc, "readings in other bands give other rows", Describe(rows));
  Require(rows.Metadata.Icc == bands.Metadata.Icc && rows.Metadata.Exif == bands.Metadata.Exif,
          "readings give other metadata");
  if (bands.Samples.empty()) return;  // too large to hold
  // The remainder less one gives a compression from -1 to 9, the range of zlib's levels: a byte of
  // 37 leaves 4 and gives 3. The byte comes from the middle, apart from the last one, which
  // decides on the CRCs, unless the input is a single byte.
  RoundTrip(bands, size > 0 ? static_cast<int>(data[size / 2] % 11) - 1 : -1);
}

}  // namespace tarvik::fuzz
