// Pictures read as the cut reads a file (OpenPictureRows), turned upright by their orientation,
// under fuzzing.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <webp/decode.h>
#include <webp/mux.h>

#include "fuzz_entries.h"
#include "fuzz_support.h"
#include "imaging/exif.h"
#include "imaging/file_kind.h"
#include "imaging/jpeg_image.h"
#include "imaging/orientation.h"
#include "imaging/png_codec.h"
#include "imaging/tiff_codec.h"
#include "imaging/webp_codec.h"
#include "util/error.h"
#include "util/files.h"

namespace tarvik::fuzz {
namespace {

enum class Format { Png, Tiff, Webp, Jpeg };

// A band buffer of a picture too large to hold never holds more than this.
constexpr std::size_t MaxBandBytes = std::size_t{16} << 20;

struct FormatInfo {
  const char* Extension;
  const char* Refusal;  // the format's own message
};

FormatInfo InfoOf(Format format) {
  switch (format) {
    case Format::Png: return {"png", "PNG image is not valid"};
    case Format::Tiff: return {"tif", "TIFF image is not valid"};
    case Format::Webp: return {"webp", "WebP image is not valid"};
    default: return {"jpg", "JPEG error #"};
  }
}

// A TIFF structure holding only an orientation, big-endian.
std::string TiffWithOrientation(int orientation) {
  const char bytes[] = {'M',  'M',  0, 42, 0, 0, 0, 8, 0, 1,
                        0x01, 0x12, 0, 3,  0, 0, 0, 1, 0, static_cast<char>(orientation),
                        0,    0,    0, 0,  0, 0};
  return std::string(bytes, sizeof bytes);
}

void PutBe32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
}

// An eXIf chunk right after the IHDR chunk, when the bytes start as a PNG does.
std::string WithPngOrientation(std::string bytes, int orientation) {
  constexpr std::size_t AfterHeader = 8 + 12 + 13;
  if (bytes.size() < AfterHeader || bytes.compare(12, 4, "IHDR") != 0) return bytes;
  const std::string data = TiffWithOrientation(orientation);
  std::string chunk(4, '\0');
  PutBe32(chunk, 0, static_cast<std::uint32_t>(data.size()));
  chunk += "eXIf" + data + std::string(4, '\0');
  PutBe32(chunk, chunk.size() - 4,
          static_cast<std::uint32_t>(
              crc32(0, reinterpret_cast<const Bytef*>(chunk.data() + 4), static_cast<uInt>(data.size() + 4))));
  return bytes.insert(AfterHeader, chunk);
}

// An APP1 marker with the EXIF block first after SOI.
std::string WithJpegOrientation(std::string bytes, int orientation) {
  if (bytes.size() < 2 || static_cast<unsigned char>(bytes[0]) != 0xFF || static_cast<unsigned char>(bytes[1]) != 0xD8)
    return bytes;
  const std::string block = std::string("Exif\0\0", 6) + TiffWithOrientation(orientation);
  const std::size_t length = block.size() + 2;
  std::string marker = {static_cast<char>(0xFF), static_cast<char>(0xE1), static_cast<char>(length >> 8),
                        static_cast<char>(length & 0xFF)};
  return bytes.insert(2, marker + block);
}

// An EXIF chunk set through libwebp's mux, which makes the file an extended one. Only a still
// picture's: libwebp 1.2's mux reads past its frames assembling some damaged animations (the
// readers refuse an animation anyway).
std::string WithWebpOrientation(const std::string& bytes, int orientation) {
  const WebPData image{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(image.bytes, image.size, &features) != VP8_STATUS_OK || features.has_animation) return bytes;
  WebPMux* mux = WebPMuxCreate(&image, 0);
  if (!mux) return bytes;
  const std::string tiff = TiffWithOrientation(orientation);
  const WebPData exif{reinterpret_cast<const std::uint8_t*>(tiff.data()), tiff.size()};
  WebPData out;
  WebPDataInit(&out);
  std::string result = bytes;
  if (WebPMuxSetChunk(mux, "EXIF", &exif, 1) == WEBP_MUX_OK && WebPMuxAssemble(mux, &out) == WEBP_MUX_OK) {
    result.assign(reinterpret_cast<const char*>(out.bytes), out.size);
  }
  WebPDataClear(&out);
  WebPMuxDelete(mux);
  return result;
}

// The value of an orientation tag the first directory holds, changed in place; a file without
// one is left as it is.
std::string WithTiffOrientation(std::string bytes, int orientation) {
  if (bytes.size() < 8 || (bytes.compare(0, 2, "II") != 0 && bytes.compare(0, 2, "MM") != 0)) return bytes;
  const bool big = bytes[0] == 'M';
  const auto get = [&](std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
      const auto byte = static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(big ? i : n - 1 - i)]);
      v = v << 8 | byte;
    }
    return v;
  };
  const std::size_t ifd = get(4, 4);
  if (ifd > bytes.size() || bytes.size() - ifd < 2) return bytes;
  const std::size_t entries = get(ifd, 2);
  for (std::size_t i = 0; i < entries && ifd + 2 + 12 * (i + 1) <= bytes.size(); ++i) {
    const std::size_t entry = ifd + 2 + 12 * i;
    if (get(entry, 2) != 274) continue;
    bytes[entry + 8] = static_cast<char>(big ? 0 : orientation);
    bytes[entry + 9] = static_cast<char>(big ? orientation : 0);
  }
  return bytes;
}

