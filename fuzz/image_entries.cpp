// BMP and JPEG readers under fuzzing.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_entries.h"
#include "fuzz_support.h"
#include "imaging/bmp_codec.h"
#include "imaging/exif.h"
#include "imaging/jpeg_image.h"
#include "util/error.h"

namespace tarvik::fuzz {
namespace {

bool SamePixels(const Bitmap& a, const Bitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
  if (a.Empty()) return true;
  return std::memcmp(a.Bits(), b.Bits(), a.Stride() * static_cast<std::size_t>(a.Height())) == 0;
}

std::string SizeText(int width, int height) { return std::to_string(width) + "x" + std::to_string(height); }
std::string SizeText(const Bitmap& b) { return SizeText(b.Width(), b.Height()); }

// The only failures a reader may raise: its format's message, or the bitmap's own limit.
void RequireRefusal(const std::exception& error, std::string_view formatMessage) {
  const auto* own = dynamic_cast<const Error*>(&error);
  Require(own != nullptr, "an exception other than the program's own escaped", error.what());
  const std::string_view text = own->what();
  Require(text.substr(0, formatMessage.size()) == formatMessage || text == "Out of memory",
          "a refusal with another message", text);
}

struct Outcome {
  Bitmap Pixels;
  std::string Failure;  // empty when decoded
};

template <typename Decode>
Outcome Attempt(Decode decode, std::string_view formatMessage) {
  Outcome outcome;
  try {
    outcome.Pixels = decode();
  } catch (const std::exception& error) {
    RequireRefusal(error, formatMessage);
    outcome.Failure = error.what();
  }
  return outcome;
}

// Reads a picture through a row reader a band at a time, as the cut does.
template <typename Reader>
Bitmap ReadRowsInBands(Reader& reader, int band) {
  Bitmap picture(reader.Width(), reader.Height());
  std::vector<std::uint8_t*> rows;
  for (int y = 0; y < picture.Height(); y += band) {
    const int count = std::min(band, picture.Height() - y);
    rows.clear();
    for (int i = 0; i < count; ++i) rows.push_back(picture.Row(y + i));
    reader.ReadRows(rows.data(), count);
  }
  return picture;
}

Bitmap ReadJpegInBands(const std::string& path, int band) {
  JpegFileReader reader(path, HarnessMaxPixels);
  reader.Metadata();
  reader.Coding();
  Bitmap picture(reader.Width(), reader.Height());
  while (reader.RowsDone() < picture.Height()) {
    const int before = reader.RowsDone();
    const int after = reader.ReadRows(picture, band);
    Require(after > before && after - before <= band, "a band read takes no rows or too many",
            std::to_string(before) + " -> " + std::to_string(after));
  }
  return picture;
}

// A picture too large to hold: read through a band buffer only, as the cut reads its source.
void StreamJpeg(const std::string& path, int band) {
  JpegFileReader reader(path, HarnessMaxPixels);
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(reader.Width()) * 3 * static_cast<std::size_t>(band));
  std::vector<std::uint8_t*> rows(static_cast<std::size_t>(band));
  for (int i = 0; i < band; ++i)
    rows[static_cast<std::size_t>(i)] = buffer.data() +
                                        static_cast<std::size_t>(reader.Width()) * 3 * static_cast<std::size_t>(i);
  for (int y = 0; y < reader.Height(); y += band) reader.ReadRows(rows.data(), std::min(band, reader.Height() - y));
}

void FuzzExif(const std::uint8_t* data, std::size_t size, int orientation) {
  const int read = ExifOrientation(data, size);
  Require(read >= 1 && read <= 8, "an orientation outside 1 to 8");
  const std::vector<std::uint8_t> block(data, data + size);
  const std::vector<std::uint8_t> changed = ExifForImage(block, orientation, 640, 480);
  if (changed.empty()) return;
  Require(IsExifBlock(data, size) && changed.size() == block.size(), "an EXIF block changed its size");
  if (read != 1)
    Require(ExifOrientation(changed.data(), changed.size()) == orientation, "an orientation set does not read back");
  Require(ExifForImage(changed, orientation, 640, 480) == changed,
          "setting the same orientation and size twice differs");
}

}  // namespace

