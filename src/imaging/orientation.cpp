/*
 * Turns a stored picture, or parts of it, to the way it is meant to be seen under an EXIF
 * orientation. An orientation is first reduced to two StoredAxis values, which tell where upright
 * x and upright y run in the stored picture; the rectangle mapping, the row copier and the
 * whole-picture turn work from that pair. The row copier takes pixels of several sizes, while the
 * turn and the row mirror step by 3 bytes a pixel.
 */
#include "imaging/orientation.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "util/error.h"

namespace tarvik {

// Zero, negatives and numbers above 8 become 1, so the switches below need no cases for them.
int NormalOrientation(int orientation) { return orientation >= 1 && orientation <= 8 ? orientation : 1; }

bool OrientationSwapsAxes(int orientation) { return NormalOrientation(orientation) >= 5; }

bool OrientationKeepsRows(int orientation) { return NormalOrientation(orientation) <= 2; }

// Upright x runs along stored x for 1 to 4 and along stored y for 5 to 8. With 6, going right in
// the upright picture climbs a stored column from its bottom, hence {false, true}.
StoredAxis UprightXAxis(int orientation) {
  switch (NormalOrientation(orientation)) {
    case 2:
    case 3: return {true, true};
    case 5:
    case 8: return {false, false};
    case 6:
    case 7: return {false, true};
    default: return {true, false};
  }
}

// AlongStoredX must be the opposite of what UprightXAxis gives for the same orientation: the two
// together cover both stored axes, and UprightRectToStored sets all four edges only because of
// that.
StoredAxis UprightYAxis(int orientation) {
  switch (NormalOrientation(orientation)) {
    case 3:
    case 4: return {false, true};
    case 5:
    case 6: return {true, false};
    case 7:
    case 8: return {true, true};
    default: return {false, false};
  }
}

Rect UprightRectToStored(const Rect& upright, int orientation, int storedWidth, int storedHeight) {
  Rect stored;
  const auto place = [&](const StoredAxis& axis, int from, int to) {
    const int length = axis.AlongStoredX ? storedWidth : storedHeight;
    // Counting from the far end also swaps the ends of a span, so both are computed from the old
    // values at once: with length 300, 10 to 30 becomes 270 to 290.
    if (axis.Reversed) std::tie(from, to) = std::pair(length - to, length - from);
    if (axis.AlongStoredX) {
      stored.Left = from;
      stored.Right = to;
    } else {
      stored.Top = from;
      stored.Bottom = to;
    }
  };
  // For orientation 6 on a 400 x 300 picture, upright x 10 to 30 gives stored rows 270 to 290, and
  // upright y 5 to 25 gives stored columns 5 to 25.
  place(UprightXAxis(orientation), upright.Left, upright.Right);
  place(UprightYAxis(orientation), upright.Top, upright.Bottom);
  return stored;
}

namespace {

// Pixel copies of a size known when compiled cost a move, not a call.
template <std::size_t Pixel>
void CopyUprightRowsOf(const Bitmap& stored, const StoredAxis& xAxis, const StoredAxis& yAxis, int first,
                       std::uint8_t* const* rows, int count) {
  const int sw = stored.Width();
  const int sh = stored.Height();
  if (!yAxis.AlongStoredX) {
    for (int i = 0; i < count; ++i) {
      const int y = first + i;
      const std::uint8_t* in = stored.Row(yAxis.Reversed ? sh - 1 - y : y);
      if (!xAxis.Reversed) {
        std::memcpy(rows[i], in, Pixel * static_cast<std::size_t>(sw));
        continue;
      }
      // A mirrored row is read from its last pixel back while the output moves forward.
      std::uint8_t* out = rows[i];
      for (int x = sw - 1; x >= 0; --x, out += Pixel) std::memcpy(out, in + Pixel * static_cast<std::size_t>(x), Pixel);
    }
    return;
  }
  // Upright rows are stored columns, upright columns stored rows.
  for (int x = 0; x < sh; ++x) {
    // A stored row gives one pixel to each upright row of the band, all at the same offset. With
    // orientation 6 and 3 stored rows, upright column 0 comes from stored row 2.
    const std::uint8_t* in = stored.Row(xAxis.Reversed ? sh - 1 - x : x);
    const std::size_t at = Pixel * static_cast<std::size_t>(x);
    for (int i = 0; i < count; ++i) {
      const int y = first + i;
      std::memcpy(rows[i] + at, in + Pixel * static_cast<std::size_t>(yAxis.Reversed ? sw - 1 - y : y), Pixel);
    }
  }
}

}  // namespace

// The range first to first + count is not checked here against the upright height, and each
// rows[i] must have room for a whole upright row in the stored layout.
void CopyUprightRows(const Bitmap& stored, int orientation, int first, std::uint8_t* const* rows, int count) {
  const StoredAxis x = UprightXAxis(orientation);
  const StoredAxis y = UprightYAxis(orientation);
  // These are the sizes that one to four channels of 8 or 16 bits can make.
  switch (stored.Layout().PixelBytes()) {
    case 1: return CopyUprightRowsOf<1>(stored, x, y, first, rows, count);
    case 2: return CopyUprightRowsOf<2>(stored, x, y, first, rows, count);
    case 3: return CopyUprightRowsOf<3>(stored, x, y, first, rows, count);
    case 4: return CopyUprightRowsOf<4>(stored, x, y, first, rows, count);
    case 6: return CopyUprightRowsOf<6>(stored, x, y, first, rows, count);
    case 8: return CopyUprightRowsOf<8>(stored, x, y, first, rows, count);
    default: throw Error("Rows of an unknown layout");
  }
}

// Swaps pixels from both ends towards the middle: a width of 5 swaps 0 with 4 and 1 with 3 and
// leaves 2. Widths of 0 and 1 change nothing.
void MirrorRow(std::uint8_t* row, int width) {
  for (int a = 0, b = width - 1; a < b; ++a, --b) {
    std::swap_ranges(row + 3 * a, row + 3 * a + 3, row + 3 * b);
  }
}

Bitmap OrientUpright(const Bitmap& stored, int orientation) {
  if (NormalOrientation(orientation) == 1) return stored;
  const bool swap = OrientationSwapsAxes(orientation);
  Bitmap upright =
      Bitmap::Uninitialized(swap ? stored.Height() : stored.Width(), swap ? stored.Width() : stored.Height());
  OrientUprightInto(upright, stored, orientation);
  return upright;
}

// The loops are bounded by the size of `upright`, which must already be the stored size, with its
// sides swapped for 5 to 8.
void OrientUprightInto(Bitmap& upright, const Bitmap& stored, int orientation) {
  const int sw = stored.Width();
  const int sh = stored.Height();
  const StoredAxis xAxis = UprightXAxis(orientation);
  const StoredAxis yAxis = UprightYAxis(orientation);
  // Stored pixel of upright (x, y): start + x * stepX + y * stepY, in bytes.
  const std::ptrdiff_t strideS = static_cast<std::ptrdiff_t>(stored.Stride());
  const auto step = [&](const StoredAxis& axis) -> std::ptrdiff_t {
    const std::ptrdiff_t unit = axis.AlongStoredX ? 3 : strideS;
    return axis.Reversed ? -unit : unit;
  };
  const std::ptrdiff_t stepX = step(xAxis);
  const std::ptrdiff_t stepY = step(yAxis);
  // Offset of the pixel shown at upright (0, 0): a reversed axis begins at its far end and steps
  // back. For orientation 6 on a 4 x 3 picture it is two strides, the start of the last stored
  // row, with stepX minus one stride and stepY 3.
  std::ptrdiff_t start = 0;
  if (xAxis.Reversed) start += (xAxis.AlongStoredX ? 3 * std::ptrdiff_t{sw - 1} : strideS * (sh - 1));
  if (yAxis.Reversed) start += (yAxis.AlongStoredX ? 3 * std::ptrdiff_t{sw - 1} : strideS * (sh - 1));
  const std::uint8_t* base = stored.Bits() + start;
  const int width = upright.Width();
  const int height = upright.Height();
  // Tiles keep a transpose's reads of stored columns within the cache.
  constexpr int Tile = 64;
  for (int y0 = 0; y0 < height; y0 += Tile) {
    const int y1 = std::min(height, y0 + Tile);
    for (int x0 = 0; x0 < width; x0 += Tile) {
      const int x1 = std::min(width, x0 + Tile);
      for (int y = y0; y < y1; ++y) {
        std::uint8_t* out = upright.Row(y) + 3 * x0;
        const std::uint8_t* in = base + y * stepY + x0 * stepX;
        for (int x = x0; x < x1; ++x, out += 3, in += stepX) std::memcpy(out, in, 3);
      }
    }
  }
}

}  // namespace tarvik
