// Helpers for bench/compare.sh: makes the photo-like inputs and runs the libjpeg-turbo lower
// bounds, each as its own process so time and peak memory are measured alike for everyone.
//   bench_tool gen-jpeg W H QUALITY OUT     a photo-like JPEG
//   bench_tool gen-bmp W H OUT              the same picture as 24-bit BMP
//   bench_tool bound-cut IN QUALITY OUT     decode IN once, encode the same pixels once (BMP: read, write)
//   bench_tool bound-stick LOG OUT          decode every part the log names, encode the result once
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cutting/cut_log.h"
#include "imaging/bitmap.h"
#include "imaging/bmp_codec.h"
#include "imaging/jpeg_image.h"
#include "util/files.h"

namespace {

using namespace tarvik;

// Smooth gradients, soft waves, sharp edges and sensor-like noise: compresses like a photo.
Bitmap PhotoLike(int width, int height) {
  Bitmap bitmap = Bitmap::Uninitialized(width, height);
  std::uint32_t state = 2463534242u;
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = bitmap.Row(y);
    const double fy = static_cast<double>(y) / height;
    for (int x = 0; x < width; ++x) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      const int noise = static_cast<int>(state & 15) - 8;
      const double fx = static_cast<double>(x) / width;
      const double wave = std::sin(fx * 37.0 + fy * 11.0) * std::cos(fy * 23.0 - fx * 5.0);
      const bool edge = ((x / 373) + (y / 291)) % 3 == 0;
      auto level = [](double v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
      row[3 * x + 0] = level(40 + 150 * fx + 40 * wave + (edge ? 30 : 0) + noise);
      row[3 * x + 1] = level(60 + 120 * fy + 30 * wave + noise);
      row[3 * x + 2] = level(90 + 80 * (1 - fx) * fy - 35 * wave + (edge ? -25 : 0) + noise);
    }
  }
  return bitmap;
}

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& data) {
  WriteFileAtomic(path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

Bitmap DecodeFile(const std::string& path) {
  const std::string bytes = ReadFileBytes(path);
  return DecodeJpeg(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

int Usage() {
  std::fprintf(stderr, "usage: bench_tool gen-jpeg W H Q OUT | gen-bmp W H OUT | bound-cut IN Q OUT | bound-stick LOG OUT\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  try {
    if (command == "gen-jpeg" && argc == 6) {
      const Bitmap picture = PhotoLike(std::atoi(argv[2]), std::atoi(argv[3]));
      WriteBytes(argv[5], EncodeJpeg(picture.Bits(), picture.Stride(), picture.Width(), picture.Height(),
                                     JpegSettings{std::atoi(argv[4]), false}));
    } else if (command == "gen-bmp" && argc == 5) {
      WriteBmp(argv[4], PhotoLike(std::atoi(argv[2]), std::atoi(argv[3])));
    } else if (command == "bound-cut" && argc == 5 && ExtPart(argv[2]) == ".bmp") {
      WriteBmp(argv[4], ReadBmp(argv[2]));
    } else if (command == "bound-cut" && argc == 5) {
      const Bitmap picture = DecodeFile(argv[2]);
      WriteBytes(argv[4], EncodeJpeg(picture.Bits(), picture.Stride(), picture.Width(), picture.Height(),
                                     JpegSettings{std::atoi(argv[3]), false}));
    } else if (command == "bound-stick" && argc == 4) {
      const CutLogReader log(argv[2]);
      Bitmap canvas(log.View().ImageWidth, log.View().ImageHeight);
      for (int number : log.PartSectionNumbers()) {
        const auto part = log.Part(number);
        if (!part) continue;
        const Bitmap pixels = DecodeFile(part->Path);
        CopyRect(canvas, {part->ImageLeft, part->ImageTop, part->ImageLeft + part->ImageWidth, part->ImageTop + part->ImageHeight},
                 pixels, {0, 0, part->ImageWidth, part->ImageHeight});
      }
      WriteBytes(argv[3], EncodeJpeg(canvas.Bits(), canvas.Stride(), canvas.Width(), canvas.Height(), JpegSettings{90, false}));
    } else {
      return Usage();
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
