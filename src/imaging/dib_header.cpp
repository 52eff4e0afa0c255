/*
 * Decodes the little-endian bytes of a bitmap's info header into a DibHeader, and prepares the
 * masks and scaling by which bit-field pixels become 8-bit samples.
 */
#include "imaging/dib_header.h"

#include <bit>

namespace tarvik {
namespace {

std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t U32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::int32_t I32(const std::uint8_t* p) { return static_cast<std::int32_t>(U32(p)); }

}  // namespace

DibHeader ParseDibHeader(const std::uint8_t* h) {
  DibHeader header;
  header.Size = U32(h);
  header.Core = header.Size == 12;
  // 64 bits wide, so that negating the lowest stored height, -2147483648, cannot overflow.
  std::int64_t height = 0;
  if (header.Core) {
    header.Width = U16(h + 4);
    height = U16(h + 6);
    header.Planes = U16(h + 8);
    header.BitCount = U16(h + 10);
  } else {
    header.Width = I32(h + 4);
    height = I32(h + 8);
    header.Planes = U16(h + 12);
    header.BitCount = U16(h + 14);
    // A field is read only if the declared size covers its last byte: bytes 16 to 19 need a size
    // of 20.
    if (header.Size >= 20) header.Compression = U32(h + 16);
    if (header.Size >= 36) header.ColorsUsed = U32(h + 32);
    if (header.Size >= 52) {
      header.Masks = {U32(h + 40), U32(h + 44), U32(h + 48)};
      header.MasksInHeader = true;
    }
  }
  header.TopDown = height < 0;
  header.Height = header.TopDown ? -height : height;
  return header;
}

std::array<std::uint32_t, 3> DefaultMasks(int bitCount) {
  if (bitCount == 16) return {0x7c00, 0x03e0, 0x001f};
  return {0x00ff0000, 0x0000ff00, 0x000000ff};
}

MaskChannel::MaskChannel(std::uint32_t mask) : Mask_(mask) {
  // Max_ stays 0, which Scale tests before dividing.
  if (mask == 0) return;
  // Mask 0x7c00 gives shift 10 and maximum 31, so a channel value of 16 scales to (4080 + 15) / 31
  // = 132.
  Shift_ = std::countr_zero(mask);
  Max_ = mask >> Shift_;
}

}  // namespace tarvik
