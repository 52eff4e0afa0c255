#pragma once

#include <QColor>
#include <QRectF>
#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <variant>

#include "imaging/metafile/byte_reader.h"
#include "imaging/metafile/document.h"

namespace tarvik::metafile {

// A COLORREF: red, green, blue, then a flag byte that only palette-relative colours set.
inline QRgb ReadColorRef(ByteReader& reader) {
  const std::uint8_t red = reader.U8();
  const std::uint8_t green = reader.U8();
  const std::uint8_t blue = reader.U8();
  reader.U8();
  return qRgb(red, green, blue);
}

// What an object table slot holds: palettes, regions and colour spaces only take their slot.
using GdiObject = std::variant<std::monostate, PenPtr, BrushPtr, FontPtr>;

// The operation that selecting an object adds, or none for objects that are not drawn with.
inline void AddSelect(const GdiObject& object, std::vector<Op>& ops) {
  if (const auto* pen = std::get_if<PenPtr>(&object)) ops.push_back(op::SelectPen{*pen});
  if (const auto* brush = std::get_if<BrushPtr>(&object)) ops.push_back(op::SelectBrush{*brush});
  if (const auto* font = std::get_if<FontPtr>(&object)) ops.push_back(op::SelectFont{*font});
}

inline BrushPtr MakeBrush(std::uint32_t style, QRgb color, std::uint32_t hatch) {
  auto brush = std::make_shared<BrushSpec>();
  brush->Color = color;
  brush->Hatch = static_cast<int>(hatch);
  switch (style) {
    case 1: brush->Kind = BrushKind::Null; break;
    case 2: brush->Kind = hatch <= 5 ? BrushKind::Hatched : BrushKind::Solid; break;
    default: brush->Kind = BrushKind::Solid; break;
  }
  return brush;
}

inline BrushPtr MakePatternBrush(QImage pattern) {
  auto brush = std::make_shared<BrushSpec>();
  if (pattern.isNull()) {
    // A pattern that is not decoded still paints, as a mid grey.
    brush->Color = qRgb(128, 128, 128);
  } else {
    brush->Kind = BrushKind::Pattern;
    brush->Pattern = std::move(pattern);
  }
  return brush;
}

// Stretching a bottom-up bitmap counts source rows from its bottom: the same rows counted
// from its top, saturated where hostile numbers would overflow.
inline int SourceRowsFromTop(int height, int y, int rows) {
  const std::int64_t top = static_cast<std::int64_t>(height) - y - rows;
  return static_cast<int>(std::clamp<std::int64_t>(top, INT32_MIN, INT32_MAX));
}

// The size in pixels at 96 dots per inch of a length in units of 1/unitsPerInch inch; the
// error when it is beyond any real picture.
inline int PixelsAt96Dpi(double length, double unitsPerInch) {
  const double pixels = std::round(std::fabs(length) * 96.0 / unitsPerInch);
  if (!(pixels <= kMaxPictureSide)) Fail("picture size out of range");
  return std::max(1, static_cast<int>(pixels));
}

}  // namespace tarvik::metafile
