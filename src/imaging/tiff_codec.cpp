#include "imaging/tiff_codec.h"

#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/jpeg_image.h"
#include "util/error.h"
#include "util/files.h"

namespace tarvik {
namespace {

constexpr const char* InvalidTiff = "TIFF image is not valid";
// As PNG's reader: a side of at most a million pixels. A row of 1-bit samples, widened to a
// byte or more a pixel, would otherwise take a thousand times its stored data, and every band
// of such rows held for a cut as much again.
constexpr std::uint32_t MaxTiffSide = 1'000'000;

[[noreturn]] void Invalid(std::string detail) { throw Error(InvalidTiff, std::move(detail)); }

// libtiff prints to stderr unless told otherwise; each file's own handlers take its messages.
void SilenceLibtiff() {
  static const bool silenced = [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    return true;
  }();
  (void)silenced;
}

// What libtiff said about one file.
struct Diagnostics {
  std::string FirstError;
  // A warning that the data stops before the picture does (libjpeg's premature end, a fax
  // strip's), which libtiff passes over by filling the rest: we take it as a failure.
  std::string DataEnd;

  void Clear() {
    FirstError.clear();
    DataEnd.clear();
  }
  // The reason to give for a call that failed.
  std::string Reason(const char* fallback) const {
    if (!FirstError.empty()) return FirstError;
    if (!DataEnd.empty()) return DataEnd;
    return fallback;
  }
};

std::string LibtiffMessage(const char* module, const char* format, va_list args) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  if (module == nullptr || *module == '\0') return text;
  return std::string(module) + ": " + text;
}

int OnError(TIFF*, void* user, const char* module, const char* format, va_list args) {
  auto& said = *static_cast<Diagnostics*>(user);
  if (said.FirstError.empty()) said.FirstError = LibtiffMessage(module, format, args);
  return 1;
}

int OnWarning(TIFF*, void* user, const char* module, const char* format, va_list args) {
  auto& said = *static_cast<Diagnostics*>(user);
  const std::string text = LibtiffMessage(module, format, args);
  if (said.DataEnd.empty() && (text.find("Premature end of JPEG file") != std::string::npos ||
                               text.find("Premature EOF") != std::string::npos)) {
    said.DataEnd = text;
  }
  return 1;
}

struct FreeOptions {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};
struct CloseTiff {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffHandle = std::unique_ptr<TIFF, CloseTiff>;

std::unique_ptr<TIFFOpenOptions, FreeOptions> MakeOptions(Diagnostics& said, std::int64_t maxAlloc) {
  std::unique_ptr<TIFFOpenOptions, FreeOptions> options(TIFFOpenOptionsAlloc());
  if (!options) throw Error("Out of memory");
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), OnError, &said);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), OnWarning, &said);
  if (maxAlloc > 0) TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(maxAlloc));
  return options;
}

// The file libtiff reads, by position, through the reader's descriptor.
struct Source {
  int Fd = -1;
  std::uint64_t Size = 0;
  std::uint64_t Position = 0;
};

tmsize_t SourceRead(thandle_t handle, void* data, tmsize_t size) {
  auto& source = *static_cast<Source*>(handle);
  auto* out = static_cast<char*>(data);
  tmsize_t done = 0;
  while (done < size) {
    if (source.Position > static_cast<std::uint64_t>(INT64_MAX)) return -1;
    const ssize_t n =
        ::pread(source.Fd, out + done, static_cast<std::size_t>(size - done), static_cast<off_t>(source.Position));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += n;
    source.Position += static_cast<std::uint64_t>(n);
  }
  return done;
}

tmsize_t NoWrite(thandle_t, void*, tmsize_t) { return -1; }

// libtiff passes backward offsets as their two's complement, which unsigned sums undo.
toff_t SourceSeek(thandle_t handle, toff_t offset, int whence) {
  auto& source = *static_cast<Source*>(handle);
  const std::uint64_t base = whence == SEEK_CUR ? source.Position : whence == SEEK_END ? source.Size : 0;
  source.Position = base + offset;
  return source.Position;
}

int NoClose(thandle_t) { return 0; }
toff_t SourceSize(thandle_t handle) { return static_cast<Source*>(handle)->Size; }
int NoMap(thandle_t, void**, toff_t*) { return 0; }
void NoUnmap(thandle_t, void*, toff_t) {}

// How many decoded bytes one stored byte can give at most, by compression.
std::uint64_t MaxExpansion(std::uint16_t compression) {
  switch (compression) {
    case COMPRESSION_NONE: return 1;
    case COMPRESSION_PACKBITS: return 64;  // a two-byte run repeats a byte 128 times
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
      return 1032;  // deflate's own bound
    // A 12-bit code stands for a string of at most about 3,840 bytes.
    case COMPRESSION_LZW: return 4096;
    // A blank fax row takes a bit or two at any width: a page 2 to 4 thousand pixels wide
    // reaches several thousand to one.
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
    case COMPRESSION_JBIG: return 16384;
    default: return 2000;
  }
}

