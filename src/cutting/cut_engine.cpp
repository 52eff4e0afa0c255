#include "cutting/cut_engine.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "cutting/block_grid.h"
#include "cutting/cut_log.h"
#include "cutting/cut_report.h"
#include "cutting/part_writer.h"
#include "cutting/run_target.h"
#include "imaging/file_kind.h"
#include "imaging/jpeg_block_stream.h"
#include "imaging/jpeg_blocks.h"
#include "imaging/orientation.h"
#include "util/error.h"
#include "util/files.h"
#include "util/worker_pool.h"

namespace tarvik {
namespace {

constexpr int DefaultBandRows = 32;
// Bands of source rows held: reading runs this far ahead of the slowest part.
constexpr int RingBands = 4;
// The most the ring of a wide picture holds: fewer rows, down to one.
constexpr std::size_t RingBytes = std::size_t{64} << 20;
// A pass over the source keeps at most this many part writers open, and about this much memory
// in them; a grid of more columns is cut in several passes, each reading the source again.
constexpr int PassParts = 256;
constexpr std::size_t PassMemory = std::size_t{64} << 20;
// Rows copied at a time for a part that reaches past the picture's left or right edge, fewer
// when they would take more than EdgeBytes.
constexpr int EdgeRows = 64;
constexpr std::size_t EdgeBytes = std::size_t{16} << 20;
// Written parts of a read source wait for the whole source; beyond this many, each is closed
// and keeps its descriptor only within the budget of OpenWaitSlot.
constexpr int OpenWaitingParts = 64;
// Parts of a held picture are written at most this far ahead of the one put in place: each
// waits holding its file open, and a slow observer (the window) must not run out of them.
constexpr std::size_t HeldPartsAhead = 256;

struct PlannedPart {
  GridPart Part;
  std::string ListName;
  std::string FileName;  // in the target folder
  Rect Area;             // PartRect: may reach past the picture's right and bottom edges
};

// The rows a part is fed from: the held picture's or a ring's, and black below the picture.
struct PictureRows {
  std::function<const std::uint8_t*(int)> Row;  // a row of the picture, 0 <= y < Height
  int Width = 0;
  int Height = 0;
  const std::uint8_t* Black = nullptr;  // one black row as wide as the widest part
  PixelLayout Layout = Rgb8Layout;
  bool Lossy = false;  // the source was coded with loss: so are parts of a format that can be
};

// The shape of a source's pixels, known before the parts are planned.
struct SourceShape {
  int Width = 0;
  int Height = 0;
  PixelLayout Layout = Rgb8Layout;
  bool Lossy = false;
};

// Runs body; a failure to allocate comes out as the program's "Out of memory" for `what`, never
// as a bare std::bad_alloc.
template <typename Body>
decltype(auto) Allocating(const std::string& what, Body&& body) {
  try {
    return std::forward<Body>(body)();
  } catch (const std::bad_alloc&) {
    throw Error("Out of memory", "could not allocate " + what);
  }
}

// The exception in flight, a failure to allocate as the program's "Out of memory".
std::exception_ptr CurrentFailure(const std::string& what) {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return std::make_exception_ptr(Error("Out of memory", "could not allocate " + what));
  } catch (...) {
    return std::current_exception();
  }
}

// The rows of a source held while it is read: bands of BandRows, Rows in all.
struct RowRing {
  int BandRows = 0;
  int Rows = 0;
};

// RingBands bands of the request's rows, or as many rows as RingBytes holds of a wide picture,
// down to one: each row read is handed to every part that needs it before reading overwrites
// it, so a single row is all a cut needs (reading then waits for the slowest part). Even that
// must be within the held-bytes rule for the file's size, else "Out of memory".
RowRing PlanRing(const CutRequest& request, const SourceShape& shape) {
  const std::size_t stride = std::max<std::size_t>(shape.Layout.RowBytes(shape.Width), 1);
  const int band = request.BandRows > 0 ? request.BandRows : DefaultBandRows;
  const std::int64_t wanted =
      std::max<std::int64_t>(std::min<std::int64_t>(std::int64_t{band} * RingBands, shape.Height), 1);
  const auto fit = static_cast<std::int64_t>(RingBytes / stride);
  RowRing ring;
  if (fit >= wanted) {
    ring.Rows = static_cast<int>(wanted);
    ring.BandRows = std::min(band, ring.Rows);
  } else {
    ring.Rows = static_cast<int>(std::max<std::int64_t>(fit, 1));
    ring.BandRows = std::max(ring.Rows / RingBands, 1);
  }
  NamingFile(request.SourcePath, [&] {
    CheckHeldBytes(static_cast<std::int64_t>(std::min<std::size_t>(stride, INT64_MAX / ring.Rows)) * ring.Rows,
                   FileSizeOf(request.SourcePath), request.Reading(), "the rows held to cut it");
  });
  return ring;
}

// One part's file as it is written from pixels: rows fed from the top, then the file finished
// and handed over. The task feeding it holds it alone.
class PartFeed {
 public:
  // Rows [from, until) of the part's area (picture rows); the finished file once the last is in.
  std::unique_ptr<AtomicFileWriter> Feed(const PlannedPart& planned, const PictureRows& picture, int from, int until,
                                         int quality, const JpegMetadata* metadata, WorkFolder& stage) {
    const Rect& area = planned.Area;
    if (!Writer_) {
      Writer_ = std::make_unique<PartFileWriter>(planned.FileName, area.Width(), area.Height(), quality, metadata,
                                                 &stage, PartPixels{picture.Layout, picture.Lossy, PngCompression_});
    }
    const bool inside = area.Left >= 0 && area.Right <= picture.Width;
    const std::size_t rowBytes = std::max<std::size_t>(picture.Layout.RowBytes(area.Width()), 1);
    const int edgeRows = static_cast<int>(std::clamp<std::size_t>(EdgeBytes / rowBytes, 1, EdgeRows));
    for (int y = from; y < until;) {
      const int count = inside ? until - y : std::min(until - y, edgeRows);
      Writer_->WriteRows(Rows(area, picture, inside, y, count), count);
      y += count;
    }
    if (until != area.Bottom) return nullptr;
    std::unique_ptr<AtomicFileWriter> file = Writer_->Finish();
    Writer_.reset();
    return file;
  }

