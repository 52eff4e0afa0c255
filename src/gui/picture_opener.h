#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <QObject>

#include "imaging/picture.h"

namespace tarvik {

// Reads and decodes a picture file on a thread of its own, so the window keeps repainting and
// taking clicks; the result comes back on the window's thread by a queued call. A new open
// replaces the one under way: that one is told to stop and its result is dropped.
class PictureOpener : public QObject {
  Q_OBJECT

 public:
  struct Request {
    std::string Path;
    PictureLimits Limits;
    // Only the size is read, not the pixels (the picture is not shown).
    bool HeaderOnly = false;
  };
  struct Result {
    std::string Path;
    // Empty for a header read; the picture decoded, a JPEG's pixels included.
    std::optional<Picture> Shown;
    int Width = 0;  // the picture's own size, as its file gives it
    int Height = 0;
    long long FileSize = 0;
    // What ended the open, rethrown where it can be shown.
    std::exception_ptr Failure;
  };

  explicit PictureOpener(QObject* parent = nullptr);
  // Stops every open still under way and waits for its thread.
  ~PictureOpener() override;

  void Start(Request request);
  // Drops the open under way; Finished does not come for it.
  void Cancel();
  bool Busy() const { return Busy_; }

  // Reads the request as Start's thread does, on the calling thread.
  static Result Open(const Request& request, const std::atomic<bool>& stop, const std::function<void(int)>& percent);

 signals:
  // The rows read of the open under way, 0 to 100, as they change.
  void Progress(int percent);
  void Finished(std::shared_ptr<const PictureOpener::Result> result);

 private:
  struct Job {
    std::atomic<bool> Stop{false};
    std::atomic<bool> Done{false};
    std::thread Thread;
  };
  void Deliver(unsigned generation, std::shared_ptr<const Result> result);
  void Reap();

  std::list<std::unique_ptr<Job>> Jobs_;
  unsigned Generation_ = 0;
  bool Busy_ = false;
};

}  // namespace tarvik
