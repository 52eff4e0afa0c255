/*
 * Builds the lines of a cut's result list and its notices as plain strings. The time, sizes and
 * file attributes come in as arguments, so the same input gives the same text. Where there is
 * nothing to report, the functions for uncovered pixels, inexact parts and dropped metadata return
 * an empty string or list, and MetadataDroppedLines relies on that emptiness when it joins its two
 * notes.
 */
#include "cutting/cut_report.h"

#include "imaging/jpeg_image.h"
#include "util/date_time.h"
#include "util/error.h"
#include "util/files.h"
#include "util/program_texts.h"
#include "util/strings.h"

namespace tarvik {

std::vector<std::string> CutReportHeader(const std::string& sourcePath, const std::string& attrLine,
                                         const std::string& targetFolder, const std::tm& now) {
  return {
      "Date=" + ShortDateText(now),      "Start=" + DateTimeText(now),   "FROM:", "   Dir=" + FolderPart(sourcePath),
      "   File=" + NamePart(sourcePath), "   Attr of file =" + attrLine, "TO:",   "   Dir=" + targetFolder,
      "------------------------",
  };
}

std::vector<std::string> CutReportClosing(const std::tm& now) {
  return {"------------------------", "Stop=" + DateTimeText(now), "Готово ..."};
}

std::string WrittenPartLine(const std::string& listName) { return "+ " + listName; }

std::string UncoveredLine(int columns, int rows) {
  // Either side alone is enough for a line: 3 columns and 0 rows give "Не вошло в части: справа 3
  // пикс.", with the comma kept for when both sides are named.
  if (columns <= 0 && rows <= 0) return {};
  std::string line = "Не вошло в части:";
  if (columns > 0) line += " справа " + IntToStr(columns) + " пикс.";
  if (columns > 0 && rows > 0) line += ",";
  if (rows > 0) line += " снизу " + IntToStr(rows) + " пикс.";
  return line;
}

std::vector<std::string> InexactPartsLines(const std::vector<std::string>& redrawn,
                                           const std::vector<std::string>& unturned) {
  const auto line = [](const char* head, const std::vector<std::string>& names) {
    std::string text = head;
    // The head ends in a colon without a space, so the first name brings its own: names a and b
    // add " a, b".
    for (std::size_t i = 0; i < names.size(); ++i) text += (i == 0 ? " " : ", ") + names[i];
    return text;
  };
  std::vector<std::string> lines;
  if (!redrawn.empty()) {
    lines.push_back(
        line("Край изображения после поворота не на границе блоков, записаны по пикселям (не без потерь):", redrawn));
  }
  if (!unturned.empty()) {
    lines.push_back(line(
        "Край изображения после поворота не на границе блоков, оставлены без поворота (ориентация в EXIF):", unturned));
  }
  return lines;
}

// The notes name the limits.
static_assert(MaxIccProfileBytes == std::size_t{4} << 20);
// A JPEG segment's 16-bit length counts its own two bytes, which leaves 65535 - 2 = 65533 for the
// content.
static_assert(MaxExifBytes == std::size_t{1} << 20 && MaxJpegMarkerBytes == 65533);

std::string IccDroppedLine(std::size_t bytes) {
  return bytes == 0 ? std::string() : FormatMessage(IccDroppedNote, std::to_string(bytes));
}

std::string ExifDroppedLine(std::size_t bytes, bool jpegMarker) {
  if (bytes == 0) return {};
  return FormatMessage(jpegMarker ? JpegExifDroppedNote : ExifDroppedNote, std::to_string(bytes));
}

std::string MetadataDroppedLines(std::size_t iccBytes, std::size_t exifBytes) {
  std::string lines = IccDroppedLine(iccBytes);
  // The line break goes in only between two notes, so an EXIF note alone does not start with an
  // empty line.
  if (const std::string exif = ExifDroppedLine(exifBytes); !exif.empty()) lines += (lines.empty() ? "" : "\n") + exif;
  return lines;
}

std::string PictureInfoLine(int height, int width, std::int64_t fileSize) {
  return "Высота=" + IntToStr(height) + "   Ширина=" + IntToStr(width) + "   Размер файла(байт)=" + IntToStr(fileSize);
}

std::string ProgressText(int done, int total) {
  // Converting before dividing keeps the fraction: 1 of 6 gives 16.666..., shown as "16.7 %",
  // where integer division would give 0. The total must be above 0.
  return FloatToFixed(static_cast<double>(done) / static_cast<double>(total) * 100.0, 1) + " %";
}

}  // namespace tarvik
