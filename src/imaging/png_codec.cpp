#include "imaging/png_codec.h"

#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/exif.h"
#include "imaging/jpeg_image.h"
#include "util/error.h"
#include "util/files.h"

namespace tarvik {
namespace {

constexpr const char* InvalidPng = "PNG image is not valid";

[[noreturn]] void Invalid(std::string detail) { throw Error(InvalidPng, std::move(detail)); }

// Deflate gives at most 1032 bytes for each byte it reads (a 258-byte match in two bits); the
// slack covers a stream's first literals and its headers.
constexpr std::uint64_t MaxInflateRatio = 1032;
constexpr std::uint64_t InflateSlack = 1024;
// libpng's own defaults: a row of at most 8 MB (16-bit RGBA) is held while reading, and no
// file of a few megabytes makes billions of one-pixel rows, each with its cost per row.
constexpr png_uint_32 MaxReadWidth = 1'000'000;
constexpr png_uint_32 MaxReadHeight = 1'000'000;
constexpr std::array<std::uint8_t, 6> ExifPrefix{'E', 'x', 'i', 'f', 0, 0};

std::uint32_t Be32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

std::uint64_t MulSat(std::uint64_t a, std::uint64_t b) {
  if (b != 0 && a > std::numeric_limits<std::uint64_t>::max() / b) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}
std::uint64_t AddSat(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Reads at a position, retrying short reads; gives the bytes read (fewer only at the file's
// end), or -1 with errno set.
std::int64_t ReadAt(int fd, std::uint64_t offset, void* out, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd, static_cast<std::uint8_t*>(out) + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(got);
}

// The bytes of a chunk's data: where they start in the file and how many the chunk declares.
struct ChunkSpan {
  std::uint64_t Offset = 0;
  std::uint32_t Length = 0;
};

// What the chunk list says before libpng reads it.
struct ChunkMap {
  std::uint32_t Width = 0;
  std::uint32_t Height = 0;
  int BitDepth = 0;
  int ColourType = 0;
  bool Interlaced = false;
  std::uint64_t IdatBytes = 0;  // of the first run of IDAT chunks, as far as the file holds them
  std::optional<ChunkSpan> Icc;
  std::optional<ChunkSpan> Exif;
};

int SamplesOf(int colourType) {
  switch (colourType) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_PALETTE: return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 0;
  }
}

bool DepthAllowed(int colourType, int depth) {
  switch (colourType) {
    case PNG_COLOR_TYPE_GRAY: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case PNG_COLOR_TYPE_PALETTE: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
    case PNG_COLOR_TYPE_RGB:
    case PNG_COLOR_TYPE_RGB_ALPHA: return depth == 8 || depth == 16;
    default: return false;
  }
}

// The bytes the IDAT stream inflates to: each stored row (of each interlace pass) with its
// filter byte.
std::uint64_t RawImageBytes(const ChunkMap& map) {
  const std::uint64_t bits = static_cast<std::uint64_t>(SamplesOf(map.ColourType)) * map.BitDepth;
  auto passBytes = [bits](std::uint64_t columns, std::uint64_t rows) {
    if (columns == 0 || rows == 0) return std::uint64_t{0};
    return MulSat(rows, 1 + (columns * bits + 7) / 8);
  };
  if (!map.Interlaced) return passBytes(map.Width, map.Height);
  static constexpr int XStart[7] = {0, 4, 0, 2, 0, 1, 0};
  static constexpr int XStep[7] = {8, 8, 4, 4, 2, 2, 1};
  static constexpr int YStart[7] = {0, 0, 4, 0, 2, 0, 1};
  static constexpr int YStep[7] = {8, 8, 8, 4, 4, 2, 2};
  std::uint64_t total = 0;
  for (int pass = 0; pass < 7; ++pass) {
    auto count = [](std::uint64_t size, int start, int step) {
      return size > static_cast<std::uint64_t>(start) ? (size - start + step - 1) / step : 0;
    };
    total = AddSat(
        total, passBytes(count(map.Width, XStart[pass], XStep[pass]), count(map.Height, YStart[pass], YStep[pass])));
  }
  return total;
}

// Chunk headers read through a window of the file, so that a list of many small chunks costs
// few reads and a large chunk is skipped unread.
class ChunkWalker {
 public:
  ChunkWalker(int fd, std::uint64_t fileSize) : Fd_(fd), FileSize_(fileSize) {}

  // The n bytes at offset, or null when the file ends before them.
  const std::uint8_t* Peek(std::uint64_t offset, std::size_t n) {
    if (offset > FileSize_ || FileSize_ - offset < n) return nullptr;
    if (offset < WindowStart_ || offset + n > WindowStart_ + WindowSize_) {
      const std::int64_t got = ReadAt(Fd_, offset, Window_.data(), Window_.size());
      if (got < 0) throw Error(InvalidPng, std::string("cannot read the file: ") + std::strerror(errno));
      WindowStart_ = offset;
      WindowSize_ = static_cast<std::size_t>(got);
      if (WindowSize_ < n) return nullptr;
    }
    return Window_.data() + (offset - WindowStart_);
  }

 private:
  int Fd_;
  std::uint64_t FileSize_;
  std::array<std::uint8_t, 65536> Window_{};
  std::uint64_t WindowStart_ = 0;
  std::size_t WindowSize_ = 0;
};

// Walks the chunk list by lengths alone: the header checked, the IDAT bytes counted, the
// chunks of the profile and the EXIF block found. Refuses a file whose IDAT bytes cannot
// inflate to its rows, before any row is decoded.
ChunkMap WalkChunks(int fd, std::uint64_t fileSize) {
  static constexpr std::uint8_t Signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  auto walker = std::make_unique<ChunkWalker>(fd, fileSize);
  const std::uint8_t* sig = walker->Peek(0, 8);
  if (!sig || std::memcmp(sig, Signature, 8) != 0) Invalid("no PNG signature");
  const std::uint8_t* ihdr = walker->Peek(8, 8 + 13);
  if (!ihdr || Be32(ihdr) != 13 || std::memcmp(ihdr + 4, "IHDR", 4) != 0) Invalid("no IHDR chunk first");
  ChunkMap map;
  map.Width = Be32(ihdr + 8);
  map.Height = Be32(ihdr + 12);
  map.BitDepth = ihdr[16];
  map.ColourType = ihdr[17];
  map.Interlaced = ihdr[20] == 1;
  if (map.Width == 0 || map.Height == 0 || map.Width > PNG_UINT_31_MAX || map.Height > PNG_UINT_31_MAX) {
    Invalid("bad width or height");
  }
  if (map.Width > MaxReadWidth) Invalid("wider than " + std::to_string(MaxReadWidth) + " pixels");
  if (map.Height > MaxReadHeight) Invalid("taller than " + std::to_string(MaxReadHeight) + " rows");
  if (!DepthAllowed(map.ColourType, map.BitDepth)) Invalid("bad colour type or bit depth");
  if (ihdr[20] > 1) Invalid("unknown interlace method");

  enum class Idat { Before, In, After } idat = Idat::Before;
  std::uint64_t at = 8;
  for (;;) {
    const std::uint8_t* head = walker->Peek(at, 8);
    if (!head) break;  // the file ends: libpng says so when it gets there
    const std::uint32_t length = Be32(head);
    const std::uint64_t data = at + 8;
    if (length > PNG_UINT_31_MAX) {
      if (idat == Idat::After) break;  // past the pixels: none of ours
      Invalid("chunk length out of range");
    }
    const bool isIdat = std::memcmp(head + 4, "IDAT", 4) == 0;
    if (isIdat && idat != Idat::After) {
      idat = Idat::In;
      map.IdatBytes += std::min<std::uint64_t>(length, fileSize - std::min(fileSize, data));
    } else if (idat == Idat::In) {
      idat = Idat::After;
    }
    if (std::memcmp(head + 4, "iCCP", 4) == 0 && idat == Idat::Before && !map.Icc) map.Icc = ChunkSpan{data, length};
    if (std::memcmp(head + 4, "eXIf", 4) == 0 && !map.Exif) map.Exif = ChunkSpan{data, length};
    if (std::memcmp(head + 4, "IEND", 4) == 0) break;
    at = data + length + 4;
  }
  if (map.IdatBytes == 0) Invalid("no image data");
  const std::uint64_t raw = RawImageBytes(map);
  if (AddSat(MulSat(map.IdatBytes, MaxInflateRatio), InflateSlack) < raw) {
    Invalid("image data too short for the picture: " + std::to_string(map.IdatBytes) + " bytes of IDAT for " +
            std::to_string(raw) + " bytes of rows");
  }
  return map;
}

// Reads a chunk's data through a small buffer, its CRC kept as it goes.
class ChunkReader {
 public:
  ChunkReader(int fd, const ChunkSpan& span, std::uint64_t fileSize)
      : Fd_(fd), At_(span.Offset), Left_(span.Length), FileSize_(fileSize), Type_(span.Offset - 4) {
    std::uint8_t type[4];
    Good_ = ReadAt(Fd_, Type_, type, 4) == 4;
    Crc_ = crc32(0, type, 4);
  }

  // The next bytes, at most max; empty at the chunk's end or on a read failure (Good() false).
  std::size_t Next(std::uint8_t* out, std::size_t max) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(Left_, max));
    if (!Good_ || n == 0) return 0;
    if (ReadAt(Fd_, At_, out, n) != static_cast<std::int64_t>(n)) {
      Good_ = false;
      return 0;
    }
    Crc_ = crc32(Crc_, out, static_cast<uInt>(n));
    At_ += n;
    Left_ -= n;
    return n;
  }

