#include "cutting/cut_log.h"

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "settings/ini_file.h"
#include "util/encoding.h"
#include "util/error.h"
#include "util/files.h"
#include "util/strings.h"

namespace tarvik {
namespace {

constexpr const char* Marker = "Tarvik_for_Stick";

std::string Entry(const char* key, long long value) { return std::string(key) + "=" + IntToStr(value); }

bool IsBareFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace

std::string CutLogPath(const std::string& targetFolder, const std::string& sourceBase) {
  return targetFolder + sourceBase + "_LOG_for_Stick.ini";
}

CutLog BeginCutLog(const CutLogHead& head, const std::tm& now) {
  CutLog log;
  log.CountCol = head.CountCol;
  log.CountRow = head.CountRow;
  if (!head.Enabled) return log;

  const bool jpeg = ExtensionIsJpeg(head.SourceExt);
  const bool bmp = ExtensionIsBmp(head.SourceExt);
  auto& lines = log.Lines;
  lines.push_back("[COMMON]");
  lines.push_back("Date=" + ShortDateText(now));
  lines.push_back(std::string("About=") + Marker);
  lines.push_back("Start=" + DateTimeText(now));
  lines.push_back("Stop=");
  lines.push_back("");
  lines.push_back("[FROM]");
  lines.push_back("DirName=" + FolderPart(head.SourcePath));
  lines.push_back("FileName=" + NamePart(head.SourcePath));
  lines.push_back(Entry("FileSize", FileSizeOf(head.SourcePath)));
  if (jpeg) lines.push_back("Its_JPG=1");
  if (bmp) lines.push_back("Its_BMP=1");
  lines.push_back(Entry("ImageHeight", head.ImageHeight));
  lines.push_back(Entry("ImageWidth", head.ImageWidth));
  lines.push_back("");
  lines.push_back("[TO]");
  lines.push_back("DirName=" + head.TargetFolder);
  if (jpeg) lines.push_back("Its_JPG=1");
  if (bmp) lines.push_back("Its_BMP=1");
  if (jpeg) lines.push_back(Entry("CompressionQuality", head.Quality));
  // A key of its own, which readers that do not know it pass over.
  if (jpeg && head.Lossless) lines.push_back("Lossless=1");
  lines.push_back(Entry("dW_prev", head.dW_prev));
  lines.push_back(Entry("dH_prev", head.dH_prev));
  lines.push_back(Entry("CountCol", head.CountCol));
  lines.push_back(Entry("CountRow", head.CountRow));
  lines.push_back("CountFiles=0");
  return log;
}

void AddCutLogPart(CutLog& log, const std::string& partFilePath, const GridPart& part) {
  if (log.Lines.empty()) return;
  auto& lines = log.Lines;
  lines.push_back("");
  lines.push_back("[FILE_" + IntToStr(part.Number) + "]");
  lines.push_back("FileName=" + NamePart(partFilePath));
  lines.push_back(Entry("FileSize", FileSizeOf(partFilePath)));
  lines.push_back(Entry("ImageTop", part.PartTop));
  lines.push_back(Entry("ImageLeft", part.PartLeft));
  lines.push_back(Entry("ImageHeight", part.PartHeight));
  lines.push_back(Entry("ImageWidth", part.PartWidth));
}

void SaveCutLog(const CutLog& log, const std::string& logPath, const std::function<void()>& afterSave) {
  if (log.Lines.empty()) return;

  // Replacing by rename would ignore a read-only mark on an older log; honour it.
  struct stat st {};
  if (::stat(logPath.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) &&
      ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(logPath.c_str(), W_OK) != 0)) {
    throw Error(FormatMessage("Cannot create file %s", logPath), "the file is read-only");
  }
  WriteFileAtomic(logPath, EncodeFileText(LinesText(log.Lines)));

  if (afterSave) afterSave();
  IniWriteString(logPath, "COMMON", "Stop", DateTimeText(LocalNow()));
  const long long countFiles = static_cast<long long>(log.CountCol) * log.CountRow;
  if (countFiles <= std::numeric_limits<int>::max()) {
    IniWriteInteger(logPath, "TO", "CountFiles", static_cast<int>(countFiles));
  } else {
    IniWriteString(logPath, "TO", "CountFiles", IntToStr(countFiles));
  }
}

CutLogReader::CutLogReader(const std::string& logPath) : Doc_(IniDocument::Load(logPath)) {
  Doc_.BuildIndex();  // the stick looks up six keys per part
  View_.LogFolder = FolderPart(logPath);
  if (Doc_.ReadString("COMMON", "About", "") != Marker) return;
  View_.Acceptance = CutLogAcceptance::NoFiles;
  View_.CountFiles = Doc_.ReadInteger("TO", "CountFiles", 0);
  if (View_.CountFiles <= 0) return;
  View_.Acceptance = CutLogAcceptance::NoImageSize;
  View_.ImageHeight = Doc_.ReadInteger("FROM", "ImageHeight", 0);
  View_.ImageWidth = Doc_.ReadInteger("FROM", "ImageWidth", 0);
  if (View_.ImageHeight <= 0 || View_.ImageWidth <= 0) return;
  View_.Acceptance = CutLogAcceptance::Accepted;

  View_.FileName = Doc_.ReadString("FROM", "FileName", "");
  if (View_.FileName.empty()) View_.FileName = "Unknown_file";
  View_.ItsJpg = Doc_.ReadInteger("FROM", "Its_JPG", 0) > 0;
  View_.ItsBmp = Doc_.ReadInteger("FROM", "Its_BMP", 0) > 0;
  View_.CountCol = Doc_.ReadInteger("TO", "CountCol", 0);
  View_.CountRow = Doc_.ReadInteger("TO", "CountRow", 0);
}

std::optional<CutLogPart> CutLogReader::Part(int number) const {
  const std::string section = "FILE_" + IntToStr(number);
  CutLogPart part;
  part.FileName = Doc_.ReadString(section, "FileName", "");
  if (!IsBareFileName(part.FileName)) return std::nullopt;
  part.ImageHeight = Doc_.ReadInteger(section, "ImageHeight", 0);
  part.ImageWidth = Doc_.ReadInteger(section, "ImageWidth", 0);
  if (part.ImageHeight <= 0 || part.ImageWidth <= 0) return std::nullopt;
  part.ImageTop = Doc_.ReadInteger(section, "ImageTop", 0);
  part.ImageLeft = Doc_.ReadInteger(section, "ImageLeft", 0);
  part.Path = View_.LogFolder + part.FileName;
  return part;
}

std::vector<int> CutLogReader::PartSectionNumbers() const {
  std::vector<int> numbers;
  for (const std::string& name : Doc_.SectionNames()) {
    if (name.rfind("FILE_", 0) != 0 || name.size() == 5 || name.size() > 15) continue;
    const std::string digits = name.substr(5);
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits[0] == '0') continue;
    const long long number = std::stoll(digits);
    if (number >= 1 && number <= View_.CountFiles) numbers.push_back(static_cast<int>(number));
  }
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  return numbers;
}

CutLogView ReadCutLog(const std::string& logPath) { return CutLogReader(logPath).View(); }

}  // namespace tarvik
