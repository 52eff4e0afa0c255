#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/row_reader.h"

namespace tarvik {

// The largest ICC profile kept. Real ones stay far below it (display profiles take a few KB,
// press and printer profiles with large tables a few hundred KB to about 2 MB), while a JPEG's
// APP2 chunks can carry almost 16 MB, which each of many parts would copy.
inline constexpr std::size_t MaxIccProfileBytes = std::size_t{4} << 20;
// The largest EXIF block kept, its TIFF structure counted: far above what a JPEG marker holds,
// far below what would hurt copied into each of many parts (a WebP or PNG chunk can carry 4 GB).
inline constexpr std::size_t MaxExifBytes = std::size_t{1} << 20;
// What one JPEG marker holds: a JPEG written carries no larger EXIF block.
inline constexpr std::size_t MaxJpegMarkerBytes = 65533;

// What a JPEG file carries beside its pixels that its parts and a stuck picture keep.
struct JpegMetadata {
  std::vector<std::uint8_t> Icc;   // the ICC profile, joined from its APP2 markers
  std::vector<std::uint8_t> Exif;  // the payload of the first APP1 marker that holds EXIF
  int Orientation = 1;             // from the EXIF block; 1 when it is absent or damaged
  // The size of a profile larger than MaxIccProfileBytes, which is dropped; 0 when none was.
  std::size_t DroppedIccBytes = 0;
  // The same for an EXIF block larger than MaxExifBytes.
  std::size_t DroppedExifBytes = 0;
};

// How a JPEG is coded, as far as copying its DCT blocks into another JPEG needs to know.
struct JpegCoding {
  struct Component {
    int H = 1;  // sampling factors
    int V = 1;
    std::array<std::uint16_t, 64> Quantisation{};
    bool operator==(const Component&) const = default;
  };
  int StoredWidth = 0;  // as stored, before the orientation turns it
  int StoredHeight = 0;
  int ColourSpace = 0;
  bool Adobe = false;
  std::vector<Component> Components;
  int MaxH = 1;
  int MaxV = 1;
  int Orientation = 1;
  bool Progressive = false;

  // The iMCU, the unit a picture's blocks can be cut at, in stored pixels.
  int McuWidth() const { return 8 * MaxH; }
  int McuHeight() const { return 8 * MaxV; }
  // Whether blocks of the two can be mixed in one picture.
  bool SameBlocks(const JpegCoding& other) const {
    return ColourSpace == other.ColourSpace && Adobe == other.Adobe && Components == other.Components;
  }
};

// Markers written into a new JPEG after its header: an EXIF block (APP1) and an ICC profile.
struct JpegMarkers {
  std::span<const std::uint8_t> Exif = {};
  std::span<const std::uint8_t> Icc = {};
};

// The markers of a part or a stuck picture of width x height made from a picture with this
// metadata: its profile, and its EXIF block with the orientation and pixel size given.
struct PartMarkers {
  PartMarkers(const JpegMetadata& metadata, int orientation, int width, int height);
  std::vector<std::uint8_t> Exif;
  std::span<const std::uint8_t> Icc = {};
  JpegMarkers Markers() const { return {Exif, Icc}; }
};

// Compression settings for JPEG output: jpeg_set_defaults, then jpeg_set_quality with
// baseline tables forced, from 24-bit colour; progressive only when asked.
struct JpegSettings {
  int Quality = 90;
  bool Progressive = false;
  JpegMarkers Markers = {};
};

// Encodes width x height pixels whose rows start at firstRow and lie stride bytes apart
// (RGB, 3 bytes per pixel). Lets a caller compress a rectangle of a larger picture in place.
std::vector<std::uint8_t> EncodeJpeg(const std::uint8_t* firstRow, std::size_t stride, int width, int height,
                                     const JpegSettings& settings);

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

// Blocks holding a coefficient that a baseline JPEG cannot code (an AC value beyond 1023 or a
// DC value beyond -1024..1023, which no 8-bit picture gives): a copy of them would not decode,
// or not as the source does. "JPEG error #%d" of libjpeg's code for it, the file and the block
// in the detail.
class UncodableBlocksError : public Error {
 public:
  using Error::Error;
};

// libjpeg's warnings of a decode (corrupt data it got past, an early end): how many, and the
// first one's text.
struct JpegWarnings {
  long Count = 0;
  std::string First;
};

// Decodes a whole JPEG held in memory to a 24-bit bitmap (grayscale and CMYK converted to
// colour), turned upright by its EXIF orientation. Corrupt-data warnings do not fail; fatal
// errors raise "JPEG error #%d", as does a picture of more than limits.MaxPixels; coefficients
// of a file of several scans beyond limits.HeldBytes raise "Out of memory". `name` names the
// file in the detail of errors. `warnings`, when given, is told what libjpeg warned of.
Bitmap DecodeJpeg(const std::uint8_t* data, std::size_t size, JpegShortData shortData = JpegShortData::Fail,
                  const std::string& name = {}, const ReadLimits& limits = {}, JpegWarnings* warnings = nullptr);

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

class ReadableFile;

// Decodes a JPEG file top down, a band of rows at a time, reading the file as it goes rather
// than holding it whole. The pixels equal DecodeJpeg's of the file's bytes, upright: a picture
// whose orientation reorders its rows (3 to 8) is decoded whole at the first call, then turned.
// Opening reads the header only (and counts a progressive file's scans); raises "Cannot open
// file %s" or "JPEG error #%d" as JpegImage::LoadFromFile, naming the file. Data that ends
// early fails (JpegShortData::Fail). What is held whole must be within limits.MaxPixels ("JPEG
// error #%d" for a picture too large): a file of several scans (progressive), decoded from all
// its coefficients at once (which must be within limits.HeldBytes too, else "Out of memory"),
// and a picture turned upright; a file of one scan that keeps its rows
// is read at any size. With scaleDenom 2, 4 or 8 the rows are those of the picture reduced so
// (libjpeg's scaled decoding), for a preview.
class JpegFileReader final : public RowReader {
 public:
  explicit JpegFileReader(const std::string& path, const ReadLimits& limits = {}, int scaleDenom = 1);
  explicit JpegFileReader(ReadableFile file, const ReadLimits& limits = {}, int scaleDenom = 1);
  ~JpegFileReader() override;
  JpegFileReader(const JpegFileReader&) = delete;
  JpegFileReader& operator=(const JpegFileReader&) = delete;

