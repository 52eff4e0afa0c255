#include "gui/widgets/image_view.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <exception>

namespace tarvik {
namespace {

// A view of part of an image that shares its pixels; null when the format packs pixels below
// a byte.
QImage SubImage(const QImage& image, const QRect& rect) {
  if (image.depth() % 8 != 0) return {};
  const int bytesPerPixel = image.depth() / 8;
  const uchar* first = image.constBits() + static_cast<qsizetype>(rect.y()) * image.bytesPerLine() +
                       static_cast<qsizetype>(rect.x()) * bytesPerPixel;
  return QImage(first, rect.width(), rect.height(), image.bytesPerLine(), image.format());
}

}  // namespace

QImage ScaleForStretch(const QImage& source, const QSize& size) {
  if (source.isNull() || size.isEmpty()) return {};
  // Smooth scaling converts and filters its whole input; thin a large source first to twice
  // the target size by plain sampling, which touches only the pixels it keeps.
  const QSize thinned(std::min(source.width(), size.width() * 2), std::min(source.height(), size.height() * 2));
  if (thinned != source.size()) {
    return source.scaled(thinned, Qt::IgnoreAspectRatio, Qt::FastTransformation)
        .scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  return source.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

ImageView::ImageView(QWidget* viewArea) : QWidget(viewArea) {
  setMouseTracking(true);
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  viewArea->installEventFilter(this);
}

void ImageView::SetPicture(Picture picture) {
  // A JPEG may decode only now, and a failure must leave the view as it was.
  QImage display = picture.Kind() == GraphicKind::Metafile ? QImage() : picture.DisplayImage();
  Picture_ = std::move(picture);
  Display_ = std::move(display);
  Scaled_ = QImage();
  if (AutoSize_ && !AlignClient_) resize(std::max(Picture_.Width(), 0), std::max(Picture_.Height(), 0));
  update();
}

void ImageView::SetAutoSize(bool on) {
  AutoSize_ = on;
  if (AutoSize_ && !AlignClient_) resize(Picture_.Width(), Picture_.Height());
}

void ImageView::SetStretch(bool on) {
  if (Stretch_ == on) return;
  Stretch_ = on;
  if (!Stretch_) Scaled_ = QImage();
  update();
}

void ImageView::SetAlignedToClient(bool on) {
  AlignClient_ = on;
  if (AlignClient_) Realign();
}

void ImageView::SetLeft(int left) {
  move(left, y());
  if (AlignClient_) Realign();
}

void ImageView::SetTop(int top) {
  move(x(), top);
  if (AlignClient_) Realign();
}

void ImageView::Realign() {
  if (QWidget* area = parentWidget()) setGeometry(area->contentsRect());
}

bool ImageView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize && AlignClient_) Realign();
  return QWidget::eventFilter(watched, event);
}

const QImage& ImageView::ScaledImage() {
  if (Scaled_.size() != size()) Scaled_ = ScaleForStretch(Display_, size());
  return Scaled_;
}

void ImageView::DrawRaster(QPainter& painter, const QImage& image, const QRect& exposed) {
  const QRect part = exposed & image.rect();
  if (part.isEmpty()) return;
  const QImage view = SubImage(image, part);
  if (!view.isNull()) {
    painter.drawImage(part.topLeft(), view);
  } else {
    painter.drawImage(part, image, part);
  }
}

void ImageView::SetGrid(std::vector<Rect> parts, int fullWidth, int fullHeight) {
  Grid_ = std::move(parts);
  GridWidth_ = fullWidth;
  GridHeight_ = fullHeight;
  update();
}

void ImageView::DrawGrid(QPainter& painter) {
  if (Grid_.empty() || GridWidth_ <= 0 || GridHeight_ <= 0) return;
  const double shownWidth = Stretch_ ? width() : Picture_.Width();
  const double shownHeight = Stretch_ ? height() : Picture_.Height();
  const double sx = shownWidth / GridWidth_;
  const double sy = shownHeight / GridHeight_;
  const auto shown = [&](const Rect& r) {
    return QRectF(r.Left * sx, r.Top * sy, r.Width() * sx, r.Height() * sy)
        .intersected(QRectF(0, 0, shownWidth, shownHeight));
  };
  painter.save();
  // Each part tints what it holds, so where parts overlap the tint is deeper.
  int right = 0;
  int bottom = 0;
  for (const Rect& part : Grid_) {
    painter.fillRect(shown(part), QColor(255, 255, 0, 48));
    right = std::max(right, part.Right);
    bottom = std::max(bottom, part.Bottom);
  }
  const QBrush uncovered(QColor(255, 0, 0, 160), Qt::BDiagPattern);
  if (right < GridWidth_) painter.fillRect(shown(Rect{right, 0, GridWidth_, GridHeight_}), uncovered);
  if (bottom < GridHeight_)
    painter.fillRect(shown(Rect{0, bottom, std::min(right, GridWidth_), GridHeight_}), uncovered);
  QPen pen(QColor(255, 0, 0));
  pen.setCosmetic(true);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  for (const Rect& part : Grid_)
    painter.drawRect(shown(part).adjusted(0, 0, -1 / std::max(sx, 1.0), -1 / std::max(sy, 1.0)));
  // A part's size in the picture's pixels, in the first part's corner, on a light ground.
  const Rect& first = Grid_.front();
  const QString size = QStringLiteral("%1 x %2").arg(first.Width()).arg(first.Height());
  const QRectF label = QRectF(painter.fontMetrics().boundingRect(size)).adjusted(-3, -1, 3, 1);
  const QRectF at = label.translated(shown(first).topLeft() - label.topLeft() + QPointF(3, 3));
  painter.fillRect(at, QColor(255, 255, 255, 200));
  painter.drawText(at, Qt::AlignCenter, size);
  painter.restore();
}

void ImageView::paintEvent(QPaintEvent* event) {
  if (Picture_.Kind() == GraphicKind::None) return;
  QPainter painter(this);
  const QRect exposed = event->rect();
  // No exception may leave a paint event; a picture that cannot be drawn shows nothing.
  try {
    if (Picture_.Kind() == GraphicKind::Metafile || Display_.isNull()) {
      painter.setClipRect(exposed);
      const QRectF target = Stretch_ ? QRectF(rect()) : QRectF(0, 0, Picture_.Width(), Picture_.Height());
      Picture_.Draw(painter, target);
    } else if (Stretch_ && size() != Display_.size()) {
      DrawRaster(painter, ScaledImage(), exposed);
    } else {
      DrawRaster(painter, Display_, exposed);
    }
    DrawGrid(painter);
  } catch (const std::exception&) {
  }
}

void ImageView::mousePressEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  emit MouseDown(event->button(), at.x(), at.y());
}

void ImageView::mouseMoveEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  emit MouseMove(at.x(), at.y());
}

void ImageView::mouseReleaseEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  emit MouseUp(event->button(), at.x(), at.y());
}

}  // namespace tarvik
