#include "cutting/part_writer.h"

#include <algorithm>
#include <optional>

#include "imaging/bmp_codec.h"
#include "imaging/jpeg_blocks.h"
#include "imaging/orientation.h"
#include "util/files.h"

namespace tarvik {
namespace {

constexpr int DefaultQuality = 90;
// Compressed bytes gathered per write of a part: small, as many parts may be open at once.
constexpr std::size_t PartBufferBytes = std::size_t{32} << 10;

int EffectiveQuality(int quality) { return quality > 0 ? std::min(quality, 100) : DefaultQuality; }

bool Inside(const Rect& rect, const Bitmap& picture) {
  return rect.Left >= 0 && rect.Top >= 0 && rect.Right <= picture.Width() && rect.Bottom <= picture.Height();
}

}  // namespace

std::unique_ptr<JpegImage> BitmapToJpeg(const Bitmap* bitmap, int quality) {
  if (!bitmap) return nullptr;
  auto image = std::make_unique<JpegImage>();
  image->Assign(*bitmap);
  if (quality > 0) {
    image->SetCompressionQuality(std::min(quality, 100));
    image->Compress();
  }
  return image;
}

Rect PartRect(const GridPart& part) {
  return {part.PartLeft, part.PartTop, part.PartLeft + part.PartWidth, part.PartTop + part.PartHeight};
}

void WritePart(const Bitmap& picture, const std::string& fileName, const Rect& partRect, int quality) {
  WritePartPending(picture, fileName, partRect, quality)->Commit();
}

std::unique_ptr<AtomicFileWriter> WritePartPending(const Bitmap& picture, const std::string& fileName,
                                                   const Rect& partRect, int quality, const JpegMetadata* metadata) {
  const int width = partRect.Width();
  const int height = partRect.Height();
  // Inside the picture the part is encoded straight from the picture's rows; only a part that
  // reaches past an edge gets a bitmap of its own.
  Bitmap own;
  const std::uint8_t* firstRow = nullptr;
  std::size_t stride = 0;
  if (Inside(partRect, picture) && width > 0 && height > 0) {
    firstRow = picture.Row(partRect.Top) + static_cast<std::size_t>(partRect.Left) * 3;
    stride = picture.Stride();
  } else {
    own = Bitmap(width, height);
    CopyRect(own, {0, 0, width, height}, picture, partRect);
    firstRow = own.Bits();
    stride = own.Stride();
  }

  auto file = std::make_unique<AtomicFileWriter>(fileName);
  if (ExtensionIsJpeg(ExtPart(fileName))) {
    JpegSettings settings{EffectiveQuality(quality), false};
    std::optional<PartMarkers> markers;
    if (metadata) settings.Markers = markers.emplace(*metadata, 1, width, height).Markers();
    EncodeJpeg(*file, firstRow, stride, width, height, settings);
  } else {
    WriteBmp(*file, firstRow, stride, width, height);
  }
  return file;
}

std::unique_ptr<AtomicFileWriter> WriteBlockPartPending(const JpegBlocks& source, const std::string& fileName,
                                                        const Rect& partRect) {
  const JpegCoding& coding = source.Coding();
  const Rect stored = UprightRectToStored(partRect, coding.Orientation, coding.StoredWidth, coding.StoredHeight);
  const PartMarkers markers(source.Metadata(), coding.Orientation, stored.Width(), stored.Height());
  auto file = std::make_unique<AtomicFileWriter>(fileName);
  source.WriteRect(*file, stored, markers.Markers());
  return file;
}

PartFileWriter::PartFileWriter(const std::string& fileName, int width, int height, int quality,
                               const JpegMetadata* metadata)
    : File_(std::make_unique<AtomicFileWriter>(fileName)) {
  if (ExtensionIsJpeg(ExtPart(fileName))) {
    JpegSettings settings{EffectiveQuality(quality), false};
    std::optional<PartMarkers> markers;
    if (metadata) settings.Markers = markers.emplace(*metadata, 1, width, height).Markers();
    Jpeg_ = std::make_unique<JpegFileEncoder>(*File_, width, height, settings, PartBufferBytes);
  } else {
    Bmp_ = std::make_unique<BmpFileWriter>(*File_, width, height);
  }
}

void PartFileWriter::WriteRows(const std::uint8_t* const* rows, int count) {
  if (Jpeg_) {
    Jpeg_->WriteRows(rows, count);
  } else {
    Bmp_->WriteRows(rows, count);
  }
}

std::unique_ptr<AtomicFileWriter> PartFileWriter::Finish() {
  if (Jpeg_) Jpeg_->Finish();
  Jpeg_.reset();
  Bmp_.reset();
  return std::move(File_);
}

std::size_t PartFileWriter::MemoryEstimate(int width) {
  // The compressor's own tables and state, its output buffer, and its rows of one iMCU (16
  // rows of luminance, 8 of each chroma channel) plus the colour-converted input rows.
  return (std::size_t{48} << 10) + PartBufferBytes + static_cast<std::size_t>(std::max(width, 0)) * 32;
}

}  // namespace tarvik
