/*
 * Runs tasks on threads that share one condition variable: a worker picks under the lock, runs the
 * task unlocked, then wakes the others, since what it finished may let them start. Stopping ends
 * the workers without picking what is left.
 */
#include "util/worker_pool.h"

#include <algorithm>

namespace tarvik {

int WorkerCount(int requested, std::size_t tasks) {
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const int wanted = requested > 0 ? requested : cores;
  // With 8 cores, 0 requested and 3 tasks this gives 3; with no tasks the limit is still 1.
  const auto most = static_cast<int>(std::clamp<std::size_t>(tasks, 1, 1024));
  return std::clamp(wanted, 1, most);
}

void WorkerPool::Start(int threads) {
  for (int i = 0; i < threads; ++i) Workers_.emplace_back([this] { Work(); });
}

void WorkerPool::Stop() {
  {
    std::lock_guard lock(Mutex_);
    Stopping_ = true;
  }
  Changed_.notify_all();
  for (auto& worker : Workers_) worker.join();
  Workers_.clear();
}

void WorkerPool::Work() {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(Mutex_);
      Changed_.wait(lock, [&] { return Stopping_ || (task = Pick_()); });
      if (Stopping_) return;
    }
    task();
    Changed_.notify_all();
  }
}

void OrderedOutcomes::Fail(std::size_t index, std::exception_ptr error) {
  Done_[index] = true;
  Errors_[index] = std::move(error);
  FirstFailed_ = std::min(FirstFailed_, index);
}

void OrderedOutcomes::Rethrow(std::size_t index) const {
  if (Errors_[index]) std::rethrow_exception(Errors_[index]);
}

}  // namespace tarvik
