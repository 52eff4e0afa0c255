#include "util/target_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "util/error.h"
#include "util/lock_folder.h"
#include "util/strings.h"

namespace tarvik {
namespace {

[[noreturn]] void FailCreate(const std::string& path, int error) {
  throw Error(FormatMessage("Cannot create file %s", path), std::strerror(error));
}

std::string Hex(std::uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
  return text;
}

// FNV-1a: names of any bytes and length become a short file name.
std::uint64_t NameHash(const std::string& name) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (char c : name) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ull;
  }
  return hash;
}

}  // namespace

TargetLock::TargetLock(const std::string& folder, const std::string& baseName) {
  const std::string where = folder.empty() ? std::string(".") : folder;
  struct stat target {};
  if (::stat(where.c_str(), &target) != 0) FailCreate(folder, errno);
  if (!S_ISDIR(target.st_mode)) FailCreate(folder, ENOTDIR);
  LockFolder lockFolder = RunLockFolder();
  Folder_ = std::move(lockFolder.Fd);
  Name_ = "tarvik-run-" + Hex(target.st_dev) + "-" + Hex(target.st_ino) + "-" + Hex(NameHash(baseName)) + ".lock";
  const std::string path = lockFolder.Path + Name_;
  // The lock file is removed at the end of a run; a run that opened it just before that holds
  // a file no longer there, so the lock counts only when its file is still the one named.
  for (int attempt = 0; attempt < 100; ++attempt) {
    UniqueFd fd = OpenLockFile(Folder_.Get(), Name_, path);
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      if (error == EWOULDBLOCK) {
        throw RunRefused(FormatMessage(TargetBusyMessage, folder + baseName), "another run holds " + path);
      }
      FailCreate(path, error);
    }
    struct stat held {};
    struct stat named {};
    if (::fstat(fd.Get(), &held) == 0 && ::fstatat(Folder_.Get(), Name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      Fd_ = std::move(fd);
      return;
    }
  }
  FailCreate(path, EAGAIN);
}

TargetLock::~TargetLock() {
  // Unlinked while still held, so nobody can take the name's lock in between.
  ::unlinkat(Folder_.Get(), Name_.c_str(), 0);
}

}  // namespace tarvik
