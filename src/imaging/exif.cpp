#include "imaging/exif.h"

#include <algorithm>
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
constexpr std::uint16_t TagThumbnailOffset = 0x0201;  // JPEGInterchangeFormat
constexpr std::uint16_t TagThumbnailLength = 0x0202;
constexpr std::uint16_t TagStripOffsets = 0x0111;
constexpr std::uint16_t TagStripByteCounts = 0x0117;
constexpr std::uint16_t TypeByte = 1;
constexpr std::uint16_t TypeAscii = 2;
constexpr std::uint16_t TypeShort = 3;
constexpr std::uint16_t TypeLong = 4;
constexpr std::uint16_t TypeSByte = 6;
constexpr std::uint16_t TypeSShort = 8;
constexpr std::uint16_t TypeSLong = 9;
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

  std::uint8_t Byte(std::size_t at) const { return Data_[at]; }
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
  void Clear(std::size_t at, std::size_t count) { std::memset(Data_ + at, 0, count); }
  void Put32(std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
      Data_[at + static_cast<std::size_t>(Little_ ? i : 3 - i)] = static_cast<std::uint8_t>(value >> (8 * i));
    }
  }

  // The offset of the first entry with this tag in the IFD at `ifd`; nullopt when the IFD does
  // not fit in the block or has no such entry.
  std::optional<std::size_t> Find(std::uint32_t ifd, std::uint16_t tag) const {
    if (!IfdFits(ifd)) return std::nullopt;
    return FindAmong(ifd, Get16(ifd), tag);
  }

  // Like Find, but an IFD that claims more entries than the block holds is read as far as its
  // entries are whole, as ImageMagick and libvips read it.
  std::optional<std::size_t> FindLenient(std::uint32_t ifd, std::uint16_t tag) const {
    if (!IfdStarts(ifd)) return std::nullopt;
    return FindAmong(ifd, WholeEntries(ifd), tag);
  }

  // Cuts the entry count of an IFD to the entries the block holds whole; false when the IFD
  // does not start within the block.
  bool ClipIfd(std::uint32_t ifd) {
    if (!IfdStarts(ifd)) return false;
    Put16(ifd, static_cast<std::uint16_t>(WholeEntries(ifd)));
    return true;
  }

  // Every entry with this tag in an IFD that fits.
  template <typename Visit>
  void ForEach(std::uint32_t ifd, std::uint16_t tag, Visit visit) {
    if (!IfdFits(ifd)) return;
    for (std::size_t i = 0, count = Get16(ifd); i < count; ++i) {
      const std::size_t entry = ifd + 2 + i * EntrySize;
      if (Get16(entry) == tag) visit(entry);
    }
  }

  // Where the entry's values lie: in its last four bytes when they fit there, else at the
  // offset those bytes hold; nullopt when they run past the block.
  std::optional<std::size_t> Values(std::size_t entry, std::size_t unitSize) const {
    const std::uint64_t bytes = std::uint64_t{Count(entry)} * unitSize;
    if (bytes == 0) return std::nullopt;
    if (bytes <= 4) return Value(entry);
    const std::uint32_t at = Get32(Value(entry));
    if (at > Size_ || Size_ - at < bytes) return std::nullopt;
    return at;
  }

  bool IfdFits(std::uint32_t ifd) const {
    if (ifd < 8 || ifd > Size_ || Size_ - ifd < 2) return false;
    return (Size_ - ifd - 2) / EntrySize >= Get16(ifd);
  }

  std::uint16_t Type(std::size_t entry) const { return Get16(entry + 2); }
  std::uint32_t Count(std::size_t entry) const { return Get32(entry + 4); }
  std::size_t Value(std::size_t entry) const { return entry + 8; }

 private:
  bool IfdStarts(std::uint32_t ifd) const { return ifd >= 8 && ifd <= Size_ && Size_ - ifd >= 2; }
  std::size_t WholeEntries(std::uint32_t ifd) const {
    return std::min<std::size_t>(Get16(ifd), (Size_ - ifd - 2) / EntrySize);
  }

  std::optional<std::size_t> FindAmong(std::uint32_t ifd, std::size_t count, std::uint16_t tag) const {
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t entry = ifd + 2 + i * EntrySize;
      if (Get16(entry) == tag) return entry;
    }
    return std::nullopt;
  }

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

