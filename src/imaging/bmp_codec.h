#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/row_reader.h"

namespace tarvik {

class ReadableFile;

// Reads every common BMP variant (1/4/8-bit palettes, RLE4/RLE8, 16/32-bit bit fields,
// 24-bit, top-down, OS/2 and V4/V5 headers). A truncated or inconsistent file raises
// "Bitmap image is not valid", as does an RLE file above 4 Mpx whose codes paint less than a
// 64th of its pixels; a file that cannot be read, "Cannot open file %s"; a picture of more than
// limits.MaxPixels, or an RLE picture whose pixels take more than limits.HeldBytes for the
// file's size, "Out of memory".
Bitmap ReadBmp(const std::string& path, const ReadLimits& limits = {});
Bitmap ReadBmp(ReadableFile& file, const ReadLimits& limits = {});
Bitmap DecodeBmp(const std::uint8_t* data, std::size_t size, const ReadLimits& limits = {});

// Reads a BMP file's rows top down: those of an uncompressed file straight from the file as
// they are asked for, at any size; an RLE file is decoded whole at the first read, within
// limits (checked on opening). Opening reads the headers only. The pixels and the errors are
// ReadBmp's.
class BmpFileReader final : public RowReader {
 public:
  explicit BmpFileReader(const std::string& path, const ReadLimits& limits = {});
  explicit BmpFileReader(ReadableFile file, const ReadLimits& limits = {});
  ~BmpFileReader() override;
  BmpFileReader(const BmpFileReader&) = delete;
  BmpFileReader& operator=(const BmpFileReader&) = delete;

  int Width() const override;
  int Height() const override;
  void ReadRows(std::uint8_t* const* rows, int count) override;

 private:
  void ReadRowsNamed(std::uint8_t* const* rows, int count);

  struct State;
  std::unique_ptr<State> State_;
};

// Writes 24-bit BMP of width x height pixels whose rows start at firstRow, stride bytes
// apart (RGB). Replaces the file atomically; raises "Cannot create file %s".
void WriteBmp(const std::string& path, const std::uint8_t* firstRow, std::size_t stride, int width, int height);
void WriteBmp(const std::string& path, const Bitmap& bitmap);

class AtomicFileWriter;
// The same bytes into a file being written, left for the caller to commit.
void WriteBmp(AtomicFileWriter& file, const std::uint8_t* firstRow, std::size_t stride, int width, int height);

// Writes WriteBmp's bytes into a file being written, the rows given top down a few at a time:
// each lands at its place in the bottom-up file. Raises "Bitmap image is not valid" for a size
// whose file the format cannot describe (above 4 GiB).
class BmpFileWriter {
 public:
  BmpFileWriter(AtomicFileWriter& file, int width, int height);
  void WriteRows(const std::uint8_t* const* rows, int count);

 private:
  AtomicFileWriter& File_;
  int Width_;
  int Height_;
  int Written_ = 0;
  std::vector<std::uint8_t> Chunk_;
};

}  // namespace tarvik
