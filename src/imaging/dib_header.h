#pragma once

#include <array>
#include <cstdint>

namespace tarvik {

// Compression codes of a bitmap's info header.
inline constexpr std::uint32_t BiRgb = 0;
inline constexpr std::uint32_t BiRle8 = 1;
inline constexpr std::uint32_t BiRle4 = 2;
inline constexpr std::uint32_t BiBitfields = 3;
inline constexpr std::uint32_t BiAlphaBitfields = 6;

// The fields of a bitmap's info header, as BMP files and metafiles store it before the colour
// table: OS/2's core header of 12 bytes with 16-bit sizes, or a header of 16 bytes and more
// (OS/2's second, Windows' 40 and its longer kin) whose fields count as far as it holds them.
struct DibHeader {
  std::uint32_t Size = 0;  // of the header, its first field
  bool Core = false;       // 12 bytes: 16-bit sizes, 3-byte colour table entries
  std::int64_t Width = 0;
  std::int64_t Height = 0;  // rows, made positive
  bool TopDown = false;     // stored with a negative height
  int Planes = 0;
  int BitCount = 0;
  std::uint32_t Compression = BiRgb;
  std::uint32_t ColorsUsed = 0;
  std::array<std::uint32_t, 3> Masks{};  // red, green, blue, when the header holds them
  bool MasksInHeader = false;            // from 52 bytes on
};

// Reads the header at h. Reads no byte past the smaller of its size and 52: the caller checks
// that those are there, and what the fields may hold.
DibHeader ParseDibHeader(const std::uint8_t* h);

// The red, green and blue masks of a 16- or 32-bit picture stored without bit fields.
std::array<std::uint32_t, 3> DefaultMasks(int bitCount);

// One colour channel of a bit-field pixel: its mask scaled to 0..255, rounded, whatever its
// width.
class MaskChannel {
 public:
  explicit MaskChannel(std::uint32_t mask);
  std::uint8_t Scale(std::uint32_t pixel) const {
    if (Max_ == 0) return 0;
    const std::uint64_t v = (pixel & Mask_) >> Shift_;
    return static_cast<std::uint8_t>((v * 255 + Max_ / 2) / Max_);
  }

 private:
  std::uint32_t Mask_ = 0;
  int Shift_ = 0;
  std::uint32_t Max_ = 0;
};

}  // namespace tarvik
