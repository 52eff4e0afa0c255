#include "gui/widgets/image_view.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTransform>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <utility>

namespace tarvik {
namespace {

// A reduced picture is drawn from a smooth scaled copy of it while the copy is no larger than
// the view area, whose paints it then costs nothing; a larger reduction is drawn, filtered, from
// the exposed part at each paint, which costs about what that part shows.
constexpr qint64 ScaledCopyPixels = qint64{16} << 20;
// How far a wheel's notch scrolls, in pixels: three lines of 20, as Qt's scroll areas move.
constexpr int WheelNotchPixels = 60;
constexpr double ZoomStep = 1.25;

// A view of part of an image that shares its pixels; null when the format packs pixels below
// a byte.
QImage SubImage(const QImage& image, const QRect& rect) {
  if (image.depth() % 8 != 0) return {};
  const int bytesPerPixel = image.depth() / 8;
  const uchar* first = image.constBits() + static_cast<qsizetype>(rect.y()) * image.bytesPerLine() +
                       static_cast<qsizetype>(rect.x()) * bytesPerPixel;
  return QImage(first, rect.width(), rect.height(), image.bytesPerLine(), image.format());
}

// A line between parts, seen on any picture: a dark line of two pixels inside a light edge, or,
// thinner, for the edge of a band two parts share, dark dashes on a light line.
void TwoToneLine(QPainter& painter, const QLineF& line, bool dashed) {
  QPen light(QColor(255, 255, 255, 220), dashed ? 1 : 4);
  light.setCosmetic(true);
  painter.setPen(light);
  painter.drawLine(line);
  QPen dark(QColor(0, 0, 0), dashed ? 1 : 2, dashed ? Qt::DashLine : Qt::SolidLine);
  dark.setCosmetic(true);
  painter.setPen(dark);
  painter.drawLine(line);
}

// A band two parts share: hatched, not filled, since a filled band reads as a column of its own;
// each hatch line light beside dark, seen on any picture. Bands across and down lean apart, so
// where they cross the hatch is crossed.
void SharedBand(QPainter& painter, const QRectF& band, Qt::BrushStyle hatch) {
  painter.fillRect(band, QBrush(QColor(255, 255, 255, 170), hatch));
  QBrush dark(QColor(0, 0, 0, 140), hatch);
  dark.setTransform(QTransform::fromTranslate(1, 0));
  painter.fillRect(band, dark);
}

// The view's pixel of a boundary between picture pixels, kept inside the view.
double LineAt(int boundary, double scale, int extent) {
  return std::clamp(std::floor(boundary * scale), 0.0, static_cast<double>(std::max(extent - 1, 0)));
}

std::vector<std::pair<int, int>> Spans(const std::vector<Rect>& parts, bool across) {
  std::vector<std::pair<int, int>> spans;
  spans.reserve(parts.size());
  for (const Rect& part : parts) spans.emplace_back(across ? part.Left : part.Top, across ? part.Right : part.Bottom);
  std::sort(spans.begin(), spans.end());
  spans.erase(std::unique(spans.begin(), spans.end()), spans.end());
  return spans;
}

}  // namespace

double FitZoomOf(QSize picture, QSize area) {
  if (picture.isEmpty() || area.isEmpty()) return 1.0;
  return std::min(static_cast<double>(area.width()) / picture.width(),
                  static_cast<double>(area.height()) / picture.height());
}

QSize ZoomedSize(QSize picture, double zoom) {
  const auto side = [zoom](int length) {
    return static_cast<int>(std::clamp(std::lround(length * zoom), 1L, static_cast<long>(QWIDGETSIZE_MAX)));
  };
  return {side(std::max(picture.width(), 1)), side(std::max(picture.height(), 1))};
}

QPoint ZoomedTopLeft(QPoint topLeft, double from, double to, QPoint anchor) {
  const double ratio = from > 0 ? to / from : 1.0;
  return {static_cast<int>(std::lround(anchor.x() - (anchor.x() - topLeft.x()) * ratio)),
          static_cast<int>(std::lround(anchor.y() - (anchor.y() - topLeft.y()) * ratio))};
}

double SteppedZoom(double zoom, double steps, double min, double max) {
  double next = zoom * std::pow(ZoomStep, steps);
  // Within a rounding's reach of 1, or past it, is 1.
  constexpr double Near = 1e-9;
  if ((zoom < 1 - Near && next > 1 - Near) || (zoom > 1 + Near && next < 1 + Near)) next = 1.0;
  return std::clamp(next, min, std::max(min, max));
}

QRect SourceRectFor(const QRect& shown, double sx, double sy, const QSize& picture) {
  if (sx <= 0 || sy <= 0) return {};
  const int left = static_cast<int>(std::floor(shown.left() / sx));
  const int top = static_cast<int>(std::floor(shown.top() / sy));
  const int right = static_cast<int>(std::ceil((shown.right() + 1) / sx));
  const int bottom = static_cast<int>(std::ceil((shown.bottom() + 1) / sy));
  return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)) & QRect(QPoint(0, 0), picture);
}

