#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "imaging/bitmap.h"
#include "imaging/row_reader.h"

class QImage;
class QPainter;
class QRectF;

namespace tarvik {

class JpegImage;
class Metafile;

enum class GraphicKind { None, Bitmap, Jpeg, Icon, Metafile };

// How large a JPEG or BMP picture may be to be held whole when it is opened; a larger one is
// opened as a preview, reduced by 2, 4 or 8 until it fits.
struct PictureLimits {
  std::int64_t MaxPixels = tarvik::MaxPixels;
  // Bytes the decoded pixels may take (3 a pixel); 0 for no limit beyond MaxPixels.
  std::int64_t MemoryBytes = 0;
  int HeldPerFileByte = DefaultHeldPerFileByte;
  // A picture above the limits is reduced further, by 2, 4, 8 and then by multiples of 8 (a
  // mean of squares after libjpeg's 1/8), until its preview holds at most this many pixels;
  // 0 for no more than the limits need.
  std::int64_t PreviewPixels = 0;
  // Told the rows done and the rows in all while a picture is read by rows; may raise to stop.
  std::function<void(int done, int total)> Progress = {};
  ReadLimits Reading() const { return {MaxPixels, HeldPerFileByte}; }
};

// What the picture control holds: the graphic loaded from a file by its extension.
// Copies share the graphic.
class Picture {
 public:
  Picture() = default;

  // By extension, case ignored: "bmp", "ico", "jpg"/"jpeg", "png", "tif"/"tiff", "webp",
  // "wmf"/"emf". Raises
  // "Unknown picture file extension (.%s)" or the format's own error, naming the file.
  static Picture Load(const std::string& path);
  // The same, but a JPEG or BMP picture above the limits is read by rows into a preview
  // (libjpeg's scaled decoding; for BMP the mean of each square of pixels), never whole. A
  // preview even 8 times smaller than the picture that exceeds MaxPixels raises the format's
  // error for a picture too large.
  static Picture Load(const std::string& path, const PictureLimits& limits);
  // Whether Load takes the path's extension.
  static bool KnowsExtension(const std::string& path);
  static Picture FromBitmap(Bitmap bitmap);

  GraphicKind Kind() const;
  // The size shown (a preview's reduced size); 0 when the picture holds no graphic.
  int Width() const;
  int Height() const;
  // Whether only a reduced preview is held, and by how much it is reduced (1 when whole).
  bool IsPreview() const { return Scale() > 1; }
  int Scale() const;
  // The size of the picture in its file; Width and Height unless a preview is held.
  int FullWidth() const;
  int FullHeight() const;

  // The picture as a bitmap, decoded once and shared: at full size, or the preview. Only a
  // bitmap or a JPEG image can be assigned to a bitmap: others raise "Cannot assign a %s to a
  // %s".
  const Bitmap& AsBitmap() const;

  // The pixels to show, for raster kinds; wraps the decoded bitmap without copying it.
  QImage DisplayImage() const;
  // Draws the picture into target (vectors for metafiles, scaled pixels otherwise).
  void Draw(QPainter& painter, const QRectF& target) const;

  // Whether AsBitmap gives the file's own samples (a BMP or JPEG, a stick's result), not only
  // what is shown of them (a PNG, TIFF or WebP, read from its file again when it is cut).
  bool HoldsFileSamples() const;

  const JpegImage* Jpeg() const;
  const Metafile* AsMetafile() const;

 private:
  static Picture LoadNamed(const std::string& path, const PictureLimits& limits);

  struct Graphic;
  std::shared_ptr<const Graphic> Graphic_;
};

}  // namespace tarvik