struct Reading {
  int Width = 0;
  int Height = 0;
  PixelLayout Layout;
  int Orientation = 1;
  std::vector<std::uint8_t> Samples;  // every row, for a picture small enough to hold
  std::string Failure;                // the refusal's text; empty when read
};

// The refusals a reading may give; one of a file read also names it.
void RequireRefusal(const std::exception& error, std::string_view formatMessage, bool fileRead = true) {
  const auto* own = dynamic_cast<const Error*>(&error);
  Require(own != nullptr, "an exception other than the program's own escaped", error.what());
  const std::string_view text = own->what();
  Require(text.substr(0, formatMessage.size()) == formatMessage || text == "Out of memory",
          "a refusal with another message", text);
  if (fileRead) Require(!own->Path().empty(), "a refusal that names no file", text);
}

// Every row, in bands of `band`, as the cut reads them; a picture too large to hold is read
// through one band as far as the work allowed goes.
Reading ReadInBands(const std::function<std::unique_ptr<RowReader>()>& open, int band, std::string_view formatMessage) {
  Reading reading;
  try {
    const auto reader = open();
    reading.Width = reader->Width();
    reading.Height = reader->Height();
    reading.Layout = reader->Layout();
    Require(reading.Width > 0 && reading.Height > 0, "a picture of no pixels opened");
    Require(reading.Layout.Channels >= 1 && reading.Layout.Channels <= 4 &&
                (reading.Layout.Depth == 8 || reading.Layout.Depth == 16),
            "a layout outside the readers' own");
    const JpegMetadata* metadata = reader->SourceMetadata();
    reading.Orientation = metadata ? NormalOrientation(metadata->Orientation) : 1;
    if (metadata) {
      Require(metadata->Exif.size() <= MaxExifBytes + 6, "an EXIF block above the cap kept");
      Require(metadata->DroppedExifBytes == 0 || metadata->Exif.empty(), "an EXIF block both dropped and kept");
    }
    const std::size_t rowBytes = reading.Layout.RowBytes(reading.Width);
    const bool hold = std::int64_t{reading.Width} * reading.Height <= HarnessMaxPixels;
    const int rows = hold ? reading.Height
                          : static_cast<int>(std::min<std::int64_t>(
                                reading.Height, std::max<std::int64_t>(HarnessMaxPixelWork / reading.Width, 1)));
    if (!hold && reading.Width > HarnessMaxPixels) return reading;
    if (!hold)
      band = static_cast<int>(std::clamp<std::size_t>(MaxBandBytes / rowBytes, 1, static_cast<std::size_t>(band)));
    std::vector<std::uint8_t> buffer(rowBytes * static_cast<std::size_t>(hold ? reading.Height : band));
    std::vector<std::uint8_t*> pointers;
    for (int y = 0; y < rows; y += band) {
      pointers.clear();
      for (int i = y; i < std::min(y + band, rows); ++i) {
        pointers.push_back(buffer.data() + rowBytes * static_cast<std::size_t>(hold ? i : i - y));
      }
      reader->ReadRows(pointers.data(), static_cast<int>(pointers.size()));
    }
    if (hold) reading.Samples = std::move(buffer);
  } catch (const std::exception& error) {
    RequireRefusal(error, formatMessage);
    reading.Failure = error.what();
  }
  return reading;
}

std::string Describe(const Reading& r) {
  return std::to_string(r.Width) + "x" + std::to_string(r.Height) + " orientation " + std::to_string(r.Orientation) +
         " " + r.Failure;
}

// The stored pixel that shows at upright (x, y), as the EXIF tag names the turn.
void StoredOf(int orientation, int x, int y, int w, int h, int& sx, int& sy) {
  switch (orientation) {
    case 2: sx = w - 1 - x, sy = y; break;
    case 3: sx = w - 1 - x, sy = h - 1 - y; break;
    case 4: sx = x, sy = h - 1 - y; break;
    case 5: sx = y, sy = x; break;
    case 6: sx = y, sy = h - 1 - x; break;
    case 7: sx = w - 1 - y, sy = h - 1 - x; break;
    case 8: sx = w - 1 - y, sy = x; break;
    default: sx = x, sy = y; break;
  }
}

