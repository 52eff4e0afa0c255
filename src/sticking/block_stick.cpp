#include "sticking/stick_steps.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imaging/jpeg_block_stream.h"
#include "imaging/jpeg_blocks.h"
#include "imaging/jpeg_image.h"
#include "imaging/orientation.h"
#include "util/worker_pool.h"

namespace tarvik {
namespace {

struct LoadedPart {
  CutLogPart Part;
  bool Exists = false;
  std::unique_ptr<JpegBlocks> Blocks;
};

// A part whose name opens no regular file inside the log's folder is missing.
void LoadBlocks(LoadedPart& loaded, const CutLogReader& log, const ReadLimits& limits) {
  std::optional<ReadableFile> file = log.OpenPart(loaded.Part);
  loaded.Exists = file.has_value();
  if (file) loaded.Blocks = JpegBlocks::ReadFile(std::move(*file), limits);
}

// The parts of a log in section order, their blocks read ahead by a pool, a bounded
// number ahead of the one being pasted; after a failure no further part is started.
class OrderedParts {
 public:
  OrderedParts(const CutLogReader& log, const StickOptions& options)
      : Log_(log), Limits_(options.Reading()), Pool_([this] { return Pick(); }) {
    // Sections that name no part are skipped without being read; only the counts matter there.
    for (int number : log.PartSectionNumbers()) {
      if (auto part = log.Part(number)) {
        LoadedPart loaded;
        loaded.Part = *part;
        Parts_.push_back(std::move(loaded));
        Numbers_.push_back(number);
      }
    }
    Outcomes_ = std::make_unique<OrderedOutcomes>(Parts_.size());
    const int workers = WorkerCount(options.Threads, Parts_.size());
    Lookahead_ = static_cast<std::size_t>(workers);
    Pool_.Start(workers);
  }
  ~OrderedParts() { Pool_.Stop(); }
  OrderedParts(const OrderedParts&) = delete;
  OrderedParts& operator=(const OrderedParts&) = delete;

  std::size_t Count() const { return Parts_.size(); }
  int Number(std::size_t index) const { return Numbers_[index]; }

  // Part index, read; rethrows its failure.
  template <typename Tick>
  LoadedPart& Get(std::size_t index, Tick tick) {
    LoadedPart& loaded = Parts_[index];
    auto lock = Pool_.Lock();
    Current_ = index;
    Pool_.Notify();
    Pool_.WaitUntil(
        lock, [&] { return Outcomes_->Done(index); }, tick);
    Outcomes_->Rethrow(index);
    return loaded;
  }

 private:
  WorkerPool::Task Pick() {
    if (Started_ >= Parts_.size() || Started_ > Current_ + Lookahead_ || Outcomes_->AnyFailed()) return {};
    const std::size_t index = Started_++;
    return [this, index] {
      std::exception_ptr error;
      try {
        LoadBlocks(Parts_[index], Log_, Limits_);
      } catch (...) {
        error = std::current_exception();
      }
      auto lock = Pool_.Lock();
      if (error) {
        Outcomes_->Fail(index, error);
      } else {
        Outcomes_->Succeed(index);
      }
    };
  }

