#pragma once

#include <cstdint>

namespace tarvik {

struct JpegMetadata;

// A picture read from the top down a few rows at a time, so that it is never held whole.
// Rows are 24-bit RGB, 3 bytes a pixel.
class RowReader {
 public:
  virtual ~RowReader() = default;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  // Reads the next count rows, one into each of rows[0..count); never more than are left.
  // Called by one thread at a time, not always the same one.
  virtual void ReadRows(std::uint8_t* const* rows, int count) = 0;
  // What a JPEG source carries beside its pixels for its parts; null for other sources.
  virtual const JpegMetadata* SourceMetadata() const { return nullptr; }
};

}  // namespace tarvik
