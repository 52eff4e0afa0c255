#include "cutting/tile_grid.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>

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
  if (!TileGridFits(grid, pictureWidth, pictureHeight)) return std::nullopt;
  return grid;
}

bool TileGridFits(const TileGrid& grid, int pictureWidth, int pictureHeight) {
  constexpr std::int64_t Limit = std::numeric_limits<int>::max();
  if (grid.TileWidth < 1 || grid.TileHeight < 1 || grid.CountCol < 1 || grid.CountRow < 1) return false;
  if (grid.dW_prev < 0 || grid.dH_prev < 0 || grid.dW_prev > pictureWidth || grid.dH_prev > pictureHeight) {
    return false;
  }
  // A part's right edge is at most CountCol x TileWidth + dW_prev (its left moves back by the
  // overlap only where the overlap fits); likewise downwards.
  return std::int64_t{grid.CountCol} * grid.TileWidth + grid.dW_prev <= Limit &&
         std::int64_t{grid.CountRow} * grid.TileHeight + grid.dH_prev <= Limit &&
         std::int64_t{grid.CountCol} * grid.CountRow <= Limit;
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

std::string SourceExt(const std::string& sourcePath) { return ExtPart(sourcePath); }

std::string SourceBase(const std::string& sourcePath) { return BaseNamePart(sourcePath); }

std::string PartListName(const std::string& sourceBase, int col, int row, const std::string& sourceExt) {
  return sourceBase + "_" + std::to_string(col) + "-" + std::to_string(row) + sourceExt;
}

std::string PartFileName(const std::string& targetFolder, const std::string& sourceBase, int col, int row,
                         const std::string& sourceExt) {
  return targetFolder + PartListName(sourceBase, col, row, sourceExt);
}

namespace {

// An extension as ExtPart gives it: empty, or a point and no other point or slash.
bool IsExtension(std::string_view text) {
  return text.empty() || (text.front() == '.' && text.find_first_of("./", 1) == std::string_view::npos);
}

bool SkipDigits(std::string_view& text) {
  std::size_t n = 0;
  while (n < text.size() && std::isdigit(static_cast<unsigned char>(text[n]))) ++n;
  text.remove_prefix(n);
  return n > 0;
}

}  // namespace

bool IsTargetFileName(std::string_view name, std::string_view sourceBase) {
  if (name.substr(0, sourceBase.size()) != sourceBase) return false;
  std::string_view rest = name.substr(sourceBase.size());
  if (rest == "_LOG_for_Stick.ini" || IsExtension(rest)) return true;
  if (rest.empty() || rest.front() != '_') return false;
  rest.remove_prefix(1);
  if (!SkipDigits(rest) || rest.empty() || rest.front() != '-') return false;
  rest.remove_prefix(1);
  return SkipDigits(rest) && IsExtension(rest);
}

}  // namespace tarvik
