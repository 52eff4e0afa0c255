#include "util/lock_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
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

// The folder as it is opened, never through a link: a folder of this user's, closed to others.
bool IsPrivateFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  const bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
  ::close(fd);
  return ok;
}

// The folders tried in turn when there is no runtime folder; the parent of the last is made too.
std::vector<std::string> Candidates() {
  std::string temp = FromEnv("TMPDIR");
  if (temp.empty()) temp = "/tmp";
  std::string cache = FromEnv("XDG_CACHE_HOME");
  if (cache.empty()) {
    const std::string home = FromEnv("HOME");
    if (!home.empty()) cache = home + "/.cache";
  }
  std::vector<std::string> folders{WithoutSlash(temp) + "/tarvik-" + IntToStr(static_cast<long long>(::geteuid()))};
  if (!cache.empty()) folders.push_back(cache + "/tarvik");
  return folders;
}

std::string RuntimeFolder() {
  const std::string runtime = FromEnv("XDG_RUNTIME_DIR");
  struct stat st {};
  if (!runtime.empty() && ::stat(runtime.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return runtime + "/";
  return {};
}

// The first candidate that is, or is made, private; empty when none is.
std::string PrivateFolder(const std::vector<std::string>& candidates) {
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const std::string& folder = candidates[i];
    if (i + 1 == candidates.size()) {
      // ~/.cache may not exist yet; made as a user's own folder would be.
      const std::string parent = folder.substr(0, folder.rfind('/'));
      if (!parent.empty()) ::mkdir(parent.c_str(), 0700);
    }
    ::mkdir(folder.c_str(), 0700);
    if (IsPrivateFolder(folder)) return folder + "/";
  }
  return {};
}

}  // namespace

std::string RunLockFolder() {
  if (std::string runtime = RuntimeFolder(); !runtime.empty()) return runtime;
  const std::vector<std::string> candidates = Candidates();
  if (std::string folder = PrivateFolder(candidates); !folder.empty()) return folder;
  throw Error(FormatMessage("Cannot create file %s", candidates.front() + "/"),
              "a link, a file or a folder of another user, or one open to others, is in the way");
}

std::string SingleCopyLockFile(const std::string& name) {
  if (std::string runtime = RuntimeFolder(); !runtime.empty()) return runtime + name + ".lock";
  const std::vector<std::string> candidates = Candidates();
  if (std::string folder = PrivateFolder(candidates); !folder.empty()) return folder + name + ".lock";
  return candidates.front() + "/" + name + ".lock";
}

}  // namespace tarvik
