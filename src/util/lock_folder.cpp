#include "util/lock_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "util/error.h"
#include "util/strings.h"

namespace tarvik {
namespace {

[[noreturn]] void FailCreate(const std::string& path, int error) {
  throw Error(FormatMessage("Cannot create file %s", path), std::strerror(error));
}

std::string WithSlash(std::string folder) {
  if (folder.back() != '/') folder += '/';
  return folder;
}

// $XDG_RUNTIME_DIR ending in "/"; empty when unset or empty.
std::string RuntimeFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime && *runtime ? WithSlash(runtime) : std::string();
}

std::string UserId() { return IntToStr(static_cast<long long>(::getuid())); }

}  // namespace

std::string RunLockFolder() {
  if (const std::string runtime = RuntimeFolder(); !runtime.empty() && runtime.front() == '/') {
    struct stat st {};
    if (::stat(runtime.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return runtime;
  }
  std::string temp = "/tmp";
  if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir && *tmpdir == '/') temp = tmpdir;
  if (temp.back() == '/') temp.pop_back();
  // A shared temporary folder: only a folder of our own, closed to others, holds our locks.
  const std::string folder = temp + "/tarvik-" + UserId() + "/";
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) FailCreate(folder, errno);
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) FailCreate(folder, errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) FailCreate(folder, EPERM);
  return folder;
}

std::string SingleCopyLockFile(const std::string& name) {
  if (const std::string runtime = RuntimeFolder(); !runtime.empty()) return runtime + name + ".lock";
  std::error_code ec;
  std::string folder = std::filesystem::temp_directory_path(ec).string();
  if (folder.empty()) folder = "/tmp";
  return WithSlash(folder) + name + "-" + UserId() + ".lock";
}

}  // namespace tarvik
