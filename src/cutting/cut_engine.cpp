#include "cutting/cut_engine.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "cutting/cut_log.h"
#include "cutting/part_writer.h"
#include "util/files.h"

namespace tarvik {
namespace {

struct PlannedPart {
  GridPart Part;
  std::string ListName;
  std::string FileName;
};

// Encodes parts in the background, never more than a few ahead of the part being reported,
// so a failure leaves little written past it and memory stays bounded.
class PartPool {
 public:
  PartPool(const CutRequest& request, const std::vector<PlannedPart>& parts, int threads)
      : Request_(request), Parts_(parts), Done_(parts.size(), false), Errors_(parts.size()),
        Lookahead_(static_cast<std::size_t>(threads)) {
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

  // Waits for part index; rethrows its failure.
  template <typename Tick>
  void Wait(std::size_t index, Tick tick) {
    std::unique_lock lock(Mutex_);
    Reported_ = index;
    Changed_.notify_all();
    while (!Done_[index]) {
      if (Changed_.wait_for(lock, std::chrono::milliseconds(20)) == std::cv_status::timeout) {
        lock.unlock();
        tick();
        lock.lock();
      }
    }
    if (Errors_[index]) std::rethrow_exception(Errors_[index]);
  }

 private:
  void Work() {
    for (;;) {
      std::size_t index = 0;
      {
        std::unique_lock lock(Mutex_);
        Changed_.wait(lock, [this] { return Stopping_ || (Next_ < Parts_.size() && Next_ <= Reported_ + Lookahead_); });
        if (Stopping_) return;
        index = Next_++;
      }
      std::exception_ptr error;
      try {
        const PlannedPart& planned = Parts_[index];
        WritePart(*Request_.Picture, planned.FileName, PartRect(planned.Part), Request_.Quality);
      } catch (...) {
        error = std::current_exception();
      }
      {
        std::lock_guard lock(Mutex_);
        Done_[index] = true;
        Errors_[index] = error;
        // A failed part stops the others from starting new work.
        if (error) Next_ = Parts_.size();
      }
      Changed_.notify_all();
    }
  }

  const CutRequest& Request_;
  const std::vector<PlannedPart>& Parts_;
  std::mutex Mutex_;
  std::condition_variable Changed_;
  std::vector<bool> Done_;
  std::vector<std::exception_ptr> Errors_;
  std::size_t Next_ = 0;
  std::size_t Reported_ = 0;
  std::size_t Lookahead_;
  bool Stopping_ = false;
  std::vector<std::thread> Workers_;
};

}  // namespace

CutResult RunCut(const CutRequest& request, CutObserver& observer) {
  const TileGrid& grid = request.Grid;
  const std::string base = SourceBase(request.SourcePath);
  const std::string ext = SourceExt(request.SourcePath);

  CutLogHead head;
  head.Enabled = request.WriteLog;
  head.SourcePath = request.SourcePath;
  head.ImageHeight = request.Picture->Height();
  head.ImageWidth = request.Picture->Width();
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

  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const int threads = std::clamp(request.Threads > 0 ? request.Threads : cores, 1, std::max(1, grid.CountFiles()));
  CutResult result;
  {
    PartPool pool(request, parts, threads);
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const PlannedPart& planned = parts[i];
      observer.PartStarted(planned.Part, planned.ListName);
      pool.Wait(i, [&observer] { observer.Waiting(); });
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
