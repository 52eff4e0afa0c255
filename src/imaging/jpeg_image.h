#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/bitmap.h"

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

// What a decode does with a file whose data ends before its last row (the file's end met while
// rows were still to come, or the decoder running short of data after it).
enum class JpegShortData {
  // A cut or a stick: raise "JPEG error #%d" (libjpeg's code for a premature end) whose detail
  // names the file and the row where the data ended.
  Fail,
  // The view: keep the rows decoded so far and stop, leaving the rest black and untouched (a
  // progressive file is decoded as libjpeg makes it of what there is); the bitmap carries the
  // failure a cut or a stick gives for it (Bitmap::DataEnd).
  Keep,
};

// Progressive (multi-scan) files with more scans are refused before decoding: each scan costs
// a pass over the whole picture, and no real encoder writes so many (libjpeg-turbo's own tools
// stop at this number too). So is, as data that ends early, a Huffman-coded multi-scan file
// whose scans hold fewer bits than the picture has blocks: every block takes at least one.
inline constexpr int MaxJpegScans = 500;

// Decodes a whole JPEG held in memory to a 24-bit bitmap (grayscale and CMYK converted to
// colour). Corrupt-data warnings do not fail; fatal errors raise "JPEG error #%d". `name`
// names the file in the detail of errors.
Bitmap DecodeJpeg(const std::uint8_t* data, std::size_t size, JpegShortData shortData = JpegShortData::Fail,
                  const std::string& name = {});

class AtomicFileWriter;

// Compresses rows as they come straight into a file being written, holding no compressed copy
// in memory. The bytes equal EncodeJpeg's for the same pixels and settings. The writer is left
// uncommitted: the caller commits it, or drops it to remove the file.
class JpegFileEncoder {
 public:
  JpegFileEncoder(AtomicFileWriter& out, int width, int height, const JpegSettings& settings);
  ~JpegFileEncoder();
  JpegFileEncoder(const JpegFileEncoder&) = delete;
  JpegFileEncoder& operator=(const JpegFileEncoder&) = delete;

  // The next count rows, stride bytes apart.
  void WriteRows(const std::uint8_t* firstRow, std::size_t stride, int count);
  // After the last row.
  void Finish();

 private:
  struct State;
  std::unique_ptr<State> State_;
};

// EncodeJpeg into a file being written (left uncommitted).
void EncodeJpeg(AtomicFileWriter& out, const std::uint8_t* firstRow, std::size_t stride, int width, int height,
                const JpegSettings& settings);

class ReadableFile;

// Decodes a JPEG file top down, a band of rows at a time, reading the file as it goes rather
// than holding it whole. The pixels equal DecodeJpeg's of the file's bytes. Opening reads the
// header only (and counts a progressive file's scans); raises "Cannot open file %s" or
// "JPEG error #%d" as JpegImage::LoadFromFile, naming the file. Data that ends early fails
// (JpegShortData::Fail).
class JpegFileReader {
 public:
  explicit JpegFileReader(const std::string& path);
  explicit JpegFileReader(ReadableFile file);
  ~JpegFileReader();
  JpegFileReader(const JpegFileReader&) = delete;
  JpegFileReader& operator=(const JpegFileReader&) = delete;

  int Width() const;
  int Height() const;
  bool Progressive() const;
  int RowsDone() const;

  // Decodes up to count further rows into picture (of this file's size) from row RowsDone() on,
  // and gives RowsDone() after; the file's end is read with the last row.
  int ReadRows(Bitmap& picture, int count);
  // Decodes every row into a new picture; only before any ReadRows.
  Bitmap ReadAll();

 private:
  int ReadRowsNamed(Bitmap& picture, int count);

  struct State;
  std::unique_ptr<State> State_;
};

// A JPEG image: compressed bytes and/or pixels, as the program's JPEG image class behaves.
class JpegImage {
 public:
  JpegImage() = default;

  // Keeps the file's bytes and reads only its header; pixels are decoded on first use, as far
  // as the data goes (JpegShortData::Keep). Raises "Cannot open file %s" or "JPEG error #%d".
  void LoadFromFile(const std::string& path);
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
  std::string Path_;  // of the file loaded, for messages
  mutable std::shared_ptr<Bitmap> Pixels_;
  JpegSettings Settings_;
  int Width_ = 0;
  int Height_ = 0;
};

}  // namespace tarvik
