/*
 * Checks PNG reading and writing by row, using files from three sources: the project's own writer,
 * libpng called directly, and chunks patched or assembled by hand. WritePng and ReadSamples move
 * rows in bands, so results must not depend on how the calls are split. Encode produces the colour
 * types, depths and interlacing that other programs store, while Be32, FindChunk, FixCrc and Chunk
 * edit files at byte level with valid or deliberately wrong CRCs. Refusal opens and reads a file
 * to its end and returns the error, whose message, detail and path the tests for damaged files
 * inspect.
 */
#include "imaging/png_codec.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/file_kind.h"
#include "imaging/jpeg_image.h"
#include "support/temp_dir.h"
#include "util/error.h"
#include "util/files.h"

namespace tarvik {
namespace {

using test::ReadAll;
using test::TempDir;
using test::WriteAll;

using Samples = std::vector<std::uint8_t>;

// Samples of every value a depth holds, differing pixel to pixel; 16-bit ones in machine order.
Samples MakeSamples(int width, int height, PixelLayout layout, std::uint32_t seed = 7) {
  // A linear congruential generator fills the buffer byte by byte, so the same seed gives the same
  // samples. The top byte of the state is used because the low bits of such a generator repeat
  // after short periods.
  Samples samples(layout.RowBytes(width) * static_cast<std::size_t>(height));
  std::uint32_t state = seed;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    samples[i] = static_cast<std::uint8_t>(state >> 24);
  }
  return samples;
}

void WritePng(const std::string& path, int width, int height, const Samples& samples, RowWriterSettings settings) {
  AtomicFileWriter file(path);
  auto writer = MakePngWriter(file, width, height, settings);
  std::vector<const std::uint8_t*> rows;
  for (int y = 0; y < height; ++y) rows.push_back(samples.data() + settings.Layout.RowBytes(width) * y);
  // In two calls, as a cut hands a part its rows band by band.
  const int first = height / 2;
  // A height of 1 makes this call pass zero rows, which the writer must accept; a height of 5 is
  // split into 2 and 3.
  writer->WriteRows(rows.data(), first);
  writer->WriteRows(rows.data() + first, height - first);
  // Finish completes the PNG and Commit then puts the file in place, so the order matters: bytes
  // added after the commit would be missing from it.
  writer->Finish();
  file.Commit();
}

// Every row, read in bands of `band` rows.
Samples ReadSamples(RowReader& reader, int band) {
  const std::size_t rowBytes = reader.Layout().RowBytes(reader.Width());
  Samples samples(rowBytes * static_cast<std::size_t>(reader.Height()));
  std::vector<std::uint8_t*> rows;
  for (int y = 0; y < reader.Height(); y += band) {
    // The last band is cut to the rows that remain: 5 rows in bands of 3 are read as 3 and 2.
    const int count = std::min(band, reader.Height() - y);
    rows.clear();
    for (int i = 0; i < count; ++i) rows.push_back(samples.data() + rowBytes * static_cast<std::size_t>(y + i));
    reader.ReadRows(rows.data(), count);
  }
  return samples;
}

std::unique_ptr<RowReader> Open(const std::string& path, const ReadLimits& limits = {}) {
  return OpenPngRows(ReadableFile(path), limits);
}

// Raises what opening and reading the file raises; empty when it reads whole.
std::optional<Error> Refusal(const std::string& path, const ReadLimits& limits = {}) {
  try {
    auto reader = Open(path, limits);
    // Opening alone is not enough, since damage in the image data may show only once its rows are
    // read.
    ReadSamples(*reader, 16);
  } catch (const Error& error) {
    return error;
  }
  return std::nullopt;
}

// ---- files made with libpng itself, as other programs write them

struct LibpngFile {
  int Width = 0;
  int Height = 0;
  int Depth = 8;
  int ColourType = PNG_COLOR_TYPE_RGB;
  bool Interlaced = false;
  std::vector<png_color> Palette = {};
  // May be shorter than the palette; entries past its end are opaque.
  std::vector<png_byte> PaletteAlpha = {};
  std::optional<png_color_16> Transparent = {};
  bool Gamma = false;                                // a gAMA and an sBIT chunk, which the reader must not apply
  std::string ExifAfterData = {};                    // an eXIf chunk after the image data
  // Needs Height rows, each long enough for Width pixels, because libpng gets bare pointers and
  // cannot see the vectors' sizes.
  std::vector<std::vector<std::uint8_t>> Rows = {};  // as stored: bits packed, 16-bit big-endian
};

// Write callback for libpng. The pointer it fetches is the string that Encode registered, so that
// string must live until writing ends.
void AppendBytes(png_structp png, png_bytep data, size_t size) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), size);
}

