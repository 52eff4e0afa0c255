#pragma once

#include <string>

namespace tarvik {

// "%s" is the target: its folder and base name.
inline constexpr const char* TargetBusyMessage = "Другая нарезка или склейка уже пишет файлы %s ...";

// Held by a cut or a stick over its target, a folder and a base name, for the whole run, so two
// runs never mix their files. The lock is a file in the user's runtime folder ($XDG_RUNTIME_DIR,
// else a private folder in the system's temporary folder) named after the target folder's
// device and inode and the base name: nothing is left in the target folder, and two spellings
// of one folder meet (see RunLockFolder). Removed again when the run ends.
class TargetLock {
 public:
  // Raises RunRefused with TargetBusyMessage at once when another run holds the target, and
  // "Cannot create file %s" when the folder is missing or no lock can be made.
  TargetLock(const std::string& folder, const std::string& baseName);
  ~TargetLock();
  TargetLock(const TargetLock&) = delete;
  TargetLock& operator=(const TargetLock&) = delete;

 private:
  std::string Path_;
  int Fd_ = -1;
};

}  // namespace tarvik