  // Upright, of the rows given (reduced when scaled).
  int Width() const override;
  int Height() const override;
  // Upright, as the file declares it.
  int ImageWidth() const;
  int ImageHeight() const;
  bool Progressive() const;
  const JpegMetadata& Metadata() const;
  const JpegMetadata* SourceMetadata() const override { return &Metadata(); }
  JpegCoding Coding() const;
  int RowsDone() const;

  // The next count rows, the file's end read with the last row.
  void ReadRows(std::uint8_t* const* rows, int count) override;
  // Decodes up to count further rows into picture (of the rows' size) from row RowsDone() on,
  // and gives RowsDone() after.
  int ReadRows(Bitmap& picture, int count);
  // Decodes every row into a new picture, within maxPixels; only before any ReadRows.
  Bitmap ReadAll();

 private:
  void ReadRowsNamed(std::uint8_t* const* rows, int count);

  struct State;
  std::unique_ptr<State> State_;
};

// A JPEG image: compressed bytes and/or pixels, as the program's JPEG image class behaves.
class JpegImage {
 public:
  JpegImage() = default;

  // Keeps the file's bytes and reads only its header; pixels are decoded on first use, as far
  // as the data goes (JpegShortData::Keep), turned upright by the EXIF orientation, as are
  // Width and Height. Raises "Cannot open file %s" or "JPEG error #%d" (also for a picture of
  // more than limits.MaxPixels).
  void LoadFromFile(const std::string& path, const ReadLimits& limits = {});
  // Takes pixels, drops compressed data.
  void Assign(const Bitmap& bitmap);
  void Assign(Bitmap&& bitmap);

  int Width() const { return Width_; }
  int Height() const { return Height_; }
  bool Empty() const { return Width_ <= 0 || Height_ <= 0; }

  int CompressionQuality() const { return Settings_.Quality; }
  void SetCompressionQuality(int quality);
  bool ProgressiveEncoding() const { return Settings_.Progressive; }

  // Compresses the pixels at the current settings.
  void Compress();
  bool HasCompressedData() const { return !Data_.empty(); }
  const std::vector<std::uint8_t>& CompressedData() const { return Data_; }

  // Compresses first when no compressed data is held; replaces the file atomically.
  void SaveToFile(const std::string& path);

  // The decoded picture; decodes once and keeps it.
  const Bitmap& Pixels() const;
  // What libjpeg warned of while Pixels decoded the file.
  const JpegWarnings& Warnings() const { return Warnings_; }

  // Of the loaded file; empty for an image made from pixels.
  const JpegMetadata& Metadata() const { return Metadata_; }

 private:
  std::vector<std::uint8_t> Data_;
  JpegMetadata Metadata_;
  std::string Path_;  // of the file loaded, for messages
  ReadLimits Limits_;
  mutable std::shared_ptr<Bitmap> Pixels_;
  mutable JpegWarnings Warnings_;
  JpegSettings Settings_;
  int Width_ = 0;
  int Height_ = 0;
};

}  // namespace tarvik
