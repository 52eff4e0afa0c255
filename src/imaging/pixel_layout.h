#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarvik {

// How the samples of a row lie: channels interleaved, grey (1), grey and alpha (2), RGB (3) or
// RGBA (4), each 8 or 16 bits; 16-bit samples in the machine's byte order, alpha straight (not
// premultiplied). Palettes are expanded and bits below 8 widened by the readers.
struct PixelLayout {
  int Channels = 3;
  int Depth = 8;  // bits a sample

  int SampleBytes() const { return Depth / 8; }
  int PixelBytes() const { return Channels * (Depth / 8); }
  std::size_t RowBytes(int width) const {
    return static_cast<std::size_t>(width < 0 ? 0 : width) * static_cast<std::size_t>(PixelBytes());
  }
  bool HasAlpha() const { return Channels == 2 || Channels == 4; }
  bool Colour() const { return Channels >= 3; }
  bool operator==(const PixelLayout&) const = default;
};

inline constexpr PixelLayout Rgb8Layout{3, 8};

// The layout holding everything both hold: colour if either is, alpha if either has it, the
// deeper of the two depths.
PixelLayout UnionLayout(PixelLayout a, PixelLayout b);

// Converts width pixels from one layout into another (in and out do not overlap). Grey becomes
// RGB by repeating it, RGB grey by the Rec. 601 luma; 8 bits become 16 by v * 257, 16 become 8
// rounded (v * 255 + 32767) / 65535; an added alpha is opaque; a dropped alpha lays the pixel on
// white.
void ConvertRow(const std::uint8_t* in, PixelLayout from, std::uint8_t* out, PixelLayout to, int width);

// What is lost writing pixels of `from` as `to`, one line each, in Russian, for the result
// list; empty when nothing is lost. `format` names the format written ("JPEG", "BMP"...).
std::string LayoutLossNote(PixelLayout from, PixelLayout to, const std::string& format);

}  // namespace tarvik
