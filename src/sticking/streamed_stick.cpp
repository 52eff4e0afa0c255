#include "sticking/streamed_stick.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "imaging/bmp_codec.h"
#include "imaging/file_kind.h"
#include "imaging/jpeg_image.h"
#include "util/error.h"
#include "util/files.h"
#include "util/worker_pool.h"

namespace tarvik::stick_detail {
namespace {

constexpr int DefaultBandRows = 32;
// A band of the canvas holds at most about this many bytes: a very wide canvas is laid in
// fewer rows at a time.
constexpr std::int64_t BandBytes = std::int64_t{64} << 20;
// Band buffers of a part: one being laid while the next is decoded.
constexpr int Slots = 2;
// Rows read at a time where a part's rows are read only to be checked.
constexpr int SkipRows = 32;

// [Begin, End) of one axis of the canvas.
struct Span {
  int Begin = 0;
  int End = 0;
  bool Empty() const { return Begin >= End; }
};

// The canvas's rows and columns a part's logged rectangle covers; both empty when it covers
// none. Reckoned in 64 bits: logged positions may lie near the int limits.
void CanvasCover(const CutLogPart& p, int width, int height, Span& rows, Span& columns) {
  columns = {static_cast<int>(std::clamp<std::int64_t>(p.ImageLeft, 0, width)),
             static_cast<int>(std::clamp<std::int64_t>(std::int64_t{p.ImageLeft} + p.ImageWidth, 0, width))};
  rows = {static_cast<int>(std::clamp<std::int64_t>(p.ImageTop, 0, height)),
          static_cast<int>(std::clamp<std::int64_t>(std::int64_t{p.ImageTop} + p.ImageHeight, 0, height))};
  if (columns.Empty() || rows.Empty()) rows = columns = {};
}

}  // namespace

std::unique_ptr<RowReader> OpenNamedFormatPart(ReadableFile file, const std::string& name, const ReadLimits& limits) {
  if (!NamesOwnFormatPart(name)) return nullptr;
  return NamingFile(file.Path(), [&] { return FileFormatOf(name)->OpenRows(std::move(file), limits); });
}

bool NamesOwnFormatPart(const std::string& name) { return KeepsSamples(FileKindOf(name)); }

namespace {

// A part's file read from the top, as a stick in order loads it: a PNG, TIFF or WebP part by its
// name; otherwise JPEG first, then BMP (with both flags set, the JPEG is read whole only to be
// checked and the BMP read fails). Only the task that holds the part reads it.
class PartFile {
 public:
  // False when the file has gone since the stick was planned.
  bool Open(const CutLogReader& log, const CutLogPart& part, const ReadLimits& limits) {
    if (Reader_) return true;
    std::optional<ReadableFile> file = log.OpenPart(part);
    if (!file) return false;
    const CutLogView& view = log.View();
    if (NamesOwnFormatPart(part.FileName)) {
      Reader_ = OpenNamedFormatPart(std::move(*file), part.FileName, limits);
    } else if (view.ItsJpg && view.ItsBmp) {
      JpegFileReader jpeg(std::move(*file), limits);
      Skip(jpeg, 0, jpeg.Height());
      file = log.OpenPart(part);  // the JPEG reader took the first
      if (!file) throw Error(FormatMessage("Cannot open file %s", part.Path));
    }
    if (Reader_) {
    } else if (view.ItsBmp) {
      Reader_ = std::make_unique<BmpFileReader>(std::move(*file), limits);
    } else {
      Reader_ = std::make_unique<JpegFileReader>(std::move(*file), limits);
    }
    Layout_ = Reader_->Layout();
    Width_ = Reader_->Width();
    Height_ = Reader_->Height();
    return true;
  }

  int Width() const { return Width_; }
  PixelLayout Layout() const { return Layout_; }

