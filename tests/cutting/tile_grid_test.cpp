/*
 * Checks the arithmetic that turns a picture size, a wanted number of rows and columns and two
 * overlaps into parts, and the naming of those parts. MakeTileGrid fixes the steps and counts or
 * refuses the request; GridPartAt then computes one part from that grid for a column and row
 * counted from 1. The expected numbers are mostly written out in tables, while the cover test
 * paints each part into arrays and counts how often a pixel is hit. No picture or file is read, so
 * the sizes can go up to INT_MAX.
 */
#include "cutting/tile_grid.h"

#include "imaging/file_kind.h"

#include <climits>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tarvik {
namespace {

// Step and count are two separate rounded quotients. For 10 pixels in 7 columns the step is 10 /
// 7, rounded to 1, and the count is then 10 / 1 = 10. For 100 in 6 the step is 17, and 100 / 17 =
// 5.9 gives 6 columns.
TEST(MakeTileGrid, RoundsHalvesToEvenAndCountsWhatIsCut) {
  struct Case {
    int Width, Height, Rows, Columns;
    int TileWidth, TileHeight, CountCol, CountRow;
  } cases[] = {
      {100, 10, 1, 3, 33, 10, 3, 1},    // column 99 lies in no part
      {100, 10, 1, 6, 17, 10, 6, 1},    // last column two pixels past the edge
      {10, 10, 1, 7, 1, 10, 10, 1},     // ten columns, not seven
      {250, 10, 1, 4, 62, 10, 4, 1},    // 62.5 -> 62
      {350, 10, 1, 4, 88, 10, 4, 1},    // 87.5 -> 88
      {5, 10, 1, 2, 2, 10, 2, 1},       // 2.5 -> 2 twice
      {1, 1, 1, 3, 1, 1, 1, 1},         // width step 0 becomes the picture width
      {200, 10, 30, 2, 100, 10, 2, 1},  // height step 0 becomes the picture height
      {80, 60, 2, 2, 40, 30, 2, 2},
  };
  for (const auto& c : cases) {
    const auto grid = MakeTileGrid(c.Width, c.Height, c.Rows, c.Columns, 0, 0);
    ASSERT_TRUE(grid) << c.Width << "/" << c.Columns;
    EXPECT_EQ(grid->TileWidth, c.TileWidth) << c.Width << "/" << c.Columns;
    EXPECT_EQ(grid->TileHeight, c.TileHeight) << c.Height << "/" << c.Rows;
    EXPECT_EQ(grid->CountCol, c.CountCol) << c.Width << "/" << c.Columns;
    EXPECT_EQ(grid->CountRow, c.CountRow) << c.Height << "/" << c.Rows;
  }
  // Both steps round to 0 here. The table above has a zero step replaced by the picture's size in
  // one direction; with both at zero there is no grid.
  EXPECT_FALSE(MakeTileGrid(1, 1, 3, 3, 0, 0));
}

TEST(GridPartAt, OverlapReachesLeftAndUpOnly) {
  const auto grid = *MakeTileGrid(150, 100, 2, 3, 10, 0);
  const GridPart first = GridPartAt(grid, 1, 1);
  EXPECT_EQ(first.PartLeft, 0);
  EXPECT_EQ(first.SourceRect, (Rect{0, 0, 50, 50}));
  // The part is a step plus the overlap wide, 50 + 10, even in the first column, where SourceRect
  // has nothing to its left to take and stays 50 wide.
  EXPECT_EQ(first.PartWidth, 60);
  EXPECT_EQ(first.PartHeight, 50);
  const GridPart second = GridPartAt(grid, 2, 2);
  EXPECT_EQ(second.PartLeft, 40);
  EXPECT_EQ(second.PartTop, 50);
  EXPECT_EQ(second.SourceRect, (Rect{40, 50, 100, 100}));
  // Numbers run down each column first: one full column of 2 rows, then the second row of the
  // next, gives 4.
  EXPECT_EQ(second.Number, 4);

  const auto wide = *MakeTileGrid(150, 50, 1, 3, 60, 0);
  EXPECT_EQ(GridPartAt(wide, 2, 1).PartLeft, 50);  // x 50 - 60 < 0: no overlap at all
  // 100 - 60 = 40 is still inside the picture, so here the whole overlap is taken.
  EXPECT_EQ(GridPartAt(wide, 3, 1).PartLeft, 40);

  const auto past = *MakeTileGrid(100, 10, 1, 6, 0, 0);
  // Five steps of 17 put the left edge at 85; without the cover the right edge is left at 102,
  // past the 100 pixels.
  EXPECT_EQ(GridPartAt(past, 6, 1).SourceRect, (Rect{85, 0, 102, 10}));
}

// Without the cover the steps leave pixels at the right and bottom in no part; with it the last
// column and row take the remainder and every pixel is in exactly one part's grid cell.
TEST(CoverAll, LastColumnAndRowTakeTheRemainder) {
  struct Case {
    int Width, Height, Rows, Columns, Dw, Dh;
    int UncoveredColumns, UncoveredRows;  // without the cover
  } cases[] = {
      {227, 149, 2, 5, 0, 0, 2, 1},  // steps 45 and 74 (74.5 to even)
      {227, 149, 2, 5, 6, 3, 2, 1}, {100, 10, 1, 3, 0, 0, 1, 0},
      {100, 10, 1, 6, 0, 0, 0, 0},                             // the last column would run past the edge
      {250, 90, 4, 4, 0, 0, 2, 2},  {5, 7, 2, 2, 0, 0, 1, 0},  // the last row would run past the edge
      {10, 10, 1, 7, 0, 0, 0, 0},   {200, 10, 30, 2, 0, 0, 0, 0},
      {50, 40, 3, 4, 30, 25, 2, 1},  // overlaps wider than a step
      {1, 1, 1, 3, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Width) + "x" + std::to_string(c.Height) + " in " + std::to_string(c.Columns) + "x" +
                 std::to_string(c.Rows) + " overlaps " + std::to_string(c.Dw) + "," + std::to_string(c.Dh));
    // The same cut without the cover gives the leftovers and the counts against which the covered
    // grid is compared.
    const auto plain = *MakeTileGrid(c.Width, c.Height, c.Rows, c.Columns, c.Dw, c.Dh);
    EXPECT_EQ(plain.UncoveredColumns(), c.UncoveredColumns);
    EXPECT_EQ(plain.UncoveredRows(), c.UncoveredRows);

    const auto grid = *MakeTileGrid(c.Width, c.Height, c.Rows, c.Columns, c.Dw, c.Dh, true);
    // The cover must stretch or shorten the last parts, never add one, or file names and numbers
    // would differ between the two modes.
    EXPECT_EQ(grid.CountCol, plain.CountCol);
    EXPECT_EQ(grid.CountRow, plain.CountRow);
    EXPECT_EQ(grid.UncoveredColumns(), 0);
    EXPECT_EQ(grid.UncoveredRows(), 0);
    // Each pixel's count of parts whose grid cell (the part without its overlaps) holds it,
    // and whether some part's own rectangle holds it.
    std::vector<int> cells(static_cast<std::size_t>(c.Width) * c.Height, 0);
    std::vector<bool> inPart(cells.size(), false);
    for (int col = 1; col <= grid.CountCol; ++col) {
      for (int row = 1; row <= grid.CountRow; ++row) {
        const GridPart p = GridPartAt(grid, col, row);
        // Checks both the part and its source rectangle, as the two are separate fields and have
        // to end at the same edge.
        if (col == grid.CountCol) {
          EXPECT_EQ(p.PartLeft + p.PartWidth, c.Width);
          EXPECT_EQ(p.SourceRect.Right, c.Width);
        }
        if (row == grid.CountRow) {
          EXPECT_EQ(p.PartTop + p.PartHeight, c.Height);
          EXPECT_EQ(p.SourceRect.Bottom, c.Height);
        }
        // Parts before the last keep the common size; the remainder may not be spread over them.
        if (col < grid.CountCol) {
          EXPECT_EQ(p.PartWidth, grid.PartWidth());
        }
        if (row < grid.CountRow) {
          EXPECT_EQ(p.PartHeight, grid.PartHeight());
        }
        // The last cell runs to the picture's edge instead of a multiple of the step, which is how
        // it takes in the remainder.
        const int cellRight = col == grid.CountCol ? c.Width : col * grid.TileWidth;
        const int cellBottom = row == grid.CountRow ? c.Height : row * grid.TileHeight;
        for (int y = (row - 1) * grid.TileHeight; y < cellBottom; ++y) {
          for (int x = (col - 1) * grid.TileWidth; x < cellRight; ++x) {
            ++cells[static_cast<std::size_t>(y) * c.Width + x];
          }
        }
        // Clamped because wide overlaps push earlier parts past the edge too. For 50 pixels in 4
        // columns with overlap 30, the step is 12 and the part 42 wide; the second column has no
        // room for its overlap, starts at 12 and ends at 54.
        for (int y = p.PartTop; y < std::min(c.Height, p.PartTop + p.PartHeight); ++y) {
          for (int x = p.PartLeft; x < std::min(c.Width, p.PartLeft + p.PartWidth); ++x) {
            inPart[static_cast<std::size_t>(y) * c.Width + x] = true;
          }
        }
      }
    }
    // A count of exactly 1 everywhere rules out gaps and doubly held pixels together.
    EXPECT_EQ(std::count(cells.begin(), cells.end(), 1), static_cast<long>(cells.size()));
    EXPECT_EQ(std::count(inPart.begin(), inPart.end(), true), static_cast<long>(inPart.size()));
  }
  const auto grid = *MakeTileGrid(227, 149, 2, 5, 0, 0, true);
  // Four steps of 45 start the last column at 180. It ends at 227 and is 47 wide, and the last row
  // is 75 high instead of 74.
  EXPECT_EQ(GridPartAt(grid, 5, 2).SourceRect, (Rect{180, 74, 227, 149}));
  EXPECT_EQ(GridPartAt(grid, 4, 1).SourceRect, (Rect{135, 0, 180, 74}));
}

