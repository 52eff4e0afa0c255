/*
 * Chooses the code that reads or writes a picture's rows from one constant table, looked up by
 * file extension or by kind. Reading goes from a path through the table's opener to a RowReader.
 * Writing goes from a kind to a RowWriter, with a converting writer put in front when the format
 * cannot store the caller's row layout. Rows are then passed from the top down, and Finish follows
 * the last one.
 */
#include "imaging/file_kind.h"

#include <algorithm>
#include <array>
#include <new>
#include <vector>

#include "imaging/bmp_codec.h"
#include "imaging/jpeg_image.h"
#include "imaging/picture.h"
#include "imaging/png_codec.h"
#include "imaging/tiff_codec.h"
#include "imaging/upright_rows.h"
#include "imaging/webp_codec.h"
#include "util/error.h"
#include "util/files.h"
#include "util/strings.h"

namespace tarvik {
namespace {

class JpegRowWriter final : public RowWriter {
 public:
  // A BufferBytes of 0 selects 256 KiB here, as the encoder is handed a definite size.
  JpegRowWriter(AtomicFileWriter& file, int width, int height, const RowWriterSettings& settings)
      : Encoder_(file, width, height, JpegSettings{settings.Quality, settings.Progressive, settings.Markers},
                 settings.BufferBytes > 0 ? settings.BufferBytes : std::size_t{256} << 10) {}
  void WriteRows(const std::uint8_t* const* rows, int count) override { Encoder_.WriteRows(rows, count); }
  void Finish() override { Encoder_.Finish(); }

 private:
  JpegFileEncoder Encoder_;
};

class BmpRowWriter final : public RowWriter {
 public:
  BmpRowWriter(AtomicFileWriter& file, int width, int height) : Writer_(file, width, height) {}
  void WriteRows(const std::uint8_t* const* rows, int count) override { Writer_.WriteRows(rows, count); }
  // BmpFileWriter has no closing step, so nothing is left to do after the last row.
  void Finish() override {}

