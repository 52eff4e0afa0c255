#pragma once

#include <string>

#include "util/files.h"

namespace tarvik {

// "%s" is the target: its folder and base name.
inline constexpr const char* TargetBusyMessage = "Другая нарезка или склейка уже пишет файлы %s ...";

// Held by a cut or a stick over its target, a folder and a base name, for the whole run, so two
// runs never mix their files. The lock is a file in the user's private lock folder (see
// ChooseLockFolder) named after the target folder's device and inode and the base name: nothing
// is left in the target folder, and two spellings of one folder meet. It is made and removed
// relative to the lock folder held open, never through a path. Removed again when the run ends.
class TargetLock {
 public:
  // Raises RunRefused with TargetBusyMessage at once when another run holds the target, and
  // "Cannot create file %s" when the folder is missing, no lock folder is private or no lock can
  // be made.
  TargetLock(const std::string& folder, const std::string& baseName);
  ~TargetLock();
  TargetLock(const TargetLock&) = delete;
  TargetLock& operator=(const TargetLock&) = delete;

 private:
  UniqueFd Folder_;
  std::string Name_;
  UniqueFd Fd_;
};

}  // namespace tarvik
