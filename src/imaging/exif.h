#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarvik {

// A small reader of the EXIF block of a JPEG (the payload of its APP1 marker, "Exif\0\0" and a
// TIFF structure). It walks only the first IFD and the Exif IFD it points to, checks every
// offset against the block and never allocates from what the block says; changes are made in
// place, so maker notes and every other byte keep their offsets.

// The orientation tag of the first IFD, 1 to 8; 1 when the block is damaged or has none.
int ExifOrientation(const std::uint8_t* data, std::size_t size);

// A copy of the block with its orientation set to `orientation` and the pixel dimensions of
// its Exif IFD, where present, set to width by height. Empty when the block is damaged (no
// readable TIFF header and first IFD): such a block is not passed on.
std::vector<std::uint8_t> ExifForImage(const std::vector<std::uint8_t>& block, int orientation, int width, int height);

// Whether an APP1 payload is an EXIF block rather than, say, XMP.
bool IsExifBlock(const std::uint8_t* data, std::size_t size);

}  // namespace tarvik