// How the stored samples of a pixel are read into the rows' layout.
struct Samples {
  int Bits = 8;
  int PerPixel = 1;
  int Colour = 1;  // colour samples read: 1 (grey or palette index) or 3
  int Alpha = -1;  // which sample is alpha; -1 for none
  bool Associated = false;
  bool Invert = false;  // white is 0
  bool Separate = false;
  bool Paletted = false;
  std::vector<std::uint8_t> Palette;  // R, G, B of each index, 8 bits each

  // The samples a reading needs, in the order planes are given for separate planes.
  std::vector<int> Used() const {
    std::vector<int> used;
    for (int s = 0; s < Colour; ++s) used.push_back(s);
    if (Alpha >= 0) used.push_back(Alpha);
    return used;
  }
};

PixelLayout LayoutOf(const Samples& samples) {
  const int channels = (samples.Paletted || samples.Colour == 3 ? 3 : 1) + (samples.Alpha >= 0 ? 1 : 0);
  return PixelLayout{channels, samples.Bits == 16 && !samples.Paletted ? 16 : 8};
}

template <int Bits>
std::uint32_t SampleAt(const std::uint8_t* p, std::size_t k) {
  if constexpr (Bits == 8) {
    return p[k];
  } else if constexpr (Bits == 16) {
    std::uint16_t v;
    std::memcpy(&v, p + 2 * k, 2);
    return v;
  } else {
    const std::size_t bit = k * Bits;
    return (p[bit >> 3] >> (8 - Bits - static_cast<int>(bit & 7))) & ((1u << Bits) - 1);
  }
}

void Put(std::uint8_t* out, int index, int depth, std::uint32_t value) {
  if (depth == 8) {
    out[index] = static_cast<std::uint8_t>(value);
  } else {
    const auto v = static_cast<std::uint16_t>(value);
    std::memcpy(out + 2 * index, &v, 2);
  }
}

// Straight alpha from premultiplied samples of `top` at most.
std::uint32_t Unpremultiply(std::uint32_t colour, std::uint32_t alpha, std::uint32_t top) {
  if (alpha == 0) return 0;
  const std::uint64_t v = (std::uint64_t{colour} * top + alpha / 2) / alpha;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, top));
}

// Converts count pixels of stored samples into rows of LayoutOf(samples). planes holds one
// pointer (interleaved samples) or, for separate planes, one for each sample of Used().
template <int Bits>
void ConvertRun(const Samples& s, const std::uint8_t* const* planes, int count, std::uint8_t* out) {
  constexpr std::uint32_t StoredTop = (1u << Bits) - 1;
  const PixelLayout layout = LayoutOf(s);
  const int depth = layout.Depth;
  const std::uint32_t top = depth == 16 ? 65535 : 255;
  // Samples below 8 bits widen to 8; 16-bit ones narrow to 8 only beside a palette.
  auto scale = [&](std::uint32_t v) -> std::uint32_t {
    if constexpr (Bits < 8) return v * 255 / StoredTop;
    if (Bits == 16 && depth == 8) return (v * 255 + 32767) / 65535;
    return v;
  };
  const int alphaPlane = s.Colour;  // its place among Used()
  const int channels = layout.Channels;
  std::uint32_t c[4] = {};
  for (int i = 0; i < count; ++i, out += layout.PixelBytes()) {
    auto get = [&](int sample, int plane) -> std::uint32_t {
      return s.Separate ? SampleAt<Bits>(planes[plane], static_cast<std::size_t>(i))
                        : SampleAt<Bits>(planes[0], static_cast<std::size_t>(i) * s.PerPixel + sample);
    };
    if (s.Paletted) {
      const std::uint8_t* entry = s.Palette.data() + 3 * static_cast<std::size_t>(get(0, 0));
      c[0] = entry[0];
      c[1] = entry[1];
      c[2] = entry[2];
    } else {
      for (int k = 0; k < s.Colour; ++k) {
        const std::uint32_t v = get(k, k);
        c[k] = scale(s.Invert ? StoredTop - v : v);
      }
    }
    const int colours = channels - (s.Alpha >= 0 ? 1 : 0);
    if (s.Alpha >= 0) {
      const std::uint32_t a = scale(get(s.Alpha, alphaPlane));
      if (s.Associated) {
        for (int k = 0; k < colours; ++k) c[k] = Unpremultiply(c[k], a, top);
      }
      c[colours] = a;
    }
    for (int k = 0; k < channels; ++k) Put(out, k, depth, c[k]);
  }
}

void Convert(const Samples& s, const std::uint8_t* const* planes, int count, std::uint8_t* out) {
  switch (s.Bits) {
    case 1: ConvertRun<1>(s, planes, count, out); break;
    case 2: ConvertRun<2>(s, planes, count, out); break;
    case 4: ConvertRun<4>(s, planes, count, out); break;
    case 8: ConvertRun<8>(s, planes, count, out); break;
    default: ConvertRun<16>(s, planes, count, out); break;
  }
}

