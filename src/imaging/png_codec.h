#pragma once

#include <memory>

#include "imaging/file_kind.h"
#include "imaging/row_reader.h"
#include "util/files.h"

namespace tarvik {

// The rows of a Png file as stored (not turned: its orientation is in SourceMetadata()).
std::unique_ptr<RowReader> OpenPngRows(ReadableFile file, const ReadLimits& limits);
// A writer of rows of settings.Layout, one that PngStoredLayout gives.
std::unique_ptr<RowWriter> MakePngWriter(AtomicFileWriter& file, int width, int height,
                                         const RowWriterSettings& settings);
// The layout a Png file stores rows of a layout as.
PixelLayout PngStoredLayout(PixelLayout rows);

}  // namespace tarvik
