/*
 * Tests the TIFF row reader and writer on pictures generated in memory, comparing sample by sample
 * what was stored with what comes back. One group writes through MakeTiffWriter and reads through
 * OpenTiffRows. A second has libtiff store pictures in forms the writer does not produce and
 * checks the rows the reader gives for them. A third builds damaged files byte by byte and expects
 * an Error with a given message, soon and with nothing on stderr. Picture is the common currency:
 * helpers return the expected one, ReadTiff gives the actual one, and SamePicture compares them. A
 * file has to be committed or closed before it is read back.
 */
#include "imaging/tiff_codec.h"

#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/bitmap.h"
#include "imaging/jpeg_image.h"
#include "support/temp_dir.h"
#include "util/error.h"
#include "util/files.h"

namespace tarvik {
namespace {

using test::TempDir;

// Rows of a picture in a layout, packed.
struct Picture {
  int Width = 0;
  int Height = 0;
  PixelLayout Layout;
  // Height rows of RowBytes() each, first row first, with no padding between them. Samples of 16
  // bits are in the byte order of the machine, since they are copied in and out as std::uint16_t.
  std::vector<std::uint8_t> Bytes;

  std::size_t RowBytes() const { return Layout.RowBytes(Width); }
  // Points into Bytes, so the pointer lasts only while Bytes is not resized. The row number is not
  // checked against Height.
  std::uint8_t* Row(int y) { return Bytes.data() + RowBytes() * static_cast<std::size_t>(y); }
  const std::uint8_t* Row(int y) const { return Bytes.data() + RowBytes() * static_cast<std::size_t>(y); }
  std::uint32_t Sample(int x, int y, int c) const {
    // Pixels are interleaved: in a layout of three 16-bit channels, channel 1 of pixel 2 starts at
    // byte 2 * 6 + 1 * 2 = 14 of its row.
    const std::uint8_t* p = Row(y) + static_cast<std::size_t>(x) * Layout.PixelBytes() + c * Layout.SampleBytes();
    if (Layout.Depth == 8) return *p;
    // Copied rather than read through a cast pointer, because a byte buffer cannot simply be
    // accessed as 16-bit objects.
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
  }
  // Counterpart of Sample with the same addressing. A value wider than the depth loses its high
  // bits, so callers pass values already in range.
  void SetSample(int x, int y, int c, std::uint32_t v) {
    std::uint8_t* p = Row(y) + static_cast<std::size_t>(x) * Layout.PixelBytes() + c * Layout.SampleBytes();
    if (Layout.Depth == 8) {
      *p = static_cast<std::uint8_t>(v);
    } else {
      const auto s = static_cast<std::uint16_t>(v);
      std::memcpy(p, &s, 2);
    }
  }
};

// Gives a picture whose samples are all zero. The size is worked out from p after its width and
// layout are set, as RowBytes reads both.
Picture Blank(int width, int height, PixelLayout layout) {
  Picture p{width, height, layout, {}};
  p.Bytes.resize(p.RowBytes() * static_cast<std::size_t>(height));
  return p;
}

// Every sample differs from its neighbours, over the whole range of the depth.
Picture Pattern(int width, int height, PixelLayout layout) {
  Picture p = Blank(width, height, layout);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < layout.Channels; ++c) {
        // The arithmetic is unsigned so that it may wrap modulo 2^32. The multiplier carries small
        // changes of x, y or c up into the high bits, which is why the sample is taken from the
        // top of the product. Sample 0 of pixel 0,0 is 17 * 2654435761 modulo 2^32 = 2175734977,
        // giving 129 at 8 bits and 33199 at 16.
        const std::uint32_t mixed = (static_cast<std::uint32_t>(x) * 7919u + static_cast<std::uint32_t>(y) * 104729u +
                                     static_cast<std::uint32_t>(c) * 31337u + 17u) *
                                    2654435761u;
        p.SetSample(x, y, c, layout.Depth == 8 ? mixed >> 24 : mixed >> 16);
      }
    }
  }
  return p;
}

// A smooth picture, for lossy coding.
Picture Gradient(int width, int height) {
  Picture p = Blank(width, height, Rgb8Layout);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Red runs from 0 to 255 across the width, green down the height. At width 48, x = 1 gives
      // 255 / 47 = 5 and x = 47 gives 255. The max keeps a picture one pixel wide or high from
      // dividing by zero.
      p.SetSample(x, y, 0, static_cast<std::uint32_t>(x * 255 / std::max(width - 1, 1)));
      p.SetSample(x, y, 1, static_cast<std::uint32_t>(y * 255 / std::max(height - 1, 1)));
      p.SetSample(x, y, 2, 128);
    }
  }
  return p;
}

// Stops at the first sample that differs by more than the tolerance and names it, so a failure
// points at a pixel. A difference equal to the tolerance passes.
testing::AssertionResult SamePicture(const Picture& expected, const Picture& actual, int tolerance = 0) {
  // Checked before any sample, because the loops below use the expected size and channels to index
  // both pictures.
  if (expected.Width != actual.Width || expected.Height != actual.Height || !(expected.Layout == actual.Layout)) {
    return testing::AssertionFailure() << "size or layout differs: " << actual.Width << "x" << actual.Height << " "
                                       << actual.Layout.Channels << "ch/" << actual.Layout.Depth << " vs "
                                       << expected.Width << "x" << expected.Height << " " << expected.Layout.Channels
                                       << "ch/" << expected.Layout.Depth;
  }
  for (int y = 0; y < expected.Height; ++y) {
    for (int x = 0; x < expected.Width; ++x) {
      for (int c = 0; c < expected.Layout.Channels; ++c) {
        // Made signed so that the difference can go below zero; subtracting the unsigned samples
        // would wrap.
        const auto e = static_cast<int>(expected.Sample(x, y, c));
        const auto a = static_cast<int>(actual.Sample(x, y, c));
        if (std::abs(e - a) > tolerance) {
          return testing::AssertionFailure()
                 << "sample " << c << " of pixel " << x << "," << y << " is " << a << ", not " << e;
        }
      }
    }
  }
  return testing::AssertionSuccess();
}

// Reads a file's rows in bands of `band` rows, as the cut does.
Picture ReadTiff(const std::string& path, int band, const ReadLimits& limits = {}) {
  // The picture takes its size and layout from the reader, so a wrong size or layout shows up in
  // SamePicture and not here.
  auto reader = OpenTiffRows(ReadableFile(path), limits);
  Picture p = Blank(reader->Width(), reader->Height(), reader->Layout());
  // Row pointers into p.Bytes, refilled for each band. They stay valid because p is not resized
  // after Blank.
  std::vector<std::uint8_t*> rows;
  for (int y = 0; y < p.Height; y += band) {
    rows.clear();
    // The last band is cut at the height: 5 rows in bands of 3 are asked for as rows 0 to 2, then
    // 3 and 4. A band above the height asks for the whole picture in one call.
    for (int i = y; i < std::min(y + band, p.Height); ++i) rows.push_back(p.Row(i));
    reader->ReadRows(rows.data(), static_cast<int>(rows.size()));
  }
  return p;
}

