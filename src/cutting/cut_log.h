#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cutting/tile_grid.h"
#include "settings/ini_document.h"
#include "util/date_time.h"
#include "util/files.h"

namespace tarvik {

// What a cut tells its log before the first part is written.
struct CutLogHead {
  bool Enabled = false;    // the setting "YesLOG_for_Stick"
  std::string SourcePath;  // the full path of the opened image
  int ImageHeight = 0;     // of the opened picture
  int ImageWidth = 0;
  std::string TargetFolder;  // as the folder choice returned it, ending with "/"
  std::string SourceExt;
  int Quality = 90;       // already clamped to 1..100
  bool Lossless = false;  // parts written from the source's blocks: the quality did not apply
  int dW_prev = 0;
  int dH_prev = 0;
  int CountCol = 0;
  int CountRow = 0;
};

// The log of one cut, built in memory as the lines of the file and saved once at the end.
// A log whose switch was off holds no line, and nothing is ever done with it.
struct CutLog {
  std::vector<std::string> Lines;
  int CountCol = 0;
  int CountRow = 0;
};

// folder + base + "_LOG_for_Stick.ini"
std::string CutLogPath(const std::string& targetFolder, const std::string& sourceBase);

// The head lines; date and start time are taken from `now`.
CutLog BeginCutLog(const CutLogHead& head, const std::tm& now = LocalNow());
// The section of one part, after its file has been written.
void AddCutLogPart(CutLog& log, const std::string& partFilePath, const GridPart& part);
// The same for a part file of this name and size, not yet in place.
void AddCutLogPart(CutLog& log, const std::string& partName, std::int64_t fileSize, const GridPart& part);
// Saves the lines (replacing a file of that name), calls `afterSave` (the window delivers its
// pending messages there), then patches "Stop" and "CountFiles" through the guarded writers.
// Raises "Cannot create file %s" when the log cannot be saved; the patch is then not tried.
// With a stage (a run's WorkFolder), where nobody sees the log before it is placed, it is
// patched before it is written, once, after `afterSave`, and waits there under its name.
void SaveCutLog(const CutLog& log, const std::string& logPath, const std::function<void()>& afterSave = {},
                WorkFolder* stage = nullptr);

// Refuses (RunRefused, "Некорректные данные. Исправьте ...") names a log line cannot hold so that
// the stick reads them back: a line break in the source's or the target's path, or a blank at
// either end of the source's name or of a part's name (values are read trimmed). File names
// are bytes; one that is not UTF-8 is logged as its Windows-1251 reading and found by it again.
void CheckCutLogNames(const std::string& sourcePath, const std::string& targetFolder, const std::string& partName);

// Reading a log for the stick.

enum class CutLogAcceptance {
  NotOurs,      // the marker differs
  NoFiles,      // "CountFiles" is not above 0
  NoImageSize,  // "ImageHeight" or "ImageWidth" is not above 0
  Accepted,
};

// The values the stick uses; filled past the acceptance only for an accepted log.
struct CutLogView {
  CutLogAcceptance Acceptance = CutLogAcceptance::NotOurs;
  int CountFiles = 0;
  int ImageHeight = 0;
  int ImageWidth = 0;
  std::string FileName;  // of the source; "Unknown_file" when empty
  bool ItsJpg = false;
  bool ItsBmp = false;
  int CountCol = 0;
  int CountRow = 0;
  bool Lossless = false;  // the parts were cut from the source's blocks: a stick follows
  std::string LogFolder;  // where the parts are looked for, ending with "/" (or empty)
};

// One part section that names a part the stick may paste.
struct CutLogPart {
  std::string FileName;
  std::string Path;  // the log's folder + FileName
  int ImageHeight = 0;
  int ImageWidth = 0;
  int ImageTop = 0;
  int ImageLeft = 0;
};

// Reads the log file once; a missing file is no cut log of ours. Raises "Cannot open file %s"
// for one that exists but is no regular file, cannot be read or is larger than MaxTextFileSize.
class CutLogReader {
 public:
  explicit CutLogReader(const std::string& logPath);
  CutLogReader(const CutLogReader&) = delete;
  CutLogReader& operator=(const CutLogReader&) = delete;

  const CutLogView& View() const { return View_; }
  // Section "FILE_" + number. Empty (the part is skipped) when its "FileName" is empty or not a
  // bare file name, or its height or width is not above 0. A bare name keeps every part
  // inside the log's own folder. Whether the file exists is for the caller to see.
  std::optional<CutLogPart> Part(int number) const;
  // The numbers k, 1 to "CountFiles", that have a "FILE_k" section, ascending. Every other
  // number is skipped anyway, and a hand-edited count in the billions costs nothing then.
  std::vector<int> PartSectionNumbers() const;
  // Refuses (RunRefused, "Некорректные данные. Исправьте ...") a section that names its part by
  // anything but a plain file name: a path ("/" in it, an absolute one too), "." or "..". A cut
  // logs names of files it wrote into the log's folder, so such a log was made by hand; its
  // part would else be left black without a word. "\\" is part of a Linux name: a part named
  // so is looked for in the log's folder and, not found there, named as missing.
  void CheckPartNames() const;

  // The part's file, opened for reading, when one reading of its name (FileNameReadings, most
  // likely first) is a regular file right inside the log's folder; empty otherwise, and the part
  // counts as missing. A symbolic link is followed only one step and only to a bare name, that
  // is to a file of the same folder: a part never reads anything outside its log's folder.
  std::optional<ReadableFile> OpenPart(const CutLogPart& part) const;

  // Refuses (RunRefused, "Некорректные данные. Исправьте ...") a canvas larger than its logged
  // parts can cover: wider than the right edge of the parts plus the widest part, or higher
  // than their bottom edge plus the highest part. The grid's rounding leaves at most half a
  // step uncovered; a larger canvas would be a picture of nothing, at any size.
  void CheckCanvas() const;

  // Whether `path` names the log itself or the file of one of its parts: compared by device and
  // inode when it exists, else by its normalized absolute path. A stick must not write there.
  bool NamesInput(const std::string& path) const;

 private:
  std::string LogPath_;
  IniDocument Doc_;
  CutLogView View_;
  UniqueFd Folder_;  // the log's folder, where parts are opened
  bool HaveLogFile_ = false;
  dev_t LogDevice_ = 0;
  ino_t LogInode_ = 0;
};

CutLogView ReadCutLog(const std::string& logPath);

}  // namespace tarvik
