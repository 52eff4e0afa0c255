#include "cutting/cut_engine.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "cutting/block_grid.h"
#include "cutting/cut_log.h"
#include "cutting/cut_report.h"
#include "cutting/part_writer.h"
#include "cutting/run_target.h"
#include "imaging/jpeg_blocks.h"
#include "imaging/picture.h"
#include "util/error.h"
#include "util/files.h"
#include "util/worker_pool.h"

namespace tarvik {
namespace {

constexpr int DefaultBandRows = 32;
// Bands of source rows held: reading runs this far ahead of the slowest part.
constexpr int RingBands = 4;
// A pass over the source keeps at most this many part writers open, and about this much memory
// in them; a grid of more columns is cut in several passes, each reading the source again.
constexpr int PassParts = 256;
constexpr std::size_t PassMemory = std::size_t{64} << 20;
// Rows copied at a time for a part that reaches past the picture's left or right edge.
constexpr int EdgeRows = 64;
// Written parts of a read source wait for the whole source; beyond this many, each waits
// holding no descriptor.
constexpr int OpenWaitingParts = 64;

struct PlannedPart {
  GridPart Part;
  std::string ListName;
  std::string FileName;
  Rect Area;  // PartRect: may reach past the picture's right and bottom edges
};

// A part's file as it is written: rows fed from the top, then the file closed and waiting.
struct PartProgress {
  int Next = 0;  // rows written so far
  bool Busy = false;
  std::unique_ptr<PartFileWriter> Writer;
  std::unique_ptr<AtomicFileWriter> File;
};

// Writes the parts' files. With the picture held whole (or its blocks), each part is one task,
// lowest number first. Otherwise the source is read in bands into a ring of rows, itself a task that goes
// first whenever nobody is reading; each part's writer is fed the rows it needs as they come
// (the part lowest in the picture first, so the ring moves on), and the rows of a band are
// dropped once every part that needs them has them.
class PartFiles {
 public:
  PartFiles(const CutRequest& request, const std::vector<PlannedPart>& parts, int width, int height)
      : Request_(request), Parts_(parts), Width_(width), Height_(height), Progress_(parts.size()),
        Outcomes_(parts.size()), Pool_([this] { return Pick(); }) {
    // With the grid covering the whole picture, the last column is wider than the others.
    int widest = 0;
    for (const PlannedPart& planned : parts) widest = std::max(widest, planned.Area.Width());
    Black_.assign(static_cast<std::size_t>(widest) * 3, 0);
    if (Whole()) {
      RowsRead_ = height;
    } else {
      BandRows_ = request.BandRows > 0 ? request.BandRows : DefaultBandRows;
      RingRows_ = static_cast<int>(std::min<std::int64_t>(std::int64_t{BandRows_} * RingBands, height));
      BandRows_ = std::min(BandRows_, RingRows_);
    }
  }

  ~PartFiles() { Pool_.Stop(); }
  PartFiles(const PartFiles&) = delete;
  PartFiles& operator=(const PartFiles&) = delete;

  void Start(int threads) { Pool_.Start(threads); }

  // Reads the source once for the given parts (indexes in order) and writes them; rethrows a
  // failed read. Parts that fail are left to Take.
  template <typename Tick>
  void RunPass(const std::vector<std::size_t>& pass, Tick tick) {
    std::unique_ptr<RowReader> reader = Request_.OpenRows ? Request_.OpenRows()
                                                          : OpenPictureRows(Request_.SourcePath, Request_.MaxPixels);
    if (reader->Width() != Width_ || reader->Height() != Height_) {
      throw Error("The picture changed while it was cut", Request_.SourcePath);
    }
    auto lock = Pool_.Lock();
    Reader_ = std::move(reader);
    PassMetadata_ = Request_.Metadata ? Request_.Metadata : Reader_->SourceMetadata();
    Ring_.assign(static_cast<std::size_t>(RingRows_) * Stride(), 0);
    RowsRead_ = 0;
    Waiting_ = pass;
    std::stable_sort(Waiting_.begin(), Waiting_.end(),
                     [this](std::size_t a, std::size_t b) { return Parts_[a].Area.Top < Parts_[b].Area.Top; });
    NextWaiting_ = 0;
    Active_.clear();
    Pool_.Notify();
    // The ring goes only once no task reads it.
    Pool_.WaitUntil(lock, [&] { return Running_ == 0 && (ReadError_ || PassDone(pass)); }, tick);
    Reader_.reset();
    PassMetadata_ = nullptr;
    Ring_ = {};
    if (ReadError_) std::rethrow_exception(ReadError_);
  }

