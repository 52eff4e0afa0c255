#pragma once

#include <cstdint>
#include <memory>

#include "imaging/bitmap.h"
#include "imaging/row_reader.h"

namespace tarvik {

// The rows of a reader of stored rows, turned upright by the orientation in its
// SourceMetadata(): as they come for 1 and 2 (mirrored), else read whole first and handed out
// turned. The picture held so is a whole-picture hold like any other: within limits.MaxPixels
// and limits.HeldBytes(fileBytes) of the file it comes from, else "Out of memory" (naming the
// setting), before any row is decoded. The reader itself when no turn is needed.
std::unique_ptr<RowReader> UprightRows(std::unique_ptr<RowReader> stored, const ReadLimits& limits,
                                       std::int64_t fileBytes);

}  // namespace tarvik