 private:
  BmpFileWriter Writer_;
};

std::unique_ptr<RowReader> OpenJpegRows(ReadableFile file, const ReadLimits& limits) {
  return std::make_unique<JpegFileReader>(std::move(file), limits);
}
std::unique_ptr<RowReader> OpenBmpRows(ReadableFile file, const ReadLimits& limits) {
  return std::make_unique<BmpFileReader>(std::move(file), limits);
}
std::unique_ptr<RowWriter> MakeJpegWriter(AtomicFileWriter& file, int width, int height,
                                          const RowWriterSettings& settings) {
  return std::make_unique<JpegRowWriter>(file, width, height, settings);
}
std::unique_ptr<RowWriter> MakeBmpWriter(AtomicFileWriter& file, int width, int height, const RowWriterSettings&) {
  return std::make_unique<BmpRowWriter>(file, width, height);
}

// A reader of stored rows turned upright by its EXIF orientation.
template <std::unique_ptr<RowReader> (*OpenStored)(ReadableFile, const ReadLimits&)>
std::unique_ptr<RowReader> OpenUpright(ReadableFile file, const ReadLimits& limits) {
  // Path and size are copied out first because the lambda moves the file into OpenStored, while
  // both are still needed by NamingFile and UprightRows.
  const std::string path = file.Path();
  const std::int64_t fileBytes = file.Size();
  return NamingFile(path, [&] { return UprightRows(OpenStored(std::move(file), limits), limits, fileBytes); });
}

// Order matters where a kind has two lines: a lookup by kind stops at the first, so "jpg" and
// "tif" stand for their kinds. A null OpenRows sends OpenPictureRows to its error path, a null
// MakeWriter makes MakeRowWriter throw, and a null StoredLayout means that rows are stored as
// Rgb8Layout.
constexpr std::array<FileFormat, 10> Formats{{
    {"bmp", FileKind::Bmp, OpenBmpRows, MakeBmpWriter, nullptr, "BMP"},
    {"jpg", FileKind::Jpeg, OpenJpegRows, MakeJpegWriter, nullptr, "JPEG"},
    {"jpeg", FileKind::Jpeg, OpenJpegRows, MakeJpegWriter, nullptr, "JPEG"},
    {"png", FileKind::Png, OpenUpright<OpenPngRows>, MakePngWriter, PngStoredLayout, "PNG"},
    {"tif", FileKind::Tiff, OpenUpright<OpenTiffRows>, MakeTiffWriter, TiffStoredLayout, "TIFF"},
    {"tiff", FileKind::Tiff, OpenUpright<OpenTiffRows>, MakeTiffWriter, TiffStoredLayout, "TIFF"},
    {"webp", FileKind::Webp, OpenUpright<OpenWebpRows>, MakeWebpWriter, WebpStoredLayout, "WebP"},
    {"ico", FileKind::Icon, nullptr, nullptr, nullptr, "ICO"},
    {"wmf", FileKind::Metafile, nullptr, nullptr, nullptr, "WMF"},
    {"emf", FileKind::Metafile, nullptr, nullptr, nullptr, "EMF"},
}};

// Tests for a substring, not equality, so ".jpgx" counts as JPG. The search is case-sensitive,
// hence what must be given in upper case.
bool UpperExtensionHas(const std::string& ext, const char* what) {
  std::string upper = ext;
  UpCaseStrCyr(upper);
  return upper.find(what) != std::string::npos;
}

}  // namespace

const FileFormat* FileFormatOf(const std::string& path) {
  std::string ext = AsciiLower(ExtPart(path));
  if (ext.empty()) return nullptr;
  // Drops the dot, since the table's extensions have none: "Scan.JPG" gives ".jpg", then "jpg",
  // which must match a line in full.
  ext.erase(0, 1);
  for (const FileFormat& format : Formats) {
    if (ext == format.Extension) return &format;
  }
  return nullptr;
}

const FileFormat* FileFormatOf(FileKind kind) {
  for (const FileFormat& format : Formats) {
    if (format.Kind == kind) return &format;
  }
  return nullptr;
}

std::span<const FileFormat> FileFormats() { return Formats; }

FileKind FileKindOf(const std::string& path) {
  const FileFormat* format = FileFormatOf(path);
  return format ? format->Kind : FileKind::Unknown;
}

// Both spellings are needed, as "JPEG" does not contain "JPG".
bool ExtensionIsJpeg(const std::string& ext) { return UpperExtensionHas(ext, "JPG") || UpperExtensionHas(ext, "JPEG"); }

bool ExtensionIsBmp(const std::string& ext) { return UpperExtensionHas(ext, "BMP"); }

std::unique_ptr<RowReader> OpenPictureRows(const std::string& path, const ReadLimits& limits) {
  const FileFormat* format = FileFormatOf(path);
  if (format && format->OpenRows) {
    return NamingFile(path, [&] {
      // Caught inside the lambda, so that NamingFile meets an Error here and not a bad_alloc.
      try {
        return format->OpenRows(ReadableFile(path), limits);
      } catch (const std::bad_alloc&) {
        throw Error("Out of memory", "could not allocate what reading the picture takes");
      }
    });
  }
  // Raises the load's error, or the one of a graphic that is no bitmap.
  Picture::Load(path).AsBitmap();
  // Reached only if the load and AsBitmap both return without raising. The message supplies its
  // own dot, so the one in the extension is removed.
  std::string ext = ExtPart(path);
  if (!ext.empty()) ext.erase(0, 1);
  throw Error(FormatMessage("Unknown picture file extension (.%s)", ext));
}

bool KeepsSamples(FileKind kind) {
  const FileFormat* format = FileFormatOf(kind);
  return format && format->StoredLayout;
}

PixelLayout StoredLayoutOf(FileKind kind, PixelLayout rows) {
  const FileFormat* format = FileFormatOf(kind);
  // A kind without a table line falls back to Rgb8Layout too, so the caller must check separately
  // that the kind can be written.
  return format && format->StoredLayout ? format->StoredLayout(rows) : Rgb8Layout;
}

namespace {

// Rows of one layout handed on to a writer of another, converted a few at a time.
class ConvertingRowWriter final : public RowWriter {
 public:
  ConvertingRowWriter(std::unique_ptr<RowWriter> inner, PixelLayout from, PixelLayout to, int width)
      : Inner_(std::move(inner)), From_(from), To_(to), Width_(width) {}
  void WriteRows(const std::uint8_t* const* rows, int count) override {
    constexpr int Chunk = 16;
    const std::size_t rowBytes = To_.RowBytes(Width_);
    // Sized for a full chunk even when fewer rows come, so calls after the first find the size
    // unchanged and allocate nothing.
    Buffer_.resize(rowBytes * Chunk);
    // With 40 rows the passes take 16, 16 and 8. A count of 0 passes nothing on.
    for (int done = 0; done < count;) {
      const int n = std::min(Chunk, count - done);
      const std::uint8_t* out[Chunk];
      for (int i = 0; i < n; ++i) {
        std::uint8_t* row = Buffer_.data() + rowBytes * static_cast<std::size_t>(i);
        ConvertRow(rows[done + i], From_, row, To_, Width_);
        out[i] = row;
      }
      // The pointers lead into Buffer_, which the next pass overwrites, so the inner writer must
      // be done with these rows when it returns.
      Inner_->WriteRows(out, n);
      done += n;
    }
  }
  void Finish() override { Inner_->Finish(); }

 private:
  std::unique_ptr<RowWriter> Inner_;
  PixelLayout From_;
  PixelLayout To_;
  int Width_;
  std::vector<std::uint8_t> Buffer_;
};

}  // namespace

std::unique_ptr<RowWriter> MakeRowWriter(FileKind kind, AtomicFileWriter& file, int width, int height,
                                         const RowWriterSettings& settings) {
  const FileFormat* format = FileFormatOf(kind);
  // Checked before the layouts are compared, because format is dereferenced on both paths below.
  if (!format || !format->MakeWriter) throw Error("No writer for this file format");
  const PixelLayout stored = StoredLayoutOf(kind, settings.Layout);
  // When the format stores the rows as they come, its writer is returned bare and no row is copied
  // for conversion.
  if (stored == settings.Layout) return format->MakeWriter(file, width, height, settings);
  // The inner writer must be told the stored layout, since that is what it will receive; the other
  // settings pass through unchanged. For BMP, rows in another layout are converted to Rgb8Layout
  // on the way.
  RowWriterSettings inner = settings;
  inner.Layout = stored;
  return std::make_unique<ConvertingRowWriter>(format->MakeWriter(file, width, height, inner), settings.Layout, stored,
                                               width);
}

}  // namespace tarvik