  // The file's rows [first, first + count) into slot, rows past the file's end black; the rows
  // before first are read only to be checked.
  void ReadInto(std::vector<std::uint8_t>& slot, int first, int count) {
    const int readable = std::clamp(Height_ - first, 0, count);
    if (Row_ < std::min(first, Height_)) {
      Skip(*Reader_, Row_, std::min(first, Height_));
      Row_ = std::min(first, Height_);
    }
    const std::size_t stride = Layout_.RowBytes(Width_);
    slot.assign(stride * static_cast<std::size_t>(count), 0);
    std::vector<std::uint8_t*> out(static_cast<std::size_t>(readable));
    for (int i = 0; i < readable; ++i)
      out[static_cast<std::size_t>(i)] = slot.data() + stride * static_cast<std::size_t>(i);
    Reader_->ReadRows(out.data(), readable);
    Row_ += readable;
  }

  // Reads the rest of the file to check it.
  void Drain() {
    Skip(*Reader_, Row_, Height_);
    Row_ = Height_;
  }

  void Close() { Reader_.reset(); }

 private:
  // Reads rows [from, until) of a file only to check them.
  static void Skip(RowReader& reader, int from, int until) {
    const std::size_t stride = reader.Layout().RowBytes(reader.Width());
    std::vector<std::uint8_t> scratch(stride * SkipRows);
    std::vector<std::uint8_t*> rows(SkipRows);
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = scratch.data() + stride * i;
    for (int y = from; y < until;) {
      const int count = std::min(SkipRows, until - y);
      reader.ReadRows(rows.data(), count);
      y += count;
    }
  }

  std::unique_ptr<RowReader> Reader_;
  PixelLayout Layout_ = Rgb8Layout;
  int Width_ = 0;
  int Height_ = 0;
  int Row_ = 0;  // the next row of the file to read
};

// One part of the log as it is read row by row.
struct StreamPart {
  CutLogPart Part;
  int Number = 0;
  bool Exists = false;  // when the stick was planned
  Span Rows;
  Span Columns;
  int FirstBand = -1;  // bands it covers; -1 for none
  int LastBand = -1;
  // Under the lock, except what the one task that has the part Busy touches.
  bool Busy = false;
  bool Gone = false;  // missing by the time it was read: skipped, as in a stick in order
  PartFile File;
  int NextBand = 0;
  std::array<int, Slots> SlotBand{-1, -1};
  std::array<std::vector<std::uint8_t>, Slots> Slot;
};

// What the stick reports, in log order: each part once its canvas rows are all laid, with the
// sections between parts. Gathered under the stick's lock, told outside it.
class SectionReports {
 public:
  // Under the lock: the parts, in log order, that are read and whose canvas rows above `below`
  // are all laid, with the sections between them.
  void Collect(const std::vector<StreamPart>& parts, const OrderedOutcomes& outcomes, int below) {
    for (; Reported_ < parts.size(); ++Reported_) {
      const StreamPart& p = parts[Reported_];
      if (p.Exists && !(outcomes.Done(Reported_) && (p.Rows.Empty() || p.Rows.End <= below))) break;
      for (int k = LastSection_ + 1; k < p.Number; ++k) Pending_.push_back({false, k});
      LastSection_ = p.Number;
      if (p.Exists && !p.Gone) {
        ++Pasted_;
        Pending_.push_back({true, p.Number});
      } else {
        Missing_.push_back(p.Part.FileName);
      }
      Pending_.push_back({false, p.Number});
    }
  }

  // Outside the lock.
  void Tell(StickObserver& observer, int countFiles) {
    for (const Report& r : Pending_) {
      if (r.Pasted) {
        observer.PartPasted(r.Number, countFiles);
      } else {
        observer.SectionDone(r.Number, countFiles);
      }
    }
    Pending_.clear();
  }

  int Pasted() const { return Pasted_; }
  const std::vector<std::string>& Missing() const { return Missing_; }