  // Drops the encoder after a failure.
  void Drop() { Writer_.reset(); }

  void SetPngCompression(int level) { PngCompression_ = level; }

  // Under the scheduler's lock.
  int Next = 0;  // rows written so far
  bool Busy = false;
  std::unique_ptr<AtomicFileWriter> File;  // written, waiting to be put in place

 private:
  // Pointers to rows [y, y + count) of the part; past the picture's edges the part is black.
  const std::uint8_t* const* Rows(const Rect& area, const PictureRows& picture, bool inside, int y, int count) {
    const int left = std::clamp(area.Left, 0, picture.Width);
    const int right = std::clamp(area.Right, 0, picture.Width);
    const auto pixel = static_cast<std::size_t>(picture.Layout.PixelBytes());
    const std::size_t rowBytes = static_cast<std::size_t>(area.Width()) * pixel;
    Pointers_.resize(static_cast<std::size_t>(count));
    if (!inside) Edge_.assign(rowBytes * static_cast<std::size_t>(count), 0);
    for (int i = 0; i < count; ++i) {
      const int row = y + i;
      const std::uint8_t*& out = Pointers_[static_cast<std::size_t>(i)];
      if (row >= picture.Height) {
        out = picture.Black;
      } else if (inside) {
        out = picture.Row(row) + static_cast<std::size_t>(area.Left) * pixel;
      } else {
        std::uint8_t* edge = Edge_.data() + rowBytes * static_cast<std::size_t>(i);
        if (right > left) {
          std::memcpy(edge + static_cast<std::size_t>(left - area.Left) * pixel,
                      picture.Row(row) + static_cast<std::size_t>(left) * pixel,
                      static_cast<std::size_t>(right - left) * pixel);
        }
        out = edge;
      }
    }
    return Pointers_.data();
  }