// Runs the libpng calls that may fail and returns false when libpng jumps back to the setjmp. It
// is apart from Encode because a longjmp must not skip destructors: the vector and string stay in
// the caller's frame, and this one holds only plain values.
bool EncodeSteps(const LibpngFile& f, png_structp png, png_infop info, png_infop end, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, static_cast<png_uint_32>(f.Width), static_cast<png_uint_32>(f.Height), f.Depth, f.ColourType,
               f.Interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
               PNG_FILTER_TYPE_BASE);
  if (!f.Palette.empty()) png_set_PLTE(png, info, f.Palette.data(), static_cast<int>(f.Palette.size()));
  if (!f.PaletteAlpha.empty()) {
    png_set_tRNS(png, info, f.PaletteAlpha.data(), static_cast<int>(f.PaletteAlpha.size()), nullptr);
  }
  if (f.Transparent) png_set_tRNS(png, info, nullptr, 0, &*f.Transparent);
  if (f.Gamma) {
    png_set_gAMA(png, info, 1.0 / 1.8);
    // sBIT may not claim more bits than a sample has, so the 3 used here is left out for depths 1
    // and 2.
    if (f.Depth >= 4) {
      png_color_8 bits{3, 3, 3, 3, 3};
      png_set_sBIT(png, info, &bits);
    }
  }
  if (!f.ExifAfterData.empty()) {
    // Attached to the end info, which png_write_end writes after the image data. On the first info
    // it would come before.
    png_set_eXIf_1(png, end, static_cast<png_uint_32>(f.ExifAfterData.size()),
                   reinterpret_cast<png_bytep>(const_cast<char*>(f.ExifAfterData.data())));
  }
  png_write_info(png, info);
  // Takes whole rows for interlaced files too; libpng splits them into the Adam7 passes itself.
  png_write_image(png, rows);
  png_write_end(png, end);
  return true;
}

std::string Encode(const LibpngFile& f) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_infop end = png_create_info_struct(png);
  std::string bytes;
  png_set_write_fn(png, &bytes, AppendBytes, nullptr);
  std::vector<png_bytep> rows;
  for (const auto& row : f.Rows) rows.push_back(const_cast<png_bytep>(row.data()));
  const bool done = EncodeSteps(f, png, info, end, rows.data());
  // png_destroy_write_struct frees a single info structure, so the second is released first, while
  // png is still valid.
  png_destroy_info_struct(png, &end);
  png_destroy_write_struct(&png, &info);
  // An empty string means libpng reported an error, which a caller can assert on.
  return done ? bytes : std::string();
}

// ---- chunks edited by hand

std::uint32_t Be32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  // The cast to an unsigned byte keeps a char of 0x80 or more from being sign-extended over the
  // bits already gathered.
  for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<std::uint8_t>(s[at + i]);
  return v;
}
void PutBe32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (24 - 8 * i));
}
// Where the chunk of a type starts (its length field); npos when there is none.
std::size_t FindChunk(const std::string& png, const char* type) {
  // Starts after the 8-byte signature and steps over length, type, data and CRC, which is 12 bytes
  // plus the data. IHDR has 13 bytes of data, so the chunk after it starts at 8 + 25 = 33.
  for (std::size_t at = 8; at + 8 <= png.size(); at += 12 + Be32(png, at)) {
    if (png.compare(at + 4, 4, type) == 0) return at;
  }
  return std::string::npos;
}
// Recomputes the CRC over the type and data, leaving out the length as PNG requires. The length
// field must already be right, because it decides both the range covered and where the CRC is
// stored.
void FixCrc(std::string& png, std::size_t chunk) {
  const std::uint32_t length = Be32(png, chunk);
  PutBe32(png, chunk + 8 + length,
          static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(png.data() + chunk + 4), length + 4)));
}
// Data is taken at the string's own size. A literal passed directly ends at its first zero byte,
// so data with zeros inside needs a string built with an explicit length.
std::string Chunk(const char* type, const std::string& data) {
  std::string chunk(4, '\0');
  PutBe32(chunk, 0, static_cast<std::uint32_t>(data.size()));
  chunk += type;
  chunk += data;
  chunk += std::string(4, '\0');
  FixCrc(chunk, 0);
  return chunk;
}

// A TIFF block holding only an orientation, in JPEG form ("Exif\0\0" first).
std::vector<std::uint8_t> ExifWithOrientation(int orientation) {
  // After the six-byte prefix comes a big-endian TIFF header whose first directory is at offset 8.
  // It has one entry: tag 0x0112, type 3 (a 16-bit value), count 1. The value sits in the first
  // two bytes of its four-byte field, then four zero bytes end the directory list. The block is 32
  // bytes long.
  const std::uint8_t block[] = {
      'E', 'x', 'i', 'f',  0,    0, 'M', 'M', 0, 42, 0, 0, 0,
      8,   0,   1,   0x01, 0x12, 0, 3,   0,   0, 0,  1, 0, static_cast<std::uint8_t>(orientation),
      0,   0,   0,   0,    0,    0};
  return {std::begin(block), std::end(block)};
}

// ---- round trips

struct RoundTrip {
  const char* Name;
  PixelLayout Layout;
  int Width;
  int Height;
  // A zlib level: -1 is its default, 0 stores without compressing, 9 is the tightest.
  int Compression;
};

class PngRoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(PngRoundTrip, ReadsBackTheSamplesWrittenInAnyBands) {
  const RoundTrip& c = GetParam();
  TempDir dir;
  const Samples samples = MakeSamples(c.Width, c.Height, c.Layout);
  RowWriterSettings settings;
  settings.Layout = c.Layout;
  settings.Compression = c.Compression;
  // Guards the table: a layout that PNG stores differently could not come back equal.
  ASSERT_EQ(PngStoredLayout(c.Layout), c.Layout);
  WritePng(dir.File("a.png"), c.Width, c.Height, samples, settings);
  // A new reader for each band size, since rows are delivered from the top down and the previous
  // reader has used them up.
  for (int band : {1, 3, c.Height}) {
    auto reader = Open(dir.File("a.png"));
    ASSERT_EQ(reader->Width(), c.Width);
    ASSERT_EQ(reader->Height(), c.Height);
    ASSERT_EQ(reader->Layout(), c.Layout);
    EXPECT_EQ(ReadSamples(*reader, band), samples) << "bands of " << band;
    // The metadata is present even when the file carries none; its fields are then empty and the
    // orientation is 1, meaning upright.
    const JpegMetadata* metadata = reader->SourceMetadata();
    ASSERT_NE(metadata, nullptr);
    EXPECT_TRUE(metadata->Icc.empty());
    EXPECT_TRUE(metadata->Exif.empty());
    EXPECT_EQ(metadata->Orientation, 1);
    EXPECT_FALSE(reader->LossyCoded());
  }
}

// Odd widths, single pixels and sizes of 300 and more are mixed with the compression levels. The
// names become part of the test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Layouts, PngRoundTrip,
    testing::Values(RoundTrip{"Rgb8_1x1", {3, 8}, 1, 1, -1}, RoundTrip{"Rgb8_7x5", {3, 8}, 7, 5, -1},
                    RoundTrip{"Rgb8_300x40_stored", {3, 8}, 300, 40, 0},
                    RoundTrip{"Rgb8_301x41_best", {3, 8}, 301, 41, 9}, RoundTrip{"Rgba8_13x9", {4, 8}, 13, 9, -1},
                    RoundTrip{"Grey8_7x5", {1, 8}, 7, 5, -1}, RoundTrip{"GreyAlpha8_5x3", {2, 8}, 5, 3, 1},
                    RoundTrip{"Grey16_3x3", {1, 16}, 3, 3, -1}, RoundTrip{"GreyAlpha16_2x2", {2, 16}, 2, 2, -1},
                    RoundTrip{"Rgb16_7x5", {3, 16}, 7, 5, -1}, RoundTrip{"Rgba16_9x4", {4, 16}, 9, 4, 9},
                    RoundTrip{"Rgba16_1x1", {4, 16}, 1, 1, 0}),
    [](const testing::TestParamInfo<RoundTrip>& c) { return std::string(c.param.Name); });

TEST(PngWriter, StoresSixteenBitSamplesMostSignificantByteFirst) {
  TempDir dir;
  const std::uint16_t value = 0x1234;
  Samples samples(2);
  // Copied in machine order, so a little-endian machine holds 34 12 here while the file must hold
  // 12 34.
  std::memcpy(samples.data(), &value, 2);
  RowWriterSettings settings;
  settings.Layout = {1, 16};
  settings.Compression = 0;  // stored: the row lies in the file as it is, after its filter byte
  WritePng(dir.File("a.png"), 1, 1, samples, settings);
  // The leading zero is the filter byte for an unfiltered row. The length is given because the
  // string would otherwise end at that zero.
  EXPECT_NE(ReadAll(dir.File("a.png")).find(std::string("\x00\x12\x34", 3)), std::string::npos);
}

TEST(PngWriter, FileReadsInLibpngsOwnSimplifiedReader) {
  TempDir dir;
  const Samples samples = MakeSamples(31, 17, {4, 8});
  RowWriterSettings settings;
  settings.Layout = {4, 8};
  WritePng(dir.File("a.png"), 31, 17, samples, settings);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, dir.File("a.png").c_str()));
  // The same layout as the samples, and the row stride of 0 below asks for rows without padding,
  // so the buffers can be compared directly.
  image.format = PNG_FORMAT_RGBA;
  Samples read(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, read.data(), 0, nullptr));
  EXPECT_EQ(read, samples);
}

TEST(PngWriter, RefusesToFinishBeforeItsLastRow) {
  TempDir dir;
  AtomicFileWriter file(dir.File("a.png"));
  RowWriterSettings settings;
  auto writer = MakePngWriter(file, 4, 3, settings);
  const Samples samples = MakeSamples(4, 3, settings.Layout);
  const std::uint8_t* row = samples.data();
  // One row of three is written. The pointer's address serves as an array of one row.
  writer->WriteRows(&row, 1);
  EXPECT_THROW(writer->Finish(), Error);
}

// ---- files of other colour types and depths

// A sample of pixel x, y, channel c at a depth, as a file made by another program stores it.
unsigned StoredValue(int x, int y, int c, int depth) {
  // Depths below 16 keep only the low bits: x = 3 in the first row gives 21, which at 4 bits is 5.
  // At 16 bits the larger factors make both bytes vary, so swapped bytes would show: x = 1 in the
  // first row gives 0x100A.
  const unsigned v =
      static_cast<unsigned>(x * 7 + y * 13 + c * 29 + x * y * 3 + (depth == 16 ? x * 4099 + y * 257 : 0));
  return depth == 16 ? v & 0xffffu : v & ((1u << depth) - 1);
}

// Grey and palette files both store one value per pixel and take the default.
int StoredChannels(int colourType) {
  switch (colourType) {
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 1;
  }
}