  // Reads the rest and tells whether the chunk is whole and its CRC matches.
  bool Intact() {
    std::array<std::uint8_t, 16384> scratch;
    while (Good_ && Left_ > 0) Next(scratch.data(), scratch.size());
    std::uint8_t stored[4];
    return Good_ && At_ + 4 <= FileSize_ && ReadAt(Fd_, At_, stored, 4) == 4 && Be32(stored) == Crc_;
  }

 private:
  int Fd_;
  std::uint64_t At_;
  std::uint64_t Left_;
  std::uint64_t FileSize_;
  std::uint64_t Type_;
  uLong Crc_ = 0;
  bool Good_ = false;
};

// An ancillary chunk that is damaged (a bad CRC, data that does not inflate) is skipped, as
// libpng skips the others.
struct Inflater {
  z_stream Stream{};
  bool Open = false;
  Inflater() { Open = inflateInit(&Stream) == Z_OK; }
  ~Inflater() {
    if (Open) inflateEnd(&Stream);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
};

// The profile of an iCCP chunk: a keyword, its NUL, the compression method, zlib data.
void ReadIcc(int fd, const ChunkSpan& span, std::uint64_t fileSize, JpegMetadata& metadata) {
  ChunkReader reader(fd, span, fileSize);
  std::vector<std::uint8_t> in(16384);
  std::size_t inSize = reader.Next(in.data(), 81);
  const auto nul = std::find(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(inSize), 0);
  const auto keyword = static_cast<std::size_t>(nul - in.begin());
  if (keyword == 0 || keyword > 79 || keyword + 2 > inSize || in[keyword + 1] != 0) return;
  Inflater inflater;
  if (!inflater.Open) return;
  z_stream& z = inflater.Stream;
  z.next_in = in.data() + keyword + 2;
  z.avail_in = static_cast<uInt>(inSize - keyword - 2);
  std::vector<std::uint8_t> profile;
  std::array<std::uint8_t, 65536> out;
  for (bool outFull = false;;) {
    if (z.avail_in == 0 && !outFull) {
      inSize = reader.Next(in.data(), in.size());
      if (inSize == 0) return;  // data cut short
      z.next_in = in.data();
      z.avail_in = static_cast<uInt>(inSize);
    }
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int status = inflate(&z, Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END && !(status == Z_BUF_ERROR && z.avail_in == 0)) return;
    outFull = z.avail_out == 0;
    profile.insert(profile.end(), out.data(), z.next_out);
    if (profile.size() > MaxIccProfileBytes) {
      // Inflating the rest only to count it could take 1032 times the chunk: the profile's
      // own size field says what was dropped.
      metadata.DroppedIccBytes = std::max<std::size_t>(Be32(profile.data()), profile.size());
      return;
    }
    if (status == Z_STREAM_END) break;
  }
  if (profile.empty() || !reader.Intact()) return;
  metadata.Icc = std::move(profile);
}

// Whether bytes start as a TIFF structure does, in either byte order.
bool IsTiffStart(const std::uint8_t* p, std::size_t size) {
  return size >= 4 && ((p[0] == 'I' && p[1] == 'I' && p[2] == 42 && p[3] == 0) ||
                       (p[0] == 'M' && p[1] == 'M' && p[2] == 0 && p[3] == 42));
}

// The EXIF block of an eXIf chunk in JPEG form: "Exif\0\0" before the chunk's TIFF structure
// (which a few writers put inside the chunk already). A chunk holding no TIFF structure is
// skipped, so what is read is written back the same. One above MaxExifBytes is dropped, its
// orientation read from its first MaxExifBytes (the first IFD's entries lie there in any real
// block; the CRC, which would take reading it all, unchecked).
void ReadExif(int fd, const ChunkSpan& span, std::uint64_t fileSize, JpegMetadata& metadata) {
  if (span.Length == 0) return;
  const bool dropped = span.Length > MaxExifBytes;
  const auto length = static_cast<std::size_t>(dropped ? MaxExifBytes : span.Length);
  if (dropped) metadata.DroppedExifBytes = span.Length;
  ChunkReader reader(fd, span, fileSize);
  std::vector<std::uint8_t> block(ExifPrefix.size() + length);
  std::copy(ExifPrefix.begin(), ExifPrefix.end(), block.begin());
  std::uint8_t* tiff = block.data() + ExifPrefix.size();
  if (reader.Next(tiff, length) != length || (!dropped && !reader.Intact())) return;
  if (length >= ExifPrefix.size() && std::equal(ExifPrefix.begin(), ExifPrefix.end(), tiff)) {
    block.erase(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(ExifPrefix.size()));
  }
  if (!IsTiffStart(block.data() + ExifPrefix.size(), block.size() - ExifPrefix.size())) return;
  metadata.Orientation = ExifOrientation(block.data(), block.size());
  if (!dropped) metadata.Exif = std::move(block);
}

// libpng's read structures, freed together.
struct ReadHandles {
  png_structp Png = nullptr;
  png_infop Info = nullptr;
  ~ReadHandles() {
    if (Png) png_destroy_read_struct(&Png, Info ? &Info : nullptr, nullptr);
  }
};

class PngRowReader final : public RowReader {
 public:
  PngRowReader(ReadableFile file, const ReadLimits& limits) : File_(std::move(file)) {
    NamingFile(File_.Path(), [&] { Open(limits); });
  }
  PngRowReader(const PngRowReader&) = delete;
  PngRowReader& operator=(const PngRowReader&) = delete;

