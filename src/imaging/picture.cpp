#include "imaging/picture.h"

#include <algorithm>
#include <initializer_list>
#include <optional>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QRectF>

#include "imaging/bmp_codec.h"
#include "imaging/jpeg_image.h"
#include "imaging/metafile/metafile.h"
#include "util/error.h"
#include "util/files.h"

namespace tarvik {

struct Picture::Graphic {
  GraphicKind Kind = GraphicKind::None;
  std::shared_ptr<const Bitmap> Pixels;
  std::shared_ptr<const JpegImage> Jpeg;
  QImage Icon;
  std::optional<Metafile> Vector;
};

namespace {

std::string AsciiLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Qt's icon reader, fed from our own read of the file so that any byte path stays reachable.
// An icon file may hold several images; the largest is shown.
QImage ReadIcon(const std::string& path) {
  const std::string bytes = ReadFileBytes(path);
  QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "ico");
  QImage best;
  const int count = std::max(reader.imageCount(), 1);
  for (int i = 0; i < count; ++i) {
    if (i > 0 && !reader.jumpToImage(i)) break;
    QImage image = reader.read();
    if (image.isNull()) continue;
    const qint64 area = static_cast<qint64>(image.width()) * image.height();
    const qint64 bestArea = static_cast<qint64>(best.width()) * best.height();
    if (best.isNull() || area > bestArea || (area == bestArea && image.depth() > best.depth())) {
      best = std::move(image);
    }
  }
  if (best.isNull()) throw Error("Icon image is not valid", reader.errorString().toStdString());
  return best.convertToFormat(QImage::Format_ARGB32);
}

const char* KindName(GraphicKind kind) {
  switch (kind) {
    case GraphicKind::Icon:
      return "TIcon";
    case GraphicKind::Metafile:
      return "TMetafile";
    default:
      return "TGraphic";
  }
}

}  // namespace

bool Picture::KnowsExtension(const std::string& path) {
  const std::string lower = AsciiLower(ExtPart(path));
  for (const char* ext : {".bmp", ".jpg", ".jpeg", ".ico", ".wmf", ".emf"}) {
    if (lower == ext) return true;
  }
  return false;
}

Picture Picture::Load(const std::string& path) {
  return NamingFile(path, [&path] { return LoadNamed(path); });
}

Picture Picture::LoadNamed(const std::string& path) {
  std::string ext = ExtPart(path);
  if (!ext.empty()) ext.erase(0, 1);
  const std::string lower = AsciiLower(ext);
  auto graphic = std::make_shared<Graphic>();
  if (lower == "bmp") {
    graphic->Kind = GraphicKind::Bitmap;
    graphic->Pixels = std::make_shared<const Bitmap>(ReadBmp(path));
  } else if (lower == "jpg" || lower == "jpeg") {
    auto jpeg = std::make_shared<JpegImage>();
    jpeg->LoadFromFile(path);
    graphic->Kind = GraphicKind::Jpeg;
    graphic->Jpeg = std::move(jpeg);
  } else if (lower == "ico") {
    graphic->Kind = GraphicKind::Icon;
    graphic->Icon = ReadIcon(path);
  } else if (lower == "wmf" || lower == "emf") {
    graphic->Kind = GraphicKind::Metafile;
    graphic->Vector = Metafile::Load(path);
  } else {
    throw Error(FormatMessage("Unknown picture file extension (.%s)", ext));
  }
  Picture picture;
  picture.Graphic_ = std::move(graphic);
  return picture;
}

Picture Picture::FromBitmap(Bitmap bitmap) {
  auto graphic = std::make_shared<Graphic>();
  graphic->Kind = GraphicKind::Bitmap;
  graphic->Pixels = std::make_shared<const Bitmap>(std::move(bitmap));
  Picture picture;
  picture.Graphic_ = std::move(graphic);
  return picture;
}

GraphicKind Picture::Kind() const { return Graphic_ ? Graphic_->Kind : GraphicKind::None; }

int Picture::Width() const {
  switch (Kind()) {
    case GraphicKind::Bitmap:
      return Graphic_->Pixels->Width();
    case GraphicKind::Jpeg:
      return Graphic_->Jpeg->Width();
    case GraphicKind::Icon:
      return Graphic_->Icon.width();
    case GraphicKind::Metafile:
      return Graphic_->Vector->Width();
    default:
      return 0;
  }
}

int Picture::Height() const {
  switch (Kind()) {
    case GraphicKind::Bitmap:
      return Graphic_->Pixels->Height();
    case GraphicKind::Jpeg:
      return Graphic_->Jpeg->Height();
    case GraphicKind::Icon:
      return Graphic_->Icon.height();
    case GraphicKind::Metafile:
      return Graphic_->Vector->Height();
    default:
      return 0;
  }
}

const Bitmap& Picture::AsBitmap() const {
  static const Bitmap empty;
  switch (Kind()) {
    case GraphicKind::None:
      return empty;
    case GraphicKind::Bitmap:
      return *Graphic_->Pixels;
    case GraphicKind::Jpeg:
      return Graphic_->Jpeg->Pixels();
    default: {
      std::string text = FormatMessage("Cannot assign a %s to a %s", KindName(Kind()));
      throw Error(FormatMessage(text, "TBitmap"));
    }
  }
}

QImage Picture::DisplayImage() const {
  switch (Kind()) {
    case GraphicKind::Bitmap:
    case GraphicKind::Jpeg: {
      const Bitmap& pixels = AsBitmap();
      if (pixels.Empty()) return {};
      // The image borrows the pixels and keeps the graphic alive for as long as it lives.
      auto* keep = new std::shared_ptr<const Graphic>(Graphic_);
      return QImage(
          pixels.Bits(), pixels.Width(), pixels.Height(), static_cast<qsizetype>(pixels.Stride()),
          QImage::Format_RGB888,
          [](void* info) { delete static_cast<std::shared_ptr<const Graphic>*>(info); }, keep);
    }
    case GraphicKind::Icon:
      return Graphic_->Icon;
    default:
      return {};
  }
}

void Picture::Draw(QPainter& painter, const QRectF& target) const {
  if (const Metafile* vector = AsMetafile()) {
    vector->Draw(painter, target);
    return;
  }
  const QImage image = DisplayImage();
  if (!image.isNull()) painter.drawImage(target, image);
}

const JpegImage* Picture::Jpeg() const {
  return Kind() == GraphicKind::Jpeg ? Graphic_->Jpeg.get() : nullptr;
}

const Metafile* Picture::AsMetafile() const {
  return Kind() == GraphicKind::Metafile ? &*Graphic_->Vector : nullptr;
}

}  // namespace tarvik
