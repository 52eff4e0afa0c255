/*
 * Splits and checks paths, reads regular files whole, and writes files so that a target name
 * changes over in one step. AtomicFileWriter sends data to an unnamed or hidden temporary; the
 * caller writes, may call Close or Retarget, then calls Commit, which links, renames or hands the
 * file to a stage. A writer destroyed without Commit discards its temporary. Descriptors move
 * between owners, with -1 left behind in the one that gave its descriptor up. OpenWaitSlot objects
 * share one process-wide atomic count that limits how many finished files stay open.
 */
#include "util/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <utility>

#include "util/error.h"
#include "util/strings.h"
#include "util/work_folder.h"

namespace tarvik {

// The slash stays with the folder, so FolderPart plus NamePart gives the path back unchanged:
// "/a/b.txt" splits into "/a/" and "b.txt", and "b.txt" alone has an empty folder part.
std::string FolderPart(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string NamePart(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Searching the name part alone keeps a dot in a folder from counting: "/v1.2/readme" has no
// extension. A name such as ".profile" is all extension and leaves BaseNamePart empty.
std::string ExtPart(const std::string& path) {
  const std::string name = NamePart(path);
  const auto dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string BaseNamePart(const std::string& path) {
  const std::string name = NamePart(path);
  return name.substr(0, name.size() - ExtPart(path).size());
}

// stat follows links, so a link to a file counts and a dangling link does not. Anything but a
// folder passes, a FIFO or device included.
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
  // A path that is no existing folder is taken as a file name, so its parent is tried; a bare name
  // leads to the current folder.
  std::string folder = FolderExists(trimmed) ? trimmed : FolderPart(trimmed);
  if (folder.empty()) folder = "./";
  if (folder.back() != '/') folder += '/';
  const std::string scratch = UniqueFileName(folder + "~!789.~~~");
  // O_EXCL makes the open fail if the name appeared after UniqueFileName looked, so the unlink
  // below removes just the file made here.
  const int fd = ::open(scratch.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(scratch.c_str());
  return true;
}

void UniqueFileName(const std::string& path, std::string& result) {
  // Holds the path as given from the start, since that is what the caller gets if the numbering
  // runs out.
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
    // The number goes before the extension: if "/a/log.txt" and "/a/log-1.txt" exist, the third
    // check is for "/a/log-2.txt".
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
  // stat only: opening a FIFO to learn its size would wait for a writer.
  struct stat st {};
  const std::string trimmed = Trimmed(path);
  if (trimmed.empty() || ::stat(trimmed.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<std::int64_t>(st.st_size);
}

// The text is changed even when the answer is false: " data " becomes "data/" and gives false,
// while " /data " becomes "/data/" and gives true.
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
  // Success is judged by the folder being there, not by ec, so one that another process made
  // meanwhile is accepted. If no error was reported either, the next line supplies a reason for
  // the message.
  if (FolderExists(path)) return;
  if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
  throw Error(FormatMessage("Cannot create file %s", folder), ec.message());
}

namespace {

[[noreturn]] void FailOpen(const std::string& path, std::string detail) {
  throw Error(FormatMessage("Cannot open file %s", path), std::move(detail));
}

// Open reports 0 when the file opened but was no regular file, a case errno has no value for.
std::string ErrorText(int error) {
  return error == 0 ? std::string("not a regular file") : std::string(std::strerror(error));
}

// Whole multiples read as MiB, so 16777216 gives "16 MiB"; 1000 gives "1000 bytes".
std::string SizeText(std::size_t bytes) {
  constexpr std::size_t MiB = std::size_t{1} << 20;
  return bytes % MiB == 0 ? std::to_string(bytes / MiB) + " MiB" : std::to_string(bytes) + " bytes";
}

}  // namespace

// The descriptor held so far is closed before the new one is taken over; the self check keeps a
// self-move from closing the descriptor it should keep.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (Fd_ >= 0) ::close(Fd_);
    Fd_ = other.Release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (Fd_ >= 0) ::close(Fd_);
}

// On an empty result, error holds the errno of the failed open, EISDIR for a folder, or 0 for
// another file that is not regular or could not be examined.
std::optional<ReadableFile> ReadableFile::Open(int folderFd, const std::string& path, int flags, std::string shownPath,
                                               int& error) {
  error = 0;
  // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer, and is then refused.
  const int fd = ::openat(folderFd, path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | flags);
  if (fd < 0) {
    error = errno;
    return std::nullopt;
  }
  struct stat st {};
  // The type is checked on the open descriptor rather than by path, so the file checked is the one
  // that will be read even if the name changes hands meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = S_ISDIR(st.st_mode) ? EISDIR : 0;
    ::close(fd);
    return std::nullopt;
  }
  // The flag was needed for the open alone; clearing it gives later reads ordinary blocking
  // behaviour.
  const int status = ::fcntl(fd, F_GETFL);
  if (status >= 0) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  ReadableFile file;
  file.Fd_ = fd;
  file.Size_ = static_cast<std::int64_t>(st.st_size);
  file.Device_ = st.st_dev;
  file.Inode_ = st.st_ino;
  file.Path_ = std::move(shownPath);
  return file;
}

ReadableFile::ReadableFile(const std::string& path) {
  int error = 0;
  // An empty path is not passed to Open; the next line reports it as ENOENT, the same reason a
  // missing file gets.
  auto file = path.empty() ? std::nullopt : Open(AT_FDCWD, path, 0, path, error);
  if (!file) FailOpen(path, ErrorText(path.empty() ? ENOENT : error));
  *this = std::move(*file);
}

std::optional<ReadableFile> ReadableFile::OpenAt(int folderFd, const std::string& name, std::string shownPath) {
  int error = 0;
  // The reason for a failure is dropped here: callers learn only that there is no regular file to
  // read.
  return Open(folderFd, name, O_NOFOLLOW, std::move(shownPath), error);
}

ReadableFile::ReadableFile(ReadableFile&& other) noexcept
    : Fd_(std::exchange(other.Fd_, -1)), Size_(other.Size_), Device_(other.Device_), Inode_(other.Inode_),
      Path_(std::move(other.Path_)) {}

// Taking the descriptor leaves -1 in the source, so its destructor closes nothing and the file is
// closed once.
ReadableFile& ReadableFile::operator=(ReadableFile&& other) noexcept {
  if (this != &other) {
    if (Fd_ >= 0) ::close(Fd_);
    Fd_ = std::exchange(other.Fd_, -1);
    Size_ = other.Size_;
    Device_ = other.Device_;
    Inode_ = other.Inode_;
    Path_ = std::move(other.Path_);
  }
  return *this;
}

ReadableFile::~ReadableFile() {
  if (Fd_ >= 0) ::close(Fd_);
}

// The one read of a whole file, into a string or a byte vector.
template <typename Buffer>
Buffer ReadableFile::ReadWhole(std::size_t limit) {
  const std::string tooLarge = "the file is larger than " + SizeText(limit);
  if (Size_ > 0 && static_cast<std::uint64_t>(Size_) > limit) FailOpen(Path_, tooLarge);
  // One byte more than the size, so the end shows without growing; files may lie about it.
  const std::size_t cap = limit < SIZE_MAX ? limit + 1 : SIZE_MAX;
  // A 10-byte file gets 11 bytes: the first read can fill 10, and the next finds the end with room
  // to spare. A reported size of 0 starts with one byte, and the buffer doubles from there if data
  // comes after all.
  Buffer data(std::min(static_cast<std::size_t>(std::max<std::int64_t>(Size_, 0)), cap - 1) + 1, 0);
  std::size_t done = 0;
  for (;;) {
    if (done == data.size()) {
      // A full buffer at its cap holds limit + 1 bytes and fails here, so the resize below makes
      // room whenever it is reached and read is not asked for zero bytes, which would look like
      // the end.
      if (done > limit) FailOpen(Path_, tooLarge);
      data.resize(std::min(data.size() * 2, cap));
    }
    const ssize_t count = ::read(Fd_, data.data() + done, data.size() - done);
    // A signal that interrupts the read before any data arrives is no failure; the same position
    // is tried again.
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) FailOpen(Path_, std::strerror(errno));
    if (count == 0) break;
    done += static_cast<std::size_t>(count);
  }
  if (done > limit) FailOpen(Path_, tooLarge);
  data.resize(done);
  return data;
}

std::string ReadableFile::ReadAll(std::size_t limit) { return ReadWhole<std::string>(limit); }

std::vector<std::uint8_t> ReadableFile::ReadAllBytes() { return ReadWhole<std::vector<std::uint8_t>>(SIZE_MAX); }

std::string ReadFileBytes(const std::string& path) { return ReadableFile(path).ReadAll(); }

std::string ReadTextFile(const std::string& path) { return ReadableFile(path).ReadAll(MaxTextFileSize); }

namespace {

// The callback runs last, and errno is read straight after it, so the text belongs to the access
// check. The mode test comes first because access would let root through on a file of mode 0444.
std::optional<std::string> ReplaceProblemOf(const struct stat& st, const std::function<int()>& writable) {
  if (S_ISDIR(st.st_mode)) return "is a folder";
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return "the file is read-only";
  if (writable() != 0) return std::string(std::strerror(errno));
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ReplaceProblem(const std::string& path) {
  struct stat st {};
  // A failed stat counts as nothing to replace; whatever is really wrong with the path then shows
  // when the file is created.
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  return ReplaceProblemOf(st, [&path] { return ::access(path.c_str(), W_OK); });
}

std::optional<std::string> ReplaceProblemAt(int folderFd, const std::string& name) {
  // Flags of 0 follow a link at the name, so as in ReplaceProblem the judgement is about the file
  // the link leads to.
  struct stat st {};
  if (name.empty() || ::fstatat(folderFd, name.c_str(), &st, 0) != 0) return std::nullopt;
  return ReplaceProblemOf(st, [&] { return ::faccessat(folderFd, name.c_str(), W_OK, 0); });
}

void CheckReplaceable(const std::string& path) {
  if (auto problem = ReplaceProblem(path)) throw Error(FormatMessage("Cannot create file %s", path), *problem);
}

std::string RandomTail() {
  static constexpr char Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static std::atomic<std::uint64_t> counter{0};
  std::uint64_t bits = 0;
  // GRND_NONBLOCK returns at once if the system's random pool is not ready yet. The fallback mixes
  // process id, time and a counter, so calls within the same second still differ in their input.
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    bits = (static_cast<std::uint64_t>(::getpid()) << 32) ^ static_cast<std::uint64_t>(std::time(nullptr)) ^
           (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
  }
  std::string tail;
  // Takes base-62 digits, lowest first: bits of 63 would give "BBAAAA". Six digits allow about 57
  // billion tails; callers still handle a name that is taken.
  for (std::size_t i = 0; i < RandomTailSize; ++i, bits /= 62) tail += Letters[bits % 62];
  return tail;
}

bool IsRandomTail(std::string_view text) {
  // The cast matters because isalnum is undefined for negative char values, which bytes above 127
  // can be.
  return text.size() == RandomTailSize &&
         std::all_of(text.begin(), text.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

namespace {

std::string FolderOf(const std::string& path) {
  const std::string folder = FolderPart(path);
  return folder.empty() ? std::string("./") : folder;
}

// Linking an unnamed temporary into place goes through /proc/self/fd; without /proc the
// temporary could never be named, so named ones serve instead.
bool CanNameUnnamedFiles() {
  static const bool usable = ::access("/proc/self/fd", X_OK) == 0;
  return usable;
}

// Gives 0 or the errno. AT_SYMLINK_FOLLOW is essential: the /proc entry is itself a link, and the
// open file behind it is what must get the name.
int LinkOpen(int fd, int folderFd, const std::string& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), folderFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

// Names an open file under a free hidden name beside `name`; gives that name, or the error.
std::string LinkUnderTemporaryName(int fd, int folderFd, const std::string& name, int& error) {
  const std::string prefix = TemporaryNamePrefix(name);
  for (int attempt = 0;; ++attempt) {
    std::string named = prefix + RandomTail();
    error = LinkOpen(fd, folderFd, named);
    if (error == 0) return named;
    // Only a taken name is worth another tail; any other error would repeat. An empty result
    // leaves the last errno in error for the caller.
    if (error != EEXIST || attempt >= 100) return {};
  }
}

constexpr int MostOpenWaiting = 1024;
std::atomic<int> OpenWaiting{0};

}  // namespace

std::string TemporaryNamePrefix(const std::string& name) { return "." + name + ".tmp-"; }

int OpenWaitSlot::Budget() {
  // Worked out on the first call and kept, so later changes to the limit have no effect. A soft
  // limit of 8192 gives 2048, cut to 1024.
  static const int budget = [] {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return MostOpenWaiting;
    return static_cast<int>(std::min<rlim_t>(MostOpenWaiting, limit.rlim_cur / 4));
  }();
  return budget;
}

OpenWaitSlot OpenWaitSlot::Take() {
  OpenWaitSlot slot;
  // Counting before comparing keeps two threads from both getting the last slot. With a budget of
  // 256, the caller that saw 255 gets it; one that saw 256 takes its count back.
  if (OpenWaiting.fetch_add(1) < Budget()) {
    slot.Taken_ = true;
  } else {
    OpenWaiting.fetch_sub(1);
  }
  return slot;
}

OpenWaitSlot& OpenWaitSlot::operator=(OpenWaitSlot&& other) noexcept {
  if (this != &other) {
    // A slot already held goes back to the count first, so assigning an empty slot is how CloseFd
    // releases one.
    if (Taken_) OpenWaiting.fetch_sub(1);
    Taken_ = std::exchange(other.Taken_, false);
  }
  return *this;
}

OpenWaitSlot::~OpenWaitSlot() {
  if (Taken_) OpenWaiting.fetch_sub(1);
}

void LinkOpenFile(int fd, int folderFd, const std::string& name, const std::string& shownPath) {
  int error = LinkOpen(fd, folderFd, name);
  if (error == 0) return;
  if (error == EEXIST) {
    // linkat never replaces: link under a free name, then rename over the old file. Only a kill
    // between the two leaves that name, which the next run on the target removes.
    const std::string named = LinkUnderTemporaryName(fd, folderFd, name, error);
    // After a failed rename the temporary name is removed again, and errno is saved first because
    // unlinkat may overwrite it.
    if (!named.empty()) {
      if (::renameat(folderFd, named.c_str(), folderFd, name.c_str()) == 0) return;
      error = errno;
      ::unlinkat(folderFd, named.c_str(), 0);
    }
  }
  throw Error(FormatMessage("Cannot create file %s", shownPath), std::strerror(error));
}

AtomicFileWriter::AtomicFileWriter(std::string path, TemporaryKind kind, WorkFolder* stage)
    : Path_(std::move(path)), Name_(NamePart(Path_)), Stage_(stage) {
  // Refusing here, before any temporary exists, leaves nothing to clean up.
  CheckReplaceable(Path_);
  if (!Stage_) {
    // The folder is the user's choice: opened by its path once, then only relative to it.
    Folder_ = UniqueFd(::open(FolderOf(Path_).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (Folder_.Get() < 0) Fail(errno);
  }
  const int target = Stage_ ? Stage_->TargetFd() : Folder_.Get();
  struct stat old {};
  // Remembers whether there is an old regular file, whose mode is copied to the temporary further
  // down.
  const bool replacing = ::fstatat(target, Name_.c_str(), &old, 0) == 0 && S_ISREG(old.st_mode);
  if (kind == TemporaryKind::Unnamed && CanNameUnnamedFiles()) {
    Fd_ = ::openat(target, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  }
  if (Fd_ < 0) {
    // A file system without O_TMPFILE: a hidden name, made with the mode a plain create gives.
    TempFolder_ = NameFolder();
    for (int attempt = 0; attempt < 100 && Fd_ < 0; ++attempt) {
      TempName_ = TemporaryNamePrefix(Name_) + RandomTail();
      Fd_ = ::openat(TempFolder_, TempName_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      // Only a name collision is retried, up to 100 times; any other error ends the loop with
      // errno still describing it.
      if (Fd_ < 0 && errno != EEXIST) break;
    }
    if (Fd_ < 0) {
      const int error = errno;
      TempName_.clear();
      Fail(error);
    }
  }
  // Set explicitly because the umask cuts the mode given at creation: an old file of 0664 would
  // come back as 0644 under umask 022. The mask leaves out set-id and sticky bits.
  if (replacing) ::fchmod(Fd_, old.st_mode & 0777);
}

AtomicFileWriter::~AtomicFileWriter() {
  if (Fd_ >= 0) ::close(Fd_);
  // An unnamed temporary disappears with the close above; a named one must be unlinked, unless
  // Commit has already moved it into place.
  if (!Committed_ && !TempName_.empty()) ::unlinkat(TempFolder_, TempName_.c_str(), 0);
}

void AtomicFileWriter::Fail(int error) {
  throw Error(FormatMessage("Cannot create file %s", Path_), std::strerror(error));
}

int AtomicFileWriter::NameFolder() { return Stage_ ? Stage_->FolderFd(Path_) : Folder_.Get(); }

// While the file is open its real size is asked for, since WriteAt may overwrite bytes or leave
// gaps and a sum of the writes would be wrong. After closing, the saved value serves.
std::int64_t AtomicFileWriter::Size() const {
  struct stat st {};
  if (Fd_ >= 0 && ::fstat(Fd_, &st) == 0) return static_cast<std::int64_t>(st.st_size);
  return Size_;
}

void AtomicFileWriter::CloseFd() {
  Size_ = Size();
  // Fd_ is cleared before close so that a failing close is not repeated by the destructor. The
  // result matters, as some file systems report a failed write only then.
  const int fd = std::exchange(Fd_, -1);
  Slot_ = OpenWaitSlot();
  if (::close(fd) != 0) Fail(errno);
}

void AtomicFileWriter::Write(const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    // write may accept fewer bytes than asked; the loop moves on by what was taken and sends the
    // rest.
    const ssize_t n = ::write(Fd_, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(errno);
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

void AtomicFileWriter::WriteAt(std::uint64_t offset, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    // pwrite leaves the file position alone, so calls to Write continue where the last Write
    // ended.
    const ssize_t n = ::pwrite(Fd_, p, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(errno);
    }
    p += n;
    offset += static_cast<std::uint64_t>(n);
    size -= static_cast<std::size_t>(n);
  }
}

void AtomicFileWriter::Close() {
  // A second call is harmless: the descriptor is gone, or the slot already held is kept.
  if (Fd_ < 0) return;
  if (TempName_.empty()) {
    if (Stage_ && !Slot_) Slot_ = OpenWaitSlot::Take();
    // Fd_ stays open here, which is how Commit later recognises a file it can hand to the stage
    // unnamed.
    if (Slot_) return;
    // An unnamed file lasts only while it is open: it takes a hidden name first.
    TempFolder_ = NameFolder();
    int error = 0;
    TempName_ = LinkUnderTemporaryName(Fd_, TempFolder_, Name_, error);
    if (TempName_.empty()) Fail(error);
  }
  CloseFd();
}

void AtomicFileWriter::Retarget(std::string path) {
  // Checked before the members change, so a refusal leaves the writer aimed at its old target. The
  // open folder is not reopened, hence the same-folder rule.
  CheckReplaceable(path);
  Path_ = std::move(path);
  Name_ = NamePart(Path_);
}

void AtomicFileWriter::Commit() {
  if (Stage_ && Fd_ >= 0 && TempName_.empty()) {
    // Unnamed, it waits in the stage: open while a slot is free, so a kill leaves nothing.
    Size_ = Size();
    // From here the descriptor is no longer the writer's, so its destructor will not close a file
    // the stage is holding.
    UniqueFd file(std::exchange(Fd_, -1));
    Stage_->Keep(Name_, std::move(file), std::move(Slot_), Path_);
    Committed_ = true;
    return;
  }
  if (Fd_ >= 0) {
    // An unnamed file is linked while still open, because closing it first would destroy it. A
    // named one is just closed, then renamed below.
    if (TempName_.empty()) LinkOpenFile(Fd_, NameFolder(), Name_, Path_);
    CloseFd();
  }
  // Reached with a name both for temporaries named from the start and for those Close had to name.
  // The rename replaces an old file in one step.
  if (!TempName_.empty() && ::renameat(TempFolder_, TempName_.c_str(), NameFolder(), Name_.c_str()) != 0) {
    Fail(errno);
  }
  Committed_ = true;
}

void WriteFileAtomic(const std::string& path, std::string_view bytes) {
  // If Write or Commit throws, the writer's destructor discards the temporary and the old file
  // stays.
  AtomicFileWriter writer(path);
  writer.Write(bytes);
  writer.Commit();
}

int RemoveStaleTemporaries(const std::string& folder, const std::function<bool(std::string_view)>& belongs) {
  const std::string where = folder.empty() ? std::string(".") : folder;
  DIR* dir = ::opendir(where.c_str());
  if (!dir) return 0;
  const int dirFd = ::dirfd(dir);
  constexpr std::string_view Marker = ".tmp-";
  int removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    constexpr std::size_t TailSize = RandomTailSize;
    // The shortest match has 13 characters: the dot, one character of a name, the 5 of the marker
    // and the 6 of the tail. This also keeps the subtractions below from wrapping round.
    if (name.size() < 1 + Marker.size() + TailSize + 1 || name.front() != '.') continue;
    if (name.substr(name.size() - TailSize - Marker.size(), Marker.size()) != Marker ||
        !IsRandomTail(name.substr(name.size() - TailSize))) {
      continue;
    }
    // The pieces are measured from the end, so ".log.txt.tmp-Ab12Cd" hands "log.txt" to belongs,
    // and a name that itself contains the marker still splits correctly.
    if (!belongs(name.substr(1, name.size() - 1 - Marker.size() - TailSize))) continue;
    struct stat st {};
    const std::string file(name);
    // A link, folder or other special entry that matches the pattern is left alone, and a file
    // that cannot be removed is simply not counted.
    if (::fstatat(dirFd, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        ::unlinkat(dirFd, file.c_str(), 0) == 0) {
      ++removed;
    }
  }
  ::closedir(dir);
  return removed;
}

}  // namespace tarvik