  int Width() const override { return Width_; }
  int Height() const override { return Height_; }
  PixelLayout Layout() const override { return Layout_; }
  const JpegMetadata* SourceMetadata() const override { return &Metadata_; }

  void ReadRows(std::uint8_t* const* rows, int count) override {
    NamingFile(File_.Path(), [&] { ReadRowsNamed(rows, count); });
  }

 private:
  void Open(const ReadLimits& limits) {
    const auto fileSize = static_cast<std::uint64_t>(std::max<std::int64_t>(File_.Size(), 0));
    const ChunkMap map = WalkChunks(File_.Fd(), fileSize);
    if (map.Icc) ReadIcc(File_.Fd(), *map.Icc, fileSize, Metadata_);
    if (map.Exif) ReadExif(File_.Fd(), *map.Exif, fileSize, Metadata_);

    Handles_.Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, this, OnError, OnWarning);
    if (Handles_.Png) Handles_.Info = png_create_info_struct(Handles_.Png);
    if (!Handles_.Png || !Handles_.Info) throw Error("Out of memory");
    png_structp png = Handles_.Png;
    png_set_read_fn(png, this, OnRead);
    png_set_user_limits(png, MaxReadWidth, MaxReadHeight);
    // Only PLTE and tRNS are read into memory now; a chunk beyond this is no real one.
    png_set_chunk_malloc_max(png, std::size_t{1} << 20);
    png_set_chunk_cache_max(png, 128);
    // Everything but the pixels' own chunks is skipped: samples go as stored (no gAMA, sBIT),
    // text is never inflated, the profile and the EXIF block were read above.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_crc_action(png, PNG_CRC_DEFAULT, PNG_CRC_WARN_DISCARD);
    if (!StepReadInfo()) Fail();