QImage ThinnedCopy(const QImage& source, const QSize& size) {
  // Qt's own sampling converts its whole input first, at four bytes a pixel.
  if (source.depth() % 8 != 0) return source.scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  QImage thinned(size, source.format());
  if (thinned.isNull()) return {};
  thinned.setColorTable(source.colorTable());
  const int bytes = source.depth() / 8;
  // Each kept pixel from the middle of the source pixels it stands for.
  std::vector<qsizetype> columns(static_cast<std::size_t>(size.width()));
  for (int x = 0; x < size.width(); ++x) {
    columns[static_cast<std::size_t>(x)] =
        static_cast<qsizetype>((qint64{x} * 2 + 1) * source.width() / (qint64{size.width()} * 2)) * bytes;
  }
  for (int y = 0; y < size.height(); ++y) {
    const uchar* from =
        source.constScanLine(static_cast<int>((qint64{y} * 2 + 1) * source.height() / (qint64{size.height()} * 2)));
    uchar* to = thinned.scanLine(y);
    if (bytes == 3) {
      for (int x = 0; x < size.width(); ++x) std::memcpy(to + qsizetype{x} * 3, from + columns[x], 3);
    } else {
      for (int x = 0; x < size.width(); ++x) std::memcpy(to + qsizetype{x} * bytes, from + columns[x], bytes);
    }
  }
  return thinned;
}

