#pragma once

#include <QPainter>
#include <QPainterPath>
#include <QRectF>
#include <QRegion>
#include <QTransform>
#include <map>
#include <optional>
#include <vector>

#include "imaging/metafile/document.h"

class QFontMetricsF;

namespace tarvik::metafile {

// Draws a parsed metafile onto a painter, its picture frame filling the target rectangle.
// Keeps the device-context state the records change (mapping, objects, colours, clip, path)
// and leaves the painter as it found it.
class Player {
 public:
  Player(const Document& document, QPainter& painter, const QRectF& target);
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  void Play();

 private:
  struct State {
    int MapMode = 1;
    QPointF WindowOrg;
    QSizeF WindowExt{1, 1};
    QPointF ViewportOrg;
    QSizeF ViewportExt{1, 1};
    QTransform World;
    PenPtr Pen;
    BrushPtr Brush;
    FontPtr Font;
    QRgb TextColor = qRgb(0, 0, 0);
    QRgb BkColor = qRgb(255, 255, 255);
    std::uint32_t BkMode = 2;  // OPAQUE
    std::uint32_t TextAlign = 0;
    std::uint32_t PolyFillMode = 1;  // ALTERNATE
    std::uint32_t ArcDirection = 1;  // counter-clockwise
    QPointF Position;
    std::optional<QRegion> Clip;  // none: the whole target
  };

  void Apply(const Op& any);
  void Visit(const op::SaveDc&);
  void Visit(const op::RestoreDc& restore);
  void Visit(const op::SetMapMode& mode);
  void Visit(const op::SetCoord& coord);
  void Visit(const op::ScaleExt& scale);
  void Visit(const op::SetWorld& world);
  void Visit(const op::SelectPen& select);
  void Visit(const op::SelectBrush& select);
  void Visit(const op::SelectFont& select);
  void Visit(const op::SetAttr& attr);
  void Visit(const op::SetTextColor& color);
  void Visit(const op::SetBkColor& color);
  void Visit(const op::MoveTo& move);
  void Visit(const op::LineTo& line);
  void Visit(const op::Poly& poly);
  void Visit(const op::Shape& shape);
  void Visit(const op::Text& text);
  void Visit(const op::Bitmap& bitmap);
  void Visit(const op::PatBlt& blt);
  void Visit(const op::ClipRect& clip);
  void Visit(const op::ClipRegion& region);
  void Visit(const op::Path& path);
  void Visit(const op::SetPixel& pixel);

  // Logical coordinates to the painter's coordinates; false while the mapping is degenerate.
  bool Mapping(QTransform& transform);
  QTransform FrameToTarget() const;
  QPointF Map(QPointF logical) { return Transform_.map(logical); }

  QPen CurrentPen() const;
  QBrush CurrentBrush() const;
  void UseBackground();
  // Which of the current pen and brush a shape is drawn with.
  enum class Ink { Stroke, Fill, FillAndStroke };
  // Draws a shape given in target coordinates, or adds it to the open path.
  void Output(QPainterPath path, Ink ink);
  void Paint(QPainterPath path, Ink ink);
  // Adds the cost of one drawing: the area it covers in the target plus extra units of work
  // measured in pixels; false once the drawing budget is spent.
  bool Spend(const QRectF& bounds, double extra);
  // The work of scan-converting a path: every edge is met on every row and column it crosses
  // inside the target, and a stroke sweeps its pen's width along it.
  double PathCost(const QPainterPath& path, double penWidth) const;
  void ContinueFigureAt(QPointF logical);

  QRectF Clamped(const QRectF& rect) const;
  QRegion RegionOf(const QRectF& rect) const;
  QRegion RegionOf(const QPainterPath& path) const;
  void CombineClip(const QRegion& region, int mode);
  void ApplyClip();

  QString DecodeNarrow(const std::string& bytes) const;
  double CellToEmRatio(const QString& family);
  // The pixel size of a font in the target; below 1 it is too small to read.
  double TextPixels(const FontSpec& desc, double scaleY);
  // Where a text lies from its reference point, in the font's pixels along the baseline.
  struct TextBox {
    double X = 0;
    double Y = 0;
    double Width = 0;
  };
  TextBox PlaceText(const op::Text& text, const QString& string, const QFontMetricsF& metrics,
                    double logicalToLocal) const;
  void DrawTextRun(const op::Text& text, const QString& string, double x, double y, double logicalToLocal);

  const Document& Doc_;
  QPainter& Painter_;
  QRectF Target_;
  QTransform Base_;  // the painter's own transform
  QRegion Limit_;    // the target, within the painter's own clip
  QRect LimitBounds_;
  State State_;
  std::vector<State> Saved_;
  QTransform Transform_;
  bool TransformValid_ = false;
  bool TransformDirty_ = true;
  bool InPath_ = false;
  bool HasPath_ = false;
  QPainterPath Bracket_;
  double Work_ = 0;
  double WorkLimit_ = 0;
  std::size_t Drawings_ = 0;
  bool Stopped_ = false;
  bool RasterOps_ = false;
  std::map<QString, double> CellRatios_;
};

}  // namespace tarvik::metafile
