#include "gui/picture_opener.h"

#include <QMetaObject>

#include "imaging/file_kind.h"
#include "imaging/row_reader.h"
#include "util/error.h"
#include "util/files.h"

namespace tarvik {
namespace {

// Thrown from the progress report of an open that was replaced; never shown.
struct OpenStopped {};

}  // namespace

PictureOpener::PictureOpener(QObject* parent) : QObject(parent) {}

PictureOpener::~PictureOpener() {
  for (const auto& job : Jobs_) job->Stop = true;
  for (const auto& job : Jobs_) job->Thread.join();
}

PictureOpener::Result PictureOpener::Open(const Request& request, const std::atomic<bool>& stop,
                                          const std::function<void(int)>& percent) {
  Result result;
  result.Path = request.Path;
  try {
    const FileKind kind = FileKindOf(request.Path);
    // Icons and metafiles are small and give their size only once read whole.
    if (request.HeaderOnly && kind != FileKind::Icon && kind != FileKind::Metafile && kind != FileKind::Unknown) {
      NamingFile(request.Path, [&] {
        const std::unique_ptr<RowReader> header =
            OpenPictureRows(request.Path, ReadLimits(MaxBitmapPixels, request.Limits.HeldPerFileByte));
        result.Width = header->Width();
        result.Height = header->Height();
      });
    } else {
      PictureLimits limits = request.Limits;
      int last = -1;
      limits.Progress = [&](int done, int total) {
        if (stop) throw OpenStopped{};
        const int now = total > 0 ? static_cast<int>(std::int64_t{done} * 100 / total) : 0;
        if (now != last && percent) percent(now);
        last = now;
      };
      Picture picture = Picture::Load(request.Path, limits);
      // A JPEG held whole decodes on first use: here, not when it is first painted.
      if (picture.Kind() == GraphicKind::Jpeg) NamingFile(request.Path, [&] { picture.AsBitmap(); });
      result.Width = picture.FullWidth();
      result.Height = picture.FullHeight();
      result.Shown = std::move(picture);
    }
    result.FileSize = FileSizeOf(request.Path);
  } catch (...) {
    result.Failure = std::current_exception();
  }
  return result;
}

void PictureOpener::Start(Request request) {
  Cancel();
  Reap();
  const unsigned generation = ++Generation_;
  Busy_ = true;
  auto job = std::make_unique<Job>();
  Job* raw = job.get();
  job->Thread = std::thread([this, raw, generation, request = std::move(request)] {
    const auto percent = [this, generation](int value) {
      QMetaObject::invokeMethod(
          this,
          [this, generation, value] {
            if (generation == Generation_) emit Progress(value);
          },
          Qt::QueuedConnection);
    };
    auto result = std::make_shared<const Result>(Open(request, raw->Stop, percent));
    // Posted before Done is set: the destructor, which joins, removes what is still queued.
    QMetaObject::invokeMethod(
        this, [this, generation, result] { Deliver(generation, result); }, Qt::QueuedConnection);
    raw->Done = true;
  });
  Jobs_.push_back(std::move(job));
}

void PictureOpener::Cancel() {
  ++Generation_;
  Busy_ = false;
  for (const auto& job : Jobs_) job->Stop = true;
}

void PictureOpener::Reap() {
  for (auto it = Jobs_.begin(); it != Jobs_.end();) {
    if ((*it)->Done) {
      (*it)->Thread.join();
      it = Jobs_.erase(it);
    } else {
      ++it;
    }
  }
}

void PictureOpener::Deliver(unsigned generation, std::shared_ptr<const Result> result) {
  Reap();
  if (generation != Generation_) return;
  Busy_ = false;
  emit Finished(std::move(result));
}

}  // namespace tarvik
