#include "util/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <sstream>

#include "util/error.h"
#include "util/strings.h"

namespace tarvik {

std::string FolderPart(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string NamePart(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ExtPart(const std::string& path) {
  const std::string name = NamePart(path);
  const auto dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string BaseNamePart(const std::string& path) {
  const std::string name = NamePart(path);
  return name.substr(0, name.size() - ExtPart(path).size());
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool FolderExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool DriveIsWritable(const std::string& path) {
  const std::string trimmed = Trimmed(path);
  if (trimmed.empty()) return false;
  std::string folder = FolderExists(trimmed) ? trimmed : FolderPart(trimmed);
  if (folder.empty()) folder = "./";
  if (folder.back() != '/') folder += '/';
  const std::string scratch = UniqueFileName(folder + "~!789.~~~");
  const int fd = ::open(scratch.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(scratch.c_str());
  return true;
}

void UniqueFileName(const std::string& path, std::string& result) {
  result = path;
  const std::string folder = FolderPart(path);
  const std::string base = BaseNamePart(path);
  const std::string ext = ExtPart(path);
  std::string candidate = path;
  for (int counter = 1;; ++counter) {
    if (!FileExists(candidate)) {
      result = candidate;
      return;
    }
    candidate = folder + base + "-" + std::to_string(counter) + ext;
    if (counter >= 999999) return;
  }
}

std::string UniqueFileName(const std::string& path) {
  std::string result;
  UniqueFileName(path, result);
  return result;
}

std::int64_t FileSizeOf(const std::string& path) {
  const std::string trimmed = Trimmed(path);
  if (!FileExists(trimmed)) return 0;
  const int fd = ::open(trimmed.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st {};
  const std::int64_t size = ::fstat(fd, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
  ::close(fd);
  return size;
}

bool NormalizeFolder(std::string& folder) {
  TrimSpaces(folder);
  if (folder.empty()) return true;
  if (folder.back() != '/') folder += '/';
  return folder.front() == '/';
}

void MakeFolderPath(const std::string& folder) {
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path), ec);
  if (FolderExists(path)) return;
  if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
  throw Error(FormatMessage("Cannot create file %s", folder), ec.message());
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in || FolderExists(path)) throw Error(FormatMessage("Cannot open file %s", path));
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) throw Error(FormatMessage("Cannot open file %s", path));
  return out.str();
}

AtomicFileWriter::AtomicFileWriter(std::string path) : Path_(std::move(path)) {
  std::string folder = FolderPart(Path_);
  TempPath_ = folder + "." + NamePart(Path_) + ".tmp-XXXXXX";
  Fd_ = ::mkstemp(TempPath_.data());
  if (Fd_ < 0) {
    TempPath_.clear();
    throw Error(FormatMessage("Cannot create file %s", Path_), std::strerror(errno));
  }
  // mkstemp makes the file private; give it the mode a plain create would.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(Fd_, 0666 & ~mask);
}

AtomicFileWriter::~AtomicFileWriter() {
  if (Fd_ >= 0) ::close(Fd_);
  if (!Committed_ && !TempPath_.empty()) ::unlink(TempPath_.c_str());
}

void AtomicFileWriter::Fail() {
  const std::string detail = std::strerror(errno);
  throw Error(FormatMessage("Cannot create file %s", Path_), detail);
}

void AtomicFileWriter::Write(const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(Fd_, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail();
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

void AtomicFileWriter::Commit() {
  const int fd = Fd_;
  Fd_ = -1;
  if (::close(fd) != 0) Fail();
  if (::rename(TempPath_.c_str(), Path_.c_str()) != 0) Fail();
  Committed_ = true;
}

void WriteFileAtomic(const std::string& path, std::string_view bytes) {
  AtomicFileWriter writer(path);
  writer.Write(bytes);
  writer.Commit();
}

}  // namespace tarvik