    png_uint_32 width = 0, height = 0;
    int depth = 0, colourType = 0, interlace = 0;
    png_get_IHDR(png, Handles_.Info, &width, &height, &depth, &colourType, &interlace, nullptr, nullptr);
    const bool transparent = png_get_valid(png, Handles_.Info, PNG_INFO_tRNS) != 0;
    if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colourType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (transparent) png_set_tRNS_to_alpha(png);
    if (depth == 16 && std::endian::native == std::endian::little) png_set_swap(png);
    Interlaced_ = interlace != PNG_INTERLACE_NONE;
    if (Interlaced_) png_set_interlace_handling(png);
    if (!StepUpdateInfo()) Fail();

    Width_ = static_cast<int>(width);
    Height_ = static_cast<int>(height);
    Layout_ = {png_get_channels(png, Handles_.Info), png_get_bit_depth(png, Handles_.Info)};
    if (Layout_.Channels < 1 || Layout_.Channels > 4 || (Layout_.Depth != 8 && Layout_.Depth != 16) ||
        png_get_rowbytes(png, Handles_.Info) != Layout_.RowBytes(Width_)) {
      Invalid("rows of an unexpected layout");
    }
    if (Interlaced_) {
      CheckPixels(Width_, Height_, limits.MaxPixels);
      CheckHeldBytes(static_cast<std::int64_t>(Layout_.RowBytes(Width_)) * Height_, File_.Size(), limits, "its pixels");
    }
  }

