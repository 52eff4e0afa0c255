#pragma once

#include <vector>

#include "cutting/tile_grid.h"
#include "imaging/jpeg_image.h"

namespace tarvik {

// The parts of a cut made from a JPEG's blocks without loss. The grid's steps are snapped to
// the nearest whole number of the source's iMCUs (at least one) and its overlaps up to the
// next whole number, so that every part starts on the source's iMCU bounds; the last column
// and row take what remains, so that every pixel is in a part. Parts keep their real sizes.
// The grid lies on the upright picture; where the orientation runs an axis backwards along
// the stored picture, the iMCU bounds count from that axis's far end and the remainder goes
// to the first column or row instead.
struct BlockGrid {
  int CountCol = 1;
  int CountRow = 1;
  int dW_prev = 0;  // as snapped
  int dH_prev = 0;
  std::vector<GridPart> Parts;  // in cutting order
  int CountFiles() const { return CountCol * CountRow; }
};

BlockGrid SnapGridToBlocks(const TileGrid& grid, const JpegCoding& coding);

}  // namespace tarvik