  std::unique_ptr<PartFileWriter> Writer_;
  int PngCompression_ = -1;
  std::vector<const std::uint8_t*> Pointers_;
  std::vector<std::uint8_t> Edge_;
};

// Schedules the parts' writing over the worker pool. With the picture held whole (or its
// blocks), each part is one task, lowest number first. Otherwise the source is read in bands
// into a ring of rows, itself a task that goes first whenever nobody is reading; each part is
// fed the rows it needs as they come (the part lowest in the picture first, so the ring moves
// on), and the rows of a band are dropped once every part that needs them has them. Blocks
// are written by a writer of their own (they are held whole and need no rows).
class PartScheduler {
 public:
  PartScheduler(const CutRequest& request, const std::vector<PlannedPart>& parts, const SourceShape& shape,
                WorkFolder& stage)
      : Request_(request), Stage_(stage), Parts_(parts), Width_(shape.Width), Height_(shape.Height),
        Layout_(shape.Layout), Lossy_(shape.Lossy), Feeds_(parts.size()), Ways_(parts.size(), BlockPartWay::Exact),
        Outcomes_(parts.size()), Pool_([this] { return Pick(); }) {
    const int height = Height_;
    if (const auto* held = std::get_if<HeldPicture>(&request.Source)) {
      Held_ = held->Pixels;
      Metadata_ = held->Metadata;
    }
    if (const auto* blocks = std::get_if<PictureBlocks>(&request.Source)) Blocks_ = blocks->Blocks;
    if (Whole()) {
      RowsRead_ = height;
    } else {
      const RowRing ring = PlanRing(request, shape);
      BandRows_ = ring.BandRows;
      RingRows_ = ring.Rows;
    }
    // With the grid covering the whole picture, the last column is wider than the others.
    int widest = 0;
    for (const PlannedPart& planned : parts) widest = std::max(widest, planned.Area.Width());
    Allocating("a black row of a part", [&] { Black_.assign(Layout_.RowBytes(widest), 0); });
    for (PartFeed& feed : Feeds_) feed.SetPngCompression(request.PngCompression);
  }

  ~PartScheduler() { Pool_.Stop(); }
  PartScheduler(const PartScheduler&) = delete;
  PartScheduler& operator=(const PartScheduler&) = delete;

  bool Whole() const { return Held_ || Blocks_; }
  // Source rows held while it is read; 0 when it is held whole.
  int RingRows() const { return RingRows_; }

  void Start(int threads) { Pool_.Start(threads); }

  // Reads the source once for the given parts (indexes in order) and writes them; rethrows a
  // failed read. Parts that fail are left to Take.
  template <typename Tick>
  void RunPass(const std::vector<std::size_t>& pass, Tick tick) {
    const auto& streamed = std::get<StreamedPicture>(Request_.Source);
    std::unique_ptr<RowReader> reader = streamed.Open ? streamed.Open()
                                                      : OpenPictureRows(Request_.SourcePath, Request_.Reading());
    if (reader->Width() != Width_ || reader->Height() != Height_ || reader->Layout() != Layout_) {
      throw Error("The picture changed while it was cut", Request_.SourcePath);
    }
    auto lock = Pool_.Lock();
    Reader_ = std::move(reader);
    Metadata_ = streamed.Metadata ? streamed.Metadata : Reader_->SourceMetadata();
    Allocating(std::to_string(RingRows_) + " rows of the picture",
               [&] { Ring_.assign(static_cast<std::size_t>(RingRows_) * Stride(), 0); });
    RowsRead_ = 0;
    Waiting_ = pass;
    std::stable_sort(Waiting_.begin(), Waiting_.end(),
                     [this](std::size_t a, std::size_t b) { return Parts_[a].Area.Top < Parts_[b].Area.Top; });
    NextWaiting_ = 0;
    Active_.clear();
    Pool_.Notify();
    // The ring goes only once no task reads it.
    Pool_.WaitUntil(
        lock, [&] { return Running_ == 0 && (ReadError_ || PassDone(pass)); }, tick);
    Reader_.reset();
    Metadata_ = nullptr;
    Ring_ = {};
    if (ReadError_) std::rethrow_exception(ReadError_);
  }