// libtiff's RGBA raster: R, G, B, A from the low byte up, alpha premultiplied.
void ConvertRgba(const std::uint32_t* in, int count, bool alpha, std::uint8_t* out) {
  for (int i = 0; i < count; ++i) {
    const std::uint32_t p = in[i];
    const std::uint32_t a = p >> 24;
    for (int k = 0; k < 3; ++k) {
      const std::uint32_t v = (p >> (8 * k)) & 0xff;
      *out++ = static_cast<std::uint8_t>(alpha ? Unpremultiply(v, a, 255) : v);
    }
    if (alpha) *out++ = static_cast<std::uint8_t>(a);
  }
}

struct EndRgbaImage {
  void operator()(TIFFRGBAImage* image) const {
    TIFFRGBAImageEnd(image);
    delete image;
  }
};

// How the rows come out of the file.
enum class Reading {
  Scanlines,  // stripped, interleaved: a row at a time, whatever the strip's height
  Strips,     // stripped, separate planes: a strip of each plane
  Tiles,      // a row of tiles
  Rgba,       // kinds we do not read ourselves, through libtiff's RGBA reader, a strip or tile row
};

int ClampedInt(std::uint64_t v) { return static_cast<int>(std::min<std::uint64_t>(v, INT_MAX)); }

class TiffReader final : public RowReader {
 public:
  TiffReader(ReadableFile file, const ReadLimits& limits) : File_(std::move(file)) {
    NamingFile(File_.Path(), [&] { Open(limits); });
  }

  int Width() const override { return Width_; }
  int Height() const override { return Height_; }
  PixelLayout Layout() const override { return Layout_; }
  const JpegMetadata* SourceMetadata() const override { return &Metadata_; }

  void ReadRows(std::uint8_t* const* rows, int count) override {
    NamingFile(File_.Path(), [&] {
      if (Failure_) std::rethrow_exception(Failure_);
      try {
        count = std::clamp(count, 0, Height_ - RowsDone_);
        for (int i = 0; i < count; ++i, ++RowsDone_) ReadRow(RowsDone_, rows[i]);
      } catch (...) {
        Failure_ = std::current_exception();
        throw;
      }
    });
  }

