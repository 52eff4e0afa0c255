#include "imaging/bmp_codec.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "imaging/dib_header.h"
#include "util/error.h"
#include "util/files.h"

namespace tarvik {
namespace {

constexpr const char* InvalidBitmap = "Bitmap image is not valid";

[[noreturn]] void Invalid(const char* detail) { throw Error(InvalidBitmap, detail); }

std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t U32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

struct Rgb {
  std::uint8_t R = 0, G = 0, B = 0;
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

bool IsPaletted(int bits) { return bits == 1 || bits == 2 || bits == 4 || bits == 8; }

// The size, depth and compression of the info header, checked.
Header CheckInfoHeader(const DibHeader& dib) {
  if (dib.Planes != 1) Invalid("planes not 1");
  if (dib.Width <= 0 || dib.Height == 0) Invalid("bad width or height");
  if (dib.Width > 0x7fffffff || dib.Height > 0x7fffffff) Invalid("bad width or height");
  Header header;
  header.Width = static_cast<int>(dib.Width);
  header.Height = static_cast<int>(dib.Height);
  header.TopDown = dib.TopDown;
  header.BitCount = dib.BitCount;
  header.Compression = dib.Compression;

  const int bits = header.BitCount;
  if (!IsPaletted(bits) && bits != 16 && bits != 24 && bits != 32) Invalid("bad bit count");
  // OS/2 v2 numbers its Huffman and RLE24 methods 3 and 4, neither of which we read.
  const bool os2v2 = dib.Size == 16 || dib.Size == 64;
  if (os2v2 && header.Compression != BiRgb && header.Compression != BiRle8 && header.Compression != BiRle4) {
    Invalid("unsupported OS/2 compression");
  }
  switch (header.Compression) {
    case BiRgb: break;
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
    default: Invalid("unsupported compression");
  }
  return header;
}

// Sets the masks of a 16- or 32-bit picture: its bit fields, from the header or just after a
// 40-byte one, or the format's own. Gives where the colour table starts.
std::size_t ReadMasks(Header& header, const DibHeader& dib, const std::uint8_t* data, std::size_t size) {
  std::size_t tableStart = 14 + static_cast<std::size_t>(dib.Size);
  const int bits = header.BitCount;
  if (header.Compression == BiBitfields || header.Compression == BiAlphaBitfields) {
    if (dib.MasksInHeader) {
      header.Masks = dib.Masks;
    } else {
      const std::size_t count = header.Compression == BiAlphaBitfields ? 4 : 3;
      if (size < tableStart + count * 4) Invalid("bit fields cut short");
      header.Masks = {U32(data + tableStart), U32(data + tableStart + 4), U32(data + tableStart + 8)};
      tableStart += count * 4;
    }
    const std::uint64_t limit = bits == 16 ? 0xffffu : 0xffffffffu;
    for (std::uint32_t mask : header.Masks) {
      if (mask > limit) Invalid("bit field outside the pixel");
    }
  } else if (bits == 16 || bits == 32) {
    header.Masks = DefaultMasks(bits);
  }
  return tableStart;
}

// Reads the colour table of a paletted picture, which runs from tableStart up to the pixels.
void ReadPalette(Header& header, const DibHeader& dib, const std::uint8_t* data, std::size_t size,
                 std::size_t tableStart) {
  if (!IsPaletted(header.BitCount)) return;
  const std::size_t entrySize = dib.Core ? 3 : 4;
  const std::size_t full = std::size_t{1} << header.BitCount;
  std::size_t count = dib.ColorsUsed > 0 && dib.ColorsUsed < full ? dib.ColorsUsed : full;
  // Files in the wild carry shorter palettes than they claim; the pixel data marks the end.
  count = std::min(count, (std::min<std::size_t>(header.PixelOffset, size) - tableStart) / entrySize);
  header.Palette.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* e = data + tableStart + i * entrySize;
    header.Palette[i] = {e[2], e[1], e[0]};
  }
}

// data holds the file's first `size` bytes, of fileSize in all; enough for the headers and the
// palette (HeaderBytes) unless the file is shorter.
Header ReadHeader(const std::uint8_t* data, std::size_t size, std::size_t fileSize) {
  if (size < 18 || data[0] != 'B' || data[1] != 'M') Invalid("no BMP file header");
  const std::uint32_t offBits = U32(data + 10);
  const std::uint32_t headerSize = U32(data + 14);
  const bool known = headerSize == 12 || headerSize == 16 || headerSize == 40 || headerSize == 52 || headerSize == 56 ||
                     headerSize == 64 || headerSize == 108 || headerSize == 124;
  if (!known) Invalid("unknown info header size");
  if (size < 14 + static_cast<std::size_t>(headerSize)) Invalid("info header cut short");
  const DibHeader dib = ParseDibHeader(data + 14);
  Header header = CheckInfoHeader(dib);
  const std::size_t tableStart = ReadMasks(header, dib, data, size);
  if (offBits < tableStart || offBits >= fileSize) Invalid("pixel data offset outside the file");
  header.PixelOffset = offBits;
  ReadPalette(header, dib, data, size, tableStart);
  return header;
}

// Where row y of the picture (0 = top) lies in a bottom-up or top-down file.
int FileRow(const Header& header, int y) { return header.TopDown ? y : header.Height - 1 - y; }

Rgb PaletteColor(const Header& header, unsigned index) {
  return index < header.Palette.size() ? header.Palette[index] : Rgb{};
}

// The stored bytes of one row of an uncompressed file, padding included.
std::uint64_t RowBytes(const Header& header) {
  return (static_cast<std::uint64_t>(header.Width) * static_cast<std::uint64_t>(header.BitCount) + 31) / 32 * 4;
}

// Refuses an uncompressed file whose pixel data the file does not hold; the last row may lack
// its padding.
void CheckPixelData(const Header& header, std::uint64_t fileSize) {
  const std::uint64_t rowBytes = RowBytes(header);
  const std::uint64_t lastRowBytes = (static_cast<std::uint64_t>(header.Width) * header.BitCount + 7) / 8;
  // Compared by division, so no header values can overflow the product.
  const std::uint64_t available = fileSize - header.PixelOffset;
  if (lastRowBytes > available ||
      (header.Height > 1 && rowBytes > (available - lastRowBytes) / static_cast<std::uint64_t>(header.Height - 1))) {
    Invalid("pixel data cut short");
  }
}

// Turns one stored row of an uncompressed file into RGB.
class RowConverter {
 public:
  explicit RowConverter(const Header& header)
      : Header_(header), Red_(header.Masks[0]), Green_(header.Masks[1]), Blue_(header.Masks[2]) {}