  // Waits for part index and hands over its file, uncommitted; rethrows its failure.
  template <typename Tick>
  std::unique_ptr<AtomicFileWriter> Take(std::size_t index, Tick tick) {
    auto lock = Pool_.Lock();
    Pool_.WaitUntil(
        lock, [&] { return Outcomes_.Done(index); }, tick);
    Outcomes_.Rethrow(index);
    Taken_ = index + 1;
    Pool_.Notify();
    return std::move(Feeds_[index].File);
  }

  // How a part was written from blocks; once Take has handed it over.
  BlockPartWay Way(std::size_t index) const { return Ways_[index]; }

  // Whether a part is still to be written.
  bool StillWanted(std::size_t index) {
    auto lock = Pool_.Lock();
    return Wanted(index);
  }

 private:
  // After a failure only parts before it are still written, so the failure reported is the
  // first in order. Under the lock.
  bool Wanted(std::size_t index) const { return index < Outcomes_.FirstFailed(); }

  std::size_t Stride() const { return Layout_.RowBytes(Width_); }

  const std::uint8_t* Row(int y) const {
    if (Held_) return Held_->Row(y);
    return Ring_.data() + static_cast<std::size_t>(y % RingRows_) * Stride();
  }
  std::uint8_t* RingRow(int y) { return Ring_.data() + static_cast<std::size_t>(y % RingRows_) * Stride(); }

  int NextRow(std::size_t index) const { return Parts_[index].Area.Top + Feeds_[index].Next; }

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
      if (NextWhole_ >= Parts_.size() || !Wanted(NextWhole_) || NextWhole_ >= Taken_ + HeldPartsAhead) return {};
      const std::size_t index = NextWhole_++;
      return Claim(index, Parts_[index].Area.Top, Parts_[index].Area.Bottom);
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
      if (!Wanted(i) || Feeds_[i].Busy || Outcomes_.Done(i)) continue;
      const int y = NextRow(i);
      if (y >= RowsRead_ && y < Height_) continue;
      if (best == SIZE_MAX || y < NextRow(best)) best = i;
    }
    if (best == SIZE_MAX) return {};
    const Rect& area = Parts_[best].Area;
    const int from = NextRow(best);
    // Rows below the picture are black: they follow its last row.
    const int until = from >= Height_ || RowsRead_ == Height_ ? area.Bottom : std::min(area.Bottom, RowsRead_);
    return Claim(best, from, until);
  }

  WorkerPool::Task Claim(std::size_t index, int from, int until) {
    Feeds_[index].Busy = true;
    ++Running_;
    return [this, index, from, until] { Write(index, from, until); };
  }

  void Read(int from, int count) {
    std::exception_ptr error;
    try {
      std::vector<std::uint8_t*> rows(static_cast<std::size_t>(count));
      for (int i = 0; i < count; ++i) rows[static_cast<std::size_t>(i)] = RingRow(from + i);
      Reader_->ReadRows(rows.data(), count);
    } catch (...) {
      error = CurrentFailure("the memory to read the picture's rows");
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
    PartFeed& feed = Feeds_[index];
    std::unique_ptr<AtomicFileWriter> file;
    std::exception_ptr error;
    try {
      if (Blocks_) {
        file = WriteBlockPartPending(*Blocks_, planned.FileName, planned.Area, &Stage_, &Ways_[index]);
      } else {
        const PictureRows rows{[this](int y) { return Row(y); }, Width_, Height_, Black_.data(), Layout_, Lossy_};
        file = feed.Feed(planned, rows, from, until, Request_.Quality, Metadata_, Stage_);
      }
      if (file && !Whole() && WaitingParts_.fetch_add(1) >= OpenWaitingParts) file->Close();
    } catch (...) {
      error = CurrentFailure("the memory to write a part");
      feed.Drop();
    }
    auto lock = Pool_.Lock();
    --Running_;
    feed.Busy = false;
    feed.Next = until - planned.Area.Top;
    if (error || file) std::erase(Active_, index);
    if (error) {
      Outcomes_.Fail(index, error);
    } else if (file) {
      feed.File = std::move(file);
      Outcomes_.Succeed(index);
    }
  }

  const CutRequest& Request_;
  WorkFolder& Stage_;  // where the parts wait to be placed
  const std::vector<PlannedPart>& Parts_;
  const int Width_;
  const int Height_;
  const PixelLayout Layout_;
  const bool Lossy_;
  const Bitmap* Held_ = nullptr;
  const JpegBlocks* Blocks_ = nullptr;
  std::vector<std::uint8_t> Black_;  // one black row of a part
  // Guarded by the pool's lock, except the feeds a task holds.
  std::vector<PartFeed> Feeds_;
  std::vector<BlockPartWay> Ways_;  // each set by the task writing its part
  OrderedOutcomes Outcomes_;
  std::size_t NextWhole_ = 0;
  std::size_t Taken_ = 0;  // parts handed over to be put in place
  std::atomic<int> WaitingParts_{0};
  int Running_ = 0;  // tasks under way
  // Reading the source.
  int BandRows_ = 0;
  int RingRows_ = 0;
  std::vector<std::uint8_t> Ring_;
  std::unique_ptr<RowReader> Reader_;
  const JpegMetadata* Metadata_ = nullptr;  // what JPEG parts carry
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
  const auto openPerColumn =
      static_cast<int>(std::min<std::int64_t>(grid.CountRow, span / std::max(grid.TileHeight, 1) + 2));
  const std::size_t perColumn = PartFileWriter::MemoryEstimate(grid.PartWidth()) *
                                static_cast<std::size_t>(openPerColumn);
  const int columns = std::max(1, std::min(PassParts / std::max(openPerColumn, 1),
                                           static_cast<int>(std::min<std::size_t>(PassMemory / perColumn, INT32_MAX))));
  std::vector<std::vector<std::size_t>> passes;
  for (int first = 0; first < grid.CountCol; first += columns) {
    std::vector<std::size_t> pass;
    const int last = std::min(grid.CountCol, first + columns);
    for (int col = first; col < last; ++col) {
      for (int row = 0; row < grid.CountRow; ++row) {
        pass.push_back(static_cast<std::size_t>(col) * static_cast<std::size_t>(grid.CountRow) +
                       static_cast<std::size_t>(row));
      }
    }
    passes.push_back(std::move(pass));
  }
  return passes;
}

