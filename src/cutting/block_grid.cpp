/*
 * Turns a pixel grid into parts that can be cut from a JPEG's blocks. The orientation gives each
 * upright axis its length, iMCU size and direction; both axes are then cut independently by the
 * same routine. Their starts and ends are crossed column by column into numbered parts, so a
 * part's place in the list is its number less one.
 */
#include "cutting/block_grid.h"

#include <algorithm>
#include <cstdint>

#include "imaging/orientation.h"

namespace tarvik {
namespace {

// One axis of the upright picture: where each column (or row) starts and ends.
struct AxisCut {
  // Starts already reach back over the overlap; Ends do not, so neighbours share rows or columns
  // only through the later part's start.
  std::vector<int> Starts;
  std::vector<int> Ends;
  int Overlap = 0;
};

AxisCut SnapAxis(int length, int step, int count, int overlap, int unit, bool reversed) {
  // Halves round up: with unit 16, a step of 100 becomes 96 and 24 becomes 32.
  const std::int64_t snappedStep = std::max<std::int64_t>(unit, (std::int64_t{step} + unit / 2) / unit * unit);
  const std::int64_t snappedOverlap = std::min<std::int64_t>(
      (std::int64_t{std::max(overlap, 0)} + unit - 1) / unit * unit, (std::int64_t{length} + unit - 1) / unit * unit);
  const std::int64_t needed = (std::int64_t{length} + snappedStep - 1) / snappedStep;
  // A step snapped up can need fewer parts than the grid had. One snapped down never adds any:
  // length 1000, step 96 and count 10 leave a last part of 136.
  const int n = static_cast<int>(std::clamp<std::int64_t>(needed, 1, std::max(count, 1)));
  std::vector<int> bounds(static_cast<std::size_t>(n) + 1);
  bounds.front() = 0;
  bounds.back() = length;
  for (int k = 1; k < n; ++k) {
    // Length 250, step 96, n 3 gives inner bounds 96 and 192, or 58 and 154 when reversed.
    bounds[static_cast<std::size_t>(k)] = static_cast<int>(reversed ? length - (n - k) * snappedStep : k * snappedStep);
  }
  AxisCut cut;
  cut.Overlap = static_cast<int>(snappedOverlap);
  for (int i = 0; i < n; ++i) {
    const int start = bounds[static_cast<std::size_t>(i)];
    // A start closer to the edge than the overlap gets no overlap at all, rather than a shortened
    // one.
    cut.Starts.push_back(start - cut.Overlap < 0 ? start : start - cut.Overlap);
    cut.Ends.push_back(bounds[static_cast<std::size_t>(i) + 1]);
  }
  return cut;
}

}  // namespace

BlockGrid SnapGridToBlocks(const TileGrid& grid, const JpegCoding& coding) {
  const bool swap = OrientationSwapsAxes(coding.Orientation);
  const int width = swap ? coding.StoredHeight : coding.StoredWidth;
  const int height = swap ? coding.StoredWidth : coding.StoredHeight;
  const StoredAxis xAxis = UprightXAxis(coding.Orientation);
  const StoredAxis yAxis = UprightYAxis(coding.Orientation);
  // With 16x8 iMCUs and swapped axes, columns snap to 8 and rows to 16.
  const auto unit = [&](const StoredAxis& axis) { return axis.AlongStoredX ? coding.McuWidth() : coding.McuHeight(); };
  const AxisCut columns = SnapAxis(width, grid.TileWidth, grid.CountCol, grid.dW_prev, unit(xAxis), xAxis.Reversed);
  const AxisCut rows = SnapAxis(height, grid.TileHeight, grid.CountRow, grid.dH_prev, unit(yAxis), yAxis.Reversed);

  BlockGrid blocks;
  blocks.CountCol = static_cast<int>(columns.Starts.size());
  blocks.CountRow = static_cast<int>(rows.Starts.size());
  blocks.dW_prev = columns.Overlap;
  blocks.dH_prev = rows.Overlap;
  for (int col = 1; col <= blocks.CountCol; ++col) {
    for (int row = 1; row <= blocks.CountRow; ++row) {
      GridPart part;
      part.Col = col;
      part.Row = row;
      part.Number = (col - 1) * blocks.CountRow + row;
      const auto c = static_cast<std::size_t>(col - 1);
      const auto r = static_cast<std::size_t>(row - 1);
      part.SourceRect = {columns.Starts[c], rows.Starts[r], columns.Ends[c], rows.Ends[r]};
      part.PartLeft = part.SourceRect.Left;
      part.PartTop = part.SourceRect.Top;
      part.PartWidth = part.SourceRect.Width();
      part.PartHeight = part.SourceRect.Height();
      blocks.Parts.push_back(part);
    }
  }
  return blocks;
}

}  // namespace tarvik
