#include "cutting/run_target.h"

#include "cutting/tile_grid.h"
#include "util/files.h"

namespace tarvik {

RunTarget::RunTarget(const std::string& folder, const std::string& baseName) : Lock_(folder, baseName) {
  RemoveStaleTemporaries(folder, [&baseName](std::string_view name) { return IsTargetFileName(name, baseName); });
}

}  // namespace tarvik