  // Waits for part index and hands over its file, uncommitted; rethrows its failure.
  template <typename Tick>
  std::unique_ptr<AtomicFileWriter> Take(std::size_t index, Tick tick) {
    auto lock = Pool_.Lock();
    Pool_.WaitUntil(lock, [&] { return Outcomes_.Done(index); }, tick);
    Outcomes_.Rethrow(index);
    return std::move(Progress_[index].File);
  }

  // Whether a part is still to be written.
  bool StillWanted(std::size_t index) {
    auto lock = Pool_.Lock();
    return Wanted(index);
  }

 private:
  // After a failure only parts before it are still written, so the failure reported is the
  // first in order. Under the lock.
  bool Wanted(std::size_t index) const { return index < Outcomes_.FirstFailed(); }

  bool Whole() const { return Request_.Picture || Request_.Blocks; }
  std::size_t Stride() const { return static_cast<std::size_t>(Width_) * 3; }

  const std::uint8_t* Row(int y) const {
    if (Request_.Picture) return Request_.Picture->Row(y);
    return Ring_.data() + static_cast<std::size_t>(y % RingRows_) * Stride();
  }
  std::uint8_t* RingRow(int y) { return Ring_.data() + static_cast<std::size_t>(y % RingRows_) * Stride(); }

  int NextRow(std::size_t index) const { return Parts_[index].Area.Top + Progress_[index].Next; }

  bool PassDone(const std::vector<std::size_t>& pass) const {
    if (RowsRead_ < Height_) return false;
    return std::all_of(pass.begin(), pass.end(), [this](std::size_t i) { return !Wanted(i) || Outcomes_.Done(i); });
  }

  // The lowest source row a part still needs; rows below it may be overwritten.
  int LowestNeeded() const {
    int lowest = RowsRead_;
    for (std::size_t i : Active_) {
      if (Wanted(i)) lowest = std::min(lowest, NextRow(i));
    }
    return lowest;
  }

  // Parts whose first row has been read take rows from now on.
  void Activate() {
    while (NextWaiting_ < Waiting_.size() &&
           (Parts_[Waiting_[NextWaiting_]].Area.Top < RowsRead_ || RowsRead_ == Height_)) {
      Active_.push_back(Waiting_[NextWaiting_++]);
    }
  }

  // Under the lock.
  WorkerPool::Task Pick() {
    if (Whole()) {
      if (NextWhole_ >= Parts_.size() || !Wanted(NextWhole_)) return {};
      const std::size_t index = NextWhole_++;
      Progress_[index].Busy = true;
      ++Running_;
      return [this, index] { Write(index, Parts_[index].Area.Top, Parts_[index].Area.Bottom); };
    }
    if (!Reader_ || ReadError_) return {};
    if (!Reading_ && RowsRead_ < Height_) {
      const int count = std::min(BandRows_, Height_ - RowsRead_);
      if (RowsRead_ + count <= LowestNeeded() + RingRows_) {
        Reading_ = true;
        ++Running_;
        const int from = RowsRead_;
        return [this, from, count] { Read(from, count); };
      }
    }
    std::size_t best = SIZE_MAX;
    for (std::size_t i : Active_) {
      if (!Wanted(i) || Progress_[i].Busy || Outcomes_.Done(i)) continue;
      const int y = NextRow(i);
      if (y >= RowsRead_ && y < Height_) continue;
      if (best == SIZE_MAX || y < NextRow(best)) best = i;
    }
    if (best == SIZE_MAX) return {};
    const Rect& area = Parts_[best].Area;
    const int from = NextRow(best);
    // Rows below the picture are black: they follow its last row.
    const int until = from >= Height_ || RowsRead_ == Height_ ? area.Bottom : std::min(area.Bottom, RowsRead_);
    Progress_[best].Busy = true;
    ++Running_;
    return [this, best, from, until] { Write(best, from, until); };
  }