// The first value of an orientation entry, read as ImageMagick and libvips both read it: any
// whole-number type (the signed ones as signed), or ASCII digits; nullopt for other types, no
// values, or values past the block.
std::optional<long> OrientationValue(const Tiff& tiff, std::size_t entry) {
  const std::uint16_t type = tiff.Type(entry);
  const auto at = [&](std::size_t unitSize) { return tiff.Values(entry, unitSize); };
  switch (type) {
    case TypeByte:
    case TypeSByte: {
      const auto values = at(1);
      if (!values) return std::nullopt;
      const std::uint8_t value = tiff.Byte(*values);
      return type == TypeSByte ? static_cast<std::int8_t>(value) : value;
    }
    case TypeShort:
    case TypeSShort: {
      const auto values = at(2);
      if (!values) return std::nullopt;
      const std::uint16_t value = tiff.Get16(*values);
      return type == TypeSShort ? static_cast<std::int16_t>(value) : value;
    }
    case TypeLong:
    case TypeSLong: {
      const auto values = at(4);
      if (!values) return std::nullopt;
      const std::uint32_t value = tiff.Get32(*values);
      return type == TypeSLong ? long{static_cast<std::int32_t>(value)} : long{value};
    }
    case TypeAscii: {
      const auto values = at(1);
      if (!values) return std::nullopt;
      long value = 0;
      std::size_t i = 0;
      const std::size_t count = tiff.Count(entry);
      for (; i < count && tiff.Byte(*values + i) >= '0' && tiff.Byte(*values + i) <= '9' && value < 10; ++i) {
        value = value * 10 + (tiff.Byte(*values + i) - '0');
      }
      return i > 0 ? std::optional<long>(value) : std::nullopt;
    }
    default: return std::nullopt;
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
  const auto entry = tiff.FindLenient(tiff.FirstIfd(), TagOrientation);
  if (!entry) return 1;
  const std::optional<long> value = OrientationValue(tiff, *entry);
  return value && *value >= 1 && *value <= 8 ? static_cast<int>(*value) : 1;
}

namespace {

// The thumbnail is the whole picture's, small and unturned: a part or a stuck picture drops it.
// Its bytes are cleared where they lie in the block and the second IFD, which holds it, is
// unlinked; nothing else moves.
void DropThumbnail(Tiff& tiff) {
  const std::uint32_t first = tiff.FirstIfd();
  if (!tiff.IfdFits(first)) return;
  const std::size_t link = first + 2 + std::size_t{tiff.Get16(first)} * EntrySize;
  if (link > tiff.Size() || tiff.Size() - link < 4) return;
  const std::uint32_t second = tiff.Get32(link);
  if (second == 0) return;
  const auto number = [&tiff](std::size_t entry) -> std::uint32_t {
    if (tiff.Count(entry) != 1) return 0;
    return tiff.Type(entry) == TypeShort ? tiff.Get16(tiff.Value(entry)) : tiff.Get32(tiff.Value(entry));
  };
  for (const auto& [offsetTag, lengthTag] :
       {std::pair{TagThumbnailOffset, TagThumbnailLength}, std::pair{TagStripOffsets, TagStripByteCounts}}) {
    const auto offset = tiff.Find(second, offsetTag);
    const auto length = tiff.Find(second, lengthTag);
    if (!offset || !length) continue;
    const std::size_t at = number(*offset);
    const std::size_t bytes = number(*length);
    if (at >= 8 && at < tiff.Size()) tiff.Clear(at, std::min(bytes, tiff.Size() - at));
  }
  tiff.Put32(link, 0);
}

}  // namespace

std::vector<std::uint8_t> ExifForImage(const std::vector<std::uint8_t>& block, int orientation, int width, int height) {
  if (!IsExifBlock(block.data(), block.size())) return {};
  std::vector<std::uint8_t> copy = block;
  Tiff tiff(copy.data(), copy.size());
  // An entry count past the block's end is cut to the entries read, so that the orientation
  // read is the one passed on.
  if (!tiff.Open() || !tiff.ClipIfd(tiff.FirstIfd())) return {};
  const auto pointer = tiff.Find(tiff.FirstIfd(), TagExifIfd);
  if (pointer && (tiff.Type(*pointer) == TypeLong || tiff.Type(*pointer) == TypeIfd) && tiff.Count(*pointer) == 1) {
    const std::uint32_t exifIfd = tiff.Get32(tiff.Value(*pointer));
    if (const auto x = tiff.Find(exifIfd, TagPixelX)) SetNumber(tiff, *x, static_cast<std::uint32_t>(width));
    if (const auto y = tiff.Find(exifIfd, TagPixelY)) SetNumber(tiff, *y, static_cast<std::uint32_t>(height));
  }
  DropThumbnail(tiff);
  // Last, so that an Exif IFD overlapping the first cannot undo it.
  // Every orientation entry becomes one plain SHORT saying how the pixels lie, whatever it
  // held: an entry this reader took as 1 may read otherwise elsewhere.
  tiff.ForEach(tiff.FirstIfd(), TagOrientation, [&](std::size_t entry) {
    tiff.Put16(entry + 2, TypeShort);
    tiff.Put32(entry + 4, 1);
    tiff.Put32(tiff.Value(entry), 0);
    tiff.Put16(tiff.Value(entry), static_cast<std::uint16_t>(orientation));
  });
  return copy;
}

}  // namespace tarvik
