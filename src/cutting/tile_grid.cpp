#include "cutting/tile_grid.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "util/files.h"
#include "util/strings.h"

namespace tarvik {
namespace {

// Nearest integer, a half going to the even neighbour (62.5 -> 62, 87.5 -> 88). The quotient
// of two ints is exact whenever it is a half, so the double division loses nothing here.
int RoundedQuotient(int dividend, int divisor) {
  return static_cast<int>(std::nearbyint(static_cast<double>(dividend) / static_cast<double>(divisor)));
}

// What of a picture's length the steps leave out at its far end.
int Uncovered(int length, int step, int count) {
  return static_cast<int>(std::max<std::int64_t>(0, std::int64_t{length} - std::int64_t{step} * count));
}

}  // namespace

int TileGrid::UncoveredColumns() const { return CoverAll ? 0 : Uncovered(PictureWidth, TileWidth, CountCol); }

int TileGrid::UncoveredRows() const { return CoverAll ? 0 : Uncovered(PictureHeight, TileHeight, CountRow); }

std::optional<TileGrid> MakeTileGrid(int pictureWidth, int pictureHeight, int rows, int columns, int dW_prev,
                                     int dH_prev, bool coverAll) {
  TileGrid grid;
  grid.TileHeight = RoundedQuotient(pictureHeight, rows);
  grid.TileWidth = RoundedQuotient(pictureWidth, columns);
  if (grid.TileHeight < 1 && grid.TileWidth < 1) return std::nullopt;
  if (grid.TileHeight < 1) grid.TileHeight = pictureHeight;
  if (grid.TileWidth < 1) grid.TileWidth = pictureWidth;
  grid.CountCol = RoundedQuotient(pictureWidth, grid.TileWidth);
  grid.CountRow = RoundedQuotient(pictureHeight, grid.TileHeight);
  grid.dW_prev = dW_prev;
  grid.dH_prev = dH_prev;
  grid.PictureWidth = pictureWidth;
  grid.PictureHeight = pictureHeight;
  grid.CoverAll = coverAll;
  return grid;
}

GridPart GridPartAt(const TileGrid& grid, int col, int row) {
  GridPart part;
  part.Col = col;
  part.Row = row;
  const int x = (col - 1) * grid.TileWidth;
  const int y = (row - 1) * grid.TileHeight;
  part.PartLeft = x - grid.dW_prev < 0 ? x : x - grid.dW_prev;
  part.PartTop = y - grid.dH_prev < 0 ? y : y - grid.dH_prev;
  // The rounded count keeps the last column's start inside the picture, so its remainder is
  // never empty.
  const bool lastCol = grid.CoverAll && col == grid.CountCol;
  const bool lastRow = grid.CoverAll && row == grid.CountRow;
  const int right = lastCol ? grid.PictureWidth : x + grid.TileWidth;
  const int bottom = lastRow ? grid.PictureHeight : y + grid.TileHeight;
  part.SourceRect = {part.PartLeft, part.PartTop, right, bottom};
  part.PartWidth = lastCol ? right - part.PartLeft : grid.PartWidth();
  part.PartHeight = lastRow ? bottom - part.PartTop : grid.PartHeight();
  part.Number = (col - 1) * grid.CountRow + row;
  return part;
}

bool ExtensionIsJpeg(const std::string& ext) {
  std::string upper = ext;
  UpCaseStrCyr(upper);
  return upper.find("JPG") != std::string::npos || upper.find("JPEG") != std::string::npos;
}

bool ExtensionIsBmp(const std::string& ext) {
  std::string upper = ext;
  UpCaseStrCyr(upper);
  return upper.find("BMP") != std::string::npos;
}

std::string SourceExt(const std::string& sourcePath) { return ExtPart(sourcePath); }

std::string SourceBase(const std::string& sourcePath) { return BaseNamePart(sourcePath); }

std::string PartListName(const std::string& sourceBase, int col, int row, const std::string& sourceExt) {
  return sourceBase + "_" + std::to_string(col) + "-" + std::to_string(row) + sourceExt;
}

std::string PartFileName(const std::string& targetFolder, const std::string& sourceBase, int col, int row,
                         const std::string& sourceExt) {
  return targetFolder + PartListName(sourceBase, col, row, sourceExt);
}

}  // namespace tarvik
