/*
 * Encodes a rectangle of a picture held in memory as one whole JPEG or BMP file, for use as a
 * reference result. WritePartPending picks the source rows, encodes them into an AtomicFileWriter
 * and hands that back uncommitted; WritePart does the same and commits at once. BitmapToJpeg is
 * separate and only wraps a bitmap in a JpegImage.
 */
#include "support/part_oracle.h"

#include <algorithm>
#include <optional>

#include "imaging/bmp_codec.h"

namespace tarvik {
namespace {

// Right and Bottom are exclusive, so a rectangle that ends exactly at the picture's edge still
// counts as inside.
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

void WritePart(const Bitmap& picture, const std::string& fileName, const Rect& partRect, int quality) {
  WritePartPending(picture, fileName, partRect, quality)->Commit();
}

std::unique_ptr<AtomicFileWriter> WritePartPending(const Bitmap& picture, const std::string& fileName,
                                                   const Rect& partRect, int quality, const JpegMetadata* metadata) {
  const int width = partRect.Width();
  const int height = partRect.Height();
  // Declared at function level because firstRow may point into it until the encoding is done.
  Bitmap own;
  const std::uint8_t* firstRow = nullptr;
  std::size_t stride = 0;
  // A part wholly inside is encoded straight from the picture's rows, stepping by the picture's
  // stride. Any other goes through a copy of the part's own size.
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
  if (PartFileKind(fileName) == FileKind::Jpeg) {
    JpegSettings settings{PartQuality(quality), false};
    // Lives outside the branch so that the object behind settings.Markers lasts through
    // EncodeJpeg.
    std::optional<PartMarkers> markers;
    if (metadata) settings.Markers = markers.emplace(*metadata, 1, width, height).Markers();
    EncodeJpeg(*file, firstRow, stride, width, height, settings);
  } else {
    WriteBmp(*file, firstRow, stride, width, height);
  }
  return file;
}

}  // namespace tarvik
