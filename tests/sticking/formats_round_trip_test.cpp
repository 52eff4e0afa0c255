// PNG, TIFF and WebP sources cut into parts of their own format and stuck back: the samples come
// back exactly where the format is lossless, and a result format that cannot hold them says so.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include "cutting/cut_engine.h"
#include "cutting/cut_log.h"
#include "cutting/tile_grid.h"
#include "imaging/file_kind.h"
#include "imaging/jpeg_image.h"
#include "sticking/stick_engine.h"
#include "sticking/stick_to_file.h"
#include "support/temp_dir.h"
#include "util/files.h"

namespace tarvik {
namespace {

using test::TempDir;

// Samples that differ in every channel, bit and position, alpha included.
std::vector<std::uint8_t> Pattern(int width, int height, PixelLayout layout) {
  // Rows lie one after another without padding, which is how the helpers below find a row:
  // RowBytes times its number.
  std::vector<std::uint8_t> pixels(layout.RowBytes(width) * static_cast<std::size_t>(height));
  // The start depends on the size alone, so a picture of a given size and layout has the same
  // samples on every run.
  std::uint32_t state = 12345u + static_cast<std::uint32_t>(width * 31 + height);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    // The arithmetic is unsigned and wraps at 32 bits, as this kind of generator needs.
    state = state * 1103515245u + 12345u;
    // The low bits of such a generator repeat after a few steps, the lowest one simply
    // alternating, so the byte is taken from bits 16 to 23.
    pixels[i] = static_cast<std::uint8_t>(state >> 16);
  }
  return pixels;
}

// Lossless unless asked otherwise (a WebP).
void WritePicture(const std::string& path, int width, int height, PixelLayout layout,
                  const std::vector<std::uint8_t>& pixels, const JpegMarkers& markers = {}, bool lossless = true) {
  AtomicFileWriter file(path);
  RowWriterSettings settings;
  settings.Layout = layout;
  settings.Markers = markers;
  settings.Lossless = lossless;
  // The format follows from the path, so a test picks it by naming the file.
  auto rows = MakeRowWriter(FileKindOf(path), file, width, height, settings);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = pixels.data() + layout.RowBytes(width) * static_cast<std::size_t>(y);
    // WriteRows takes an array of row pointers; the address of row serves as an array of one.
    rows->WriteRows(&row, 1);
  }
  // Finish comes before Commit so that the coder's closing bytes are part of the file when it is
  // completed.
  rows->Finish();
  file.Commit();
}

// A whole decoded picture in packed rows, with the size and layout that the reader reports. For a
// source with an EXIF orientation these are the upright ones.
struct ReadBack {
  int Width = 0;
  int Height = 0;
  PixelLayout Layout;
  std::vector<std::uint8_t> Pixels;
  JpegMetadata Metadata;
};

ReadBack ReadPicture(const std::string& path) {
  auto rows = OpenPictureRows(path, ReadLimits());
  ReadBack back{rows->Width(), rows->Height(), rows->Layout(), {}, {}};
  // A source may have no metadata to give; the fields then keep their defaults.
  if (rows->SourceMetadata()) back.Metadata = *rows->SourceMetadata();
  const std::size_t stride = back.Layout.RowBytes(back.Width);
  back.Pixels.resize(stride * static_cast<std::size_t>(back.Height));
  for (int y = 0; y < back.Height; ++y) {
    std::uint8_t* row = back.Pixels.data() + stride * static_cast<std::size_t>(y);
    // Rows come from the reader in order, top to bottom, so each call has to fill the next one.
    rows->ReadRows(&row, 1);
  }
  return back;
}

CutResult CutFile(const std::string& source, const std::string& folder, int width, int height, int rows, int cols,
                  int dw, int dh) {
  CutRequest request;
  request.SourcePath = source;
  request.Source = StreamedPicture{};
  // The size must be that of the picture as ReadPicture sees it, and the grid must suit it, since
  // the result is used without asking whether there is one.
  request.Grid = *MakeTileGrid(width, height, rows, cols, dw, dh, true);
  request.TargetFolder = folder;
  request.WriteLog = true;
  request.BandRows = 3;  // bands are crossed even in small pictures
  CutObserver quiet;
  return RunCut(request, quiet);
}

