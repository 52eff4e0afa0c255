#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "util/files.h"

namespace tarvik {

// Where the files of one run wait until they are all placed at once into the target folder,
// so a run that fails or is killed before that leaves the files it would replace as they were.
// Both folders are held open and every file is made, moved and removed relative to them: a
// link put in the place of a name (the target folder may be writable by others) redirects
// nothing. A written file waits unnamed and open while an OpenWaitSlot is free, so a run killed
// then leaves nothing at all; beyond that, and for placing, a hidden folder
// ".tarvik-BASE.XXXXXX" is made in the target folder (so on the same file system) on first
// need, only for the user, and checked to be the folder made. Removed with everything in it
// when dropped, never following a link; what a killed run leaves, the next run on the same
// target removes (RemoveRunLeftovers).
class WorkFolder {
 public:
  // Raises "Cannot create file %s" naming the target folder when it cannot be opened.
  WorkFolder(const std::string& targetFolder, const std::string& baseName);
  ~WorkFolder();
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;

  // The target folder, held open: unnamed files are made there.
  int TargetFd() const { return Target_.Get(); }
  // The hidden folder, made on first need (from any thread). Raises "Cannot create file %s"
  // naming forPath, the final path of the file that needs it, when it cannot be made or what
  // was opened is not the folder made.
  int FolderFd(const std::string& forPath);
  // The hidden folder's name in the target folder; empty until it is made.
  std::string Name() const;

  // Takes a written unnamed file to wait under `name` until placed (replacing one of that name):
  // held open in `slot`, or in one taken now; without a free slot it is named in the hidden
  // folder at once. Raises "Cannot create file %s" naming forPath.
  void Keep(const std::string& name, UniqueFd file, OpenWaitSlot slot, const std::string& forPath);

  // Puts the files of these names, kept or committed here, into the target folder in this
  // order, each over a file of its name. All or none: when one cannot be put in place, those
  // placed before it are taken back, the files they replaced restored, and "Cannot create file
  // %s" is raised naming it. The data is never copied: an old file is kept by a hard link (or
  // moved aside where the file system has none) until the last new one is in place.
  void Place(const std::vector<std::string>& names);

  // Called with the hidden folder's path right after it is made and before it is checked: tests
  // stand in there for another user who swaps it. Empty to remove.
  static void SetMadeHook(std::function<void(const std::string&)> hook);

 private:
  struct Kept {
    UniqueFd File;
    OpenWaitSlot Slot;
  };

  void Make(const std::string& forPath);

  std::string TargetPath_;  // ending with "/"
  std::string Prefix_;
  UniqueFd Target_;
  mutable std::mutex Mutex_;  // guards the making of the hidden folder
  UniqueFd Folder_;
  std::string Name_;
  dev_t Device_ = 0;
  ino_t Inode_ = 0;
  std::map<std::string, Kept> Kept_;
};

// What RemoveRunLeftovers found.
struct RunLeftovers {
  int Removed = 0;        // work folders and hidden temporaries of killed runs
  bool Restored = false;  // a run killed while it put its files in place was taken back
};

// Removes what killed runs on the target (folder and base name) left: their work folders, and
// the hidden temporaries of a single file of that base name ("BASE" or "BASE.EXT"). A run killed
// while placing its files is taken back first: the files it had placed removed, the ones they
// replaced restored. Only names of exactly this base are touched, only folders of the user's,
// opened without following a link, so the caller, holding the target's lock, knows every one
// is dead.
RunLeftovers RemoveRunLeftovers(const std::string& folder, const std::string& baseName);

}  // namespace tarvik
