#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "imaging/jpeg_image.h"
#include "imaging/row_reader.h"

namespace tarvik {

class AtomicFileWriter;
class ReadableFile;

// What a file is, told by its name alone.
enum class FileKind { Unknown, Bmp, Jpeg, Png, Tiff, Webp, Icon, Metafile };

// Rows written from the top into a file being written (left uncommitted).
class RowWriter {
 public:
  virtual ~RowWriter() = default;
  // The next count rows, width pixels each, in the layout the writer was made for.
  virtual void WriteRows(const std::uint8_t* const* rows, int count) = 0;
  // After the last row.
  virtual void Finish() = 0;
};

// How a raster file is written; formats that take no settings ignore them.
struct RowWriterSettings {
  // The rows given; a format that cannot store them gets them converted (MakeRowWriter).
  PixelLayout Layout = Rgb8Layout;
  int Quality = 90;
  // WebP: lossless, or lossy at Quality.
  bool Lossless = true;
  // PNG: the zlib level 0..9; -1 for the format's default.
  int Compression = -1;
  bool Progressive = false;
  JpegMarkers Markers = {};
  // Compressed bytes gathered before each write to the file; 0 for the format's default.
  std::size_t BufferBytes = 0;
};

// One line per extension: adding a format is a reader, a writer and a line here.
struct FileFormat {
  const char* Extension;  // lower case, without the dot
  FileKind Kind;
  // Rows of such a file, read as they are asked for; null for kinds the engines do not read.
  std::unique_ptr<RowReader> (*OpenRows)(ReadableFile file, const ReadLimits& limits);
  // Rows written into such a file; null for kinds the engines do not write.
  // Writes rows of settings.Layout, which is one that StoredLayout gives.
  std::unique_ptr<RowWriter> (*MakeWriter)(AtomicFileWriter& file, int width, int height,
                                           const RowWriterSettings& settings);
  // The layout such a file stores rows of a layout as; null for 24-bit RGB only.
  PixelLayout (*StoredLayout)(PixelLayout rows);
  const char* Name;  // as notices name it
};

// The kind of a name by its extension, letter case ignored ("jpg" and "jpeg" are one kind).
FileKind FileKindOf(const std::string& path);
// The table's line for a name, or for a kind (its first line); null when it has none.
const FileFormat* FileFormatOf(const std::string& path);
const FileFormat* FileFormatOf(FileKind kind);
// Every line of the table, in its order: what help texts and the about box list.
std::span<const FileFormat> FileFormats();

// The rule a cut names its parts and flags its log by: the upper-cased extension (with its dot)
// contains "JPG" or "JPEG", or "BMP". Looser than FileKindOf on purpose: logs written by the
// Windows program use it.
bool ExtensionIsJpeg(const std::string& ext);
bool ExtensionIsBmp(const std::string& ext);

// The rows of a file of a kind the engines read; other names raise what loading them would:
// "Unknown picture file extension (.%s)", or "Cannot assign a %s to a %s" for an icon or a
// metafile (see Picture::Load).
std::unique_ptr<RowReader> OpenPictureRows(const std::string& path, const ReadLimits& limits);

// Whether files of the kind keep rows of any layout (PNG, TIFF, WebP): their parts keep the
// source's format and samples, and a stick reads them by their names whatever a log's flags say.
bool KeepsSamples(FileKind kind);

// The layout a file of the kind stores rows of `rows` as (MakeRowWriter converts to it).
PixelLayout StoredLayoutOf(FileKind kind, PixelLayout rows);
// A writer of rows of settings.Layout in the given kind.
std::unique_ptr<RowWriter> MakeRowWriter(FileKind kind, AtomicFileWriter& file, int width, int height,
                                         const RowWriterSettings& settings);

}  // namespace tarvik