void WriteTiff(const std::string& path, const Picture& picture, const RowWriterSettings& base = {}, int band = 5) {
  // Markers and other settings come from the caller, but the layout in base is replaced by the
  // stored layout of this picture, so callers need not set it.
  RowWriterSettings settings = base;
  settings.Layout = TiffStoredLayout(picture.Layout);
  // Declared before the writer built on it, and so destroyed after it.
  AtomicFileWriter file(path);
  auto writer = MakeTiffWriter(file, picture.Width, picture.Height, settings);
  std::vector<const std::uint8_t*> rows;
  for (int y = 0; y < picture.Height; y += band) {
    rows.clear();
    for (int i = y; i < std::min(y + band, picture.Height); ++i) rows.push_back(picture.Row(i));
    writer->WriteRows(rows.data(), static_cast<int>(rows.size()));
  }
  // Finish comes once all rows are given, since it throws when some are lacking, and before
  // Commit, so that a file the writer could not complete is not committed.
  writer->Finish();
  file.Commit();
}

// A file written with libtiff itself, closed when the test is done with it.
class LibtiffFile {
 public:
  // TIFFOpen gives null when it cannot open the file, and the constructor does not report it; a
  // test that wants to know compares *file with nullptr.
  LibtiffFile(const std::string& path, const char* mode) : Tif_(TIFFOpen(path.c_str(), mode)) {}
  ~LibtiffFile() { Close(); }
  // A copy would hold the same handle, and it would be closed twice.
  LibtiffFile(const LibtiffFile&) = delete;
  LibtiffFile& operator=(const LibtiffFile&) = delete;
  TIFF* operator*() const { return Tif_; }
  // For a file being written, TIFFClose also writes out pending data and the directory, so the
  // file can be read only after this. Clearing the pointer lets a test close early and the
  // destructor run later without a second close.
  void Close() {
    if (Tif_) TIFFClose(Tif_);
    Tif_ = nullptr;
  }

 private:
  TIFF* Tif_;
};

// The common tags of a file of stored samples.
void SetBasics(TIFF* tif, int width, int height, int bits, int samples, int photometric) {
  // TIFFSetField is variadic and does not convert its arguments: width and length are read as
  // 32-bit unsigned values, while the 16-bit tags below are passed as int, to which such values
  // are promoted anyway.
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
  // Interleaved unless changed: the writers of separate planes set this tag again after calling
  // SetBasics.
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
}

// Writes the rows of one plane (all planes when interleaved) as scanlines.
void WriteScanlines(TIFF* tif, const std::vector<std::uint8_t>& plane, std::size_t rowBytes, int height,
                    int sample = 0) {
  for (int y = 0; y < height; ++y) {
    // A copy of the row, because libtiff takes a non-const buffer and may swap bytes in it, as it
    // does for 16-bit samples in a file of the other byte order. The caller's picture must stay
    // intact for the comparison.
    std::vector<std::uint8_t> row(plane.begin() + static_cast<std::ptrdiff_t>(rowBytes * y),
                                  plane.begin() + static_cast<std::ptrdiff_t>(rowBytes * (y + 1)));
    // ASSERT_EQ returns from this helper alone, so the calling writer carries on after a failure;
    // the parameterized test checks HasFailure for that reason. Rows go in ascending order, as
    // compressed strips need.
    ASSERT_EQ(TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(y), static_cast<std::uint16_t>(sample)), 1);
  }
}

// Writes one plane of whole-byte pixels as tiles, edge tiles padded with the nearest pixels
// as encoders pad them.
void WriteTiles(TIFF* tif, const std::vector<std::uint8_t>& plane, int width, int height, int pixelBytes, int tileWidth,
                int tileHeight, int sample = 0) {
  // One buffer serves all tiles. Each pass fills it completely, so nothing of the tile before it
  // remains.
  std::vector<std::uint8_t> tile(static_cast<std::size_t>(tileWidth * tileHeight * pixelBytes));
  for (int ty = 0; ty < height; ty += tileHeight) {
    for (int tx = 0; tx < width; tx += tileWidth) {
      for (int j = 0; j < tileHeight; ++j) {
        for (int i = 0; i < tileWidth; ++i) {
          const int x = std::min(tx + i, width - 1), y = std::min(ty + j, height - 1);
          std::memcpy(tile.data() + static_cast<std::size_t>((j * tileWidth + i) * pixelBytes),
                      plane.data() + static_cast<std::size_t>((y * width + x) * pixelBytes),
                      static_cast<std::size_t>(pixelBytes));
        }
      }
      // The origin of a tile, not its index, tells libtiff which one is meant. The sample number
      // matters only for separate planes. A negative result means failure, otherwise it is the
      // number of bytes written.
      ASSERT_GE(TIFFWriteTile(tif, tile.data(), static_cast<std::uint32_t>(tx), static_cast<std::uint32_t>(ty), 0,
                              static_cast<std::uint16_t>(sample)),
                0);
    }
  }
}

// One channel of a picture as a plane.
std::vector<std::uint8_t> PlaneOf(const Picture& p, int channel) {
  // The plane is packed like the picture, with one sample a pixel: a row takes Width *
  // SampleBytes() bytes, the row length that the callers pass on or imply.
  std::vector<std::uint8_t> plane;
  const int bytes = p.Layout.SampleBytes();
  for (int y = 0; y < p.Height; ++y) {
    for (int x = 0; x < p.Width; ++x) {
      const std::uint8_t* s = p.Row(y) + static_cast<std::size_t>(x) * p.Layout.PixelBytes() + channel * bytes;
      plane.insert(plane.end(), s, s + bytes);
    }
  }
  return plane;
}

// Covers one to four channels at both depths, with single-pixel pictures and one of many rows.
// WriteTiff writes in bands of 5 rows and the reads use other band heights, so neither side can
// depend on how the other groups its calls.
TEST(TiffCodec, WrittenPicturesReadBackUnchangedInAnyBands) {
  struct Case {
    PixelLayout Layout;
    int Width;
    int Height;
  };
  const Case cases[] = {
      {{3, 8}, 7, 5}, {{4, 8}, 7, 5},  {{1, 8}, 7, 5}, {{1, 16}, 7, 5}, {{3, 16}, 7, 5},    {{4, 16}, 7, 5},
      {{2, 8}, 7, 5}, {{2, 16}, 7, 5}, {{3, 8}, 1, 1}, {{4, 16}, 1, 1}, {{3, 8}, 300, 700},  // several strips, the last
                                                                                             // one short
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Layout.Channels) + "x" + std::to_string(c.Layout.Depth) + " " +
                 std::to_string(c.Width) + "x" + std::to_string(c.Height));
    // The writer has to keep these layouts unchanged; if it converted one, the layout read back
    // would not match the picture.
    EXPECT_EQ(TiffStoredLayout(c.Layout), c.Layout);
    const Picture picture = Pattern(c.Width, c.Height, c.Layout);
    const std::string path = dir.File("round.tif");
    WriteTiff(path, picture);
    // One row at a time, groups that do not divide the height evenly, and the whole picture at
    // once. The file is opened afresh for each.
    for (int band : {1, 3, 1000}) EXPECT_TRUE(SamePicture(picture, ReadTiff(path, band)));
  }
}