// The source's size and pixels: held, from its blocks, or from its file's header (the rows are
// read pass by pass).
SourceShape ShapeOf(const CutRequest& request) {
  SourceShape shape;
  if (const auto* blocks = std::get_if<PictureBlocks>(&request.Source)) {
    shape.Width = blocks->Blocks->Width();
    shape.Height = blocks->Blocks->Height();
  } else if (const auto* stream = std::get_if<StreamedBlocks>(&request.Source)) {
    shape.Width = stream->Blocks->Width();
    shape.Height = stream->Blocks->Height();
  } else if (const auto* held = std::get_if<HeldPicture>(&request.Source)) {
    shape.Width = held->Pixels->Width();
    shape.Height = held->Pixels->Height();
    shape.Layout = held->Pixels->Layout();
  } else {
    const auto& streamed = std::get<StreamedPicture>(request.Source);
    const std::unique_ptr<RowReader> reader = streamed.Open ? streamed.Open()
                                                            : OpenPictureRows(request.SourcePath, request.Reading());
    shape.Width = reader->Width();
    shape.Height = reader->Height();
    shape.Layout = reader->Layout();
    shape.Lossy = reader->LossyCoded();
  }
  return shape;
}

// The log's head and the parts in cutting order: the grid's, or snapped to the source's blocks.
std::vector<GridPart> PlanGridParts(const CutRequest& request, CutLogHead& head) {
  std::vector<GridPart> gridParts;
  const JpegCoding* coding = nullptr;
  if (const auto* blocks = std::get_if<PictureBlocks>(&request.Source)) coding = &blocks->Blocks->Coding();
  if (const auto* stream = std::get_if<StreamedBlocks>(&request.Source)) coding = &stream->Blocks->Coding();
  if (coding) {
    BlockGrid snapped = SnapGridToBlocks(request.Grid, *coding);
    head.Lossless = true;
    head.dW_prev = snapped.dW_prev;
    head.dH_prev = snapped.dH_prev;
    head.CountCol = snapped.CountCol;
    head.CountRow = snapped.CountRow;
    return std::move(snapped.Parts);
  }
  const TileGrid& grid = request.Grid;
  head.dW_prev = grid.dW_prev;
  head.dH_prev = grid.dH_prev;
  head.CountCol = grid.CountCol;
  head.CountRow = grid.CountRow;
  for (int col = 1; col <= grid.CountCol; ++col) {
    for (int row = 1; row <= grid.CountRow; ++row) gridParts.push_back(GridPartAt(grid, col, row));
  }
  return gridParts;
}

