// Helpers for bench/compare.sh: makes the photo-like inputs and runs the libjpeg-turbo lower
// bounds, each as its own process so time and peak memory are measured alike for everyone.
// Inputs are generated and bounds run a band of rows at a time, so a gigapixel picture is
// never held whole.
//   bench_tool gen-jpeg W H QUALITY OUT     a photo-like JPEG
//   bench_tool gen-bmp W H OUT              the same picture as 24-bit BMP (or PNG, TIFF, WebP by OUT's name)
//   bench_tool bound-cut IN QUALITY OUT     decode IN once, encode the same pixels once (BMP: read, write)
//   bench_tool bound-stick LOG OUT          decode every part the log names, encode the result once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cutting/cut_log.h"
#include "imaging/bitmap.h"
#include "imaging/bmp_codec.h"
#include "imaging/file_kind.h"
#include "imaging/jpeg_image.h"
#include "imaging/picture.h"
#include "util/files.h"

namespace {

using namespace tarvik;

constexpr int BandRows = 64;

// Smooth gradients, soft waves, sharp edges and sensor-like noise: compresses like a photo.
// Gives the rows from the top, a band at a time.
class PhotoLike {
 public:
  PhotoLike(int width, int height) : Width_(width), Height_(height) {}

  void NextRows(std::vector<std::uint8_t*>& rows) {
    for (std::uint8_t* row : rows) {
      const int y = Next_++;
      const double fy = static_cast<double>(y) / Height_;
      for (int x = 0; x < Width_; ++x) {
        State_ ^= State_ << 13;
        State_ ^= State_ >> 17;
        State_ ^= State_ << 5;
        const int noise = static_cast<int>(State_ & 15) - 8;
        const double fx = static_cast<double>(x) / Width_;
        const double wave = std::sin(fx * 37.0 + fy * 11.0) * std::cos(fy * 23.0 - fx * 5.0);
        const bool edge = ((x / 373) + (y / 291)) % 3 == 0;
        auto level = [](double v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
        row[3 * x + 0] = level(40 + 150 * fx + 40 * wave + (edge ? 30 : 0) + noise);
        row[3 * x + 1] = level(60 + 120 * fy + 30 * wave + noise);
        row[3 * x + 2] = level(90 + 80 * (1 - fx) * fy - 35 * wave + (edge ? -25 : 0) + noise);
      }
    }
  }

 private:
  int Width_;
  int Height_;
  int Next_ = 0;
  std::uint32_t State_ = 2463534242u;
};

// A band of rows of one width, and pointers to them.
struct Band {
  Band(int width, int rows) : Pixels(static_cast<std::size_t>(width) * 3 * static_cast<std::size_t>(rows)) {
    for (int y = 0; y < rows; ++y)
      Rows.push_back(Pixels.data() + static_cast<std::size_t>(width) * 3 * static_cast<std::size_t>(y));
  }
  std::vector<std::uint8_t> Pixels;
  std::vector<std::uint8_t*> Rows;
};

// Feeds every row of a source to a sink, a band at a time.
template <typename Fill, typename Sink>
void Stream(int width, int height, Fill fill, Sink sink) {
  Band band(width, BandRows);
  for (int y = 0; y < height; y += BandRows) {
    const int count = std::min(BandRows, height - y);
    band.Rows.resize(static_cast<std::size_t>(count));
    fill(band.Rows);
    sink(band.Rows);
  }
}

void WriteStreamed(const std::string& path, int width, int height, int quality,
                   const std::function<void(std::vector<std::uint8_t*>&)>& fill) {
  AtomicFileWriter file(path);
  if (ExtPart(path) == ".bmp") {
    BmpFileWriter writer(file, width, height);
    Stream(width, height, fill,
           [&](std::vector<std::uint8_t*>& rows) { writer.WriteRows(rows.data(), static_cast<int>(rows.size())); });
  } else if (FileKindOf(path) != FileKind::Jpeg) {
    // PNG, TIFF, WebP: 24-bit RGB at the format's default settings.
    const std::unique_ptr<RowWriter> writer = MakeRowWriter(FileKindOf(path), file, width, height, {});
    Stream(width, height, fill,
           [&](std::vector<std::uint8_t*>& rows) { writer->WriteRows(rows.data(), static_cast<int>(rows.size())); });
    writer->Finish();
  } else {
    JpegFileEncoder encoder(file, width, height, JpegSettings{quality, false});
    Stream(width, height, fill,
           [&](std::vector<std::uint8_t*>& rows) { encoder.WriteRows(rows.data(), static_cast<int>(rows.size())); });
    encoder.Finish();
  }
  file.Commit();
}

// The stick's bound: every part decoded once, row by row as the canvas reaches it, and the
// canvas encoded once. Parts of one grid, laid in order.
void BoundStick(const std::string& logPath, const std::string& out) {
  const CutLogReader log(logPath);
  const int width = log.View().ImageWidth;
  const int height = log.View().ImageHeight;
  struct Open {
    CutLogPart Part;
    std::unique_ptr<RowReader> Rows;
    std::vector<std::uint8_t> Row;
  };
  std::vector<Open> parts;
  for (int number : log.PartSectionNumbers()) {
    if (const auto part = log.Part(number)) parts.push_back({*part, nullptr, {}});
  }
  int y = 0;
  WriteStreamed(out, width, height, 90, [&](std::vector<std::uint8_t*>& rows) {
    for (std::uint8_t* row : rows) {
      for (Open& p : parts) {
        if (y < p.Part.ImageTop || y >= p.Part.ImageTop + p.Part.ImageHeight) continue;
        if (!p.Rows) {
          p.Rows = OpenPictureRows(p.Part.Path, MaxPixels);
          p.Row.resize(static_cast<std::size_t>(p.Rows->Width()) * 3);
        }
        std::uint8_t* into = p.Row.data();
        p.Rows->ReadRows(&into, 1);
        const int from = std::max(p.Part.ImageLeft, 0);
        const int to = std::min({width, p.Part.ImageLeft + p.Part.ImageWidth, p.Part.ImageLeft + p.Rows->Width()});
        if (to > from) {
          std::copy(p.Row.begin() + (from - p.Part.ImageLeft) * 3, p.Row.begin() + (to - p.Part.ImageLeft) * 3,
                    row + from * 3);
        }
        if (y + 1 == p.Part.ImageTop + p.Part.ImageHeight) p.Rows.reset();
      }
      ++y;
    }
  });
}

int Usage() {
  std::fprintf(stderr,
               "usage: bench_tool gen-jpeg W H Q OUT | gen-bmp W H OUT | bound-cut IN Q OUT | bound-stick LOG OUT\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  try {
    if (command == "gen-jpeg" && argc == 6) {
      const int width = std::atoi(argv[2]);
      const int height = std::atoi(argv[3]);
      PhotoLike photo(width, height);
      WriteStreamed(argv[5], width, height, std::atoi(argv[4]), [&](auto& rows) { photo.NextRows(rows); });
    } else if (command == "gen-bmp" && argc == 5) {
      const int width = std::atoi(argv[2]);
      const int height = std::atoi(argv[3]);
      PhotoLike photo(width, height);
      WriteStreamed(argv[4], width, height, 0, [&](auto& rows) { photo.NextRows(rows); });
    } else if (command == "bound-cut" && argc == 5) {
      const std::unique_ptr<RowReader> source = OpenPictureRows(argv[2], MaxBitmapPixels);
      WriteStreamed(argv[4], source->Width(), source->Height(), std::atoi(argv[3]),
                    [&](auto& rows) { source->ReadRows(rows.data(), static_cast<int>(rows.size())); });
    } else if (command == "bound-stick" && argc == 4) {
      BoundStick(argv[2], argv[3]);
    } else {
      return Usage();
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