  void Read(int from, int count) {
    std::exception_ptr error;
    try {
      std::vector<std::uint8_t*> rows(static_cast<std::size_t>(count));
      for (int i = 0; i < count; ++i) rows[static_cast<std::size_t>(i)] = RingRow(from + i);
      Reader_->ReadRows(rows.data(), count);
    } catch (...) {
      error = std::current_exception();
    }
    auto lock = Pool_.Lock();
    --Running_;
    Reading_ = false;
    if (error) {
      ReadError_ = error;
    } else {
      RowsRead_ = from + count;
      Activate();
    }
  }

  // Writes picture rows [from, until) of a part; the task holds the part alone meanwhile.
  void Write(std::size_t index, int from, int until) {
    const PlannedPart& planned = Parts_[index];
    const Rect& area = planned.Area;
    PartProgress& progress = Progress_[index];
    std::unique_ptr<AtomicFileWriter> file;
    std::exception_ptr error;
    try {
      if (Request_.Blocks) {
        file = WriteBlockPartPending(*Request_.Blocks, planned.FileName, area);
        from = until;
      } else if (!progress.Writer) {
        const JpegMetadata* metadata = Request_.Picture ? Request_.Metadata : PassMetadata_;
        progress.Writer =
            std::make_unique<PartFileWriter>(planned.FileName, area.Width(), area.Height(), Request_.Quality, metadata);
      }
      const bool inside = area.Left >= 0 && area.Right <= Width_;
      const int left = std::clamp(area.Left, 0, Width_);
      const int right = std::clamp(area.Right, 0, Width_);
      const std::size_t rowBytes = static_cast<std::size_t>(area.Width()) * 3;
      std::vector<const std::uint8_t*> rows;
      std::vector<std::uint8_t> edge;
      for (int y = from; y < until;) {
        const int count = inside ? until - y : std::min(until - y, EdgeRows);
        rows.resize(static_cast<std::size_t>(count));
        if (!inside) edge.assign(rowBytes * static_cast<std::size_t>(count), 0);
        for (int i = 0; i < count; ++i) {
          const int row = y + i;
          if (row >= Height_) {
            rows[static_cast<std::size_t>(i)] = Black_.data();
          } else if (inside) {
            rows[static_cast<std::size_t>(i)] = Row(row) + static_cast<std::size_t>(area.Left) * 3;
          } else {
            // Past the picture's edge the part is black.
            std::uint8_t* out = edge.data() + rowBytes * static_cast<std::size_t>(i);
            if (right > left) {
              std::memcpy(out + static_cast<std::size_t>(left - area.Left) * 3, Row(row) + static_cast<std::size_t>(left) * 3,
                          static_cast<std::size_t>(right - left) * 3);
            }
            rows[static_cast<std::size_t>(i)] = out;
          }
        }
        progress.Writer->WriteRows(rows.data(), count);
        y += count;
      }
      if (!file && until == area.Bottom) file = progress.Writer->Finish();
      if (file && !Whole() && WaitingParts_.fetch_add(1) >= OpenWaitingParts) file->Close();
    } catch (...) {
      error = std::current_exception();
    }
    if (file || error) progress.Writer.reset();
    auto lock = Pool_.Lock();
    --Running_;
    progress.Busy = false;
    progress.Next = until - area.Top;
    if (error || file) std::erase(Active_, index);
    if (error) {
      Outcomes_.Fail(index, error);
    } else if (file) {
      progress.File = std::move(file);
      Outcomes_.Succeed(index);
    }
  }