TEST(GridPartAt, NumbersColumnByColumn) {
  const auto grid = *MakeTileGrid(60, 90, 3, 2, 0, 0);
  int expected = 1;
  for (int col = 1; col <= grid.CountCol; ++col) {
    // Rows are the inner loop, so the number rises by one down a column and carries on at the top
    // of the next. Swapping the loops would break this expectation.
    for (int row = 1; row <= grid.CountRow; ++row) EXPECT_EQ(GridPartAt(grid, col, row).Number, expected++);
  }
}

TEST(PartNames, KeepTheSourceExtensionAsWritten) {
  struct Case {
    std::string Path, Base, Ext, First;
  } cases[] = {
      {"/pics/cat.JPG", "cat", ".JPG", "cat_1-1.JPG"},
      {"/pics/a.b.jpg", "a.b", ".jpg", "a.b_1-1.jpg"},
      {"/pics/noext", "noext", "", "noext_1-1"},
  };
  for (const auto& c : cases) {
    // The extension starts at the last point and keeps that point and its letter case, so base
    // plus extension is the file name again. Without a point the extension is empty.
    EXPECT_EQ(SourceBase(c.Path), c.Base);
    EXPECT_EQ(SourceExt(c.Path), c.Ext);
    EXPECT_EQ(PartListName(SourceBase(c.Path), 1, 1, SourceExt(c.Path)), c.First);
  }
  // The column comes before the row: column 2, row 3 gives "_2-3".
  EXPECT_EQ(PartFileName("/out/", "cat", 2, 3, ".JPG"), "/out/cat_2-3.JPG");
}

