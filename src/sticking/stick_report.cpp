/*
 * Puts the outcome of a stick into the lines the user reads at its end. A builder with nothing to
 * tell returns an empty string, and whoever joins the lines puts a break only before a filled one,
 * so no blank lines appear. The missing parts come last, both after a finished stick and after one
 * that found nothing.
 */
#include "sticking/stick_report.h"

#include <algorithm>
#include <utility>

#include "cutting/cut_report.h"

namespace tarvik {
namespace {

constexpr std::size_t NamedMissingParts = 5;

std::string WithMissingLine(std::string text, const StickResult& result) {
  const std::string missing = MissingPartsLine(result);
  if (!missing.empty()) text += "\n" + missing;
  return text;
}

}  // namespace

std::string MissingPartsLine(const StickResult& result) {
  const std::vector<std::string>& missing = result.MissingParts;
  if (missing.empty()) return {};
  // Seven missing parts give five names and then " и ещё 2"; with five or fewer the tail is left
  // out.
  const std::size_t named = std::min(missing.size(), NamedMissingParts);
  // The total is missing plus pasted, not the log's section count: 2 missing and 4 pasted read "2
  // из 6".
  std::string line = "Не найдено частей: " + std::to_string(missing.size()) + " из " +
                     std::to_string(missing.size() + static_cast<std::size_t>(result.PartsPasted)) + ": ";
  for (std::size_t i = 0; i < named; ++i) {
    if (i > 0) line += ", ";
    line += missing[i];
  }
  if (missing.size() > named) line += " и ещё " + std::to_string(missing.size() - named);
  return line;
}

std::string StickIccDroppedLine(const StickResult& result, StickFormat format) {
  const JpegMetadata& metadata = result.Metadata;
  std::string lines = format != StickFormat::Bmp && format != StickFormat::None
                          ? IccDroppedLine(metadata.DroppedIccBytes)
                          : std::string();
  // Only these formats carry an EXIF block; a JPEG drops one its marker cannot hold.
  std::string exif;
  if (format == StickFormat::Jpeg || format == StickFormat::Png || format == StickFormat::Webp) {
    exif = ExifDroppedLine(metadata.DroppedExifBytes);
  }
  // Here the block was kept in the metadata but is larger than a JPEG marker takes. Asked only
  // when no dropped block was told above, so one EXIF line appears at most.
  if (exif.empty() && format == StickFormat::Jpeg && metadata.Exif.size() > MaxJpegMarkerBytes) {
    exif = ExifDroppedLine(metadata.Exif.size(), true);
  }
  if (!exif.empty()) lines += (lines.empty() ? "" : "\n") + exif;
  return lines;
}

std::string StickDoneText(const std::string& path, const StickResult& result, StickFormat format) {
  std::string text = StickDoneMessage + path;
  if (const std::string note = LosslessStickNote(result, format); !note.empty()) text += "\n" + note;
  if (const std::string note = StickConversionNote(result, format); !note.empty()) text += "\n" + note;
  if (const std::string icc = StickIccDroppedLine(result, format); !icc.empty()) text += "\n" + icc;
  return WithMissingLine(std::move(text), result);
}

std::string NoPartFoundText(const StickResult& result) { return WithMissingLine(NoPartFoundMessage, result); }

}  // namespace tarvik
