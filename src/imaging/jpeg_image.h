#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/row_reader.h"

namespace tarvik {

// Compression settings for JPEG output: jpeg_set_defaults, then jpeg_set_quality with
// baseline tables forced, from 24-bit colour; progressive only when asked.
struct JpegSettings {
  int Quality = 90;
  bool Progressive = false;
};

// Encodes width x height pixels whose rows start at firstRow and lie stride bytes apart
// (RGB, 3 bytes per pixel). Lets a caller compress a rectangle of a larger picture in place.
std::vector<std::uint8_t> EncodeJpeg(const std::uint8_t* firstRow, std::size_t stride, int width,
                                     int height, const JpegSettings& settings);

// Decodes a whole JPEG held in memory to a 24-bit bitmap (grayscale and CMYK converted to
// colour). Corrupt-data warnings do not fail; fatal errors raise "JPEG error #%d", as does a
// picture of more than maxPixels.
Bitmap DecodeJpeg(const std::uint8_t* data, std::size_t size, std::int64_t maxPixels = MaxPixels);

class AtomicFileWriter;

// Compresses rows as they come straight into a file being written, holding no compressed copy
// in memory. The bytes equal EncodeJpeg's for the same pixels and settings. The writer is left
// uncommitted: the caller commits it, or drops it to remove the file.
class JpegFileEncoder {
 public:
  // bufferBytes: the compressed bytes gathered before each write to the file.
  JpegFileEncoder(AtomicFileWriter& out, int width, int height, const JpegSettings& settings,
                  std::size_t bufferBytes = std::size_t{256} << 10);
  ~JpegFileEncoder();
  JpegFileEncoder(const JpegFileEncoder&) = delete;
  JpegFileEncoder& operator=(const JpegFileEncoder&) = delete;

  // The next count rows, stride bytes apart.
  void WriteRows(const std::uint8_t* firstRow, std::size_t stride, int count);
  // The next count rows, wherever each lies.
  void WriteRows(const std::uint8_t* const* rows, int count);
  // After the last row.
  void Finish();

 private:
  struct State;
  std::unique_ptr<State> State_;
};

// EncodeJpeg into a file being written (left uncommitted).
void EncodeJpeg(AtomicFileWriter& out, const std::uint8_t* firstRow, std::size_t stride, int width, int height,
                const JpegSettings& settings);

// Decodes a JPEG file top down, a band of rows at a time, reading the file as it goes rather
// than holding it whole. The pixels equal DecodeJpeg's of the file's bytes. Opening reads the
// header only; raises "Cannot open file %s" or "JPEG error #%d" as JpegImage::LoadFromFile.
// A file of one scan is read at any size; one of several scans (progressive) is decoded from
// all its coefficients held at once, so its pixels must be within maxPixels. A file whose data
// ends before its last row raises "JPEG error #%d" (libjpeg's premature-end code) rather than
// giving grey rows. With scaleDenom 2, 4 or 8 the rows are those of the picture reduced so
// (libjpeg's scaled decoding), for a preview.
class JpegFileReader final : public RowReader {
 public:
  explicit JpegFileReader(const std::string& path, std::int64_t maxPixels = MaxPixels, int scaleDenom = 1);
  ~JpegFileReader() override;
  JpegFileReader(const JpegFileReader&) = delete;
  JpegFileReader& operator=(const JpegFileReader&) = delete;

  // The size of the rows given (reduced when scaled).
  int Width() const override;
  int Height() const override;
  // The size the file declares.
  int ImageWidth() const;
  int ImageHeight() const;
  bool Progressive() const;
  int RowsDone() const;

  // The file's end is read with the last row.
  void ReadRows(std::uint8_t* const* rows, int count) override;
  // Decodes up to count further rows into picture (of the rows' size) from row RowsDone() on,
  // and gives RowsDone() after.
  int ReadRows(Bitmap& picture, int count);
  // Decodes every row into a new picture, within maxPixels; only before any ReadRows.
  Bitmap ReadAll();

 private:
  struct State;
  std::unique_ptr<State> State_;
};

// A JPEG image: compressed bytes and/or pixels, as the program's JPEG image class behaves.
class JpegImage {
 public:
  JpegImage() = default;

  // Keeps the file's bytes and reads only its header; pixels are decoded on first use.
  // Raises "Cannot open file %s" or "JPEG error #%d" (also for more than maxPixels).
  void LoadFromFile(const std::string& path, std::int64_t maxPixels = MaxPixels);
  // Takes pixels, drops compressed data.
  void Assign(const Bitmap& bitmap);
  void Assign(Bitmap&& bitmap);

  int Width() const { return Width_; }
  int Height() const { return Height_; }
  bool Empty() const { return Width_ <= 0 || Height_ <= 0; }

  int CompressionQuality() const { return Settings_.Quality; }
  void SetCompressionQuality(int quality);
  bool ProgressiveEncoding() const { return Settings_.Progressive; }
  void SetProgressiveEncoding(bool on) { Settings_.Progressive = on; }

  // Compresses the pixels at the current settings.
  void Compress();
  bool HasCompressedData() const { return !Data_.empty(); }
  const std::vector<std::uint8_t>& CompressedData() const { return Data_; }

  // Compresses first when no compressed data is held; replaces the file atomically.
  void SaveToFile(const std::string& path);

  // The decoded picture; decodes once and keeps it.
  const Bitmap& Pixels() const;

 private:
  std::vector<std::uint8_t> Data_;
  mutable std::shared_ptr<Bitmap> Pixels_;
  JpegSettings Settings_;
  std::int64_t MaxPixels_ = MaxPixels;
  int Width_ = 0;
  int Height_ = 0;
};

}  // namespace tarvik
