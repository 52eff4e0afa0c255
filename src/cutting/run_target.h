#pragma once

#include <string>

#include "util/target_lock.h"

namespace tarvik {

// What a cut or a stick holds over its target, a folder and a base name, for its whole length:
// the lock, after which the named temporaries that a killed run on the same target left are
// removed (IsTargetFileName says which names belong to it). Raises as TargetLock does.
class RunTarget {
 public:
  RunTarget(const std::string& folder, const std::string& baseName);

 private:
  TargetLock Lock_;
};

}  // namespace tarvik