  void ReadRowsNamed(std::uint8_t* const* rows, int count) {
    count = std::clamp(count, 0, Height_ - RowsDone_);
    if (count == 0) return;
    if (!Failure_.empty()) Invalid(Failure_);
    const std::size_t rowBytes = Layout_.RowBytes(Width_);
    if (Interlaced_) {
      if (Whole_.empty()) DecodeWhole();
      for (int i = 0; i < count; ++i) {
        std::memcpy(rows[i], Whole_.data() + rowBytes * static_cast<std::size_t>(RowsDone_ + i), rowBytes);
      }
      RowsDone_ += count;
      return;
    }
    for (int i = 0; i < count; ++i) {
      if (!StepReadRow(rows[i])) {
        Failure_ = std::string(Message_.data()) + " (row " + std::to_string(RowsDone_ + 1) + ")";
        Invalid(Failure_);
      }
      ++RowsDone_;
    }
  }

  void DecodeWhole() {
    const std::size_t rowBytes = Layout_.RowBytes(Width_);
    try {
      Whole_.resize(rowBytes * static_cast<std::size_t>(Height_));
    } catch (const std::bad_alloc&) {
      throw Error("Out of memory", "could not allocate the interlaced picture's pixels");
    }
    std::vector<png_bytep> pointers(static_cast<std::size_t>(Height_));
    for (std::size_t y = 0; y < pointers.size(); ++y) pointers[y] = Whole_.data() + rowBytes * y;
    if (!StepReadImage(pointers.data())) {
      Whole_.clear();
      Whole_.shrink_to_fit();
      Failure_ = Message_.data();
      Invalid(Failure_);
    }
  }

