#pragma once

#include <memory>

#include "imaging/bitmap.h"
#include "imaging/row_reader.h"

namespace tarvik {

// The rows of a reader of stored rows, turned upright by the orientation in its
// SourceMetadata(): as they come for 1 and 2 (mirrored), else read whole first (within
// limits.MaxPixels, else "Out of memory") and handed out turned. The reader itself when no
// turn is needed.
std::unique_ptr<RowReader> UprightRows(std::unique_ptr<RowReader> stored, const ReadLimits& limits);

}  // namespace tarvik
