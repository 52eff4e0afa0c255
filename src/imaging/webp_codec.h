#pragma once

#include <memory>

#include "imaging/file_kind.h"
#include "imaging/row_reader.h"
#include "util/files.h"

namespace tarvik {

// The rows of a WebP file as stored (not turned: its orientation is in SourceMetadata()), 8-bit
// RGB, or RGBA when its data holds alpha. A WebP cannot be decoded by rows: opening checks
// the container and the picture's size against limits (CheckPixels, then CheckHeldBytes for what
// the decode holds), the first ReadRows decodes the picture whole. An animation is refused.
// Failures raise "WebP image is not valid" naming the file, or "Out of memory".
std::unique_ptr<RowReader> OpenWebpRows(ReadableFile file, const ReadLimits& limits);
// A writer of rows of settings.Layout, one that WebpStoredLayout gives. The format cannot be
// written by rows: the picture is gathered whole and coded at Finish, without loss or at
// settings.Quality (settings.Lossless), with the ICC profile and the EXIF block of
// settings.Markers. A side above 16383 pixels raises "WebP image is not valid" at once.
std::unique_ptr<RowWriter> MakeWebpWriter(AtomicFileWriter& file, int width, int height,
                                          const RowWriterSettings& settings);
// 8-bit RGB, or RGBA for rows with alpha: grey becomes colour, 16 bits become 8.
PixelLayout WebpStoredLayout(PixelLayout rows);

}  // namespace tarvik
