#pragma once

#include <cstdint>
#include <string>

#include "imaging/bitmap.h"

namespace tarvik {

class ReadableFile;

// Reads every common BMP variant (1/4/8-bit palettes, RLE4/RLE8, 16/32-bit bit fields,
// 24-bit, top-down, OS/2 and V4/V5 headers). A truncated or inconsistent file raises
// "Bitmap image is not valid", as does an RLE file above 4 Mpx whose codes paint less than a
// 64th of its pixels; a file that cannot be read, "Cannot open file %s".
Bitmap ReadBmp(const std::string& path);
Bitmap ReadBmp(ReadableFile& file);
Bitmap DecodeBmp(const std::uint8_t* data, std::size_t size);

// Writes 24-bit BMP of width x height pixels whose rows start at firstRow, stride bytes
// apart (RGB). Replaces the file atomically; raises "Cannot create file %s".
void WriteBmp(const std::string& path, const std::uint8_t* firstRow, std::size_t stride,
              int width, int height);
void WriteBmp(const std::string& path, const Bitmap& bitmap);

class AtomicFileWriter;
// The same bytes into a file being written, left for the caller to commit.
void WriteBmp(AtomicFileWriter& file, const std::uint8_t* firstRow, std::size_t stride, int width, int height);

}  // namespace tarvik
