#include "util/work_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "util/error.h"
#include "util/strings.h"

namespace tarvik {
namespace {

// The names a run is placing, written before the first is placed: a run killed meanwhile is
// taken back by the next from it.
constexpr const char* Journal = ".placing";
// The files a run replaces, kept until its last file is in place.
constexpr const char* Backups = ".old";
// A spare name for a backup being put back.
constexpr const char* Spare = ".spare";
// Folders inside a work folder: only Backups is ever made there.
constexpr int MostDepth = 8;

constexpr int FolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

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

std::function<void(const std::string&)>& MadeHook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

[[noreturn]] void FailCreate(const std::string& path, std::string detail) {
  throw Error(FormatMessage("Cannot create file %s", path), std::move(detail));
}

bool ExistsAt(int folder, const std::string& name) {
  struct stat st {};
  return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The names in a folder held open, but "." and "..".
std::vector<std::string> NamesIn(int folder) {
  std::vector<std::string> names;
  const int reading = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (reading < 0) return names;
  DIR* dir = ::fdopendir(reading);
  if (!dir) {
    ::close(reading);
    return names;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

// Removes everything in a folder held open. A subfolder is opened without following a link,
// so nothing outside is ever reached, whatever stands in the folder.
void EmptyFolder(int folder, int depth) {
  for (const std::string& name : NamesIn(folder)) {
    if (::unlinkat(folder, name.c_str(), 0) == 0 || (errno != EISDIR && errno != EPERM) || depth >= MostDepth) continue;
    const UniqueFd sub(::openat(folder, name.c_str(), FolderFlags));
    if (sub.Get() < 0) continue;
    EmptyFolder(sub.Get(), depth + 1);
    ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
  }
}

// Removes the name of a folder from its parent only while it is still that folder.
bool RemoveIfSame(int parent, const std::string& name, dev_t device, ino_t inode) {
  struct stat st {};
  return ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) && st.st_dev == device &&
         st.st_ino == inode && ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0;
}

// Hard links are missing on some file systems (FAT): there the old file is moved aside.
bool NoHardLinks(int error) { return error == EPERM || error == EMLINK || error == ENOTSUP || error == EOPNOTSUPP; }

// Puts a kept old file back over the new one. A link first, so that the backup stays until the
// folder goes, and a rollback cut short by a kill can be done again from the same backups.
void Restore(int backups, const std::string& name, int target, int work) {
  if (::linkat(backups, name.c_str(), work, Spare, 0) == 0) {
    if (::renameat(work, Spare, target, name.c_str()) != 0) ::unlinkat(work, Spare, 0);
    return;
  }
  ::renameat(backups, name.c_str(), target, name.c_str());
}

// Under another name first, so a journal is either whole or absent.
void WriteJournal(int work, const std::string& text, const std::string& shownPath) {
  const std::string temporary = TemporaryNamePrefix(Journal) + RandomTail();
  UniqueFd file(::openat(work, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (file.Get() < 0) FailCreate(shownPath, std::strerror(errno));
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(file.Get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) FailCreate(shownPath, std::strerror(errno));
    done += static_cast<std::size_t>(n);
  }
  if (::close(file.Release()) != 0 || ::renameat(work, temporary.c_str(), work, Journal) != 0) {
    const int error = errno;
    ::unlinkat(work, temporary.c_str(), 0);
    FailCreate(shownPath, std::strerror(error));
  }
}

std::vector<std::string> JournalNames(int work) {
  std::vector<std::string> names;
  std::optional<ReadableFile> journal = ReadableFile::OpenAt(work, Journal, Journal);
  if (!journal) return names;
  std::string text;
  try {
    text = journal->ReadAll(MaxTextFileSize);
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
bool TakeBack(int target, int work) {
  const std::vector<std::string> names = JournalNames(work);
  if (names.empty() || !ExistsAt(work, names.back())) return false;
  const UniqueFd backups(::openat(work, Backups, FolderFlags));
  const auto kept = [&backups](const std::string& name) { return backups.Get() >= 0 && ExistsAt(backups.Get(), name); };
  bool tookBack = false;
  for (const std::string& name : names) {
    if (ExistsAt(work, name)) {
      // Moved aside (no hard links) but not yet replaced.
      if (kept(name) && !ExistsAt(target, name)) ::renameat(backups.Get(), name.c_str(), target, name.c_str());
      break;
    }
    if (kept(name)) {
      Restore(backups.Get(), name, target, work);
    } else {
      ::unlinkat(target, name.c_str(), 0);
    }
    tookBack = true;
  }
  return tookBack;
}

}  // namespace

WorkFolder::WorkFolder(const std::string& targetFolder, const std::string& baseName)
    : TargetPath_(FolderOrHere(targetFolder)), Prefix_(WorkFolderPrefix(baseName)) {
  // The target folder is the user's choice: opened by its path once, then only relative to it.
  Target_ = UniqueFd(::open(TargetPath_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (Target_.Get() < 0) FailCreate(TargetPath_, std::strerror(errno));
}

WorkFolder::~WorkFolder() {
  Kept_.clear();  // unnamed files vanish as they are closed
  if (Folder_.Get() < 0) return;
  // By the descriptor: whatever now stands at the folder's name, only what is really ours goes.
  EmptyFolder(Folder_.Get(), 0);
  RemoveIfSame(Target_.Get(), Name_, Device_, Inode_);
}

void WorkFolder::SetMadeHook(std::function<void(const std::string&)> hook) { MadeHook() = std::move(hook); }

std::string WorkFolder::Name() const {
  const std::lock_guard lock(Mutex_);
  return Name_;
}

int WorkFolder::FolderFd(const std::string& forPath) {
  const std::lock_guard lock(Mutex_);
  if (Folder_.Get() < 0) Make(forPath);
  return Folder_.Get();
}

void WorkFolder::Make(const std::string& forPath) {
  std::string name;
  for (int attempt = 0;; ++attempt) {
    name = Prefix_ + RandomTail();
    if (::mkdirat(Target_.Get(), name.c_str(), 0700) == 0) break;
    if (errno != EEXIST || attempt >= 100) FailCreate(forPath, std::strerror(errno));
  }
  if (MadeHook()) MadeHook()(TargetPath_ + name);
  // Another user who may write the target folder may have put something else under the name
  // meanwhile: what is opened must be the folder made, a folder of the user's.
  const auto replaced = [&forPath] { FailCreate(forPath, "the hidden work folder was replaced while it was made"); };
  // Out of descriptors, say: the empty folder goes again (only an empty folder can).
  const auto failed = [&](int error) {
    ::unlinkat(Target_.Get(), name.c_str(), AT_REMOVEDIR);
    FailCreate(forPath, std::strerror(error));
  };
  struct stat made {};
  if (::fstatat(Target_.Get(), name.c_str(), &made, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) replaced();
    failed(errno);
  }
  if (!S_ISDIR(made.st_mode) || made.st_uid != ::geteuid()) replaced();
  UniqueFd folder(::openat(Target_.Get(), name.c_str(), FolderFlags));
  if (folder.Get() < 0) {
    if (errno == ELOOP || errno == ENOTDIR || errno == ENOENT) replaced();
    failed(errno);
  }
  struct stat held {};
  if (::fstat(folder.Get(), &held) != 0) failed(errno);
  if (held.st_dev != made.st_dev || held.st_ino != made.st_ino) replaced();
  // The umask may have taken bits the run needs; nobody else gets any.
  if ((held.st_mode & 07777) != 0700 && ::fchmod(folder.Get(), 0700) != 0) failed(errno);
  Folder_ = std::move(folder);
  Name_ = std::move(name);
  Device_ = held.st_dev;
  Inode_ = held.st_ino;
}

void WorkFolder::Keep(const std::string& name, UniqueFd file, OpenWaitSlot slot, const std::string& forPath) {
  if (!slot) slot = OpenWaitSlot::Take();
  if (!slot) {
    LinkOpenFile(file.Get(), FolderFd(forPath), name, forPath);
    if (::close(file.Release()) != 0) FailCreate(forPath, std::strerror(errno));
    const std::lock_guard lock(Mutex_);
    Kept_.erase(name);
    return;
  }
  const std::lock_guard lock(Mutex_);
  Kept_[name] = Kept{std::move(file), std::move(slot)};
}

void WorkFolder::Place(const std::vector<std::string>& names) {
  if (names.empty()) return;
  const int target = Target_.Get();
  const int work = FolderFd(TargetPath_);
  // Files still unnamed take their names here first.
  for (const std::string& name : names) {
    Kept kept;
    {
      const std::lock_guard lock(Mutex_);
      const auto found = Kept_.find(name);
      if (found == Kept_.end()) continue;
      kept = std::move(found->second);
      Kept_.erase(found);
    }
    LinkOpenFile(kept.File.Get(), work, name, TargetPath_ + name);
    if (::close(kept.File.Release()) != 0) FailCreate(TargetPath_ + name, std::strerror(errno));
  }
  {
    std::string text;
    for (const std::string& name : names) text += name + '\0';
    WriteJournal(work, text, TargetPath_);
  }
  if (::mkdirat(work, Backups, 0700) != 0) FailCreate(TargetPath_, std::strerror(errno));
  const UniqueFd backups(::openat(work, Backups, FolderFlags));
  if (backups.Get() < 0) FailCreate(TargetPath_, std::strerror(errno));
  struct Placed {
    const std::string* Name;
    bool Replaced;
  };
  std::vector<Placed> placed;
  placed.reserve(names.size());
  const auto takeBack = [&] {
    for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
      if (it->Replaced) {
        Restore(backups.Get(), *it->Name, target, work);
      } else {
        ::unlinkat(target, it->Name->c_str(), 0);
      }
    }
  };
  for (const std::string& name : names) {
    const char* bare = name.c_str();
    std::string problem;
    bool moved = false;
    const bool replaces = ExistsAt(target, name);
    if (std::optional<std::string> refused = ReplaceProblemAt(target, name)) {
      problem = *refused;
    } else if (replaces && ::linkat(target, bare, backups.Get(), bare, 0) != 0) {
      if (NoHardLinks(errno) && ::renameat(target, bare, backups.Get(), bare) == 0) {
        moved = true;
      } else {
        problem = std::strerror(errno);
      }
    }
    if (problem.empty() && ::renameat(work, bare, target, bare) != 0) {
      problem = std::strerror(errno);
      if (moved) ::renameat(backups.Get(), bare, target, bare);
    }
    if (!problem.empty()) {
      takeBack();
      FailCreate(TargetPath_ + name, problem);
    }
    placed.push_back({&name, replaces});
  }
  // Every file is in place: nothing is taken back any more.
  ::unlinkat(work, Journal, 0);
}

RunLeftovers RemoveRunLeftovers(const std::string& folder, const std::string& baseName) {
  RunLeftovers found;
  const std::string prefix = WorkFolderPrefix(baseName);
  const UniqueFd target(::open(FolderOrHere(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (target.Get() >= 0) {
    for (const std::string& name : NamesIn(target.Get())) {
      if (name.size() != prefix.size() + RandomTailSize || name.compare(0, prefix.size(), prefix) != 0 ||
          !IsRandomTail(std::string_view(name).substr(prefix.size()))) {
        continue;
      }
      // Only a folder of the user's own: one planted by another user steers nothing.
      struct stat seen {};
      if (::fstatat(target.Get(), name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(seen.st_mode) ||
          seen.st_uid != ::geteuid()) {
        continue;
      }
      const UniqueFd work(::openat(target.Get(), name.c_str(), FolderFlags));
      struct stat held {};
      if (work.Get() < 0 || ::fstat(work.Get(), &held) != 0 || held.st_dev != seen.st_dev ||
          held.st_ino != seen.st_ino || held.st_uid != ::geteuid()) {
        continue;
      }
      if (TakeBack(target.Get(), work.Get())) found.Restored = true;
      EmptyFolder(work.Get(), 0);
      if (RemoveIfSame(target.Get(), name, held.st_dev, held.st_ino)) ++found.Removed;
    }
  }
  found.Removed += RemoveStaleTemporaries(
      folder, [&baseName](std::string_view name) { return BaseNamePart(std::string(name)) == baseName; });
  return found;
}

}  // namespace tarvik
