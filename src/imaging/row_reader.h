#pragma once

#include <cstdint>

#include "imaging/pixel_layout.h"

namespace tarvik {

struct JpegMetadata;

// A picture read from the top down a few rows at a time, so that it is never held whole.
// Rows are in Layout(): 24-bit RGB for JPEG and BMP.
class RowReader {
 public:
  virtual ~RowReader() = default;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  virtual PixelLayout Layout() const { return Rgb8Layout; }
  // Reads the next count rows, one into each of rows[0..count); never more than are left.
  // Called by one thread at a time, not always the same one.
  virtual void ReadRows(std::uint8_t* const* rows, int count) = 0;
  // What a source carries beside its pixels for its parts (its ICC profile, its EXIF block with
  // "Exif\0\0" before its TIFF header, the orientation applied); null when nothing.
  virtual const JpegMetadata* SourceMetadata() const { return nullptr; }
  // Whether the file was coded with loss (a lossy WebP): its parts are coded so too.
  virtual bool LossyCoded() const { return false; }
};

}  // namespace tarvik