  const CutLogReader& Log_;
  ReadLimits Limits_;
  std::vector<LoadedPart> Parts_;
  std::vector<int> Numbers_;
  std::unique_ptr<OrderedOutcomes> Outcomes_;
  std::size_t Lookahead_ = 1;
  std::size_t Started_ = 0;
  std::size_t Current_ = 0;
  WorkerPool Pool_;
};

// Pastes the parts of a log in section order with `paste`, which gives why it cannot go on
// (null while it can); returns that reason, null when every part was pasted.
template <typename Paste>
const char* PasteInOrder(const CutLogReader& log, StickObserver& observer, const StickOptions& options,
                         StickResult& result, Paste paste) {
  const CutLogView& view = log.View();
  OrderedParts parts(log, options);
  int lastSection = 0;
  bool metadataTaken = false;
  const auto tick = [&observer] { observer.Waiting(); };
  for (std::size_t next = 0; next < parts.Count(); ++next) {
    const int number = parts.Number(next);
    // Numbers between named parts are sections without a part: only their count shows.
    for (int k = lastSection + 1; k < number; ++k) observer.SectionDone(k, view.CountFiles);
    lastSection = number;
    LoadedPart& loaded = parts.Get(next, tick);
    if (!loaded.Exists) {
      result.MissingParts.push_back(loaded.Part.FileName);
      observer.SectionDone(number, view.CountFiles);
      continue;
    }
    if (const char* stop = paste(loaded)) return stop;
    result.Progressive = loaded.Blocks->Coding().Progressive;
    if (!metadataTaken) {
      result.Metadata = loaded.Blocks->Metadata();
      metadataTaken = true;
    }
    loaded.Blocks.reset();
    ++result.PartsPasted;
    observer.PartPasted(number, view.CountFiles);
    observer.SectionDone(number, view.CountFiles);
  }
  return nullptr;
}

// Why blocks cannot be stuck; the done message shows it.
constexpr const char* NotAllJpeg = "не все части - JPEG";
constexpr const char* CodedApart = "части сжаты по-разному";
constexpr const char* TurnedApart = "части повёрнуты по-разному";
constexpr const char* SizeDiffers = "размер части не совпадает с LOG-файлом";
constexpr const char* OffBlocks = "часть не на границе блоков";
constexpr const char* NotCovered = "части покрывают не всё изображение";
constexpr const char* Missing = "не все части найдены";
constexpr const char* Unreadable = "часть не читается";
constexpr const char* Uncodable = "в части есть коэффициенты, которые JPEG без потерь не запишет";
constexpr const char* WiderThanJpeg = "сторона изображения больше 65500 пикселей";
// A canvas of blocks held whole keeps the fixed cap whatever the pixel stick may take (and a
// lower one the settings give), and the share of memory to the parts' files that a file's
// blocks keep. A canvas streamed into its file holds neither.
std::string TooLarge(std::int64_t cap) {
  return "изображение больше " + std::to_string(cap / 1'000'000) + " мегапикселей";
}
const std::string TooLargeForFiles = std::string("блоки изображения заняли бы больше памяти, чем позволяет [") +
                                     HeldPerFileByteSection + "] " + HeldPerFileByteKey;
// Parts decoded at once while a canvas is streamed, a thread each; more are stuck held.
constexpr int MaxStreamedParts = 1024;

// The canvas's coefficients: 64 of 2 bytes for each block of each component in whole MCUs.
std::int64_t CanvasBytes(const JpegCoding& model, int mcuColumns, int mcuRows) {
  std::int64_t blocks = 0;
  for (const JpegCoding::Component& component : model.Components) blocks += std::int64_t{component.H} * component.V;
  return blocks * mcuColumns * mcuRows * 128;
}

// Marks the MCUs of a rectangle (in MCUs) as covered in a grid `columns` wide.
void MarkCovered(std::vector<bool>& covered, int columns, const Rect& mcus) {
  for (int y = mcus.Top; y < mcus.Bottom; ++y) {
    for (int x = mcus.Left; x < mcus.Right; ++x) {
      covered[static_cast<std::size_t>(y) * static_cast<std::size_t>(columns) + static_cast<std::size_t>(x)] = true;
    }
  }
}

// Whether a log's parts can be stuck from their blocks, read from their headers only, and what
// holding or streaming their canvas would take.
struct BlockStickPlan {
  std::string Refusal;  // empty when they can
  JpegCoding Model;
  int StoredWidth = 0;  // of the canvas
  int StoredHeight = 0;
  bool AnyProgressive = false;
  std::int64_t FileBytes = 0;  // of the parts found
  std::int64_t CanvasBytes = 0;
  std::vector<Rect> Stored;  // the parts found, in log order
};

BlockStickPlan PlanBlockStick(const CutLogReader& log, const ReadLimits& limits) {
  const CutLogView& view = log.View();
  BlockStickPlan plan;
  bool missing = false;
  if (!view.ItsJpg || view.ItsBmp) {
    plan.Refusal = NotAllJpeg;
    return plan;
  }
  bool haveModel = false;
  std::vector<bool> covered;
  int mcuColumns = 0;
  int mcuRows = 0;
  for (int number : log.PartSectionNumbers()) {
    const auto part = log.Part(number);
    if (!part) continue;
    std::optional<ReadableFile> file = log.OpenPart(*part);
    missing = missing || !file;
    if (!file) continue;
    plan.FileBytes += file->Size();
    JpegCoding coding;
    try {
      coding = JpegFileReader(std::move(*file), limits).Coding();
    } catch (const std::exception&) {
      plan.Refusal = Unreadable;
      return plan;
    }
    if (!haveModel) {
      haveModel = true;
      plan.Model = coding;
      const bool swap = OrientationSwapsAxes(coding.Orientation);
      plan.StoredWidth = swap ? view.ImageHeight : view.ImageWidth;
      plan.StoredHeight = swap ? view.ImageWidth : view.ImageHeight;
      // Sized by the log alone: checked before the grid of MCUs is made.
      if (plan.StoredWidth > MaxJpegSide || plan.StoredHeight > MaxJpegSide) {
        plan.Refusal = WiderThanJpeg;
        return plan;
      }
      mcuColumns = (plan.StoredWidth + coding.McuWidth() - 1) / coding.McuWidth();
      mcuRows = (plan.StoredHeight + coding.McuHeight() - 1) / coding.McuHeight();
      covered.assign(static_cast<std::size_t>(mcuColumns) * static_cast<std::size_t>(mcuRows), false);
    } else if (!coding.SameBlocks(plan.Model)) {
      plan.Refusal = CodedApart;
      return plan;
    } else if (coding.Orientation != plan.Model.Orientation) {
      plan.Refusal = TurnedApart;
      return plan;
    }
    plan.AnyProgressive = plan.AnyProgressive || coding.Progressive;
    const bool swap = OrientationSwapsAxes(coding.Orientation);
    if ((swap ? coding.StoredHeight : coding.StoredWidth) != part->ImageWidth ||
        (swap ? coding.StoredWidth : coding.StoredHeight) != part->ImageHeight) {
      plan.Refusal = SizeDiffers;
      return plan;
    }
    const std::int64_t right = std::int64_t{part->ImageLeft} + part->ImageWidth;
    const std::int64_t bottom = std::int64_t{part->ImageTop} + part->ImageHeight;
    if (part->ImageLeft < 0 || part->ImageTop < 0 || right > view.ImageWidth || bottom > view.ImageHeight) {
      plan.Refusal = OffBlocks;
      return plan;
    }
    const Rect stored =
        UprightRectToStored({part->ImageLeft, part->ImageTop, static_cast<int>(right), static_cast<int>(bottom)},
                            coding.Orientation, plan.StoredWidth, plan.StoredHeight);
    const int mw = coding.McuWidth();
    const int mh = coding.McuHeight();
    if (stored.Left % mw != 0 || stored.Top % mh != 0 || (stored.Right % mw != 0 && stored.Right != plan.StoredWidth) ||
        (stored.Bottom % mh != 0 && stored.Bottom != plan.StoredHeight)) {
      plan.Refusal = OffBlocks;
      return plan;
    }
    MarkCovered(covered, mcuColumns,
                {stored.Left / mw, stored.Top / mh, (stored.Right + mw - 1) / mw, (stored.Bottom + mh - 1) / mh});
    plan.Stored.push_back(stored);
  }
  if (!haveModel || std::find(covered.begin(), covered.end(), false) != covered.end()) {
    plan.Refusal = missing ? Missing : NotCovered;
  }
  plan.CanvasBytes = CanvasBytes(plan.Model, mcuColumns, mcuRows);
  return plan;
}

// Why the canvas of a plan cannot be held whole; empty when it can.
std::string HeldRefusal(const BlockStickPlan& plan, const ReadLimits& limits) {
  const std::int64_t cap = std::min(MaxPixels, limits.MaxPixels);
  if (std::int64_t{plan.StoredWidth} * plan.StoredHeight > cap) return TooLarge(cap);
  if (!HeldBytesProblem(plan.CanvasBytes, plan.FileBytes, limits, "").empty()) return TooLargeForFiles;
  return {};
}

// Whether the canvas of a plan is written a row of blocks at a time: parts of one scan, not so
// many at once that their threads pile up, their rings within the memory their files allow.
bool Streams(const BlockStickPlan& plan, const ReadLimits& limits) {
  if (plan.AnyProgressive) return false;
  const StreamedCanvasLoad load = StreamedCanvasPeak(plan.Model, plan.StoredWidth, plan.Stored);
  return load.Parts <= MaxStreamedParts && HeldBytesProblem(load.Bytes, plan.FileBytes, limits, "").empty();
}

// Empty when a part read in full turned out coded otherwise than its header said; `refusal`
// then says so.
std::optional<StickResult> StickBlocks(const CutLogReader& log, StickObserver& observer, const StickOptions& options,
                                       const BlockStickPlan& plan, std::string& refusal) {
  const CutLogView& view = log.View();
  StickResult result;
  result.Jpeg = view.ItsJpg;
  result.Bmp = view.ItsBmp;
  result.LosslessAsked = true;
  StuckBlocks& stuck = result.Picture.emplace<StuckBlocks>();
  stuck.Orientation = plan.Model.Orientation;
  stuck.Width = plan.StoredWidth;
  stuck.Height = plan.StoredHeight;
  const auto paste = [&](const LoadedPart& loaded) -> const char* {
    const JpegBlocks& blocks = *loaded.Blocks;
    if (!blocks.Coding().SameBlocks(plan.Model) || blocks.Coding().Orientation != plan.Model.Orientation) {
      return CodedApart;
    }
    if (!stuck.Canvas) stuck.Canvas = std::make_shared<JpegBlockCanvas>(blocks, plan.StoredWidth, plan.StoredHeight);
    const CutLogPart& p = loaded.Part;
    const Rect stored =
        UprightRectToStored({p.ImageLeft, p.ImageTop, p.ImageLeft + p.ImageWidth, p.ImageTop + p.ImageHeight},
                            plan.Model.Orientation, plan.StoredWidth, plan.StoredHeight);
    stuck.Canvas->Paste(blocks, stored.Left, stored.Top);
    return nullptr;
  };
  const char* stop = nullptr;
  try {
    stop = PasteInOrder(log, observer, options, result, paste);
  } catch (const UncodableBlocksError&) {
    // Its pixels still decode: the stick goes on by pixels.
    stop = Uncodable;
  }
  if (!stop) return result;
  refusal = stop;
  return std::nullopt;
}

}  // namespace

std::optional<StickResult> stick_detail::StreamBlocksIntoFile(const CutLogReader& log, AtomicFileWriter& file,
                                                              StickObserver& observer, const StickOptions& options,
                                                              std::string& refusal) {
  const BlockStickPlan plan = PlanBlockStick(log, options.Reading());
  refusal = plan.Refusal;
  if (!refusal.empty() || !Streams(plan, options.Reading())) return std::nullopt;
  const CutLogView& view = log.View();
  StickResult result;
  result.Jpeg = view.ItsJpg;
  result.Bmp = view.ItsBmp;
  result.LosslessAsked = true;
  std::vector<CanvasPart> parts;
  std::vector<int> numbers;
  for (int number : log.PartSectionNumbers()) {
    const auto part = log.Part(number);
    if (!part) continue;
    const Rect stored = UprightRectToStored(
        {part->ImageLeft, part->ImageTop, part->ImageLeft + part->ImageWidth, part->ImageTop + part->ImageHeight},
        plan.Model.Orientation, plan.StoredWidth, plan.StoredHeight);
    parts.push_back({[&log, p = *part] {
                       std::optional<ReadableFile> opened = log.OpenPart(p);
                       if (!opened) throw Error(FormatMessage("Cannot open file %s", p.Path));
                       return std::move(*opened);
                     },
                     stored.Left, stored.Top});
    if (numbers.empty()) {
      std::optional<ReadableFile> first = log.OpenPart(*part);
      if (first) result.Metadata = JpegFileReader(std::move(*first), options.Reading()).Metadata();
    }
    numbers.push_back(number);
  }
  const PartMarkers markers(result.Metadata, plan.Model.Orientation, plan.StoredWidth, plan.StoredHeight);
  try {
    WriteStreamedCanvas(file, plan.StoredWidth, plan.StoredHeight, parts, markers.Markers(), options.Reading());
  } catch (const UncodableBlocksError&) {
    // Its pixels still decode: the stick goes on by pixels.
    refusal = Uncodable;
    return std::nullopt;
  } catch (const PartCodedApartError&) {
    refusal = CodedApart;
    return std::nullopt;
  }
  int last = 0;
  for (int number : numbers) {
    for (int k = last + 1; k < number; ++k) observer.SectionDone(k, view.CountFiles);
    observer.PartPasted(number, view.CountFiles);
    observer.SectionDone(number, view.CountFiles);
    last = number;
  }
  result.PartsPasted = static_cast<int>(numbers.size());
  return result;
}

std::optional<StickResult> stick_detail::StickFromBlocks(const CutLogReader& log, StickObserver& observer,
                                                         const StickOptions& options, std::string& refusal) {
  const BlockStickPlan plan = PlanBlockStick(log, options.Reading());
  refusal = plan.Refusal.empty() ? HeldRefusal(plan, options.Reading()) : plan.Refusal;
  if (!refusal.empty()) return std::nullopt;
  return StickBlocks(log, observer, options, plan, refusal);
}

}  // namespace tarvik
