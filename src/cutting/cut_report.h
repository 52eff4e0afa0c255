#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace tarvik {

// The lines a cut shows in its result list, shared by every front end.
std::vector<std::string> CutReportHeader(const std::string& sourcePath, const std::string& attrLine,
                                         const std::string& targetFolder, const std::tm& now);
std::vector<std::string> CutReportClosing(const std::tm& now);
std::string WrittenPartLine(const std::string& listName);  // "+ " + name

// "Не вошло в части: справа C пикс., снизу R пикс." for the sides with pixels in no part;
// empty when the parts cover the whole picture.
std::string UncoveredLine(int columns, int rows);

// The lines naming the parts of a cut from blocks that are not the source's blocks upright
// (InexactParts): one for those redrawn from pixels, one for those left as stored; none for
// an empty list.
std::vector<std::string> InexactPartsLines(const std::vector<std::string>& redrawn,
                                           const std::vector<std::string>& unturned);
// IccDroppedNote for a profile of `bytes` dropped as too large; empty when none was (0).
std::string IccDroppedLine(std::size_t bytes);
// ExifDroppedNote for an EXIF block of `bytes` dropped as larger than MaxExifBytes, or
// JpegExifDroppedNote as larger than a JPEG marker holds; empty when none was (0).
std::string ExifDroppedLine(std::size_t bytes, bool jpegMarker = false);
// The notes of what a source's metadata lost, one a line (the profile's, then the EXIF
// block's); empty when nothing was dropped.
std::string MetadataDroppedLines(std::size_t iccBytes, std::size_t exifBytes);

// "Высота=H   Ширина=W   Размер файла(байт)=N"
std::string PictureInfoLine(int height, int width, std::int64_t fileSize);

// done / total in per cent with one decimal and " %", e.g. "16.7 %".
std::string ProgressText(int done, int total);

inline constexpr const char* InvalidInputMessage = "Некорректные данные. Исправьте ...";
inline constexpr const char* NotOurLogMessage = "Этот файл - не \"наш\" ...";

}  // namespace tarvik