struct ForeignCase {
  const char* Name;
  int ColourType;
  int Depth;
  bool Interlaced;
  bool Transparency;  // a tRNS chunk
  // The layout after expansion: depths below 8 become 8, a palette becomes RGB, and transparency
  // adds a channel.
  PixelLayout Expected;
};

class PngForeignFile : public testing::TestWithParam<ForeignCase> {};

TEST_P(PngForeignFile, ReadsExpandedAndWidened) {
  const ForeignCase& c = GetParam();
  // 19 pixels do not fill whole bytes at low depths, and neither side is a multiple of the 8x8
  // interlacing block, so partly filled bytes and passes are covered.
  const int width = 19;
  const int height = 11;
  LibpngFile f;
  f.Width = width;
  f.Height = height;
  f.Depth = c.Depth;
  f.ColourType = c.ColourType;
  f.Interlaced = c.Interlaced;
  f.Gamma = c.ColourType != PNG_COLOR_TYPE_PALETTE;
  const bool palette = c.ColourType == PNG_COLOR_TYPE_PALETTE;
  const int stored = StoredChannels(c.ColourType);
  // At depth 8 the palette stops at 200 colours, fewer than an index can address.
  const int entries = std::min(1 << c.Depth, 200);
  if (palette) {
    for (int i = 0; i < entries; ++i) {
      f.Palette.push_back(
          {static_cast<png_byte>(i * 37), static_cast<png_byte>(i * 91 + 5), static_cast<png_byte>(255 - i * 13)});
    }
    if (c.Transparency) f.PaletteAlpha = {0, 77, 200};
  }
  // Used both to build the file and to predict the result, so the two cannot drift apart. A
  // palette index is folded into the palette: with 200 entries, 250 becomes 50.
  auto value = [&](int x, int y, int ch) {
    const unsigned v = StoredValue(x, y, ch, c.Depth);
    return palette ? v % static_cast<unsigned>(entries) : v;
  };
  // The key is the colour of the top left pixel, so at least one pixel is transparent. For RGB it
  // is 0, 29, 58. A grey file uses only the gray field.
  if (c.Transparency && !palette) {
    png_color_16 key{};
    key.gray = static_cast<png_uint_16>(value(0, 0, 0));
    key.red = static_cast<png_uint_16>(value(0, 0, 0));
    key.green = static_cast<png_uint_16>(value(0, 0, 1));
    key.blue = static_cast<png_uint_16>(value(0, 0, 2));
    f.Transparent = key;
  }
  for (int y = 0; y < height; ++y) {
    // Rounded up to whole bytes: 19 pixels of 1 bit take 3. The zero fill matters, because samples
    // below are ORed in.
    std::vector<std::uint8_t> row((static_cast<std::size_t>(width) * stored * c.Depth + 7) / 8);
    for (int x = 0; x < width; ++x) {
      for (int ch = 0; ch < stored; ++ch) {
        const unsigned v = value(x, y, ch);
        const std::size_t bit = (static_cast<std::size_t>(x) * stored + ch) * c.Depth;
        if (c.Depth == 16) {
          row[bit / 8] = static_cast<std::uint8_t>(v >> 8);
          row[bit / 8 + 1] = static_cast<std::uint8_t>(v);
        } else {
          // PNG puts the leftmost pixel in the high bits. At depth 4, x = 0 is shifted by 4 and x
          // = 1 by 0.
          row[bit / 8] = static_cast<std::uint8_t>(row[bit / 8] | v << (8 - c.Depth - bit % 8));
        }
      }
    }
    f.Rows.push_back(row);
  }
  // What the reader must give: palettes looked up, low depths scaled to 0..255, a tRNS key
  // as an alpha channel.
  const int out = c.Expected.Channels;
  const unsigned max = c.Expected.Depth == 16 ? 0xffff : 0xff;
  std::vector<unsigned> expected;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::vector<unsigned> pixel;
      if (palette) {
        const unsigned index = value(x, y, 0);
        pixel = {f.Palette[index].red, f.Palette[index].green, f.Palette[index].blue};
        // Entries without a stored alpha are opaque, here those from the fourth on.
        if (c.Transparency) pixel.push_back(index < f.PaletteAlpha.size() ? f.PaletteAlpha[index] : 255u);
      } else {
        // Stays true only while each channel equals the key; a match in one channel alone must not
        // make an RGB pixel transparent.
        bool keyed = c.Transparency;
        for (int ch = 0; ch < stored; ++ch) {
          const unsigned v = value(x, y, ch);
          // Stretches the depth's full range to 0..255, so 5 at depth 4 becomes 5 * 255 / 15 = 85.
          // The division is exact for depths 1, 2 and 4.
          pixel.push_back(c.Depth < 8 ? v * 255 / ((1u << c.Depth) - 1) : v);
          keyed = keyed && v == value(0, 0, ch);
        }
        if (c.Transparency) pixel.push_back(keyed ? 0 : max);
      }
      // Checks the prediction against the table, so a wrong Expected is reported here and not as a
      // difference in pixels.
      ASSERT_EQ(static_cast<int>(pixel.size()), out);
      expected.insert(expected.end(), pixel.begin(), pixel.end());
    }
  }

  TempDir dir;
  const std::string bytes = Encode(f);
  ASSERT_FALSE(bytes.empty());
  WriteAll(dir.File("a.png"), bytes);
  for (int band : {1, 4, height}) {
    auto reader = Open(dir.File("a.png"));
    ASSERT_EQ(reader->Layout(), c.Expected);
    ASSERT_EQ(reader->Width(), width);
    ASSERT_EQ(reader->Height(), height);
    const Samples samples = ReadSamples(*reader, band);
    std::vector<unsigned> read;
    for (std::size_t i = 0; i < samples.size(); i += c.Expected.SampleBytes()) {
      if (c.Expected.Depth == 16) {
        std::uint16_t v;
        // The reader returns 16-bit samples in machine order, so copying the bytes gives the
        // value, with no alignment needed.
        std::memcpy(&v, samples.data() + i, 2);
        read.push_back(v);
      } else {
        read.push_back(samples[i]);
      }
    }
    EXPECT_EQ(read, expected) << "bands of " << band;
  }
}