std::vector<PlannedPart> PlanFiles(const CutRequest& request, const std::vector<GridPart>& gridParts,
                                   const std::string& base, const std::string& ext) {
  std::vector<PlannedPart> parts;
  parts.reserve(gridParts.size());
  for (const GridPart& part : gridParts) {
    PlannedPart planned{part, PartListName(base, part.Col, part.Row, ext), {}, PartRect(part)};
    planned.FileName = request.TargetFolder + planned.ListName;
    parts.push_back(std::move(planned));
  }
  return parts;
}

// The ring of a stream of blocks holds the request's band of rows when one is asked for.
int RingRowsFor(const CutRequest& request, const JpegBlockStream& stream) {
  if (request.BandRows <= 0) return 0;
  const int mcu = stream.Coding().McuHeight();
  return (request.BandRows + mcu - 1) / mcu;
}

// Writes the parts from a stream of blocks, each on a thread of its own as the decode reaches it;
// gives the files in part order, or the first failure.
std::vector<std::unique_ptr<AtomicFileWriter>> WriteStreamedBlockParts(JpegBlockStream& stream,
                                                                       const std::vector<PlannedPart>& parts,
                                                                       WorkFolder& stage, int ringRows,
                                                                       const std::function<void()>& tick) {
  const JpegCoding& coding = stream.Coding();
  std::vector<PartMarkers> markers;
  markers.reserve(parts.size());
  std::vector<JpegBlockStream::Rectangle> rectangles(parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const Rect stored = UprightRectToStored(parts[i].Area, coding.Orientation, coding.StoredWidth, coding.StoredHeight);
    rectangles[i].Stored = stored;
    rectangles[i].Markers =
        markers.emplace_back(stream.Metadata(), coding.Orientation, stored.Width(), stored.Height()).Markers();
    rectangles[i].Open = [&parts, &stage, i] {
      return std::make_unique<AtomicFileWriter>(parts[i].FileName, TemporaryKind::Unnamed, &stage);
    };
  }
  stream.Write(rectangles, tick, ringRows);
  std::vector<std::unique_ptr<AtomicFileWriter>> files;
  for (JpegBlockStream::Rectangle& rectangle : rectangles) {
    if (rectangle.Failure) std::rethrow_exception(rectangle.Failure);
    files.push_back(std::move(rectangle.File));
  }
  return files;
}

// Hands each part's written file, in part order, to the work folder to wait there, reporting
// and logging it; `take` gives part i's file.
template <typename Take>
void PlaceParts(const std::vector<PlannedPart>& parts, int countRow, CutLog& log, CutObserver& observer, Take take) {
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const PlannedPart& planned = parts[i];
    observer.PartStarted(planned.Part, planned.ListName);
    const std::unique_ptr<AtomicFileWriter> file = take(i);
    const std::int64_t size = file->Size();
    file->Commit();
    observer.PartWritten(planned.Part, planned.ListName);
    AddCutLogPart(log, planned.ListName, size, planned.Part);
    if (planned.Part.Row == countRow) observer.ColumnDone(planned.Part.Col);
  }
}

