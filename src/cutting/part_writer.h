#pragma once

#include <memory>
#include <string>

#include "cutting/tile_grid.h"
#include "imaging/bitmap.h"
#include "imaging/bmp_codec.h"
#include "imaging/jpeg_image.h"
#include "util/files.h"

namespace tarvik {

// A new JPEG image holding the bitmap's pixels; null without a bitmap. A quality above 0 is
// set (at most 100) and compressed at once; 0 or below keeps the default 90 and leaves the
// compressing to the save.
std::unique_ptr<JpegImage> BitmapToJpeg(const Bitmap* bitmap, int quality);

// The rectangle of the picture that a grid part holds: PartLeft, PartTop, PartWidth, PartHeight.
Rect PartRect(const GridPart& part);

// Writes one part file holding the picture's pixels of partRect, copied 1:1 and black where
// partRect lies outside the picture. The part is given by its own rectangle, not by SourceRect:
// a part whose overlap is cut short at the picture's edge has a SourceRect smaller than the
// part, and stretching it would not give back the picture when the parts are stuck at their
// logged places. JPEG when the upper-cased extension of fileName contains "JPG" or "JPEG"
// (at quality as BitmapToJpeg takes it), BMP otherwise. Replaces the file atomically; raises
// the graphics layer's errors.
void WritePart(const Bitmap& picture, const std::string& fileName, const Rect& partRect, int quality);

// Writes the part as WritePart does but leaves the file under its temporary name: committing
// the writer puts it in place, dropping it removes it. Parts written out of order can so
// appear in order. A JPEG part carries the source's ICC profile and EXIF block (orientation
// normal, pixel size the part's) when metadata is given.
std::unique_ptr<AtomicFileWriter> WritePartPending(const Bitmap& picture, const std::string& fileName,
                                                   const Rect& partRect, int quality,
                                                   const JpegMetadata* metadata = nullptr);

class JpegBlocks;

// Writes a part of a JPEG from its blocks, without loss, left under its temporary name.
// partRect lies on the upright picture, on the source's iMCU bounds (SnapGridToBlocks). The
// part keeps the source's blocks in their stored order, so it keeps the source's orientation
// in its EXIF block too (with its own pixel size) and shows upright as the source does.
std::unique_ptr<AtomicFileWriter> WriteBlockPartPending(const JpegBlocks& source, const std::string& fileName,
                                                        const Rect& partRect);

// One part file written row by row from the top, under its temporary name, with the bytes
// WritePartPending gives for the same pixels and metadata: JPEG or BMP by the name as WritePart
// decides. Finish ends the file and hands it over uncommitted. Holds only what its encoder
// needs, so many parts can be written at once while a picture is read.
class PartFileWriter {
 public:
  PartFileWriter(const std::string& fileName, int width, int height, int quality,
                 const JpegMetadata* metadata = nullptr);
  PartFileWriter(const PartFileWriter&) = delete;
  PartFileWriter& operator=(const PartFileWriter&) = delete;

  // The next count rows of the part, width pixels each.
  void WriteRows(const std::uint8_t* const* rows, int count);
  std::unique_ptr<AtomicFileWriter> Finish();

  // About how much memory a writer of a part this wide holds while open.
  static std::size_t MemoryEstimate(int width);

 private:
  std::unique_ptr<AtomicFileWriter> File_;
  std::unique_ptr<JpegFileEncoder> Jpeg_;
  std::unique_ptr<BmpFileWriter> Bmp_;
};

}  // namespace tarvik
