#pragma once

#include <string>

#include "util/target_lock.h"
#include "util/work_folder.h"

namespace tarvik {

// What a cut or a stick holds over its target, a folder and a base name, for its whole length:
// the lock, after which what a killed run on the same target left is removed
// (RemoveRunLeftovers: only names of exactly this base). Raises as TargetLock does.
class RunTarget {
 public:
  RunTarget(const std::string& folder, const std::string& baseName);

  // What was removed on start; the run says so.
  const RunLeftovers& Leftovers() const { return Leftovers_; }

 private:
  TargetLock Lock_;
  RunLeftovers Leftovers_;
};

// The short notice a run gives when it removed what a killed run left; empty when nothing was.
std::string LeftoversNote(const RunLeftovers& leftovers);

}  // namespace tarvik
