#pragma once

#include <memory>
#include <string>

#include "imaging/bitmap.h"

class QImage;
class QPainter;
class QRectF;

namespace tarvik {

class JpegImage;
class Metafile;

enum class GraphicKind { None, Bitmap, Jpeg, Icon, Metafile };

// What the picture control holds: the graphic loaded from a file by its extension.
// Copies share the graphic.
class Picture {
 public:
  Picture() = default;

  // By extension, case ignored: "bmp", "ico", "jpg"/"jpeg", "wmf"/"emf". Raises
  // "Unknown picture file extension (.%s)" or the format's own error, naming the file.
  static Picture Load(const std::string& path);
  // Whether Load takes the path's extension.
  static bool KnowsExtension(const std::string& path);
  static Picture FromBitmap(Bitmap bitmap);

  GraphicKind Kind() const;
  // 0 when the picture holds no graphic.
  int Width() const;
  int Height() const;

  // The picture as a bitmap at full size, decoded once and shared. Only a bitmap or a JPEG
  // image can be assigned to a bitmap: others raise "Cannot assign a %s to a %s".
  const Bitmap& AsBitmap() const;

  // The pixels to show, for raster kinds; wraps the decoded bitmap without copying it.
  QImage DisplayImage() const;
  // Draws the picture into target (vectors for metafiles, scaled pixels otherwise).
  void Draw(QPainter& painter, const QRectF& target) const;

  const JpegImage* Jpeg() const;
  const Metafile* AsMetafile() const;

 private:
  static Picture LoadNamed(const std::string& path);

  struct Graphic;
  std::shared_ptr<const Graphic> Graphic_;
};

}  // namespace tarvik