// Dw and Dh are the overlaps given to the grid, in pixels. A Layout is written as channels and
// bits per sample, so {4, 16} takes 8 bytes a pixel.
struct Case {
  const char* Name;  // the source's name: its format
  PixelLayout Layout;
  int Width, Height, Rows, Cols, Dw, Dh;
};

class FormatRoundTrip : public testing::TestWithParam<Case> {};

TEST_P(FormatRoundTrip, CutAndStuckBackGivesTheSourceSamples) {
  const Case& c = GetParam();
  TempDir dir;
  std::filesystem::create_directories(dir.File("parts"));
  const std::string source = dir.File(c.Name);
  const std::vector<std::uint8_t> pixels = Pattern(c.Width, c.Height, c.Layout);
  WritePicture(source, c.Width, c.Height, c.Layout, pixels);
  // Writing and reading alone have to be exact first; a difference further down then comes from
  // the cutting or the sticking.
  ASSERT_EQ(ReadPicture(source).Pixels, pixels);

  const CutResult cut = CutFile(source, dir.File("parts/"), c.Width, c.Height, c.Rows, c.Cols, c.Dw, c.Dh);
  ASSERT_FALSE(cut.LogPath.empty());
  // Parts keep the source's format, extension spelling included; the log is a BMP source's.
  const std::string ext = ExtPart(source);
  EXPECT_TRUE(std::filesystem::exists(dir.File("parts/" + BaseNamePart(source) + "_1-1" + ext)));
  const std::string log = test::ReadAll(cut.LogPath);
  EXPECT_NE(log.find("Its_BMP=1"), std::string::npos);
  EXPECT_EQ(log.find("Its_JPG"), std::string::npos);

  const CutLogReader reader(cut.LogPath);
  StickObserver quiet;
  const std::string stuck = dir.File(std::string("stuck") + ext);
  const StickResult result = StickToFile(reader, stuck, StickFormatOfName(stuck), quiet);
  // Overlaps make the parts larger, not more numerous.
  EXPECT_EQ(result.PartsPasted, c.Rows * c.Cols);
  // An empty note means that the result format holds all that was stuck.
  EXPECT_EQ(StickConversionNote(result, StickFormatOfName(stuck)), "");
  const ReadBack back = ReadPicture(stuck);
  EXPECT_EQ(back.Width, c.Width);
  EXPECT_EQ(back.Height, c.Height);
  EXPECT_EQ(back.Layout, c.Layout);
  EXPECT_TRUE(back.Pixels == pixels);

  // The held stick (the window's) writes the same samples.
  const StickResult held = RunStick(reader, quiet);
  // Both results have the same extension, so the format found for the first name fits the second.
  SaveStickResult(held, dir.File(std::string("held") + ext), StickFormatOfName(stuck));
  EXPECT_TRUE(ReadPicture(dir.File(std::string("held") + ext)).Pixels == pixels);
}

// The first case is 37 by 23 pixels in 2 rows and 3 columns with overlaps of 3 and 2, giving six
// parts. Sizes that do not divide evenly test the parts at the edges, and the upper-case PNG
// checks that an extension's spelling is carried over.
INSTANTIATE_TEST_SUITE_P(
    Formats, FormatRoundTrip,
    testing::Values(Case{"rgb.png", {3, 8}, 37, 23, 2, 3, 3, 2}, Case{"rgba.png", {4, 8}, 20, 17, 3, 2, 0, 0},
                    Case{"grey.PNG", {1, 8}, 9, 31, 4, 1, 1, 5}, Case{"ga16.png", {2, 16}, 15, 15, 2, 2, 4, 4},
                    Case{"rgba16.png", {4, 16}, 13, 11, 3, 3, 1, 1}, Case{"rgb.tif", {3, 8}, 41, 19, 2, 4, 2, 0},
                    Case{"rgba16.tiff", {4, 16}, 17, 29, 3, 2, 0, 3}, Case{"grey16.tif", {1, 16}, 8, 8, 2, 2, 0, 0},
                    Case{"rgba.webp", {4, 8}, 33, 21, 2, 3, 2, 2}, Case{"rgb.webp", {3, 8}, 5, 7, 1, 2, 0, 0}),
    [](const testing::TestParamInfo<Case>& testCase) {
      // A gtest name may hold letters, digits and underscores, so the dot has to go. The extension
      // stays in the name, as rgb.png and rgb.tif would otherwise clash.
      std::string name = testCase.param.Name;
      for (char& ch : name) {
        if (ch == '.') ch = '_';
      }
      return name;
    });

