#include "imaging/bmp_codec.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "util/error.h"
#include "util/files.h"

namespace tarvik {
namespace {

constexpr const char* InvalidBitmap = "Bitmap image is not valid";

[[noreturn]] void Invalid(const char* detail) { throw Error(InvalidBitmap, detail); }

constexpr std::uint32_t BiRgb = 0;
constexpr std::uint32_t BiRle8 = 1;
constexpr std::uint32_t BiRle4 = 2;
constexpr std::uint32_t BiBitfields = 3;
constexpr std::uint32_t BiAlphaBitfields = 6;

std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t U32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::int32_t I32(const std::uint8_t* p) { return static_cast<std::int32_t>(U32(p)); }

struct Rgb {
  std::uint8_t R = 0, G = 0, B = 0;
};

// One colour channel of a bit-field pixel: its mask scaled exactly to 0..255, whatever its width.
struct Channel {
  std::uint32_t Mask = 0;
  int Shift = 0;
  std::uint32_t Max = 0;

  explicit Channel(std::uint32_t mask) : Mask(mask) {
    if (mask == 0) return;
    Shift = std::countr_zero(mask);
    Max = mask >> Shift;
  }
  std::uint8_t Scale(std::uint32_t pixel) const {
    if (Max == 0) return 0;
    const std::uint64_t v = (pixel & Mask) >> Shift;
    return static_cast<std::uint8_t>((v * 255 + Max / 2) / Max);
  }
};

// Everything the headers say, checked.
struct Header {
  int Width = 0;
  int Height = 0;  // rows, positive
  bool TopDown = false;
  int BitCount = 0;
  std::uint32_t Compression = BiRgb;
  std::array<std::uint32_t, 3> Masks{};
  std::vector<Rgb> Palette;
  std::size_t PixelOffset = 0;
};

Header ReadHeader(const std::uint8_t* data, std::size_t size) {
  if (size < 18 || data[0] != 'B' || data[1] != 'M') Invalid("no BMP file header");
  const std::uint32_t offBits = U32(data + 10);
  const std::uint32_t headerSize = U32(data + 14);
  const bool os2v1 = headerSize == 12;
  const bool os2v2 = headerSize == 16 || headerSize == 64;
  const bool windows = headerSize == 40 || headerSize == 52 || headerSize == 56 || headerSize == 108 ||
                       headerSize == 124;
  if (!os2v1 && !os2v2 && !windows) Invalid("unknown info header size");
  if (size < 14 + static_cast<std::size_t>(headerSize)) Invalid("info header cut short");
  const std::uint8_t* h = data + 14;

  Header header;
  std::int64_t width = 0;
  std::int64_t height = 0;
  int planes = 0;
  std::uint32_t colorsUsed = 0;
  if (os2v1) {
    width = U16(h + 4);
    height = U16(h + 6);
    planes = U16(h + 8);
    header.BitCount = U16(h + 10);
  } else {
    width = I32(h + 4);
    height = I32(h + 8);
    planes = U16(h + 12);
    header.BitCount = U16(h + 14);
    if (headerSize >= 20) header.Compression = U32(h + 16);
    if (headerSize >= 36) colorsUsed = U32(h + 32);
  }
  if (planes != 1) Invalid("planes not 1");
  if (width <= 0 || height == 0) Invalid("bad width or height");
  header.TopDown = height < 0;
  height = header.TopDown ? -height : height;
  if (width > 0x7fffffff || height > 0x7fffffff) Invalid("bad width or height");
  header.Width = static_cast<int>(width);
  header.Height = static_cast<int>(height);

  const int bits = header.BitCount;
  const bool paletted = bits == 1 || bits == 2 || bits == 4 || bits == 8;
  if (!paletted && bits != 16 && bits != 24 && bits != 32) Invalid("bad bit count");
  // OS/2 v2 numbers its Huffman and RLE24 methods 3 and 4, neither of which we read.
  if (os2v2 && header.Compression != BiRgb && header.Compression != BiRle8 && header.Compression != BiRle4) {
    Invalid("unsupported OS/2 compression");
  }
  switch (header.Compression) {
    case BiRgb:
      break;
    case BiRle8:
      if (bits != 8) Invalid("RLE8 needs 8 bits");
      break;
    case BiRle4:
      if (bits != 4) Invalid("RLE4 needs 4 bits");
      break;
    case BiBitfields:
    case BiAlphaBitfields:
      if (bits != 16 && bits != 32) Invalid("bit fields need 16 or 32 bits");
      break;
    default:
      Invalid("unsupported compression");
  }

  std::size_t tableStart = 14 + static_cast<std::size_t>(headerSize);
  if (header.Compression == BiBitfields || header.Compression == BiAlphaBitfields) {
    if (headerSize >= 52) {
      header.Masks = {U32(h + 40), U32(h + 44), U32(h + 48)};
    } else {
      // A 40-byte header keeps its masks just after it.
      const std::size_t count = header.Compression == BiAlphaBitfields ? 4 : 3;
      if (size < tableStart + count * 4) Invalid("bit fields cut short");
      header.Masks = {U32(data + tableStart), U32(data + tableStart + 4), U32(data + tableStart + 8)};
      tableStart += count * 4;
    }
    const std::uint64_t limit = bits == 16 ? 0xffffu : 0xffffffffu;
    for (std::uint32_t mask : header.Masks) {
      if (mask > limit) Invalid("bit field outside the pixel");
    }
  } else if (bits == 16) {
    header.Masks = {0x7c00, 0x03e0, 0x001f};
  } else if (bits == 32) {
    header.Masks = {0x00ff0000, 0x0000ff00, 0x000000ff};
  }

  if (offBits < tableStart || offBits >= size) Invalid("pixel data offset outside the file");
  header.PixelOffset = offBits;

  if (paletted) {
    const std::size_t entrySize = os2v1 ? 3 : 4;
    const std::size_t full = std::size_t{1} << bits;
    std::size_t count = colorsUsed > 0 && colorsUsed < full ? colorsUsed : full;
    // Files in the wild carry shorter palettes than they claim; the pixel data marks the end.
    count = std::min(count, (offBits - tableStart) / entrySize);
    header.Palette.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t* e = data + tableStart + i * entrySize;
      header.Palette[i] = {e[2], e[1], e[0]};
    }
  }
  return header;
}

// Where row y of the picture (0 = top) lies in a bottom-up or top-down file.
int FileRow(const Header& header, int y) { return header.TopDown ? y : header.Height - 1 - y; }

Rgb PaletteColor(const Header& header, unsigned index) {
  return index < header.Palette.size() ? header.Palette[index] : Rgb{};
}

Bitmap DecodeUncompressed(const Header& header, const std::uint8_t* data, std::size_t size) {
  const int bits = header.BitCount;
  const std::uint64_t rowBytes = (static_cast<std::uint64_t>(header.Width) * bits + 31) / 32 * 4;
  const std::uint64_t lastRowBytes = (static_cast<std::uint64_t>(header.Width) * bits + 7) / 8;
  // Compared by division, so no header values can overflow the product.
  const std::uint64_t available = size - header.PixelOffset;
  if (lastRowBytes > available ||
      (header.Height > 1 && rowBytes > (available - lastRowBytes) / static_cast<std::uint64_t>(header.Height - 1))) {
    Invalid("pixel data cut short");
  }
  Bitmap bitmap = Bitmap::Uninitialized(header.Width, header.Height);

  const Channel red(header.Masks[0]), green(header.Masks[1]), blue(header.Masks[2]);
  const std::uint8_t* pixels = data + header.PixelOffset;
  const int width = header.Width;
  for (int y = 0; y < header.Height; ++y) {
    const std::uint8_t* in = pixels + rowBytes * static_cast<std::uint64_t>(FileRow(header, y));
    std::uint8_t* out = bitmap.Row(y);
    switch (bits) {
      case 24:
        for (int x = 0; x < width; ++x, in += 3, out += 3) {
          out[0] = in[2];
          out[1] = in[1];
          out[2] = in[0];
        }
        break;
      case 16:
      case 32:
        for (int x = 0; x < width; ++x, out += 3) {
          std::uint32_t pixel = 0;
          if (bits == 16) {
            pixel = U16(in);
            in += 2;
          } else {
            pixel = U32(in);
            in += 4;
          }
          out[0] = red.Scale(pixel);
          out[1] = green.Scale(pixel);
          out[2] = blue.Scale(pixel);
        }
        break;
      default: {
        const int perByte = 8 / bits;
        const unsigned mask = (1u << bits) - 1;
        for (int x = 0; x < width; ++x, out += 3) {
          const int shift = 8 - bits * (x % perByte + 1);
          const Rgb c = PaletteColor(header, (in[x / perByte] >> shift) & mask);
          out[0] = c.R;
          out[1] = c.G;
          out[2] = c.B;
        }
      }
    }
  }
  return bitmap;
}

// Walks an RLE8/RLE4 stream, telling `paint` every run of pixels it holds as (file row, column,
// count, colour index of the i-th pixel). A run or a jump past the picture refuses the file, so
// a damaged stream can never write outside the bitmap. Ends at the end-of-bitmap code.
template <typename Paint>
void WalkRle(const Header& header, const std::uint8_t* data, std::size_t size, Paint paint) {
  const bool four = header.Compression == BiRle4;
  const std::uint8_t* p = data + header.PixelOffset;
  const std::uint8_t* end = data + size;
  const int width = header.Width;
  const int height = header.Height;
  int x = 0;
  int row = 0;  // file row, 0 = the first stored
  auto fits = [&](int count) { return row < height && count <= width - x; };
  for (;;) {
    if (end - p < 2) Invalid("RLE data ends before its end marker");
    const int count = p[0];
    const std::uint8_t value = p[1];
    p += 2;
    if (count > 0) {
      if (!fits(count)) Invalid("RLE run past the row");
      paint(row, x, count, [four, value](int i) -> unsigned { return four ? (i % 2 ? value & 0x0f : value >> 4) : value; });
      x += count;
      continue;
    }
    if (value == 0) {  // end of line
      x = 0;
      ++row;
      continue;
    }
    if (value == 1) return;  // end of bitmap
    if (value == 2) {        // delta
      if (end - p < 2) Invalid("RLE data cut short");
      x += p[0];
      row += p[1];
      p += 2;
      if (x > width || row > height) Invalid("RLE delta past the picture");
      continue;
    }
    // Absolute run of `value` pixels, padded to a 16-bit boundary.
    const std::size_t bytes = four ? (value + 1u) / 2 : value;
    const std::size_t padded = (bytes + 1) & ~std::size_t{1};
    if (static_cast<std::size_t>(end - p) < bytes) Invalid("RLE data cut short");
    if (!fits(value)) Invalid("RLE run past the row");
    const std::uint8_t* in = p;
    paint(row, x, value, [four, in](int i) -> unsigned { return four ? (i % 2 ? in[i / 2] & 0x0f : in[i / 2] >> 4) : in[i]; });
    x += value;
    p += std::min(padded, static_cast<std::size_t>(end - p));
  }
}

// RLE codes may skip pixels (delta, end of line, end of bitmap), which then stay black. A
// file whose codes paint almost nothing of a very large picture describes no such picture:
// above RleCheckedPixels declared pixels, at least one in RleLeastPaintedShare must be painted.
constexpr std::int64_t RleCheckedPixels = std::int64_t{1} << 22;  // 2048 x 2048
constexpr std::int64_t RleLeastPaintedShare = 64;

Bitmap DecodeRle(const Header& header, const std::uint8_t* data, std::size_t size) {
  // A first walk checks the codes and counts what they paint before anything is allocated.
  std::int64_t painted = 0;
  WalkRle(header, data, size, [&painted](int, int, int count, auto) { painted += count; });
  const std::int64_t declared = static_cast<std::int64_t>(header.Width) * header.Height;
  if (declared > RleCheckedPixels && painted < declared / RleLeastPaintedShare) {
    Invalid("RLE codes paint too little of the declared picture");
  }
  Bitmap bitmap(header.Width, header.Height);
  WalkRle(header, data, size, [&](int row, int x, int count, auto index) {
    std::uint8_t* out = bitmap.Row(FileRow(header, row)) + static_cast<std::size_t>(x) * 3;
    for (int i = 0; i < count; ++i, out += 3) {
      const Rgb c = PaletteColor(header, index(i));
      out[0] = c.R;
      out[1] = c.G;
      out[2] = c.B;
    }
  });
  return bitmap;
}

// Maps a file read-only for the decoder's life; falls back to reading it for files that
// cannot be mapped.
class FileView {
 public:
  explicit FileView(ReadableFile& file) {
    Size_ = static_cast<std::size_t>(std::max<std::int64_t>(file.Size(), 0));
    if (Size_ > 0) {
      // Populated up front: one large read beats a page fault per 4 KiB.
      void* map = ::mmap(nullptr, Size_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, file.Fd(), 0);
      if (map != MAP_FAILED) Map_ = static_cast<const std::uint8_t*>(map);
    }
    if (!Map_ && Size_ > 0) {
      Copy_ = file.ReadAll();
      Size_ = Copy_.size();
    }
  }
  ~FileView() {
    if (Map_) ::munmap(const_cast<std::uint8_t*>(Map_), Size_);
  }
  FileView(const FileView&) = delete;
  FileView& operator=(const FileView&) = delete;