// The upright reading against the stored one its format's reader gives.
void CompareWithStored(const Reading& upright, const Reading& stored) {
  if (!upright.Failure.empty()) {
    // Only a turn holds the picture whole: its refusal is its own.
    if (upright.Failure == "Out of memory" && stored.Failure.empty()) {
      Require(!OrientationKeepsRows(stored.Orientation), "a picture read as stored refused for its memory",
              Describe(stored));
      return;
    }
    Require(upright.Failure == stored.Failure, "the turned and the stored reading end differently",
            "upright: " + Describe(upright) + "; stored: " + Describe(stored));
    return;
  }
  Require(stored.Failure.empty(), "a picture read upright but not as stored", Describe(stored));
  const bool swap = OrientationSwapsAxes(stored.Orientation);
  Require(upright.Width == (swap ? stored.Height : stored.Width) &&
              upright.Height == (swap ? stored.Width : stored.Height) && upright.Layout == stored.Layout,
          "an upright size or layout that is not the stored one turned", Describe(upright) + " vs " + Describe(stored));
  if (upright.Samples.empty() || stored.Samples.empty()) return;
  const std::size_t pixel = static_cast<std::size_t>(stored.Layout.PixelBytes());
  for (int y = 0; y < upright.Height; ++y) {
    for (int x = 0; x < upright.Width; ++x) {
      int sx = 0, sy = 0;
      StoredOf(stored.Orientation, x, y, stored.Width, stored.Height, sx, sy);
      const std::uint8_t* want = stored.Samples.data() + (static_cast<std::size_t>(sy) * stored.Width + sx) * pixel;
      const std::uint8_t* got = upright.Samples.data() + (static_cast<std::size_t>(y) * upright.Width + x) * pixel;
      Require(std::memcmp(want, got, pixel) == 0, "an upright pixel that is not its stored one turned",
              std::to_string(x) + "," + std::to_string(y) + " of " + Describe(upright));
    }
  }
}

// A JPEG turns its own rows: against the picture decoded whole in memory, turned there. One
// above the harness's cap is only streamed (rows come at any size).
void CompareWithWhole(const Reading& upright, const std::string& bytes, const std::string& path) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  if (DeclaredJpegPixels(data, bytes.size()) > HarnessMaxPixels) return;
  Bitmap whole;
  std::string failure;
  try {
    whole = DecodeJpeg(data, bytes.size(), JpegShortData::Fail, path, HarnessMaxPixels);
  } catch (const std::exception& error) {
    RequireRefusal(error, "JPEG error #", false);
    failure = error.what();
  }
  Require(upright.Failure == failure, "band and whole decoding end differently",
          "bands: " + upright.Failure + "; whole: " + failure);
  if (!failure.empty()) return;
  Require(whole.Width() == upright.Width && whole.Height() == upright.Height && !upright.Samples.empty(),
          "band and whole decoding give other sizes", Describe(upright));
  Require(std::memcmp(whole.Bits(), upright.Samples.data(), upright.Samples.size()) == 0,
          "band and whole decoding give other pixels", Describe(upright));
}

}  // namespace

void FuzzUpright(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return;
  const auto format = static_cast<Format>(data[0] & 3);
  const int orientation = 1 + ((data[0] >> 2) & 7);
  const int band = 1 + (data[0] >> 5) * 5;
  std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (format) {
    case Format::Png: bytes = WithPngOrientation(std::move(bytes), orientation); break;
    case Format::Tiff: bytes = WithTiffOrientation(std::move(bytes), orientation); break;
    case Format::Webp: bytes = WithWebpOrientation(bytes, orientation); break;
    case Format::Jpeg: bytes = WithJpegOrientation(std::move(bytes), orientation); break;
  }
  const FormatInfo info = InfoOf(format);
  const std::string path = ScratchFolder() + "input." + info.Extension;
  WriteWholeFile(path, bytes);
  const ReadLimits limits(HarnessMaxPixels);
  const Reading upright = ReadInBands([&] { return OpenPictureRows(path, limits); }, band, info.Refusal);
  if (format == Format::Jpeg) {
    CompareWithWhole(upright, bytes, path);
    return;
  }
  const auto openStored = [&]() -> std::unique_ptr<RowReader> {
    switch (format) {
      case Format::Png: return OpenPngRows(ReadableFile(path), limits);
      case Format::Tiff: return OpenTiffRows(ReadableFile(path), limits);
      default: return OpenWebpRows(ReadableFile(path), limits);
    }
  };
  CompareWithStored(upright, ReadInBands(openStored, 7, info.Refusal));
}

}  // namespace tarvik::fuzz