  void Convert(const std::uint8_t* in, std::uint8_t* out) const {
    const int width = Header_.Width;
    const int bits = Header_.BitCount;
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
          out[0] = Red_.Scale(pixel);
          out[1] = Green_.Scale(pixel);
          out[2] = Blue_.Scale(pixel);
        }
        break;
      default: {
        const int perByte = 8 / bits;
        const unsigned mask = (1u << bits) - 1;
        for (int x = 0; x < width; ++x, out += 3) {
          const int shift = 8 - bits * (x % perByte + 1);
          const Rgb c = PaletteColor(Header_, (in[x / perByte] >> shift) & mask);
          out[0] = c.R;
          out[1] = c.G;
          out[2] = c.B;
        }
      }
    }
  }

 private:
  const Header& Header_;
  MaskChannel Red_, Green_, Blue_;
};

Bitmap DecodeUncompressed(const Header& header, const std::uint8_t* data, std::size_t size, std::int64_t maxPixels) {
  CheckPixelData(header, size);
  CheckPixels(header.Width, header.Height, maxPixels);
  Bitmap bitmap = Bitmap::Uninitialized(header.Width, header.Height);
  const RowConverter converter(header);
  const std::uint64_t rowBytes = RowBytes(header);
  const std::uint8_t* pixels = data + header.PixelOffset;
  for (int y = 0; y < header.Height; ++y) {
    converter.Convert(pixels + rowBytes * static_cast<std::uint64_t>(FileRow(header, y)), bitmap.Row(y));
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
      paint(row, x, count,
            [four, value](int i) -> unsigned { return four ? (i % 2 ? value & 0x0f : value >> 4) : value; });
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
    paint(row, x, value,
          [four, in](int i) -> unsigned { return four ? (i % 2 ? in[i / 2] & 0x0f : in[i / 2] >> 4) : in[i]; });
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

bool IsRle(const Header& header) { return header.Compression == BiRle8 || header.Compression == BiRle4; }

// An RLE picture is decoded whole: its pixels against the share of memory its file may take.
void CheckRleHeld(const Header& header, std::int64_t fileBytes, const ReadLimits& limits) {
  CheckPixels(header.Width, header.Height, limits.MaxPixels);
  CheckHeldBytes(std::int64_t{header.Width} * header.Height * 3, fileBytes, limits, "the RLE picture");
}

}  // namespace

Bitmap DecodeBmp(const std::uint8_t* data, std::size_t size, const ReadLimits& limits) {
  const Header header = ReadHeader(data, size, size);
  if (!IsRle(header)) return DecodeUncompressed(header, data, size, limits.MaxPixels);
  CheckRleHeld(header, static_cast<std::int64_t>(size), limits);
  return DecodeRle(header, data, size);
}

Bitmap ReadBmp(const std::string& path, const ReadLimits& limits) {
  ReadableFile file(path);
  return ReadBmp(file, limits);
}

Bitmap ReadBmp(ReadableFile& file, const ReadLimits& limits) {
  return NamingFile(file.Path(), [&file, &limits] {
    const FileView view(file);
    return DecodeBmp(view.Data(), view.Size(), limits);
  });
}

struct BmpFileReader::State {
  explicit State(ReadableFile file) : File(std::move(file)) {}
  ReadableFile File;
  Header Head;
  ReadLimits Limits;
  // An RLE file, decoded whole at the first read; rows of an uncompressed one are read from
  // the file.
  Bitmap Whole;
  int RowsDone = 0;
  std::vector<std::uint8_t> Chunk;
};

BmpFileReader::BmpFileReader(const std::string& path, const ReadLimits& limits)
    : BmpFileReader(ReadableFile(path), limits) {}

BmpFileReader::BmpFileReader(ReadableFile file, const ReadLimits& limits)
    : State_(std::make_unique<State>(std::move(file))) {
  State& state = *State_;
  state.Limits = limits;
  NamingFile(state.File.Path(), [&state] {
    const auto fileSize = static_cast<std::uint64_t>(std::max<std::int64_t>(state.File.Size(), 0));
    // Headers and the largest palette lie within the first few kilobytes.
    std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, 4096)));
    std::size_t got = 0;
    while (got < head.size()) {
      const ssize_t n = ::pread(state.File.Fd(), head.data() + got, head.size() - got, static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw Error(FormatMessage("Cannot open file %s", state.File.Path()));
      got += static_cast<std::size_t>(n);
    }
    state.Head = ReadHeader(head.data(), head.size(), static_cast<std::size_t>(fileSize));
    if (!IsRle(state.Head)) CheckPixelData(state.Head, fileSize);
    if (IsRle(state.Head)) CheckRleHeld(state.Head, static_cast<std::int64_t>(fileSize), state.Limits);
  });
}