 private:
  struct Report {
    bool Pasted = false;  // PartPasted, else SectionDone
    int Number = 0;
  };
  std::vector<Report> Pending_;
  std::size_t Reported_ = 0;
  int LastSection_ = 0;
  int Pasted_ = 0;
  std::vector<std::string> Missing_;
};

// The stick of pixels, band by band. Workers decode the parts over the band being laid and the next one,
// each into a buffer of its own; the running thread lays every band from them in log order
// over black, writes it, and reports the parts whose rows are all laid. A part's rows below
// the canvas, and parts that cover none of it, are read to their end as well, since a stick in
// order fails on them too.
class StreamedStick {
 public:
  StreamedStick(const CutLogReader& log, StickObserver& observer, const StickOptions& options)
      : Log_(log), View_(log.View()), Observer_(observer), Options_(options), Pool_([this] { return Pick(); }) {
    const int width = View_.ImageWidth;
    const int height = View_.ImageHeight;
    const int wanted = options.BandRows > 0 ? options.BandRows : DefaultBandRows;
    for (int number : log.PartSectionNumbers()) {
      auto part = log.Part(number);
      if (!part) continue;
      StreamPart p;
      p.Part = *part;
      p.Number = number;
      std::optional<ReadableFile> file = log.OpenPart(*part);
      p.Exists = file.has_value();
      if (file) Shape(std::move(*file), p.Part.FileName);
      Parts_.push_back(std::move(p));
    }
    BandRows_ =
        static_cast<int>(std::clamp<std::int64_t>(BandBytes / (std::int64_t{width} * Layout_.PixelBytes()), 1, wanted));
    Bands_ = static_cast<int>((std::int64_t{height} + BandRows_ - 1) / BandRows_);
    for (StreamPart& p : Parts_) {
      CanvasCover(p.Part, width, height, p.Rows, p.Columns);
      if (!p.Rows.Empty()) {
        p.FirstBand = p.Rows.Begin / BandRows_;
        p.LastBand = (p.Rows.End - 1) / BandRows_;
      }
      p.NextBand = p.FirstBand;
    }
    Outcomes_ = std::make_unique<OrderedOutcomes>(Parts_.size());
    for (std::size_t i = 0; i < Parts_.size(); ++i) {
      if (Parts_[i].Exists) {
        ByBand_.push_back(i);
      } else {
        Outcomes_->Succeed(i);
      }
    }
    // Parts that cover no canvas row come first (band -1).
    std::stable_sort(ByBand_.begin(), ByBand_.end(),
                     [this](std::size_t a, std::size_t b) { return Parts_[a].FirstBand < Parts_[b].FirstBand; });
  }

  ~StreamedStick() { Pool_.Stop(); }
  StreamedStick(const StreamedStick&) = delete;
  StreamedStick& operator=(const StreamedStick&) = delete;

  // The result is progressive when the last part a stick in order would read is (JPEG parts).
  bool Progressive() const {
    if (!View_.ItsJpg) return false;
    for (std::size_t i = Parts_.size(); i-- > 0;) {
      if (!Parts_[i].Exists) continue;
      try {
        auto file = Log_.OpenPart(Parts_[i].Part);
        return file && JpegFileReader(std::move(*file), Options_.Reading()).Progressive();
      } catch (const std::exception&) {
        return false;  // reading it fails the stick anyway
      }
    }
    return false;
  }

  // What the canvas holds: every part's layout; whether a part was coded with loss.
  PixelLayout Layout() const { return Layout_; }
  bool Lossy() const { return Lossy_; }

  // The profile and EXIF block of the first part a stick in order would read (JPEG parts), or
  // of the first PNG, TIFF or WebP part.
  JpegMetadata Metadata() const {
    if (OwnMetadata_) return *OwnMetadata_;
    if (!View_.ItsJpg) return {};
    for (const StreamPart& p : Parts_) {
      if (!p.Exists) continue;
      try {
        auto file = Log_.OpenPart(p.Part);
        return file ? JpegFileReader(std::move(*file), Options_.Reading()).Metadata() : JpegMetadata{};
      } catch (const std::exception&) {
        return {};  // reading it fails the stick anyway
      }
    }
    return {};
  }

  const std::vector<std::string>& Missing() const { return Reports_.Missing(); }

