#include "cutting/block_grid.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarvik {
namespace {

JpegCoding Coding(int width, int height, int maxH, int maxV, int orientation = 1) {
  JpegCoding coding;
  coding.StoredWidth = width;
  coding.StoredHeight = height;
  coding.MaxH = maxH;
  coding.MaxV = maxV;
  coding.Orientation = orientation;
  return coding;
}

std::vector<int> Lefts(const BlockGrid& grid) {
  std::vector<int> lefts;
  for (const GridPart& part : grid.Parts) {
    if (part.Row == 1) lefts.push_back(part.PartLeft);
  }
  return lefts;
}

std::vector<int> Widths(const BlockGrid& grid) {
  std::vector<int> widths;
  for (const GridPart& part : grid.Parts) {
    if (part.Row == 1) widths.push_back(part.PartWidth);
  }
  return widths;
}

TEST(SnapGridToBlocks, StepsAndOverlapsOnWholeIMcus) {
  const struct {
    const char* Name;
    int Width;
    int Columns;
    int Overlap;
    int MaxH;
    int Orientation;
    int CountCol;
    int SnappedOverlap;
    std::vector<int> Lefts;
    std::vector<int> Widths;
  } cases[] = {
      // 1003 / 3 = 334 -> 336 (21 iMCUs); the last column takes the remaining 331.
      {"nearest multiple", 1003, 3, 0, 2, 1, 3, 0, {0, 336, 672}, {336, 336, 331}},
      // 100 / 3 = 33 -> 32: every pixel is in a part, unlike the pixel grid's.
      {"rounded down, remainder last", 100, 3, 0, 2, 1, 3, 0, {0, 32, 64}, {32, 32, 36}},
      // 8-pixel iMCUs of 4:4:4; an overlap of 5 grows to 8 and is cut short at the edge.
      {"overlap up to a whole iMCU", 100, 4, 5, 1, 1, 4, 8, {0, 16, 40, 64}, {24, 32, 32, 36}},
      // A step below one iMCU becomes one; no more columns than the grid had.
      {"at least one iMCU", 40, 10, 0, 2, 1, 3, 0, {0, 16, 32}, {16, 16, 8}},
      // Mirrored: iMCU bounds count from the stored left, which is the upright right.
      {"mirrored axis", 1003, 3, 0, 2, 2, 3, 0, {0, 331, 667}, {331, 336, 336}},
      {"mirrored with overlap", 100, 3, 4, 2, 2, 3, 16, {0, 20, 52}, {36, 48, 48}},
      {"one column", 37, 1, 9, 2, 1, 1, 16, {0}, {37}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TileGrid grid;
    grid.TileWidth = (c.Width * 2 + c.Columns) / (2 * c.Columns);
    grid.CountCol = c.Columns;
    grid.TileHeight = 16;
    grid.CountRow = 1;
    grid.dW_prev = c.Overlap;
    const BlockGrid blocks = SnapGridToBlocks(grid, Coding(c.Width, 16, c.MaxH, 1, c.Orientation));
    EXPECT_EQ(blocks.CountCol, c.CountCol);
    EXPECT_EQ(blocks.dW_prev, c.SnappedOverlap);
    EXPECT_EQ(Lefts(blocks), c.Lefts);
    EXPECT_EQ(Widths(blocks), c.Widths);
  }
}

TEST(SnapGridToBlocks, TurnedPictureTakesItsIMcusFromTheStoredAxes) {
  // Stored 48 x 100 in 4:2:2 (iMCU 16 wide, 8 high), turned a quarter clockwise: upright 100
  // wide, its columns along the stored rows read backwards, its rows along the stored columns.
  TileGrid grid;
  grid.TileWidth = 50;
  grid.CountCol = 2;
  grid.TileHeight = 24;
  grid.CountRow = 2;
  const BlockGrid blocks = SnapGridToBlocks(grid, Coding(48, 100, 2, 1, 6));
  ASSERT_EQ(blocks.CountCol, 2);
  ASSERT_EQ(blocks.CountRow, 2);
  EXPECT_EQ(Lefts(blocks), (std::vector<int>{0, 52}));  // 50 -> 48 (whole 8s); 100 - 48 first
  EXPECT_EQ(blocks.Parts[1].PartTop, 32);               // 24 -> 32 (a half goes up, whole 16s)
  EXPECT_EQ(blocks.Parts[1].PartHeight, 16);
  for (const GridPart& part : blocks.Parts) {
    EXPECT_EQ(part.Number, (part.Col - 1) * blocks.CountRow + part.Row);
    EXPECT_EQ(part.SourceRect.Width(), part.PartWidth);
  }
}

}  // namespace
}  // namespace tarvik