// Each colour type appears, and interlacing and transparency are spread over them, once together
// on a palette. Keyed grey and RGB files are expected with an extra channel.
INSTANTIATE_TEST_SUITE_P(
    Kinds, PngForeignFile,
    testing::Values(ForeignCase{"Grey1", PNG_COLOR_TYPE_GRAY, 1, false, false, {1, 8}},
                    ForeignCase{"Grey2Interlaced", PNG_COLOR_TYPE_GRAY, 2, true, false, {1, 8}},
                    ForeignCase{"Grey4", PNG_COLOR_TYPE_GRAY, 4, false, false, {1, 8}},
                    ForeignCase{"Grey8Keyed", PNG_COLOR_TYPE_GRAY, 8, false, true, {2, 8}},
                    ForeignCase{"Grey16Keyed", PNG_COLOR_TYPE_GRAY, 16, false, true, {2, 16}},
                    ForeignCase{"Rgb8Keyed", PNG_COLOR_TYPE_RGB, 8, false, true, {4, 8}},
                    ForeignCase{"Rgb8Interlaced", PNG_COLOR_TYPE_RGB, 8, true, false, {3, 8}},
                    ForeignCase{"Rgb16Keyed", PNG_COLOR_TYPE_RGB, 16, false, true, {4, 16}},
                    ForeignCase{"GreyAlpha16Interlaced", PNG_COLOR_TYPE_GRAY_ALPHA, 16, true, false, {2, 16}},
                    ForeignCase{"Rgba16Interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 16, true, false, {4, 16}},
                    ForeignCase{"Palette1", PNG_COLOR_TYPE_PALETTE, 1, false, false, {3, 8}},
                    ForeignCase{"Palette4Transparent", PNG_COLOR_TYPE_PALETTE, 4, false, true, {4, 8}},
                    ForeignCase{"Palette8", PNG_COLOR_TYPE_PALETTE, 8, false, false, {3, 8}},
                    ForeignCase{"Palette8TransparentInterlaced", PNG_COLOR_TYPE_PALETTE, 8, true, true, {4, 8}}),
    [](const testing::TestParamInfo<ForeignCase>& c) { return std::string(c.param.Name); });

// ---- what a file carries beside its pixels

TEST(PngMetadata, ProfileAndExifWrittenAreReadBack) {
  TempDir dir;
  std::vector<std::uint8_t> profile(3000);
  // Not a real ICC profile, only bytes that vary; they must come back unchanged.
  for (std::size_t i = 0; i < profile.size(); ++i) profile[i] = static_cast<std::uint8_t>(i * 31 + 3);
  const std::vector<std::uint8_t> exif = ExifWithOrientation(6);
  RowWriterSettings settings;
  settings.Markers = {exif, profile};
  const Samples samples = MakeSamples(5, 4, settings.Layout);
  WritePng(dir.File("a.png"), 5, 4, samples, settings);

  const std::string bytes = ReadAll(dir.File("a.png"));
  const std::size_t icc = FindChunk(bytes, "iCCP");
  const std::size_t exifChunk = FindChunk(bytes, "eXIf");
  ASSERT_NE(icc, std::string::npos);
  ASSERT_NE(exifChunk, std::string::npos);
  // PNG requires the profile to come before the image data.
  EXPECT_LT(icc, FindChunk(bytes, "IDAT"));
  // The profile's name of 11 characters, its ending zero and the compression method 0 make 13
  // bytes.
  EXPECT_EQ(bytes.compare(icc + 8, 13, std::string("ICC Profile\0\0", 13)), 0);
  // The chunk holds the bare TIFF structure.
  EXPECT_EQ(bytes.compare(exifChunk + 8, 4, "MM\0*", 4), 0);
  // The six-byte prefix is dropped on writing, 32 bytes becoming 26, and the reader puts it back,
  // so the block compares equal below.
  EXPECT_EQ(Be32(bytes, exifChunk), exif.size() - 6);

  auto reader = Open(dir.File("a.png"));
  const JpegMetadata& metadata = *reader->SourceMetadata();
  EXPECT_EQ(metadata.Icc, profile);
  EXPECT_EQ(metadata.Exif, exif);
  EXPECT_EQ(metadata.Orientation, 6);
  EXPECT_EQ(metadata.DroppedIccBytes, 0u);
  EXPECT_EQ(ReadSamples(*reader, 2), samples);

  // libpng's own reader sees the profile too.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, dir.File("a.png").c_str()));
  // Only the header was read, so the image must be freed here; a finished read would have released
  // it.
  png_image_free(&image);
}

TEST(PngMetadata, ExifAfterTheImageDataGivesTheOrientation) {
  TempDir dir;
  const std::vector<std::uint8_t> exif = ExifWithOrientation(8);
  // Bare TIFF bytes, and the prefix inside the chunk as a few writers put it: one prefix read.
  for (std::size_t skip : {std::size_t{6}, std::size_t{0}}) {
    LibpngFile f;
    f.Width = 3;
    f.Height = 2;
    f.Rows.assign(2, std::vector<std::uint8_t>(9, 0x40));
    f.ExifAfterData.assign(exif.begin() + static_cast<std::ptrdiff_t>(skip), exif.end());
    const std::string bytes = Encode(f);
    ASSERT_GT(FindChunk(bytes, "eXIf"), FindChunk(bytes, "IDAT"));
    WriteAll(dir.File("a.png"), bytes);
    auto reader = Open(dir.File("a.png"));
    // No row has been read yet, so the chunk behind the image data has to be available from
    // opening alone.
    EXPECT_EQ(reader->SourceMetadata()->Exif, exif) << skip;
    EXPECT_EQ(reader->SourceMetadata()->Orientation, 8) << skip;
  }
}

TEST(PngMetadata, DamagedAncillaryChunksAreSkipped) {
  TempDir dir;
  RowWriterSettings settings;
  const std::vector<std::uint8_t> exif = ExifWithOrientation(3);
  const std::vector<std::uint8_t> profile(500, 9);
  settings.Markers = {exif, profile};
  const Samples samples = MakeSamples(6, 6, settings.Layout);
  WritePng(dir.File("a.png"), 6, 6, samples, settings);
  std::string bytes = ReadAll(dir.File("a.png"));
  // A bad CRC on each, and a text chunk with one after them.
  for (const char* type : {"iCCP", "eXIf"}) {
    const std::size_t at = FindChunk(bytes, type);
    // Flips a bit in the last byte of the CRC. The data stays intact, so the failed check alone
    // must make the reader drop the chunk.
    bytes[at + 8 + Be32(bytes, at) + 3] ^= 1;
  }
  std::string text = Chunk("tEXt", std::string("Comment\0hello", 13));
  text[text.size() - 1] ^= 1;
  // Inserted in front of the image data, so the reader has to get past the bad chunk to reach the
  // pixels.
  bytes.insert(FindChunk(bytes, "IDAT"), text);
  WriteAll(dir.File("a.png"), bytes);

  auto reader = Open(dir.File("a.png"));
  EXPECT_TRUE(reader->SourceMetadata()->Icc.empty());
  EXPECT_TRUE(reader->SourceMetadata()->Exif.empty());
  EXPECT_EQ(reader->SourceMetadata()->Orientation, 1);
  EXPECT_EQ(ReadSamples(*reader, 6), samples);
}

TEST(PngMetadata, ProfileAboveTheCapIsDroppedWithItsSize) {
  TempDir dir;
  const std::size_t size = MaxIccProfileBytes + 100;
  std::vector<std::uint8_t> profile(size);
  // An ICC profile opens with its own size as four big-endian bytes. The first stays zero, which
  // holds for sizes below 2^24.
  profile[1] = static_cast<std::uint8_t>(size >> 16);
  profile[2] = static_cast<std::uint8_t>(size >> 8);
  profile[3] = static_cast<std::uint8_t>(size);
  RowWriterSettings settings;
  settings.Markers.Icc = profile;
  WritePng(dir.File("a.png"), 2, 2, MakeSamples(2, 2, settings.Layout), settings);
  auto reader = Open(dir.File("a.png"));
  // The picture still opens; the profile is left out and its size is kept, so the loss can be
  // told.
  EXPECT_TRUE(reader->SourceMetadata()->Icc.empty());
  EXPECT_EQ(reader->SourceMetadata()->DroppedIccBytes, size);
}

// ---- hostile and damaged files

// A small valid file, for damaging.
std::string SmallPng(const TempDir& dir, int width, int height, int compression = -1) {
  // Writes to the same small.png on each call, replacing the one before. The returned copy is what
  // gets damaged.
  RowWriterSettings settings;
  settings.Compression = compression;
  WritePng(dir.File("small.png"), width, height, MakeSamples(width, height, settings.Layout), settings);
  return ReadAll(dir.File("small.png"));
}

// Image data of `raw` zero bytes, deflated as tightly as zlib can.
std::string DeflatedZeros(std::size_t raw) {
  z_stream z{};
  deflateInit(&z, 9);
  // One block of 1 MB is fed again and again, so memory use does not grow with the raw size.
  const std::string zeros(std::size_t{1} << 20, '\0');
  std::string out;
  std::vector<Bytef> buffer(1 << 16);
  for (std::size_t left = raw;;) {
    const std::size_t n = std::min(left, zeros.size());
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    z.avail_in = static_cast<uInt>(n);
    left -= n;
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    int status;
    // A full output buffer means deflate may have more to give, so it is called again until some
    // space is left over.
    do {
      z.next_out = buffer.data();
      z.avail_out = static_cast<uInt>(buffer.size());
      status = deflate(&z, flush);
      out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - z.avail_out);
    } while (z.avail_out == 0);
    if (status == Z_STREAM_END) break;
  }
  deflateEnd(&z);
  return out;
}

