#pragma once

#include <QImage>
#include <QWidget>

#include <vector>

#include "imaging/picture.h"

namespace tarvik {

// The picture control: a child of the view area that sizes itself to its picture at a zoom
// (AutoSize, 1 for the picture's own size), to the picture fitted into the view area with its
// proportions kept (Fitted), or fills the view area (aligned) with the picture scaled to it
// (Stretch). Only the exposed part is drawn, straight from the decoded pixels where it can be; a
// picture shown smaller is scaled once per size and kept.
class ImageView : public QWidget {
  Q_OBJECT

 public:
  explicit ImageView(QWidget* viewArea);

  // Raises when the picture's pixels cannot be had; the view then keeps what it showed.
  void SetPicture(Picture picture);
  const Picture& CurrentPicture() const { return Picture_; }

  bool AutoSize() const { return AutoSize_; }
  void SetAutoSize(bool on);
  bool Stretch() const { return Stretch_; }
  void SetStretch(bool on);
  // Aligned to fill the view area's client area.
  bool AlignedToClient() const { return AlignClient_; }
  void SetAlignedToClient(bool on);
  // Sized to the picture fitted into the view area's client area, at its top left; it follows
  // the area's size. Turns AutoSize off.
  bool Fitted() const { return Fitted_; }
  void SetFitted(bool on);

  // Pixels shown per pixel of the picture held, across (down is the same but in "Stretch").
  double Zoom() const;
  // AutoSize at `zoom`, kept within the zoom range; the picture's point under `anchor` (in the
  // view area's coordinates) stays there. Turns Fitted and Stretch off.
  void ZoomAt(double zoom, QPoint anchor);
  // The zoom at which the picture fits the view area's client area.
  double FitZoom() const;
  // The range a zoom is kept within: down to a quarter of the fitting zoom (or of 1, when the
  // picture fits at its own size), up to MaxZoom (or the fitting zoom of a tiny picture).
  double MinZoom() const;
  double MaxZoomFor() const;
  static constexpr double MaxZoom = 32.0;

  // Moves an AutoSize picture by (dx, dy) pixels as a scroll does: never further than an edge
  // of the picture to the same edge of the view area. Nothing for a picture that fits.
  void ScrollBy(int dx, int dy);

  int Left() const { return x(); }
  int Top() const { return y(); }
  // An aligned or fitted control goes straight back to its place.
  void SetLeft(int left);
  void SetTop(int top);

  // The cut's parts drawn over the picture, in the picture's own pixels (fullWidth x fullHeight,
  // whatever size it is shown at): the lines between parts in a light and a dark tone, the
  // bands two parts share hatched and bounded by a dashed line, strips in no part veiled.
  void SetGrid(std::vector<Rect> parts, int fullWidth, int fullHeight);
  const std::vector<Rect>& GridParts() const { return Grid_; }

  // The scaled copy kept for a picture shown smaller or stretched; null until first painted so.
  const QImage& ScaledCache() const { return Scaled_; }

 signals:
  void MouseDown(Qt::MouseButton button, int x, int y);
  void MouseMove(int x, int y);
  void MouseUp(Qt::MouseButton button, int x, int y);
  // Ctrl and the wheel over the view area: a zoom by `steps` (one a notch, up for larger)
  // around `anchor`, in the view area's coordinates.
  void ZoomAsked(double steps, QPoint anchor);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The spans of the grid's columns and rows, when its parts are every column by every row.
  struct GridLines {
    std::vector<std::pair<int, int>> Columns;
    std::vector<std::pair<int, int>> Rows;
  };
  void Realign();
  void Refit();
  QSize AreaSize() const;
  void Wheel(QWheelEvent* event, QPoint inArea);
  void DrawRaster(QPainter& painter, const QImage& image, const QRect& exposed);
  void DrawScaled(QPainter& painter, const QRect& exposed);
  void DrawGrid(QPainter& painter, const QRect& exposed);
  void DrawGridLines(QPainter& painter, const QRect& exposed, double sx, double sy);
  void DrawPartOutlines(QPainter& painter, double sx, double sy);
  const QImage& ScaledImage();
  bool UsesScaledCopy() const;

  Picture Picture_;
  QImage Display_;
  QImage Scaled_;
  bool AutoSize_ = true;
  bool Stretch_ = false;
  bool AlignClient_ = false;
  bool Fitted_ = false;
  double Zoom_ = 1.0;
  std::vector<Rect> Grid_;
  GridLines Lines_;
  int GridWidth_ = 0;
  int GridHeight_ = 0;
};

// The zoom at which a picture fits an area with its proportions kept; 1 for an empty one.
double FitZoomOf(QSize picture, QSize area);
// The size a picture is shown at a zoom: each side rounded, at least 1.
QSize ZoomedSize(QSize picture, double zoom);
// Where a picture shown at `to` puts its top left so that the point under `anchor`, shown at
// `from` with its top left at `topLeft`, stays under it.
QPoint ZoomedTopLeft(QPoint topLeft, double from, double to, QPoint anchor);
// A zoom moved by `steps` (one a step of 1.25, fractions for a touchpad's small turns), kept
// within [min, max]; a zoom that passes 1 on its way stops there, so 1:1 is always met.
double SteppedZoom(double zoom, double steps, double min, double max);
// The picture's pixels that a rectangle of the view showing it at (sx, sy) touches.
QRect SourceRectFor(const QRect& shown, double sx, double sy, const QSize& picture);

// A copy of a picture at a size by plain sampling, one source pixel a pixel, touching only the
// pixels it keeps (Qt's own converts its whole input first).
QImage ThinnedCopy(const QImage& source, const QSize& size);
// Scales a picture to a size without proportions kept; a picture much larger than the size is
// first thinned by sampling, so a huge source is neither converted nor filtered whole.
QImage ScaleForStretch(const QImage& source, const QSize& size);

}  // namespace tarvik
