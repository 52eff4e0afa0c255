/*
 * Builds a cut's log in memory as INI lines, saves it, and reads it back for the stick. On the
 * writing side BeginCutLog comes first, AddCutLogPart appends a section per part, and SaveCutLog
 * writes the lines and fills in the stop time and the file count. An empty line list means the log
 * is off, and the later steps then do nothing. CutLogReader parses the file once in its
 * constructor; its other methods work from that parsed document and from the open handle of the
 * log's folder. Both sides share the section and key names below, so a changed name also stops
 * existing logs from being understood.
 */
#include "cutting/cut_log.h"

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <limits>

#include "cutting/cut_report.h"
#include "imaging/file_kind.h"
#include "settings/ini_file.h"
#include "util/encoding.h"
#include "util/error.h"
#include "util/files.h"
#include "util/strings.h"

namespace tarvik {
namespace {

// Written under About and compared exactly by the reader: a log holding any other text there stays
// NotOurs.
constexpr const char* Marker = "Tarvik_for_Stick";

// The log's sections and keys: the writer and the reader take them from here.
namespace section {
constexpr const char* Common = "COMMON";
constexpr const char* From = "FROM";
constexpr const char* To = "TO";
constexpr const char* PartPrefix = "FILE_";  // + the part's number
}  // namespace section

namespace key {
constexpr const char* Date = "Date";
constexpr const char* About = "About";
constexpr const char* Start = "Start";
constexpr const char* Stop = "Stop";
constexpr const char* DirName = "DirName";
constexpr const char* FileName = "FileName";
constexpr const char* FileSize = "FileSize";
constexpr const char* ItsJpg = "Its_JPG";
constexpr const char* ItsBmp = "Its_BMP";
constexpr const char* ImageHeight = "ImageHeight";
constexpr const char* ImageWidth = "ImageWidth";
constexpr const char* ImageTop = "ImageTop";
constexpr const char* ImageLeft = "ImageLeft";
constexpr const char* CompressionQuality = "CompressionQuality";
constexpr const char* Lossless = "Lossless";
constexpr const char* dW_prev = "dW_prev";
constexpr const char* dH_prev = "dH_prev";
constexpr const char* CountCol = "CountCol";
constexpr const char* CountRow = "CountRow";
constexpr const char* CountFiles = "CountFiles";
}  // namespace key

std::string SectionLine(const std::string& name) { return "[" + name + "]"; }
std::string Entry(const char* key, const std::string& value) { return std::string(key) + "=" + value; }
std::string Entry(const char* key, long long value) { return Entry(key, IntToStr(value)); }
std::string PartSection(int number) { return section::PartPrefix + IntToStr(number); }

// A NUL is refused because the name is later passed on as a C string, which would end there and
// name another file. A backslash passes, being an ordinary character in a Linux name.
bool IsBareFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace

std::string CutLogPath(const std::string& targetFolder, const std::string& sourceBase) {
  return targetFolder + sourceBase + "_LOG_for_Stick.ini";
}

// The counts are stored even when the log is off, but Lines then stays empty, which is what
// AddCutLogPart and SaveCutLog test.
CutLog BeginCutLog(const CutLogHead& head, const std::tm& now) {
  CutLog log;
  log.CountCol = head.CountCol;
  log.CountRow = head.CountRow;
  if (!head.Enabled) return log;

  const bool jpeg = ExtensionIsJpeg(head.SourceExt);
  // PNG, TIFF and WebP sources are logged as a BMP source is; their parts' names say the format.
  const bool bmp = ExtensionIsBmp(head.SourceExt) || (!jpeg && KeepsSamples(FileKindOf(head.SourceExt)));
  auto& lines = log.Lines;
  lines.push_back(SectionLine(section::Common));
  lines.push_back(Entry(key::Date, ShortDateText(now)));
  lines.push_back(Entry(key::About, Marker));
  lines.push_back(Entry(key::Start, DateTimeText(now)));
  // Holds the place of the stop time, which SaveCutLog sets as its last step but one.
  lines.push_back(Entry(key::Stop, ""));
  lines.push_back("");
  lines.push_back(SectionLine(section::From));
  lines.push_back(Entry(key::DirName, PathText(FolderPart(head.SourcePath))));
  lines.push_back(Entry(key::FileName, FileNameText(NamePart(head.SourcePath))));
  lines.push_back(Entry(key::FileSize, FileSizeOf(head.SourcePath)));
  if (jpeg) lines.push_back(Entry(key::ItsJpg, 1));
  if (bmp) lines.push_back(Entry(key::ItsBmp, 1));
  lines.push_back(Entry(key::ImageHeight, head.ImageHeight));
  lines.push_back(Entry(key::ImageWidth, head.ImageWidth));
  lines.push_back("");
  lines.push_back(SectionLine(section::To));
  lines.push_back(Entry(key::DirName, PathText(head.TargetFolder)));
  if (jpeg) lines.push_back(Entry(key::ItsJpg, 1));
  if (bmp) lines.push_back(Entry(key::ItsBmp, 1));
  if (jpeg) lines.push_back(Entry(key::CompressionQuality, head.Quality));
  // A key of its own, which readers that do not know it pass over.
  if (jpeg && head.Lossless) lines.push_back(Entry(key::Lossless, 1));
  lines.push_back(Entry(key::dW_prev, head.dW_prev));
  lines.push_back(Entry(key::dH_prev, head.dH_prev));
  lines.push_back(Entry(key::CountCol, head.CountCol));
  lines.push_back(Entry(key::CountRow, head.CountRow));
  // Stays 0 until SaveCutLog sets the real count. The reader takes a count of 0 as NoFiles, so a
  // log whose saving broke off before that is not accepted.
  lines.push_back(Entry(key::CountFiles, 0));
  return log;
}

// The size is taken from the disk, so the part must already lie complete at this path; otherwise
// use the overload that is given the size.
void AddCutLogPart(CutLog& log, const std::string& partFilePath, const GridPart& part) {
  AddCutLogPart(log, NamePart(partFilePath), FileSizeOf(partFilePath), part);
}

void AddCutLogPart(CutLog& log, const std::string& partName, std::int64_t fileSize, const GridPart& part) {
  if (log.Lines.empty()) return;
  auto& lines = log.Lines;
  lines.push_back("");
  lines.push_back(SectionLine(PartSection(part.Number)));
  lines.push_back(Entry(key::FileName, FileNameText(partName)));
  lines.push_back(Entry(key::FileSize, fileSize));
  lines.push_back(Entry(key::ImageTop, part.PartTop));
  lines.push_back(Entry(key::ImageLeft, part.PartLeft));
  lines.push_back(Entry(key::ImageHeight, part.PartHeight));
  lines.push_back(Entry(key::ImageWidth, part.PartWidth));
}

void SaveCutLog(const CutLog& log, const std::string& logPath, const std::function<void()>& afterSave,
                WorkFolder* stage) {
  if (log.Lines.empty()) return;
  // Widened before multiplying: 50000 columns by 50000 rows make 2500000000, more than an int
  // holds.
  const long long countFiles = static_cast<long long>(log.CountCol) * log.CountRow;
  if (stage) {
    // Runs before the stop time is taken, so the time spent in it counts as part of the cut.
    if (afterSave) afterSave();
    // The lines are parsed back into a document so that both values can be set in memory and the
    // staged file is written only once, already complete.
    IniDocument doc = IniDocument::Parse(EncodeFileText(LinesText(log.Lines)));
    doc.SetValue(section::Common, key::Stop, DateTimeText(LocalNow()));
    doc.SetValue(section::To, key::CountFiles, IntToStr(countFiles));
    AtomicFileWriter file(logPath, TemporaryKind::Unnamed, stage);
    file.Write(doc.Serialize());
    file.Commit();
    return;
  }
  {
    // The inner block ends this writer's life before afterSave runs and before the INI writers
    // below open the same path again.
    AtomicFileWriter file(logPath);
    file.Write(EncodeFileText(LinesText(log.Lines)));
    file.Commit();
  }
  if (afterSave) afterSave();
  IniWriteString(logPath, section::Common, key::Stop, DateTimeText(LocalNow()));
  // IniWriteInteger is given an int, so a larger count goes in as text instead of being cut down
  // by the cast.
  if (countFiles <= std::numeric_limits<int>::max()) {
    IniWriteInteger(logPath, section::To, key::CountFiles, static_cast<int>(countFiles));
  } else {
    IniWriteString(logPath, section::To, key::CountFiles, IntToStr(countFiles));
  }
}

void CheckCutLogNames(const std::string& sourcePath, const std::string& targetFolder, const std::string& partName) {
  auto refuse = [](const std::string& detail) { throw RunRefused(InvalidInputMessage, detail); };
  // Each entry is one line of the log, so a break inside a path would end the value early and turn
  // its rest into a line of its own.
  for (const std::string* path : {&sourcePath, &targetFolder}) {
    if (path->find_first_of("\r\n") != std::string::npos) refuse("a line break in " + *path);
  }
  // Only names are tested for blanks, not whole paths. A part named " a.jpg" would be read back as
  // "a.jpg", which is a different file.
  for (const std::string& name : {NamePart(sourcePath), partName}) {
    if (!name.empty() && (name.front() == ' ' || name.back() == ' ')) {
      refuse("a blank at an end of the name \"" + name + "\"");
    }
  }
}

// Acceptance is set to the next possible refusal before each test, so an early return leaves the
// right reason behind. The remaining values are read only once every test has passed.
CutLogReader::CutLogReader(const std::string& logPath) : LogPath_(logPath) {
  View_.LogFolder = FolderPart(logPath);
  struct stat st {};
  if (logPath.empty() || ::stat(logPath.c_str(), &st) != 0) return;
  ReadableFile file(logPath);
  HaveLogFile_ = true;
  // Taken from the opened file rather than from the stat above, so NamesInput compares against the
  // very file whose text was read.
  LogDevice_ = file.Device();
  LogInode_ = file.Inode();
  Doc_ = IniDocument::Parse(file.ReadAll(MaxTextFileSize));
  // A log given by a bare name has no folder part; its parts then lie in the current directory.
  const std::string folder = View_.LogFolder.empty() ? std::string(".") : View_.LogFolder;
  // Parts are opened relative to this handle. If it cannot be opened nothing is raised here:
  // OpenPart then finds no part.
  Folder_ = UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

  Doc_.BuildIndex();  // the stick looks up six keys per part
  if (Doc_.ReadString(section::Common, key::About, "") != Marker) return;
  View_.Acceptance = CutLogAcceptance::NoFiles;
  View_.CountFiles = Doc_.ReadInteger(section::To, key::CountFiles, 0);
  if (View_.CountFiles <= 0) return;
  View_.Acceptance = CutLogAcceptance::NoImageSize;
  View_.ImageHeight = Doc_.ReadInteger(section::From, key::ImageHeight, 0);
  View_.ImageWidth = Doc_.ReadInteger(section::From, key::ImageWidth, 0);
  if (View_.ImageHeight <= 0 || View_.ImageWidth <= 0) return;
  View_.Acceptance = CutLogAcceptance::Accepted;

  View_.FileName = Doc_.ReadString(section::From, key::FileName, "");
  if (View_.FileName.empty()) View_.FileName = "Unknown_file";
  View_.ItsJpg = Doc_.ReadInteger(section::From, key::ItsJpg, 0) > 0;
  View_.ItsBmp = Doc_.ReadInteger(section::From, key::ItsBmp, 0) > 0;
  View_.CountCol = Doc_.ReadInteger(section::To, key::CountCol, 0);
  View_.CountRow = Doc_.ReadInteger(section::To, key::CountRow, 0);
  View_.Lossless = View_.ItsJpg && Doc_.ReadInteger(section::To, key::Lossless, 0) > 0;
}

std::optional<CutLogPart> CutLogReader::Part(int number) const {
  const std::string name = PartSection(number);
  CutLogPart part;
  part.FileName = Doc_.ReadString(name, key::FileName, "");
  if (!IsBareFileName(part.FileName)) return std::nullopt;
  part.ImageHeight = Doc_.ReadInteger(name, key::ImageHeight, 0);
  part.ImageWidth = Doc_.ReadInteger(name, key::ImageWidth, 0);
  if (part.ImageHeight <= 0 || part.ImageWidth <= 0) return std::nullopt;
  part.ImageTop = Doc_.ReadInteger(name, key::ImageTop, 0);
  part.ImageLeft = Doc_.ReadInteger(name, key::ImageLeft, 0);
  part.Path = View_.LogFolder + part.FileName;
  return part;
}

// An empty name is let through here, since Part skips such a section anyway.
void CutLogReader::CheckPartNames() const {
  for (int number : PartSectionNumbers()) {
    const std::string section = PartSection(number);
    const std::string name = Doc_.ReadString(section, key::FileName, "");
    if (!name.empty() && !IsBareFileName(name)) {
      throw RunRefused(InvalidInputMessage,
                       "the part name \"" + name + "\" of " + section + " is not a plain file name");
    }
  }
}

std::vector<int> CutLogReader::PartSectionNumbers() const {
  std::vector<int> numbers;
  for (const std::string& name : Doc_.SectionNames()) {
    const std::size_t prefix = std::char_traits<char>::length(section::PartPrefix);
    // At most ten digits are let through: the largest int has ten, and 9999999999 still fits the
    // long long, so stoll cannot overflow.
    if (name.rfind(section::PartPrefix, 0) != 0 || name.size() == prefix || name.size() > prefix + 10) continue;
    const std::string digits = name.substr(prefix);
    // A leading zero is refused because Part builds the section name from the number: "FILE_07"
    // would give 7, and the lookup would then go to "FILE_7".
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits[0] == '0') continue;
    const long long number = std::stoll(digits);
    // The upper bound is itself an int, which makes the cast lossless. With a count of 0 the list
    // is empty.
    if (number >= 1 && number <= View_.CountFiles) numbers.push_back(static_cast<int>(number));
  }
  std::sort(numbers.begin(), numbers.end());
  // unique drops only neighbouring duplicates, so it relies on the sort before it.
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  return numbers;
}

std::optional<ReadableFile> CutLogReader::OpenPart(const CutLogPart& part) const {
  if (Folder_.Get() < 0) return std::nullopt;
  for (const std::string& name : FileNameReadings(part.FileName, Doc_.ReadAsUtf8())) {
    // Part tested the name as logged; another reading of it is a different string and must pass
    // the same test.
    if (!IsBareFileName(name)) continue;
    if (auto file = ReadableFile::OpenAt(Folder_.Get(), name, View_.LogFolder + name)) return file;
    char target[256] = {};
    const ssize_t length = ::readlinkat(Folder_.Get(), name.c_str(), target, sizeof target);
    // readlinkat cuts a long target short without an error and adds no terminator. A result that
    // fills all 256 bytes may be incomplete and is skipped, so targets of up to 255 bytes are
    // followed.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) continue;
    const std::string sibling(target, static_cast<std::size_t>(length));
    // A link to "../x.jpg" or "/tmp/x.jpg" contains a slash and is passed over; the next reading
    // of the name is then tried.
    if (!IsBareFileName(sibling)) continue;
    if (auto file = ReadableFile::OpenAt(Folder_.Get(), sibling, View_.LogFolder + name)) return file;
  }
  return std::nullopt;
}

void CutLogReader::CheckCanvas() const {
  std::int64_t right = 0;
  std::int64_t bottom = 0;
  std::int64_t widest = 0;
  std::int64_t highest = 0;
  for (int number : PartSectionNumbers()) {
    const auto part = Part(number);
    if (!part) continue;
    // Added in 64 bits, since a left edge near the top of the int range plus a width would
    // overflow an int.
    right = std::max(right, std::int64_t{part->ImageLeft} + part->ImageWidth);
    bottom = std::max(bottom, std::int64_t{part->ImageTop} + part->ImageHeight);
    widest = std::max<std::int64_t>(widest, part->ImageWidth);
    highest = std::max<std::int64_t>(highest, part->ImageHeight);
  }
  // Two parts 300 wide at 0 and 300 reach 600, so a canvas up to 900 wide passes and 901 is
  // refused. With no usable part every sum is 0, and any canvas of positive size is refused.
  if (View_.ImageWidth > right + widest || View_.ImageHeight > bottom + highest) {
    throw RunRefused(InvalidInputMessage, "a canvas of " + IntToStr(View_.ImageWidth) + "x" +
                                              IntToStr(View_.ImageHeight) + " whose parts reach " + IntToStr(right) +
                                              "x" + IntToStr(bottom));
  }
}

bool CutLogReader::NamesInput(const std::string& path) const {
  struct stat st {};
  const std::vector<int> numbers = PartSectionNumbers();
  // stat follows links, so a path that reaches the log or a part through a symbolic or hard link
  // is recognised too.
  if (::stat(path.c_str(), &st) == 0) {
    if (HaveLogFile_ && st.st_dev == LogDevice_ && st.st_ino == LogInode_) return true;
    for (int number : numbers) {
      const auto part = Part(number);
      if (!part) continue;
      const auto file = OpenPart(*part);
      if (file && file->Device() == st.st_dev && file->Inode() == st.st_ino) return true;
    }
    // For an existing file identity decides alone; names are compared only when nothing exists at
    // the path.
    return false;
  }
  // Makes the path absolute and resolves "." and ".." as text, without needing the file to exist:
  // "out/../out/p.jpg" and "out/p.jpg" come out equal.
  auto normal = [](const std::string& p) {
    std::error_code ec;
    return std::filesystem::absolute(std::filesystem::path(p), ec).lexically_normal().string();
  };
  const std::string wanted = normal(path);
  if (wanted == normal(LogPath_)) return true;
  for (int number : numbers) {
    const auto part = Part(number);
    if (!part) continue;
    // Every reading counts here, so a path is also recognised as a part's when that part's file is
    // missing.
    for (const std::string& name : FileNameReadings(part->FileName, Doc_.ReadAsUtf8())) {
      if (wanted == normal(View_.LogFolder + name)) return true;
    }
  }
  return false;
}

CutLogView ReadCutLog(const std::string& logPath) { return CutLogReader(logPath).View(); }

}  // namespace tarvik