  int Run(CanvasSink& writer) {
    Pool_.Start(WorkerCount(Options_.Threads, ByBand_.size()));
    const int width = View_.ImageWidth;
    const int height = View_.ImageHeight;
    Bitmap band(width, std::min(height, BandRows_), Layout_);
    auto lastTick = std::chrono::steady_clock::now();
    const auto tick = [&] {
      Observer_.Waiting();
      lastTick = std::chrono::steady_clock::now();
    };
    std::vector<StreamPart*> layers;
    for (int b = 0; b < Bands_; ++b) {
      const int y0 = b * BandRows_;
      const int y1 = std::min(height, y0 + BandRows_);
      {
        auto lock = Pool_.Lock();
        Compose_ = b;
        Activate();
        Pool_.Notify();
        Pool_.WaitUntil(
            lock, [&] { return Outcomes_->AnyFailed() || BandReady(b); }, tick);
        if (Outcomes_->AnyFailed()) FailInOrder(lock, tick);
        layers.clear();
        for (std::size_t i : Active_) {
          StreamPart& p = Parts_[i];
          if (Covers(p, b) && !p.Gone) layers.push_back(&p);
        }
      }
      std::memset(band.Bits(), 0, band.Stride() * static_cast<std::size_t>(y1 - y0));
      for (StreamPart* p : layers) Lay(*p, b, band, y0, y1);
      writer.WriteRows(band, y1 - y0);
      {
        auto lock = Pool_.Lock();
        for (StreamPart* p : layers) {
          p->SlotBand[static_cast<std::size_t>(b % Slots)] = -1;
          if (p->LastBand == b) p->Slot = {};
        }
        Pool_.Notify();
        Collect(y1);
      }
      Reports_.Tell(Observer_, View_.CountFiles);
      // Laying and writing may keep this thread busy for long: the window still wants its ticks.
      if (std::chrono::steady_clock::now() - lastTick >= WorkerPool::TickInterval) tick();
    }
    {
      // Rows below the canvas, and parts off it, may still be being read.
      auto lock = Pool_.Lock();
      Compose_ = Bands_;
      Activate();
      Pool_.Notify();
      Pool_.WaitUntil(
          lock, [&] { return Outcomes_->AnyFailed() || AllDone(); }, tick);
      if (Outcomes_->AnyFailed()) FailInOrder(lock, tick);
      Collect(height + 1);
    }
    Reports_.Tell(Observer_, View_.CountFiles);
    return Reports_.Pasted();
  }

 private:
  bool Covers(const StreamPart& p, int band) const { return p.FirstBand <= band && band <= p.LastBand && band >= 0; }

  // Canvas rows of the band that the part covers.
  Span BandRows(const StreamPart& p, int band) const {
    return {std::max(band * BandRows_, p.Rows.Begin), std::min((band + 1) * BandRows_, p.Rows.End)};
  }

  // Under the lock: parts of the bands being laid and decoded take part from now on.
  void Activate() {
    for (; NextByBand_ < ByBand_.size() && Parts_[ByBand_[NextByBand_]].FirstBand <= Compose_ + 1; ++NextByBand_) {
      const std::size_t index = ByBand_[NextByBand_];
      Active_.insert(std::upper_bound(Active_.begin(), Active_.end(), index), index);
    }
  }

  bool BandReady(int band) const {
    return std::all_of(Active_.begin(), Active_.end(), [&](std::size_t i) {
      const StreamPart& p = Parts_[i];
      return !Covers(p, band) || p.Gone || p.SlotBand[static_cast<std::size_t>(band % Slots)] == band;
    });
  }

  bool AllDone() const {
    return std::all_of(ByBand_.begin(), ByBand_.end(), [this](std::size_t i) { return Outcomes_->Done(i); });
  }

  // Under the lock.
  WorkerPool::Task Pick() {
    if (Outcomes_->AnyFailed()) {
      // Only the parts before the first failure are still read, to their end, so that the
      // error told is the one a stick in order meets first.
      for (std::size_t i = 0; i < Outcomes_->FirstFailed(); ++i) {
        StreamPart& p = Parts_[i];
        if (p.Busy || Outcomes_->Done(i)) continue;
        p.Busy = true;
        return [this, i] { Drain(i); };
      }
      return {};
    }
    std::size_t best = SIZE_MAX;
    int bestKey = 0;
    for (std::size_t i : Active_) {
      const StreamPart& p = Parts_[i];
      if (p.Busy || Outcomes_->Done(i)) continue;
      int key = 0;
      if (p.FirstBand < 0 || p.NextBand > p.LastBand) {
        key = p.FirstBand < 0 ? -1 : p.LastBand + 1;  // read to the end
      } else if (p.NextBand <= Compose_ + 1 && p.SlotBand[static_cast<std::size_t>(p.NextBand % Slots)] == -1) {
        key = p.NextBand;
      } else {
        continue;
      }
      if (best == SIZE_MAX || key < bestKey) {
        best = i;
        bestKey = key;
      }
    }
    if (best == SIZE_MAX) return {};
    StreamPart& p = Parts_[best];
    p.Busy = true;
    if (p.FirstBand < 0 || p.NextBand > p.LastBand) return [this, best] { Drain(best); };
    const int band = p.NextBand;
    return [this, best, band] { Decode(best, band); };
  }

