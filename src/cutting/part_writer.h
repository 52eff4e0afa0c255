#pragma once

#include <memory>
#include <string>

#include "cutting/tile_grid.h"
#include "imaging/file_kind.h"
#include "imaging/jpeg_image.h"
#include "util/files.h"

namespace tarvik {

// The rectangle of the picture that a grid part holds: PartLeft, PartTop, PartWidth, PartHeight.
// The part is given by its own rectangle, not by SourceRect: a part whose overlap is cut short
// at the picture's edge has a SourceRect smaller than the part, and stretching it would not give
// back the picture when the parts are stuck at their logged places.
Rect PartRect(const GridPart& part);

// The format a part file is written in: JPEG when the upper-cased extension of its name
// contains "JPG" or "JPEG"; PNG, TIFF or WebP for those extensions; BMP otherwise.
FileKind PartFileKind(const std::string& fileName);

// The quality a part is encoded at: a quality above 0 (at most 100), else the default 90.
int PartQuality(int quality);

class JpegBlocks;

// How a part of a JPEG was written from its blocks.
enum class BlockPartWay {
  Exact,    // the source's blocks, upright
  Redrawn,  // upright from pixels, coded as the exact parts (no exact upright blocks exist)
  Unturned  // the source's blocks as stored, the orientation in its EXIF (a colour space
            // whose pixels cannot be coded again)
};

// Writes a part of a JPEG from its blocks, without loss, left uncommitted (staged in a run's
// WorkFolder when one is given, as AtomicFileWriter takes it).
// partRect lies on the upright picture, on the source's iMCU bounds (SnapGridToBlocks). The
// part is upright, its blocks turned in the DCT domain, and its EXIF block (kept, with its own
// pixel size) says orientation 1, so that a stick that ignores EXIF puts it right. Where the
// picture's partial edge blocks would lead the turned part, no upright JPEG holds them: the
// part is redrawn from pixels, or kept as stored when they cannot be coded again; `way` tells.
std::unique_ptr<AtomicFileWriter> WriteBlockPartPending(const JpegBlocks& source, const std::string& fileName,
                                                        const Rect& partRect, WorkFolder* stage = nullptr,
                                                        BlockPartWay* way = nullptr);

// One part file written row by row from the top, under its temporary name, in the format of its
// name (PartFileKind). A part of any format but BMP carries the source's ICC profile and EXIF
// block (orientation normal, pixel size the part's) when metadata is given. Finish ends the file and hands it over
// uncommitted. Holds only what its encoder needs, so many parts can be written at once while a
// picture is read.
// What a part's rows hold: the source's layout, and whether the source was coded with loss (a
// lossy WebP's parts are lossy too, at the quality given).
struct PartPixels {
  PixelLayout Layout = Rgb8Layout;
  bool Lossy = false;
  int PngCompression = -1;  // the zlib level of a PNG part; -1 for the writer's default
};

class PartFileWriter {
 public:
  PartFileWriter(const std::string& fileName, int width, int height, int quality,
                 const JpegMetadata* metadata = nullptr, WorkFolder* stage = nullptr, const PartPixels& pixels = {});
  PartFileWriter(const PartFileWriter&) = delete;
  PartFileWriter& operator=(const PartFileWriter&) = delete;

  // The next count rows of the part, width pixels each.
  void WriteRows(const std::uint8_t* const* rows, int count);
  std::unique_ptr<AtomicFileWriter> Finish();

  // About how much memory a writer of a part this wide holds while open.
  static std::size_t MemoryEstimate(int width);

 private:
  std::unique_ptr<AtomicFileWriter> File_;
  std::unique_ptr<RowWriter> Rows_;
};

}  // namespace tarvik
