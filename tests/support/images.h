#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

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

}  // namespace tarvik::test