 private:
  void Open(const ReadLimits& limits) {
    SilenceLibtiff();
    Source_.Fd = File_.Fd();
    Source_.Size = static_cast<std::uint64_t>(std::max<std::int64_t>(File_.Size(), 0));
    const std::int64_t fileBytes = static_cast<std::int64_t>(Source_.Size);
    {
      auto options = MakeOptions(Said_, limits.HeldBytes(fileBytes));
      Tif_.reset(TIFFClientOpenExt("", "rm", &Source_, SourceRead, NoWrite, SourceSeek, NoClose, SourceSize, NoMap,
                                   NoUnmap, options.get()));
    }
    if (!Tif_) Invalid(Said_.Reason("not a TIFF file"));
    TIFF* tif = Tif_.get();
    // Only the first picture is read, but a file whose chain of pictures loops is damaged.
    if (ChainLoops()) Invalid("the chain of directories loops");

    std::uint32_t width = 0, height = 0;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) ||
        width == 0 || height == 0) {
      Invalid("no picture size");
    }
    if (width > MaxTiffSide || height > MaxTiffSide) {
      Invalid(std::to_string(width) + "x" + std::to_string(height) + " pixels: a side of more than " +
              std::to_string(MaxTiffSide) + " pixels");
    }
    Width_ = static_cast<int>(width);
    Height_ = static_cast<int>(height);
    ReadMetadata();

    std::uint16_t compression = COMPRESSION_NONE, format = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    if (format != SAMPLEFORMAT_UINT && format != SAMPLEFORMAT_VOID) Invalid("unsupported sample format");
    if (compression == COMPRESSION_OJPEG) Invalid("unsupported compression (old-style JPEG)");
    if (!TIFFIsCODECConfigured(compression)) Invalid("unsupported compression " + std::to_string(compression));

    Tiled_ = TIFFIsTiled(tif) != 0;
    CheckStoredData(compression, fileBytes);

    const bool direct = ReadSamples(compression);
    if (!direct) BeginRgba();
    CheckHeld(limits, fileBytes);
  }

  // Reads `bytes` (2, 4 or 8) at offset in the file's byte order; false past its end.
  bool ReadNumber(std::uint64_t offset, int bytes, std::uint64_t& value) const {
    std::uint8_t b[8];
    const auto n = static_cast<std::size_t>(bytes);
    if (offset > Source_.Size || Source_.Size - offset < n) return false;
    if (::pread(Source_.Fd, b, n, static_cast<off_t>(offset)) != static_cast<ssize_t>(n)) return false;
    const bool bigEndian = TIFFIsBigEndian(Tif_.get()) != 0;
    value = 0;
    for (std::size_t i = 0; i < n; ++i) value |= std::uint64_t{b[bigEndian ? i : n - 1 - i]} << (8 * (n - 1 - i));
    return true;
  }

  // Follows the chain of directories from the first, as far as MaxWalkedDirectories: libtiff's
  // own walk takes seconds and a hundred megabytes over a million of them. A link that cannot
  // be read ends the chain, as libtiff takes it.
  bool ChainLoops() const {
    constexpr std::size_t MaxWalkedDirectories = 65536;
    const bool big = TIFFIsBigTIFF(Tif_.get()) != 0;
    const int countBytes = big ? 8 : 2, entryBytes = big ? 20 : 12, linkBytes = big ? 8 : 4;
    std::unordered_set<std::uint64_t> seen;
    std::uint64_t offset = TIFFCurrentDirOffset(Tif_.get());
    while (offset != 0 && seen.size() < MaxWalkedDirectories) {
      if (!seen.insert(offset).second) return true;
      std::uint64_t entries = 0;
      if (!ReadNumber(offset, countBytes, entries) || entries > Source_.Size) return false;
      if (!ReadNumber(offset + countBytes + entries * entryBytes, linkBytes, offset)) return false;
    }
    return false;
  }

  void ReadMetadata() {
    TIFF* tif = Tif_.get();
    std::uint32_t iccBytes = 0;
    void* icc = nullptr;
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &iccBytes, &icc) && icc && iccBytes > 0) {
      if (iccBytes > MaxIccProfileBytes) {
        Metadata_.DroppedIccBytes = iccBytes;
      } else {
        const auto* bytes = static_cast<const std::uint8_t*>(icc);
        Metadata_.Icc.assign(bytes, bytes + iccBytes);
      }
    }
    std::uint16_t orientation = 1;
    if (TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation) && orientation >= 1 && orientation <= 8) {
      Metadata_.Orientation = orientation;
    }
  }

  // Refuses, before anything is decoded, strips or tiles the file cannot hold and stored data
  // too short for the rows it declares.
  void CheckStoredData(std::uint16_t compression, std::int64_t fileBytes) {
    TIFF* tif = Tif_.get();
    const char* pieces = Tiled_ ? "tile" : "strip";
    Pieces_ = Tiled_ ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    if (Pieces_ == 0) Invalid(std::string("no ") + pieces + "s");
    // Beyond the few a directory entry holds inline, each takes at least four bytes of offsets
    // and counts.
    if (Pieces_ > 4 && std::uint64_t{Pieces_} * 4 > Source_.Size) {
      Invalid(std::to_string(Pieces_) + " " + pieces + "s in a file of " + std::to_string(fileBytes) + " bytes");
    }
    std::uint64_t stored = 0;
    for (std::uint32_t i = 0; i < Pieces_; ++i) {
      int failed = 0;
      const std::uint64_t offset = TIFFGetStrileOffsetWithErr(tif, i, &failed);
      const std::uint64_t bytes = TIFFGetStrileByteCountWithErr(tif, i, &failed);
      if (failed) Invalid(Said_.Reason("unreadable strip offsets"));
      if (bytes == 0) Invalid(std::string(pieces) + " " + std::to_string(i) + " is empty");
      if (offset > Source_.Size || bytes > Source_.Size - offset) {
        Invalid(std::string(pieces) + " " + std::to_string(i) + " lies beyond the end of the file");
      }
      MaxPieceBytes_ = std::max(MaxPieceBytes_, bytes);
      stored += bytes;
    }
    std::uint16_t planar = PLANARCONFIG_CONTIG, perPixel = 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &perPixel);
    const std::uint64_t planes = planar == PLANARCONFIG_SEPARATE ? perPixel : 1;
    const std::uint64_t pieceSize = Tiled_ ? TIFFTileSize64(tif)
                                           : TIFFVStripSize64(tif, static_cast<std::uint32_t>(Height_));
    if (pieceSize == 0) Invalid(Said_.Reason("bad sample layout"));
    const std::uint64_t count = Tiled_ ? Pieces_ : planes;
    if (pieceSize > UINT64_MAX / count) Invalid("picture too large");
    const std::uint64_t decoded = pieceSize * count;
    const std::uint64_t ratio = MaxExpansion(compression);
    const std::uint64_t slack = ratio == 1 ? 0 : 1024;
    if (decoded > slack && (decoded - slack + ratio - 1) / ratio > stored) {
      Invalid("the stored data (" + std::to_string(stored) + " bytes) cannot hold the " + std::to_string(decoded) +
              " bytes of pixels declared");
    }
  }

  // Reads how the samples lie for the kinds read here; false for those left to libtiff's RGBA
  // reader.
  bool ReadSamples(std::uint16_t compression) {
    TIFF* tif = Tif_.get();
    std::uint16_t bits = 1, perPixel = 1, planar = PLANARCONFIG_CONTIG, photometric = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &perPixel);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) Invalid("no photometric interpretation");
    Samples& s = Samples_;
    s.Bits = bits;
    s.PerPixel = perPixel;
    s.Separate = planar == PLANARCONFIG_SEPARATE;
    const bool small = bits == 1 || bits == 2 || bits == 4;
    const bool whole = bits == 8 || bits == 16;
    switch (photometric) {
      case PHOTOMETRIC_MINISBLACK:
      case PHOTOMETRIC_MINISWHITE:
        if (!small && !whole) return false;
        s.Invert = photometric == PHOTOMETRIC_MINISWHITE;
        break;
      case PHOTOMETRIC_PALETTE:
        if (!small && !whole) return false;
        s.Paletted = true;
        break;
      case PHOTOMETRIC_RGB:
        if (!whole) return false;
        s.Colour = 3;
        break;
      case PHOTOMETRIC_YCBCR:
        // libjpeg turns these into RGB itself; other YCbCr goes through the RGBA reader.
        if (compression != COMPRESSION_JPEG || s.Separate || bits != 8 || perPixel != 3) return false;
        if (!TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB)) Invalid(Said_.Reason("bad JPEG tables"));
        s.Colour = 3;
        break;
      default: return false;
    }
    if (s.PerPixel < s.Colour) Invalid("too few samples per pixel");
    if (s.Paletted) ReadPalette();
    if (s.PerPixel > s.Colour) {
      // The first extra sample is alpha, straight unless marked premultiplied, as ImageMagick
      // takes it: also one of no stated kind, and a single extra sample the file does not list.
      std::uint16_t extras = 0;
      std::uint16_t* kinds = nullptr;
      const bool listed = TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extras, &kinds) && extras > 0 && kinds;
      if (listed || s.PerPixel == s.Colour + 1) {
        s.Alpha = s.Colour;
        s.Associated = listed && kinds[0] == EXTRASAMPLE_ASSOCALPHA;
      }
    }
    Layout_ = LayoutOf(s);
    Reading_ = Tiled_ ? Reading::Tiles : s.Separate ? Reading::Strips : Reading::Scanlines;
    return true;
  }

  void ReadPalette() {
    std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (!TIFFGetField(Tif_.get(), TIFFTAG_COLORMAP, &red, &green, &blue) || !red || !green || !blue) {
      Invalid("a palette picture without a colour map");
    }
    const std::size_t entries = std::size_t{1} << Samples_.Bits;
    // Some writers store 8-bit values in the 16-bit map; libtiff's own reader takes them so too.
    bool eightBit = true;
    for (std::size_t i = 0; i < entries && eightBit; ++i) eightBit = red[i] < 256 && green[i] < 256 && blue[i] < 256;
    Samples_.Palette.resize(entries * 3);
    for (std::size_t i = 0; i < entries; ++i) {
      const std::uint16_t rgb[3] = {red[i], green[i], blue[i]};
      for (int k = 0; k < 3; ++k) {
        Samples_.Palette[3 * i + static_cast<std::size_t>(k)] =
            static_cast<std::uint8_t>(eightBit ? rgb[k] : (rgb[k] * 255u + 32767) / 65535);
      }
    }
  }

  void BeginRgba() {
    TIFF* tif = Tif_.get();
    char reason[1024] = "";
    if (!TIFFRGBAImageOK(tif, reason)) Invalid(std::string("unsupported kind of picture (") + reason + ")");
    std::unique_ptr<TIFFRGBAImage, EndRgbaImage> image(new TIFFRGBAImage{});
    // Ending what Begin left after a failure is harmless: it frees what is set and clears it.
    if (!TIFFRGBAImageBegin(image.get(), tif, 1, reason)) {
      Invalid(std::string("unsupported kind of picture (") + reason + ")");
    }
    // Rows as stored: no turn for the orientation tag, which the rows' reader applies.
    image->orientation = ORIENTATION_TOPLEFT;
    image->req_orientation = ORIENTATION_TOPLEFT;
    RgbaAlpha_ = image->alpha != 0;
    Rgba_ = std::move(image);
    Layout_ = PixelLayout{RgbaAlpha_ ? 4 : 3, 8};
    Reading_ = Reading::Rgba;
  }

  // Allocates what a reading holds, after checking it against the limits.
  void CheckHeld(const ReadLimits& limits, std::int64_t fileBytes) {
    TIFF* tif = Tif_.get();
    std::uint32_t rowsPerStrip = 0, tileWidth = 0, tileHeight = 0;
    if (Tiled_) {
      TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth);
      TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileHeight);
      if (tileWidth == 0 || tileHeight == 0) Invalid("no tile size");
      TileWidth_ = tileWidth;
      BandRows_ = std::min(tileHeight, static_cast<std::uint32_t>(Height_));
    } else {
      TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
      BandRows_ = std::clamp<std::uint32_t>(rowsPerStrip, 1, static_cast<std::uint32_t>(Height_));
    }
    const std::uint64_t across =
        Tiled_ ? (std::uint64_t{static_cast<std::uint32_t>(Width_)} + tileWidth - 1) / tileWidth : 1;
    const std::uint64_t planes = Reading_ == Reading::Rgba ? 0 : Samples_.Separate ? Samples_.Used().size() : 1;
    // libtiff reads a strip or tile's stored bytes whole before decoding it.
    std::uint64_t held = MaxPieceBytes_;
    std::uint64_t heldWidth = static_cast<std::uint64_t>(Width_), heldRows = BandRows_;
    std::string what = "a strip of its pixels";
    switch (Reading_) {
      case Reading::Scanlines:
        heldRows = 1;
        PieceBytes_ = static_cast<std::uint64_t>(TIFFScanlineSize64(tif));
        held += PieceBytes_;
        what = "a row of its pixels";
        break;
      case Reading::Strips:
        PieceBytes_ = static_cast<std::uint64_t>(TIFFStripSize64(tif));
        held += Mul(PieceBytes_, planes);
        break;
      case Reading::Tiles:
        heldWidth = across * tileWidth;
        PieceBytes_ = static_cast<std::uint64_t>(TIFFTileSize64(tif));
        held += Mul(PieceBytes_, Mul(planes, across));
        what = "a row of its tiles";
        break;
      case Reading::Rgba: {
        // The raster, and libtiff's buffer of a strip or a tile of every plane.
        const std::uint64_t piece = Tiled_ ? TIFFTileSize64(tif) : TIFFStripSize64(tif);
        held += Mul(Mul(heldWidth, heldRows), 4) + Mul(piece, 4);
        break;
      }
    }
    if (PieceBytes_ == 0 && Reading_ != Reading::Rgba) Invalid(Said_.Reason("bad sample layout"));
    CheckPixels(ClampedInt(heldWidth), ClampedInt(heldRows), limits.MaxPixels);
    CheckHeldBytes(static_cast<std::int64_t>(std::min<std::uint64_t>(held, INT64_MAX)), fileBytes, limits, what);

    switch (Reading_) {
      case Reading::Scanlines: Band_.assign(1, std::vector<std::uint8_t>(PieceBytes_)); break;
      case Reading::Strips:
      case Reading::Tiles:
        Band_.assign(static_cast<std::size_t>(planes * across), std::vector<std::uint8_t>(PieceBytes_));
        break;
      case Reading::Rgba: Raster_.resize(static_cast<std::size_t>(heldWidth * heldRows)); break;
    }
    Planes_.resize(std::max<std::size_t>(1, static_cast<std::size_t>(planes)));
  }

  static std::uint64_t Mul(std::uint64_t a, std::uint64_t b) {
    return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
  }

  [[noreturn]] void DecodeFailed(const char* what) { Invalid(Said_.Reason(what)); }
  void CheckDataEnd() {
    if (!Said_.DataEnd.empty()) Invalid(Said_.DataEnd);
  }

  void ReadRow(int y, std::uint8_t* out) {
    TIFF* tif = Tif_.get();
    Said_.Clear();
    if (Reading_ == Reading::Scanlines) {
      if (TIFFReadScanline(tif, Band_[0].data(), static_cast<std::uint32_t>(y), 0) < 0)
        DecodeFailed("cannot decode a row");
      CheckDataEnd();
      Planes_[0] = Band_[0].data();
      Convert(Samples_, Planes_.data(), Width_, out);
      return;
    }
    if (BandTop_ < 0 || y >= BandTop_ + static_cast<int>(BandRows_)) LoadBand(y - y % static_cast<int>(BandRows_));
    const std::size_t r = static_cast<std::size_t>(y - BandTop_);
    if (Reading_ == Reading::Rgba) {
      ConvertRgba(Raster_.data() + r * static_cast<std::size_t>(Width_), Width_, RgbaAlpha_, out);
      return;
    }
    const std::size_t planes = Planes_.size();
    if (Reading_ == Reading::Strips) {
      const std::size_t rowBytes = static_cast<std::size_t>(TIFFScanlineSize64(tif));
      for (std::size_t p = 0; p < planes; ++p) Planes_[p] = Band_[p].data() + r * rowBytes;
      Convert(Samples_, Planes_.data(), Width_, out);
      return;
    }
    const std::size_t rowBytes = static_cast<std::size_t>(TIFFTileRowSize64(tif));
    const std::size_t pixelBytes = static_cast<std::size_t>(Layout_.PixelBytes());
    for (std::size_t x = 0, column = 0; x < static_cast<std::size_t>(Width_); x += TileWidth_, ++column) {
      for (std::size_t p = 0; p < planes; ++p) Planes_[p] = Band_[column * planes + p].data() + r * rowBytes;
      const int count = static_cast<int>(std::min<std::size_t>(TileWidth_, static_cast<std::size_t>(Width_) - x));
      Convert(Samples_, Planes_.data(), count, out + x * pixelBytes);
    }
  }

  void LoadBand(int top) {
    TIFF* tif = Tif_.get();
    const auto rows = static_cast<std::uint32_t>(std::min<int>(static_cast<int>(BandRows_), Height_ - top));
    BandTop_ = -1;
    if (Reading_ == Reading::Rgba) {
      Rgba_->row_offset = top;
      Rgba_->col_offset = 0;
      if (!TIFFRGBAImageGet(Rgba_.get(), Raster_.data(), static_cast<std::uint32_t>(Width_), rows)) {
        DecodeFailed("cannot decode a strip");
      }
    } else if (Reading_ == Reading::Strips) {
      const std::vector<int> used = Samples_.Used();
      const std::uint32_t perPlane = TIFFNumberOfStrips(tif) / static_cast<std::uint32_t>(Samples_.PerPixel);
      const std::uint32_t strip = static_cast<std::uint32_t>(top) / BandRows_;
      const auto bytes = static_cast<tmsize_t>(TIFFVStripSize64(tif, rows));
      for (std::size_t p = 0; p < used.size(); ++p) {
        const std::uint32_t index = static_cast<std::uint32_t>(used[p]) * perPlane + strip;
        if (TIFFReadEncodedStrip(tif, index, Band_[p].data(), bytes) != bytes) DecodeFailed("cannot decode a strip");
      }
    } else {
      const std::vector<int> used = Samples_.Separate ? Samples_.Used() : std::vector<int>{0};
      const auto bytes = static_cast<tmsize_t>(PieceBytes_);
      for (std::size_t x = 0, column = 0; x < static_cast<std::size_t>(Width_); x += TileWidth_, ++column) {
        for (std::size_t p = 0; p < used.size(); ++p) {
          const std::uint32_t tile = TIFFComputeTile(tif, static_cast<std::uint32_t>(x),
                                                     static_cast<std::uint32_t>(top), 0,
                                                     static_cast<std::uint16_t>(used[p]));
          if (TIFFReadEncodedTile(tif, tile, Band_[column * used.size() + p].data(), bytes) != bytes) {
            DecodeFailed("cannot decode a tile");
          }
        }
      }
    }
    CheckDataEnd();
    BandTop_ = top;
  }

  ReadableFile File_;
  Source Source_;
  Diagnostics Said_;
  TiffHandle Tif_;  // after what its procedures and handlers use
  std::unique_ptr<TIFFRGBAImage, EndRgbaImage> Rgba_;
  int Width_ = 0;
  int Height_ = 0;
  PixelLayout Layout_;
  JpegMetadata Metadata_;
  Samples Samples_;
  bool Tiled_ = false;
  bool RgbaAlpha_ = false;
  Reading Reading_ = Reading::Scanlines;
  std::uint32_t Pieces_ = 0;
  std::uint64_t MaxPieceBytes_ = 0;
  std::uint64_t PieceBytes_ = 0;  // decoded bytes of a row, strip or tile of one plane
  std::uint32_t BandRows_ = 1;
  std::size_t TileWidth_ = 0;
  // The decoded strips or tiles of the band from BandTop_ on: for each tile column, each plane.
  std::vector<std::vector<std::uint8_t>> Band_;
  std::vector<std::uint32_t> Raster_;
  std::vector<const std::uint8_t*> Planes_;
  int BandTop_ = -1;
  int RowsDone_ = 0;
  std::exception_ptr Failure_;
};

