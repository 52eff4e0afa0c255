#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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
// The size in bytes; 0 on any failure (missing file, folder, empty text).
std::int64_t FileSizeOf(const std::string& path);
// Trims and appends "/"; true when the text is empty or absolute.
bool NormalizeFolder(std::string& folder);

// Makes a folder with every missing parent; raises "Cannot create file %s" naming the folder,
// with the system's reason, when it cannot be made.
void MakeFolderPath(const std::string& folder);

// Reads a whole file; raises "Cannot open file %s".
std::string ReadFileBytes(const std::string& path);

// Writes a file under a temporary name in the same folder and renames it into place on
// Commit(), so a failed write leaves an older file of that name whole. Raises
// "Cannot create file %s" when the file cannot be created or written.
class AtomicFileWriter {
 public:
  explicit AtomicFileWriter(std::string path);
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  void Write(const void* data, std::size_t size);
  void Write(std::string_view bytes) { Write(bytes.data(), bytes.size()); }
  void Commit();

 private:
  [[noreturn]] void Fail();

  std::string Path_;
  std::string TempPath_;
  int Fd_ = -1;
  bool Committed_ = false;
};

void WriteFileAtomic(const std::string& path, std::string_view bytes);

}  // namespace tarvik
