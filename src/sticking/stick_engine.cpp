#include "sticking/stick_engine.h"
#include "sticking/stick_blocks.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cutting/cut_report.h"
#include "cutting/run_target.h"
#include "imaging/bmp_codec.h"
#include "imaging/file_kind.h"
#include "imaging/jpeg_blocks.h"
#include "imaging/jpeg_image.h"
#include "imaging/orientation.h"
#include "util/error.h"
#include "util/files.h"
#include "util/worker_pool.h"

namespace tarvik {
namespace {

struct LoadedPart {
  CutLogPart Part;
  bool Exists = false;
  Bitmap Pixels;
  std::unique_ptr<JpegBlocks> Blocks;
  bool Progressive = false;
  bool ProgressiveKnown = false;
  JpegMetadata Metadata;
};

// How a part is read: its pixels as the log's flags say, or its JPEG blocks.
struct PartReading {
  bool Jpeg = false;
  bool Bmp = false;
  bool Blocks = false;
  std::int64_t MaxPixels = tarvik::MaxPixels;  // each part is held whole
};

// Reads one part as the log's flags say: JPEG first, then BMP (with both set, the second load
// replaces the first, and a file of the other format fails one of them). A part whose name
// opens no regular file inside the log's folder is missing.
void LoadPart(LoadedPart& loaded, const CutLogReader& log, const PartReading& reading) {
  std::optional<ReadableFile> file = log.OpenPart(loaded.Part);
  loaded.Exists = file.has_value();
  if (!file) return;
  if (reading.Blocks) {
    loaded.Blocks = JpegBlocks::ReadFile(std::move(*file));
    loaded.Progressive = loaded.Blocks->Coding().Progressive;
    loaded.ProgressiveKnown = true;
    loaded.Metadata = loaded.Blocks->Metadata();
    return;
  }
  if (reading.Jpeg) {
    // As a JPEG image loads and decodes it, minus the copies; data that ends early fails.
    JpegFileReader reader(std::move(*file), reading.MaxPixels);
    loaded.Progressive = reader.Progressive();
    loaded.ProgressiveKnown = true;
    loaded.Metadata = reader.Metadata();
    loaded.Pixels = reader.ReadAll();
  }
  if (reading.Bmp) {
    if (reading.Jpeg) file = log.OpenPart(loaded.Part);  // the JPEG reader took the first
    if (!file) throw Error(FormatMessage("Cannot open file %s", loaded.Part.Path));
    loaded.Pixels = ReadBmp(*file, reading.MaxPixels);
  }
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

// As the RLE bitmap rule: above this many canvas pixels, the parts must paint a share of it.
constexpr std::int64_t CheckedCanvasPixels = std::int64_t{1} << 22;  // 2048 x 2048
constexpr std::int64_t LeastPaintedShare = 64;

}  // namespace

void CheckStickCanvas(const CutLogReader& log, std::int64_t maxPixels) {
  log.CheckCanvas();
  const CutLogView& view = log.View();
  const std::int64_t canvas = std::int64_t{view.ImageWidth} * view.ImageHeight;
  if (canvas <= CheckedCanvasPixels) return;
  std::int64_t painted = 0;
  if (view.ItsJpg || view.ItsBmp) {
    for (int number : log.PartSectionNumbers()) {
      const auto part = log.Part(number);
      if (!part) continue;
      std::optional<ReadableFile> file = log.OpenPart(*part);
      if (!file) continue;
      // The pixels a stick pastes come from the BMP reading when the log names both formats.
      std::unique_ptr<RowReader> reader;
      if (view.ItsBmp) {
        reader = std::make_unique<BmpFileReader>(std::move(*file), maxPixels);
      } else {
        reader = std::make_unique<JpegFileReader>(std::move(*file), maxPixels);
      }
      const std::int64_t left = std::max<std::int64_t>(part->ImageLeft, 0);
      const std::int64_t top = std::max<std::int64_t>(part->ImageTop, 0);
      const std::int64_t right = std::min<std::int64_t>(
          std::int64_t{part->ImageLeft} + std::min(part->ImageWidth, reader->Width()), view.ImageWidth);
      const std::int64_t bottom = std::min<std::int64_t>(
          std::int64_t{part->ImageTop} + std::min(part->ImageHeight, reader->Height()), view.ImageHeight);
      if (right > left && bottom > top) painted += (right - left) * (bottom - top);
      if (painted * LeastPaintedShare >= canvas) return;
    }
  }
  throw RunRefused(InvalidInputMessage, "the parts found paint " + std::to_string(painted) + " of the " +
                                            std::to_string(view.ImageWidth) + "x" +
                                            std::to_string(view.ImageHeight) + " pixels of the canvas");
}

const Bitmap& StickResult::Canvas() const {
  static const Bitmap none;
  const Bitmap* pixels = std::get_if<Bitmap>(&Picture);
  return pixels ? *pixels : none;
}

void stick_detail::WriteStickResult(const StickResult& result, const std::string& path, StickFormat format) {
  if (const StuckBlocks* blocks = result.Blocks()) {
    // The EXIF block keeps the parts' orientation: the blocks lie as the parts' did.
    const PartMarkers markers(result.Metadata, blocks->Orientation, blocks->Width, blocks->Height);
    if (format == StickFormat::Jpeg) {
      AtomicFileWriter file(path);
      blocks->Canvas->Write(file, markers.Markers(), result.Progressive);
      file.Commit();
    } else if (format == StickFormat::Bmp) {
      const std::vector<std::uint8_t> data = blocks->Canvas->Write(markers.Markers(), false);
      WriteBmp(path, DecodeJpeg(data.data(), data.size()));
    }
    return;
  }
  const Bitmap& canvas = result.Canvas();
  if (format == StickFormat::Bmp) {
    WriteBmp(path, canvas);
  } else if (format == StickFormat::Jpeg) {
    JpegSettings settings{90, result.Progressive};
    const PartMarkers markers(result.Metadata, 1, canvas.Width(), canvas.Height());
    settings.Markers = markers.Markers();
    const std::vector<std::uint8_t> data =
        EncodeJpeg(canvas.Bits(), canvas.Stride(), canvas.Width(), canvas.Height(), settings);
    WriteFileAtomic(path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  }
}

namespace {

// The parts of a log in section order, read ahead by a pool as `reading` says, and a bounded
// number ahead of the one being pasted; after a failure no further part is started.
class OrderedParts {
 public:
  OrderedParts(const CutLogReader& log, int threads, const PartReading& reading)
      : Log_(log), Reading_(reading), Pool_([this] { return Pick(); }) {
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
    const int workers = WorkerCount(threads, Parts_.size());
    Lookahead_ = static_cast<std::size_t>(workers);
    if (Decodes()) Pool_.Start(workers);
  }
  ~OrderedParts() { Pool_.Stop(); }
  OrderedParts(const OrderedParts&) = delete;
  OrderedParts& operator=(const OrderedParts&) = delete;

  bool Decodes() const { return Reading_.Jpeg || Reading_.Bmp || Reading_.Blocks; }
  std::size_t Count() const { return Parts_.size(); }
  int Number(std::size_t index) const { return Numbers_[index]; }

  // Part index, read (or, when nothing is decoded, only looked up); rethrows its failure.
  template <typename Tick>
  LoadedPart& Get(std::size_t index, Tick tick) {
    LoadedPart& loaded = Parts_[index];
    if (!Decodes()) {
      loaded.Exists = Log_.OpenPart(loaded.Part).has_value();
      return loaded;
    }
    auto lock = Pool_.Lock();
    Current_ = index;
    Pool_.Notify();
    Pool_.WaitUntil(lock, [&] { return Outcomes_->Done(index); }, tick);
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
        LoadPart(Parts_[index], Log_, Reading_);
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
  const PartReading Reading_;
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
const char* StickInOrder(const CutLogReader& log, StickObserver& observer, int threads, const PartReading& reading,
                         StickResult& result, Paste paste) {
  const CutLogView& view = log.View();
  OrderedParts parts(log, threads, reading);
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
    if (parts.Decodes()) {
      if (const char* stop = paste(loaded)) return stop;
      if (loaded.ProgressiveKnown) result.Progressive = loaded.Progressive;
      if (!metadataTaken && (reading.Jpeg || reading.Blocks)) {
        result.Metadata = std::move(loaded.Metadata);
        metadataTaken = true;
      }
      loaded.Pixels = Bitmap();
      loaded.Blocks.reset();
    }
    ++result.PartsPasted;
    observer.PartPasted(number, view.CountFiles);
    observer.SectionDone(number, view.CountFiles);
  }
  return nullptr;
}

StickResult StickPixels(const CutLogReader& log, StickObserver& observer, int threads, std::int64_t maxPixels) {
  const CutLogView& view = log.View();
  StickResult result;
  result.Jpeg = view.ItsJpg;
  result.Bmp = view.ItsBmp;
  CheckPixels(view.ImageWidth, view.ImageHeight, maxPixels);
  Bitmap& canvas = result.Picture.emplace<Bitmap>(view.ImageWidth, view.ImageHeight);
  StickInOrder(log, observer, threads, PartReading{view.ItsJpg, view.ItsBmp, false, maxPixels}, result,
               [&](const LoadedPart& loaded) -> const char* {
                 PasteClipped(canvas, view.ImageWidth, 0, view.ImageHeight, loaded.Part, loaded.Pixels);
                 return nullptr;
               });
  return result;
}

// Why blocks cannot be stuck; the done message shows it.
constexpr const char* NotAllJpeg = "не все части - JPEG";
constexpr const char* CodedApart = "части сжаты по-разному";
constexpr const char* TurnedApart = "части повёрнуты по-разному";
constexpr const char* SizeDiffers = "размер части не совпадает с LOG-файлом";
constexpr const char* OffBlocks = "часть не на границе блоков";
constexpr const char* NotCovered = "части покрывают не всё изображение";
constexpr const char* Unreadable = "часть не читается";
constexpr const char* NotJpegResult = "результат не JPEG";
// The canvas of blocks is held whole, so it keeps the fixed cap whatever the pixel stick may take.
const std::string TooLarge = "изображение больше " + std::to_string(MaxPixels / 1'000'000) + " мегапикселей";

// Whether a log's parts can be stuck from their blocks, read from their headers only.
struct BlockStickPlan {
  std::string Refusal;  // empty when they can
  JpegCoding Model;
  int StoredWidth = 0;  // of the canvas
  int StoredHeight = 0;
};

BlockStickPlan PlanBlockStick(const CutLogReader& log) {
  const CutLogView& view = log.View();
  BlockStickPlan plan;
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
    if (!file) continue;
    JpegCoding coding;
    try {
      coding = JpegFileReader(std::move(*file)).Coding();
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
      if (std::int64_t{plan.StoredWidth} * plan.StoredHeight > MaxPixels) {
        plan.Refusal = TooLarge;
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
    const Rect stored = UprightRectToStored(
        {part->ImageLeft, part->ImageTop, static_cast<int>(right), static_cast<int>(bottom)}, coding.Orientation,
        plan.StoredWidth, plan.StoredHeight);
    const int mw = coding.McuWidth();
    const int mh = coding.McuHeight();
    if (stored.Left % mw != 0 || stored.Top % mh != 0 || (stored.Right % mw != 0 && stored.Right != plan.StoredWidth) ||
        (stored.Bottom % mh != 0 && stored.Bottom != plan.StoredHeight)) {
      plan.Refusal = OffBlocks;
      return plan;
    }
    for (int y = stored.Top / mh; y < (stored.Bottom + mh - 1) / mh; ++y) {
      for (int x = stored.Left / mw; x < (stored.Right + mw - 1) / mw; ++x) {
        covered[static_cast<std::size_t>(y) * static_cast<std::size_t>(mcuColumns) + static_cast<std::size_t>(x)] = true;
      }
    }
  }
  if (!haveModel || std::find(covered.begin(), covered.end(), false) != covered.end()) plan.Refusal = NotCovered;
  return plan;
}

// Empty when a part read in full turned out coded otherwise than its header said; `refusal`
// then says so.
std::optional<StickResult> StickBlocks(const CutLogReader& log, StickObserver& observer, int threads,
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
  const char* stop = StickInOrder(log, observer, threads, PartReading{false, false, true}, result,
                                  [&](const LoadedPart& loaded) -> const char* {
    const JpegBlocks& blocks = *loaded.Blocks;
    if (!blocks.Coding().SameBlocks(plan.Model) || blocks.Coding().Orientation != plan.Model.Orientation) {
      return CodedApart;
    }
    if (!stuck.Canvas) stuck.Canvas = std::make_shared<JpegBlockCanvas>(blocks, plan.StoredWidth, plan.StoredHeight);
    const CutLogPart& p = loaded.Part;
    const Rect stored = UprightRectToStored({p.ImageLeft, p.ImageTop, p.ImageLeft + p.ImageWidth, p.ImageTop + p.ImageHeight},
                                            plan.Model.Orientation, plan.StoredWidth, plan.StoredHeight);
    stuck.Canvas->Paste(blocks, stored.Left, stored.Top);
    return nullptr;
  });
  if (!stop) return result;
  refusal = stop;
  return std::nullopt;
}

}  // namespace

StickResult RunStick(const CutLogReader& log, StickObserver& observer, int threads, bool lossless,
                     std::int64_t maxPixels) {
  CheckStickCanvas(log, maxPixels);
  if (!lossless) return StickPixels(log, observer, threads, maxPixels);
  std::string refusal;
  if (auto blocks = stick_detail::StickFromBlocks(log, observer, threads, refusal)) return std::move(*blocks);
  StickResult result = StickPixels(log, observer, threads, maxPixels);
  result.LosslessAsked = true;
  result.LosslessRefusal = refusal;
  return result;
}

std::optional<StickResult> stick_detail::StickFromBlocks(const CutLogReader& log, StickObserver& observer,
                                                         int threads, std::string& refusal) {
  const BlockStickPlan plan = PlanBlockStick(log);
  refusal = plan.Refusal;
  if (!refusal.empty()) return std::nullopt;
  return StickBlocks(log, observer, threads, plan, refusal);
}

std::string LosslessStickNote(const StickResult& result, StickFormat format) {
  if (!result.LosslessAsked) return {};
  std::string reason = result.LosslessRefusal;
  if (reason.empty() && format != StickFormat::Jpeg) reason = NotJpegResult;
  if (reason.empty()) return {};
  return "Склейка без потерь невозможна (" + reason + "), склеено по пикселям.";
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
  switch (FileKindOf(path)) {
    case FileKind::Bmp:
      return StickFormat::Bmp;
    case FileKind::Jpeg:
      return StickFormat::Jpeg;
    default:
      break;
  }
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
  if (format == StickFormat::None) return;
  const RunTarget target(FolderPart(path), BaseNamePart(path));
  stick_detail::WriteStickResult(result, path, format);
}

}  // namespace tarvik
