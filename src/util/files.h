#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvik {

// Path pieces: the folder part runs up to and including the last "/", the name part is the
// rest, the extension runs from the name part's last "." (included) to the end.
std::string FolderPart(const std::string& path);
std::string NamePart(const std::string& path);
std::string ExtPart(const std::string& path);
std::string BaseNamePart(const std::string& path);

bool FileExists(const std::string& path);    // a file, not a folder
bool FolderExists(const std::string& path);  // a folder, not a file

// True when a scratch file can be created in the folder that holds the path.
bool DriveIsWritable(const std::string& path);
// The path itself or the first of its numbered variants ("name-1.ext", ...) that is no file.
void UniqueFileName(const std::string& path, std::string& result);
std::string UniqueFileName(const std::string& path);
// The size in bytes; 0 on any failure (missing file, folder, empty text). Never opens the file.
std::int64_t FileSizeOf(const std::string& path);
// Trims and appends "/"; true when the text is empty or absolute.
bool NormalizeFolder(std::string& folder);

// Makes a folder with every missing parent; raises "Cannot create file %s" naming the folder,
// with the system's reason, when it cannot be made.
void MakeFolderPath(const std::string& folder);
// A file descriptor closed with its owner; -1 for none.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : Fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : Fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int Get() const { return Fd_; }
  int Release() {
    const int fd = Fd_;
    Fd_ = -1;
    return fd;
  }

 private:
  int Fd_;
};

// A file open for reading. Every file the program reads is opened here: without blocking and
// only when it is a regular file, so a FIFO or a device named in place of a file is refused at
// once instead of hanging the program or feeding it without end.
class ReadableFile {
 public:
  // Raises "Cannot open file %s".
  explicit ReadableFile(const std::string& path);
  // `name` inside the folder open as folderFd, not following a symbolic link at `name`; empty
  // when that is no regular file. `shownPath` names the file in messages.
  static std::optional<ReadableFile> OpenAt(int folderFd, const std::string& name, std::string shownPath);

  ReadableFile(ReadableFile&& other) noexcept;
  ReadableFile& operator=(ReadableFile&& other) noexcept;
  ReadableFile(const ReadableFile&) = delete;
  ReadableFile& operator=(const ReadableFile&) = delete;
  ~ReadableFile();

  int Fd() const { return Fd_; }
  std::int64_t Size() const { return Size_; }  // when opened
  dev_t Device() const { return Device_; }
  ino_t Inode() const { return Inode_; }
  const std::string& Path() const { return Path_; }

  // The whole content from the current position. Raises "Cannot open file %s" when it cannot
  // be read or holds more than `limit` bytes.
  std::string ReadAll(std::size_t limit = SIZE_MAX);
  std::vector<std::uint8_t> ReadAllBytes();

 private:
  ReadableFile() = default;
  template <typename Buffer>
  Buffer ReadWhole(std::size_t limit);
  static std::optional<ReadableFile> Open(int folderFd, const std::string& path, int flags, std::string shownPath,
                                          int& error);

  int Fd_ = -1;
  std::int64_t Size_ = 0;
  dev_t Device_ = 0;
  ino_t Inode_ = 0;
  std::string Path_;
};

// Reads a whole file; raises "Cannot open file %s".
std::string ReadFileBytes(const std::string& path);

// Text files (cut logs, the settings file) are read up to this size: far above any real one
// (a log of 10,000 parts takes about 1 MB), far below what would hurt to hold.
inline constexpr std::size_t MaxTextFileSize = std::size_t{16} << 20;
// Reads a whole text file; raises "Cannot open file %s", also for a file above MaxTextFileSize.
std::string ReadTextFile(const std::string& path);

// Why an existing file at path may not be replaced (a folder, no regular file, no write bits,
// no write access); empty when nothing stands in the way or nothing is there. A file without
// write bits is read-only for everyone, root included, as on Windows: replacing by rename
// would otherwise ignore its mode.
std::optional<std::string> ReplaceProblem(const std::string& path);
// The same for `name` in the folder open as folderFd.
std::optional<std::string> ReplaceProblemAt(int folderFd, const std::string& name);
// Raises "Cannot create file %s" when ReplaceProblem names a problem.
void CheckReplaceable(const std::string& path);

