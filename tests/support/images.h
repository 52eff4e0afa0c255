#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "imaging/bitmap.h"

namespace tarvik::test {

// A deterministic picture with gradients, edges and noise, so that misplaced pixels show.
inline Bitmap MakePhotoLike(int width, int height, std::uint32_t seed = 1) {
  Bitmap bitmap(width, height);
  std::uint32_t state = seed * 2654435761u + 12345u;
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = bitmap.Row(y);
    for (int x = 0; x < width; ++x) {
      state = state * 1664525u + 1013904223u;
      const int noise = static_cast<int>((state >> 24) & 7) - 4;
      const int waves = static_cast<int>(60 * std::sin(x / 9.0) * std::cos(y / 7.0));
      auto level = [](int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); };
      row[3 * x + 0] = level(x * 240 / (width > 1 ? width - 1 : 1) + 8 + noise);
      row[3 * x + 1] = level(y * 240 / (height > 1 ? height - 1 : 1) + 8 + noise);
      row[3 * x + 2] = level(128 + waves + noise);
    }
  }
  return bitmap;
}

// A picture whose every pixel differs from its neighbours, so a shifted or stretched copy shows.
inline Bitmap PatternBitmap(int width, int height) {
  Bitmap bitmap(width, height);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* p = bitmap.Row(y);
    for (int x = 0; x < width; ++x, p += 3) {
      p[0] = static_cast<std::uint8_t>(x * 7 + 1);
      p[1] = static_cast<std::uint8_t>(y * 13 + 2);
      p[2] = static_cast<std::uint8_t>((x ^ y) * 5 + 3);
    }
  }
  return bitmap;
}

inline std::uint32_t PixelAt(const Bitmap& bitmap, int x, int y) {
  const std::uint8_t* p = bitmap.Row(y) + static_cast<std::size_t>(x) * 3;
  return static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[2];
}

// Largest difference of any channel; -1 when the sizes differ.
inline int MaxDifference(const Bitmap& a, const Bitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return -1;
  int worst = 0;
  for (int y = 0; y < a.Height(); ++y) {
    for (std::size_t i = 0; i < a.Stride(); ++i) {
      const int d = a.Row(y)[i] - b.Row(y)[i];
      worst = std::max(worst, d < 0 ? -d : d);
    }
  }
  return worst;
}

inline bool SamePixels(const Bitmap& a, const Bitmap& b) { return MaxDifference(a, b) == 0; }

// The first value of the first quantisation table of a JPEG stream (the luminance DC step),
// which shows the quality it was written at; -1 when there is none.
inline int FirstQuantStep(const std::string& jpeg) {
  const std::size_t at = jpeg.find("\xFF\xDB");
  if (at == std::string::npos || at + 5 >= jpeg.size()) return -1;
  return static_cast<std::uint8_t>(jpeg[at + 5]);
}

// "JPEG error #" and libjpeg's message number; the numbers differ between libjpeg builds.
inline bool IsJpegErrorMessage(const std::string& text) {
  const std::string prefix = "JPEG error #";
  if (text.rfind(prefix, 0) != 0 || text.size() == prefix.size()) return false;
  return text.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
}

}  // namespace tarvik::test