  const std::uint8_t* Data() const { return Map_ ? Map_ : reinterpret_cast<const std::uint8_t*>(Copy_.data()); }
  std::size_t Size() const { return Size_; }

 private:
  const std::uint8_t* Map_ = nullptr;
  std::size_t Size_ = 0;
  std::string Copy_;
};

}  // namespace

Bitmap DecodeBmp(const std::uint8_t* data, std::size_t size) {
  const Header header = ReadHeader(data, size);
  if (header.Compression == BiRle8 || header.Compression == BiRle4) return DecodeRle(header, data, size);
  return DecodeUncompressed(header, data, size);
}

Bitmap ReadBmp(const std::string& path) {
  ReadableFile file(path);
  return ReadBmp(file);
}

Bitmap ReadBmp(ReadableFile& file) {
  return NamingFile(file.Path(), [&file] {
    const FileView view(file);
    return DecodeBmp(view.Data(), view.Size());
  });
}

namespace {

void CheckWritableSize(int width, int height) {
  if (width <= 0 || height <= 0 || static_cast<std::int64_t>(width) * height > MaxPixels) {
    throw Error(InvalidBitmap, "cannot write a bitmap of this size");
  }
}

}  // namespace

void WriteBmp(const std::string& path, const std::uint8_t* firstRow, std::size_t stride, int width,
              int height) {
  CheckWritableSize(width, height);
  AtomicFileWriter file(path);
  WriteBmp(file, firstRow, stride, width, height);
  file.Commit();
}