int WriteParts(const CutRequest& request, const std::vector<PlannedPart>& parts, const SourceShape& shape, int countRow,
               WorkFolder& work, CutLog& log, CutObserver& observer, InexactParts& inexact) {
  const auto tick = [&observer] { observer.Waiting(); };
  if (const auto* stream = std::get_if<StreamedBlocks>(&request.Source)) {
    std::vector<std::unique_ptr<AtomicFileWriter>> files =
        WriteStreamedBlockParts(*stream->Blocks, parts, work, RingRowsFor(request, *stream->Blocks), tick);
    PlaceParts(parts, countRow, log, observer, [&files](std::size_t i) { return std::move(files[i]); });
    return static_cast<int>(parts.size());
  }
  PartScheduler files(request, parts, shape, work);
  // Reading a source is a chain of its own: beside it, one encoder per core.
  const bool read = !files.Whole();
  const std::size_t reading = read ? 1 : 0;
  const int wanted = request.Threads > 0 ? request.Threads : WorkerCount(0, SIZE_MAX) + static_cast<int>(reading);
  files.Start(WorkerCount(wanted, parts.size() + reading));
  if (read) {
    for (const auto& pass : PlanPasses(request, files.RingRows())) {
      // After a failed part, passes of later parts are not needed.
      if (files.StillWanted(pass.front())) files.RunPass(pass, tick);
    }
  }
  PlaceParts(parts, countRow, log, observer, [&](std::size_t i) {
    std::unique_ptr<AtomicFileWriter> file = files.Take(i, tick);
    if (files.Way(i) == BlockPartWay::Redrawn) inexact.Redrawn.push_back(parts[i].ListName);
    if (files.Way(i) == BlockPartWay::Unturned) inexact.Unturned.push_back(parts[i].ListName);
    return file;
  });
  return static_cast<int>(parts.size());
}

}  // namespace

CutResult RunCut(const CutRequest& request, CutObserver& observer) {
  const SourceShape shape = ShapeOf(request);
  const int width = shape.Width;
  const int height = shape.Height;
  if (!TileGridFits(request.Grid, width, height)) {
    throw RunRefused(InvalidInputMessage, "the grid does not fit the picture");
  }
  // A picture shown as far as its data went holds nothing below; it is no picture to cut.
  if (const auto* held = std::get_if<HeldPicture>(&request.Source); held && held->Pixels->DataEnd()) {
    throw Error(*held->Pixels->DataEnd());
  }
  const std::string base = SourceBase(request.SourcePath);
  const std::string ext = SourceExt(request.SourcePath);
  if (request.WriteLog) CheckCutLogNames(request.SourcePath, request.TargetFolder, PartListName(base, 1, 1, ext));
  const RunTarget target(request.TargetFolder, base);
  if (target.Leftovers().Removed > 0) observer.LeftoversRemoved(target.Leftovers());

  CutLogHead head;
  head.Enabled = request.WriteLog;
  head.SourcePath = request.SourcePath;
  head.ImageHeight = height;
  head.ImageWidth = width;
  head.TargetFolder = request.TargetFolder;
  head.SourceExt = ext;
  head.Quality = request.Quality;
  const std::vector<PlannedPart> parts = PlanFiles(request, PlanGridParts(request, head), base, ext);
  CutLog log = BeginCutLog(head);
  observer.PartsPlanned(static_cast<int>(parts.size()));

  // Everything the cut replaces is checked before the first part is written, so a cut that
  // could not replace its log never leaves new parts under an old log of another grid.
  for (const PlannedPart& planned : parts) CheckReplaceable(planned.FileName);
  if (request.WriteLog) CheckReplaceable(CutLogPath(request.TargetFolder, base));

  WorkFolder work(request.TargetFolder, base);
  CutResult result;
  result.PartsWritten = WriteParts(request, parts, shape, head.CountRow, work, log, observer, result.Inexact);
  if (!result.Inexact.Empty()) observer.PartsInexact(result.Inexact);
  observer.PartsDone();
  std::vector<std::string> names;
  names.reserve(parts.size() + 1);
  for (const PlannedPart& planned : parts) names.push_back(planned.ListName);
  if (!log.Lines.empty()) {
    result.LogPath = CutLogPath(request.TargetFolder, base);
    SaveCutLog(
        log, result.LogPath, [&observer] { observer.LogSaved(); }, &work);
    // Last: a log in place names only parts of its own cut.
    names.push_back(NamePart(result.LogPath));
  }
  work.Place(names);
  return result;
}

}  // namespace tarvik