// The file libtiff writes, at a position it keeps: it seeks back to fill in offsets.
struct Sink {
  AtomicFileWriter* File = nullptr;
  std::uint64_t Position = 0;
  std::uint64_t Size = 0;
  std::exception_ptr Failure;  // no exception may cross libtiff: kept and raised after it returns
};

tmsize_t SinkWrite(thandle_t handle, void* data, tmsize_t size) {
  auto& sink = *static_cast<Sink*>(handle);
  if (sink.Failure || size < 0) return -1;
  try {
    sink.File->WriteAt(sink.Position, data, static_cast<std::size_t>(size));
  } catch (...) {
    sink.Failure = std::current_exception();
    return -1;
  }
  sink.Position += static_cast<std::uint64_t>(size);
  sink.Size = std::max(sink.Size, sink.Position);
  return size;
}

tmsize_t NoRead(thandle_t, void*, tmsize_t) { return -1; }

toff_t SinkSeek(thandle_t handle, toff_t offset, int whence) {
  auto& sink = *static_cast<Sink*>(handle);
  const std::uint64_t base = whence == SEEK_CUR ? sink.Position : whence == SEEK_END ? sink.Size : 0;
  sink.Position = base + offset;
  return sink.Position;
}

toff_t SinkSize(thandle_t handle) { return static_cast<Sink*>(handle)->Size; }

