#include "sticking/stick_engine.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "cutting/cut_report.h"
#include "cutting/run_target.h"
#include "imaging/bmp_codec.h"
#include "imaging/jpeg_image.h"
#include "util/error.h"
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
// replaces the first, and a file of the other format fails one of them). A part whose name
// opens no regular file inside the log's folder is missing.
void LoadPart(LoadedPart& loaded, const CutLogReader& log, bool jpeg, bool bmp) {
  std::optional<ReadableFile> file = log.OpenPart(loaded.Part);
  loaded.Exists = file.has_value();
  if (!file) return;
  if (jpeg) {
    // As a JPEG image loads and decodes it, minus the copies; data that ends early fails.
    JpegFileReader reader(std::move(*file));
    loaded.Progressive = reader.Progressive();
    loaded.ProgressiveKnown = true;
    loaded.Pixels = reader.ReadAll();
  }
  if (bmp) {
    if (jpeg) file = log.OpenPart(loaded.Part);  // the JPEG reader took the first
    if (!file) throw Error(FormatMessage("Cannot open file %s", loaded.Part.Path));
    loaded.Pixels = ReadBmp(*file);
  }
}

// Decodes parts in the background, a bounded number ahead of the one being pasted.
class DecodePool {
 public:
  DecodePool(std::vector<LoadedPart>& parts, const CutLogReader& log, bool jpeg, bool bmp, int threads)
      : Parts_(parts), Log_(log), Jpeg_(jpeg), Bmp_(bmp), Done_(parts.size(), false), Errors_(parts.size()),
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
        LoadPart(Parts_[index], Log_, Jpeg_, Bmp_);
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
  const CutLogReader& Log_;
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

// The rows [Top, Bottom) of the canvas that a part covers; empty when it lies outside.
struct CanvasRows {
  int Top = 0;
  int Bottom = 0;
  bool Empty() const { return Top >= Bottom; }
};

CanvasRows RowsOnCanvas(const CutLogPart& p, int canvasWidth, int canvasHeight) {
  const int left = std::max(p.ImageLeft, 0);
  const int right = static_cast<int>(std::min<std::int64_t>(std::int64_t{p.ImageLeft} + p.ImageWidth, canvasWidth));
  CanvasRows rows{std::max(p.ImageTop, 0),
                  static_cast<int>(std::min<std::int64_t>(std::int64_t{p.ImageTop} + p.ImageHeight, canvasHeight))};
  if (left >= right) rows.Bottom = rows.Top;
  return rows;
}

// Lays a part's pixels at its logged place, clipped to the canvas rows [fromRow, toRow), onto
// dest, whose first row is canvas row fromRow. The same as the plain copy of the whole part
// rectangle; clipping first keeps logged positions far outside the canvas from overflowing.
void PasteClipped(Bitmap& dest, int canvasWidth, int fromRow, int toRow, const CutLogPart& p, const Bitmap& pixels) {
  const std::int64_t left = std::max<std::int64_t>(p.ImageLeft, 0);
  const std::int64_t right = std::min<std::int64_t>(std::int64_t{p.ImageLeft} + p.ImageWidth, canvasWidth);
  const std::int64_t top = std::max<std::int64_t>(p.ImageTop, fromRow);
  const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{p.ImageTop} + p.ImageHeight, toRow);
  if (left >= right || top >= bottom) return;
  const Rect to{static_cast<int>(left), static_cast<int>(top - fromRow), static_cast<int>(right),
                static_cast<int>(bottom - fromRow)};
  const Rect from{static_cast<int>(left - p.ImageLeft), static_cast<int>(top - p.ImageTop),
                  static_cast<int>(right - p.ImageLeft), static_cast<int>(bottom - p.ImageTop)};
  CopyRect(dest, to, pixels, from);
}

