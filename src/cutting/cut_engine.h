#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "cutting/tile_grid.h"
#include "imaging/bitmap.h"
#include "imaging/jpeg_image.h"
#include "imaging/row_reader.h"
#include "util/work_folder.h"

namespace tarvik {

class JpegBlocks;
class JpegBlockStream;

// The picture held whole; its rows are taken where they lie.
struct HeldPicture {
  const Bitmap* Pixels = nullptr;
  // A JPEG source's profile and EXIF block, passed on to JPEG parts.
  const JpegMetadata* Metadata = nullptr;
};

// The source read from the top down once while the parts are written, so that only a few bands
// of its rows are held; no part appears before the whole source has been read, and a failing
// read fails the cut with none. A cut into very many columns reads it once per group of them.
struct StreamedPicture {
  // Opens the rows; unset, the file the request's SourcePath names (OpenPictureRows).
  std::function<std::unique_ptr<RowReader>()> Open;
  // Passed on to JPEG parts; unset, a JPEG source read by rows gives its own.
  const JpegMetadata* Metadata = nullptr;
};

// A JPEG's DCT blocks: the parts are written from them without loss (the grid snapped to them)
// and the log says so.
struct PictureBlocks {
  const JpegBlocks* Blocks = nullptr;
};

// A one-scan JPEG's DCT blocks decoded once from its file while the parts are written from them
// without loss: only a band of the picture's blocks is held. The stream is used up by the cut.
struct StreamedBlocks {
  JpegBlockStream* Blocks = nullptr;
};

using CutSource = std::variant<StreamedPicture, HeldPicture, PictureBlocks, StreamedBlocks>;

// One cut: the picture, its grid and where the parts go.
struct CutRequest {
  std::string SourcePath;  // names the parts and the log
  CutSource Source;
  TileGrid Grid;
  std::string TargetFolder;  // ending with "/"
  int Quality = 90;          // 1..100
  int PngCompression = -1;   // the zlib level of PNG parts; -1 for the writer's default
  bool WriteLog = false;
  // Workers at once; 0 means one per core, and one more to read a source that is not held whole.
  int Threads = 0;
  // The cap for a source file that is held whole while it is read (a progressive JPEG's
  // coefficients, an RLE bitmap).
  std::int64_t MaxPixels = tarvik::MaxPixels;
  int HeldPerFileByte = DefaultHeldPerFileByte;
  ReadLimits Reading() const { return {MaxPixels, HeldPerFileByte}; }
  // Source rows read at a time; 0 for the default. Tests make it small so bands are crossed.
  int BandRows = 0;
};

// The parts of a cut from blocks that are not the source's blocks turned upright: those at the
// picture's edge whose partial blocks would lead once turned (BlockPartWay), by list name.
struct InexactParts {
  std::vector<std::string> Redrawn;   // upright from pixels
  std::vector<std::string> Unturned;  // as stored, with the orientation in their EXIF
  bool Empty() const { return Redrawn.empty() && Unturned.empty(); }
};

// What a cut reports, always on the thread that runs it and in the order of the parts.
class CutObserver {
 public:
  virtual ~CutObserver() = default;
  // On start, once the target is held: what a killed run on it had left was removed
  // (LeftoversNote says so).
  virtual void LeftoversRemoved(const RunLeftovers& /*leftovers*/) {}
  // Before the first part: how many parts the cut writes (a cut from blocks may write fewer
  // or more than its grid has, once snapped).
  virtual void PartsPlanned(int /*countFiles*/) {}
  // A part is written (into the run's work folder; every part is put in place at the end).
  virtual void PartStarted(const GridPart& /*part*/, const std::string& /*listName*/) {}
  virtual void PartWritten(const GridPart& /*part*/, const std::string& /*listName*/) {}
  virtual void ColumnDone(int /*col*/) {}
  // After the last part, before PartsDone, when a cut from blocks has parts that are not exact
  // (CutReportInexactLines says which).
  virtual void PartsInexact(const InexactParts& /*parts*/) {}
  // After the last part, before the log is saved.
  virtual void PartsDone() {}
  // Once the log's lines are complete, before its stop time is taken; the parts and the log
  // are put in place after it.
  virtual void LogSaved() {}
  // Called every few milliseconds while the cut waits for an encoder.
  virtual void Waiting() {}
};

struct CutResult {
  int PartsWritten = 0;
  std::string LogPath;  // empty when no log was written
  InexactParts Inexact;
};

// Writes every part of the grid (column by column, row by row) and, when asked, the cut log.
// Parts are encoded on several threads in any order (a read source a band of parts at a time,
// each part's encoder fed rows as they come) into the run's WorkFolder, but reported, logged
// and failed strictly in order. Only once every part and the log are written are they put in
// place, the log last, all or none (WorkFolder::Place): a cut that fails for any reason (a
// part, the source, the disk, an exception from the observer) leaves no new file and every old
// one as it was.
// Before anything is written it refuses (RunRefused) a grid that does not fit the picture
// (TileGridFits), names a log cannot hold (CheckCutLogNames), and a target that another run
// holds (RunTarget); it raises the picture's DataEnd failure, and "Cannot create file %s" for
// the first part or log that may not be replaced (ReplaceProblem).
CutResult RunCut(const CutRequest& request, CutObserver& observer);

}  // namespace tarvik