// Strips of about this many bytes: small enough for a writer among many open at once, large
// enough that deflate loses almost nothing at each strip's fresh start.
constexpr std::size_t StripBytes = std::size_t{128} << 10;
// Above this many bytes of pixels a file is written as BigTIFF: compressed data that does not
// shrink could then pass the 4 GB a classic file can address.
constexpr std::uint64_t BigTiffAbove = std::uint64_t{7} << 29;

class TiffWriter final : public RowWriter {
 public:
  TiffWriter(AtomicFileWriter& file, int width, int height, const RowWriterSettings& settings)
      : Height_(height), Layout_(settings.Layout) {
    SilenceLibtiff();
    if (width <= 0 || height <= 0) Invalid("cannot write a picture of no pixels");
    if ((Layout_.Channels < 1 || Layout_.Channels > 4) || (Layout_.Depth != 8 && Layout_.Depth != 16)) {
      Invalid("cannot write this pixel layout");
    }
    Sink_.File = &file;
    RowBytes_ = Layout_.RowBytes(width);
    const bool big = static_cast<std::uint64_t>(RowBytes_) * static_cast<std::uint64_t>(height) > BigTiffAbove;
    {
      auto options = MakeOptions(Said_, 0);
      Tif_.reset(TIFFClientOpenExt("", big ? "w8" : "w", &Sink_, NoRead, SinkWrite, SinkSeek, NoClose, SinkSize, NoMap,
                                   NoUnmap, options.get()));
    }
    if (!Tif_) Fail();
    RowsPerStrip_ =
        static_cast<int>(std::clamp<std::size_t>(StripBytes / RowBytes_, 1, static_cast<std::size_t>(height)));
    TIFF* tif = Tif_.get();
    const bool colour = Layout_.Colour();
    bool set = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width)) &&
               TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height)) &&
               TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, Layout_.Depth) &&
               TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, Layout_.Channels) &&
               TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, colour ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK) &&
               TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
               TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT) &&
               TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(RowsPerStrip_)) &&
               TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE) &&
               TIFFSetField(tif, TIFFTAG_ZIPQUALITY, 6) && TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    if (set && Layout_.HasAlpha()) {
      const std::uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
      set = TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    const auto& icc = settings.Markers.Icc;
    if (set && !icc.empty())
      set = TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(icc.size()), icc.data());
    if (!set) Fail();
    Strip_.resize(RowBytes_ * static_cast<std::size_t>(RowsPerStrip_));
  }

  void WriteRows(const std::uint8_t* const* rows, int count) override {
    count = std::min(count, Height_ - Written_);
    for (int i = 0; i < count; ++i) {
      std::memcpy(Strip_.data() + RowBytes_ * static_cast<std::size_t>(Pending_), rows[i], RowBytes_);
      ++Pending_;
      ++Written_;
      if (Pending_ == RowsPerStrip_ || Written_ == Height_) FlushStrip();
    }
  }

  void Finish() override {
    if (!Tif_) return;
    if (Written_ < Height_) Invalid("cannot write: fewer rows given than the picture has");
    if (!TIFFWriteDirectory(Tif_.get())) Fail();
    Tif_.reset();
    if (Sink_.Failure) std::rethrow_exception(Sink_.Failure);
  }

 private:
  void FlushStrip() {
    const auto bytes = static_cast<tmsize_t>(RowBytes_ * static_cast<std::size_t>(Pending_));
    // The predictor works in place: the buffer is ours to spoil.
    if (TIFFWriteEncodedStrip(Tif_.get(), StripIndex_, Strip_.data(), bytes) != bytes) Fail();
    ++StripIndex_;
    Pending_ = 0;
  }

  [[noreturn]] void Fail() {
    if (Sink_.Failure) std::rethrow_exception(Sink_.Failure);
    Invalid("cannot write: " + Said_.Reason("libtiff failed"));
  }

  int Height_;
  PixelLayout Layout_;
  std::size_t RowBytes_ = 0;
  int RowsPerStrip_ = 1;
  Sink Sink_;
  Diagnostics Said_;
  TiffHandle Tif_;  // after what its procedures and handlers use
  std::vector<std::uint8_t> Strip_;
  int Pending_ = 0;  // rows in Strip_
  int Written_ = 0;
  std::uint32_t StripIndex_ = 0;
};

}  // namespace

std::unique_ptr<RowReader> OpenTiffRows(ReadableFile file, const ReadLimits& limits) {
  return std::make_unique<TiffReader>(std::move(file), limits);
}

std::unique_ptr<RowWriter> MakeTiffWriter(AtomicFileWriter& file, int width, int height,
                                          const RowWriterSettings& settings) {
  return std::make_unique<TiffWriter>(file, width, height, settings);
}

PixelLayout TiffStoredLayout(PixelLayout rows) { return rows; }

}  // namespace tarvik