// A stick straight into a JPEG file. Worker threads decode the parts, those nearest the top
// first; the running thread lays every band of canvas rows from the decoded parts that cover
// it, in log order over black, and compresses the band at once. Rows are so the same as in a
// canvas pasted part by part in order, while only the parts over a few bands are held.
class BandStick {
 public:
  BandStick(const CutLogReader& log, StickObserver& observer, int threads)
      : Log_(log), View_(log.View()), Observer_(observer) {
    for (int number : log.PartSectionNumbers()) {
      if (auto part = log.Part(number)) {
        LoadedPart loaded;
        loaded.Part = *part;
        loaded.Exists = log.OpenPart(*part).has_value();
        Rows_.push_back(RowsOnCanvas(*part, View_.ImageWidth, View_.ImageHeight));
        Parts_.push_back(std::move(loaded));
        Numbers_.push_back(number);
      }
    }
    for (std::size_t i = 0; i < Parts_.size(); ++i) {
      if (!Parts_[i].Exists) continue;
      Order_.push_back(i);
      if (!Rows_[i].Empty()) Ahead_ = std::max(Ahead_, Rows_[i].Bottom - Rows_[i].Top);
    }
    // Parts that cover no canvas row are only loaded (they may fail); they go first.
    std::stable_sort(Order_.begin(), Order_.end(), [this](std::size_t a, std::size_t b) { return SortTop(a) < SortTop(b); });
    Done_.assign(Parts_.size(), false);
    Errors_.resize(Parts_.size());
    Taken_.assign(Parts_.size(), false);
    Gone_.assign(Parts_.size(), false);
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const int workers = std::clamp(threads > 0 ? threads : cores, 1, std::max<int>(1, static_cast<int>(Order_.size())));
    for (int i = 0; i < workers; ++i) Workers_.emplace_back([this] { Work(); });
  }

  ~BandStick() {
    {
      std::lock_guard lock(Mutex_);
      Stopping_ = true;
    }
    Changed_.notify_all();
    for (auto& worker : Workers_) worker.join();
  }

  BandStick(const BandStick&) = delete;
  BandStick& operator=(const BandStick&) = delete;

  // The result is progressive when the last part a stick in order would read is (JPEG parts).
  bool Progressive() const {
    if (!View_.ItsJpg) return false;
    for (std::size_t i = Parts_.size(); i-- > 0;) {
      if (!Parts_[i].Exists) continue;
      try {
        auto file = Log_.OpenPart(Parts_[i].Part);
        return file && JpegFileReader(std::move(*file)).Progressive();
      } catch (const std::exception&) {
        return false;  // loading it fails the stick anyway
      }
    }
    return false;
  }

  int Run(JpegFileEncoder& encoder) {
    const int width = View_.ImageWidth;
    const int height = View_.ImageHeight;
    const auto tick = [this] { Observer_.Waiting(); };
    Bitmap band(width, std::min(height, BandRows));
    for (int y0 = 0; y0 < height; y0 += BandRows) {
      const int y1 = std::min(height, y0 + BandRows);
      {
        std::unique_lock lock(Mutex_);
        BandEnd_ = y1;
        Changed_.notify_all();
        // Every part that starts above the band's end is needed (decode order is by top).
        WaitUntil(lock, tick, [this, y1] {
          if (FirstFailed_ != SIZE_MAX) return true;
          for (; Needed_ < Order_.size() && SortTop(Order_[Needed_]) < y1; ++Needed_) {
            if (!Done_[Order_[Needed_]]) return false;
          }
          return true;
        });
        if (FirstFailed_ != SIZE_MAX) FailInOrder(lock, tick);
      }
      std::memset(band.Bits(), 0, band.Stride() * static_cast<std::size_t>(y1 - y0));
      for (std::size_t i = 0; i < Parts_.size(); ++i) {
        const LoadedPart& loaded = Parts_[i];
        if (!Parts_[i].Exists || Rows_[i].Top >= y1 || Rows_[i].Bottom <= y0 || loaded.Pixels.Empty()) continue;
        PasteClipped(band, width, y0, y1, loaded.Part, loaded.Pixels);
      }
      encoder.WriteRows(band.Bits(), band.Stride(), y1 - y0);
      Release(y1);
    }
    {
      // Parts that lie wholly off the canvas may still be loading.
      std::unique_lock lock(Mutex_);
      WaitUntil(lock, tick, [this] {
        if (FirstFailed_ != SIZE_MAX) return true;
        return std::all_of(Order_.begin(), Order_.end(), [this](std::size_t i) { return Done_[i]; });
      });
      if (FirstFailed_ != SIZE_MAX) FailInOrder(lock, tick);
    }
    Release(height + 1);
    return Pasted_;
  }

