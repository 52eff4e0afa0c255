#pragma once

#include <string>

#include "cutting/tile_grid.h"
#include "imaging/bitmap.h"

namespace tarvik {

// Decodes the picture of a cut top down while the cut runs, so that parts are written from the
// rows above while the rows below are still being decoded.
class PictureRows {
 public:
  virtual ~PictureRows() = default;
  // Decodes some further rows into the cut's picture; gives the number of rows decoded from the
  // top so far. Called by one thread at a time, not always the same one.
  virtual int DecodeMore() = 0;
};

// One cut: the decoded picture, its grid and where the parts go.
struct CutRequest {
  std::string SourcePath;  // names the parts and the log
  const Bitmap* Picture = nullptr;
  // When set, Picture has its full size but holds only the rows Rows has decoded so far. No part
  // appears before the whole picture is decoded; a failing decode fails the cut with none.
  PictureRows* Rows = nullptr;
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
// Parts are encoded on several threads in any order, each into a temporary file, but put in
// place, reported, logged and failed strictly in order: a failing part stops the run with its
// error, no part after it appears, and no log is saved then.
// Before anything is written it refuses (RunRefused) a grid that does not fit the picture
// (TileGridFits), names a log cannot hold (CheckCutLogNames), and a target that another run
// holds (RunTarget); it raises the picture's DataEnd failure, and "Cannot create file %s" for
// the first part or log that may not be replaced (ReplaceProblem).
CutResult RunCut(const CutRequest& request, CutObserver& observer);

}  // namespace tarvik