BmpFileReader::~BmpFileReader() = default;

int BmpFileReader::Width() const { return State_->Head.Width; }
int BmpFileReader::Height() const { return State_->Head.Height; }

void BmpFileReader::ReadRows(std::uint8_t* const* rows, int count) {
  NamingFile(State_->File.Path(), [&] { ReadRowsNamed(rows, count); });
}

void BmpFileReader::ReadRowsNamed(std::uint8_t* const* rows, int count) {
  State& state = *State_;
  const Header& header = state.Head;
  count = std::clamp(count, 0, header.Height - state.RowsDone);
  if (IsRle(header) && state.Whole.Empty()) state.Whole = ReadBmp(state.File, state.Limits);
  if (!state.Whole.Empty()) {
    for (int i = 0; i < count; ++i) {
      std::memcpy(rows[i], state.Whole.Row(state.RowsDone + i), state.Whole.Stride());
    }
    state.RowsDone += count;
    return;
  }
  const auto fileSize = static_cast<std::uint64_t>(std::max<std::int64_t>(state.File.Size(), 0));
  const RowConverter converter(header);
  const std::uint64_t rowBytes = RowBytes(header);
  // Rows that lie together in the file are read in one go, about a megabyte at a time.
  const int perChunk = static_cast<int>(std::clamp<std::uint64_t>((std::uint64_t{1} << 20) / rowBytes, 1, 4096));
  for (int done = 0; done < count;) {
    const int n = std::min(perChunk, count - done);
    const int first = state.RowsDone + done;
    const int lowestFileRow = std::min(FileRow(header, first), FileRow(header, first + n - 1));
    const std::uint64_t offset = header.PixelOffset + rowBytes * static_cast<std::uint64_t>(lowestFileRow);
    // The last row stored may lack its padding; CheckPixelData made sure its pixels are there.
    const auto bytes = static_cast<std::size_t>(std::min(rowBytes * static_cast<std::uint64_t>(n), fileSize - offset));
    state.Chunk.resize(static_cast<std::size_t>(rowBytes) * static_cast<std::size_t>(n));
    std::size_t got = 0;
    while (got < bytes) {
      const ssize_t r =
          ::pread(state.File.Fd(), state.Chunk.data() + got, bytes - got, static_cast<off_t>(offset + got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) Invalid("pixel data cut short");
      got += static_cast<std::size_t>(r);
    }
    for (int i = 0; i < n; ++i) {
      const int fileRow = FileRow(header, first + i);
      converter.Convert(state.Chunk.data() + rowBytes * static_cast<std::uint64_t>(fileRow - lowestFileRow),
                        rows[done + i]);
    }
    done += n;
  }
  state.RowsDone += count;
}

namespace {

constexpr std::size_t BmpHeaderBytes = 54;

std::size_t BmpRowBytes(int width) { return (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3}; }

// The file's size must fit its 32-bit size field.
void CheckWritableSize(int width, int height) {
  if (width <= 0 || height <= 0 ||
      BmpRowBytes(width) > (std::uint64_t{0xffffffff} - BmpHeaderBytes) / static_cast<std::uint64_t>(height)) {
    throw Error(InvalidBitmap, "cannot write a bitmap of this size");
  }
}

}  // namespace

BmpFileWriter::BmpFileWriter(AtomicFileWriter& file, int width, int height)
    : File_(file), Width_(width), Height_(height) {
  CheckWritableSize(width, height);
  const std::size_t rowBytes = BmpRowBytes(width);
  const std::size_t imageBytes = rowBytes * static_cast<std::size_t>(height);
  const std::size_t fileBytes = BmpHeaderBytes + imageBytes;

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
}

void BmpFileWriter::WriteRows(const std::uint8_t* const* rows, int count) {
  count = std::min(count, Height_ - Written_);
  const std::size_t rowBytes = BmpRowBytes(Width_);
  // Rows go bottom-up as BGR: a run of rows given top down lies reversed in one stretch of the
  // file, written in one go, about a megabyte at a time.
  const int perChunk = static_cast<int>(std::clamp<std::size_t>((std::size_t{1} << 20) / rowBytes, 1, 4096));
  for (int done = 0; done < count;) {
    const int n = std::min(perChunk, count - done);
    Chunk_.assign(rowBytes * static_cast<std::size_t>(n), 0);
    for (int i = 0; i < n; ++i) {
      const std::uint8_t* in = rows[done + i];
      std::uint8_t* out = Chunk_.data() + rowBytes * static_cast<std::size_t>(n - 1 - i);
      for (int x = 0; x < Width_; ++x, in += 3, out += 3) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
      }
    }
    const int lowestFileRow = Height_ - 1 - (Written_ + done + n - 1);
    File_.WriteAt(BmpHeaderBytes + rowBytes * static_cast<std::uint64_t>(lowestFileRow), Chunk_.data(), Chunk_.size());
    done += n;
  }
  Written_ += count;
}

void WriteBmp(const std::string& path, const std::uint8_t* firstRow, std::size_t stride, int width, int height) {
  CheckWritableSize(width, height);
  AtomicFileWriter file(path);
  WriteBmp(file, firstRow, stride, width, height);
  file.Commit();
}

void WriteBmp(AtomicFileWriter& file, const std::uint8_t* firstRow, std::size_t stride, int width, int height) {
  BmpFileWriter writer(file, width, height);
  std::vector<const std::uint8_t*> rows(static_cast<std::size_t>(height));
  for (std::size_t y = 0; y < rows.size(); ++y) rows[y] = firstRow + stride * y;
  writer.WriteRows(rows.data(), height);
}

void WriteBmp(const std::string& path, const Bitmap& bitmap) {
  WriteBmp(path, bitmap.Bits(), bitmap.Stride(), bitmap.Width(), bitmap.Height());
}

}  // namespace tarvik
