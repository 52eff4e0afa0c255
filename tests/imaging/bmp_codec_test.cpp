/*
 * Tests reading and writing BMP files, mostly on files put together in memory. MakeBmp lays out
 * the headers, masks, palette and pixel bytes from a BmpFields, and Decode hands the result to the
 * decoder, so a case states just the fields that differ from a plain 24-bit picture. Accepted
 * variants are compared pixel by pixel, and refused ones by the error text. Tests that need a real
 * file, for round trips, size limits and path errors, go through a temporary directory or the test
 * data instead.
 */
#include "imaging/bmp_codec.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "support/images.h"
#include "support/temp_dir.h"
#include "util/error.h"

namespace tarvik {
namespace {

using test::PatternBitmap;
using test::PixelAt;
using test::ReadAll;
using test::TempDir;
using test::WriteAll;

// Low byte first, as BMP stores its numbers. The string must already reach past at + 1, since
// nothing is grown here.
void Put16(std::string& s, std::size_t at, std::uint32_t v) {
  s[at] = static_cast<char>(v & 0xff);
  s[at + 1] = static_cast<char>((v >> 8) & 0xff);
}
void Put32(std::string& s, std::size_t at, std::uint32_t v) {
  Put16(s, at, v & 0xffff);
  Put16(s, at + 2, v >> 16);
}
// Starts from the highest byte. The cast to an unsigned byte matters: a plain char of 0x80 or
// above could be sign-extended and spoil the bytes already gathered.
std::uint32_t Get32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(s[at + i]);
  return v;
}

// A small BMP file built field by field.
struct BmpFields {
  // Chooses the layout as well as the length: 12 means 16-bit sizes and 3-byte palette entries,
  // and from 52 on the masks go inside the header.
  int HeaderSize = 40;
  int Width = 4;
  int Height = 2;  // negative: top-down
  int BitCount = 24;
  std::uint32_t Compression = 0;
  std::vector<std::uint32_t> Palette{};  // 0xRRGGBB
  std::vector<std::uint32_t> Masks{};    // after a 40-byte header, inside a larger one
  // Written as given and not derived from Palette, so a short palette can be declared or left
  // undeclared.
  std::uint32_t ColorsUsed = 0;
  int Planes = 1;
  // Appended unchecked, either as rows with their padding or as RLE codes, so it may hold fewer
  // bytes than the header promises.
  std::string Pixels{};
  int OffsetShift = 0;  // added to the true pixel offset
};

// Builds the whole file in its on-disk order: 14 bytes of file header, the picture header, masks
// if they stand outside it, the palette, then the pixels. The offset and the file size are filled
// in once the lengths before them are known.
std::string MakeBmp(const BmpFields& fields) {
  // Zero bytes stand for the header fields that are not set below.
  std::string header(14 + fields.HeaderSize, '\0');
  header[0] = 'B';
  header[1] = 'M';
  Put32(header, 14, static_cast<std::uint32_t>(fields.HeaderSize));
  if (fields.HeaderSize == 12) {
    Put16(header, 18, static_cast<std::uint32_t>(fields.Width));
    Put16(header, 20, static_cast<std::uint32_t>(fields.Height));
    Put16(header, 22, static_cast<std::uint32_t>(fields.Planes));
    Put16(header, 24, static_cast<std::uint32_t>(fields.BitCount));
  } else {
    // A negative size wraps to its two's complement: -2 is stored as 0xfffffffe, which a reader of
    // signed fields gets back as -2.
    Put32(header, 18, static_cast<std::uint32_t>(fields.Width));
    Put32(header, 22, static_cast<std::uint32_t>(fields.Height));
    Put16(header, 26, static_cast<std::uint32_t>(fields.Planes));
    Put16(header, 28, static_cast<std::uint32_t>(fields.BitCount));
    Put32(header, 30, fields.Compression);
    Put32(header, 46, fields.ColorsUsed);
  }
  std::string tables;
  if (fields.HeaderSize >= 52) {
    // Offset 54 is 14 + 40, just after the fields of the 40-byte header; three masks end at 66,
    // which is where a 52-byte header ends.
    for (std::size_t i = 0; i < fields.Masks.size(); ++i) Put32(header, 54 + i * 4, fields.Masks[i]);
  } else {
    for (std::uint32_t mask : fields.Masks) {
      std::string m(4, '\0');
      Put32(m, 0, mask);
      tables += m;
    }
  }
  for (std::uint32_t c : fields.Palette) {
    // Palette entries are stored blue, green, red, with a fourth zero byte except after the
    // 12-byte header.
    tables += static_cast<char>(c & 0xff);
    tables += static_cast<char>((c >> 8) & 0xff);
    tables += static_cast<char>((c >> 16) & 0xff);
    if (fields.HeaderSize != 12) tables += '\0';
  }
  const std::size_t offset = header.size() + tables.size();
  // The addition is done in signed numbers so that a shift could also be negative.
  Put32(header, 10, static_cast<std::uint32_t>(static_cast<int>(offset) + fields.OffsetShift));
  std::string file = header + tables + fields.Pixels;
  Put32(file, 2, static_cast<std::uint32_t>(file.size()));
  return file;
}

Bitmap Decode(const std::string& bytes) {
  return DecodeBmp(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// Takes numbers so that zeros and values above 127 can be written plainly; the string keeps its
// length, so embedded zeros survive.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

// Row-major, top row first.
std::vector<std::uint32_t> AllPixels(const Bitmap& bitmap) {
  std::vector<std::uint32_t> out;
  for (int y = 0; y < bitmap.Height(); ++y) {
    for (int x = 0; x < bitmap.Width(); ++x) out.push_back(PixelAt(bitmap, x, y));
  }
  return out;
}

TEST(Bmp, WriteThenReadIsPixelExactForEveryRowPadding) {
  TempDir dir;
  for (int width = 1; width <= 5; ++width) {
    for (int height : {1, 3}) {
      const Bitmap source = PatternBitmap(width, height);
      // The same name is used each time, and some files are shorter than the one before (66 bytes
      // for 1x3, then 62 for 2x1), so a writer that left old bytes at the end would fail the size
      // check.
      const std::string path = dir.File("p.bmp");
      WriteBmp(path, source);
      const std::string file = ReadAll(path);
      // Rows are padded to a multiple of four: width 3 has 9 bytes and takes 12, width 4 has 12
      // and needs no padding. Widths 1 to 4 give paddings of 1, 2, 3 and 0.
      const std::size_t rowBytes = (width * 3 + 3) / 4 * 4;
      EXPECT_EQ(file.size(), 54 + rowBytes * height);
      EXPECT_EQ(Get32(file, 2), file.size());
      EXPECT_EQ(Get32(file, 14), 40u);
      EXPECT_EQ(Get32(file, 22), static_cast<std::uint32_t>(height));  // bottom-up
      EXPECT_EQ(file[28], 24);
      EXPECT_TRUE(test::SamePixels(ReadBmp(path), source)) << width << "x" << height;
    }
  }
}

TEST(Bmp, WritesARectangleOfALargerPictureFromItsRows) {
  TempDir dir;
  const Bitmap picture = PatternBitmap(9, 7);
  // Starts at row 2, pixel 3, at three bytes a pixel. The stride is that of the whole picture, so
  // each step down lands on the same column of the next row; the 4 by 5 part covers columns 3 to 6
  // and rows 2 to 6.
  WriteBmp(dir.File("part.bmp"), picture.Row(2) + 3 * 3, picture.Stride(), 4, 5);
  Bitmap expected(4, 5);
  CopyRect(expected, {0, 0, 4, 5}, picture, {3, 2, 7, 7});
  EXPECT_TRUE(test::SamePixels(ReadBmp(dir.File("part.bmp")), expected));
}

TEST(Bmp, ReadsEveryCommonVariant) {
  const std::uint32_t red = 0xff0000, green = 0x00ff00, blue = 0x0000ff, white = 0xffffff;
  struct Case {
    const char* Name;
    // Narrow channels are scaled to 0..255 and rounded to the nearest value. A 5-bit 16 gives
    // 16*255/31 = 131.6, so 0x84; in the 2-3-1 case 0x12 holds red 1 of 3 and green 1 of 7, which
    // gives 85 and 36, or 0x552400. A 10-bit 512 gives 127.6, so 0x80.
    BmpFields Fields;
    // Listed from the top row, while the pixel bytes of a bottom-up file start at the lowest. In
    // the 1-bit case 0xa0 is the bottom row, blue red blue, and 0x40 the top one, red blue red. In
    // the RLE4 case the five absolute nibbles 3 1 2 3 1 fill three bytes, a zero pads them to
    // four, and the run of two then alternates 1 and 2.
    std::vector<std::uint32_t> Expected;
  } cases[] = {
      {"1-bit, bottom-up",
       {.Width = 3, .BitCount = 1, .Palette = {red, blue}, .Pixels = Bytes({0xa0, 0, 0, 0, 0x40, 0, 0, 0})},
       {red, blue, red, blue, red, blue}},
      {"2-bit",
       {.Width = 4, .Height = 1, .BitCount = 2, .Palette = {red, green, blue, white}, .Pixels = Bytes({0x1b, 0, 0, 0})},
       {red, green, blue, white}},
      {"4-bit",
       {.Width = 3, .Height = 1, .BitCount = 4, .Palette = {red, green, blue}, .Pixels = Bytes({0x21, 0x00, 0, 0})},
       {blue, green, red}},
      {"8-bit short palette: indices past it are black",
       {.Width = 3,
        .Height = 1,
        .BitCount = 8,
        .Palette = {red, green},
        .ColorsUsed = 2,
        .Pixels = Bytes({1, 0, 7, 0})},
       {green, red, 0}},
      {"8-bit top-down",
       {.Width = 2, .Height = -2, .BitCount = 8, .Palette = {red, green}, .Pixels = Bytes({0, 1, 0, 0, 1, 1, 0, 0})},
       {red, green, green, green}},
      {"OS/2 v1, 3-byte palette",
       {.HeaderSize = 12,
        .Width = 2,
        .Height = 1,
        .BitCount = 8,
        .Palette = {red, blue},
        .Pixels = Bytes({1, 0, 0, 0})},
       {blue, red}},
      {"OS/2 v2, 64-byte header",
       {.HeaderSize = 64,
        .Width = 2,
        .Height = 1,
        .BitCount = 8,
        .Palette = {red, blue},
        .Pixels = Bytes({1, 0, 0, 0})},
       {blue, red}},
      {"24-bit", {.Width = 1, .Height = 2, .Pixels = Bytes({1, 2, 3, 0, 4, 5, 6, 0})}, {0x060504, 0x030201}},
      {"16-bit default 5-5-5 scales to full range",
       {.Width = 3, .Height = 1, .BitCount = 16, .Pixels = Bytes({0xff, 0x7f, 0x1f, 0x00, 0x10, 0x00, 0, 0})},
       {white, blue, 0x000084}},
      {"16-bit 5-6-5 bit fields",
       {.Width = 2,
        .Height = 1,
        .BitCount = 16,
        .Compression = 3,
        .Masks = {0xf800, 0x07e0, 0x001f},
        .Pixels = Bytes({0x00, 0xf8, 0x20, 0x00})},
       {red, 0x000400}},
      {"16-bit 2-3-1 bit fields",
       {.Width = 2,
        .Height = 1,
        .BitCount = 16,
        .Compression = 3,
        .Masks = {0x30, 0x0e, 0x01},
        .Pixels = Bytes({0x3f, 0x00, 0x12, 0x00})},
       {white, 0x552400}},
      {"32-bit default", {.Width = 1, .Height = 1, .BitCount = 32, .Pixels = Bytes({1, 2, 3, 99})}, {0x030201}},
      {"32-bit 10-bit fields",
       {.Width = 1,
        .Height = 1,
        .BitCount = 32,
        .Compression = 3,
        .Masks = {0x3ff00000, 0x000ffc00, 0x000003ff},
        .Pixels = Bytes({0xff, 0x03, 0x08, 0x20})},
       {0x8080ff}},
      {"V5 header keeps its masks inside",
       {.HeaderSize = 124,
        .Width = 1,
        .Height = 1,
        .BitCount = 32,
        .Compression = 3,
        .Masks = {0x000000ff, 0x0000ff00, 0x00ff0000},
        .Pixels = Bytes({1, 2, 3, 0})},
       {0x010203}},
      {"alpha bit fields after a 40-byte header",
       {.Width = 1,
        .Height = 1,
        .BitCount = 32,
        .Compression = 6,
        .Masks = {0x00ff0000, 0x0000ff00, 0x000000ff, 0xff000000},
        .Pixels = Bytes({1, 2, 3, 0x80})},
       {0x030201}},
      {"RLE8: runs, an odd absolute run, delta, end of line, early end",
       {.Width = 5,
        .Height = 3,
        .BitCount = 8,
        .Compression = 1,
        .Palette = {0, red, green, blue},
        .Pixels = Bytes({2, 1, 0, 3, 2, 3, 2, 0, 0, 0, 0, 2, 1, 1, 1, 3, 0, 1})},
       // Bottom row: R R, absolute G B G, end of line; the delta jumps from the middle row's
       // start to the top row's column 1 for one blue; the rest stays black.
       {0, blue, 0, 0, 0, 0, 0, 0, 0, 0, red, red, green, blue, green}},
      {"RLE4: a padded absolute run, then alternating nibbles",
       {.Width = 7,
        .Height = 1,
        .BitCount = 4,
        .Compression = 2,
        .Palette = {0, red, green, blue},
        .Pixels = Bytes({0, 5, 0x31, 0x23, 0x10, 0, 2, 0x12, 0, 1})},
       {blue, red, green, blue, red, red, green}},
  };
  for (const auto& c : cases) {
    try {
      EXPECT_EQ(AllPixels(Decode(MakeBmp(c.Fields))), c.Expected) << c.Name;
    } catch (const Error& e) {
      // An unexpected refusal is reported under its case name, and the remaining cases still run.
      ADD_FAILURE() << c.Name << ": " << e.what() << " (" << e.Detail() << ")";
    }
  }
}

TEST(Bmp, RefusesTruncatedAndInconsistentFiles) {
  // Two rows of 6 bytes, each padded to 8, make the 16 bytes of pixels; the cases below that
  // change one field mostly keep them.
  const BmpFields good{.Width = 2, .Height = 2, .Pixels = std::string(16, '\x11')};
  const BmpFields rle{.Width = 4, .Height = 2, .BitCount = 8, .Compression = 1, .Palette = {0xff0000}};
  struct Case {
    const char* Name;
    // The largest size, taken at four bytes a pixel, comes to nearly 2 to the power of 64, beyond
    // a signed 64-bit count, so the size check must not be fooled by overflow.
    std::string File;
  } cases[] = {
      {"empty", ""},
      {"file header only", MakeBmp(good).substr(0, 14)},
      {"not BM", "XY" + MakeBmp(good).substr(2)},
      {"pixels cut short", MakeBmp(good).substr(0, MakeBmp(good).size() - 4)},
      {"pixel offset past the end",
       MakeBmp({.Width = 2, .Height = 2, .Pixels = std::string(16, '\x11'), .OffsetShift = 1000})},
      {"zero width", MakeBmp({.Width = 0, .Height = 2, .Pixels = std::string(16, '\x11')})},
      {"negative width", MakeBmp({.Width = -2, .Height = 2, .Pixels = std::string(16, '\x11')})},
      {"zero height", MakeBmp({.Width = 2, .Height = 0, .Pixels = std::string(16, '\x11')})},
      {"planes 2", MakeBmp({.Width = 2, .Height = 2, .Planes = 2, .Pixels = std::string(16, '\x11')})},
      {"header size 66", MakeBmp({.HeaderSize = 66, .Width = 2, .Height = 2, .Pixels = std::string(16, '\x11')})},
      {"7 bits per pixel", MakeBmp({.Width = 2, .Height = 2, .BitCount = 7, .Pixels = std::string(16, '\x11')})},
      {"unknown compression", MakeBmp({.Width = 2, .Height = 2, .Compression = 99, .Pixels = std::string(16, '\x11')})},
      {"RLE8 with 4 bits",
       MakeBmp({.Width = 2, .Height = 2, .BitCount = 4, .Compression = 1, .Pixels = Bytes({0, 1})})},
      {"bit fields on 24 bits",
       MakeBmp({.Width = 2, .Height = 2, .Compression = 3, .Masks = {1, 2, 4}, .Pixels = std::string(16, '\x11')})},
      {"mask outside a 16-bit pixel", MakeBmp({.Width = 2,
                                               .Height = 1,
                                               .BitCount = 16,
                                               .Compression = 3,
                                               .Masks = {0x10000, 0xff, 0xff00},
                                               .Pixels = std::string(4, '\0')})},
      {"huge size in a tiny file", MakeBmp({.Width = 50000, .Height = 20000, .Pixels = std::string(10, '\x11')})},
      {"largest size in a tiny file",
       MakeBmp({.Width = 0x7fffffff, .Height = -0x7fffffff, .BitCount = 32, .Pixels = std::string(10, '\x11')})},
  };
  // Works on a copy of the 4 by 2 base picture, so that no case sees the codes of another.
  auto withRle = [&](const std::string& data) {
    BmpFields fields = rle;
    fields.Pixels = data;
    return MakeBmp(fields);
  };
  // Each limit is crossed by the codes alone: a run of 5 in a row of 4, a delta 3 rows up in a
  // picture of 2, or a run that comes after both rows have been ended. The last two stop before
  // the end code, one of them with 2 of its 4 promised bytes.
  const std::pair<const char*, std::string> rleCases[] = {
      {"RLE run past the row", withRle(Bytes({5, 0, 0, 1}))},
      {"RLE absolute run past the row", withRle(Bytes({0, 6, 1, 1, 1, 1, 1, 1, 0, 1}))},
      {"RLE delta past the row", withRle(Bytes({0, 2, 5, 0, 0, 1}))},
      {"RLE delta past the picture", withRle(Bytes({0, 2, 0, 3, 0, 1}))},
      {"RLE rows past the picture", withRle(Bytes({0, 0, 0, 0, 1, 0, 0, 1}))},
      {"RLE absolute run cut short", withRle(Bytes({0, 4, 1, 1}))},
      {"RLE without its end", withRle(Bytes({4, 0}))},
  };
  auto expectInvalid = [](const char* name, const std::string& file) {
    try {
      Decode(file);
      ADD_FAILURE() << name << ": no error";
    } catch (const Error& e) {
      // The enormous sizes must give this message too, and not "Out of memory": a file too short
      // for its uncompressed pixels is invalid, whatever memory they would take.
      EXPECT_STREQ(e.what(), "Bitmap image is not valid") << name;
    }
  };
  for (const auto& c : cases) expectInvalid(c.Name, c.File);
  for (const auto& [name, file] : rleCases) expectInvalid(name, file);
}

TEST(Bmp, RefusesRleCodesThatPaintAlmostNothingOfAVeryLargePicture) {
  // Runs of 255 pixels of colour 1 painting `count` pixels from the top row on, then the end.
  auto paint = [](int width, std::int64_t count) {
    std::string codes;
    for (std::int64_t row = 0; count > 0; ++row) {
      for (int x = 0; x < width && count > 0;) {
        // A run length is one byte, so 255 is the most it can hold. A row of 4096 becomes sixteen
        // runs of 255 and one of 16.
        const int run = static_cast<int>(std::min<std::int64_t>({255, width - x, count}));
        codes += Bytes({run, 1});
        x += run;
        count -= run;
      }
      // A row is ended only when more is to be painted, so the codes never step past the last row
      // they need.
      if (count > 0) codes += Bytes({0, 0});
    }
    return codes + Bytes({0, 1});
  };
  struct Case {
    const char* Name;
    int Width, Height;
    // The pairs sit on either side of two thresholds. 2048 by 2048 is exactly 4 Mpx and goes
    // unchecked, and one more row brings the check in. For 4096 by 4096 a 64th is 262144 pixels,
    // or 64 full rows: that many pass and one fewer is refused.
    std::int64_t Painted;
    bool Refused;
  } cases[] = {
      {"4 Mpx painting nothing: not checked", 2048, 2048, 0, false},
      {"above 4 Mpx painting nothing", 2048, 2049, 0, true},
      {"16 Mpx painting a 64th", 4096, 4096, 4096 * 4096 / 64, false},
      {"16 Mpx painting a pixel less", 4096, 4096, 4096 * 4096 / 64 - 1, true},
  };
  for (const auto& c : cases) {
    // Bottom-up: file row 0 is the picture's last row.
    const std::string file = MakeBmp({.Width = c.Width,
                                      .Height = c.Height,
                                      .BitCount = 8,
                                      .Compression = 1,
                                      .Palette = {0, 0x00ff00},
                                      .Pixels = paint(c.Width, c.Painted)});
    try {
      const Bitmap bitmap = Decode(file);
      EXPECT_FALSE(c.Refused) << c.Name;
      EXPECT_EQ(PixelAt(bitmap, 0, c.Height - 1), c.Painted > 0 ? 0x00ff00u : 0u) << c.Name;
      // At most the lowest 64 rows are painted, so the top left corner must stay black.
      EXPECT_EQ(PixelAt(bitmap, 0, 0), 0u) << c.Name;
    } catch (const Error& e) {
      EXPECT_TRUE(c.Refused) << c.Name << ": " << e.Detail();
      EXPECT_STREQ(e.what(), "Bitmap image is not valid") << c.Name;
    }
  }
  // The hostile 64-byte file: its 2.9 GB of pixels are more than its size allows to be held;
  // allowed, its codes paint too little.
  const std::string hostile = test::TestDataDir() + "hostile/rle8_31622x31622.bmp";
  // The picture has 31622 * 31622 pixels, just under a thousand million; at three bytes each that
  // is about 2861 MB. The first limits therefore stop it on memory, and the second let it through
  // to the check of its codes.
  for (const auto& [limits, what, detail] :
       {std::tuple{ReadLimits(), "Out of memory",
                   "the RLE picture would take 2861 MB of memory, more than the 256 MB allowed for a file of 64 bytes "
                   "(a higher [IMAGE] HeldBytesPerFileByte than 64 in the settings file allows more)"},
        std::tuple{ReadLimits(MaxPixels, 1'000'000'000), "Bitmap image is not valid",
                   "RLE codes paint too little of the declared picture"}}) {
    // Both ways of reading, the whole picture at once and row by row, have to refuse with the same
    // message and detail.
    for (const bool rows : {false, true}) {
      try {
        if (rows) {
          BmpFileReader reader(hostile, limits);
          std::vector<std::uint8_t> row(static_cast<std::size_t>(reader.Width()) * 3);
          std::uint8_t* first[] = {row.data()};
          // The reader takes an array of row pointers, here just one. The error may come from the
          // constructor or from this call; the test accepts both.
          reader.ReadRows(first, 1);
        } else {
          ReadBmp(hostile, limits);
        }
        ADD_FAILURE() << "no error";
      } catch (const Error& e) {
        EXPECT_STREQ(e.what(), what);
        EXPECT_EQ(e.Detail(), detail);
      }
    }
  }
}

TEST(Bmp, OpensAPictureOf12000By8000) {
  TempDir dir;
  const int width = 12000, height = 8000;
  BmpFields fields{.Width = width, .Height = height};
  std::string head = MakeBmp(fields);
  const std::size_t size = head.size() + static_cast<std::size_t>(width) * 3 * height;
  // MakeBmp had no pixels to count and stored the size of the headers alone, so the field is set
  // to the full length.
  Put32(head, 2, static_cast<std::uint32_t>(size));
  // Rows of 36000 bytes need no padding; a sparse file keeps the test light.
  WriteAll(dir.File("big.bmp"), head);
  // Extends the file to 288,000,054 bytes; the added part reads as zeros, that is, black pixels.
  ASSERT_EQ(::truncate(dir.File("big.bmp").c_str(), static_cast<off_t>(size)), 0);
  {
    const int fd = ::open(dir.File("big.bmp").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const char pixel[3] = {1, 2, 3};  // top-left pixel: the last row's first
    // The last file row starts width * 3 bytes before the end, and in a bottom-up file it is the
    // top row of the picture.
    ASSERT_EQ(::pwrite(fd, pixel, 3, static_cast<off_t>(size - width * 3)), 3);
    ::close(fd);
  }
  const Bitmap bitmap = ReadBmp(dir.File("big.bmp"));
  EXPECT_EQ(bitmap.Width(), width);
  EXPECT_EQ(bitmap.Height(), height);
  EXPECT_EQ(PixelAt(bitmap, 0, 0), 0x030201u);
  // The bottom right pixel ends the first file row, which was never written, so it reads black.
  EXPECT_EQ(PixelAt(bitmap, width - 1, height - 1), 0u);
}

TEST(Bmp, FileErrorsNameThePath) {
  TempDir dir;
  try {
    ReadBmp(dir.File("missing.bmp"));
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open file " + dir.File("missing.bmp"));
  }
  try {
    // A directory exists and may even open for reading on some systems, but it has to give the
    // same message as a missing file.
    ReadBmp(dir.Path());
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open file " + dir.Path());
  }
  try {
    // The folder "none" does not exist, and the writer is expected to report that and not to
    // create it.
    WriteBmp(dir.File("none/p.bmp"), PatternBitmap(2, 2));
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot create file " + dir.File("none/p.bmp"));
  }
}

}  // namespace
}  // namespace tarvik