  const CutRequest& Request_;
  const std::vector<PlannedPart>& Parts_;
  const int Width_;
  const int Height_;
  std::vector<std::uint8_t> Black_;  // one black row of a part
  // Guarded by the pool's lock, except the rows and writers a task holds.
  std::vector<PartProgress> Progress_;
  OrderedOutcomes Outcomes_;
  std::size_t NextWhole_ = 0;
  std::atomic<int> WaitingParts_{0};
  int Running_ = 0;  // tasks under way
  // Reading the source.
  int BandRows_ = 0;
  int RingRows_ = 0;
  std::vector<std::uint8_t> Ring_;
  std::unique_ptr<RowReader> Reader_;
  const JpegMetadata* PassMetadata_ = nullptr;
  int RowsRead_ = 0;
  bool Reading_ = false;
  std::exception_ptr ReadError_;
  std::vector<std::size_t> Waiting_;  // the pass's parts by their top row
  std::size_t NextWaiting_ = 0;
  std::vector<std::size_t> Active_;  // parts taking rows, not yet written
  WorkerPool Pool_;
};

// Groups of whole columns, each cut in one pass over the source, so the writers open at once
// stay within PassParts and PassMemory. Every part of a column is open while the rows it needs
// are in reach, which a ring's span and the overlap widen.
std::vector<std::vector<std::size_t>> PlanPasses(const CutRequest& request, int ringRows) {
  const TileGrid& grid = request.Grid;
  const std::int64_t span = std::int64_t{grid.PartHeight()} + ringRows;
  const auto openPerColumn = static_cast<int>(
      std::min<std::int64_t>(grid.CountRow, span / std::max(grid.TileHeight, 1) + 2));
  const std::size_t perColumn = PartFileWriter::MemoryEstimate(grid.PartWidth()) * static_cast<std::size_t>(openPerColumn);
  const int columns = std::max(1, std::min(PassParts / std::max(openPerColumn, 1),
                                           static_cast<int>(std::min<std::size_t>(PassMemory / perColumn, INT32_MAX))));
  std::vector<std::vector<std::size_t>> passes;
  for (int first = 0; first < grid.CountCol; first += columns) {
    std::vector<std::size_t> pass;
    const int last = std::min(grid.CountCol, first + columns);
    for (int col = first; col < last; ++col) {
      for (int row = 0; row < grid.CountRow; ++row) {
        pass.push_back(static_cast<std::size_t>(col) * static_cast<std::size_t>(grid.CountRow) + static_cast<std::size_t>(row));
      }
    }
    passes.push_back(std::move(pass));
  }
  return passes;
}

}  // namespace

CutResult RunCut(const CutRequest& request, CutObserver& observer) {
  int width = 0;
  int height = 0;
  if (request.Blocks) {
    width = request.Blocks->Width();
    height = request.Blocks->Height();
  } else if (request.Picture) {
    width = request.Picture->Width();
    height = request.Picture->Height();
  } else {
    // The header tells the size; the rows are read pass by pass.
    const std::unique_ptr<RowReader> reader =
        request.OpenRows ? request.OpenRows() : OpenPictureRows(request.SourcePath, request.MaxPixels);
    width = reader->Width();
    height = reader->Height();
  }
  if (!TileGridFits(request.Grid, width, height)) {
    throw RunRefused(InvalidInputMessage, "the grid does not fit the picture");
  }
  // A picture shown as far as its data went holds nothing below; it is no picture to cut.
  if (!request.Blocks && request.Picture && request.Picture->DataEnd()) throw Error(*request.Picture->DataEnd());
  const std::string base = SourceBase(request.SourcePath);
  const std::string ext = SourceExt(request.SourcePath);
  if (request.WriteLog) CheckCutLogNames(request.SourcePath, request.TargetFolder, PartListName(base, 1, 1, ext));
  const RunTarget target(request.TargetFolder, base);

  std::vector<GridPart> gridParts;
  CutLogHead head;
  head.Enabled = request.WriteLog;
  head.SourcePath = request.SourcePath;
  head.ImageHeight = height;
  head.ImageWidth = width;
  head.TargetFolder = request.TargetFolder;
  head.SourceExt = ext;
  head.Quality = request.Quality;
  if (request.Blocks) {
    BlockGrid blocks = SnapGridToBlocks(request.Grid, request.Blocks->Coding());
    head.Lossless = true;
    head.dW_prev = blocks.dW_prev;
    head.dH_prev = blocks.dH_prev;
    head.CountCol = blocks.CountCol;
    head.CountRow = blocks.CountRow;
    gridParts = std::move(blocks.Parts);
  } else {
    const TileGrid& grid = request.Grid;
    head.dW_prev = grid.dW_prev;
    head.dH_prev = grid.dH_prev;
    head.CountCol = grid.CountCol;
    head.CountRow = grid.CountRow;
    for (int col = 1; col <= grid.CountCol; ++col) {
      for (int row = 1; row <= grid.CountRow; ++row) gridParts.push_back(GridPartAt(grid, col, row));
    }
  }
  CutLog log = BeginCutLog(head);
  const int countRow = head.CountRow;

  std::vector<PlannedPart> parts;
  parts.reserve(gridParts.size());
  for (const GridPart& part : gridParts) {
    PlannedPart planned{part, PartListName(base, part.Col, part.Row, ext), {}, PartRect(part)};
    planned.FileName = request.TargetFolder + planned.ListName;
    parts.push_back(std::move(planned));
  }
  observer.PartsPlanned(static_cast<int>(parts.size()));

  // Everything the cut replaces is checked before the first part is written, so a cut that
  // could not replace its log never leaves new parts under an old log of another grid.
  for (const PlannedPart& planned : parts) CheckReplaceable(planned.FileName);
  if (request.WriteLog) CheckReplaceable(CutLogPath(request.TargetFolder, base));

  const auto tick = [&observer] { observer.Waiting(); };
  CutResult result;
  {
    PartFiles files(request, parts, width, height);
    // Reading a source is a chain of its own: beside it, one encoder per core.
    const bool read = !request.Picture && !request.Blocks;
    const std::size_t reading = read ? 1 : 0;
    const int wanted = request.Threads > 0 ? request.Threads : WorkerCount(0, SIZE_MAX) + static_cast<int>(reading);
    files.Start(WorkerCount(wanted, parts.size() + reading));
    if (read) {
      const int band = request.BandRows > 0 ? request.BandRows : DefaultBandRows;
      for (const auto& pass : PlanPasses(request, band * RingBands)) {
        // After a failed part, passes of later parts are not needed.
        if (files.StillWanted(pass.front())) files.RunPass(pass, tick);
      }
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const PlannedPart& planned = parts[i];
      observer.PartStarted(planned.Part, planned.ListName);
      files.Take(i, tick)->Commit();
      ++result.PartsWritten;
      observer.PartWritten(planned.Part, planned.ListName);
      AddCutLogPart(log, planned.FileName, planned.Part);
      if (planned.Part.Row == countRow) observer.ColumnDone(planned.Part.Col);
    }
  }
  observer.PartsDone();
  if (!log.Lines.empty()) {
    result.LogPath = CutLogPath(request.TargetFolder, base);
    SaveCutLog(log, result.LogPath, [&observer] { observer.LogSaved(); });
  }
  return result;
}

bool CutsFromBlocks(bool losslessSetting, const std::string& sourcePath, bool sourceIsJpeg) {
  return losslessSetting && sourceIsJpeg && ExtensionIsJpeg(SourceExt(sourcePath));
}

}  // namespace tarvik
