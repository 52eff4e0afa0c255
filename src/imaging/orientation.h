#pragma once

#include <cstdint>

#include "imaging/bitmap.h"

namespace tarvik {

// EXIF orientations 1-8 tell how a stored picture is turned to be seen upright: 1 as stored,
// 2 mirrored, 3 turned half round, 4 flipped, 5 transposed, 6 turned a quarter clockwise,
// 7 transversed, 8 turned a quarter anticlockwise. Anything else counts as 1.
int NormalOrientation(int orientation);
bool OrientationSwapsAxes(int orientation);
// 1 and 2 keep the stored rows in order (2 mirrors each row), so rows can be shown as decoded.
bool OrientationKeepsRows(int orientation);

// Which stored axis an upright axis runs along, and whether it runs backwards along it.
struct StoredAxis {
  bool AlongStoredX = true;
  bool Reversed = false;
};
StoredAxis UprightXAxis(int orientation);
StoredAxis UprightYAxis(int orientation);

// The stored picture's rectangle that shows as `upright` once turned.
Rect UprightRectToStored(const Rect& upright, int orientation, int storedWidth, int storedHeight);

// Upright rows [first, first + count) of a stored picture of any layout, each into rows[i].
// A band of rows turned from stored columns is taken in one walk down the stored rows, so each
// stored row is read once a band rather than once an upright row.
void CopyUprightRows(const Bitmap& stored, int orientation, int first, std::uint8_t* const* rows, int count);

// The upright picture of a stored one; Into fills a bitmap of the upright size.
Bitmap OrientUpright(const Bitmap& stored, int orientation);
void OrientUprightInto(Bitmap& upright, const Bitmap& stored, int orientation);
void MirrorRow(std::uint8_t* row, int width);

}  // namespace tarvik
