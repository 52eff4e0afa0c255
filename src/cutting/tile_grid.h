#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "imaging/bitmap.h"

namespace tarvik {

// The geometry of one cut.
struct TileGrid {
  int TileWidth = 1;
  int TileHeight = 1;
  int CountCol = 1;
  int CountRow = 1;
  int dW_prev = 0;
  int dH_prev = 0;
  // The picture the grid was made for. With CoverAll the last column and the last row take
  // what remains up to its right and bottom edges, so every pixel is in exactly one part
  // (overlaps aside); without it every part has the one size below, and the grid may stop
  // short of the edges or reach past them.
  int PictureWidth = 0;
  int PictureHeight = 0;
  bool CoverAll = false;

  int CountFiles() const { return CountCol * CountRow; }
  int PartWidth() const { return TileWidth + dW_prev; }
  int PartHeight() const { return TileHeight + dH_prev; }
  // Pixel columns at the right and rows at the bottom that lie in no part.
  int UncoveredColumns() const;
  int UncoveredRows() const;
};

// One part of a grid.
struct GridPart {
  int Col = 1;
  int Row = 1;
  int Number = 1;
  Rect SourceRect;
  int PartLeft = 0;
  int PartTop = 0;
  int PartWidth = 0;
  int PartHeight = 0;
};

// Empty when both steps round below 1, or when the grid does not fit the picture (TileGridFits).
// The caller has checked that the picture size, rows and columns are at least 1. coverAll gives
// the last column and row the remainder of the picture (TileGrid::CoverAll).
std::optional<TileGrid> MakeTileGrid(int pictureWidth, int pictureHeight, int rows, int columns, int dW_prev,
                                     int dH_prev, bool coverAll = false);

// Whether every size and position of the grid's parts is sound for a picture of that size:
// steps and counts at least 1, overlaps from 0 up to the picture's width and height (a larger
// overlap is refused, not clamped: it asks for parts made mostly of nothing), and the far edge
// of every part, the part count too, within 32 bits.
bool TileGridFits(const TileGrid& grid, int pictureWidth, int pictureHeight);
GridPart GridPartAt(const TileGrid& grid, int col, int row);

std::string SourceExt(const std::string& sourcePath);
std::string SourceBase(const std::string& sourcePath);
std::string PartListName(const std::string& sourceBase, int col, int row, const std::string& sourceExt);
std::string PartFileName(const std::string& targetFolder, const std::string& sourceBase, int col, int row,
                         const std::string& sourceExt);

// Whether `name` is one a run on the target of that base name writes: a part (base, "_",
// column, "-", row, extension), the cut log, or a stuck result (base and extension).
bool IsTargetFileName(std::string_view name, std::string_view sourceBase);

}  // namespace tarvik
