/*
 * Refuses unfit cut logs, runs the stick and writes its result in the wanted format. RunStick
 * checks the log first, then tries the parts' JPEG blocks if a lossless stick is asked for, and
 * falls back to pixels with the reason kept in the result. What the result holds, blocks or a
 * bitmap, later decides how it is encoded. The checks go from the log's text to the files'
 * identities to the parts' headers, so a bad log is refused before costlier work. The remaining
 * functions map between names, formats and file kinds, and word the notes about what a stick lost.
 */
#include "sticking/stick_engine.h"
#include "sticking/stick_steps.h"
#include "sticking/streamed_stick.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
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
// The painted pixels times this must reach the canvas. A canvas of 4,194,305 pixels needs 65,537
// painted, since 65,536 * 64 is 4,194,304, one short.
constexpr std::int64_t LeastPaintedShare = 64;
// Above CheckedCanvasPixels, the most a canvas may be of its logged parts' areas summed. A cut
// without --cover leaves at most half a step uncovered along each side, so its parts cover
// more than 4/9 of the canvas (overlaps only add): every cut's log stays well below this.
constexpr std::int64_t MostCanvasPerPartsArea = 4;

// A part file as the system knows it, whatever the name it was opened by.
struct FileIdentity {
  // Inode numbers repeat between file systems, so the device has to be compared along with the
  // inode.
  dev_t Device = 0;
  ino_t Inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

struct FileIdentityHash {
  std::size_t operator()(const FileIdentity& id) const noexcept {
    // The multiplication wraps in unsigned arithmetic and spreads neighbouring inodes over the
    // buckets. A collision costs only time, because equality still compares both fields.
    return std::hash<std::uint64_t>{}(static_cast<std::uint64_t>(id.Inode) * 0x9E3779B97F4A7C15u ^
                                      static_cast<std::uint64_t>(id.Device));
  }
};

// canvas / area as the detail and the window's question say it: whole, or to a tenth rounded up
// so that a canvas just above the rule never reads as exactly at it.
std::string RatioText(std::int64_t canvas, std::int64_t area) {
  // The area must be above 0. A canvas of 4,000,001 over an area of 1,000,000 gives 40.00001
  // tenths, rounded up to 41 and shown as "4.1"; exactly 4,000,000 gives 40 and shows as "4".
  const auto tenths =
      static_cast<std::int64_t>(std::ceil(static_cast<long double>(canvas) * 10 / static_cast<long double>(area)));
  if (tenths % 10 == 0) return std::to_string(tenths / 10);
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

}  // namespace

// Works from the log's numbers alone, without opening a part. Nothing is returned for a canvas
// small enough to skip the rule or for one its parts fill well enough; overlapping parts count in
// full each time.
std::optional<SparseCanvas> FindSparseCanvas(const CutLogReader& log) {
  const CutLogView& view = log.View();
  const std::int64_t canvas = std::int64_t{view.ImageWidth} * view.ImageHeight;
  if (canvas <= CheckedCanvasPixels) return std::nullopt;
  SparseCanvas sparse{view.ImageWidth, view.ImageHeight, 0};
  for (int number : log.PartSectionNumbers()) {
    const auto part = log.Part(number);
    if (!part) continue;
    // Both edges are clipped to the canvas, so a part at -10 with a width of 30 counts only its
    // columns 0 to 20. The sums are made in 64 bits because left plus width from a log could
    // overflow an int.
    const std::int64_t left = std::clamp<std::int64_t>(part->ImageLeft, 0, view.ImageWidth);
    const std::int64_t top = std::clamp<std::int64_t>(part->ImageTop, 0, view.ImageHeight);
    const std::int64_t right =
        std::clamp<std::int64_t>(std::int64_t{part->ImageLeft} + part->ImageWidth, 0, view.ImageWidth);
    const std::int64_t bottom =
        std::clamp<std::int64_t>(std::int64_t{part->ImageTop} + part->ImageHeight, 0, view.ImageHeight);
    // Each term is at most the canvas, added to less than a quarter of it: no overflow.
    if (right > left && bottom > top) sparse.PartsArea += (right - left) * (bottom - top);
    // The quarter is rounded up so that division does not loosen the rule: a canvas of 4,194,305
    // needs 1,048,577, not 1,048,576. Leaving here also keeps the running sum small.
    if (sparse.PartsArea >= (canvas + MostCanvasPerPartsArea - 1) / MostCanvasPerPartsArea) return std::nullopt;
  }
  // Only reached after every named part was added, so PartsArea is the full sum here, and 0 when
  // no part touches the canvas.
  return sparse;
}

// Divides by PartsArea, so a caller must deal with an area of 0 first, as SparseCanvasDetail does.
std::string SparseCanvas::Ratio() const { return RatioText(std::int64_t{Width} * Height, PartsArea); }

std::string SparseCanvasDetail(const SparseCanvas& sparse) {
  const std::string canvas = "a canvas of " + std::to_string(sparse.Width) + "x" + std::to_string(sparse.Height);
  if (sparse.PartsArea == 0) return canvas + " on which no logged part lies";
  return canvas + ", " + sparse.Ratio() + " times the area of its logged parts (at most " +
         std::to_string(MostCanvasPerPartsArea) + ")";
}

// Throws at the first rule broken. `sparseOk` lifts only the sparse canvas rule; the name, canvas
// and duplicate checks still apply.
void stick_detail::CheckStickLog(const CutLogReader& log, bool sparseOk) {
  log.CheckPartNames();
  log.CheckCanvas();
  if (!sparseOk) {
    if (const auto sparse = FindSparseCanvas(log)) {
      throw SparseCanvasRefused(InvalidInputMessage, SparseCanvasDetail(*sparse));
    }
  }
  // One open and fstat a part: a log of 10,000 parts costs milliseconds.
  std::unordered_set<std::string> names;
  std::unordered_map<FileIdentity, std::string, FileIdentityHash> files;
  for (int number : log.PartSectionNumbers()) {
    const auto part = log.Part(number);
    if (!part) continue;
    // Compared as text before the file is opened, so a repeated name is refused even when its file
    // is missing.
    if (!names.insert(part->FileName).second) {
      throw RunRefused(InvalidInputMessage, "the log names " + part->FileName + " more than once");
    }
    // Catches what the names cannot show: two different names, such as hard links, that open the
    // same file. A part that does not open has no identity to compare and is passed over, not
    // refused.
    const std::optional<ReadableFile> file = log.OpenPart(*part);
    if (!file) continue;
    // When the identity is already there, emplace leaves the old entry alone, so `first->second`
    // is still the earlier name for the message.
    const auto [first, fresh] = files.emplace(FileIdentity{file->Device(), file->Inode()}, part->FileName);
    if (!fresh) {
      throw RunRefused(InvalidInputMessage,
                       "the log names one file twice, as " + first->second + " and as " + part->FileName);
    }
  }
}

// `sparseOk` is not handed to the painted share check, so a caller who accepts a sparse canvas is
// still held to that one.
void CheckStickCanvas(const CutLogReader& log, const ReadLimits& limits, bool sparseOk) {
  stick_detail::CheckStickLog(log, sparseOk);
  stick_detail::CheckPaintedShare(log, limits);
}

// Measures the files found instead of trusting the log's sizes. A large canvas whose log names
// neither JPEG nor BMP opens no part, keeps `painted` at 0 and is refused.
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
      // A part whose own name settles its format is opened by that name before the log's flags are
      // considered.
      if (stick_detail::NamesOwnFormatPart(part->FileName)) {
        reader = stick_detail::OpenNamedFormatPart(std::move(*file), part->FileName, limits);
      } else if (view.ItsBmp) {
        reader = std::make_unique<BmpFileReader>(std::move(*file), limits);
      } else {
        reader = std::make_unique<JpegFileReader>(std::move(*file), limits);
      }
      const std::int64_t left = std::max<std::int64_t>(part->ImageLeft, 0);
      const std::int64_t top = std::max<std::int64_t>(part->ImageTop, 0);
      // The smaller of the logged and the real size counts: a part logged 5,000 wide whose file is
      // 100 wide adds 100 columns. The result is then cut at the canvas edge.
      const std::int64_t right = std::min<std::int64_t>(
          std::int64_t{part->ImageLeft} + std::min(part->ImageWidth, reader->Width()), view.ImageWidth);
      const std::int64_t bottom = std::min<std::int64_t>(
          std::int64_t{part->ImageTop} + std::min(part->ImageHeight, reader->Height()), view.ImageHeight);
      if (right > left && bottom > top) painted += (right - left) * (bottom - top);
      // Tested after each part so that no further files are opened once the share is reached.
      if (painted * LeastPaintedShare >= canvas) return;
    }
  }
  throw RunRefused(InvalidInputMessage, "the parts found paint " + std::to_string(painted) + " of the " +
                                            std::to_string(view.ImageWidth) + "x" + std::to_string(view.ImageHeight) +
                                            " pixels of the canvas");
}

