#pragma once

#include <string>

#include "cutting/tile_grid.h"
#include "imaging/bitmap.h"

namespace tarvik {

// One cut: the decoded picture, its grid and where the parts go.
struct CutRequest {
  std::string SourcePath;  // names the parts and the log
  const Bitmap* Picture = nullptr;
  TileGrid Grid;
  std::string TargetFolder;  // ending with "/"
  int Quality = 90;          // 1..100
  bool WriteLog = false;
  int Threads = 0;  // part encoders working at once; 0 means one per core
};

// What a cut reports, always on the thread that runs it and in the order of the parts.
class CutObserver {
 public:
  virtual ~CutObserver() = default;
  virtual void PartStarted(const GridPart& /*part*/, const std::string& /*listName*/) {}
  virtual void PartWritten(const GridPart& /*part*/, const std::string& /*listName*/) {}
  virtual void ColumnDone(int /*col*/) {}
  // After the last part, before the log is saved.
  virtual void PartsDone() {}
  // Between saving the log and patching its stop time and part count.
  virtual void LogSaved() {}
  // Called every few milliseconds while the cut waits for an encoder.
  virtual void Waiting() {}
};

struct CutResult {
  int PartsWritten = 0;
  std::string LogPath;  // empty when no log was written
};

// Writes every part of the grid (column by column, row by row) and, when asked, the cut log.
// Parts are encoded on several threads, but reported, logged and failed strictly in order: a
// failing part stops the run with its error, and no log is saved then.
CutResult RunCut(const CutRequest& request, CutObserver& observer);

}  // namespace tarvik
