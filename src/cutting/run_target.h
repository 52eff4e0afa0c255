#pragma once

#include <string>

#include "util/run_lock.h"

namespace tarvik {

// What a cut or a stick holds over its target, a folder and a base name, for its whole length:
// the lock, after which the named temporaries that a killed run on the same target left are
// removed (IsTargetFileName says which names belong to it). Raises as RunLock does.
class RunTarget {
 public:
  RunTarget(const std::string& folder, const std::string& baseName);

 private:
  RunLock Lock_;
};

}  // namespace tarvik
