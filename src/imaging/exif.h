#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarvik {

// A small reader of the EXIF block of a JPEG (the payload of its APP1 marker, "Exif\0\0" and a
// TIFF structure). It walks only the first IFD and the Exif IFD it points to, checks every
// offset against the block and never allocates from what the block says; changes are made in
// place, so maker notes and every other byte keep their offsets.

// The orientation tag of the first IFD, 1 to 8, read as ImageMagick and libvips read a damaged
// block where the two agree: the first such entry among those the block holds whole (an entry
// count past the block's end is cut short), of any whole-number type or ASCII digits, its first
// value, inline or at its offset. 1 when the block, the entry or its value cannot be read, or
// the value is outside 1 to 8.
int ExifOrientation(const std::uint8_t* data, std::size_t size);

// A copy of the block with every orientation entry of its first IFD made a SHORT of
// `orientation` (whatever type, count or value it had, so no reader finds a turn the pixels do
// not have) and the pixel dimensions of its Exif IFD, where present, set to width by height. A
// first IFD that claims more entries than the block holds has its count cut to those it holds
// whole. Empty when the block is damaged (no readable TIFF header, or a first IFD that does not
// start within the block): such a block is not passed on.
std::vector<std::uint8_t> ExifForImage(const std::vector<std::uint8_t>& block, int orientation, int width, int height);

// Whether an APP1 payload is an EXIF block rather than, say, XMP.
bool IsExifBlock(const std::uint8_t* data, std::size_t size);

}  // namespace tarvik
