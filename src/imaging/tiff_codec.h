#pragma once

#include <memory>

#include "imaging/file_kind.h"
#include "imaging/row_reader.h"
#include "util/files.h"

namespace tarvik {

// The rows of a Tiff file as stored (not turned: its orientation is in SourceMetadata()).
// Its first picture only, stripped or tiled, planes interleaved or separate, of any codec
// libtiff decodes but old-style JPEG: grey (MinIsWhite inverted), RGB and palettes (expanded to
// RGB) of 8 or 16 bits, grey and palettes of 1, 2 or 4 bits widened to 8, YCbCr JPEG decoded
// to RGB; the first extra sample is alpha (premultiplied alpha made straight), later ones are
// dropped. Other unsigned kinds libtiff's RGBA reader knows (CMYK, CIELab, other YCbCr) come
// as 8-bit RGB or RGBA; float, signed and 32-bit samples are refused ("TIFF image is not
// valid", "unsupported ..."). Rows are decoded as they are asked for: a row at a time from
// interleaved strips, a strip of each plane or a row of tiles otherwise, within
// limits.MaxPixels and limits.HeldBytes ("Out of memory"). Opening refuses a side of more than
// 1,000,000 pixels (as PNG's reader does), strips or tiles the file cannot hold, stored data too
// short for the rows it declares and a looping chain of directories. The metadata has the ICC
// profile and the orientation tag; no EXIF block.
std::unique_ptr<RowReader> OpenTiffRows(ReadableFile file, const ReadLimits& limits);
// A writer of rows of settings.Layout, one that TiffStoredLayout gives: deflate strips of
// about 128 KB with the horizontal predictor, alpha as unassociated alpha, the ICC profile of
// settings.Markers; BigTIFF for more than 3.5 GB of pixels.
std::unique_ptr<RowWriter> MakeTiffWriter(AtomicFileWriter& file, int width, int height,
                                          const RowWriterSettings& settings);
// The layout a Tiff file stores rows of a layout as: the same, any of them.
PixelLayout TiffStoredLayout(PixelLayout rows);

}  // namespace tarvik