// Parts of several layouts and formats stuck into one canvas keep everything any of them holds;
// a JPEG or BMP result lays alpha on white and rounds 16 bits, and says so.
TEST(FormatRoundTrip, ResultsThatCannotHoldTheSamplesSaySo) {
  TempDir dir;
  std::filesystem::create_directories(dir.File("parts"));
  const PixelLayout rgba16{4, 16};
  const std::vector<std::uint8_t> pixels = Pattern(12, 10, rgba16);
  WritePicture(dir.File("deep.png"), 12, 10, rgba16, pixels);
  const CutResult cut = CutFile(dir.File("deep.png"), dir.File("parts/"), 12, 10, 2, 2, 0, 0);
  const CutLogReader reader(cut.LogPath);
  StickObserver quiet;
  for (const char* name : {"out.jpg", "out.bmp", "out.webp"}) {
    SCOPED_TRACE(name);
    const StickFormat format = StickFormatOfName(name);
    const StickResult result = StickToFile(reader, dir.File(name), format, quiet);
    const std::string note = StickConversionNote(result, format);
    // WebP holds alpha but has 8 bits a sample, so all three formats report the lost depth, and
    // JPEG and BMP report the transparency as well.
    EXPECT_NE(note.find("16 бит"), std::string::npos) << note;
    EXPECT_EQ(note.find("прозрачность") != std::string::npos, format != StickFormat::Webp) << note;
    const ReadBack back = ReadPicture(dir.File(name));
    EXPECT_EQ(back.Width, 12);
    EXPECT_EQ(back.Height, 10);
  }
  // Alpha on white: a fully transparent pixel becomes white in a BMP.
  const ReadBack bmp = ReadPicture(dir.File("out.bmp"));
  // A source pixel is four samples of two bytes: red at offset 0, alpha at offset 6.
  for (int i = 0; i < 12 * 10; ++i) {
    std::uint16_t a;
    std::memcpy(&a, pixels.data() + static_cast<std::size_t>(i) * 8 + 6, 2);
    std::uint16_t r;
    std::memcpy(&r, pixels.data() + static_cast<std::size_t>(i) * 8, 2);
    // Red is first laid on white in 16 bits, with 32767 added for rounding, then scaled to 8 bits.
    // For a = 0 the inner quotient is 65535 and the result 255; for a = 65535 and r = 0 it is 0.
    // The largest sum, 65535 * 65535 + 32767, still fits 32 unsigned bits.
    const int expected =
        static_cast<int>((std::uint32_t{r} * a + 65535u * (65535u - a) + 32767u) / 65535u * 255u / 65535u);
    // The last division above cuts off its fraction, so a difference of one is allowed. Red stands
    // for the other colours, at every third byte of the BMP's rows.
    EXPECT_NEAR(bmp.Pixels[static_cast<std::size_t>(i) * 3], expected, 1) << i;
  }
}

