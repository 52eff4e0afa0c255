#pragma once

#include <QImage>
#include <QWidget>

#include <vector>

#include "imaging/picture.h"

namespace tarvik {

// The picture control: a child of the view area that sizes itself to its picture (AutoSize),
// or fills the view area (aligned) with the picture scaled to it (Stretch). Only the exposed
// part is drawn, straight from the decoded pixels; a stretched picture is scaled once per
// size and kept.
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

  int Left() const { return x(); }
  int Top() const { return y(); }
  // An aligned control goes straight back to filling the view area.
  void SetLeft(int left);
  void SetTop(int top);

  // The cut's parts drawn over the picture, in the picture's own pixels (fullWidth x fullHeight,
  // whatever size it is shown at): outlines, overlaps shaded deeper, strips in no part hatched.
  void SetGrid(std::vector<Rect> parts, int fullWidth, int fullHeight);
  const std::vector<Rect>& GridParts() const { return Grid_; }

  // The scaled copy kept for "Stretch"; null until first painted stretched.
  const QImage& ScaledCache() const { return Scaled_; }

 signals:
  void MouseDown(Qt::MouseButton button, int x, int y);
  void MouseMove(int x, int y);
  void MouseUp(Qt::MouseButton button, int x, int y);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Realign();
  void DrawRaster(QPainter& painter, const QImage& image, const QRect& exposed);
  void DrawGrid(QPainter& painter);
  const QImage& ScaledImage();

  Picture Picture_;
  QImage Display_;
  QImage Scaled_;
  bool AutoSize_ = true;
  bool Stretch_ = false;
  bool AlignClient_ = false;
  std::vector<Rect> Grid_;
  int GridWidth_ = 0;
  int GridHeight_ = 0;
};

// Scales a picture to a size without proportions kept; a picture much larger than the size is
// first thinned by sampling, so a huge source is neither converted nor filtered whole.
QImage ScaleForStretch(const QImage& source, const QSize& size);

}  // namespace tarvik