void FuzzBmp(const std::uint8_t* data, std::size_t size) {
  const Outcome whole = Attempt([&] { return DecodeBmp(data, size, HarnessMaxPixels); }, "Bitmap image is not valid");
  Require(!whole.Failure.empty() || !whole.Pixels.Empty(), "a BMP decoded to no pixels");
  if (DeclaredBmpPixels(data, size) > (std::int64_t{1} << 16) || whole.Failure == "Out of memory") return;

  // The cut reads the file's rows a band at a time: the same pixels, the same errors.
  const std::string path = ScratchFolder() + "input.bmp";
  WriteWholeFile(path, std::string_view(reinterpret_cast<const char*>(data), size));
  const Outcome bands = Attempt(
      [&] {
        BmpFileReader reader(path, HarnessMaxPixels);
        return ReadRowsInBands(reader, 7);
      },
      "Bitmap image is not valid");
  Require(bands.Failure == whole.Failure, "band and whole decoding end differently",
          "bands: " + bands.Failure + "; whole: " + whole.Failure);
  Require(SamePixels(bands.Pixels, whole.Pixels), "band and whole decoding give other pixels",
          SizeText(bands.Pixels) + " " + SizeText(whole.Pixels));
  if (!whole.Failure.empty()) return;

  // What the program writes, it reads back unchanged.
  const std::string written = ScratchFolder() + "round.bmp";
  WriteBmp(written, whole.Pixels);
  Require(SamePixels(whole.Pixels, ReadBmp(written)), "a written BMP reads back otherwise");
}

void FuzzJpeg(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return;
  const int mode = data[0] & 3;
  const int band = 1 + (data[0] >> 2);
  ++data;
  --size;
  if (mode == 3) {
    FuzzExif(data, size, 1 + (band - 1) % 8);
    return;
  }
  if (mode == 0) {
    // As the cut (data ending early fails) or as the view (kept as far as it goes).
    const JpegShortData shortData = (band & 1) != 0 ? JpegShortData::Keep : JpegShortData::Fail;
    const Outcome whole =
        Attempt([&] { return DecodeJpeg(data, size, shortData, "input.jpg", HarnessMaxPixels); }, "JPEG error #");
    Require(!whole.Failure.empty() || !whole.Pixels.Empty(), "a JPEG decoded to no pixels");
    return;
  }
  const std::string path = ScratchFolder() + "input.jpg";
  WriteWholeFile(path, std::string_view(reinterpret_cast<const char*>(data), size));
  if (mode == 1) {
    if (DeclaredJpegPixels(data, size) > HarnessMaxPixels) {
      // Read at any size when its rows come in order; whatever it does must end in its error.
      Attempt(
          [&] {
            StreamJpeg(path, band);
            return Bitmap();
          },
          "JPEG error #");
      return;
    }
    // The cut reads a file in bands; a picture must come out the same as decoded whole.
    const Outcome bands = Attempt([&] { return ReadJpegInBands(path, band); }, "JPEG error #");
    const Outcome whole =
        Attempt([&] { return DecodeJpeg(data, size, JpegShortData::Fail, path, HarnessMaxPixels); }, "JPEG error #");
    Require(bands.Failure == whole.Failure, "band and whole decoding end differently",
            "bands: " + bands.Failure + "; whole: " + whole.Failure);
    Require(SamePixels(bands.Pixels, whole.Pixels), "band and whole decoding give other pixels",
            SizeText(bands.Pixels) + " " + SizeText(whole.Pixels));
    return;
  }
  // The window: the header and metadata on loading, the pixels when first shown.
  try {
    JpegImage image;
    image.LoadFromFile(path, HarnessMaxPixels);
    const Bitmap& shown = image.Pixels();
    Require(shown.Width() == image.Width() && shown.Height() == image.Height(),
            "a loaded JPEG's pixels differ from its header's size",
            SizeText(shown) + " vs " + SizeText(image.Width(), image.Height()));
  } catch (const std::exception& error) {
    RequireRefusal(error, "JPEG error #");
  }
}

}  // namespace tarvik::fuzz