void WriteBmp(AtomicFileWriter& file, const std::uint8_t* firstRow, std::size_t stride, int width, int height) {
  CheckWritableSize(width, height);
  const std::size_t rowBytes = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
  const std::size_t imageBytes = rowBytes * static_cast<std::size_t>(height);
  const std::size_t fileBytes = 54 + imageBytes;

  std::array<std::uint8_t, 54> head{};
  auto put16 = [&](std::size_t at, std::uint32_t v) {
    head[at] = static_cast<std::uint8_t>(v);
    head[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    put16(at, v & 0xffff);
    put16(at + 2, v >> 16);
  };
  head[0] = 'B';
  head[1] = 'M';
  put32(2, static_cast<std::uint32_t>(fileBytes));
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<std::uint32_t>(width));
  put32(22, static_cast<std::uint32_t>(height));
  put16(26, 1);
  put16(28, 24);
  put32(34, static_cast<std::uint32_t>(imageBytes));

  file.Write(head.data(), head.size());
  // Rows go bottom-up as BGR, gathered into large writes.
  const std::size_t rowsPerChunk = std::max<std::size_t>(1, (std::size_t{1} << 20) / rowBytes);
  std::vector<std::uint8_t> chunk(rowsPerChunk * rowBytes, 0);
  std::size_t filled = 0;
  for (int y = height - 1; y >= 0; --y) {
    const std::uint8_t* in = firstRow + stride * static_cast<std::size_t>(y);
    std::uint8_t* out = chunk.data() + filled * rowBytes;
    for (int x = 0; x < width; ++x, in += 3, out += 3) {
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
    }
    if (++filled == rowsPerChunk) {
      file.Write(chunk.data(), filled * rowBytes);
      filled = 0;
    }
  }
  if (filled > 0) file.Write(chunk.data(), filled * rowBytes);
}

void WriteBmp(const std::string& path, const Bitmap& bitmap) {
  WriteBmp(path, bitmap.Bits(), bitmap.Stride(), bitmap.Width(), bitmap.Height());
}

}  // namespace tarvik