// The same for gigabytes, quickly: a run of zeros deflated up to a full flush leaves the
// compressor as it started, so its bytes are repeated. The zlib stream's header and check value
// (every byte zero keeps Adler-32's first sum at 1) are written here.
std::string DeflatedZerosQuickly(std::uint64_t raw) {
  constexpr std::size_t Run = std::size_t{16} << 20;
  z_stream z{};
  // Negative window bits give raw deflate without header or check value, which lets the blocks be
  // joined freely.
  deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  const std::string zeros(Run, '\0');
  // Large enough for a whole run in one call, as step does not loop to drain the output.
  std::vector<Bytef> buffer(deflateBound(&z, Run) + 64);
  const auto step = [&](std::size_t n, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    z.avail_in = static_cast<uInt>(n);
    z.next_out = buffer.data();
    z.avail_out = static_cast<uInt>(buffer.size());
    deflate(&z, flush);
    return std::string(reinterpret_cast<const char*>(buffer.data()), buffer.size() - z.avail_out);
  };
  // The full flush ends on a byte boundary and clears the history, so each copy of the run decodes
  // without reference to what came before. The remainder must be compressed last, because Z_FINISH
  // closes the stream.
  const std::string run = step(Run, Z_FULL_FLUSH);
  const std::string last = step(static_cast<std::size_t>(raw % Run), Z_FINISH);
  deflateEnd(&z);
  std::string out = "\x78\xda";
  for (std::uint64_t i = 0; i < raw / Run; ++i) out += run;
  out += last;
  out += std::string(4, '\0');
  // The second Adler-32 sum adds the first, which stays 1, once per byte, so it equals the raw
  // length modulo 65521 and goes in the high half. A length of 65522 would give 0x00010001.
  PutBe32(out, out.size() - 4, static_cast<std::uint32_t>(raw % 65521) << 16 | 1);
  return out;
}

