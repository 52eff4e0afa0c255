/*
 * Replays a document's operations onto a painter. Play sets up the clip, the work budget and the
 * default state, then Apply sends each operation to the Visit overload for its type, which changes
 * State_ or draws. Mapping caches the logical to target transform until TransformDirty_ is set, so
 * whatever changes the coordinate state must set that flag. While a path bracket is open, lines
 * and shapes collect in Bracket_ in target coordinates instead of being painted. Drawing is
 * charged through Spend first, and the replay ends once the budget is used up.
 */
#include "imaging/metafile/player.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPaintEngine>
#include <QPolygonF>
#include <algorithm>
#include <cmath>

#include "util/encoding.h"

namespace tarvik::metafile {
namespace {

constexpr std::size_t kMaxSavedStates = 1024;
constexpr int kMaxClipRects = 4096;
constexpr double kMaxTransformElement = 1e12;
constexpr int kRussianCharset = 204;
constexpr double kDefaultFontPixels = 16;
constexpr int kMaxFontPixels = 2048;
// Drawing budget: pixels of work in proportion to the target, and a number of drawings.
constexpr double kWorkPerTargetPixel = 256;
constexpr double kBaseWork = 512e6;
constexpr std::size_t kMaxDrawings = 2'000'000;
constexpr double kEdgeCost = 16;           // per row or column an edge crosses
constexpr double kOutlineGlyphCost = 1e5;  // a glyph too large for the glyph cache is a path
constexpr double kCachedGlyphLimit = 64;

constexpr std::uint32_t kTaUpdateCp = 1;
constexpr std::uint32_t kTaRight = 2;
constexpr std::uint32_t kTaCenter = 6;
constexpr std::uint32_t kTaBottom = 8;
constexpr std::uint32_t kTaBaseline = 24;
constexpr std::uint32_t kEtoOpaque = 2;
constexpr std::uint32_t kEtoClipped = 4;

const PenPtr& DefaultPen() {
  static const PenPtr pen = std::make_shared<PenSpec>();
  return pen;
}
const BrushPtr& DefaultBrush() {
  static const BrushPtr brush = std::make_shared<BrushSpec>();
  return brush;
}
const FontPtr& DefaultFont() {
  static const FontPtr font = std::make_shared<FontSpec>();
  return font;
}

// The bound on magnitude matters as well as finiteness: elements that are huge but finite would
// still overflow in later products and conversions to int.
bool Finite(const QTransform& t) {
  const double values[] = {t.m11(), t.m12(), t.m21(), t.m22(), t.dx(), t.dy(), t.m13(), t.m23(), t.m33()};
  return std::all_of(std::begin(values), std::end(values),
                     [](double v) { return std::isfinite(v) && std::fabs(v) <= kMaxTransformElement; });
}

// The corners may be stored in either order; normalising gives callers a width and height that are
// not negative.
QRectF BoxF(const Box& box) { return QRectF(QPointF(box.Left, box.Top), QPointF(box.Right, box.Bottom)).normalized(); }

// A raster operation of a bitmap copy as a composition mode; the common copy draws over.
QPainter::CompositionMode BitmapMode(std::uint32_t rop) {
  switch (rop) {
    case 0x008800C6: return QPainter::RasterOp_SourceAndDestination;
    case 0x00EE0086: return QPainter::RasterOp_SourceOrDestination;
    case 0x00660046: return QPainter::RasterOp_SourceXorDestination;
    case 0x00330008: return QPainter::RasterOp_NotSource;
    case 0x00440328: return QPainter::RasterOp_SourceAndNotDestination;
    case 0x00BB0226: return QPainter::RasterOp_NotSourceOrDestination;
    case 0x001100A6: return QPainter::RasterOp_NotSourceAndNotDestination;
    default: return QPainter::CompositionMode_SourceOver;
  }
}

// The parametric angle, in degrees as QPainterPath counts them, of the ray from the ellipse's
// centre through a point.
double RayAngle(const QRectF& rect, QPointF point) {
  // Dividing by the half axes turns the ellipse into a unit circle, and dy is negated because y
  // grows downwards while the angles count counter-clockwise. For a box 200 by 100 at the origin,
  // the point (100, 0) gives dx 0 and dy -1, so 90 degrees. The box must have a width and a
  // height; a point at the centre gives 0.
  const QPointF centre = rect.center();
  const double dx = (point.x() - centre.x()) / (rect.width() / 2);
  const double dy = (point.y() - centre.y()) / (rect.height() / 2);
  if (dx == 0 && dy == 0) return 0;
  return std::atan2(-dy, dx) * 180 / M_PI;
}

}  // namespace

// The target is normalised so that its sides are not negative, which the scales, the budget and
// the pen width limit rely on.
Player::Player(const Document& document, QPainter& painter, const QRectF& target)
    : Doc_(document), Painter_(painter), Target_(target.normalized()) {}

void Player::Play() {
  if (Target_.isEmpty() || Doc_.Frame.width() == 0 || Doc_.Frame.height() == 0) return;
  Painter_.save();
  // Text and bitmaps set a transform of their own and multiply it by this one, the caller's. Paths
  // are mapped to target coordinates and drawn with the caller's transform left in place.
  Base_ = Painter_.transform();
  // The most that may be painted: the target widened to whole pixels, cut by the caller's clip.
  // Setting a clip region replaces the painter's clip, so ApplyClip intersects with this again
  // each time.
  Limit_ = QRegion(Target_.toAlignedRect());
  if (Painter_.hasClipping()) Limit_ &= Painter_.clipRegion();
  LimitBounds_ = Limit_.boundingRect();
  // Without raster operations in the paint engine, bitmaps fall back to a plain copy and PatBlt
  // skips what it cannot combine.
  RasterOps_ = Painter_.paintEngine() && Painter_.paintEngine()->hasFeature(QPaintEngine::RasterOpModes);
  Painter_.setRenderHint(QPainter::Antialiasing, false);
  Painter_.setClipRegion(Limit_);
  // Drawing work is bounded: many times the target's area, plus room for many small records.
  const double area = std::max(1.0, Target_.width() * Target_.height());
  // A 1000 by 1000 target gets 256 million plus 512 million units, room for 768 bitmaps that each
  // cover it whole.
  WorkLimit_ = kWorkPerTargetPixel * area + kBaseWork;

  // CurrentPen, CurrentBrush and the text code dereference these without a check, so they must be
  // set before the first operation.
  State_.Pen = DefaultPen();
  State_.Brush = DefaultBrush();
  State_.Font = DefaultFont();
  // A Windows metafile that sets no window of its own is drawn with its frame filling the target.
  if (!Doc_.Enhanced) {
    State_.WindowOrg = Doc_.Frame.topLeft();
    State_.WindowExt = Doc_.Frame.size();
  }
  for (const Op& any : Doc_.Ops) {
    // Running out of budget ends the loop without an error: what is already drawn stays, and the
    // painter is still restored.
    if (Stopped_) break;
    Apply(any);
  }
  Painter_.restore();
}

void Player::Apply(const Op& any) {
  std::visit([this](const auto& record) { Visit(record); }, any);
}

// Scales the two sides independently. A frame from 100 to 300 across on a target 400 wide at 0 has
// sx 2 and offset -200, so 100 lands on 0 and 300 on 400. Play has already turned away a frame
// without width or height, which would divide by zero here.
QTransform Player::FrameToTarget() const {
  const QRectF& frame = Doc_.Frame;
  const double sx = Target_.width() / frame.width();
  const double sy = Target_.height() / frame.height();
  return QTransform(sx, 0, 0, sy, Target_.x() - frame.x() * sx, Target_.y() - frame.y() * sy);
}

// Returns false when the coordinates cannot be used, and then the output must not be read. The
// flags are cleared before any early return, so a zero extent stays invalid, without being worked
// out again, until the coordinate state changes.
bool Player::Mapping(QTransform& transform) {
  if (TransformDirty_) {
    TransformDirty_ = false;
    TransformValid_ = false;
    const State& s = State_;
    if (!Doc_.Enhanced) {
      // The window fills the target, whatever the mapping mode says.
      if (s.WindowExt.width() == 0 || s.WindowExt.height() == 0) return false;
      // A negative extent mirrors its axis: -200 on a target 400 wide gives sx -2.
      const double sx = Target_.width() / s.WindowExt.width();
      const double sy = Target_.height() / s.WindowExt.height();
      Transform_ = QTransform(sx, 0, 0, sy, Target_.x() - s.WindowOrg.x() * sx, Target_.y() - s.WindowOrg.y() * sy);
    } else {
      double sx = 1;
      double sy = 1;
      switch (s.MapMode) {
        case 2:
        case 3:
        case 4:
        case 5:
        case 6: {
          // Metric and English modes: fixed units, y growing upwards.
          static const double unitsPerMm[] = {10, 100, 100 / 25.4, 1000 / 25.4, 1440 / 25.4};
          // Mode 2 takes the first entry and mode 6 the last. With 4 device pixels per millimetre,
          // mode 3 gives 4 / 100 = 0.04, so 1000 units, or 10 mm, span 40 pixels.
          const double units = unitsPerMm[s.MapMode - 2];
          sx = Doc_.DevicePerMmX / units;
          sy = -Doc_.DevicePerMmY / units;
          break;
        }
        case 7:
        case 8: {
          if (s.WindowExt.width() == 0 || s.WindowExt.height() == 0) return false;
          sx = s.ViewportExt.width() / s.WindowExt.width();
          sy = s.ViewportExt.height() / s.WindowExt.height();
          if (s.MapMode == 7) {
            // Mode 7 keeps the proportions: both axes take the smaller magnitude but keep their
            // own signs, so 2 and -3 become 2 and -2.
            const double scale = std::min(std::fabs(sx), std::fabs(sy));
            sx = std::copysign(scale, sx);
            sy = std::copysign(scale, sy);
          }
          break;
        }
        // Other modes map one logical unit to one device unit; the extents are ignored, but both
        // origins still apply.
        default: break;
      }
      const QTransform page(sx, 0, 0, sy, s.ViewportOrg.x() - s.WindowOrg.x() * sx,
                            s.ViewportOrg.y() - s.WindowOrg.y() * sy);
      // The leftmost matrix acts first: world, then page to device, then device to target.
      // Swapping them would scale or shift in the wrong space.
      Transform_ = s.World * page * FrameToTarget();
    }
    TransformValid_ = Finite(Transform_) && Transform_.isInvertible();
  }
  transform = Transform_;
  return TransformValid_;
}

// Reads Transform_ directly, so Mapping must have run since the last coordinate change. The style
// packs three choices: the low four bits are the line kind, 0xF00 the cap and 0xF000 the join, the
// last two read only for pens that are not cosmetic.
QPen Player::CurrentPen() const {
  const PenSpec& desc = *State_.Pen;
  const std::uint32_t style = desc.Style & 0xF;
  if (style == 5) return Qt::NoPen;
  double width = 1;
  if (!desc.Cosmetic) {
    // The first row's length is what one horizontal unit measures after mapping, which also holds
    // under rotation. A pen 10 wide at scale 0.05 comes to 0.5 and is raised to 1; on a 100 by 100
    // target the upper limit is 816.
    width = desc.Width * std::hypot(Transform_.m11(), Transform_.m12());
    // Wider than the target it only covers it; thinner than a pixel it still shows.
    width = std::clamp(width, 1.0, 4 * (Target_.width() + Target_.height()) + 16);
  }
  QPen pen(QColor::fromRgb(desc.Color), width);
  switch (style) {
    case 1: pen.setStyle(Qt::DashLine); break;
    case 2:
    case 8: pen.setStyle(Qt::DotLine); break;
    case 3: pen.setStyle(Qt::DashDotLine); break;
    case 4: pen.setStyle(Qt::DashDotDotLine); break;
    case 7: {
      QList<qreal> dashes;
      // Qt counts dash lengths in pen widths, so logical lengths are scaled to pixels and divided
      // by the width: a dash of 6 at scale 2 with a pen 4 pixels wide becomes 3.
      const double scale = std::hypot(Transform_.m11(), Transform_.m12()) / width;
      for (double dash : desc.Dashes) dashes.append(std::max(dash * scale, 0.1));
      // Qt takes dashes and gaps in pairs, so an odd list repeats its last entry: 3, 1, 2 becomes
      // 3, 1, 2, 2. An empty list leaves the pen solid.
      if (dashes.size() % 2 == 1) dashes.append(dashes.back());
      if (!dashes.isEmpty()) pen.setDashPattern(dashes);
      break;
    }
    default: pen.setStyle(Qt::SolidLine); break;
  }
  if (desc.Cosmetic) {
    pen.setCapStyle(Qt::FlatCap);
  } else {
    const std::uint32_t cap = desc.Style & 0xF00;
    pen.setCapStyle(cap == 0x100 ? Qt::SquareCap : cap == 0x200 ? Qt::FlatCap : Qt::RoundCap);
    const std::uint32_t join = desc.Style & 0xF000;
    pen.setJoinStyle(join == 0x1000 ? Qt::BevelJoin : join == 0x2000 ? Qt::MiterJoin : Qt::RoundJoin);
  }
  return pen;
}

QBrush Player::CurrentBrush() const {
  const BrushSpec& desc = *State_.Brush;
  switch (desc.Kind) {
    case BrushKind::Null: return Qt::NoBrush;
    case BrushKind::Hatched: {
      static const Qt::BrushStyle hatches[] = {Qt::HorPattern,   Qt::VerPattern,   Qt::FDiagPattern,
                                               Qt::BDiagPattern, Qt::CrossPattern, Qt::DiagCrossPattern};
      // Clamping keeps the table index in range whatever number the brush carries.
      return QBrush(QColor::fromRgb(desc.Color), hatches[std::clamp(desc.Hatch, 0, 5)]);
    }
    case BrushKind::Pattern: return QBrush(desc.Pattern);
    case BrushKind::Solid: break;
  }
  return QBrush(QColor::fromRgb(desc.Color));
}

// In background mode 2 the gaps in dashed lines and hatches are painted in the background colour;
// otherwise what lies beneath shows through.
void Player::UseBackground() {
  Painter_.setBackgroundMode(State_.BkMode == 2 ? Qt::OpaqueMode : Qt::TransparentMode);
  Painter_.setBackground(QColor::fromRgb(State_.BkColor));
}

// Charges the area of bounds that falls within the limit, plus extra; an empty rectangle costs
// only extra. It is called before drawing, so the drawing that crosses the limit is not made.
// Stopped_ is not cleared again here, so later calls refuse too.
bool Player::Spend(const QRectF& bounds, double extra) {
  const QRectF visible = bounds & QRectF(LimitBounds_);
  Work_ += visible.width() * visible.height() + extra;
  if (Work_ > WorkLimit_ || ++Drawings_ > kMaxDrawings) Stopped_ = true;
  return !Stopped_;
}

double Player::PathCost(const QPainterPath& path, double penWidth) const {
  const QRectF view(LimitBounds_);
  const double sweep = std::min(penWidth, view.width() + view.height());
  double crossed = 0;
  QPointF last;
  for (int i = 0; i < path.elementCount(); ++i) {
    const QPainterPath::Element element = path.elementAt(i);
    // Points are pulled to the edge of the view, so a line running far outside is charged for no
    // more than the view's own size.
    const QPointF at(std::clamp(element.x, view.left(), view.right()),
                     std::clamp(element.y, view.top(), view.bottom()));
    if (!element.isMoveTo()) crossed += std::fabs(at.x() - last.x()) + std::fabs(at.y() - last.y());
    last = at;
  }
  return path.elementCount() + crossed * (kEdgeCost + sweep);
}

// In a path bracket the ink is dropped: the operation that later uses the path decides whether it
// is filled, stroked or both.
void Player::Output(QPainterPath path, Ink ink) {
  if (InPath_) {
    Bracket_.addPath(path);
    return;
  }
  Paint(std::move(path), ink);
}

void Player::Paint(QPainterPath path, Ink ink) {
  const QPen pen = ink != Ink::Fill ? CurrentPen() : QPen(Qt::NoPen);
  const QBrush brush = ink != Ink::Stroke ? CurrentBrush() : QBrush(Qt::NoBrush);
  // With nothing visible to draw, it returns before the budget is charged.
  if (pen.style() == Qt::NoPen && brush.style() == Qt::NoBrush) return;
  const double margin = pen.style() == Qt::NoPen ? 0 : pen.widthF() + 1;
  const QRectF bounds = path.controlPointRect().adjusted(-margin, -margin, margin, margin);
  // Area is charged only when a brush fills it; a bare stroke pays through PathCost alone. The
  // control points enclose the curves, so their box is a cheap outer bound.
  if (!Spend(brush.style() == Qt::NoBrush ? QRectF() : bounds, PathCost(path, margin))) return;
  // The fill rule is read at painting time, so a bracketed path follows the mode in force when it
  // is used rather than when it was built.
  path.setFillRule(State_.PolyFillMode == 2 ? Qt::WindingFill : Qt::OddEvenFill);
  UseBackground();
  Painter_.setPen(pen);
  Painter_.setBrush(brush);
  Painter_.drawPath(path);
}

// Starts a new figure only if the bracket is empty or ends elsewhere. Lines that meet end to end
// thus stay one figure, which joins their corners and lets them be closed and filled together.
void Player::ContinueFigureAt(QPointF logical) {
  const QPointF at = Map(logical);
  if (Bracket_.elementCount() == 0 || Bracket_.currentPosition() != at) Bracket_.moveTo(at);
}

void Player::Visit(const op::SaveDc&) {
  // Beyond the cap a save is ignored, so a later relative restore counts back from the last state
  // that was kept.
  if (Saved_.size() < kMaxSavedStates) Saved_.push_back(State_);
}

void Player::Visit(const op::RestoreDc& restore) {
  const auto depth = static_cast<std::int64_t>(Saved_.size());
  std::int64_t keep = -1;  // how many saved states stay after the restore
  // A negative number counts back from the newest state, a positive one is a level counted from 1.
  // With three saved, -1 restores the third and keeps two, while 1 restores the first and keeps
  // none. Zero and numbers out of range change nothing. Widening comes before negation because the
  // smallest int has no positive counterpart.
  if (restore.Which < 0 && -static_cast<std::int64_t>(restore.Which) <= depth) {
    keep = depth + restore.Which;
  } else if (restore.Which > 0 && restore.Which <= depth) {
    keep = restore.Which - 1;
  }
  if (keep < 0) return;
  State_ = Saved_[static_cast<std::size_t>(keep)];
  Saved_.resize(static_cast<std::size_t>(keep));
  // The cached transform and the painter's clip derive from State_ but are not part of it, so both
  // have to be renewed after it is replaced.
  TransformDirty_ = true;
  ApplyClip();
}

void Player::Visit(const op::SetMapMode& mode) {
  State_.MapMode = mode.Mode;
  TransformDirty_ = true;
}

void Player::Visit(const op::SetCoord& coord) {
  const QPointF value(coord.Value);
  switch (coord.What) {
    case op::Coord::WindowOrg: State_.WindowOrg = value; break;
    case op::Coord::WindowExt: State_.WindowExt = QSizeF(value.x(), value.y()); break;
    case op::Coord::ViewportOrg: State_.ViewportOrg = value; break;
    case op::Coord::ViewportExt: State_.ViewportExt = QSizeF(value.x(), value.y()); break;
    case op::Coord::OffsetWindowOrg: State_.WindowOrg += value; break;
    case op::Coord::OffsetViewportOrg: State_.ViewportOrg += value; break;
  }
  TransformDirty_ = true;
}

void Player::Visit(const op::ScaleExt& scale) {
  // A zero denominator leaves the extent as it was. The extents are floating point, so 100 scaled
  // by 1 over 3 keeps its fraction.
  if (scale.XDenom == 0 || scale.YDenom == 0) return;
  QSizeF& extent = scale.Window ? State_.WindowExt : State_.ViewportExt;
  extent = QSizeF(extent.width() * scale.XNum / scale.XDenom, extent.height() * scale.YNum / scale.YDenom);
  TransformDirty_ = true;
}

void Player::Visit(const op::SetWorld& world) {
  // A left product applies the new matrix before the current world, a right product after it. With
  // a world that shifts by 10 and a new scale of 2, the coordinate 5 becomes 20 on the left and 30
  // on the right. A degenerate result is not refused here but by Mapping.
  switch (world.Mode) {
    case op::WorldMode::Identity: State_.World.reset(); break;
    case op::WorldMode::LeftMultiply: State_.World = world.Matrix * State_.World; break;
    case op::WorldMode::RightMultiply: State_.World = State_.World * world.Matrix; break;
    case op::WorldMode::Set: State_.World = world.Matrix; break;
  }
  TransformDirty_ = true;
}

void Player::Visit(const op::SelectPen& select) { State_.Pen = select.Pen; }
void Player::Visit(const op::SelectBrush& select) { State_.Brush = select.Brush; }
void Player::Visit(const op::SelectFont& select) { State_.Font = select.Font; }

void Player::Visit(const op::SetAttr& attr) {
  // Values are stored as they come. The readers test the modes and the direction for 2 and treat
  // other values alike, while the alignment is read as bits.
  switch (attr.What) {
    case op::Attr::BkMode: State_.BkMode = attr.Value; break;
    case op::Attr::PolyFillMode: State_.PolyFillMode = attr.Value; break;
    case op::Attr::TextAlign: State_.TextAlign = attr.Value; break;
    case op::Attr::ArcDirection: State_.ArcDirection = attr.Value; break;
  }
}

void Player::Visit(const op::SetTextColor& color) { State_.TextColor = color.Color; }
void Player::Visit(const op::SetBkColor& color) { State_.BkColor = color.Color; }

void Player::Visit(const op::MoveTo& move) {
  // The position is kept in logical units, so it remains right when the mapping changes before the
  // next line.
  State_.Position = move.At;
  QTransform t;
  if (InPath_ && Mapping(t)) Bracket_.moveTo(Map(move.At));
}

void Player::Visit(const op::LineTo& line) {
  const QPointF from = State_.Position;
  // The position moves on even if the mapping is unusable, so that later figures still start where
  // they should.
  State_.Position = line.At;
  QTransform t;
  if (!Mapping(t)) return;
  if (InPath_) {
    ContinueFigureAt(from);
    Bracket_.lineTo(Map(line.At));
    return;
  }
  QPainterPath path(Map(from));
  path.lineTo(Map(line.At));
  Paint(std::move(path), Ink::Stroke);
}

void Player::Visit(const op::Poly& poly) {
  QTransform t;
  if (!Mapping(t) || poly.Points.empty()) {
    // The kinds that draw from the current position must also move it when nothing can be drawn.
    if (!poly.Points.empty() && (poly.Kind == op::PolyKind::PolylineTo || poly.Kind == op::PolyKind::PolyBezierTo)) {
      State_.Position = poly.Points.back();
    }
    return;
  }
  const auto& points = poly.Points;
  QPainterPath path;
  switch (poly.Kind) {
    case op::PolyKind::Polyline:
    case op::PolyKind::Polygon: {
      if (points.size() < 2) return;
      QPolygonF polygon;
      polygon.reserve(static_cast<qsizetype>(points.size()));
      for (const QPoint& p : points) polygon.append(Map(p));
      const bool closed = poly.Kind == op::PolyKind::Polygon;
      path.addPolygon(polygon);
      // Adding a polygon leaves its outline open; closing it supplies the last edge and a proper
      // join at the first corner.
      if (closed) path.closeSubpath();
      Output(std::move(path), closed ? Ink::FillAndStroke : Ink::Stroke);
      return;
    }
    case op::PolyKind::PolyBezier: {
      path.moveTo(Map(points[0]));
      // After the start, each curve takes three points: two controls and an end. Leftovers are
      // ignored: of 6 points, 1 to 3 make a curve and 4 and 5 are dropped.
      for (std::size_t i = 1; i + 2 < points.size(); i += 3) {
        path.cubicTo(Map(points[i]), Map(points[i + 1]), Map(points[i + 2]));
      }
      Output(std::move(path), Ink::Stroke);
      return;
    }
    case op::PolyKind::PolylineTo:
    case op::PolyKind::PolyBezierTo: {
      const QPointF from = State_.Position;
      State_.Position = points.back();
      const bool bezier = poly.Kind == op::PolyKind::PolyBezierTo;
      // These kinds extend the open figure, so in a bracket they write straight into it; going
      // through Output would add a separate figure.
      QPainterPath& out = InPath_ ? Bracket_ : path;
      if (InPath_) {
        ContinueFigureAt(from);
      } else {
        out.moveTo(Map(from));
      }
      if (bezier) {
        for (std::size_t i = 0; i + 2 < points.size(); i += 3) {
          out.cubicTo(Map(points[i]), Map(points[i + 1]), Map(points[i + 2]));
        }
      } else {
        for (const QPoint& p : points) out.lineTo(Map(p));
      }
      if (!InPath_) Paint(std::move(path), Ink::Stroke);
      return;
    }
    case op::PolyKind::PolyPolyline:
    case op::PolyKind::PolyPolygon: {
      const bool closed = poly.Kind == op::PolyKind::PolyPolygon;
      // Walks the one point list that all figures share, moving past those too short to draw as
      // well. Counts of 3, 1 and 4 draw from points 0 and 4 and skip point 3. The counts must not
      // add up to more than the points held.
      std::size_t next = 0;
      for (const std::uint32_t count : poly.Counts) {
        if (count >= 2) {
          path.moveTo(Map(points[next]));
          for (std::size_t i = 1; i < count; ++i) path.lineTo(Map(points[next + i]));
          if (closed) path.closeSubpath();
        }
        next += count;
      }
      Output(std::move(path), closed ? Ink::FillAndStroke : Ink::Stroke);
      return;
    }
  }
}

void Player::Visit(const op::Shape& shape) {
  QTransform t;
  if (!Mapping(t)) return;
  const QRectF rect = BoxF(shape.Rect);
  // Shapes are built in logical coordinates and mapped as paths, so a rotated or sheared mapping
  // turns their curves correctly.
  QPainterPath path;
  switch (shape.Kind) {
    case op::ShapeKind::Rectangle:
      path.addRect(rect);
      Output(t.map(path), Ink::FillAndStroke);
      return;
    case op::ShapeKind::RoundRect: {
      // For this kind A holds the full width and height of the corner ellipse, so a radius is half
      // of it, and at most half the side: 30 on a box 20 wide gives 10, not 15.
      const double rx = std::min(std::fabs(shape.A.x()) / 2.0, rect.width() / 2);
      const double ry = std::min(std::fabs(shape.A.y()) / 2.0, rect.height() / 2);
      path.addRoundedRect(rect, rx, ry);
      Output(t.map(path), Ink::FillAndStroke);
      return;
    }
    case op::ShapeKind::Ellipse:
      path.addEllipse(rect);
      Output(t.map(path), Ink::FillAndStroke);
      return;
    default: break;
  }
  // A flat box has no angles to measure, and RayAngle would divide by zero.
  if (rect.width() == 0 || rect.height() == 0) return;
  // Arcs run counter-clockwise as seen on the device, so a mapping that mirrors turns them.
  const double start = RayAngle(rect, shape.A);
  const double end = RayAngle(rect, shape.B);
  const bool mirrored = t.determinant() < 0;
  const bool clockwise = (State_.ArcDirection == 2) != mirrored;
  // The sweep is brought above 0 and up to 360, then signed, as Qt counts positive angles
  // counter-clockwise. From 170 to -170 counter-clockwise is -340, which becomes 20; clockwise it
  // is 340, which becomes -340. Equal angles make a full turn.
  double sweep = clockwise ? start - end : end - start;
  sweep = std::fmod(sweep, 360.0);
  if (sweep <= 0) sweep += 360;
  if (clockwise) sweep = -sweep;
  switch (shape.Kind) {
    case op::ShapeKind::Arc:
      path.arcMoveTo(rect, start);
      path.arcTo(rect, start, sweep);
      Output(t.map(path), Ink::Stroke);
      return;
    case op::ShapeKind::ArcTo: {
      const QPointF from = State_.Position;
      path.moveTo(from);
      QPointF arcStart;
      {
        // A separate path finds where the arc begins, because moving there in the path itself
        // would start a new figure instead of leaving a line to it.
        QPainterPath probe;
        probe.arcMoveTo(rect, start);
        arcStart = probe.currentPosition();
      }
      path.lineTo(arcStart);
      path.arcTo(rect, start, sweep);
      State_.Position = path.currentPosition();
      if (InPath_) {
        // The bracket is first brought to the old position, so connecting the mapped path, which
        // starts at the same point, continues the figure without a gap.
        ContinueFigureAt(from);
        Bracket_.connectPath(t.map(path));
      } else {
        Paint(t.map(path), Ink::Stroke);
      }
      return;
    }
    case op::ShapeKind::Chord:
      path.arcMoveTo(rect, start);
      path.arcTo(rect, start, sweep);
      path.closeSubpath();
      Output(t.map(path), Ink::FillAndStroke);
      return;
    case op::ShapeKind::Pie:
      // Starting at the centre makes arcTo draw the first straight side to the arc; closing the
      // figure draws the second.
      path.moveTo(rect.center());
      path.arcTo(rect, start, sweep);
      path.closeSubpath();
      Output(t.map(path), Ink::FillAndStroke);
      return;
    default: return;
  }
}

QString Player::DecodeNarrow(const std::string& bytes) const {
  // Charset 204 is read as code page 1251. Other charsets are read as Latin-1, one character per
  // byte, which keeps the characters in step with the advances.
  if (State_.Font->Charset == kRussianCharset) return QString::fromStdString(Cp1251ToUtf8(bytes));
  return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// Measures a family once at 100 pixels and remembers how its em size relates to its line height.
// If that font measures 125 high the ratio is 0.8, so a cell height of 50 asks for a 40 pixel
// font.
double Player::CellToEmRatio(const QString& family) {
  const auto found = CellRatios_.find(family);
  if (found != CellRatios_.end()) return found->second;
  QFont probe(family);
  probe.setPixelSize(100);
  const double cell = QFontMetricsF(probe).height();
  const double ratio = cell > 0 ? 100 / cell : 1;
  CellRatios_.emplace(family, ratio);
  return ratio;
}

namespace {

QFont TextFont(const FontSpec& desc, double fontPixels) {
  QFont font(desc.Face.isEmpty() ? QString() : desc.Face);
  // The size must be at least 1, as Qt refuses zero; the text code checks and rounds it
  // beforehand, so the cast drops no fraction.
  font.setPixelSize(static_cast<int>(fontPixels));
  font.setWeight(static_cast<QFont::Weight>(std::clamp(desc.Weight == 0 ? 400 : desc.Weight, 100, 900)));
  font.setItalic(desc.Italic);
  font.setUnderline(desc.Underline);
  font.setStrikeOut(desc.StrikeOut);
  return font;
}

}  // namespace

// A positive height is that of the cell and is converted to an em size; a negative one is the em
// size already, so -20 at scale 1.5 gives 30. Zero takes 16 pixels in proportion to the picture,
// or 32 on a target twice the document's height.
double Player::TextPixels(const FontSpec& desc, double scaleY) {
  if (desc.Height == 0) return kDefaultFontPixels * Target_.height() / std::max(1, Doc_.Height);
  double pixels = std::fabs(static_cast<double>(desc.Height)) * scaleY;
  if (desc.Height > 0) pixels *= CellToEmRatio(desc.Face);
  return pixels;
}

Player::TextBox Player::PlaceText(const op::Text& text, const QString& string, const QFontMetricsF& metrics,
                                  double logicalToLocal) const {
  TextBox box;
  if (!text.Dx.empty()) {
    // Given advances replace the font's own widths; entries past the end of the string do not
    // count.
    for (std::size_t i = 0; i < text.Dx.size() && i < static_cast<std::size_t>(string.size()); ++i) {
      box.Width += text.Dx[i] * logicalToLocal;
    }
  } else {
    box.Width = metrics.horizontalAdvance(string);
  }
  // Centre is 6 and contains the bit for right, 2, so the masked value is compared whole; testing
  // that bit alone would take centred text for right-aligned.
  const std::uint32_t horizontal = State_.TextAlign & kTaCenter;
  if (horizontal == kTaCenter) {
    box.X = -box.Width / 2;
  } else if (horizontal == kTaRight) {
    box.X = -box.Width;
  }
  // Y places the baseline relative to the reference point. By default that point is the top of the
  // text, so the baseline lies one ascent below it. Baseline, 24, contains the bit for bottom, 8,
  // so it too is compared whole.
  box.Y = metrics.ascent();
  const std::uint32_t vertical = State_.TextAlign & kTaBaseline;
  if (vertical == kTaBaseline) {
    box.Y = 0;
  } else if (vertical == kTaBottom) {
    box.Y = -metrics.descent();
  }
  return box;
}

void Player::DrawTextRun(const op::Text& text, const QString& string, double x, double y, double logicalToLocal) {
  if (text.Dx.empty()) {
    Painter_.drawText(QPointF(x, y), string);
    return;
  }
  for (qsizetype i = 0; i < string.size(); ++i) {
    qsizetype length = 1;
    double advance = i < static_cast<qsizetype>(text.Dx.size()) ? text.Dx[static_cast<std::size_t>(i)] : 0;
    // The two halves of a surrogate pair make one character, so they are drawn together and their
    // advances are added. The loop steps over the first half and the line at its end over the
    // second.
    if (string[i].isHighSurrogate() && i + 1 < string.size() && string[i + 1].isLowSurrogate()) {
      length = 2;
      if (i + 1 < static_cast<qsizetype>(text.Dx.size())) advance += text.Dx[static_cast<std::size_t>(i + 1)];
    }
    Painter_.drawText(QPointF(x, y), string.mid(i, length));
    x += advance * logicalToLocal;
    i += length - 1;
  }
}

void Player::Visit(const op::Text& text) {
  QTransform t;
  if (!Mapping(t) || InPath_) return;
  const FontSpec& desc = *State_.Font;
  const QString string = text.Wide ? text.WideText : DecodeNarrow(text.NarrowText);
  const bool updateCp = (State_.TextAlign & kTaUpdateCp) != 0;
  // With the update flag the record's own point is ignored: the text starts at the current
  // position, which is moved along afterwards.
  const QPointF reference = updateCp ? State_.Position : QPointF(text.At);
  const QPointF at = t.map(reference);

  const double scaleX = std::hypot(t.m11(), t.m12());
  const double scaleY = std::hypot(t.m21(), t.m22());
  const double pixels = TextPixels(desc, scaleY);
  // Written as a negated test so that a size that is not a number is turned away too.
  if (!(pixels >= 1)) return;  // too small to read
  // Huge sizes are drawn from a smaller font scaled up, which the font engine handles well.
  const double fontPixels = std::min<double>(std::round(pixels), kMaxFontPixels);
  // Makes up for both the cap and the rounding: 5000 pixels use a 2048 pixel font grown by about
  // 2.44, and 12.4 pixels use a 12 pixel font grown by about 1.03.
  const double grow = pixels / fontPixels;
  const QFont font = TextFont(desc, fontPixels);
  const QFontMetricsF metrics(font);

  // Local units: font pixels along the baseline; logical advances are converted to them.
  const double stretch = scaleY > 0 ? scaleX / scaleY : 1;
  // A logical advance measures scaleX target pixels, while a local unit measures stretch * grow
  // along the baseline. Dividing one by the other leaves scaleY / grow.
  const double logicalToLocal = scaleY / grow;
  const TextBox placed = PlaceText(text, string, metrics, logicalToLocal);
  if (updateCp) {
    const std::uint32_t horizontal = State_.TextAlign & kTaCenter;
    // Turns the width back into logical units: local to target pixels, then divided by scaleX.
    // Left-aligned text moves the position forwards, right-aligned text backwards, and centred
    // text leaves it alone.
    const double advance = stretch > 0 ? placed.Width * grow * stretch / std::max(scaleX, 1e-12) : 0;
    State_.Position += QPointF(horizontal == kTaCenter ? 0 : horizontal == kTaRight ? -advance : advance, 0);
  }

  QTransform local;
  local.translate(at.x(), at.y());
  // The angle is in tenths of a degree counter-clockwise, while Qt turns clockwise with y pointing
  // down, hence the sign: 900 makes the text read upwards. Points are scaled first, then rotated,
  // then moved.
  local.rotate(-desc.Escapement / 10.0);
  local.scale(stretch * grow, grow);
  const QRectF box(placed.X, placed.Y - metrics.ascent(), placed.Width, metrics.height());
  const QRectF visible = local.mapRect(box) & QRectF(LimitBounds_);
  // Each character is charged its em square, or the visible part of the whole run if that is
  // smaller: ten characters at 20 pixels cost at most 4000. Above 64 pixels each also pays the
  // outline cost.
  const double glyphCost = std::min(pixels * pixels, visible.width() * visible.height()) +
                           (pixels > kCachedGlyphLimit ? kOutlineGlyphCost : 0);
  if (!Spend(State_.BkMode == 2 ? visible : QRectF(), static_cast<double>(string.size()) * glyphCost)) return;

  Painter_.save();
  if (text.HasRect && ((text.Options & kEtoOpaque) || (text.Options & kEtoClipped))) {
    // The rectangle is in target coordinates, so it must be filled and clipped to before the
    // text's own transform is set below.
    const QRectF rect = t.mapRect(BoxF(text.Rect));
    if (text.Options & kEtoOpaque) Painter_.fillRect(Clamped(rect), QColor::fromRgb(State_.BkColor));
    if (text.Options & kEtoClipped) Painter_.setClipRect(Clamped(rect), Qt::IntersectClip);
  }
  Painter_.setTransform(local * Base_);
  if (State_.BkMode == 2 && !string.isEmpty()) Painter_.fillRect(box, QColor::fromRgb(State_.BkColor));
  Painter_.setFont(font);
  Painter_.setPen(QColor::fromRgb(State_.TextColor));
  // The box above has already painted the background; an opaque mode here would let each
  // separately drawn character cover part of its neighbour.
  Painter_.setBackgroundMode(Qt::TransparentMode);
  DrawTextRun(text, string, placed.X, placed.Y, logicalToLocal);
  Painter_.restore();
}

void Player::Visit(const op::Bitmap& bitmap) {
  QTransform t;
  if (!Mapping(t) || !bitmap.Image) return;
  if (bitmap.SrcW == 0 || bitmap.SrcH == 0 || bitmap.DestW == 0 || bitmap.DestH == 0) return;
  const QImage& image = *bitmap.Image;
  // Only the part of the source that lies inside the image is drawn. The transform below comes
  // from the record's full rectangle, so cutting the source neither shifts nor rescales what is
  // left.
  const QRectF source = QRectF(bitmap.SrcX, bitmap.SrcY, bitmap.SrcW, bitmap.SrcH).normalized() & QRectF(image.rect());
  if (source.isEmpty()) return;
  // Signs are kept, so a negative size mirrors the picture. A source 10 wide at 5 going to 40 wide
  // at 100 has scale 4 and offset 80: column 5 lands on 100 and column 15 on 140.
  const double sx = static_cast<double>(bitmap.DestW) / bitmap.SrcW;
  const double sy = static_cast<double>(bitmap.DestH) / bitmap.SrcH;
  const QTransform toLogical(sx, 0, 0, sy, bitmap.DestX - bitmap.SrcX * sx, bitmap.DestY - bitmap.SrcY * sy);
  const QTransform toTarget = toLogical * t;
  // A usable mapping can still pass the bound once it is multiplied by the bitmap's own stretch,
  // so the product is checked again.
  if (!Finite(toTarget)) return;
  if (!Spend(toTarget.mapRect(source), 0)) return;
  Painter_.save();
  Painter_.setTransform(toTarget * Base_);
  const QPainter::CompositionMode mode = BitmapMode(bitmap.Rop);
  if (mode == QPainter::CompositionMode_SourceOver || RasterOps_) Painter_.setCompositionMode(mode);
  // Source and destination are the same rectangle because the transform does all the scaling and
  // placing.
  Painter_.drawImage(source, image, source);
  Painter_.restore();
}

void Player::Visit(const op::PatBlt& blt) {
  QTransform t;
  if (!Mapping(t) || InPath_) return;
  QPainterPath path;
  path.addRect(QRectF(blt.X, blt.Y, blt.W, blt.H).normalized());
  path = t.map(path);
  QBrush brush = CurrentBrush();
  QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver;
  // Some codes replace the current brush. For inverting, white only marks the area to change, so
  // that a null brush does not stop it at the check below.
  switch (blt.Rop) {
    case 0x00000042: brush = Qt::black; break;
    case 0x00FF0062: brush = Qt::white; break;
    case 0x00550009:
      brush = Qt::white;
      mode = QPainter::RasterOp_NotDestination;
      break;
    case 0x005A0049: mode = QPainter::RasterOp_SourceXorDestination; break;
    default: break;
  }
  if (brush.style() == Qt::NoBrush) return;
  // Painting plainly would cover the picture instead of combining with it, so the operation is
  // left out, unlike a bitmap.
  if (mode != QPainter::CompositionMode_SourceOver && !RasterOps_) return;
  if (!Spend(path.controlPointRect(), 4)) return;
  Painter_.save();
  UseBackground();
  Painter_.setCompositionMode(mode);
  Painter_.setPen(Qt::NoPen);
  Painter_.setBrush(brush);
  Painter_.drawPath(path);
  Painter_.restore();
}

// One pixel is left around the limit so that cut edges fall outside what shows. Cutting also keeps
// far-off coordinates small enough to become whole pixels.
QRectF Player::Clamped(const QRectF& rect) const { return rect & QRectF(LimitBounds_.adjusted(-1, -1, 1, 1)); }

QRegion Player::RegionOf(const QRectF& rect) const {
  const QRectF clamped = Clamped(rect);
  if (clamped.isEmpty()) return {};
  return QRegion(clamped.toAlignedRect());
}

QRegion Player::RegionOf(const QPainterPath& path) const {
  const QRectF bounds = path.controlPointRect();
  const QRectF limit(LimitBounds_.adjusted(-1, -1, 1, 1));
  // A path reaching far outside is cut to the target first: the region is built row by row.
  const QPainterPath inside = limit.contains(bounds) ? path : path.intersected([&] {
    QPainterPath box;
    box.addRect(limit);
    return box;
  }());
  // The rule comes from the original path, since the path produced by cutting need not carry it.
  return QRegion(inside.toFillPolygon().toPolygon(),
                 path.fillRule() == Qt::WindingFill ? Qt::WindingFill : Qt::OddEvenFill);
}

void Player::CombineClip(const QRegion& region, int mode) {
  std::optional<QRegion>& clip = State_.Clip;
  // No stored clip means that all of Limit_ is open, so intersecting, combining and subtracting
  // start from there.
  const QRegion current = clip ? *clip : Limit_;
  switch (mode) {
    case 1: clip = current & region; break;
    case 2:
      // With no clip set everything is already open, so a union has nothing to add.
      if (clip) clip = *clip | region;
      break;
    case 3: clip = current ^ region; break;
    case 4: clip = current - region; break;
    case 5: clip = region; break;
    default: return;
  }
  // A clip broken into very many pieces is kept as its outline rather than refined further.
  if (clip && clip->rectCount() > kMaxClipRects) clip = QRegion(clip->boundingRect());
  ApplyClip();
}

// A stored clip may reach past the limit, after a replacement for example, so it is cut here
// rather than in State_.
void Player::ApplyClip() { Painter_.setClipRegion(State_.Clip ? *State_.Clip & Limit_ : Limit_); }

void Player::Visit(const op::ClipRect& clip) {
  QTransform t;
  if (!Mapping(t)) return;
  const QRegion region = RegionOf(t.mapRect(BoxF(clip.Rect)));
  CombineClip(region, clip.Exclude ? 4 : 1);
}

void Player::Visit(const op::ClipRegion& region) {
  // Replacing the clip with no rectangles removes it; taken as an empty region it would hide all
  // later drawing.
  if (region.Mode == 5 && region.Rects.empty()) {
    State_.Clip.reset();
    ApplyClip();
    return;
  }
  // The rectangles of an enhanced document bypass the world and window mapping and go straight
  // from frame to target.
  const QTransform device = Doc_.Enhanced ? FrameToTarget() : QTransform();
  QRegion combined;
  // Joining very many rectangles one by one is slow, so beyond the cap their common bounds stand
  // in, which may let more show.
  if (region.Rects.size() > static_cast<std::size_t>(kMaxClipRects)) {
    QRectF bounds;
    for (const Box& box : region.Rects) bounds |= BoxF(box);
    combined = RegionOf(device.mapRect(bounds));
  } else {
    for (const Box& box : region.Rects) combined |= RegionOf(device.mapRect(BoxF(box)));
  }
  CombineClip(combined, region.Mode);
}

void Player::Visit(const op::Path& path) {
  switch (path.Step) {
    case op::PathStep::Begin:
      InPath_ = true;
      HasPath_ = false;
      Bracket_ = QPainterPath();
      return;
    case op::PathStep::End:
      // Only an open bracket yields a finished path; an end without a begin leaves the flag as it
      // was.
      if (InPath_) HasPath_ = true;
      InPath_ = false;
      return;
    case op::PathStep::Abort:
      InPath_ = HasPath_ = false;
      Bracket_ = QPainterPath();
      return;
    case op::PathStep::Close:
      if (InPath_) Bracket_.closeSubpath();
      return;
    default: break;
  }
  // The remaining steps use up a finished path and do nothing without one. The flag and the
  // bracket are cleared first, so the same path cannot be used twice.
  if (!HasPath_) return;
  HasPath_ = false;
  QPainterPath done = std::move(Bracket_);
  Bracket_ = QPainterPath();
  // The result is not tested: the path is already in target coordinates, so an unusable mapping
  // does not prevent drawing it.
  QTransform t;
  Mapping(t);  // the pen width follows the current mapping
  switch (path.Step) {
    case op::PathStep::Fill: Paint(std::move(done), Ink::Fill); return;
    case op::PathStep::Stroke: Paint(std::move(done), Ink::Stroke); return;
    case op::PathStep::StrokeAndFill: Paint(std::move(done), Ink::FillAndStroke); return;
    case op::PathStep::SelectClip:
      // Paint sets this rule for drawn paths; a clip does not pass through it and needs the rule
      // before its region is built.
      done.setFillRule(State_.PolyFillMode == 2 ? Qt::WindingFill : Qt::OddEvenFill);
      CombineClip(RegionOf(done), path.Mode);
      return;
    default: return;
  }
}

void Player::Visit(const op::SetPixel& pixel) {
  QTransform t;
  if (!Mapping(t) || InPath_) return;
  const QPointF at = t.map(QPointF(pixel.At));
  // Covers one unit of the target whatever the mapping's scale, since only the position is mapped.
  if (!Spend(QRectF(at, QSizeF(1, 1)), 0)) return;
  Painter_.fillRect(Clamped(QRectF(at, QSizeF(1, 1))), QColor::fromRgb(pixel.Color));
}

}  // namespace tarvik::metafile