  // The part's rows over a band into the band's buffer; rows past the file's end are black.
  void Decode(std::size_t index, int band) {
    StreamPart& p = Parts_[index];
    bool gone = false;
    std::exception_ptr error;
    try {
      gone = !p.File.Open(Log_, p.Part, Options_.Reading());
      if (!gone) {
        const Span rows = BandRows(p, band);
        const auto first = static_cast<int>(std::int64_t{rows.Begin} - p.Part.ImageTop);
        p.File.ReadInto(p.Slot[static_cast<std::size_t>(band % Slots)], first, rows.End - rows.Begin);
      }
    } catch (...) {
      error = std::current_exception();
    }
    auto lock = Pool_.Lock();
    p.Busy = false;
    if (error) {
      p.File.Close();
      Outcomes_->Fail(index, error);
    } else if (gone) {
      p.Gone = true;
      Outcomes_->Succeed(index);
    } else {
      p.SlotBand[static_cast<std::size_t>(band % Slots)] = band;
      p.NextBand = band + 1;
    }
  }

  // Reads the rest of the part's file.
  void Drain(std::size_t index) {
    StreamPart& p = Parts_[index];
    bool gone = false;
    std::exception_ptr error;
    try {
      gone = !p.File.Open(Log_, p.Part, Options_.Reading());
      if (!gone) p.File.Drain();
    } catch (...) {
      error = std::current_exception();
    }
    p.File.Close();
    auto lock = Pool_.Lock();
    p.Busy = false;
    if (error) {
      Outcomes_->Fail(index, error);
    } else {
      p.Gone = gone;
      Outcomes_->Succeed(index);
    }
  }

  // Lays the part's rows of the band over the band: its file's pixels where the file reaches,
  // black over the rest of its logged rectangle, as a plain paste of the whole part does.
  // Parts of another layout than the canvas's are converted to it (grey to RGB, 8 bits to 16,
  // opaque where the canvas has alpha), which keeps every sample.
  static void Lay(const StreamPart& p, int band, Bitmap& canvasBand, int y0, int y1) {
    const Span rows{std::max(y0, p.Rows.Begin), std::min(y1, p.Rows.End)};
    const std::vector<std::uint8_t>& slot = p.Slot[static_cast<std::size_t>(band % Slots)];
    const PixelLayout from = p.File.Layout();
    const PixelLayout to = canvasBand.Layout();
    const std::size_t stride = from.RowBytes(p.File.Width());
    const auto fileEnd = static_cast<int>(
        std::clamp<std::int64_t>(std::int64_t{p.Part.ImageLeft} + p.File.Width(), p.Columns.Begin, p.Columns.End));
    const auto fromColumn = static_cast<std::size_t>(std::int64_t{p.Columns.Begin} - p.Part.ImageLeft);
    const int copied = fileEnd - p.Columns.Begin;
    const auto outPixel = static_cast<std::size_t>(to.PixelBytes());
    // The buffer's first row is the band's first row the part covers.
    for (int y = rows.Begin; y < rows.End; ++y) {
      std::uint8_t* out = canvasBand.Row(y - y0) + static_cast<std::size_t>(p.Columns.Begin) * outPixel;
      const std::uint8_t* in = slot.data() + stride * static_cast<std::size_t>(y - rows.Begin) +
                               fromColumn * static_cast<std::size_t>(from.PixelBytes());
      if (copied > 0) ConvertRow(in, from, out, to, copied);
      std::memset(out + static_cast<std::size_t>(copied) * outPixel, 0,
                  static_cast<std::size_t>(p.Columns.End - fileEnd) * outPixel);
    }
  }

