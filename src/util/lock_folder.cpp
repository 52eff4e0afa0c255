#include "util/lock_folder.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "util/error.h"
#include "util/strings.h"

namespace tarvik {
namespace {

std::string WithoutSlash(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

std::string FromEnv(const char* name) {
  const char* value = std::getenv(name);
  return value && *value == '/' ? WithoutSlash(value) : std::string();
}

// $HOME, else the home of the user's passwd entry: a start without HOME (a service, `env -i`)
// still finds the user's own folder instead of falling back to a shared one.
std::string HomeFolder() {
  if (std::string home = FromEnv("HOME"); !home.empty()) return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  if (size <= 0) size = 16384;
  std::vector<char> buffer(static_cast<std::size_t>(size));
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir ||
      found->pw_dir[0] != '/') {
    return {};
  }
  return WithoutSlash(found->pw_dir);
}

// Why a folder on the way to a lock folder lets someone else change what it holds; empty when
// only root or this user can: it belongs to one of them and nobody else may write in it, unless
// it is sticky (then nobody else may rename or remove what is ours, as in /tmp).
std::string WhyNotTrusted(const struct stat& st) {
  if (!S_ISDIR(st.st_mode)) return "not a folder";
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) return "owned by another user";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) return "open to others";
  return {};
}

// Why a lock folder itself is not private; empty when it is this user's and nobody else's to
// write.
std::string WhyNotPrivate(const struct stat& st) {
  if (!S_ISDIR(st.st_mode)) return "not a folder";
  if (st.st_uid != ::geteuid()) return "owned by another user";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "open to others";
  return {};
}

// Opens `name` in the folder open as parent, a folder and never a link; an O_PATH descriptor
// needs only search permission, as a walk down a path does.
UniqueFd OpenFolderAt(int parent, const std::string& name, std::string& why) {
  UniqueFd fd(::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.Get() >= 0) return fd;
  const int error = errno;
  struct stat st {};
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    why = S_ISLNK(st.st_mode) ? "a link" : S_ISDIR(st.st_mode) ? std::strerror(error) : "not a folder";
  } else {
    why = std::strerror(error);
  }
  return UniqueFd();
}

// Walks an absolute path without links from "/", each folder on the way trusted.
UniqueFd OpenTrustedPath(const std::string& path, std::string& why) {
  UniqueFd fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  std::string walked;
  struct stat st {};
  if (fd.Get() < 0 || ::fstat(fd.Get(), &st) != 0) {
    why = "/: " + std::string(std::strerror(errno));
    return UniqueFd();
  }
  if (std::string bad = WhyNotTrusted(st); !bad.empty()) {
    why = "/: " + bad;
    return UniqueFd();
  }
  std::size_t start = 1;
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    walked += "/" + part;
    std::string bad;
    UniqueFd next = OpenFolderAt(fd.Get(), part, bad);
    if (next.Get() >= 0 && ::fstat(next.Get(), &st) != 0) bad = std::strerror(errno);
    if (bad.empty()) bad = WhyNotTrusted(st);
    if (!bad.empty()) {
      why = walked + ": " + bad;
      return UniqueFd();
    }
    fd = std::move(next);
  }
  return fd;
}

struct Candidate {
  std::string Folder;  // absolute, no trailing "/"
  // How many of its last names may be made: 0 for the runtime folder (the session's own), 1 for
  // the folder in the temporary folder, 2 for the cache folder and "tarvik" in it.
  int Made = 0;
};

std::vector<Candidate> Candidates() {
  std::vector<Candidate> candidates;
  if (std::string runtime = FromEnv("XDG_RUNTIME_DIR"); !runtime.empty() && runtime != "/") {
    candidates.push_back({runtime, 0});
  }
  std::string cache = FromEnv("XDG_CACHE_HOME");
  if (cache.empty()) {
    const std::string home = HomeFolder();
    if (!home.empty()) cache = (home == "/" ? std::string() : home) + "/.cache";
  }
  if (!cache.empty() && cache != "/") candidates.push_back({cache + "/tarvik", 2});
  std::string temp = FromEnv("TMPDIR");
  if (temp.empty()) temp = "/tmp";
  candidates.push_back(
      {(temp == "/" ? std::string() : temp) + "/tarvik-" + IntToStr(static_cast<long long>(::geteuid())), 1});
  return candidates;
}

