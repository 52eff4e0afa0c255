#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "cutting/tile_grid.h"
#include "imaging/bitmap.h"
#include "imaging/row_reader.h"

namespace tarvik {

// One cut: the picture, its grid and where the parts go.
struct CutRequest {
  std::string SourcePath;  // names the parts and the log
  // The picture held whole. When null, the source is read from the top down once while the
  // parts are written (OpenRows), so that only a few bands of its rows are held; no part then
  // appears before the whole source has been read, and a failing read fails the cut with none.
  const Bitmap* Picture = nullptr;
  // Opens the source's rows when Picture is null; unset, the JPEG or BMP file SourcePath names
  // (OpenPictureRows). A cut into very many columns reads the source once per group of them.
  std::function<std::unique_ptr<RowReader>()> OpenRows;
  TileGrid Grid;
  std::string TargetFolder;  // ending with "/"
  int Quality = 90;          // 1..100
  bool WriteLog = false;
  // Workers at once; 0 means one per core, and one more to read a source that is not held whole.
  int Threads = 0;
  // The cap for a source file that is held whole while it is read (a progressive JPEG's
  // coefficients, an RLE bitmap).
  std::int64_t MaxPixels = tarvik::MaxPixels;
  // Source rows read at a time; 0 for the default. Tests make it small so bands are crossed.
  int BandRows = 0;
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
// Parts are encoded on several threads in any order (a read source a band of parts at a time,
// each part's encoder fed rows as they come), each under a temporary name, but put in place,
// reported, logged and failed strictly in order: a failing part stops the run with its error,
// no part after it appears, and no log is saved then.
CutResult RunCut(const CutRequest& request, CutObserver& observer);

}  // namespace tarvik