TEST(ExtensionTests, FindTheLettersAnywhereInAnyCase) {
  struct Case {
    const char* Ext;
    bool Jpeg, Bmp;
  } cases[] = {
      {".jpg", true, false},  {".JPG", true, false},   {".Jpg", true, false}, {".jpeg", true, false},
      {".JPEG", true, false}, {".bmp", false, true},   {".BMP", false, true}, {"", false, false},
      {".png", false, false}, {".jpgbmp", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExtensionIsJpeg(c.Ext), c.Jpeg) << c.Ext;
    EXPECT_EQ(ExtensionIsBmp(c.Ext), c.Bmp) << c.Ext;
  }
}

TEST(MakeTileGrid, RefusesOverlapsLargerThanThePictureWithoutOverflow) {
  struct Case {
    int Width, Height, Rows, Columns, Dw, Dh;
    bool Accepted;
  } cases[] = {
      {100, 80, 2, 2, 100, 80, true},  // as large as the picture
      {100, 80, 2, 2, 101, 0, false},
      {100, 80, 2, 2, 0, 81, false},
      {100, 80, 2, 2, INT_MAX, INT_MAX, false},
      {100, 80, 2, 2, -1, 0, false},
      {INT_MAX, 1, 1, 1, 0, 0, true},
      {INT_MAX, 1, 1, 1, 1, 0, false},  // the part's right edge would pass 2^31 - 1
      {INT_MAX, 1, 1, 2, INT_MAX / 2 + 1, 0, false},
  };
  for (const auto& c : cases) {
    const auto grid = MakeTileGrid(c.Width, c.Height, c.Rows, c.Columns, c.Dw, c.Dh);
    ASSERT_EQ(grid.has_value(), c.Accepted) << c.Width << " " << c.Dw << " " << c.Dh;
    if (!grid) continue;
    // Every part's rectangle is computed without overflow (UBSan watches).
    const GridPart last = GridPartAt(*grid, grid->CountCol, grid->CountRow);
    // Widened before adding, so that the check itself cannot overflow at these sizes.
    EXPECT_GE(static_cast<long long>(last.PartLeft) + last.PartWidth, last.SourceRect.Right);
  }
  // A grid made by hand is checked the same way.
  TileGrid grid;
  grid.TileWidth = grid.TileHeight = 50;
  grid.CountCol = grid.CountRow = 2;
  EXPECT_TRUE(TileGridFits(grid, 100, 100));
  // Each member is spoiled alone and then put back, so the refusal can come from that one value:
  // first the overlap, then the column count, whose product with 50 exceeds an int.
  grid.dW_prev = INT_MAX;
  EXPECT_FALSE(TileGridFits(grid, 100, 100));
  grid.dW_prev = 0;
  grid.CountCol = INT_MAX;
  EXPECT_FALSE(TileGridFits(grid, 100, 100));
}

// The base has to match whole, followed by nothing, one column-row pair or the log's ending, then
// at most one extension. "a_1-1_2-3.bmp" is therefore no file of "a" but one of the base "a_1-1",
// as the last line checks.
TEST(IsTargetFileName, PartsLogAndResultOfOneBaseOnly) {
  struct Case {
    const char* Name;
    bool Belongs;
  } cases[] = {
      {"a_1-1.bmp", true},    {"a_12-30.JPG", true}, {"a_1-1", true},          {"a_LOG_for_Stick.ini", true},
      {"a.bmp", true},        {"a", true},           {"a_1-1_2-3.bmp", false}, {"a_1.bmp", false},
      {"a_1-1.b.bmp", false}, {"ab_1-1.bmp", false}, {"a_x-1.bmp", false},     {"b_1-1.bmp", false},
      {"a.b.bmp", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsTargetFileName(c.Name, "a"), c.Belongs) << c.Name;
  EXPECT_TRUE(IsTargetFileName("a_1-1_2-3.bmp", "a_1-1"));
}

}  // namespace
}  // namespace tarvik
