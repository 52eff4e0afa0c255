// libFuzzer entry over the EXIF reader: any block must give an orientation of 1 to 8, and a
// block passed on must keep its size. The same bytes also go into a small JPEG as its APP1
// marker, which must load, turned as the block says.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/exif.h"
#include "imaging/jpeg_image.h"
#include "util/error.h"

namespace {

std::vector<std::uint8_t> SmallJpeg() {
  const tarvik::Bitmap picture(24, 8);
  return tarvik::EncodeJpeg(picture.Bits(), picture.Stride(), 24, 8, tarvik::JpegSettings{});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<std::uint8_t> jpeg = SmallJpeg();
  // Most inputs are to reach past the prefix.
  std::vector<std::uint8_t> block = {'E', 'x', 'i', 'f', 0, 0};
  if (size >= 6 && tarvik::IsExifBlock(data, size)) block.clear();
  block.insert(block.end(), data, data + std::min<std::size_t>(size, 65533 - block.size()));

  const int orientation = tarvik::ExifOrientation(block.data(), block.size());
  if (orientation < 1 || orientation > 8) std::abort();
  const std::vector<std::uint8_t> patched = tarvik::ExifForImage(block, 6, 70000, 5);
  if (!patched.empty() && patched.size() != block.size()) std::abort();

  std::vector<std::uint8_t> file(jpeg.begin(), jpeg.begin() + 2);
  const std::size_t length = block.size() + 2;
  file.insert(file.end(), {0xFF, 0xE1, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
  file.insert(file.end(), block.begin(), block.end());
  file.insert(file.end(), jpeg.begin() + 2, jpeg.end());
  try {
    const tarvik::Bitmap upright = tarvik::DecodeJpeg(file.data(), file.size());
    const bool swapped = upright.Width() == 8;
    if (swapped != (orientation >= 5) || upright.Width() * upright.Height() != 24 * 8) std::abort();
  } catch (const tarvik::Error&) {
    std::abort();  // the picture itself is sound: no EXIF block may fail it
  }
  return 0;
}