// A result that holds blocks gives an empty bitmap. It is static so that the returned reference
// stays valid after the call.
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
  // Only row pointers are gathered, no pixels are copied. A canvas of 150 rows goes out as 64, 64
  // and 22.
  constexpr int Band = 64;
  const std::uint8_t* band[Band];
  for (int y = 0; y < canvas.Height(); y += Band) {
    const int count = std::min(Band, canvas.Height() - y);
    for (int i = 0; i < count; ++i) band[i] = canvas.Row(y + i);
    rows->WriteRows(band, count);
  }
  // The row writer must finish before the commit, since it may still have output to add to the
  // file. An exception before this point skips the commit.
  rows->Finish();
  file.Commit();
}

}  // namespace

// Format None writes nothing in either branch.
void stick_detail::WriteStickResult(const StickResult& result, const std::string& path, StickFormat format) {
  if (const StuckBlocks* blocks = result.Blocks()) {
    // The EXIF block keeps the parts' orientation: the blocks lie as the parts' did.
    const PartMarkers markers(result.Metadata, blocks->Orientation, blocks->Width, blocks->Height);
    if (format == StickFormat::Jpeg) {
      AtomicFileWriter file(path);
      blocks->Canvas->Write(file, markers.Markers(), result.Progressive);
      file.Commit();
    } else if (format != StickFormat::None) {
      // Blocks reach other formats through a JPEG made in memory and decoded at once. It is never
      // saved, so the parts' progressive setting is not carried into it.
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
  // The direct BMP and JPEG encoders below are used only for 8-bit RGB; other layouts and formats
  // go through the row writer.
  if (canvas.Layout() != Rgb8Layout || (format != StickFormat::Bmp && format != StickFormat::Jpeg)) {
    if (format != StickFormat::None) WriteCanvasRows(result, canvas, path, format);
  } else if (format == StickFormat::Bmp) {
    WriteBmp(path, canvas);
  } else if (format == StickFormat::Jpeg) {
    JpegSettings settings{90, result.Progressive};
    // Orientation 1 is EXIF's untouched order, so a viewer does not turn these pixels. The block
    // branch passes the parts' own orientation instead.
    const PartMarkers markers(result.Metadata, 1, canvas.Width(), canvas.Height());
    settings.Markers = markers.Markers();
    const std::vector<std::uint8_t> data =
        EncodeJpeg(canvas.Bits(), canvas.Stride(), canvas.Width(), canvas.Height(), settings);
    WriteFileAtomic(path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  }
}

// The block attempt can stop midway, for instance at a part whose coefficients cannot be written,
// so the observer may already have heard of pasted parts when the pixel stick begins.
StickResult RunStick(const CutLogReader& log, StickObserver& observer, const StickOptions& options) {
  CheckStickCanvas(log, options.Reading(), options.SparseOk);
  if (!options.Lossless) return stick_detail::StickPixels(log, stick_detail::IntoMemory{}, observer, options);
  std::string refusal;
  if (auto blocks = stick_detail::StickFromBlocks(log, observer, options, refusal)) return std::move(*blocks);
  StickResult result = stick_detail::StickPixels(log, stick_detail::IntoMemory{}, observer, options);
  // Set after the fallback so that LosslessStickNote can tell a failed lossless stick from one
  // that was never asked for.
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

// An empty return means the log is accepted. The switch has no default, so a new acceptance value
// without a case here would also pass as accepted.
std::optional<StickRefusal> RefuseLogForStick(const CutLogView& view) {
  switch (view.Acceptance) {
    case CutLogAcceptance::NotOurs:
      return StickRefusal{NotOurLogMessage, false, "[COMMON] About is not Tarvik_for_Stick"};
    case CutLogAcceptance::NoFiles: return StickRefusal{InvalidInputMessage, true, "[TO] CountFiles is not above 0"};
    case CutLogAcceptance::NoImageSize:
      return StickRefusal{InvalidInputMessage, true, "[FROM] ImageHeight or ImageWidth is not above 0"};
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

// The target's name wins, then the parts' format, then the flags, BMP ahead of JPEG. With an
// unrecognised name, no parts' format and both flags set, the answer is BMP.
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
    // The first named part decides for the whole log; later ones are not looked at. A name of no
    // known format gives None whichever way this test goes.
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

// Compares the result's layout with the one the format would store for it. A format without an
// entry in the table of file formats, such as None, gets no note.
std::string StickConversionNote(const StickResult& result, StickFormat format) {
  const FileKind kind = StickFileKind(format);
  const FileFormat* line = FileFormatOf(kind);
  if (!line) return {};
  return LayoutLossNote(result.Layout, StoredLayoutOf(kind, result.Layout), line->Name);
}

void SaveStickResult(const StickResult& result, const std::string& path, StickFormat format, StickObserver* observer) {
  // Returns before the run target is made, so a result without a format does not touch the folder.
  if (format == StickFormat::None) return;
  // Stays in scope until the write is done, because WriteStickResult expects its caller to hold
  // the target.
  const RunTarget target(FolderPart(path), BaseNamePart(path));
  if (observer && target.Leftovers().Removed > 0) observer->LeftoversRemoved(target.Leftovers());
  stick_detail::WriteStickResult(result, path, format);
}

}  // namespace tarvik