  const std::vector<std::string>& Missing() const { return Missing_; }

 private:
  static constexpr int BandRows = 64;

  int SortTop(std::size_t i) const { return Rows_[i].Empty() ? -1 : Rows_[i].Top; }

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

  // A part failed: the error shown is that of the first failing part in log order, as in a
  // stick in order, so the parts before it are still loaded (and dropped) first.
  template <typename Tick>
  [[noreturn]] void FailInOrder(std::unique_lock<std::mutex>& lock, Tick tick) {
    Changed_.notify_all();
    WaitUntil(lock, tick, [this] {
      for (std::size_t i = 0; i < FirstFailed_; ++i) {
        if (Parts_[i].Exists && !Done_[i]) return false;
      }
      return true;
    });
    std::rethrow_exception(Errors_[FirstFailed_]);
  }

  // Frees the parts that lie wholly above row `below` and reports, in log order, the parts and
  // sections that are complete now.
  void Release(int below) {
    std::lock_guard lock(Mutex_);
    for (std::size_t i = 0; i < Parts_.size(); ++i) {
      if (Done_[i] && Rows_[i].Bottom <= below) Parts_[i].Pixels = Bitmap();
    }
    while (Reported_ < Parts_.size()) {
      LoadedPart& loaded = Parts_[Reported_];
      if (loaded.Exists && !(Done_[Reported_] && (Rows_[Reported_].Empty() || Rows_[Reported_].Bottom <= below))) break;
      const int number = Numbers_[Reported_];
      for (int k = LastSection_ + 1; k < number; ++k) Observer_.SectionDone(k, View_.CountFiles);
      LastSection_ = number;
      if (loaded.Exists && !Gone_[Reported_]) {
        ++Pasted_;
        Observer_.PartPasted(number, View_.CountFiles);
      } else {
        Missing_.push_back(loaded.Part.FileName);
      }
      Observer_.SectionDone(number, View_.CountFiles);
      ++Reported_;
    }
  }

  // The next part to decode: in decode order, needed for the band being laid or at most a
  // part's height below it; after a failure, only parts before the failing one.
  bool NextPart(std::size_t& index) {
    for (; Next_ < Order_.size() && Taken_[Order_[Next_]]; ++Next_) {}
    if (FirstFailed_ != SIZE_MAX) {
      for (std::size_t k = Next_; k < Order_.size(); ++k) {
        if (!Taken_[Order_[k]] && Order_[k] < FirstFailed_) {
          index = Order_[k];
          return true;
        }
      }
      return false;
    }
    if (Next_ >= Order_.size() || SortTop(Order_[Next_]) >= BandEnd_ + Ahead_) return false;
    index = Order_[Next_];
    return true;
  }

  void Work() {
    for (;;) {
      std::size_t index = 0;
      {
        std::unique_lock lock(Mutex_);
        Changed_.wait(lock, [this, &index] { return Stopping_ || NextPart(index); });
        if (Stopping_) return;
        Taken_[index] = true;
      }
      LoadedPart loaded;
      loaded.Part = Parts_[index].Part;
      std::exception_ptr error;
      try {
        LoadPart(loaded, Log_, View_.ItsJpg, View_.ItsBmp);
      } catch (...) {
        error = std::current_exception();
      }
      {
        std::lock_guard lock(Mutex_);
        Done_[index] = true;
        Errors_[index] = error;
        if (error) {
          FirstFailed_ = std::min(FirstFailed_, index);
        } else if (FirstFailed_ == SIZE_MAX) {
          // A file gone since the plan is skipped, as in a stick in order.
          Parts_[index].Pixels = std::move(loaded.Pixels);
          Gone_[index] = !loaded.Exists;
        }
      }
      Changed_.notify_all();
    }
  }

