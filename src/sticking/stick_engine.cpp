#include "sticking/stick_engine.h"
#include "sticking/stick_steps.h"
#include "sticking/streamed_stick.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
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

// As the RLE bitmap rule: above this many canvas pixels, the parts must paint a share of it.
constexpr std::int64_t CheckedCanvasPixels = std::int64_t{1} << 22;  // 2048 x 2048
constexpr std::int64_t LeastPaintedShare = 64;

// Why blocks were not stuck into a BMP; the done message shows it.

}  // namespace

void stick_detail::CheckStickLog(const CutLogReader& log) {
  log.CheckCanvas();
  std::unordered_set<std::string> names;
  for (int number : log.PartSectionNumbers()) {
    const auto part = log.Part(number);
    if (part && !names.insert(part->FileName).second) {
      throw RunRefused(InvalidInputMessage, "the log names " + part->FileName + " more than once");
    }
  }
}

void CheckStickCanvas(const CutLogReader& log, const ReadLimits& limits) {
  stick_detail::CheckStickLog(log);
  stick_detail::CheckPaintedShare(log, limits);
}

void stick_detail::CheckPaintedShare(const CutLogReader& log, const ReadLimits& limits) {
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
      if (stick_detail::NamesOwnFormatPart(part->FileName)) {
        reader = stick_detail::OpenNamedFormatPart(std::move(*file), part->FileName, limits);
      } else if (view.ItsBmp) {
        reader = std::make_unique<BmpFileReader>(std::move(*file), limits);
      } else {
        reader = std::make_unique<JpegFileReader>(std::move(*file), limits);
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
                                            std::to_string(view.ImageWidth) + "x" + std::to_string(view.ImageHeight) +
                                            " pixels of the canvas");
}

const Bitmap& StickResult::Canvas() const {
  static const Bitmap none;
  const Bitmap* pixels = std::get_if<Bitmap>(&Picture);
  return pixels ? *pixels : none;
}

namespace {

// A held canvas written by rows in any format, converted where the format cannot keep it.
void WriteCanvasRows(const StickResult& result, const Bitmap& canvas, const std::string& path, StickFormat format) {
  AtomicFileWriter file(path);
  const std::unique_ptr<RowWriter> rows =
      stick_detail::MakeResultWriter(file, format, canvas.Width(), canvas.Height(), canvas.Layout(), result);
  constexpr int Band = 64;
  const std::uint8_t* band[Band];
  for (int y = 0; y < canvas.Height(); y += Band) {
    const int count = std::min(Band, canvas.Height() - y);
    for (int i = 0; i < count; ++i) band[i] = canvas.Row(y + i);
    rows->WriteRows(band, count);
  }
  rows->Finish();
  file.Commit();
}

}  // namespace

