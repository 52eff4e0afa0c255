#include "cutting/cut_engine.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

#include "cutting/cut_log.h"
#include "cutting/cut_report.h"
#include "cutting/part_writer.h"
#include "cutting/run_target.h"
#include "util/error.h"
#include "util/files.h"

namespace tarvik {
namespace {

struct PlannedPart {
  GridPart Part;
  std::string ListName;
  std::string FileName;
};

// Encodes parts in the background, as soon as the rows each part needs are decoded, lowest
// number first. Each part is left under its temporary name for the caller to put in place in
// order. When the picture is decoded during the run, the decoding is itself a task: it goes
// first whenever nobody is decoding, so one thread decodes while the others encode.
class PartPool {
 public:
  PartPool(const CutRequest& request, const std::vector<PlannedPart>& parts, int threads)
      : Request_(request), Parts_(parts), Done_(parts.size(), false), Errors_(parts.size()), Files_(parts.size()) {
    const int height = request.Picture->Height();
    RowsDone_ = request.Rows ? 0 : height;
    RowsNeeded_.reserve(parts.size());
    for (const auto& planned : parts) {
      RowsNeeded_.push_back(std::clamp(PartRect(planned.Part).Bottom, 0, height));
    }
    ByRows_.resize(parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i) ByRows_[i] = i;
    std::stable_sort(ByRows_.begin(), ByRows_.end(),
                     [this](std::size_t a, std::size_t b) { return RowsNeeded_[a] < RowsNeeded_[b]; });
    ReleaseReadyParts();
    for (int i = 0; i < threads; ++i) Workers_.emplace_back([this] { Work(); });
  }

  ~PartPool() {
    {
      std::lock_guard lock(Mutex_);
      Stopping_ = true;
    }
    Changed_.notify_all();
    for (auto& worker : Workers_) worker.join();
  }

  // Waits until the whole picture is decoded; rethrows a failed decode.
  template <typename Tick>
  void WaitDecoded(Tick tick) {
    std::unique_lock lock(Mutex_);
    WaitUntil(lock, tick, [this] { return DecodeError_ || RowsDone_ >= Request_.Picture->Height(); });
    if (DecodeError_) std::rethrow_exception(DecodeError_);
  }

  // Waits for part index and hands over its uncommitted file; rethrows its failure.
  template <typename Tick>
  std::unique_ptr<AtomicFileWriter> Take(std::size_t index, Tick tick) {
    std::unique_lock lock(Mutex_);
    WaitUntil(lock, tick, [this, index] { return Done_[index]; });
    if (Errors_[index]) std::rethrow_exception(Errors_[index]);
    return std::move(Files_[index]);
  }

 private:
  template <typename Tick, typename Ready>
  void WaitUntil(std::unique_lock<std::mutex>& lock, Tick tick, Ready ready) {
    while (!ready()) {
      if (Changed_.wait_for(lock, std::chrono::milliseconds(20)) == std::cv_status::timeout) {
        lock.unlock();
        tick();
        lock.lock();
      }
    }
  }

  // Moves the parts whose rows are all decoded now to the ready queue. Under the lock.
  void ReleaseReadyParts() {
    while (Released_ < ByRows_.size() && RowsNeeded_[ByRows_[Released_]] <= RowsDone_) {
      Ready_.push(ByRows_[Released_++]);
    }
  }

  bool CanDecode() const {
    return Request_.Rows && !Decoding_ && !DecodeError_ && RowsDone_ < Request_.Picture->Height();
  }

  // After a failed part no higher part is started; lower ones still are, so the failure that is
  // reported is the first one in order.
  bool CanEncode() const { return !Ready_.empty() && Ready_.top() < FirstFailed_; }

  void Work() {
    for (;;) {
      bool decode = false;
      std::size_t index = 0;
      {
        std::unique_lock lock(Mutex_);
        Changed_.wait(lock, [this] { return Stopping_ || CanDecode() || CanEncode(); });
        if (Stopping_) return;
        if (CanDecode()) {
          decode = true;
          Decoding_ = true;
        } else {
          index = Ready_.top();
          Ready_.pop();
        }
      }
      if (decode) {
        Decode();
      } else {
        Encode(index);
      }
      Changed_.notify_all();
    }
  }

