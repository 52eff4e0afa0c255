#pragma once

#include <memory>

#include "imaging/file_kind.h"
#include "imaging/row_reader.h"
#include "util/files.h"

namespace tarvik {

// The rows of a Tiff file as stored (not turned: its orientation is in SourceMetadata()).
std::unique_ptr<RowReader> OpenTiffRows(ReadableFile file, const ReadLimits& limits);
// A writer of rows of settings.Layout, one that TiffStoredLayout gives.
std::unique_ptr<RowWriter> MakeTiffWriter(AtomicFileWriter& file, int width, int height,
                                          const RowWriterSettings& settings);
// The layout a Tiff file stores rows of a layout as.
PixelLayout TiffStoredLayout(PixelLayout rows);

}  // namespace tarvik
