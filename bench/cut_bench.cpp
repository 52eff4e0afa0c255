// Cut benchmark: a generated 6000x4000 photo-like JPEG cut into 4 rows by 5 columns at
// quality 90, against the lower bound of decoding it once and encoding the same pixels once,
// and the same cut without loss from the JPEG's blocks (the grid snapped to them).
//
//   tarvik_cut_bench [runs]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include "cutting/block_grid.h"
#include "cutting/cut_engine.h"
#include "cutting/part_writer.h"
#include "cutting/tile_grid.h"
#include "imaging/jpeg_blocks.h"
#include "imaging/jpeg_image.h"
#include "imaging/picture.h"
#include "util/files.h"

namespace {

constexpr int Width = 6000;
constexpr int Height = 4000;
constexpr int Rows = 4;
constexpr int Columns = 5;
constexpr int Quality = 90;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Smooth gradients and soft shading, sensor-like noise, and hard edges of a few shapes: close
// enough to a photograph for the entropy coder to do a photograph's work.
std::vector<std::uint8_t> PhotoLikePixels() {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(Width) * Height * 3);
  std::uint32_t seed = 2463534242u;
  auto noise = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    return static_cast<int>(seed % 25) - 12;
  };
  for (int y = 0; y < Height; ++y) {
    std::uint8_t* p = pixels.data() + static_cast<std::size_t>(y) * Width * 3;
    for (int x = 0; x < Width; ++x, p += 3) {
      const double fx = x / static_cast<double>(Width);
      const double fy = y / static_cast<double>(Height);
      // Fine texture, like foliage or fabric, on top of the broad shading.
      const double texture = 14 * std::sin(x * 0.21) * std::cos(y * 0.17);
      double r = 90 + 80 * fx + 30 * std::sin(fy * 9.0 + fx * 3.0) + texture;
      double g = 110 + 60 * fy + 35 * std::sin(fx * 7.0 - fy * 4.0) + texture;
      double b = 150 - 70 * fx * fy + 25 * std::cos((fx + fy) * 11.0);
      // Edges: a dark disc, a bright bar and a checkered patch.
      const double dx = x - 1800.0, dy = y - 1500.0;
      if (dx * dx + dy * dy < 700.0 * 700.0) {
        r *= 0.35;
        g *= 0.45;
        b *= 0.5;
      }
      if (y > 2900 && y < 3150) r = g = b = 235;
      if (x > 4000 && x < 5200 && y > 600 && y < 1800 && ((x / 40 + y / 40) % 2 == 0)) {
        r = 30;
        g = 60;
        b = 40;
      }
      p[0] = static_cast<std::uint8_t>(std::clamp(r + noise(), 0.0, 255.0));
      p[1] = static_cast<std::uint8_t>(std::clamp(g + noise(), 0.0, 255.0));
      p[2] = static_cast<std::uint8_t>(std::clamp(b + noise(), 0.0, 255.0));
    }
  }
  return pixels;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The lower bound, straight on libjpeg-turbo: decode the file's bytes once, encode the same
// pixels once at the same quality. Returns the encoded size so nothing is optimised away.
std::size_t DecodeAndEncodeOnce(const std::string& jpeg) {
  jpeg_decompress_struct in{};
  jpeg_error_mgr inErrors{};
  in.err = jpeg_std_error(&inErrors);
  jpeg_create_decompress(&in);
  jpeg_mem_src(&in, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
  jpeg_read_header(&in, TRUE);
  in.out_color_space = JCS_RGB;
  jpeg_start_decompress(&in);
  const std::size_t stride = static_cast<std::size_t>(in.output_width) * 3;
  std::vector<std::uint8_t> pixels(stride * in.output_height);
  while (in.output_scanline < in.output_height) {
    JSAMPROW row = pixels.data() + stride * in.output_scanline;
    jpeg_read_scanlines(&in, &row, 1);
  }
  jpeg_finish_decompress(&in);

  jpeg_compress_struct out{};
  jpeg_error_mgr outErrors{};
  out.err = jpeg_std_error(&outErrors);
  jpeg_create_compress(&out);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&out, &buffer, &size);
  out.image_width = in.output_width;
  out.image_height = in.output_height;
  out.input_components = 3;
  out.in_color_space = JCS_RGB;
  jpeg_set_defaults(&out);
  jpeg_set_quality(&out, Quality, TRUE);
  jpeg_start_compress(&out, TRUE);
  while (out.next_scanline < out.image_height) {
    JSAMPROW row = pixels.data() + stride * out.next_scanline;
    jpeg_write_scanlines(&out, &row, 1);
  }
  jpeg_finish_compress(&out);
  jpeg_destroy_compress(&out);
  jpeg_destroy_decompress(&in);
  std::free(buffer);
  return size;
}