std::string WithSize(std::string png, std::uint32_t width, std::uint32_t height) {
  // IHDR starts at offset 8, so its width is at 16 and its height at 20. The CRC is corrected
  // afterwards; otherwise the file would be refused for that instead of its size.
  PutBe32(png, 16, width);
  PutBe32(png, 20, height);
  FixCrc(png, 8);
  return png;
}

TEST(PngHostile, RefusedWithTheirReason) {
  TempDir dir;
  const std::string small = SmallPng(dir, 8, 8);
  const std::size_t idat = FindChunk(small, "IDAT");
  const std::string head = small.substr(0, idat);
  const std::string iend = Chunk("IEND", "");
  struct Case {
    const char* Name;
    std::string Bytes;
    const char* Detail;  // a part of the detail
  };
  std::string badIhdrCrc = small;
  // IHDR ends with its CRC at offsets 29 to 32, so only the check value is changed.
  badIhdrCrc[29] ^= 0x20;
  std::string badIdatCrc = small;
  badIdatCrc[idat + 8 + Be32(small, idat) + 1] ^= 1;
  // The two oversized files carry all the data they declare, so they cannot be refused as too
  // short: a row of 2,000,000 pixels takes 6,000,000 bytes plus a filter byte, and 2,000,000 rows
  // of one pixel take 4 bytes each.
  const Case cases[] = {
      {"60000x60000 with a few bytes of image data", WithSize(small, 60000, 60000), "too short"},
      // 16 MB of rows in 16 KB of data, declared as 10 GB of rows.
      {"deflate bomb short of its rows", WithSize(head, 60000, 60000) + Chunk("IDAT", DeflatedZeros(16 << 20)) + iend,
       "too short"},
      {"bad CRC in IHDR", badIhdrCrc, "CRC"},
      {"bad CRC in IDAT", badIdatCrc, "CRC"},
      {"no signature", "GIF89a" + small.substr(6), "signature"},
      {"no IHDR first", small.substr(0, 8) + Chunk("tEXt", "a\0b") + small.substr(8), "IHDR"},
      {"no image data", head + iend, "no image data"},
      {"an unknown critical chunk", head + Chunk("ABCD", "xyz") + small.substr(idat), "ABCD"},
      {"wider than a row may be", WithSize(head, 2'000'000, 1) + Chunk("IDAT", DeflatedZeros(6'000'001)) + iend,
       "wider"},
      {"taller than rows may come", WithSize(head, 1, 2'000'000) + Chunk("IDAT", DeflatedZeros(8'000'000)) + iend,
       "taller"},
      {"bad colour type",
       [&] {
         std::string s = small;
         // Colour type 5 is not defined by PNG. With the CRC made right, the type is what the
         // reader must object to.
         s[25] = 5;
         FixCrc(s, 8);
         return s;
       }(),
       "colour type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteAll(dir.File("bad.png"), c.Bytes);
    const std::optional<Error> refusal = Refusal(dir.File("bad.png"));
    ASSERT_TRUE(refusal.has_value());
    // The message is the same for each case; the detail tells them apart.
    EXPECT_STREQ(refusal->what(), "PNG image is not valid");
    EXPECT_NE(refusal->Detail().find(c.Detail), std::string::npos) << refusal->Detail();
    EXPECT_EQ(refusal->Path(), dir.File("bad.png"));
  }
}

TEST(PngHostile, ATurnedDeflateBombIsRefusedWithinTheHeldBytesRule) {
  // 16000 x 16000 RGBA of 16 bits, every sample zero: 2 GB of pixels in about 2 MB. Read as
  // stored its rows stream; turned by orientation 6 it would be held whole.
  TempDir dir;
  std::string head = WithSize(SmallPng(dir, 8, 8), 16000, 16000);
  head = head.substr(0, FindChunk(head, "IDAT"));
  // Depth and colour type sit at offsets 24 and 25, right after the size. They are patched before
  // the CRC is computed again.
  head[24] = 16;
  head[25] = PNG_COLOR_TYPE_RGB_ALPHA;
  FixCrc(head, 8);
  // Each of the 16000 rows has a filter byte and 16000 pixels of 8 bytes, 2,048,016,000 bytes in
  // all.
  const std::string data = Chunk("IDAT", DeflatedZerosQuickly(std::uint64_t{16000} * (1 + 16000 * 8)));
  const std::vector<std::uint8_t> exif = ExifWithOrientation(6);
  const std::string exifChunk = Chunk("eXIf", std::string(exif.begin() + 6, exif.end()));
  const std::string path = dir.File("bomb.png");
  for (const bool turned : {true, false}) {
    SCOPED_TRACE(turned ? "orientation 6" : "as stored");
    WriteAll(path, head + (turned ? exifChunk : "") + data + Chunk("IEND", ""));
    EXPECT_LT(FileSizeOf(path), 2'200'000);
    try {
      const auto rows = OpenPictureRows(path, {});
      // Reached only when opening succeeds, which is right just for the file without the
      // orientation; the handler below checks the reverse. Together they make each pass take its
      // expected branch.
      EXPECT_FALSE(turned);
      EXPECT_EQ(rows->Width(), 16000);
    } catch (const Error& e) {
      EXPECT_TRUE(turned);
      EXPECT_STREQ(e.what(), "Out of memory");
      EXPECT_NE(e.Detail().find("[IMAGE] HeldBytesPerFileByte"), std::string::npos) << e.Detail();
      EXPECT_EQ(e.Path(), path);
    }
  }
}

TEST(PngHostile, TruncatedFileFailsAtTheRowItsDataEnds) {
  TempDir dir;
  // libpng takes its data 8 KB at a time: rows from the last whole piece on fail.
  const int size = 200;
  RowWriterSettings settings;
  const Samples samples = MakeSamples(size, size, settings.Layout);
  WritePng(dir.File("a.png"), size, size, samples, settings);
  const std::string whole = ReadAll(dir.File("a.png"));
  WriteAll(dir.File("cut.png"), whole.substr(0, whole.size() / 2));

  // Opening succeeds, because the cut falls in the image data, after the header.
  auto reader = Open(dir.File("cut.png"));
  const std::size_t rowBytes = settings.Layout.RowBytes(size);
  Samples row(rowBytes);
  std::uint8_t* rows[] = {row.data()};
  int read = 0;
  try {
    // Counts a row only after it was read and compared, so on failure it holds the number of good
    // rows.
    for (; read < size; ++read) {
      reader->ReadRows(rows, 1);
      ASSERT_EQ(std::memcmp(row.data(), samples.data() + rowBytes * read, rowBytes), 0) << "row " << read;
    }
  } catch (const Error& error) {
    EXPECT_STREQ(error.what(), "PNG image is not valid");
    EXPECT_FALSE(error.Detail().empty());
    EXPECT_EQ(error.Path(), dir.File("cut.png"));
    // Failing again, not reading on from a broken state.
    EXPECT_THROW(reader->ReadRows(rows, 1), Error);
  }
  // Random samples hardly compress, so half the file carries roughly half the rows; a quarter
  // leaves room for data lost in buffering. The upper bound shows that an error did stop the loop.
  EXPECT_GT(read, size / 4);
  EXPECT_LT(read, size);
}

TEST(PngHostile, InterlacedAboveThePixelCapIsOutOfMemory) {
  TempDir dir;
  for (bool interlaced : {true, false}) {
    LibpngFile f;
    f.Width = 40;
    f.Height = 30;
    f.Interlaced = interlaced;
    f.Rows.assign(30, std::vector<std::uint8_t>(120, 0x55));
    WriteAll(dir.File("a.png"), Encode(f));
    // 40x30 is 1200 pixels, above the cap of 1000. Interlaced rows are complete only after the
    // last pass, so the whole image has to be held and the cap applies.
    const std::optional<Error> refusal = Refusal(dir.File("a.png"), ReadLimits(1000));
    if (interlaced) {
      ASSERT_TRUE(refusal.has_value());
      EXPECT_STREQ(refusal->what(), "Out of memory");
    } else {
      // Rows in order are streamed, not held: any size is read.
      EXPECT_FALSE(refusal.has_value()) << refusal->Detail();
    }
  }
}

}  // namespace
}  // namespace tarvik