  [[noreturn]] void Fail() { Invalid(Message_.data()); }

  // The steps libpng may jump out of: nothing in them needs destroying.
  bool StepReadInfo() {
    if (setjmp(png_jmpbuf(Handles_.Png))) return false;
    png_read_info(Handles_.Png, Handles_.Info);
    return true;
  }
  bool StepUpdateInfo() {
    if (setjmp(png_jmpbuf(Handles_.Png))) return false;
    png_read_update_info(Handles_.Png, Handles_.Info);
    return true;
  }
  bool StepReadRow(std::uint8_t* row) {
    if (setjmp(png_jmpbuf(Handles_.Png))) return false;
    png_read_row(Handles_.Png, row, nullptr);
    return true;
  }
  bool StepReadImage(png_bytepp rows) {
    if (setjmp(png_jmpbuf(Handles_.Png))) return false;
    png_read_image(Handles_.Png, rows);
    return true;
  }

  static void OnError(png_structp png, png_const_charp message) {
    auto* self = static_cast<PngRowReader*>(png_get_error_ptr(png));
    std::snprintf(self->Message_.data(), self->Message_.size(), "%s", message ? message : "libpng error");
    png_longjmp(png, 1);
  }
  static void OnWarning(png_structp, png_const_charp) {}

  // Reads the file from the start in order, through a buffer.
  static void OnRead(png_structp png, png_bytep out, size_t size) {
    auto* self = static_cast<PngRowReader*>(png_get_io_ptr(png));
    const char* problem = self->Take(out, size);
    if (problem) png_error(png, problem);
  }
  const char* Take(std::uint8_t* out, std::size_t size) {
    while (size > 0) {
      if (BufferAt_ == BufferSize_) {
        const std::int64_t got = ReadAt(File_.Fd(), FileAt_, Buffer_.data(), Buffer_.size());
        if (got < 0) return "cannot read the file";
        if (got == 0) return "file ends early";
        FileAt_ += static_cast<std::uint64_t>(got);
        BufferAt_ = 0;
        BufferSize_ = static_cast<std::size_t>(got);
      }
      const std::size_t n = std::min(size, BufferSize_ - BufferAt_);
      std::memcpy(out, Buffer_.data() + BufferAt_, n);
      BufferAt_ += n;
      out += n;
      size -= n;
    }
    return nullptr;
  }