  const CutLogReader& Log_;
  const CutLogView& View_;
  StickObserver& Observer_;
  std::vector<LoadedPart> Parts_;  // log order
  std::vector<int> Numbers_;
  std::vector<CanvasRows> Rows_;
  std::vector<std::size_t> Order_;  // existing parts, decode order
  int Ahead_ = 0;                   // how far below the band parts may be decoded already
  std::mutex Mutex_;
  std::condition_variable Changed_;
  // Written and read under the mutex only (neighbouring bits share bytes).
  std::vector<bool> Taken_;
  std::vector<bool> Gone_;
  std::vector<bool> Done_;
  std::vector<std::exception_ptr> Errors_;
  std::size_t FirstFailed_ = SIZE_MAX;
  std::size_t Next_ = 0;
  std::size_t Needed_ = 0;
  int BandEnd_ = 0;
  std::size_t Reported_ = 0;
  int LastSection_ = 0;
  int Pasted_ = 0;
  std::vector<std::string> Missing_;
  bool Stopping_ = false;
  std::vector<std::thread> Workers_;
};

std::string AsciiLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Writes the canvas in the format, without taking the target.
void SaveCanvas(const StickResult& result, const std::string& path, StickFormat format) {
  if (format == StickFormat::Bmp) {
    WriteBmp(path, result.Canvas);
  } else if (format == StickFormat::Jpeg) {
    const Bitmap& canvas = result.Canvas;
    const std::vector<std::uint8_t> data =
        EncodeJpeg(canvas.Bits(), canvas.Stride(), canvas.Width(), canvas.Height(), JpegSettings{90, result.Progressive});
    WriteFileAtomic(path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  }
}

}  // namespace

StickResult RunStick(const CutLogReader& log, StickObserver& observer, int threads) {
  const CutLogView& view = log.View();
  log.CheckCanvas();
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
  DecodePool pool(parts, log, view.ItsJpg, view.ItsBmp, workers);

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
      loaded.Exists = log.OpenPart(loaded.Part).has_value();
    }
    if (loaded.Exists) {
      if (decode) {
        PasteClipped(result.Canvas, view.ImageWidth, 0, view.ImageHeight, loaded.Part, loaded.Pixels);
        if (loaded.ProgressiveKnown) result.Progressive = loaded.Progressive;
        loaded.Pixels = Bitmap();
      }
      ++result.PartsPasted;
      observer.PartPasted(number, view.CountFiles);
    } else {
      result.MissingParts.push_back(loaded.Part.FileName);
    }
    observer.SectionDone(number, view.CountFiles);
  }
  return result;
}

std::optional<StickRefusal> RefuseLogForStick(const CutLogView& view) {
  switch (view.Acceptance) {
    case CutLogAcceptance::NotOurs:
      return StickRefusal{NotOurLogMessage, false};
    case CutLogAcceptance::NoFiles:
    case CutLogAcceptance::NoImageSize:
      return StickRefusal{InvalidInputMessage, true};
    case CutLogAcceptance::Accepted:
      break;
  }
  return std::nullopt;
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

StickResult StickToJpegFile(const CutLogReader& log, const std::string& path, StickObserver& observer, int threads) {
  const CutLogView& view = log.View();
  log.CheckCanvas();
  if (log.NamesInput(path)) throw RunRefused(FormatMessage(OutputIsInputMessage, path));
  const RunTarget target(FolderPart(path), BaseNamePart(path));
  if (!view.ItsJpg && !view.ItsBmp) {
    // No part is read: the result is the black canvas.
    StickResult result = RunStick(log, observer, threads);
    if (result.PartsPasted > 0) SaveCanvas(result, path, StickFormat::Jpeg);
    result.Canvas = Bitmap();
    return result;
  }
  StickResult result;
  result.Jpeg = view.ItsJpg;
  result.Bmp = view.ItsBmp;
  AtomicFileWriter file(path);
  BandStick stick(log, observer, threads);
  result.Progressive = stick.Progressive();
  JpegFileEncoder encoder(file, view.ImageWidth, view.ImageHeight, JpegSettings{90, result.Progressive});
  result.PartsPasted = stick.Run(encoder);
  result.MissingParts = stick.Missing();
  if (result.PartsPasted == 0) return result;  // nothing found: no file
  encoder.Finish();
  file.Commit();
  return result;
}

void SaveStickResult(const StickResult& result, const std::string& path, StickFormat format) {
  if (format == StickFormat::None) return;
  const RunTarget target(FolderPart(path), BaseNamePart(path));
  SaveCanvas(result, path, format);
}

}  // namespace tarvik