// Looks at the written file with libtiff directly, since a reader of the same codec could not tell
// a wrong tag or a strange strip size from a good one.
TEST(TiffCodec, WriterStoresDeflateStripsOfModerateSizeAndTheProfile) {
  TempDir dir;
  const std::string path = dir.File("out.tif");
  const std::vector<std::uint8_t> icc(3000, 0x5a);
  RowWriterSettings settings;
  settings.Markers.Icc = icc;
  const std::vector<std::uint8_t> exif = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0};
  settings.Markers.Exif = exif;  // not stored: a TIFF keeps no such block
  const Picture picture = Pattern(2000, 300, PixelLayout{4, 8});
  WriteTiff(path, picture, settings, 64);

  LibtiffFile file(path, "r");
  ASSERT_NE(*file, nullptr);
  // kinds is set to an array that libtiff owns, so it is used before file.Close().
  std::uint16_t compression = 0, predictor = 0, extras = 0, *kinds = nullptr;
  std::uint32_t rowsPerStrip = 0;
  TIFFGetField(*file, TIFFTAG_COMPRESSION, &compression);
  TIFFGetField(*file, TIFFTAG_PREDICTOR, &predictor);
  TIFFGetField(*file, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  ASSERT_TRUE(TIFFGetField(*file, TIFFTAG_EXTRASAMPLES, &extras, &kinds));
  EXPECT_EQ(compression, COMPRESSION_ADOBE_DEFLATE);
  EXPECT_EQ(predictor, PREDICTOR_HORIZONTAL);
  EXPECT_EQ(extras, 1);
  EXPECT_EQ(kinds[0], EXTRASAMPLE_UNASSALPHA);
  // A row is 2000 * 4 = 8000 bytes, so the bounds of 64 KiB and 256 KiB below allow 9 to 32 rows a
  // strip. With 300 rows the picture must therefore take several strips.
  const std::size_t stripBytes = rowsPerStrip * picture.RowBytes();
  EXPECT_GE(stripBytes, std::size_t{64} << 10);
  EXPECT_LE(stripBytes, std::size_t{256} << 10);
  EXPECT_EQ(TIFFNumberOfDirectories(*file), 1);
  file.Close();

  // A second look through the codec's own reader: the profile must return byte for byte, the Exif
  // block must be absent although it was given, and the orientation must be the plain 1.
  auto reader = OpenTiffRows(ReadableFile(path), {});
  ASSERT_NE(reader->SourceMetadata(), nullptr);
  EXPECT_EQ(reader->SourceMetadata()->Icc, icc);
  EXPECT_TRUE(reader->SourceMetadata()->Exif.empty());
  EXPECT_EQ(reader->SourceMetadata()->Orientation, 1);
}

// Two of the four promised rows are given. Finish has to throw, or a file with missing strips
// could go on to be committed.
TEST(TiffCodec, WriterRefusesToFinishShortOfRows) {
  TempDir dir;
  AtomicFileWriter file(dir.File("short.tif"));
  RowWriterSettings settings;
  auto writer = MakeTiffWriter(file, 4, 4, settings);
  const Picture picture = Pattern(4, 4, Rgb8Layout);
  const std::uint8_t* rows[] = {picture.Row(0), picture.Row(1)};
  writer->WriteRows(rows, 2);
  EXPECT_THROW(writer->Finish(), Error);
}

// Files libtiff writes in the ways other programs store pictures; each gives `expected`.
struct StoredCase {
  const char* Name;
  // Creates the file at the path and closes it before returning. The picture returned is what the
  // reader should give, which can differ from the stored samples in depth, channels or values.
  std::function<Picture(const std::string& path)> Write;  // gives the rows the file holds
  // Largest difference allowed in a sample. Zero demands equality; the JPEG cases raise it because
  // their coding loses detail.
  int Tolerance = 0;
};