void stick_detail::WriteStickResult(const StickResult& result, const std::string& path, StickFormat format) {
  if (const StuckBlocks* blocks = result.Blocks()) {
    // The EXIF block keeps the parts' orientation: the blocks lie as the parts' did.
    const PartMarkers markers(result.Metadata, blocks->Orientation, blocks->Width, blocks->Height);
    if (format == StickFormat::Jpeg) {
      AtomicFileWriter file(path);
      blocks->Canvas->Write(file, markers.Markers(), result.Progressive);
      file.Commit();
    } else if (format != StickFormat::None) {
      const std::vector<std::uint8_t> data = blocks->Canvas->Write(markers.Markers(), false);
      const Bitmap decoded = DecodeJpeg(data.data(), data.size());
      if (format == StickFormat::Bmp) {
        WriteBmp(path, decoded);
      } else {
        WriteCanvasRows(result, decoded, path, format);
      }
    }
    return;
  }
  const Bitmap& canvas = result.Canvas();
  if (canvas.Layout() != Rgb8Layout || (format != StickFormat::Bmp && format != StickFormat::Jpeg)) {
    if (format != StickFormat::None) WriteCanvasRows(result, canvas, path, format);
  } else if (format == StickFormat::Bmp) {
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

StickResult RunStick(const CutLogReader& log, StickObserver& observer, const StickOptions& options) {
  CheckStickCanvas(log, options.Reading());
  if (!options.Lossless) return stick_detail::StickPixels(log, stick_detail::IntoMemory{}, observer, options);
  std::string refusal;
  if (auto blocks = stick_detail::StickFromBlocks(log, observer, options, refusal)) return std::move(*blocks);
  StickResult result = stick_detail::StickPixels(log, stick_detail::IntoMemory{}, observer, options);
  result.LosslessAsked = true;
  result.LosslessRefusal = refusal;
  return result;
}

// Blocks stuck into another format are decoded from the exact canvas: nothing fell back.
std::string LosslessStickNote(const StickResult& result, StickFormat /*format*/) {
  if (!result.LosslessAsked) return {};
  const std::string& reason = result.LosslessRefusal;
  if (reason.empty()) return {};
  return "Склейка без потерь невозможна (" + reason + "), склеено по пикселям.";
}

std::optional<StickRefusal> RefuseLogForStick(const CutLogView& view) {
  switch (view.Acceptance) {
    case CutLogAcceptance::NotOurs: return StickRefusal{NotOurLogMessage, false};
    case CutLogAcceptance::NoFiles:
    case CutLogAcceptance::NoImageSize: return StickRefusal{InvalidInputMessage, true};
    case CutLogAcceptance::Accepted: break;
  }
  return std::nullopt;
}

StickFormat StickFormatOfName(const std::string& path) {
  switch (FileKindOf(path)) {
    case FileKind::Bmp: return StickFormat::Bmp;
    case FileKind::Jpeg: return StickFormat::Jpeg;
    case FileKind::Png: return StickFormat::Png;
    case FileKind::Tiff: return StickFormat::Tiff;
    case FileKind::Webp: return StickFormat::Webp;
    default: return StickFormat::None;
  }
}

StickFormat StickFormatFor(const std::string& path, bool jpegFlag, bool bmpFlag, StickFormat partsFormat) {
  if (const StickFormat named = StickFormatOfName(path); named != StickFormat::None) return named;
  if (partsFormat != StickFormat::None) return partsFormat;
  if (bmpFlag) return StickFormat::Bmp;
  if (jpegFlag) return StickFormat::Jpeg;
  return StickFormat::None;
}

std::string StickFormatExtension(StickFormat format) {
  switch (format) {
    case StickFormat::Jpeg: return ".jpg";
    case StickFormat::Bmp: return ".bmp";
    case StickFormat::Png: return ".png";
    case StickFormat::Tiff: return ".tif";
    case StickFormat::Webp: return ".webp";
    case StickFormat::None: break;
  }
  return {};
}

StickFormat LogPartsFormat(const CutLogReader& log) {
  for (int number : log.PartSectionNumbers()) {
    const auto part = log.Part(number);
    if (!part) continue;
    const StickFormat format = StickFormatOfName(part->FileName);
    return KeepsSamples(StickFileKind(format)) ? format : StickFormat::None;
  }
  return StickFormat::None;
}

FileKind StickFileKind(StickFormat format) {
  switch (format) {
    case StickFormat::Jpeg: return FileKind::Jpeg;
    case StickFormat::Bmp: return FileKind::Bmp;
    case StickFormat::Png: return FileKind::Png;
    case StickFormat::Tiff: return FileKind::Tiff;
    case StickFormat::Webp: return FileKind::Webp;
    case StickFormat::None: break;
  }
  return FileKind::Unknown;
}

std::string StickConversionNote(const StickResult& result, StickFormat format) {
  const FileKind kind = StickFileKind(format);
  const FileFormat* line = FileFormatOf(kind);
  if (!line) return {};
  return LayoutLossNote(result.Layout, StoredLayoutOf(kind, result.Layout), line->Name);
}

void SaveStickResult(const StickResult& result, const std::string& path, StickFormat format, StickObserver* observer) {
  if (format == StickFormat::None) return;
  const RunTarget target(FolderPart(path), BaseNamePart(path));
  if (observer && target.Leftovers().Removed > 0) observer->LeftoversRemoved(target.Leftovers());
  stick_detail::WriteStickResult(result, path, format);
}

}  // namespace tarvik
