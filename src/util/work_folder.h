#pragma once

#include <string>
#include <vector>

namespace tarvik {

// A hidden folder of one run, ".tarvik-BASE.XXXXXX" inside its target folder (so on the same
// file system), made only for the user. The run writes every file there under its final name
// and puts them in place only once all are written, so a run that fails or is killed before
// that leaves the files it would replace as they were. Removed with everything in it when
// dropped; what a killed run leaves, the next run on the same target removes
// (RemoveRunLeftovers). Raises "Cannot create file %s" naming the folder when it cannot be made.
class WorkFolder {
 public:
  WorkFolder(const std::string& targetFolder, const std::string& baseName);
  ~WorkFolder();
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;

  // Ending with "/".
  const std::string& Path() const { return Path_; }

  // Puts the files of these names, written in the work folder, into the target folder in this
  // order, each over a file of its name. All or none: when one cannot be put in place, those
  // placed before it are taken back, the files they replaced restored, and "Cannot create file
  // %s" is raised naming it. The data is never copied: an old file is kept by a hard link (or
  // moved aside where the file system has none) until the last new one is in place.
  void Place(const std::vector<std::string>& names);

 private:
  std::string Target_;
  std::string Path_;
};

// What RemoveRunLeftovers found.
struct RunLeftovers {
  int Removed = 0;        // work folders and hidden temporaries of killed runs
  bool Restored = false;  // a run killed while it put its files in place was taken back
};

// Removes what killed runs on the target (folder and base name) left: their work folders, and
// the hidden temporaries of a single file of that base name ("BASE" or "BASE.EXT"). A run killed
// while placing its files is taken back first: the files it had placed removed, the ones they
// replaced restored. Only names of exactly this base are touched, so the caller, holding the
// target's lock, knows every one is dead.
RunLeftovers RemoveRunLeftovers(const std::string& folder, const std::string& baseName);

}  // namespace tarvik
