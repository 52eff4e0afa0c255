#pragma once

#include <memory>
#include <string>

#include "cutting/part_writer.h"
#include "imaging/bitmap.h"
#include "imaging/jpeg_image.h"

namespace tarvik {

// A part encoded whole from a held picture: what the streamed cut must give byte for byte.
// The picture's pixels of partRect, copied 1:1 and black where partRect lies outside the
// picture; JPEG or BMP by the name (PartFileKind), at quality as PartQuality takes it.
// Replaces the file atomically.
void WritePart(const Bitmap& picture, const std::string& fileName, const Rect& partRect, int quality);

// The same, left under its temporary name; a JPEG part carries the metadata's profile and EXIF
// block (orientation normal, pixel size the part's) when given.
std::unique_ptr<AtomicFileWriter> WritePartPending(const Bitmap& picture, const std::string& fileName,
                                                   const Rect& partRect, int quality,
                                                   const JpegMetadata* metadata = nullptr);

// A new JPEG image holding the bitmap's pixels; null without a bitmap. A quality above 0 is
// set (at most 100) and compressed at once; 0 or below keeps the default 90 and leaves the
// compressing to the save.
std::unique_ptr<JpegImage> BitmapToJpeg(const Bitmap* bitmap, int quality);

}  // namespace tarvik