  ReadableFile File_;
  ReadHandles Handles_;
  int Width_ = 0;
  int Height_ = 0;
  PixelLayout Layout_;
  bool Interlaced_ = false;
  JpegMetadata Metadata_;
  int RowsDone_ = 0;
  std::vector<std::uint8_t> Whole_;  // an interlaced picture, decoded at the first read
  std::string Failure_;              // once libpng failed, its state is gone: every later read fails alike
  std::array<char, 256> Message_{};
  std::vector<std::uint8_t> Buffer_ = std::vector<std::uint8_t>(65536);
  std::size_t BufferAt_ = 0;
  std::size_t BufferSize_ = 0;
  std::uint64_t FileAt_ = 0;
};

int ColourTypeOf(PixelLayout layout) {
  switch (layout.Channels) {
    case 1: return PNG_COLOR_TYPE_GRAY;
    case 2: return PNG_COLOR_TYPE_GRAY_ALPHA;
    case 3: return PNG_COLOR_TYPE_RGB;
    default: return PNG_COLOR_TYPE_RGB_ALPHA;
  }
}

// The zlib level when the settings give none, and the row filters libpng picks from, row by
// row. Measured on 1500x1000 parts of 24-megapixel pictures against zlib's level 6 without
// filters (libvips' default): level 4 with Up and Average codes a noisy photo as fast in 56% of
// the bytes, a clean one three times as fast in 109%, a drawing in 39% and text in 119%.
// Levels 5 to 9 cost up to three times the time on noisy rows for a few per cent less, the
// other filters more time for little; Z_RLE, fast on photos, more than doubles text.
constexpr int DefaultCompression = 4;
constexpr int DefaultFilters = PNG_FILTER_UP | PNG_FILTER_AVG;

// The data of an iCCP chunk holding a profile.
std::vector<std::uint8_t> IccChunkData(std::span<const std::uint8_t> profile) {
  static constexpr char Name[] = "ICC Profile";
  std::vector<std::uint8_t> data(Name, Name + sizeof Name);  // with its NUL
  data.push_back(0);                                         // deflate
  const std::size_t at = data.size();
  uLongf size = compressBound(static_cast<uLong>(profile.size()));
  data.resize(at + size);
  if (compress2(data.data() + at, &size, profile.data(), static_cast<uLong>(profile.size()), Z_DEFAULT_COMPRESSION) !=
      Z_OK) {
    throw Error("Out of memory");
  }
  data.resize(at + size);
  return data;
}

// libpng's write structures, freed together.
struct WriteHandles {
  png_structp Png = nullptr;
  png_infop Info = nullptr;
  ~WriteHandles() {
    if (Png) png_destroy_write_struct(&Png, Info ? &Info : nullptr);
  }
};

class PngRowWriter final : public RowWriter {
 public:
  PngRowWriter(AtomicFileWriter& file, int width, int height, const RowWriterSettings& settings)
      : File_(file), Width_(width), Height_(height), Layout_(settings.Layout),
        BufferBytes_(settings.BufferBytes > 0 ? settings.BufferBytes : std::size_t{64} << 10) {
    if (width <= 0 || height <= 0 || static_cast<std::uint64_t>(width) > PNG_UINT_31_MAX) {
      Invalid("cannot write a picture of this size");
    }
    if (Layout_.Channels < 1 || Layout_.Channels > 4 || (Layout_.Depth != 8 && Layout_.Depth != 16)) {
      Invalid("cannot write rows of this layout");
    }
    Handles_.Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, this, OnError, OnWarning);
    if (Handles_.Png) Handles_.Info = png_create_info_struct(Handles_.Png);
    if (!Handles_.Png || !Handles_.Info) throw Error("Out of memory");
    Pending_.reserve(BufferBytes_);
    if (!settings.Markers.Icc.empty()) Icc_ = IccChunkData(settings.Markers.Icc);
    const int level = settings.Compression >= 0 ? std::min(settings.Compression, 9) : DefaultCompression;
    if (!StepHeader(level, settings.Markers)) Fail();
  }
  ~PngRowWriter() override = default;
  PngRowWriter(const PngRowWriter&) = delete;
  PngRowWriter& operator=(const PngRowWriter&) = delete;

  void WriteRows(const std::uint8_t* const* rows, int count) override {
    count = std::clamp(count, 0, Height_ - Written_);
    for (int i = 0; i < count; ++i) {
      if (!StepRow(rows[i])) Fail();
      ++Written_;
    }
  }

  void Finish() override {
    if (Written_ < Height_) {
      Invalid(std::to_string(Written_) + " of " + std::to_string(Height_) + " rows written");
    }
    if (!StepEnd()) Fail();
    Flush();
  }

