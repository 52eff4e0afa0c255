#include "util/worker_pool.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace tarvik {
namespace {

// Workers that finish a task every millisecond wake the owner's wait far more often than its
// tick interval; it must tick all the same, or a window waiting there freezes.
TEST(WorkerPool, TicksWhileBusyWorkersKeepWakingTheWait) {
  std::atomic<bool> stop{false};
  int done = 0;
  WorkerPool* self = nullptr;
  WorkerPool pool([&]() -> WorkerPool::Task {
    if (stop) return {};
    return [&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      auto lock = self->Lock();
      ++done;
      self->Notify();
    };
  });
  self = &pool;
  pool.Start(2);
  int ticks = 0;
  // Three ticks come within about three intervals; the deadline only ends a wait that never
  // ticks.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  {
    auto lock = pool.Lock();
    pool.WaitUntil(
        lock, [&] { return ticks >= 3 || std::chrono::steady_clock::now() >= deadline; }, [&] { ++ticks; });
    stop = true;
    pool.Notify();
  }
  pool.Stop();
  EXPECT_GE(ticks, 3);
}

}  // namespace
}  // namespace tarvik
