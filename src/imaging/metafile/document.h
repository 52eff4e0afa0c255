#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRectF>
#include <QString>
#include <QTransform>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "imaging/metafile/byte_reader.h"

// The parsed form of a Windows or enhanced metafile: both formats are read into one list of
// drawing operations over the same device-context model, which the player then draws.
namespace tarvik::metafile {

// A rectangle as the formats store it: edges, not position and size.
struct Box {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
};

struct PenSpec {
  std::uint32_t Style = 0;  // style, end cap and join bits as the formats store them
  double Width = 0;         // logical units; 0 draws one device pixel wide
  bool Cosmetic = true;     // one device pixel wide whatever the width says
  QRgb Color = 0xff000000;
  std::vector<double> Dashes;  // user style, in logical units
};

enum class BrushKind { Solid, Null, Hatched, Pattern };

struct BrushSpec {
  BrushKind Kind = BrushKind::Solid;
  QRgb Color = 0xffffffff;
  int Hatch = 0;
  QImage Pattern;
};

struct FontSpec {
  int Height = 0;
  int Width = 0;
  int Escapement = 0;  // tenths of a degree, counter-clockwise
  int Weight = 400;
  bool Italic = false;
  bool Underline = false;
  bool StrikeOut = false;
  int Charset = 1;
  QString Face;
};

using PenPtr = std::shared_ptr<const PenSpec>;
using BrushPtr = std::shared_ptr<const BrushSpec>;
using FontPtr = std::shared_ptr<const FontSpec>;

namespace op {

struct SaveDc {};
struct RestoreDc {
  int Which = -1;  // negative: levels back; positive: the level of that SaveDc
};
struct SetMapMode {
  int Mode = 1;
};
enum class Coord { WindowOrg, WindowExt, ViewportOrg, ViewportExt, OffsetWindowOrg, OffsetViewportOrg };
struct SetCoord {
  Coord What = Coord::WindowOrg;
  QPoint Value;
};
struct ScaleExt {
  bool Window = true;
  int XNum = 1, XDenom = 1, YNum = 1, YDenom = 1;
};
enum class WorldMode { Identity = 1, LeftMultiply = 2, RightMultiply = 3, Set = 4 };
struct SetWorld {
  WorldMode Mode = WorldMode::Set;
  QTransform Matrix;
};
struct SelectPen {
  PenPtr Pen;
};
struct SelectBrush {
  BrushPtr Brush;
};
struct SelectFont {
  FontPtr Font;
};
enum class Attr { BkMode, PolyFillMode, TextAlign, ArcDirection };
struct SetAttr {
  Attr What = Attr::BkMode;
  std::uint32_t Value = 0;
};
struct SetTextColor {
  QRgb Color = 0xff000000;
};
struct SetBkColor {
  QRgb Color = 0xffffffff;
};
struct MoveTo {
  QPoint At;
};
struct LineTo {
  QPoint At;
};
enum class PolyKind { Polyline, Polygon, PolyBezier, PolyBezierTo, PolylineTo, PolyPolyline, PolyPolygon };
struct Poly {
  PolyKind Kind = PolyKind::Polyline;
  std::vector<QPoint> Points;
  std::vector<std::uint32_t> Counts;  // poly-poly kinds only; their sum is the point count
};
enum class ShapeKind { Rectangle, RoundRect, Ellipse, Arc, ArcTo, Chord, Pie };
struct Shape {
  ShapeKind Kind = ShapeKind::Rectangle;
  Box Rect;
  QPoint A;  // rounded corner's width and height, or the arc's start radial point
  QPoint B;  // the arc's end radial point
};
struct Text {
  QPoint At;
  std::uint32_t Options = 0;
  bool HasRect = false;
  Box Rect;
  bool Wide = false;  // UTF-16 text; else 8-bit text in the selected font's charset
  QString WideText;
  std::string NarrowText;
  std::vector<int> Dx;  // advances in logical units, one per character, or empty
};
struct Bitmap {
  int DestX = 0, DestY = 0, DestW = 0, DestH = 0;  // logical
  int SrcX = 0, SrcY = 0, SrcW = 0, SrcH = 0;      // pixels, from the image's top-left
  std::uint32_t Rop = 0x00CC0020;
  std::shared_ptr<const QImage> Image;
};
struct PatBlt {
  int X = 0, Y = 0, W = 0, H = 0;
  std::uint32_t Rop = 0x00F00021;
};
struct ClipRect {
  bool Exclude = false;
  Box Rect;
};
// Enhanced metafiles give regions in device units; Windows metafiles only reset the clip.
struct ClipRegion {
  int Mode = 5;  // RGN_AND 1, RGN_OR 2, RGN_XOR 3, RGN_DIFF 4, RGN_COPY 5
  std::vector<Box> Rects;
};
enum class PathStep { Begin, End, Close, Fill, Stroke, StrokeAndFill, Abort, SelectClip };
struct Path {
  PathStep Step = PathStep::Begin;
  int Mode = 5;  // region mode for SelectClip
};
struct SetPixel {
  QPoint At;
  QRgb Color = 0xff000000;
};

}  // namespace op

using Op = std::variant<op::SaveDc, op::RestoreDc, op::SetMapMode, op::SetCoord, op::ScaleExt, op::SetWorld,
                        op::SelectPen, op::SelectBrush, op::SelectFont, op::SetAttr, op::SetTextColor, op::SetBkColor,
                        op::MoveTo, op::LineTo, op::Poly, op::Shape, op::Text, op::Bitmap, op::PatBlt, op::ClipRect,
                        op::ClipRegion, op::Path, op::SetPixel>;

struct Document {
  bool Enhanced = false;
  int Width = 0;  // pixels at 96 dots per inch
  int Height = 0;
  // Windows metafile: the logical window that fills the target until the file sets its own.
  // Enhanced metafile: the picture frame in reference-device pixels.
  QRectF Frame;
  // Enhanced metafile: reference-device pixels per millimetre, for the metric mapping modes.
  double DevicePerMmX = 96 / 25.4;
  double DevicePerMmY = 96 / 25.4;
  std::vector<Op> Ops;
};

// Limits against hostile files: far above what real drawings use.
inline constexpr std::size_t kMaxFileBytes = 256u << 20;
inline constexpr std::size_t kMaxOps = 4'000'000;
inline constexpr std::size_t kMaxPoints = 16'000'000;
inline constexpr std::uint64_t kMaxBitmapPixels = 64'000'000;  // all bitmaps of one file together
inline constexpr int kMaxPictureSide = 32767;

// Counts what a parse has taken so far, against the limits above.
class Budget {
 public:
  void AddOp() {
    if (++Ops_ > kMaxOps) Fail("too many records");
  }
  void AddPoints(std::uint64_t count) {
    Points_ += count;
    if (Points_ > kMaxPoints) Fail("too many points");
  }
  void AddPixels(std::uint64_t count) {
    Pixels_ += count;
    if (Pixels_ > kMaxBitmapPixels) Fail("bitmaps too large");
  }

 private:
  std::size_t Ops_ = 0;
  std::uint64_t Points_ = 0;
  std::uint64_t Pixels_ = 0;
};

}  // namespace tarvik::metafile