 private:
  bool StepHeader(int level, const JpegMarkers& markers) {
    if (setjmp(png_jmpbuf(Handles_.Png))) return false;
    png_structp png = Handles_.Png;
    png_set_write_fn(png, this, OnWrite, OnFlush);
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_compression_level(png, level);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, level == 0 ? PNG_FILTER_NONE : DefaultFilters);
    // libpng would take Z_FILTERED for filtered rows: twice the time on photos for no fewer bytes.
    png_set_compression_strategy(png, Z_DEFAULT_STRATEGY);
    png_set_compression_buffer_size(png, 32768);
    png_set_IHDR(png, Handles_.Info, static_cast<png_uint_32>(Width_), static_cast<png_uint_32>(Height_), Layout_.Depth,
                 ColourTypeOf(Layout_), PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, Handles_.Info);
    // Written as given: libpng's own checks of a profile (its colour space against the rows')
    // would drop one the source carried.
    if (!Icc_.empty()) png_write_chunk(png, reinterpret_cast<png_const_bytep>("iCCP"), Icc_.data(), Icc_.size());
    if (IsExifBlock(markers.Exif.data(), markers.Exif.size()) &&
        IsTiffStart(markers.Exif.data() + ExifPrefix.size(), markers.Exif.size() - ExifPrefix.size())) {
      png_write_chunk(png, reinterpret_cast<png_const_bytep>("eXIf"), markers.Exif.data() + ExifPrefix.size(),
                      markers.Exif.size() - ExifPrefix.size());
    }
    if (Layout_.Depth == 16 && std::endian::native == std::endian::little) png_set_swap(png);
    return true;
  }
  bool StepRow(const std::uint8_t* row) {
    if (setjmp(png_jmpbuf(Handles_.Png))) return false;
    png_write_row(Handles_.Png, row);
    return true;
  }
  bool StepEnd() {
    if (setjmp(png_jmpbuf(Handles_.Png))) return false;
    png_write_end(Handles_.Png, nullptr);
    return true;
  }

  [[noreturn]] void Fail() {
    if (WriteFailure_) std::rethrow_exception(WriteFailure_);
    Invalid(std::string("cannot write: ") + Message_.data());
  }

  void Flush() {
    if (Pending_.empty()) return;
    File_.Write(Pending_.data(), Pending_.size());
    Pending_.clear();
  }

  static void OnError(png_structp png, png_const_charp message) {
    auto* self = static_cast<PngRowWriter*>(png_get_error_ptr(png));
    std::snprintf(self->Message_.data(), self->Message_.size(), "%s", message ? message : "libpng error");
    png_longjmp(png, 1);
  }
  static void OnWarning(png_structp, png_const_charp) {}
  static void OnFlush(png_structp) {}

  // No exception may cross libpng: a failed write is kept and raised once libpng has returned.
  static void OnWrite(png_structp png, png_bytep data, size_t size) {
    auto* self = static_cast<PngRowWriter*>(png_get_io_ptr(png));
    if (!self->Gather(data, size)) png_error(png, "write failed");
  }
  bool Gather(const std::uint8_t* data, std::size_t size) {
    try {
      Pending_.insert(Pending_.end(), data, data + size);
      if (Pending_.size() >= BufferBytes_) Flush();
      return true;
    } catch (...) {
      WriteFailure_ = std::current_exception();
      return false;
    }
  }

  AtomicFileWriter& File_;
  int Width_;
  int Height_;
  PixelLayout Layout_;
  std::size_t BufferBytes_;
  WriteHandles Handles_;
  std::vector<std::uint8_t> Icc_;  // the iCCP chunk's data
  std::vector<std::uint8_t> Pending_;
  std::exception_ptr WriteFailure_;
  std::array<char, 256> Message_{};
  int Written_ = 0;
};

}  // namespace

std::unique_ptr<RowReader> OpenPngRows(ReadableFile file, const ReadLimits& limits) {
  return std::make_unique<PngRowReader>(std::move(file), limits);
}

std::unique_ptr<RowWriter> MakePngWriter(AtomicFileWriter& file, int width, int height,
                                         const RowWriterSettings& settings) {
  return std::make_unique<PngRowWriter>(file, width, height, settings);
}

PixelLayout PngStoredLayout(PixelLayout rows) { return rows; }

}  // namespace tarvik
