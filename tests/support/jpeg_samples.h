#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/bitmap.h"

namespace tarvik::test {

// How a sample JPEG is written: luma sampled H x V times as densely as chroma (1x1 is 4:4:4,
// 2x1 4:2:2, 2x2 4:2:0), baseline or progressive, with the given markers.
struct SampleCoding {
  int H = 2;
  int V = 2;
  bool Progressive = false;
  bool Arithmetic = false;  // which the program never writes but libjpeg reads
  int Quality = 90;
  std::vector<std::uint8_t> Exif;  // APP1 payload
  std::vector<std::uint8_t> Icc;
};

std::string EncodeSample(const Bitmap& pixels, const SampleCoding& coding);

// An EXIF block ("Exif\0\0" and a TIFF structure) with an orientation tag (none when 0) and,
// when pixelX > 0, an Exif IFD holding PixelXDimension and PixelYDimension as SHORTs.
std::vector<std::uint8_t> MakeExif(int orientation, bool bigEndian = false, int pixelX = 0, int pixelY = 0);

// Decodes JPEG bytes as the program does (orientation applied).
Bitmap DecodeBytes(const std::string& jpeg);

std::vector<std::uint8_t> Bytes(const std::string& text);

}  // namespace tarvik::test