QImage ScaleForStretch(const QImage& source, const QSize& size) {
  if (source.isNull() || size.isEmpty()) return {};
  // Smooth scaling converts and filters its whole input; thin a large source first to twice
  // the target size by plain sampling, which touches only the pixels it keeps.
  const QSize thinned(std::min(source.width(), size.width() * 2), std::min(source.height(), size.height() * 2));
  if (thinned != source.size()) {
    return ThinnedCopy(source, thinned).scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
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
  if (Fitted_) {
    Refit();
  } else if (AutoSize_ && !AlignClient_) {
    resize(ZoomedSize(QSize(Picture_.Width(), Picture_.Height()), Zoom_));
  }
  update();
}

void ImageView::SetAutoSize(bool on) {
  AutoSize_ = on;
  if (!AutoSize_) return;
  // Sizing itself to its picture is the picture's own size.
  Fitted_ = false;
  Zoom_ = 1.0;
  if (!AlignClient_) resize(ZoomedSize(QSize(Picture_.Width(), Picture_.Height()), Zoom_));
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

void ImageView::SetFitted(bool on) {
  Fitted_ = on;
  if (!Fitted_) return;
  AutoSize_ = false;
  Refit();
  update();
}

QSize ImageView::AreaSize() const {
  const QWidget* area = parentWidget();
  return area ? area->contentsRect().size() : size();
}

double ImageView::FitZoom() const { return FitZoomOf(QSize(Picture_.Width(), Picture_.Height()), AreaSize()); }

double ImageView::MinZoom() const { return std::min(FitZoom(), 1.0) / 4; }

double ImageView::MaxZoomFor() const { return std::max(MaxZoom, FitZoom()); }

double ImageView::Zoom() const {
  if (Fitted_) return FitZoom();
  if (AlignClient_ || Stretch_ || !AutoSize_) return Picture_.Width() > 0 ? double(width()) / Picture_.Width() : 1.0;
  return Zoom_;
}

void ImageView::ZoomAt(double zoom, QPoint anchor) {
  const QSize picture(std::max(Picture_.Width(), 1), std::max(Picture_.Height(), 1));
  zoom = std::clamp(zoom, MinZoom(), MaxZoomFor());
  // Across and down apart: a stretched picture has a scale of its own each way.
  const double sx = double(width()) / picture.width();
  const double sy = double(height()) / picture.height();
  const QPoint across = ZoomedTopLeft(pos(), sx, zoom, anchor);
  const QPoint down = ZoomedTopLeft(pos(), sy, zoom, anchor);
  AlignClient_ = false;
  Fitted_ = false;
  AutoSize_ = true;
  Zoom_ = zoom;
  if (Stretch_) {
    Stretch_ = false;
    Scaled_ = QImage();
  }
  setGeometry(QRect(QPoint(across.x(), down.y()), ZoomedSize(picture, zoom)));
  update();
}

void ImageView::ScrollBy(int dx, int dy) {
  if (!AutoSize_ || AlignClient_ || Fitted_) return;
  const QWidget* parent = parentWidget();
  if (!parent) return;
  const QRect area = parent->contentsRect();
  // Each way on its own: a picture narrower than the area does not scroll across.
  const auto scrolled = [](int at, int delta, int extent, int areaStart, int areaExtent) {
    if (extent <= areaExtent || delta == 0) return at;
    if (delta > 0) return std::max(at, std::min(at + delta, areaStart));
    return std::min(at, std::max(at + delta, areaStart + areaExtent - extent));
  };
  move(scrolled(x(), dx, width(), area.x(), area.width()), scrolled(y(), dy, height(), area.y(), area.height()));
}

void ImageView::SetLeft(int left) {
  move(left, y());
  if (AlignClient_) Realign();
  if (Fitted_) Refit();
}

void ImageView::SetTop(int top) {
  move(x(), top);
  if (AlignClient_) Realign();
  if (Fitted_) Refit();
}

void ImageView::Realign() {
  if (QWidget* area = parentWidget()) setGeometry(area->contentsRect());
}

void ImageView::Refit() {
  if (!Fitted_) return;
  if (const QWidget* area = parentWidget()) {
    setGeometry(
        QRect(area->contentsRect().topLeft(), ZoomedSize(QSize(Picture_.Width(), Picture_.Height()), FitZoom())));
  }
}

bool ImageView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget()) {
    if (event->type() == QEvent::Resize) {
      if (AlignClient_) Realign();
      if (Fitted_) Refit();
    } else if (event->type() == QEvent::Wheel && isVisible()) {
      auto* wheel = static_cast<QWheelEvent*>(event);
      Wheel(wheel, wheel->position().toPoint());
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void ImageView::wheelEvent(QWheelEvent* event) { Wheel(event, mapToParent(event->position().toPoint())); }

void ImageView::Wheel(QWheelEvent* event, QPoint inArea) {
  event->accept();
  const QPoint angle = event->angleDelta();
  if (event->modifiers() & Qt::ControlModifier) {
    const int delta = angle.y() != 0 ? angle.y() : angle.x();
    if (delta != 0) emit ZoomAsked(delta / 120.0, inArea);
    return;
  }
  QPoint step = event->pixelDelta();
  if (step.isNull()) step = angle * WheelNotchPixels / 120;
  // Shift turns a plain wheel's scroll across.
  if ((event->modifiers() & Qt::ShiftModifier) && step.x() == 0) step = QPoint(step.y(), 0);
  ScrollBy(step.x(), step.y());
}

bool ImageView::UsesScaledCopy() const {
  if (Stretch_) return true;
  const bool smaller = width() <= Display_.width() && height() <= Display_.height();
  const QSize area = AreaSize();
  const qint64 shown = qint64{width()} * height();
  return smaller && shown <= ScaledCopyPixels && shown <= std::max<qint64>(area.width(), 1) * area.height();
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

void ImageView::DrawScaled(QPainter& painter, const QRect& exposed) {
  const double sx = double(width()) / Display_.width();
  const double sy = double(height()) / Display_.height();
  const QRect source = SourceRectFor(exposed & rect(), sx, sy, Display_.size());
  if (source.isEmpty()) return;
  // Only the part shown is converted for drawing, never the whole picture.
  QImage view = SubImage(Display_, source);
  if (view.isNull()) view = Display_.copy(source);
  // A reduction is filtered (each pixel shown from the four nearest, a cost of what is shown);
  // enlarged pixels stay sharp squares, as a picture about to be cut should show them.
  painter.setRenderHint(QPainter::SmoothPixmapTransform, sx < 1 || sy < 1);
  painter.drawImage(QRectF(source.x() * sx, source.y() * sy, source.width() * sx, source.height() * sy), view);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
}

void ImageView::SetGrid(std::vector<Rect> parts, int fullWidth, int fullHeight) {
  Grid_ = std::move(parts);
  GridWidth_ = fullWidth;
  GridHeight_ = fullHeight;
  Lines_ = {Spans(Grid_, true), Spans(Grid_, false)};
  if (Lines_.Columns.size() * Lines_.Rows.size() != Grid_.size()) Lines_ = {};
  update();
}

void ImageView::DrawGrid(QPainter& painter, const QRect& exposed) {
  if (Grid_.empty() || GridWidth_ <= 0 || GridHeight_ <= 0) return;
  const double sx = double(width()) / GridWidth_;
  const double sy = double(height()) / GridHeight_;
  const auto shown = [&](const Rect& r) {
    return QRectF(r.Left * sx, r.Top * sy, r.Width() * sx, r.Height() * sy).intersected(QRectF(rect()));
  };
  painter.save();
  painter.setClipRect(exposed);
  int right = 0;
  int bottom = 0;
  for (const Rect& part : Grid_) {
    right = std::max(right, part.Right);
    bottom = std::max(bottom, part.Bottom);
  }
  // Strips in no part: hatched dark over a light veil, seen on any picture.
  const auto hatch = [&](const Rect& strip) {
    painter.fillRect(shown(strip), QColor(255, 255, 255, 90));
    painter.fillRect(shown(strip), QBrush(QColor(0, 0, 0, 170), Qt::BDiagPattern));
  };
  if (right < GridWidth_) hatch(Rect{right, 0, GridWidth_, GridHeight_});
  if (bottom < GridHeight_) hatch(Rect{0, bottom, std::min(right, GridWidth_), GridHeight_});
  if (!Lines_.Columns.empty()) {
    DrawGridLines(painter, exposed, sx, sy);
  } else {
    DrawPartOutlines(painter, sx, sy);
  }
  // A part's size in the picture's pixels, in the first part's corner, on a light ground.
  const Rect& first = Grid_.front();
  const QString size = QStringLiteral("%1 x %2").arg(first.Width()).arg(first.Height());
  const QRectF label = QRectF(painter.fontMetrics().boundingRect(size)).adjusted(-3, -1, 3, 1);
  const QRectF at = label.translated(shown(first).topLeft() - label.topLeft() + QPointF(3, 3));
  painter.fillRect(at, QColor(255, 255, 255, 210));
  painter.setPen(Qt::black);
  painter.drawText(at, Qt::AlignCenter, size);
  painter.restore();
}

// Each boundary between two columns (rows) drawn once, where the left (upper) part ends: the
// part to its right reaches into its neighbour by the overlap, and that shared band is hatched
// and ends in a dashed line. So a 2 x 2 grid with wide overlaps still reads as two by two.
void ImageView::DrawGridLines(QPainter& painter, const QRect& exposed, double sx, double sy) {
  const auto& columns = Lines_.Columns;
  const auto& rows = Lines_.Rows;
  const double top = rows.front().first * sy;
  const double bottom = LineAt(rows.back().second, sy, height()) + 1;
  const double left = columns.front().first * sx;
  const double right = LineAt(columns.back().second, sx, width()) + 1;
  for (std::size_t i = 1; i < columns.size(); ++i) {
    if (columns[i].first < columns[i - 1].second) {
      SharedBand(painter,
                 QRectF(columns[i].first * sx, top, (columns[i - 1].second - columns[i].first) * sx, bottom - top),
                 Qt::BDiagPattern);
    }
  }
  for (std::size_t i = 1; i < rows.size(); ++i) {
    if (rows[i].first < rows[i - 1].second) {
      SharedBand(painter, QRectF(left, rows[i].first * sy, right - left, (rows[i - 1].second - rows[i].first) * sy),
                 Qt::FDiagPattern);
    }
  }
  const auto across = [&](int boundary, bool dashed) {
    const double at = LineAt(boundary, sx, width());
    if (at >= exposed.left() - 2 && at <= exposed.right() + 2)
      TwoToneLine(painter, QLineF(at, top, at, bottom), dashed);
  };
  const auto down = [&](int boundary, bool dashed) {
    const double at = LineAt(boundary, sy, height());
    if (at >= exposed.top() - 2 && at <= exposed.bottom() + 2)
      TwoToneLine(painter, QLineF(left, at, right, at), dashed);
  };
  for (std::size_t i = 1; i < columns.size(); ++i) {
    if (columns[i].first < columns[i - 1].second) across(columns[i].first, true);
  }
  for (std::size_t i = 1; i < rows.size(); ++i) {
    if (rows[i].first < rows[i - 1].second) down(rows[i].first, true);
  }
  across(columns.front().first, false);
  for (const auto& column : columns) across(column.second, false);
  down(rows.front().first, false);
  for (const auto& row : rows) down(row.second, false);
}

// Parts that do not make a grid of columns and rows: each outlined.
void ImageView::DrawPartOutlines(QPainter& painter, double sx, double sy) {
  for (const Rect& part : Grid_) {
    const double left = LineAt(part.Left, sx, width());
    const double top = LineAt(part.Top, sy, height());
    const double right = LineAt(part.Right, sx, width());
    const double bottom = LineAt(part.Bottom, sy, height());
    for (const QLineF& edge : {QLineF(left, top, right, top), QLineF(right, top, right, bottom),
                               QLineF(right, bottom, left, bottom), QLineF(left, bottom, left, top)}) {
      TwoToneLine(painter, edge, false);
    }
  }
}

void ImageView::paintEvent(QPaintEvent* event) {
  if (Picture_.Kind() == GraphicKind::None) return;
  QPainter painter(this);
  const QRect exposed = event->rect();
  // No exception may leave a paint event; a picture that cannot be drawn shows nothing.
  try {
    if (Picture_.Kind() == GraphicKind::Metafile || Display_.isNull()) {
      painter.setClipRect(exposed);
      Picture_.Draw(painter, QRectF(rect()));
    } else if (size() == Display_.size()) {
      DrawRaster(painter, Display_, exposed);
    } else if (UsesScaledCopy()) {
      DrawRaster(painter, ScaledImage(), exposed);
    } else {
      DrawScaled(painter, exposed);
    }
    DrawGrid(painter, exposed);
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
