// BMP and JPEG readers under fuzzing.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include "fuzz_entries.h"
#include "fuzz_support.h"
#include "imaging/bmp_codec.h"
#include "imaging/jpeg_image.h"
#include "util/error.h"

namespace tarvik::fuzz {
namespace {

bool SamePixels(const Bitmap& a, const Bitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
  if (a.Empty()) return true;
  return std::memcmp(a.Bits(), b.Bits(), a.Stride() * static_cast<std::size_t>(a.Height())) == 0;
}

std::string SizeText(const Bitmap& b) { return std::to_string(b.Width()) + "x" + std::to_string(b.Height()); }

// The only failures a reader may raise: its format's message, or the bitmap's own limit.
void RequireRefusal(const std::exception& error, std::string_view formatMessage) {
  const auto* own = dynamic_cast<const Error*>(&error);
  Require(own != nullptr, "an exception other than the program's own escaped", error.what());
  const std::string_view text = own->what();
  Require(text.substr(0, formatMessage.size()) == formatMessage || text == "Out of memory",
          "a refusal with another message", text);
}

// Pixels a BMP header declares, as the reader takes its fields; 0 when there is no header.
std::int64_t DeclaredBmpPixels(const std::uint8_t* data, std::size_t size) {
  if (size < 26 || data[0] != 'B' || data[1] != 'M') return 0;
  const auto u16 = [data](std::size_t at) { return std::int64_t{data[at]} | std::int64_t{data[at + 1]} << 8; };
  const auto i32 = [data](std::size_t at) {
    const std::uint32_t v = static_cast<std::uint32_t>(data[at]) | static_cast<std::uint32_t>(data[at + 1]) << 8 |
                            static_cast<std::uint32_t>(data[at + 2]) << 16 | static_cast<std::uint32_t>(data[at + 3]) << 24;
    return std::int64_t{static_cast<std::int32_t>(v)};
  };
  const bool core = data[14] == 12 && data[15] == 0 && data[16] == 0 && data[17] == 0;
  const std::int64_t width = core ? u16(18) : i32(18);
  const std::int64_t height = core ? u16(20) : i32(22);
  return (width < 0 ? -width : width) * (height < 0 ? -height : height);
}

struct ProbeErrors {
  jpeg_error_mgr Pub{};
  std::jmp_buf Jump{};
};

void ProbeFatal(j_common_ptr info) { std::longjmp(reinterpret_cast<ProbeErrors*>(info->err)->Jump, 1); }
void ProbeQuiet(j_common_ptr) {}
void ProbeEmit(j_common_ptr, int) {}

// Pixels a JPEG header declares, read by libjpeg itself; 0 when it has no readable header.
std::int64_t DeclaredJpegPixels(const std::uint8_t* data, std::size_t size) {
  jpeg_decompress_struct info{};
  ProbeErrors errors;
  info.err = jpeg_std_error(&errors.Pub);
  errors.Pub.error_exit = ProbeFatal;
  errors.Pub.output_message = ProbeQuiet;
  errors.Pub.emit_message = ProbeEmit;
  volatile std::int64_t pixels = 0;
  if (setjmp(errors.Jump) == 0) {
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    pixels = static_cast<std::int64_t>(info.image_width) * info.image_height;
  }
  jpeg_destroy_decompress(&info);
  return pixels;
}

// An upper bound of the scans: every start-of-scan marker costs a pass over the picture.
std::int64_t ScanMarkers(const std::uint8_t* data, std::size_t size) {
  std::int64_t count = 0;
  for (std::size_t i = 0; i + 1 < size; ++i) {
    if (data[i] == 0xFF && data[i + 1] == 0xDA) ++count;
  }
  return count;
}

struct Outcome {
  Bitmap Pixels;
  std::string Failure;  // empty when decoded
};

template <typename Decode>
Outcome Attempt(Decode decode) {
  Outcome outcome;
  try {
    outcome.Pixels = decode();
  } catch (const std::exception& error) {
    RequireRefusal(error, "JPEG error #");
    outcome.Failure = error.what();
  }
  return outcome;
}

Bitmap ReadInBands(const std::string& path, int band) {
  JpegFileReader reader(path);
  Bitmap picture(reader.Width(), reader.Height());
  while (reader.RowsDone() < picture.Height()) {
    const int before = reader.RowsDone();
    const int after = reader.ReadRows(picture, band);
    Require(after > before && after - before <= band, "a band read takes no rows or too many",
            std::to_string(before) + " -> " + std::to_string(after));
  }
  return picture;
}

}  // namespace

void FuzzBmp(const std::uint8_t* data, std::size_t size) {
  if (!PixelsWithinHarness(DeclaredBmpPixels(data, size))) return;
  Bitmap picture;
  try {
    picture = DecodeBmp(data, size);
  } catch (const std::exception& error) {
    RequireRefusal(error, "Bitmap image is not valid");
    return;
  }
  Require(!picture.Empty(), "a BMP decoded to no pixels");
  if (std::int64_t{picture.Width()} * picture.Height() > (std::int64_t{1} << 16)) return;

  // What the program writes, it reads back unchanged, from a file as from memory.
  const std::string path = ScratchFolder() + "round.bmp";
  WriteBmp(path, picture);
  const Bitmap again = ReadBmp(path);
  Require(SamePixels(picture, again), "a written BMP reads back otherwise", SizeText(picture) + " " + SizeText(again));
}

void FuzzJpeg(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return;
  const int mode = data[0] & 3;
  const int band = 1 + (data[0] >> 2);
  ++data;
  --size;
  const std::int64_t pixels = DeclaredJpegPixels(data, size);
  if (!PixelsWithinHarness(pixels)) return;
  if (pixels <= MaxPixels && pixels * std::max<std::int64_t>(1, ScanMarkers(data, size)) > HarnessMaxPixelWork) return;

  if (mode == 0) {
    const Outcome whole = Attempt([&] { return DecodeJpeg(data, size); });
    Require(!whole.Failure.empty() || !whole.Pixels.Empty(), "a JPEG decoded to no pixels");
    return;
  }
  const std::string path = ScratchFolder() + "input.jpg";
  WriteWholeFile(path, std::string_view(reinterpret_cast<const char*>(data), size));
  if (mode == 1) {
    // The cut reads a file in bands; a picture must come out the same as decoded whole.
    const Outcome bands = Attempt([&] { return ReadInBands(path, band); });
    const Outcome whole = Attempt([&] { return DecodeJpeg(data, size); });
    Require(bands.Failure == whole.Failure, "band and whole decoding end differently",
            "bands: " + bands.Failure + "; whole: " + whole.Failure);
    Require(SamePixels(bands.Pixels, whole.Pixels), "band and whole decoding give other pixels",
            SizeText(bands.Pixels) + " " + SizeText(whole.Pixels));
    return;
  }
  // The window: the header on loading, the pixels when first shown.
  try {
    JpegImage image;
    image.LoadFromFile(path);
    const Bitmap& shown = image.Pixels();
    Require(shown.Width() == image.Width() && shown.Height() == image.Height(),
            "a loaded JPEG's pixels differ from its header's size",
            SizeText(shown) + " vs " + std::to_string(image.Width()) + "x" + std::to_string(image.Height()));
  } catch (const std::exception& error) {
    RequireRefusal(error, "JPEG error #");
  }
}

}  // namespace tarvik::fuzz