enum class TemporaryKind {
  Unnamed,  // O_TMPFILE: nothing is left when the process dies; named where the folder cannot
  Named,    // a hidden ".NAME.tmp-XXXXXX" beside the target
};

// A written file waiting to be placed may stay open and unnamed, so that a run killed before
// placing leaves nothing of it. So many such files at most in the process: a quarter of the
// soft limit of descriptors, never above 1024 (256 under the usual limit of 1024), which leaves
// the rest to the writers at work and to everything else; beyond it a file waits under a name.
class OpenWaitSlot {
 public:
  OpenWaitSlot() = default;
  // An empty slot when every one is taken.
  static OpenWaitSlot Take();
  static int Budget();

  OpenWaitSlot(OpenWaitSlot&& other) noexcept : Taken_(std::exchange(other.Taken_, false)) {}
  OpenWaitSlot& operator=(OpenWaitSlot&& other) noexcept;
  OpenWaitSlot(const OpenWaitSlot&) = delete;
  OpenWaitSlot& operator=(const OpenWaitSlot&) = delete;
  ~OpenWaitSlot();

  explicit operator bool() const { return Taken_; }

 private:
  bool Taken_ = false;
};

class WorkFolder;

// Writes a file under a temporary in the same folder and puts it in place on Commit(), so a
// failed write leaves an older file of that name whole, and a killed process leaves nothing
// (named temporaries excepted, which the next run on the same target removes). A replaced file
// keeps its permission bits. Names are made relative to the folder held open, never through a
// path. Raises "Cannot create file %s" naming `path` when the file cannot be created, written
// or may not be replaced (ReplaceProblem).
// With a stage (a run's WorkFolder, which outlives the writer), an unnamed file is made in the
// target folder and Commit hands it to the stage to wait, under its name, until the stage
// places it; a named temporary lies in the stage's hidden folder. Messages, the replace check
// and the mode still go by `path`.
class AtomicFileWriter {
 public:
  explicit AtomicFileWriter(std::string path, TemporaryKind kind = TemporaryKind::Unnamed, WorkFolder* stage = nullptr);
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  void Write(const void* data, std::size_t size);
  void Write(std::string_view bytes) { Write(bytes.data(), bytes.size()); }
  // Writes at a position from the file's start, for formats whose rows are stored bottom up.
  void WriteAt(std::uint64_t offset, const void* data, std::size_t size);
  // Ends the writing. The file then waits for its Commit without a descriptor, under a hidden
  // name, so that many written files can wait; a staged unnamed file keeps its descriptor
  // instead while an OpenWaitSlot is free.
  void Close();
  // Puts the file in place under another name in the same folder when committed.
  void Retarget(std::string path);
  void Commit();

  bool Unnamed() const { return TempName_.empty(); }
  // The bytes written.
  std::int64_t Size() const;

 private:
  [[noreturn]] void Fail(int error);
  // The folder names are made in: the target's, or the stage's hidden one.
  int NameFolder();
  void CloseFd();

  std::string Path_;
  std::string Name_;  // what Commit names the file in NameFolder
  WorkFolder* Stage_ = nullptr;
  UniqueFd Folder_;       // the target's folder, without a stage
  int TempFolder_ = -1;   // where TempName_ lies
  std::string TempName_;  // a named temporary
  int Fd_ = -1;
  OpenWaitSlot Slot_;  // a closed staged file keeping its descriptor
  std::int64_t Size_ = 0;
  bool Committed_ = false;
};

// Gives the open file fd the name `name` in the folder open as folderFd, replacing a file of
// that name; raises "Cannot create file %s" naming shownPath.
void LinkOpenFile(int fd, int folderFd, const std::string& name, const std::string& shownPath);

void WriteFileAtomic(const std::string& path, std::string_view bytes);

// The name a named temporary of a file called `name` gets, without its random tail.
std::string TemporaryNamePrefix(const std::string& name);
// Removes the named temporaries in folder whose file's name `belongs` accepts: what a killed
// run on that target left. Gives how many were removed.
int RemoveStaleTemporaries(const std::string& folder, const std::function<bool(std::string_view)>& belongs);

// Six letters or digits, random enough that two writers never pick the same name twice.
std::string RandomTail();
inline constexpr std::size_t RandomTailSize = 6;
bool IsRandomTail(std::string_view text);

}  // namespace tarvik