// Our cut, as the program does it: load the file, decode once, and write every part of the grid.
std::size_t CutOnce(const std::string& source, const std::string& folder) {
  const tarvik::Picture picture = tarvik::Picture::Load(source);
  const tarvik::Bitmap& pixels = picture.AsBitmap();
  tarvik::CutRequest request;
  request.SourcePath = "/bench/photo.jpg";
  request.Source = tarvik::HeldPicture{&pixels};
  request.Grid = *tarvik::MakeTileGrid(pixels.Width(), pixels.Height(), Rows, Columns, 0, 0);
  request.TargetFolder = folder;
  request.Quality = Quality;
  request.Threads = 1;
  tarvik::CutObserver quiet;
  tarvik::RunCut(request, quiet);
  std::size_t bytes = 0;
  for (int col = 1; col <= request.Grid.CountCol; ++col) {
    for (int row = 1; row <= request.Grid.CountRow; ++row) {
      bytes += std::filesystem::file_size(tarvik::PartFileName(folder, "photo", col, row, ".jpg"));
    }
  }
  return bytes;
}

// The cut without loss, one part after another as CutOnce: read the blocks once, write every
// part of the snapped grid from them.
std::size_t CutFromBlocksOnce(const std::string& source, const std::string& folder) {
  const auto blocks = tarvik::JpegBlocks::ReadFile(source);
  const auto grid = tarvik::MakeTileGrid(blocks->Width(), blocks->Height(), Rows, Columns, 0, 0);
  std::size_t bytes = 0;
  for (const tarvik::GridPart& part : tarvik::SnapGridToBlocks(*grid, blocks->Coding()).Parts) {
    const std::string file = tarvik::PartFileName(folder, "photo", part.Col, part.Row, ".jpg");
    tarvik::WriteBlockPartPending(*blocks, file, tarvik::PartRect(part))->Commit();
    bytes += std::filesystem::file_size(file);
  }
  return bytes;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::string folder = (std::filesystem::temp_directory_path() / "tarvik-bench-XXXXXX").string();
  if (!mkdtemp(folder.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  folder += "/";
  int status = 0;
  try {
    std::printf("Generating a %dx%d photo-like JPEG at quality %d...\n", Width, Height, Quality);
    const std::vector<std::uint8_t> pixels = PhotoLikePixels();
    const auto encoded =
        tarvik::EncodeJpeg(pixels.data(), static_cast<std::size_t>(Width) * 3, Width, Height, {Quality, false});
    const std::string source = folder + "photo.jpg";
    std::ofstream(source, std::ios::binary)
        .write(reinterpret_cast<const char*>(encoded.data()), static_cast<std::streamsize>(encoded.size()));
    std::printf("Source: %.1f MB\n", encoded.size() / 1e6);
    const std::string jpeg = ReadFile(source);
    const std::string parts = folder + "parts/";
    std::filesystem::create_directory(parts);

    std::vector<double> lower, cut, lossless;
    std::size_t lowerBytes = 0, cutBytes = 0, losslessBytes = 0;
    // Alternate the two so that drift of the machine touches both alike.
    for (int i = 0; i < runs; ++i) {
      auto start = Clock::now();
      lowerBytes = DecodeAndEncodeOnce(jpeg);
      lower.push_back(Seconds(start));
      start = Clock::now();
      cutBytes = CutOnce(source, parts);
      cut.push_back(Seconds(start));
      start = Clock::now();
      losslessBytes = CutFromBlocksOnce(source, parts);
      lossless.push_back(Seconds(start));
      std::printf("run %d: lower bound %.3f s, cut %.3f s, lossless cut %.3f s\n", i + 1, lower.back(), cut.back(),
                  lossless.back());
    }
    const double lowerMedian = Median(lower);
    const double cutMedian = Median(cut);
    std::printf("\nlower bound (decode once + encode once, libjpeg-turbo): median %.3f s (%.1f MB out)\n", lowerMedian,
                lowerBytes / 1e6);
    std::printf("cut %dx%d into %d parts (load + decode once + write parts): median %.3f s (%.1f MB out)\n", Rows,
                Columns, Rows * Columns, cutMedian, cutBytes / 1e6);
    std::printf("ratio cut / lower bound: %.2f (median of %d runs)\n", cutMedian / lowerMedian, runs);
    const double losslessMedian = Median(lossless);
    std::printf("lossless cut %dx%d from the blocks (read once + write parts): median %.3f s (%.1f MB out)\n", Rows,
                Columns, losslessMedian, losslessBytes / 1e6);
    std::printf("ratio lossless cut / cut: %.2f\n", losslessMedian / cutMedian);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    status = 1;
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return status;
}
