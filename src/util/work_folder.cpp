#include "util/work_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "util/error.h"
#include "util/files.h"
#include "util/strings.h"

namespace tarvik {
namespace {

// The names a run is placing, written before the first is placed: a run killed meanwhile is
// taken back by the next from it.
constexpr const char* Journal = ".placing";
// The files a run replaces, kept until its last file is in place.
constexpr const char* Backups = ".old/";

// ".tarvik-BASE." before the run's tail; a base too long for a file name is shortened and
// marked with its hash, so one base still gives one prefix.
std::string WorkFolderPrefix(const std::string& baseName) {
  constexpr std::size_t MaxName = 255;
  std::string prefix = ".tarvik-" + baseName + ".";
  if (prefix.size() + RandomTailSize <= MaxName) return prefix;
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : baseName) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return ".tarvik-" + baseName.substr(0, 200) + "~" + hex + ".";
}

std::string FolderOrHere(const std::string& folder) {
  if (folder.empty()) return "./";
  return folder.back() == '/' ? folder : folder + "/";
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Hard links are missing on some file systems (FAT): there the old file is moved aside.
bool NoHardLinks(int error) { return error == EPERM || error == EMLINK || error == ENOTSUP || error == EOPNOTSUPP; }

// Puts a kept old file back over the new one. A link first, so that the backup stays until the
// folder goes, and a rollback cut short by a kill can be done again from the same backups.
void Restore(const std::string& backup, const std::string& target, const std::string& spare) {
  if (::link(backup.c_str(), spare.c_str()) == 0) {
    if (::rename(spare.c_str(), target.c_str()) != 0) ::unlink(spare.c_str());
    return;
  }
  ::rename(backup.c_str(), target.c_str());
}

std::vector<std::string> JournalNames(const std::string& work) {
  std::vector<std::string> names;
  std::string text;
  try {
    text = ReadTextFile(work + Journal);
  } catch (const Error&) {
    return names;
  }
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t end = text.find('\0', from);
    if (end == std::string::npos) end = text.size();
    std::string name = text.substr(from, end - from);
    // Bare names only: nothing outside the target folder is ever touched.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return {};
    names.push_back(std::move(name));
    from = end + 1;
  }
  return names;
}

// Takes back a run killed while it placed its files; true when there was one to take back.
// Files are placed in the journal's order, so those placed are the ones gone from the work
// folder up to the first still there; once the last is gone the run was complete.
bool TakeBack(const std::string& folder, const std::string& work) {
  const std::vector<std::string> names = JournalNames(work);
  if (names.empty() || !Exists(work + names.back())) return false;
  bool tookBack = false;
  for (const std::string& name : names) {
    const std::string target = folder + name;
    const std::string backup = work + Backups + name;
    if (Exists(work + name)) {
      // Moved aside (no hard links) but not yet replaced.
      if (Exists(backup) && !Exists(target)) ::rename(backup.c_str(), target.c_str());
      break;
    }
    if (Exists(backup)) {
      Restore(backup, target, work + ".spare");
    } else {
      ::unlink(target.c_str());
    }
    tookBack = true;
  }
  return tookBack;
}

}  // namespace

WorkFolder::WorkFolder(const std::string& targetFolder, const std::string& baseName)
    : Target_(FolderOrHere(targetFolder)) {
  const std::string prefix = Target_ + WorkFolderPrefix(baseName);
  for (int attempt = 0;; ++attempt) {
    std::string path = prefix + RandomTail();
    if (::mkdir(path.c_str(), 0700) == 0) {
      Path_ = path + "/";
      return;
    }
    if (errno != EEXIST || attempt >= 100) {
      throw Error(FormatMessage("Cannot create file %s", path), std::strerror(errno));
    }
  }
}

WorkFolder::~WorkFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(Path_), ignored);
}

void WorkFolder::Place(const std::vector<std::string>& names) {
  {
    // Under another name first, so a journal is either whole or absent.
    std::string text;
    for (const std::string& name : names) text += name + '\0';
    WriteFileAtomic(Path_ + Journal, text);
  }
  if (::mkdir((Path_ + Backups).c_str(), 0700) != 0) {
    throw Error(FormatMessage("Cannot create file %s", Path_ + Backups), std::strerror(errno));
  }
  struct Placed {
    const std::string* Name;
    bool Replaced;
  };
  std::vector<Placed> placed;
  placed.reserve(names.size());
  const auto takeBack = [&] {
    for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
      const std::string target = Target_ + *it->Name;
      if (it->Replaced) {
        Restore(Path_ + Backups + *it->Name, target, Path_ + ".spare");
      } else {
        ::unlink(target.c_str());
      }
    }
  };
  for (const std::string& name : names) {
    const std::string target = Target_ + name;
    const std::string backup = Path_ + Backups + name;
    std::string problem;
    bool moved = false;
    const bool replaces = Exists(target);
    if (std::optional<std::string> refused = ReplaceProblem(target)) {
      problem = *refused;
    } else if (replaces && ::link(target.c_str(), backup.c_str()) != 0) {
      if (NoHardLinks(errno) && ::rename(target.c_str(), backup.c_str()) == 0) {
        moved = true;
      } else {
        problem = std::strerror(errno);
      }
    }
    if (problem.empty() && ::rename((Path_ + name).c_str(), target.c_str()) != 0) {
      problem = std::strerror(errno);
      if (moved) ::rename(backup.c_str(), target.c_str());
    }
    if (!problem.empty()) {
      takeBack();
      throw Error(FormatMessage("Cannot create file %s", target), problem);
    }
    placed.push_back({&name, replaces});
  }
  // Every file is in place: nothing is taken back any more.
  ::unlink((Path_ + Journal).c_str());
}

RunLeftovers RemoveRunLeftovers(const std::string& folder, const std::string& baseName) {
  RunLeftovers found;
  const std::string where = FolderOrHere(folder);
  const std::string prefix = WorkFolderPrefix(baseName);
  std::vector<std::string> works;
  if (DIR* dir = ::opendir(where.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.size() != prefix.size() + RandomTailSize || name.compare(0, prefix.size(), prefix) != 0 ||
          !IsRandomTail(std::string_view(name).substr(prefix.size()))) {
        continue;
      }
      // Only a folder of the user's own: one planted by another user steers nothing.
      struct stat st {};
      if (::lstat((where + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) {
        works.push_back(where + name + "/");
      }
    }
    ::closedir(dir);
  }
  for (const std::string& work : works) {
    if (TakeBack(where, work)) found.Restored = true;
    std::error_code ignored;
    if (std::filesystem::remove_all(std::filesystem::path(work), ignored) > 0) ++found.Removed;
  }
  found.Removed += RemoveStaleTemporaries(
      folder, [&baseName](std::string_view name) { return BaseNamePart(std::string(name)) == baseName; });
  return found;
}

}  // namespace tarvik
