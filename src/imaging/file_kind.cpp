#include "imaging/file_kind.h"

#include <array>

#include "imaging/bmp_codec.h"
#include "imaging/jpeg_image.h"
#include "imaging/picture.h"
#include "util/error.h"
#include "util/files.h"
#include "util/strings.h"

namespace tarvik {
namespace {

class JpegRowWriter final : public RowWriter {
 public:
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

constexpr std::array<FileFormat, 6> Formats{{
    {"bmp", FileKind::Bmp, OpenBmpRows, MakeBmpWriter},
    {"jpg", FileKind::Jpeg, OpenJpegRows, MakeJpegWriter},
    {"jpeg", FileKind::Jpeg, OpenJpegRows, MakeJpegWriter},
    {"ico", FileKind::Icon, nullptr, nullptr},
    {"wmf", FileKind::Metafile, nullptr, nullptr},
    {"emf", FileKind::Metafile, nullptr, nullptr},
}};

bool UpperExtensionHas(const std::string& ext, const char* what) {
  std::string upper = ext;
  UpCaseStrCyr(upper);
  return upper.find(what) != std::string::npos;
}

}  // namespace

const FileFormat* FileFormatOf(const std::string& path) {
  std::string ext = AsciiLower(ExtPart(path));
  if (ext.empty()) return nullptr;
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

FileKind FileKindOf(const std::string& path) {
  const FileFormat* format = FileFormatOf(path);
  return format ? format->Kind : FileKind::Unknown;
}

bool ExtensionIsJpeg(const std::string& ext) { return UpperExtensionHas(ext, "JPG") || UpperExtensionHas(ext, "JPEG"); }

bool ExtensionIsBmp(const std::string& ext) { return UpperExtensionHas(ext, "BMP"); }

std::unique_ptr<RowReader> OpenPictureRows(const std::string& path, const ReadLimits& limits) {
  const FileFormat* format = FileFormatOf(path);
  if (format && format->OpenRows) return format->OpenRows(ReadableFile(path), limits);
  // Raises the load's error, or the one of a graphic that is no bitmap.
  Picture::Load(path).AsBitmap();
  std::string ext = ExtPart(path);
  if (!ext.empty()) ext.erase(0, 1);
  throw Error(FormatMessage("Unknown picture file extension (.%s)", ext));
}

std::unique_ptr<RowWriter> MakeRowWriter(FileKind kind, AtomicFileWriter& file, int width, int height,
                                         const RowWriterSettings& settings) {
  const FileFormat* format = FileFormatOf(kind);
  if (!format || !format->MakeWriter) throw Error("No writer for this file format");
  return format->MakeWriter(file, width, height, settings);
}

}  // namespace tarvik