  // Takes a part's layout into the canvas's, and the first PNG, TIFF or WebP part's metadata. A
  // part that cannot be read is left to fail the stick when it is read.
  void Shape(ReadableFile file, const std::string& name) {
    PixelLayout layout = Rgb8Layout;
    if (NamesOwnFormatPart(name)) {
      try {
        const std::unique_ptr<RowReader> reader = OpenNamedFormatPart(std::move(file), name, Options_.Reading());
        layout = reader->Layout();
        Lossy_ = Lossy_ || reader->LossyCoded();
        if (!OwnMetadata_ && reader->SourceMetadata()) OwnMetadata_ = *reader->SourceMetadata();
      } catch (const std::exception&) {
        return;
      }
    } else if (View_.ItsJpg) {
      Lossy_ = true;
    }
    Layout_ = Seen_ ? UnionLayout(Layout_, layout) : layout;
    Seen_ = true;
  }

  // Under the lock: the reports of what is laid; parts read to their end whose bands are all
  // laid are done with.
  void Collect(int below) {
    Reports_.Collect(Parts_, *Outcomes_, below);
    std::erase_if(Active_, [this](std::size_t i) { return Outcomes_->Done(i) && Parts_[i].LastBand <= Compose_; });
  }

  // A part failed: the parts before it are read to their end first, so the error raised is
  // that of the first failing part in log order, as in a stick in order.
  template <typename Tick>
  [[noreturn]] void FailInOrder(std::unique_lock<std::mutex>& lock, Tick tick) {
    Pool_.Notify();
    Pool_.WaitUntil(
        lock,
        [this] {
          for (std::size_t i = 0; i < Outcomes_->FirstFailed(); ++i) {
            if (!Outcomes_->Done(i)) return false;
          }
          return true;
        },
        tick);
    Outcomes_->Rethrow(Outcomes_->FirstFailed());
    throw std::logic_error("a failed part without its error");
  }

  const CutLogReader& Log_;
  const CutLogView& View_;
  StickObserver& Observer_;
  const StickOptions& Options_;
  PixelLayout Layout_ = Rgb8Layout;
  bool Seen_ = false;  // a part gave its layout
  bool Lossy_ = false;
  std::optional<JpegMetadata> OwnMetadata_;
  int BandRows_ = DefaultBandRows;
  int Bands_ = 0;
  std::vector<StreamPart> Parts_;    // log order
  std::vector<std::size_t> ByBand_;  // existing parts by their first band
  std::size_t NextByBand_ = 0;
  std::vector<std::size_t> Active_;  // parts taking part now, in log order
  std::unique_ptr<OrderedOutcomes> Outcomes_;
  int Compose_ = -1;  // the band being laid
  SectionReports Reports_;
  WorkerPool Pool_;
};

// A log with neither format flag names no part that can be read: the parts that exist are
// reported as a stick in order reports them, and the canvas stays black.
int StickBlack(const CutLogReader& log, StickObserver& observer, CanvasSink* writer, int bandRows,
               std::vector<std::string>& missing) {
  const CutLogView& view = log.View();
  int pasted = 0;
  int lastSection = 0;
  for (int number : log.PartSectionNumbers()) {
    const auto part = log.Part(number);
    if (!part) continue;
    for (int k = lastSection + 1; k < number; ++k) observer.SectionDone(k, view.CountFiles);
    lastSection = number;
    if (log.OpenPart(*part)) {
      ++pasted;
      observer.PartPasted(number, view.CountFiles);
    } else {
      missing.push_back(part->FileName);
    }
    observer.SectionDone(number, view.CountFiles);
  }
  if (!writer) return pasted;
  const int rows = static_cast<int>(
      std::clamp<std::int64_t>(BandBytes / (std::int64_t{view.ImageWidth} * 3), 1, std::max(bandRows, 1)));
  const Bitmap band(view.ImageWidth, std::min(view.ImageHeight, rows));
  for (int y = 0; y < view.ImageHeight; y += rows) writer->WriteRows(band, std::min(rows, view.ImageHeight - y));
  return pasted;
}

// The canvas's file, in any format.
class FileCanvas final : public CanvasSink {
 public:
  FileCanvas(AtomicFileWriter& file, StickFormat format, int width, int height, const StickResult& result)
      : Rows_(MakeResultWriter(file, format, width, height, result.Layout, result)) {}

