#include "imaging/exif.h"

#include <cstring>
#include <optional>

namespace tarvik {
namespace {

constexpr std::uint8_t ExifPrefix[6] = {'E', 'x', 'i', 'f', 0, 0};
constexpr std::size_t TiffStart = sizeof(ExifPrefix);
constexpr std::size_t EntrySize = 12;

constexpr std::uint16_t TagOrientation = 0x0112;
constexpr std::uint16_t TagExifIfd = 0x8769;
constexpr std::uint16_t TagPixelX = 0xA002;
constexpr std::uint16_t TagPixelY = 0xA003;
constexpr std::uint16_t TypeShort = 3;
constexpr std::uint16_t TypeLong = 4;
constexpr std::uint16_t TypeIfd = 13;

// The TIFF structure after the prefix; offsets are relative to its start.
class Tiff {
 public:
  Tiff(std::uint8_t* data, std::size_t size) : Data_(data + TiffStart), Size_(size - TiffStart) {}

  bool Open() {
    if (Size_ < 8) return false;
    if (Data_[0] == 'I' && Data_[1] == 'I') {
      Little_ = true;
    } else if (Data_[0] == 'M' && Data_[1] == 'M') {
      Little_ = false;
    } else {
      return false;
    }
    return Get16(2) == 42;
  }

  std::size_t Size() const { return Size_; }
  std::uint32_t FirstIfd() const { return Get32(4); }

  std::uint16_t Get16(std::size_t at) const {
    return Little_ ? static_cast<std::uint16_t>(Data_[at] | Data_[at + 1] << 8)
                   : static_cast<std::uint16_t>(Data_[at] << 8 | Data_[at + 1]);
  }
  std::uint32_t Get32(std::size_t at) const {
    const std::uint32_t a = Data_[at], b = Data_[at + 1], c = Data_[at + 2], d = Data_[at + 3];
    return Little_ ? (a | b << 8 | c << 16 | d << 24) : (a << 24 | b << 16 | c << 8 | d);
  }
  void Put16(std::size_t at, std::uint16_t value) {
    Data_[at + (Little_ ? 0 : 1)] = static_cast<std::uint8_t>(value);
    Data_[at + (Little_ ? 1 : 0)] = static_cast<std::uint8_t>(value >> 8);
  }
  void Put32(std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
      Data_[at + static_cast<std::size_t>(Little_ ? i : 3 - i)] = static_cast<std::uint8_t>(value >> (8 * i));
    }
  }

  // The offset of the entry with this tag in the IFD at `ifd`; nullopt when the IFD does not
  // fit in the block or has no such entry.
  std::optional<std::size_t> Find(std::uint32_t ifd, std::uint16_t tag) const {
    if (ifd < 8 || ifd > Size_ || Size_ - ifd < 2) return std::nullopt;
    const std::size_t count = Get16(ifd);
    if ((Size_ - ifd - 2) / EntrySize < count) return std::nullopt;
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t entry = ifd + 2 + i * EntrySize;
      if (Get16(entry) == tag) return entry;
    }
    return std::nullopt;
  }

  bool IfdFits(std::uint32_t ifd) const {
    if (ifd < 8 || ifd > Size_ || Size_ - ifd < 2) return false;
    return (Size_ - ifd - 2) / EntrySize >= Get16(ifd);
  }

  std::uint16_t Type(std::size_t entry) const { return Get16(entry + 2); }
  std::uint32_t Count(std::size_t entry) const { return Get32(entry + 4); }
  std::size_t Value(std::size_t entry) const { return entry + 8; }

 private:
  std::uint8_t* Data_;
  std::size_t Size_;
  bool Little_ = true;
};

// Sets a count-1 SHORT or LONG entry; a SHORT too small for the value becomes a LONG, which
// fits the same four bytes.
void SetNumber(Tiff& tiff, std::size_t entry, std::uint32_t value) {
  if (tiff.Count(entry) != 1) return;
  const std::uint16_t type = tiff.Type(entry);
  if (type == TypeShort && value <= 0xFFFF) {
    tiff.Put16(tiff.Value(entry), static_cast<std::uint16_t>(value));
  } else if (type == TypeShort || type == TypeLong) {
    tiff.Put16(entry + 2, TypeLong);
    tiff.Put32(tiff.Value(entry), value);
  }
}

}  // namespace

bool IsExifBlock(const std::uint8_t* data, std::size_t size) {
  return data && size >= TiffStart && std::memcmp(data, ExifPrefix, TiffStart) == 0;
}

int ExifOrientation(const std::uint8_t* data, std::size_t size) {
  if (!IsExifBlock(data, size)) return 1;
  // The reader only writes through a Tiff it was asked to change; reading needs no copy.
  Tiff tiff(const_cast<std::uint8_t*>(data), size);
  if (!tiff.Open()) return 1;
  const auto entry = tiff.Find(tiff.FirstIfd(), TagOrientation);
  if (!entry || tiff.Type(*entry) != TypeShort || tiff.Count(*entry) != 1) return 1;
  const int value = tiff.Get16(tiff.Value(*entry));
  return value >= 1 && value <= 8 ? value : 1;
}

std::vector<std::uint8_t> ExifForImage(const std::vector<std::uint8_t>& block, int orientation, int width, int height) {
  if (!IsExifBlock(block.data(), block.size())) return {};
  std::vector<std::uint8_t> copy = block;
  Tiff tiff(copy.data(), copy.size());
  if (!tiff.Open() || !tiff.IfdFits(tiff.FirstIfd())) return {};
  if (const auto entry = tiff.Find(tiff.FirstIfd(), TagOrientation)) {
    if (tiff.Type(*entry) == TypeShort && tiff.Count(*entry) == 1) {
      tiff.Put16(tiff.Value(*entry), static_cast<std::uint16_t>(orientation));
    }
  }
  const auto pointer = tiff.Find(tiff.FirstIfd(), TagExifIfd);
  if (pointer && (tiff.Type(*pointer) == TypeLong || tiff.Type(*pointer) == TypeIfd) && tiff.Count(*pointer) == 1) {
    const std::uint32_t exifIfd = tiff.Get32(tiff.Value(*pointer));
    if (const auto x = tiff.Find(exifIfd, TagPixelX)) SetNumber(tiff, *x, static_cast<std::uint32_t>(width));
    if (const auto y = tiff.Find(exifIfd, TagPixelY)) SetNumber(tiff, *y, static_cast<std::uint32_t>(height));
  }
  return copy;
}

}  // namespace tarvik