// The source's ICC profile and EXIF block reach every part and the stuck result, the EXIF with
// its orientation applied to the pixels and so set to 1.
TEST(FormatRoundTrip, ProfileAndExifReachPartsAndResult) {
  // These bytes are no real colour profile, so they can match at the end just if they are carried
  // through as they are.
  const std::vector<std::uint8_t> icc(300, 0x42);
  // A little-endian TIFF header with one IFD entry: orientation 1.
  const std::vector<std::uint8_t> exif = {'E',  'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0,
                                          0x12, 1,   3,   0,   1, 0, 0,   0,   1,  0, 0, 0, 0, 0, 0, 0};
  for (const char* name : {"m.png", "m.tif", "m.webp"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    std::filesystem::create_directories(dir.File("parts"));
    const std::vector<std::uint8_t> pixels = Pattern(10, 8, Rgb8Layout);
    WritePicture(dir.File(name), 10, 8, Rgb8Layout, pixels, JpegMarkers{exif, icc});
    const CutResult cut = CutFile(dir.File(name), dir.File("parts/"), 10, 8, 2, 2, 0, 0);
    const std::string ext = ExtPart(name);
    // The last of the four parts is examined, so giving the profile to the first one alone would
    // not do.
    EXPECT_EQ(ReadPicture(dir.File("parts/m_2-2" + ext)).Metadata.Icc, icc);
    const CutLogReader reader(cut.LogPath);
    StickObserver quiet;
    StickToFile(reader, dir.File("s" + ext), StickFormatOfName(name), quiet);
    const ReadBack back = ReadPicture(dir.File("s" + ext));
    EXPECT_EQ(back.Metadata.Icc, icc);
    EXPECT_EQ(back.Metadata.Orientation, 1);
    EXPECT_TRUE(back.Pixels == pixels);
  }
}

// A PNG whose EXIF says it is turned a quarter clockwise is cut upright, like a JPEG: its parts
// hold the upright picture and say orientation 1.
TEST(FormatRoundTrip, ExifOrientationIsAppliedToTheParts) {
  TempDir dir;
  std::filesystem::create_directories(dir.File("parts"));
  const std::vector<std::uint8_t> exif = {'E',  'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0,
                                          0x12, 1,   3,   0,   1, 0, 0,   0,   6,  0, 0, 0, 0, 0, 0, 0};
  const PixelLayout grey{1, 8};
  const std::vector<std::uint8_t> stored = Pattern(6, 4, grey);  // 6 wide, 4 high as stored
  // The block differs from the one in the test above in its orientation value: 6 here, 1 there.
  WritePicture(dir.File("t.png"), 6, 4, grey, stored, JpegMarkers{exif, {}});
  const ReadBack upright = ReadPicture(dir.File("t.png"));
  ASSERT_EQ(upright.Width, 4);
  ASSERT_EQ(upright.Height, 6);
  // Turned a quarter clockwise: upright (x, y) is stored (y, storedHeight - 1 - x).
  for (int y = 0; y < 6; ++y) {
    // With a stored height of 4, upright (0, 0) is stored[3 * 6 + 0] = stored[18], the lower left
    // sample, which a quarter turn clockwise brings to the upper left.
    for (int x = 0; x < 4; ++x) EXPECT_EQ(upright.Pixels[y * 4 + x], stored[(3 - x) * 6 + y]) << x << "," << y;
  }
  // The grid is laid over the upright picture, 4 wide and 6 high, so its two rows are 3 high each.
  // With the stored size, 6 by 4, the parts would not fit the rows being read.
  const CutResult cut = CutFile(dir.File("t.png"), dir.File("parts/"), 4, 6, 2, 1, 0, 0);
  const ReadBack top = ReadPicture(dir.File("parts/t_1-1.png"));
  EXPECT_EQ(top.Metadata.Orientation, 1);
  EXPECT_EQ(top.Width, 4);
  EXPECT_EQ(top.Height, 3);
  // The top part has the full width, so its 12 samples are simply the first 12 of the upright
  // picture.
  EXPECT_TRUE(std::equal(top.Pixels.begin(), top.Pixels.end(), upright.Pixels.begin()));
  const CutLogReader reader(cut.LogPath);
  StickObserver quiet;
  StickToFile(reader, dir.File("s.png"), StickFormat::Png, quiet);
  // The result equals the upright picture, so the turn was applied once and not again on sticking.
  EXPECT_TRUE(ReadPicture(dir.File("s.png")).Pixels == upright.Pixels);
}

// Parts of other layouts stuck into one canvas: the canvas holds what every part holds.
TEST(FormatRoundTrip, PartsOfSeveralLayoutsMakeACanvasHoldingAll) {
  TempDir dir;
  const std::vector<std::uint8_t> grey = Pattern(4, 2, {1, 8});
  const std::vector<std::uint8_t> rgba = Pattern(4, 2, {4, 16});
  WritePicture(dir.File("p_1-1.png"), 4, 2, {1, 8}, grey);
  WritePicture(dir.File("p_1-2.tif"), 4, 2, {4, 16}, rgba);
  // One cut gives its parts a single format, so this log is written by hand. It puts the grey part
  // at top 0 and the RGBA part at top 2, each filling half of a 4 by 4 canvas.
  test::WriteAll(dir.File("p_LOG_for_Stick.ini"),
                 "[COMMON]\nAbout=Tarvik_for_Stick\nStop=x\n[FROM]\nFileName=p.png\nIts_BMP=1\nImageHeight=4\n"
                 "ImageWidth=4\n[TO]\nCountCol=1\nCountRow=2\nCountFiles=2\n[FILE_1]\nFileName=p_1-1.png\n"
                 "ImageLeft=0\nImageTop=0\nImageWidth=4\nImageHeight=2\n[FILE_2]\nFileName=p_1-2.tif\nImageLeft=0\n"
                 "ImageTop=2\nImageWidth=4\nImageHeight=2\n");
  const CutLogReader reader(dir.File("p_LOG_for_Stick.ini"));
  StickObserver quiet;
  const StickResult result = StickToFile(reader, dir.File("s.png"), StickFormat::Png, quiet);
  ASSERT_EQ(result.PartsPasted, 2);
  const ReadBack back = ReadPicture(dir.File("s.png"));
  // Neither part has less colour, alpha or depth than the canvas could hold on its own account:
  // the RGBA part asks for four channels of 16 bits, and the grey one fits into them.
  ASSERT_EQ(back.Layout, (PixelLayout{4, 16}));
  // Grey 8 bits became RGB of 16 bits, opaque; the RGBA part is as it was.
  std::uint16_t first[4];
  // The first canvas pixel is four samples of two bytes; it comes from the grey part.
  std::memcpy(first, back.Pixels.data(), 8);
  // Multiplying by 257 repeats the byte in both halves, 0x12 becoming 0x1212, so the ends of the
  // range meet exactly: 255 * 257 = 65535.
  EXPECT_EQ(first[0], grey[0] * 257);
  EXPECT_EQ(first[1], grey[0] * 257);
  EXPECT_EQ(first[3], 65535);
  // The second part starts below two rows of four pixels at 8 bytes each, 64 bytes into the
  // canvas.
  EXPECT_TRUE(std::equal(rgba.begin(), rgba.end(), back.Pixels.begin() + 4 * 2 * 8));
}

// Sources the program does not write itself: made with libpng and libtiff directly.
void WriteInterlacedPng(const std::string& path, int width, int height, const std::vector<std::uint8_t>& rgba) {
  FILE* file = std::fopen(path.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_ADAM7, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_bytep> rows(static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y)
    rows[static_cast<std::size_t>(y)] = const_cast<png_bytep>(rgba.data()) + y * width * 4;
  // Adam7 stores a picture in seven passes. This call makes them itself and goes over the rows
  // again for each, so it needs all the row pointers at once.
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  // This frees both structures but leaves the FILE open, as it was handed to libpng already
  // opened; it is closed separately.
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

// A palette of 16 colours, some of them partly transparent; gives the RGBA it stands for.
std::vector<std::uint8_t> WritePalettePng(const std::string& path, int width, int height) {
  FILE* file = std::fopen(path.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_color palette[16];
  png_byte alpha[16];
  for (int i = 0; i < 16; ++i) {
    // All entries fit a byte: the last one, i = 15, is 240, 120 and 105.
    palette[i] = {static_cast<png_byte>(i * 16), static_cast<png_byte>(255 - i * 9), static_cast<png_byte>(i * 7)};
    // The first four colours get alpha 0, 60, 120 and 180, the rest are opaque.
    alpha[i] = static_cast<png_byte>(i < 4 ? i * 60 : 255);
  }
  // The palette and its alpha are just noted in info here. They have to be set before
  // png_write_info, which puts them into the file ahead of the pixels.
  png_set_PLTE(png, info, palette, 16);
  png_set_tRNS(png, info, alpha, 16, nullptr);
  png_write_info(png, info);
  std::vector<std::uint8_t> rgba;
  std::vector<png_byte> row(static_cast<std::size_t>(width));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // At x = 4, y = 2 this is (12 + 10) % 16 = 6. A step of 3 shares no factor with 16, so 16
      // neighbouring pixels in a row go through all the colours.
      const int index = (x * 3 + y * 5) % 16;
      row[static_cast<std::size_t>(x)] = static_cast<png_byte>(index);
      // The same index supplies the expected RGBA, so the file and the returned samples cannot
      // drift apart.
      rgba.insert(rgba.end(), {palette[index].red, palette[index].green, palette[index].blue, alpha[index]});
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
  return rgba;
}

struct TiffKind {
  const char* Mode;  // "w", or "w8" for BigTIFF
  // One of libtiff's COMPRESSION_ values.
  int Compression;
  bool Tiled;
  PixelLayout Layout;
};

void WriteTiff(const std::string& path, const TiffKind& kind, int width, int height,
               const std::vector<std::uint8_t>& pixels) {
  TIFF* tiff = TIFFOpen(path.c_str(), kind.Mode);
  const PixelLayout layout = kind.Layout;
  // The tags describe how the samples are stored, so they are set before the first tile or row is
  // written.
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, layout.Channels);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, layout.Depth);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, layout.Colour() ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, kind.Compression);
  // A TIFF has to say what a channel beyond the colours means. Unassociated alpha says that the
  // colours were not multiplied by it, so the samples can come back unchanged.
  if (layout.HasAlpha()) {
    const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  const std::size_t rowBytes = layout.RowBytes(width);
  if (kind.Tiled) {
    // TIFF asks for tile sides that are multiples of 16; this is the smallest.
    const int side = 16;
    TIFFSetField(tiff, TIFFTAG_TILEWIDTH, side);
    TIFFSetField(tiff, TIFFTAG_TILELENGTH, side);
    const auto pixel = static_cast<std::size_t>(layout.PixelBytes());
    std::vector<std::uint8_t> tile(static_cast<std::size_t>(side * side) * pixel);
    for (int ty = 0; ty < height; ty += side) {
      for (int tx = 0; tx < width; tx += side) {
        // A tile at the right or lower edge is covered just in part. Clearing it keeps samples of
        // the tile before out of the rest.
        std::fill(tile.begin(), tile.end(), 0);
        for (int y = ty; y < std::min(height, ty + side); ++y) {
          // For a width of 45 the tiles start at 0, 16 and 32, and the last one takes 45 - 32 = 13
          // pixels a row.
          const int count = std::min(width, tx + side) - tx;
          // The two row lengths differ: the tile steps by its full side even where fewer pixels
          // are copied, the picture by rowBytes.
          std::memcpy(tile.data() + static_cast<std::size_t>((y - ty) * side) * pixel,
                      pixels.data() + rowBytes * static_cast<std::size_t>(y) + static_cast<std::size_t>(tx) * pixel,
                      static_cast<std::size_t>(count) * pixel);
        }
        // The tile is chosen by the position of its upper left pixel. The last two arguments are
        // the depth and the sample plane, both 0 for a flat picture with interleaved channels.
        TIFFWriteTile(tiff, tile.data(), static_cast<std::uint32_t>(tx), static_cast<std::uint32_t>(ty), 0, 0);
      }
    }
  } else {
    // With 37 rows this makes eight strips, the last of them with two rows.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 5);
    std::vector<std::uint8_t> row(rowBytes);
    for (int y = 0; y < height; ++y) {
      // TIFFWriteScanline takes a writable buffer, so it gets a copy and the caller's samples,
      // needed later for the comparison, stay constant.
      std::memcpy(row.data(), pixels.data() + rowBytes * static_cast<std::size_t>(y), rowBytes);
      TIFFWriteScanline(tiff, row.data(), static_cast<std::uint32_t>(y), 0);
    }
  }
  // Closing also writes out what is still held back, the directory of tags included; without it
  // the file could not be read.
  TIFFClose(tiff);
}

// Cut with overlaps, the parts covering the picture, and stuck back into the source's format.
ReadBack CutAndStick(const TempDir& dir, const std::string& name, int width, int height) {
  std::filesystem::create_directories(dir.File("parts"));
  // Three rows and two columns with overlaps of 4 and 3. The parts stay in the folder afterwards,
  // where the lossy WebP case looks at one of them.
  const CutResult cut = CutFile(dir.File(name), dir.File("parts/"), width, height, 3, 2, 4, 3);
  const CutLogReader reader(cut.LogPath);
  StickObserver quiet;
  const std::string stuck = dir.File("stuck" + ExtPart(name));
  StickToFile(reader, stuck, StickFormatOfName(stuck), quiet);
  return ReadPicture(stuck);
}

// Every kind gets its own folder, because CutAndStick uses the fixed names parts and stuck in each
// run.
TEST(FormatRoundTrip, SourcesOfOtherKindsCutAndStickBack) {
  const int width = 45;
  const int height = 37;
  {
    SCOPED_TRACE("interlaced PNG");
    TempDir dir;
    const std::vector<std::uint8_t> rgba = Pattern(width, height, {4, 8});
    WriteInterlacedPng(dir.File("i.png"), width, height, rgba);
    const ReadBack back = CutAndStick(dir, "i.png", width, height);
    EXPECT_EQ(back.Layout, (PixelLayout{4, 8}));
    EXPECT_TRUE(back.Pixels == rgba);
  }
  {
    SCOPED_TRACE("palette PNG with transparency, expanded to RGBA");
    TempDir dir;
    const std::vector<std::uint8_t> rgba = WritePalettePng(dir.File("p.png"), width, height);
    const ReadBack back = CutAndStick(dir, "p.png", width, height);
    // The parts are no palette pictures: indices are expanded on reading, and the transparent
    // entries call for an alpha channel.
    EXPECT_EQ(back.Layout, (PixelLayout{4, 8}));
    EXPECT_TRUE(back.Pixels == rgba);
  }
  // Strips and tiles, classic TIFF and BigTIFF, and four compressions are spread over four cases,
  // each with another layout.
  const TiffKind tiffs[] = {{"w", COMPRESSION_LZW, false, {3, 8}},
                            {"w", COMPRESSION_ADOBE_DEFLATE, true, {4, 16}},
                            {"w8", COMPRESSION_NONE, false, {4, 8}},
                            {"w8", COMPRESSION_PACKBITS, true, {2, 8}}};
  for (const TiffKind& kind : tiffs) {
    SCOPED_TRACE(std::string(kind.Mode) + " compression " + std::to_string(kind.Compression) +
                 (kind.Tiled ? " tiled" : " stripped"));
    TempDir dir;
    const std::vector<std::uint8_t> pixels = Pattern(width, height, kind.Layout);
    WriteTiff(dir.File("t.tif"), kind, width, height, pixels);
    const ReadBack back = CutAndStick(dir, "t.tif", width, height);
    EXPECT_EQ(back.Layout, kind.Layout);
    EXPECT_TRUE(back.Pixels == pixels);
  }
  {
    SCOPED_TRACE("lossy WebP: lossy parts at the quality, close to the source");
    TempDir dir;
    // A smooth picture, as lossy coding is made for.
    std::vector<std::uint8_t> rgb(Rgb8Layout.RowBytes(width) * height);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        std::uint8_t* p = rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
        // The steps keep the ramps within a byte, at most 44 * 5 = 220 here and 36 * 6 = 216
        // below, so no wrap-around puts a sharp edge into the smooth picture.
        p[0] = static_cast<std::uint8_t>(x * 5);
        p[1] = static_cast<std::uint8_t>(y * 6);
        p[2] = 128;
      }
    }
    WritePicture(dir.File("l.webp"), width, height, Rgb8Layout, rgb, {}, false);
    // The reference is the decoded WebP and not rgb, so the loss from its own first coding is not
    // counted.
    const ReadBack source = ReadPicture(dir.File("l.webp"));
    const ReadBack back = CutAndStick(dir, "l.webp", width, height);
    // The loop below indexes both pictures, so a difference in size has to end the test here.
    ASSERT_EQ(back.Pixels.size(), source.Pixels.size());
    int worst = 0;
    for (std::size_t i = 0; i < back.Pixels.size(); ++i)
      worst = std::max(worst, std::abs(back.Pixels[i] - source.Pixels[i]));
    // Coding the parts with loss again rules out equality, so the bound is on the worst single
    // sample, out of 255.
    EXPECT_LT(worst, 40);
    // A source coded with loss has to give parts coded with loss as well, not lossless ones.
    EXPECT_TRUE(OpenPictureRows(dir.File("parts/l_1-1.webp"), ReadLimits())->LossyCoded());
  }
}

}  // namespace
}  // namespace tarvik