  void WriteRows(const Bitmap& band, int count) override {
    std::vector<const std::uint8_t*> rows(static_cast<std::size_t>(count));
    for (int y = 0; y < count; ++y) rows[static_cast<std::size_t>(y)] = band.Row(y);
    Rows_->WriteRows(rows.data(), count);
  }
  void Finish() override { Rows_->Finish(); }

 private:
  std::unique_ptr<RowWriter> Rows_;
};

// The canvas held whole, for a result shown before it is saved.
class MemoryCanvas final : public CanvasSink {
 public:
  explicit MemoryCanvas(Bitmap& canvas) : Canvas_(canvas) {}

  void WriteRows(const Bitmap& band, int count) override {
    std::memcpy(Canvas_.Row(Next_), band.Bits(), band.Stride() * static_cast<std::size_t>(count));
    Next_ += count;
  }
  void Finish() override {}

 private:
  Bitmap& Canvas_;
  int Next_ = 0;
};

}  // namespace

std::unique_ptr<RowWriter> MakeResultWriter(AtomicFileWriter& file, StickFormat format, int width, int height,
                                            PixelLayout layout, const StickResult& result) {
  RowWriterSettings settings;
  settings.Layout = layout;
  settings.Lossless = !result.Lossy;
  settings.Progressive = result.Progressive;
  // The parts' profile and EXIF block, as a saved canvas has them; writers copy them.
  std::optional<PartMarkers> markers;
  if (format != StickFormat::Bmp) settings.Markers = markers.emplace(result.Metadata, 1, width, height).Markers();
  return MakeRowWriter(StickFileKind(format), file, width, height, settings);
}

StickResult StickPixels(const CutLogReader& log, const CanvasTarget& target, StickObserver& observer,
                        const StickOptions& options) {
  const CutLogView& view = log.View();
  StickResult result;
  result.Jpeg = view.ItsJpg;
  result.Bmp = view.ItsBmp;
  const auto* file = std::get_if<IntoFile>(&target);
  std::optional<MemoryCanvas> memory;
  if (!file) CheckPixels(view.ImageWidth, view.ImageHeight, options.MaxPixels);
  // Made once the parts' layout is known.
  const auto holdCanvas = [&](PixelLayout layout) {
    if (!file) memory.emplace(result.Picture.emplace<Bitmap>(view.ImageWidth, view.ImageHeight, layout));
  };
  if (!view.ItsJpg && !view.ItsBmp) {
    // The canvas stays black: in memory it is so already.
    holdCanvas(Rgb8Layout);
    std::optional<FileCanvas> writer;
    if (file && file->Format != StickFormat::None) {
      writer.emplace(*file->File, file->Format, view.ImageWidth, view.ImageHeight, result);
    }
    result.PartsPasted = StickBlack(log, observer, writer ? &*writer : nullptr,
                                    options.BandRows > 0 ? options.BandRows : DefaultBandRows, result.MissingParts);
    if (writer) writer->Finish();
    return result;
  }
  StreamedStick stick(log, observer, options);
  result.Progressive = stick.Progressive();
  result.Metadata = stick.Metadata();
  result.Layout = stick.Layout();
  result.Lossy = stick.Lossy();
  holdCanvas(result.Layout);
  std::optional<FileCanvas> fileCanvas;
  if (file) {
    // A progressive JPEG is compressed from all its coefficients at once: held whole.
    if (file->Format == StickFormat::Jpeg && result.Progressive) {
      CheckPixels(view.ImageWidth, view.ImageHeight, options.MaxPixels);
    }
    fileCanvas.emplace(*file->File, file->Format, view.ImageWidth, view.ImageHeight, result);
  }
  CanvasSink& sink = fileCanvas ? static_cast<CanvasSink&>(*fileCanvas) : *memory;
  result.PartsPasted = stick.Run(sink);
  result.MissingParts = stick.Missing();
  sink.Finish();
  return result;
}

}  // namespace tarvik::stick_detail
