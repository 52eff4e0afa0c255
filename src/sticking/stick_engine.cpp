#include "sticking/stick_engine.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "imaging/bmp_codec.h"
#include "imaging/jpeg_image.h"
#include "util/files.h"

namespace tarvik {
namespace {

struct LoadedPart {
  CutLogPart Part;
  bool Exists = false;
  Bitmap Pixels;
  bool Progressive = false;
  bool ProgressiveKnown = false;
};

// Reads one part as the log's flags say: JPEG first, then BMP (with both set, the second load
// replaces the first, and a file of the other format fails one of them).
void LoadPart(LoadedPart& loaded, bool jpeg, bool bmp) {
  loaded.Exists = FileExists(loaded.Part.Path);
  if (!loaded.Exists) return;
  if (jpeg) {
    JpegImage image;
    image.LoadFromFile(loaded.Part.Path);
    loaded.Progressive = image.ProgressiveEncoding();
    loaded.ProgressiveKnown = true;
    loaded.Pixels = image.Pixels();
  }
  if (bmp) loaded.Pixels = ReadBmp(loaded.Part.Path);
}

// Decodes parts in the background, a bounded number ahead of the one being pasted.
class DecodePool {
 public:
  DecodePool(std::vector<LoadedPart>& parts, bool jpeg, bool bmp, int threads)
      : Parts_(parts), Jpeg_(jpeg), Bmp_(bmp), Done_(parts.size(), false), Errors_(parts.size()),
        Lookahead_(static_cast<std::size_t>(threads)) {
    for (int i = 0; i < threads; ++i) Workers_.emplace_back([this] { Work(); });
  }

  ~DecodePool() {
    {
      std::lock_guard lock(Mutex_);
      Stopping_ = true;
    }
    Changed_.notify_all();
    for (auto& worker : Workers_) worker.join();
  }

  template <typename Tick>
  void Wait(std::size_t index, Tick tick) {
    std::unique_lock lock(Mutex_);
    Current_ = index;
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
        Changed_.wait(lock, [this] { return Stopping_ || (Next_ < Parts_.size() && Next_ <= Current_ + Lookahead_); });
        if (Stopping_) return;
        index = Next_++;
      }
      std::exception_ptr error;
      try {
        LoadPart(Parts_[index], Jpeg_, Bmp_);
      } catch (...) {
        error = std::current_exception();
      }
      {
        std::lock_guard lock(Mutex_);
        Done_[index] = true;
        Errors_[index] = error;
        if (error) Next_ = Parts_.size();
      }
      Changed_.notify_all();
    }
  }

  std::vector<LoadedPart>& Parts_;
  const bool Jpeg_;
  const bool Bmp_;
  std::mutex Mutex_;
  std::condition_variable Changed_;
  std::vector<bool> Done_;
  std::vector<std::exception_ptr> Errors_;
  std::size_t Next_ = 0;
  std::size_t Current_ = 0;
  std::size_t Lookahead_;
  bool Stopping_ = false;
  std::vector<std::thread> Workers_;
};

std::string AsciiLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

StickResult RunStick(const CutLogReader& log, StickObserver& observer, int threads) {
  const CutLogView& view = log.View();
  StickResult result;
  result.Jpeg = view.ItsJpg;
  result.Bmp = view.ItsBmp;
  result.Canvas = Bitmap(view.ImageWidth, view.ImageHeight);

  // Sections that name no part are skipped without being read; only the counts matter there.
  std::vector<LoadedPart> parts;
  std::vector<int> numbers;
  for (int number : log.PartSectionNumbers()) {
    if (auto part = log.Part(number)) {
      LoadedPart loaded;
      loaded.Part = *part;
      parts.push_back(std::move(loaded));
      numbers.push_back(number);
    }
  }

  const bool decode = view.ItsJpg || view.ItsBmp;
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const int workers = decode ? std::clamp(threads > 0 ? threads : cores, 1, std::max<int>(1, parts.size())) : 0;
  DecodePool pool(parts, view.ItsJpg, view.ItsBmp, workers);

  std::size_t next = 0;
  int lastSection = 0;
  auto sectionsUpTo = [&](int number) {
    // Numbers between named parts are sections without a part: only their count shows.
    for (int k = lastSection + 1; k < number; ++k) observer.SectionDone(k, view.CountFiles);
    lastSection = number;
  };
  for (; next < parts.size(); ++next) {
    const int number = numbers[next];
    sectionsUpTo(number);
    LoadedPart& loaded = parts[next];
    if (decode) {
      pool.Wait(next, [&observer] { observer.Waiting(); });
    } else {
      loaded.Exists = FileExists(loaded.Part.Path);
    }
    if (loaded.Exists) {
      if (decode) {
        const CutLogPart& p = loaded.Part;
        CopyRect(result.Canvas, {p.ImageLeft, p.ImageTop, p.ImageLeft + p.ImageWidth, p.ImageTop + p.ImageHeight},
                 loaded.Pixels, {0, 0, p.ImageWidth, p.ImageHeight});
        if (loaded.ProgressiveKnown) result.Progressive = loaded.Progressive;
        loaded.Pixels = Bitmap();
      }
      ++result.PartsPasted;
      observer.PartPasted(number, view.CountFiles);
    }
    observer.SectionDone(number, view.CountFiles);
  }
  return result;
}

StickFormat StickFormatFor(const std::string& path, bool jpegFlag, bool bmpFlag) {
  const std::string ext = AsciiLower(ExtPart(path));
  if (ext == ".bmp") return StickFormat::Bmp;
  if (ext == ".jpg" || ext == ".jpeg") return StickFormat::Jpeg;
  if (bmpFlag) return StickFormat::Bmp;
  if (jpegFlag) return StickFormat::Jpeg;
  return StickFormat::None;
}

std::string StickFormatExtension(StickFormat format) {
  switch (format) {
    case StickFormat::Jpeg:
      return ".jpg";
    case StickFormat::Bmp:
      return ".bmp";
    case StickFormat::None:
      break;
  }
  return {};
}

void SaveStickResult(const StickResult& result, const std::string& path, StickFormat format) {
  if (format == StickFormat::Bmp) {
    WriteBmp(path, result.Canvas);
  } else if (format == StickFormat::Jpeg) {
    const Bitmap& canvas = result.Canvas;
    const std::vector<std::uint8_t> data =
        EncodeJpeg(canvas.Bits(), canvas.Stride(), canvas.Width(), canvas.Height(), JpegSettings{90, result.Progressive});
    WriteFileAtomic(path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  }
}

}  // namespace tarvik