  void Decode() {
    int rows = 0;
    std::exception_ptr error;
    try {
      rows = Request_.Rows->DecodeMore();
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard lock(Mutex_);
    Decoding_ = false;
    if (error) {
      DecodeError_ = error;
    } else {
      RowsDone_ = std::max(RowsDone_, rows);
      ReleaseReadyParts();
    }
  }

  void Encode(std::size_t index) {
    std::unique_ptr<AtomicFileWriter> file;
    std::exception_ptr error;
    try {
      const PlannedPart& planned = Parts_[index];
      file = WritePartPending(*Request_.Picture, planned.FileName, PartRect(planned.Part), Request_.Quality);
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard lock(Mutex_);
    Done_[index] = true;
    Errors_[index] = error;
    Files_[index] = std::move(file);
    if (error) FirstFailed_ = std::min(FirstFailed_, index);
  }

  const CutRequest& Request_;
  const std::vector<PlannedPart>& Parts_;
  std::vector<int> RowsNeeded_;
  std::vector<std::size_t> ByRows_;  // part indexes by the rows they need
  std::size_t Released_ = 0;         // how many of ByRows_ went to Ready_
  std::priority_queue<std::size_t, std::vector<std::size_t>, std::greater<>> Ready_;
  std::mutex Mutex_;
  std::condition_variable Changed_;
  int RowsDone_ = 0;
  bool Decoding_ = false;
  std::exception_ptr DecodeError_;
  std::vector<bool> Done_;
  std::vector<std::exception_ptr> Errors_;
  // Written parts not yet put in place; dropping them removes their temporary files.
  std::vector<std::unique_ptr<AtomicFileWriter>> Files_;
  std::size_t FirstFailed_ = SIZE_MAX;
  bool Stopping_ = false;
  std::vector<std::thread> Workers_;
};

}  // namespace

CutResult RunCut(const CutRequest& request, CutObserver& observer) {
  const TileGrid& grid = request.Grid;
  const Bitmap& picture = *request.Picture;
  if (!TileGridFits(grid, picture.Width(), picture.Height())) {
    throw RunRefused(InvalidInputMessage, "the grid does not fit the picture");
  }
  // A picture shown as far as its data went holds nothing below; it is no picture to cut.
  if (!request.Rows && picture.DataEnd()) throw Error(*picture.DataEnd());
  const std::string base = SourceBase(request.SourcePath);
  const std::string ext = SourceExt(request.SourcePath);
  if (request.WriteLog) CheckCutLogNames(request.SourcePath, request.TargetFolder, PartListName(base, 1, 1, ext));
  const RunTarget target(request.TargetFolder, base);

  CutLogHead head;
  head.Enabled = request.WriteLog;
  head.SourcePath = request.SourcePath;
  head.ImageHeight = picture.Height();
  head.ImageWidth = picture.Width();
  head.TargetFolder = request.TargetFolder;
  head.SourceExt = ext;
  head.Quality = request.Quality;
  head.dW_prev = grid.dW_prev;
  head.dH_prev = grid.dH_prev;
  head.CountCol = grid.CountCol;
  head.CountRow = grid.CountRow;
  CutLog log = BeginCutLog(head);

  std::vector<PlannedPart> parts;
  parts.reserve(static_cast<std::size_t>(grid.CountFiles()));
  for (int col = 1; col <= grid.CountCol; ++col) {
    for (int row = 1; row <= grid.CountRow; ++row) {
      PlannedPart planned{GridPartAt(grid, col, row), PartListName(base, col, row, ext), {}};
      planned.FileName = request.TargetFolder + planned.ListName;
      parts.push_back(std::move(planned));
    }
  }

  // Everything the cut replaces is checked before the first part is written, so a cut that
  // could not replace its log never leaves new parts under an old log of another grid.
  for (const PlannedPart& planned : parts) CheckReplaceable(planned.FileName);
  if (request.WriteLog) CheckReplaceable(CutLogPath(request.TargetFolder, base));

  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const int threads = std::clamp(request.Threads > 0 ? request.Threads : cores, 1, std::max(1, grid.CountFiles()));
  CutResult result;
  {
    PartPool pool(request, parts, threads);
    const auto tick = [&observer] { observer.Waiting(); };
    pool.WaitDecoded(tick);
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const PlannedPart& planned = parts[i];
      observer.PartStarted(planned.Part, planned.ListName);
      pool.Take(i, tick)->Commit();
      ++result.PartsWritten;
      observer.PartWritten(planned.Part, planned.ListName);
      AddCutLogPart(log, planned.FileName, planned.Part);
      if (planned.Part.Row == grid.CountRow) observer.ColumnDone(planned.Part.Col);
    }
  }
  observer.PartsDone();
  if (!log.Lines.empty()) {
    result.LogPath = CutLogPath(request.TargetFolder, base);
    SaveCutLog(log, result.LogPath, [&observer] { observer.LogSaved(); });
  }
  return result;
}

}  // namespace tarvik
