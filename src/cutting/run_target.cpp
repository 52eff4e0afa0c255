/*
 * Claims a run's target, clears an interrupted run's remains and words the notice about them.
 */
#include "cutting/run_target.h"

namespace tarvik {

// Lock_ is declared before Leftovers_, so nothing is removed until the lock is held.
RunTarget::RunTarget(const std::string& folder, const std::string& baseName)
    : Lock_(folder, baseName), Leftovers_(RemoveRunLeftovers(folder, baseName)) {}

std::string LeftoversNote(const RunLeftovers& leftovers) {
  if (leftovers.Removed == 0) return {};
  std::string note = "Удалены остатки прерванной работы: " + std::to_string(leftovers.Removed) + ".";
  if (leftovers.Restored) note += " Замененные ею файлы восстановлены.";
  return note;
}

}  // namespace tarvik