// The candidate opened when it is private, else -1 with why. Links above the folder are
// resolved first (a home reached through /home -> /var/home is fine) and the resolved path is
// checked, so the path said is one nobody else can redirect; the folder itself is never a link.
LockFolder OpenCandidate(const Candidate& candidate) {
  LockFolder result;
  const std::size_t slash = candidate.Folder.rfind('/');
  const std::string parent = slash == 0 ? std::string("/") : candidate.Folder.substr(0, slash);
  const std::string leaf = candidate.Folder.substr(slash + 1);
  // ~/.cache may not exist yet: made as the user's own folder would be, but only in a folder
  // nobody else can change (never a root-owned folder in another user's home kept by sudo).
  if (candidate.Made >= 2 && slash > 0) {
    const std::size_t above = parent.rfind('/');
    const std::unique_ptr<char, decltype(&std::free)> home(
        ::realpath(above == 0 ? "/" : parent.substr(0, above).c_str(), nullptr), &std::free);
    std::string ignored;
    const UniqueFd homeFd = home ? OpenTrustedPath(home.get(), ignored) : UniqueFd();
    if (homeFd.Get() >= 0) ::mkdirat(homeFd.Get(), parent.substr(above + 1).c_str(), 0700);
  }
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(parent.c_str(), nullptr), &std::free);
  if (!resolved) {
    result.Why = parent + ": " + std::strerror(errno);
    return result;
  }
  const std::string real = resolved.get();
  UniqueFd parentFd = OpenTrustedPath(real, result.Why);
  if (parentFd.Get() < 0) return result;
  if (candidate.Made >= 1) ::mkdirat(parentFd.Get(), leaf.c_str(), 0700);
  const std::string path = (real == "/" ? std::string() : real) + "/" + leaf;
  std::string why;
  UniqueFd fd = OpenFolderAt(parentFd.Get(), leaf, why);
  struct stat st {};
  if (fd.Get() >= 0 && ::fstat(fd.Get(), &st) != 0) why = std::strerror(errno);
  if (why.empty()) why = WhyNotPrivate(st);
  if (!why.empty()) {
    result.Why = path + ": " + why;
    return result;
  }
  result.Fd = std::move(fd);
  result.Path = path + "/";
  return result;
}

[[noreturn]] void FailCreate(const std::string& path, const std::string& why) {
  throw Error(FormatMessage("Cannot create file %s", path), why);
}

}  // namespace

LockFolder ChooseLockFolder() {
  LockFolder none;
  for (const Candidate& candidate : Candidates()) {
    LockFolder folder = OpenCandidate(candidate);
    if (folder.Fd.Get() >= 0) return folder;
    if (none.Path.empty() && candidate.Made > 0) none.Path = candidate.Folder + "/";
    none.Why += (none.Why.empty() ? "no private folder for locks: " : "; ") + folder.Why;
  }
  return none;
}

LockFolder RunLockFolder() {
  LockFolder folder = ChooseLockFolder();
  if (folder.Fd.Get() < 0) FailCreate(folder.Path, folder.Why);
  return folder;
}

std::string SingleCopyLockFile(const std::string& name) {
  const LockFolder folder = ChooseLockFolder();
  return folder.Fd.Get() >= 0 ? folder.Path + name + ".lock" : std::string();
}

UniqueFd OpenLockFile(int folderFd, const std::string& name, const std::string& shownPath) {
  UniqueFd fd(::openat(folderFd, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (fd.Get() < 0) FailCreate(shownPath, std::strerror(errno));
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) FailCreate(shownPath, std::strerror(errno));
  if (!S_ISREG(st.st_mode)) FailCreate(shownPath, "not a regular file");
  if (st.st_uid != ::geteuid()) FailCreate(shownPath, "owned by another user");
  return fd;
}

UniqueFd OpenLockFile(const std::string& path) {
  const std::string folder = FolderPart(path);
  const UniqueFd folderFd(::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folderFd.Get() < 0) FailCreate(path, std::strerror(errno));
  struct stat st {};
  if (::fstat(folderFd.Get(), &st) != 0) FailCreate(path, std::strerror(errno));
  if (std::string why = WhyNotPrivate(st); !why.empty()) FailCreate(path, "its folder is " + why);
  return OpenLockFile(folderFd.Get(), NamePart(path), path);
}

}  // namespace tarvik