// Neither side is a multiple of 16, so the 3 x 2 tiles include padded ones on the right and at the
// bottom, and the padding must not reach the rows read. The pixel cap test uses this file too.
Picture WriteTiledRgb(const std::string& path) {
  const Picture p = Pattern(37, 29, Rgb8Layout);
  LibtiffFile file(path, "w");
  SetBasics(*file, p.Width, p.Height, 8, 3, PHOTOMETRIC_RGB);
  TIFFSetField(*file, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  TIFFSetField(*file, TIFFTAG_TILEWIDTH, 16);
  TIFFSetField(*file, TIFFTAG_TILELENGTH, 16);
  WriteTiles(*file, p.Bytes, p.Width, p.Height, 3, 16, 16);
  return p;
}

Picture WriteSeparateTiled16(const std::string& path) {
  const Picture p = Pattern(40, 20, PixelLayout{3, 16});
  LibtiffFile file(path, "w");
  SetBasics(*file, p.Width, p.Height, 16, 3, PHOTOMETRIC_RGB);
  TIFFSetField(*file, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE);
  TIFFSetField(*file, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(*file, TIFFTAG_TILEWIDTH, 32);
  TIFFSetField(*file, TIFFTAG_TILELENGTH, 16);
  // Each plane is tiled on its own as pixels of 2 bytes. At 40 x 20 with tiles of 32 x 16 a plane
  // takes 4 tiles, so the file holds 12, and the reader must gather a row from three of them for
  // each stretch of pixels.
  for (int c = 0; c < 3; ++c) WriteTiles(*file, PlaneOf(p, c), p.Width, p.Height, 2, 32, 16, c);
  return p;
}

// Stores the picture's bytes unchanged. The mode goes to TIFFOpen, where "b" asks for big-endian
// and "8" for BigTIFF. More rows a strip than the picture has makes a single strip.
Picture WriteStripped(const std::string& path, const Picture& p, int photometric, int compression, const char* mode,
                      int rowsPerStrip) {
  LibtiffFile file(path, mode);
  SetBasics(*file, p.Width, p.Height, p.Layout.Depth, p.Layout.Channels, photometric);
  TIFFSetField(*file, TIFFTAG_COMPRESSION, compression);
  TIFFSetField(*file, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(rowsPerStrip));
  if (p.Layout.HasAlpha()) {
    // Declares the fourth or second channel as straight alpha; associated alpha would make the
    // reader divide the colours by it.
    const std::uint16_t kind[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(*file, TIFFTAG_EXTRASAMPLES, 1, kind);
  }
  WriteScanlines(*file, p.Bytes, p.RowBytes(), p.Height);
  return p;
}

Picture WriteSeparateStrips(const std::string& path) {
  const Picture p = Pattern(23, 17, PixelLayout{4, 8});
  LibtiffFile file(path, "w");
  SetBasics(*file, p.Width, p.Height, 8, 4, PHOTOMETRIC_RGB);
  TIFFSetField(*file, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE);
  TIFFSetField(*file, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
  TIFFSetField(*file, TIFFTAG_ROWSPERSTRIP, 4);
  const std::uint16_t kind[] = {EXTRASAMPLE_UNASSALPHA};
  TIFFSetField(*file, TIFFTAG_EXTRASAMPLES, 1, kind);
  // Planes are written one after another, each row being Width bytes because a plane has one 8-bit
  // sample a pixel. With 17 rows in strips of 4, each plane has five strips and the last holds a
  // single row.
  for (int c = 0; c < 4; ++c) WriteScanlines(*file, PlaneOf(p, c), static_cast<std::size_t>(p.Width), p.Height, c);
  return p;
}

// Grey of 1, 2 or 4 bits, values spread over 0..255; inverted for MinIsWhite.
Picture WriteNarrowGrey(const std::string& path, int bits, bool minIsWhite) {
  const int width = 13, height = 6;
  // The largest value the bits can hold: 1, 3 or 15. Each divides 255, so the spread values below
  // are exact and no rounding is involved.
  const int top = (1 << bits) - 1;
  Picture expected = Blank(width, height, PixelLayout{1, 8});
  // Rows start on a byte boundary: 13 pixels of 1 bit take (13 + 7) / 8 = 2 bytes, of 2 bits 4
  // bytes, and of 4 bits 7 bytes. The spare bits at the end stay zero.
  const std::size_t rowBytes = static_cast<std::size_t>((width * bits + 7) / 8);
  std::vector<std::uint8_t> stored(rowBytes * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int v = (x * 3 + y * 5) % (top + 1);
      const int bit = x * bits;
      // Pixels are packed from the high bit down and merged with |=, which relies on the zeroed
      // buffer. With 2 bits, pixel 5 of row 0 has the value 15 % 4 = 3 and starts at bit 10: byte
      // 1, shifted by 8 - 2 - 2 = 4, which sets 0x30.
      stored[rowBytes * y + bit / 8] |= static_cast<std::uint8_t>(v << (8 - bits - bit % 8));
      // With 2 bits a value of 2 becomes 2 * 255 / 3 = 170; stored as MinIsWhite it counts as 3 -
      // 2 = 1 and becomes 85.
      const int grey = (minIsWhite ? top - v : v) * 255 / top;
      expected.SetSample(x, y, 0, static_cast<std::uint32_t>(grey));
    }
  }
  LibtiffFile file(path, "w");
  SetBasics(*file, width, height, bits, 1, minIsWhite ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK);
  // Group 4 fax coding exists for 1-bit pictures alone, so the deeper ones are stored
  // uncompressed.
  TIFFSetField(*file, TIFFTAG_COMPRESSION, bits == 1 ? COMPRESSION_CCITTFAX4 : COMPRESSION_NONE);
  TIFFSetField(*file, TIFFTAG_ROWSPERSTRIP, 4);
  WriteScanlines(*file, stored, rowBytes, height);
  return expected;
}

Picture WriteMinIsWhite8(const std::string& path) {
  const Picture p = Pattern(9, 4, PixelLayout{1, 8});
  Picture stored = p;
  for (auto& b : stored.Bytes) b = static_cast<std::uint8_t>(255 - b);
  // The inverted copy is what goes into the file: a sample of 129 is stored as 126. The return
  // value of WriteStripped, that copy, is ignored because the reader should turn it back into p.
  WriteStripped(path, stored, PHOTOMETRIC_MINISWHITE, COMPRESSION_LZW, "w", 2);
  return p;
}

// A palette of `bits` with a 16-bit colour map (or one of 8-bit values, as some writers store).
Picture WritePalette(const std::string& path, int bits, bool eightBitMap) {
  const int width = 11, height = 7;
  const int entries = 1 << bits;
  // Red, green and blue tables, one entry for each index the bits can express.
  std::vector<std::uint16_t> maps[3];
  for (int k = 0; k < 3; ++k) {
    for (int i = 0; i < entries; ++i) {
      const int v8 = (i * (40 + 70 * k) + 30 * k) % 256;
      // Multiplying by 257 repeats the byte in both halves, so 255 becomes 65535, and dividing by
      // 257 below gives back exactly v8. In the 8-bit form the entries stay at or below 255 and
      // are expected unscaled; scaling them down would turn the picture nearly black.
      maps[k].push_back(static_cast<std::uint16_t>(eightBitMap ? v8 : v8 * 257));
    }
  }
  Picture expected = Blank(width, height, Rgb8Layout);
  const std::size_t rowBytes = static_cast<std::size_t>((width * bits + 7) / 8);
  std::vector<std::uint8_t> stored(rowBytes * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int index = (x * 5 + y * 3) % entries;
      const int bit = x * bits;
      // Packed as in WriteNarrowGrey. With 4 bits, pixel 1 of row 0 has index 5 and goes unshifted
      // into the low half of byte 0; with 8 bits the shift is always zero.
      stored[rowBytes * y + bit / 8] |= static_cast<std::uint8_t>(index << (8 - bits - bit % 8));
      for (int k = 0; k < 3; ++k) {
        expected.SetSample(x, y, k, eightBitMap ? maps[k][index] : maps[k][index] / 257u);
      }
    }
  }
  LibtiffFile file(path, "w");
  SetBasics(*file, width, height, bits, 1, PHOTOMETRIC_PALETTE);
  // libtiff takes the length of the three tables from the bits per sample, so SetBasics has to
  // come first.
  TIFFSetField(*file, TIFFTAG_COLORMAP, maps[0].data(), maps[1].data(), maps[2].data());
  TIFFSetField(*file, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
  TIFFSetField(*file, TIFFTAG_ROWSPERSTRIP, 3);
  WriteScanlines(*file, stored, rowBytes, height);
  return expected;
}

// Premultiplied samples, chosen so that the straight values are exact.
Picture WriteAssociatedAlpha(const std::string& path) {
  const std::uint8_t stored[] = {
      64, 32,  0,   128,  // half covered: straight 128, 64, 0
      10, 20,  30,  255,  // opaque: unchanged
      90, 90,  90,  0,    // transparent: colour dropped
      51, 102, 153, 153,  // 60%: straight 85, 170, 255
  };
  // Each colour is stored * 255 / alpha to the nearest whole number: 64 * 255 / 128 = 127.5 is
  // expected as 128 and 32 * 255 / 128 = 63.75 as 64, while 51 * 255 / 153 is exactly 85. Zero
  // alpha allows no division, and zeros are expected there.
  const std::uint8_t straight[] = {128, 64, 0, 128, 10, 20, 30, 255, 0, 0, 0, 0, 85, 170, 255, 153};
  Picture expected = Blank(4, 1, PixelLayout{4, 8});
  std::memcpy(expected.Bytes.data(), straight, sizeof straight);
  LibtiffFile file(path, "w");
  SetBasics(*file, 4, 1, 8, 4, PHOTOMETRIC_RGB);
  const std::uint16_t kind[] = {EXTRASAMPLE_ASSOCALPHA};
  TIFFSetField(*file, TIFFTAG_EXTRASAMPLES, 1, kind);
  // The picture has one row, so the size of the array is also the length of that row.
  WriteScanlines(*file, std::vector<std::uint8_t>(stored, stored + sizeof stored), sizeof stored, 1);
  return expected;
}

// RGB, alpha and one more extra sample: the last is dropped.
Picture WriteTwoExtras(const std::string& path) {
  const Picture all = Pattern(6, 3, PixelLayout{4, 16});
  std::vector<std::uint8_t> stored;
  for (int y = 0; y < all.Height; ++y) {
    for (int x = 0; x < all.Width; ++x) {
      // A pixel of four 16-bit samples is 8 bytes; with the two bytes of the fifth sample added,
      // it takes the 10 bytes used for the row length below.
      const std::uint8_t* p = all.Row(y) + x * 8;
      stored.insert(stored.end(), p, p + 8);
      stored.insert(stored.end(), {0x34, 0x12});
    }
  }
  LibtiffFile file(path, "w");
  SetBasics(*file, all.Width, all.Height, 16, 5, PHOTOMETRIC_RGB);
  // The order matches the samples: the first extra is the alpha that must survive, the second the
  // one that must vanish.
  const std::uint16_t kinds[] = {EXTRASAMPLE_UNASSALPHA, EXTRASAMPLE_UNSPECIFIED};
  TIFFSetField(*file, TIFFTAG_EXTRASAMPLES, 2, kinds);
  WriteScanlines(*file, stored, static_cast<std::size_t>(all.Width) * 10, all.Height);
  return all;
}

// Grey and an extra sample the file does not list: taken as straight alpha.
Picture WriteUnlistedExtra(const std::string& path) {
  const Picture p = Pattern(6, 4, PixelLayout{2, 8});
  LibtiffFile file(path, "w");
  // Grey accounts for one of the two samples, and no EXTRASAMPLES tag says what the other is.
  SetBasics(*file, p.Width, p.Height, 8, 2, PHOTOMETRIC_MINISBLACK);
  WriteScanlines(*file, p.Bytes, p.RowBytes(), p.Height);
  return p;
}

Picture WriteJpegYcbcr(const std::string& path, bool tiled) {
  const Picture p = Gradient(48, 40);
  LibtiffFile file(path, "w");
  SetBasics(*file, p.Width, p.Height, 8, 3, PHOTOMETRIC_YCBCR);
  // The compression is set before the JPEG tags below, because libtiff knows the quality and
  // colour mode tags only once the JPEG codec is chosen.
  TIFFSetField(*file, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
  TIFFSetField(*file, TIFFTAG_JPEGQUALITY, 92);
  TIFFSetField(*file, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
  // Lets the test hand over RGB rows: libtiff converts them to YCbCr and halves the chroma both
  // ways, though the file is marked as YCbCr.
  TIFFSetField(*file, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  if (tiled) {
    TIFFSetField(*file, TIFFTAG_TILEWIDTH, 32);
    TIFFSetField(*file, TIFFTAG_TILELENGTH, 32);
    WriteTiles(*file, p.Bytes, p.Width, p.Height, 3, 32, 32);
  } else {
    // With chroma halved both ways, JPEG works in blocks of 16 x 16 pixels, so strip heights and
    // tile sides are multiples of 16. The 40 rows make strips of 16, 16 and 8.
    TIFFSetField(*file, TIFFTAG_ROWSPERSTRIP, 16);
    WriteScanlines(*file, p.Bytes, p.RowBytes(), p.Height);
  }
  return p;
}

// CMYK goes through libtiff's RGBA reader: rows still as stored, whatever the orientation says.
Picture WriteCmykTurned(const std::string& path) {
  // Four pixels of four inks: none, full cyan, full black, and full magenta with yellow. They are
  // expected as white, cyan, black and red.
  const std::uint8_t stored[] = {0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 255, 0, 255, 255, 0};
  const std::uint8_t rgb[] = {255, 255, 255, 0, 255, 255, 0, 0, 0, 255, 0, 0};
  Picture expected = Blank(2, 2, Rgb8Layout);
  std::memcpy(expected.Bytes.data(), rgb, sizeof rgb);
  LibtiffFile file(path, "w");
  SetBasics(*file, 2, 2, 8, 4, PHOTOMETRIC_SEPARATED);
  TIFFSetField(*file, TIFFTAG_INKSET, INKSET_CMYK);
  // A half turn. If it were applied, red would come first instead of white, so this picture shows
  // whether the rows are left alone.
  TIFFSetField(*file, TIFFTAG_ORIENTATION, ORIENTATION_BOTRIGHT);
  TIFFSetField(*file, TIFFTAG_ROWSPERSTRIP, 1);
  WriteScanlines(*file, std::vector<std::uint8_t>(stored, stored + sizeof stored), 8, 2);
  return expected;
}

// GoogleTest finds this by argument lookup and prints the name of a case; without it, it would
// fall back on dumping the object's bytes.
void PrintTo(const StoredCase& c, std::ostream* out) { *out << c.Name; }

class TiffStored : public testing::TestWithParam<StoredCase> {};

// Runs once for each storage form: the case writes its file, then the file is read in narrow,
// middling and whole-picture bands.
TEST_P(TiffStored, ReadsAsStored) {
  TempDir dir;
  const std::string path = dir.File("stored.tif");
  const Picture expected = GetParam().Write(path);
  // A failed ASSERT in WriteScanlines or WriteTiles leaves only that helper, so without this check
  // the test would go on to read a broken file.
  ASSERT_FALSE(HasFailure());
  for (int band : {1, 4, 10000}) {
    SCOPED_TRACE(band);
    EXPECT_TRUE(SamePicture(expected, ReadTiff(path, band), GetParam().Tolerance));
  }
}

// The forms cover tiles, separate planes, several compressions, byte order, BigTIFF, narrow and
// inverted grey, palettes, extra samples, YCbCr and CMYK. The last argument names each test after
// its case, so the names must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Forms, TiffStored,
    testing::Values(
        StoredCase{"TiledWithEdgeTiles", WriteTiledRgb}, StoredCase{"SeparatePlanesTiled16", WriteSeparateTiled16},
        StoredCase{"SeparatePlanesStrips", WriteSeparateStrips},
        StoredCase{"Lzw",
                   [](const std::string& path) {
                     return WriteStripped(path, Pattern(31, 9, Rgb8Layout), PHOTOMETRIC_RGB, COMPRESSION_LZW, "w", 3);
                   }},
        StoredCase{"PackBitsGrey",
                   [](const std::string& path) {
                     return WriteStripped(path, Pattern(17, 8, PixelLayout{1, 8}), PHOTOMETRIC_MINISBLACK,
                                          COMPRESSION_PACKBITS, "w", 5);
                   }},
        StoredCase{"BigEndianGrey16",
                   [](const std::string& path) {
                     // In this big-endian file, samples of 16 bits must be swapped on a
                     // little-endian machine to match the picture.
                     return WriteStripped(path, Pattern(12, 7, PixelLayout{1, 16}), PHOTOMETRIC_MINISBLACK,
                                          COMPRESSION_ADOBE_DEFLATE, "wb", 2);
                   }},
        StoredCase{"BigTiffWithAlpha",
                   [](const std::string& path) {
                     return WriteStripped(path, Pattern(10, 6, PixelLayout{4, 8}), PHOTOMETRIC_RGB,
                                          COMPRESSION_ADOBE_DEFLATE, "w8", 4);
                   }},
        StoredCase{"GreyAlpha16Uncompressed",
                   [](const std::string& path) {
                     return WriteStripped(path, Pattern(5, 5, PixelLayout{2, 16}), PHOTOMETRIC_MINISBLACK,
                                          COMPRESSION_NONE, "w", 100);
                   }},
        StoredCase{"MinIsWhite8", WriteMinIsWhite8},
        StoredCase{"MinIsWhiteFax1Bit", [](const std::string& path) { return WriteNarrowGrey(path, 1, true); }},
        StoredCase{"Grey2Bit", [](const std::string& path) { return WriteNarrowGrey(path, 2, false); }},
        StoredCase{"Grey4Bit", [](const std::string& path) { return WriteNarrowGrey(path, 4, false); }},
        StoredCase{"Palette4Bit", [](const std::string& path) { return WritePalette(path, 4, false); }},
        StoredCase{"Palette8Bit", [](const std::string& path) { return WritePalette(path, 8, false); }},
        StoredCase{"PaletteWith8BitMap", [](const std::string& path) { return WritePalette(path, 2, true); }},
        StoredCase{"AssociatedAlpha", WriteAssociatedAlpha}, StoredCase{"ExtraSampleAfterAlphaDropped", WriteTwoExtras},
        StoredCase{"UnlistedExtraSampleIsAlpha", WriteUnlistedExtra},
        StoredCase{"JpegYcbcrStrips", [](const std::string& path) { return WriteJpegYcbcr(path, false); }, 12},
        StoredCase{"JpegYcbcrTiles", [](const std::string& path) { return WriteJpegYcbcr(path, true); }, 12},
        StoredCase{"CmykThroughRgbaAsStored", WriteCmykTurned}),
    [](const testing::TestParamInfo<StoredCase>& c) { return std::string(c.param.Name); });

TEST(TiffCodec, KeepsProfileAndOrientationLeavingRowsAsStored) {
  TempDir dir;
  const std::string path = dir.File("turned.tif");
  const Picture p = Pattern(5, 3, Rgb8Layout);
  const std::vector<std::uint8_t> icc(777, 0x21);
  {
    // The block closes the file, which writes its directory, before the reader opens it.
    LibtiffFile file(path, "w");
    SetBasics(*file, p.Width, p.Height, 8, 3, PHOTOMETRIC_RGB);
    TIFFSetField(*file, TIFFTAG_ORIENTATION, ORIENTATION_RIGHTTOP);
    TIFFSetField(*file, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(icc.size()), icc.data());
    WriteScanlines(*file, p.Bytes, p.RowBytes(), p.Height);
  }
  auto reader = OpenTiffRows(ReadableFile(path), {});
  ASSERT_NE(reader->SourceMetadata(), nullptr);
  // Right-top is orientation 6, a quarter turn. It is reported and not applied: the width is still
  // the stored 5 and the rows match unturned.
  EXPECT_EQ(reader->SourceMetadata()->Orientation, 6);
  EXPECT_EQ(reader->SourceMetadata()->Icc, icc);
  EXPECT_TRUE(reader->SourceMetadata()->Exif.empty());
  EXPECT_EQ(reader->Width(), 5);
  EXPECT_TRUE(SamePicture(p, ReadTiff(path, 2)));
}

TEST(TiffCodec, DropsAnOversizedProfileAndSaysHowLarge) {
  TempDir dir;
  const std::string path = dir.File("icc.tif");
  // One byte over the limit, the smallest size that has to be dropped.
  const std::vector<std::uint8_t> icc(MaxIccProfileBytes + 1, 7);
  RowWriterSettings settings;
  settings.Markers.Icc = icc;
  WriteTiff(path, Pattern(3, 2, Rgb8Layout), settings);
  auto reader = OpenTiffRows(ReadableFile(path), {});
  EXPECT_TRUE(reader->SourceMetadata()->Icc.empty());
  // The size of the dropped profile is kept so that a caller can tell the loss from a file without
  // a profile.
  EXPECT_EQ(reader->SourceMetadata()->DroppedIccBytes, icc.size());
}

TEST(TiffCodec, StreamsAPictureLargerThanThePixelCap) {
  TempDir dir;
  const std::string path = dir.File("tall.tif");
  // 64 * 3000 = 192,000 pixels against a cap of 20,000. Each band of 7 rows is only 448 pixels, so
  // the cap must not be held against the whole picture when it is read row by row.
  const Picture p = Pattern(64, 3000, PixelLayout{1, 8});
  WriteTiff(path, p);
  EXPECT_TRUE(SamePicture(p, ReadTiff(path, 7, ReadLimits(20'000))));
}

TEST(TiffCodec, ReadsASideOfAMillionPixels) {
  TempDir dir;
  const std::string path = dir.File("wide.tif");
  // Exactly the largest side allowed; the hostile cases below check that one pixel more is
  // refused, in width and in height.
  const Picture p = Pattern(1'000'000, 2, PixelLayout{1, 8});
  WriteTiff(path, p);
  EXPECT_TRUE(SamePicture(p, ReadTiff(path, 1)));
}

TEST(TiffCodec, RefusesATileRowBeyondThePixelCap) {
  TempDir dir;
  const std::string path = dir.File("tiles.tif");
  WriteTiledRgb(path);
  try {
    // Tiles are decoded whole, so a row of them covers 16 lines of 37 pixels, or 592, well over
    // 100. The refusal has to come on opening, before any rows are asked for.
    OpenTiffRows(ReadableFile(path), ReadLimits(100));
    FAIL() << "opened";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Out of memory");
    EXPECT_EQ(e.Path(), path);
  }
}

TEST(TiffCodec, RefusesUnsupportedSamples) {
  TempDir dir;
  const std::string path = dir.File("float.tif");
  {
    LibtiffFile file(path, "w");
    SetBasics(*file, 2, 1, 32, 1, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(*file, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    // Otherwise a well-formed file: what must be refused is the 32-bit floating-point sample
    // format. The cast below is needed because libtiff takes a non-const buffer.
    const float row[] = {0.5f, 1.0f};
    ASSERT_EQ(TIFFWriteScanline(*file, const_cast<float*>(row), 0, 0), 1);
  }
  try {
    OpenTiffRows(ReadableFile(path), {});
    FAIL() << "opened";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "TIFF image is not valid");
    EXPECT_NE(e.Detail().find("unsupported"), std::string::npos) << e.Detail();
  }
}

TEST(TiffCodec, FailsOnCorruptDataWhileReadingRows) {
  TempDir dir;
  const std::string path = dir.File("corrupt.tif");
  // The pattern is close to noise, so 120,000 bytes of samples deflate poorly and the bytes
  // overwritten below lie inside the strip data.
  WriteTiff(path, Pattern(200, 200, Rgb8Layout));
  std::string bytes = test::ReadAll(path);
  // The strips follow the 8-byte header; the directory comes after them.
  for (std::size_t i = 100; i < 2000; ++i) bytes[i] = static_cast<char>(i * 31);
  test::WriteAll(path, bytes);
  // Left outside the try on purpose: header and directory are intact, so opening must succeed, and
  // the damage may show only when the strips are decoded.
  auto reader = OpenTiffRows(ReadableFile(path), {});
  Picture p = Blank(reader->Width(), reader->Height(), reader->Layout());
  std::vector<std::uint8_t*> rows;
  for (int y = 0; y < p.Height; ++y) rows.push_back(p.Row(y));
  try {
    reader->ReadRows(rows.data(), p.Height);
    FAIL() << "read";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "TIFF image is not valid");
    EXPECT_FALSE(e.Detail().empty());
  }
}

// A little-endian classic file of one directory, built field by field, for damage libtiff
// never writes.
struct Field {
  std::uint16_t Tag;
  std::uint16_t Type;  // 3 SHORT, 4 LONG
  std::uint32_t Count;
  std::uint32_t Value;  // inline value or offset
};

// Overwrites the bytes at a position, lowest byte first, and lengthens the string with zero bytes
// if it is too short. Put(s, 4, 8, 4) writes 08 00 00 00 at bytes 4 to 7.
void Put(std::string& s, std::size_t at, std::uint64_t v, int bytes) {
  if (s.size() < at + static_cast<std::size_t>(bytes)) s.resize(at + static_cast<std::size_t>(bytes));
  for (int i = 0; i < bytes; ++i) s[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
}

// Where data after a directory of n fields starts.
std::uint32_t DataAfter(std::size_t fields) { return static_cast<std::uint32_t>(8 + 2 + 12 * fields + 4); }

// Lays out the 8-byte header, the field count at 8, entries of 12 bytes from 10, the link to the
// next directory, and then data. Offsets count from the start of the file, so callers work them
// out with DataAfter: for nine fields, 8 + 2 + 108 + 4 = 122. Fields must come in ascending tag
// order, as TIFF requires. A link of 0 ends the chain.
std::string BuildTiff(const std::vector<Field>& fields, std::uint32_t next = 0, const std::string& data = {}) {
  std::string s = "II*";
  // Added separately, because building the string from a literal would stop at the zero byte.
  s.push_back('\0');
  // The first directory starts right behind the header, at byte 8. Tests that make a loop link
  // back to this offset.
  Put(s, 4, 8, 4);
  Put(s, 8, fields.size(), 2);
  std::size_t at = 10;
  for (const Field& f : fields) {
    Put(s, at, f.Tag, 2);
    Put(s, at + 2, f.Type, 2);
    Put(s, at + 4, f.Count, 4);
    Put(s, at + 8, f.Value, 4);
    at += 12;
  }
  Put(s, at, next, 4);
  return s + data;
}

// A grey picture of one strip at `offset` of `bytes`, its other fields given.
std::vector<Field> GreyFields(std::uint32_t width, std::uint32_t height, std::uint32_t compression,
                              std::uint32_t rowsPerStrip, std::uint32_t offset, std::uint32_t bytes) {
  // The strip offset and byte count have a single entry each, whatever the rows per strip imply,
  // so a file can claim a million strips while listing one.
  return {{256, 4, 1, width}, {257, 4, 1, height}, {258, 3, 1, 8}, {259, 3, 1, compression},
          {262, 3, 1, 1},     {273, 4, 1, offset}, {277, 3, 1, 1}, {278, 4, 1, rowsPerStrip},
          {279, 4, 1, bytes}};
}

std::string GreyFile(std::uint32_t width, std::uint32_t height, std::uint32_t compression, std::uint32_t rowsPerStrip,
                     std::uint32_t bytes, std::uint32_t stripOffset = 0, std::uint32_t next = 0) {
  // Zero means that the strip directly follows the directory, at byte 122. Another offset moves
  // only the claim: the data stays where it is, so an offset of 5000 in a file of 222 bytes points
  // past the end.
  const std::uint32_t at = stripOffset != 0 ? stripOffset : DataAfter(9);
  return BuildTiff(GreyFields(width, height, compression, rowsPerStrip, at, bytes), next, std::string(bytes, 'x'));
}

std::string TruncatedWrittenFile() {
  TempDir dir;
  WriteTiff(dir.File("whole.tif"), Pattern(64, 64, Rgb8Layout));
  const std::string whole = test::ReadAll(dir.File("whole.tif"));
  // The writer puts the directory behind the strips, so cutting off the last third loses it while
  // the header still points there.
  return whole.substr(0, whole.size() * 2 / 3);
}

std::string SeparatePlanesOfHugeStrips() {
  // 10000 x 10000 x 3 planes, one strip each: 300 MB decoded at once from a 300 KB file.
  const std::uint32_t planeBytes = 100'000;
  // Three offsets or counts do not fit in an entry's 4 bytes, so they are stored behind the
  // directory: offsets at 134, counts at 146 and the strips from 158. The planes thus start at
  // 158, 100158 and 200158.
  const std::uint32_t tables = DataAfter(10);
  std::string arrays;
  for (int p = 0; p < 3; ++p) Put(arrays, static_cast<std::size_t>(p) * 4, tables + 24 + p * planeBytes, 4);
  for (int p = 0; p < 3; ++p) Put(arrays, 12 + static_cast<std::size_t>(p) * 4, planeBytes, 4);
  const std::vector<Field> fields = {{256, 4, 1, 10000},       {257, 4, 1, 10000},  {258, 3, 1, 8}, {259, 3, 1, 8},
                                     {262, 3, 1, 2},           {273, 4, 3, tables}, {277, 3, 1, 3}, {278, 4, 1, 10000},
                                     {279, 4, 3, tables + 12}, {284, 3, 1, 2}};
  return BuildTiff(fields, 0, arrays + std::string(3 * planeBytes, 'z'));
}

// A grey 4x4 picture whose directory links to `chain` empty directories one after another, the
// last linking back to the first or ending the chain.
std::string ChainedFile(std::uint32_t chain, bool backToFirst) {
  const std::uint32_t pixels = DataAfter(9);
  // The 16 pixels lie at 122, so the first empty directory is at 138. Each takes 6 bytes, a field
  // count of zero and a 4-byte link, so the next ones are at 144, 150 and so on.
  const std::uint32_t first = pixels + 16;
  std::string links;
  for (std::uint32_t i = 0; i < chain; ++i) {
    // A link goes to the next empty directory; the last goes to 8, where the picture's own
    // directory is, or to 0. A million links reach only about 6 MB, well within 32 bits.
    const std::uint32_t next = i + 1 < chain ? first + 6 * (i + 1) : backToFirst ? 8 : 0;
    // Writing at 2 bytes into each directory makes Put fill the gap with zeros, and those are the
    // field count.
    Put(links, 6 * i + 2, next, 4);
  }
  return BuildTiff(GreyFields(4, 4, 1, 4, pixels, 16), chain ? first : 0, std::string(16, 'p') + links);
}

// A loop check that searched all earlier directories at every link would need some 5 * 10^11
// comparisons here and miss the limit. The chain ends properly, so opening must succeed and give
// the first directory's picture. The clock starts after the file is written.
TEST(TiffCodec, WalksAMillionDirectoriesQuickly) {
  TempDir dir;
  const std::string path = dir.File("chain.tif");
  test::WriteAll(path, ChainedFile(1'000'000, false));
  const auto start = std::chrono::steady_clock::now();
  auto reader = OpenTiffRows(ReadableFile(path), {});
  EXPECT_EQ(reader->Width(), 4);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

struct Hostile {
  const char* Name;
  std::function<std::string()> Bytes;
  // The whole of what() has to equal this, whereas the detail need only contain its text, since it
  // can carry more around it.
  const char* Message;
  const char* Detail;  // a part of the detail
};

void PrintTo(const Hostile& c, std::ostream* out) { *out << c.Name; }

class TiffHostile : public testing::TestWithParam<Hostile> {};

TEST_P(TiffHostile, RefusedAtOnceWithoutPrinting) {
  TempDir dir;
  const std::string path = dir.File("hostile.tif");
  test::WriteAll(path, GetParam().Bytes());
  // Started after the file is built and written, so the limit covers opening and reading alone.
  const auto start = std::chrono::steady_clock::now();
  // libtiff prints its errors and warnings to stderr by default. Capturing shows whether any slip
  // through; the caller should learn of trouble from the Error alone.
  testing::internal::CaptureStderr();
  try {
    auto reader = OpenTiffRows(ReadableFile(path), {});
    // At most 16 rows are asked for, so a file wrongly accepted with a huge height does not make
    // the test itself allocate for all of it. The refusal may come from opening or from ReadRows.
    Picture p = Blank(reader->Width(), std::min(reader->Height(), 16), reader->Layout());
    std::vector<std::uint8_t*> rows;
    for (int y = 0; y < p.Height; ++y) rows.push_back(p.Row(y));
    reader->ReadRows(rows.data(), p.Height);
    ADD_FAILURE() << "read";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), GetParam().Message);
    EXPECT_NE(e.Detail().find(GetParam().Detail), std::string::npos) << e.Detail();
    EXPECT_EQ(e.Path(), path);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// The "cannot hold" cases rest on how far a compression can expand. PackBits makes at most 128
// bytes from 2, so 1000 bytes give 64,000 of the 1,000,000 needed. Deflate reaches about 1032 to
// 1, so 4000 bytes give some 4 MB of 900 MB. The planes of huge strips stay within that ratio, 100
// MB from 100,000 bytes each, and are refused for the memory they need instead.
INSTANTIATE_TEST_SUITE_P(
    Files, TiffHostile,
    testing::Values(
        Hostile{"MillionStripsInASmallFile", [] { return GreyFile(1, 1'000'000, 1, 1, 1); }, "TIFF image is not valid",
                "1000000 strips"},
        Hostile{"StripBeyondTheEnd", [] { return GreyFile(10, 10, 1, 10, 100, 5000); }, "TIFF image is not valid",
                "beyond the end"},
        Hostile{"DirectoryLinkedToItself", [] { return GreyFile(4, 4, 1, 4, 16, 0, 8); }, "TIFF image is not valid",
                "loops"},
        Hostile{"LoopThroughLaterDirectories", [] { return ChainedFile(1000, true); }, "TIFF image is not valid",
                "loops"},
        Hostile{"TruncatedFile", TruncatedWrittenFile, "TIFF image is not valid", ""},
        Hostile{"DeflateTooShortForItsSize", [] { return GreyFile(30000, 30000, 8, 30000, 4000); },
                "TIFF image is not valid", "cannot hold"},
        // libtiff takes the count of a single uncompressed strip from its rows when it is too short.
        Hostile{"UncompressedTooShortForItsSize", [] { return GreyFile(100, 100, 1, 100, 5000); },
                "TIFF image is not valid", "beyond the end"},
        Hostile{"PackBitsTooShortForItsSize", [] { return GreyFile(1000, 1000, 32773, 1000, 1000); },
                "TIFF image is not valid", "cannot hold"},
        Hostile{"NotATiff", [] { return std::string("GIF89a not a tiff at all"); }, "TIFF image is not valid", ""},
        Hostile{"HugeStripsOfSeparatePlanes", SeparatePlanesOfHugeStrips, "Out of memory", "a strip of its pixels"},
        // 1 bit a pixel: a row of ten million is 1.25 MB stored, 10 MB read, 1.3 GB in a cut's rows.
        Hostile{"TenMillionWideOneBitDeflate",
                [] { return test::ReadAll(test::TestDataDir() + "hostile/t14a_wide_1bit_10M_x128_deflate.tif"); },
                "TIFF image is not valid", "10000000x128 pixels: a side of more than 1000000 pixels"},
        Hostile{"WiderThanAMillion", [] { return GreyFile(1'000'001, 1, 8, 1, 100); }, "TIFF image is not valid",
                "a side of more than 1000000 pixels"},
        Hostile{"TallerThanAMillion", [] { return GreyFile(1, 1'000'001, 8, 1'000'001, 100); },
                "TIFF image is not valid", "a side of more than 1000000 pixels"}),
    [](const testing::TestParamInfo<Hostile>& c) { return std::string(c.param.Name); });

}  // namespace
}  // namespace tarvik
