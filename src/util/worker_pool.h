#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tarvik {

// How many workers a run starts: the number asked for, or one per core when 0 or below, and
// no more than it has tasks (at least one).
int WorkerCount(int requested, std::size_t tasks);

// Worker threads that take their tasks from their owner, one lock guarding the owner's state.
// Pick runs under that lock and gives the next task, or an empty function while nothing can
// start; a task runs unlocked and records what it did under Lock(). Workers wake each other
// after every task. The owner's own thread runs no task: it waits in WaitUntil, which calls a
// tick every few milliseconds (the window lets its messages through there), and takes the
// results in its own order, so whatever it reports stays on its thread and in order.
class WorkerPool {
 public:
  using Task = std::function<void()>;

  explicit WorkerPool(std::function<Task()> pick) : Pick_(std::move(pick)) {}
  // Lets the tasks under way end, then joins.
  ~WorkerPool() { Stop(); }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Called once, after the owner's state is ready.
  void Start(int threads);
  void Stop();

  std::unique_lock<std::mutex> Lock() { return std::unique_lock(Mutex_); }
  // After the owner changed, under the lock, what Pick may give or what a wait waits for.
  void Notify() { Changed_.notify_all(); }

  // Waits under the lock until ready() holds; tick() runs unlocked after every TickInterval of
  // waiting, however often the workers wake the wait meanwhile (busy workers notify far more
  // often than that, and the window must still get its ticks to repaint and take a stop).
  template <typename Ready, typename Tick>
  void WaitUntil(std::unique_lock<std::mutex>& lock, Ready ready, Tick tick) {
    auto due = std::chrono::steady_clock::now() + TickInterval;
    while (!ready()) {
      Changed_.wait_until(lock, due);
      if (std::chrono::steady_clock::now() >= due) {
        lock.unlock();
        tick();
        lock.lock();
        due = std::chrono::steady_clock::now() + TickInterval;
      }
    }
  }

  static constexpr std::chrono::milliseconds TickInterval{20};

 private:
  void Work();

  std::function<Task()> Pick_;
  std::mutex Mutex_;
  std::condition_variable Changed_;
  bool Stopping_ = false;
  std::vector<std::thread> Workers_;
};

// The outcomes of numbered items that finish in any order but are taken in order: the failure
// that counts is the one of the lowest number. Guarded by the owner's lock.
class OrderedOutcomes {
 public:
  explicit OrderedOutcomes(std::size_t count) : Done_(count, false), Errors_(count) {}

  void Succeed(std::size_t index) { Done_[index] = true; }
  void Fail(std::size_t index, std::exception_ptr error);
  bool Done(std::size_t index) const { return Done_[index]; }
  bool AnyFailed() const { return FirstFailed_ != None; }
  // None while nothing failed.
  std::size_t FirstFailed() const { return FirstFailed_; }
  // Rethrows the item's failure; returns when it succeeded.
  void Rethrow(std::size_t index) const;

  static constexpr std::size_t None = SIZE_MAX;

 private:
  // Bits of neighbouring items share bytes: written and read under the owner's lock only.
  std::vector<bool> Done_;
  std::vector<std::exception_ptr> Errors_;
  std::size_t FirstFailed_ = None;
};

}  // namespace tarvik
