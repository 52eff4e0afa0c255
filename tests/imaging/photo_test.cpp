// EXIF blocks, orientation at load, and the ICC profile and EXIF block of a JPEG.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>

#include "cutting/cut_engine.h"
#include "cutting/cut_plan.h"
#include "imaging/exif.h"
#include "imaging/jpeg_image.h"
#include "imaging/orientation.h"
#include "imaging/picture.h"
#include "support/jpeg_samples.h"
#include "support/temp_dir.h"

namespace tarvik {
namespace {

using test::MakeExif;

int Orientation(const std::vector<std::uint8_t>& block) { return ExifOrientation(block.data(), block.size()); }

// One IFD entry; Raw, when given, is its four value bytes as they stand in the file. Value is
// the first value when it fits the entry, else the offset of the values.
struct Entry {
  std::uint16_t Tag = 0x0112;
  std::uint16_t Type = 3;
  std::uint32_t Count = 1;
  std::uint32_t Value = 6;
  const char* Raw = nullptr;
};

// An EXIF block, well formed by default (a Make entry, then orientation 6 as a SHORT), with the
// damage a case asks for.
struct ExifSample {
  bool Big = false;
  std::vector<Entry> Entries = {{0x010F, 2, 4, 0, "AZC"}, {0x0112, 3, 1, 6, nullptr}};
  int Count = -1;  // the entry count written; -1 for the number of entries
  std::uint32_t First = 8;
  std::optional<std::uint32_t> Next;  // the next-IFD link; unset, 0 or the second IFD
  std::uint16_t Magic = 42;
  const char* Order = nullptr;  // the byte order mark; unset, II or MM
  std::size_t Cut = 0;          // bytes dropped from the end
  std::vector<Entry> Second;    // a second IFD (a thumbnail's), after the first
};

std::vector<std::uint8_t> Build(const ExifSample& sample) {
  std::vector<std::uint8_t> out = {'E', 'x', 'i', 'f', 0, 0};
  const auto put = [&](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      const int shift = 8 * (sample.Big ? bytes - 1 - i : i);
      out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
  };
  const auto putIfd = [&](const std::vector<Entry>& entries, int count, std::uint32_t next) {
    put(static_cast<std::uint32_t>(count < 0 ? static_cast<int>(entries.size()) : count), 2);
    for (const Entry& e : entries) {
      put(e.Tag, 2);
      put(e.Type, 2);
      put(e.Count, 4);
      if (e.Raw) {
        out.insert(out.end(), e.Raw, e.Raw + 4);
      } else if ((e.Type == 1 || e.Type == 6 || e.Type == 7) && e.Count <= 4) {
        put(e.Value << (sample.Big ? 24 : 0), 4);
      } else if ((e.Type == 3 || e.Type == 8) && e.Count <= 2) {
        put(e.Value, 2);
        put(0, 2);
      } else {
        put(e.Value, 4);
      }
    }
    put(next, 4);
  };
  const char* order = sample.Order ? sample.Order : (sample.Big ? "MM" : "II");
  out.insert(out.end(), order, order + 2);
  put(sample.Magic, 2);
  put(sample.First, 4);
  const auto second = static_cast<std::uint32_t>(8 + 2 + 12 * sample.Entries.size() + 4);
  putIfd(sample.Entries, sample.Count, sample.Next.value_or(sample.Second.empty() ? 0 : second));
  if (!sample.Second.empty()) putIfd(sample.Second, -1, 0);
  out.resize(out.size() - sample.Cut);
  return out;
}

// A well-formed sample damaged by `damage`.
std::vector<std::uint8_t> Damaged(void (*damage)(ExifSample&)) {
  ExifSample sample;
  damage(sample);
  return Build(sample);
}

// What ImageMagick (identify -format '%[orientation]') and libvips (vipsheader -f orientation)
// both read from blocks damaged in each way; "none" from both is 1 here. Left out, where the
// two disagree: an UNDEFINED entry holding 6 (6 and none), a LONG 0x10006 (none and 6), and a
// LONG with two values at an offset (none and the first SHORT there).
TEST(Exif, ReadsDamagedBlocksAsImageMagickAndLibvipsAgree) {
  using S = ExifSample&;
  const struct {
    const char* Name;
    void (*Damage)(ExifSample&);
    int Expected;
  } cases[] = {
      {"little endian", [](S) {}, 6},
      {"big endian", [](S s) { s.Big = true; }, 6},
      {"entry count past the end", [](S s) { s.Count = 255; }, 6},
      {"entry count 0xFFFF",
       [](S s) {
         s.Big = true;
         s.Count = 0xFFFF;
       },
       6},
      {"entry count 0", [](S s) { s.Count = 0; }, 1},
      {"first IFD past the end", [](S s) { s.First = 0xF0; }, 1},
      {"first IFD far past the end", [](S s) { s.First = 0xFFFFFFF0; }, 1},
      {"first IFD inside the header", [](S s) { s.First = 4; }, 1},
      {"next IFD loops to the first", [](S s) { s.Next = 8; }, 6},
      {"Exif IFD pointing at the first",
       [](S s) {
         s.Entries[0] = {0x8769, 4, 1, 8, nullptr};
       },
       6},
      {"no next-IFD link", [](S s) { s.Cut = 4; }, 6},
      {"cut in the value", [](S s) { s.Cut = 6; }, 1},
      {"cut in the entry", [](S s) { s.Cut = 10; }, 1},
      {"cut after the tag", [](S s) { s.Cut = 14; }, 1},
      {"orientation twice",
       [](S s) {
         s.Entries = {{0x0112, 3, 1, 6, nullptr}, {0x0112, 3, 1, 3, nullptr}};
       },
       6},
      {"only in the second IFD",
       [](S s) {
         s.Second = {s.Entries[1]};
         s.Entries.pop_back();
       },
       1},
      {"no orientation", [](S s) { s.Entries.pop_back(); }, 1},
      {"value 0", [](S s) { s.Entries[1].Value = 0; }, 1},
      {"value 9", [](S s) { s.Entries[1].Value = 9; }, 1},
      {"value 0xFFFF", [](S s) { s.Entries[1].Value = 0xFFFF; }, 1},
      {"value in the SHORT's second half", [](S s) { s.Entries[1].Raw = "\0\0\6\0"; }, 1},
      {"LONG", [](S s) { s.Entries[1].Type = 4; }, 6},
      {"LONG, big endian",
       [](S s) {
         s.Big = true;
         s.Entries[1].Type = 4;
       },
       6},
      {"SLONG", [](S s) { s.Entries[1].Type = 9; }, 6},
      {"BYTE, big endian",
       [](S s) {
         s.Big = true;
         s.Entries[1].Type = 1;
       },
       6},
      {"SBYTE", [](S s) { s.Entries[1].Type = 6; }, 6},
      {"SSHORT", [](S s) { s.Entries[1].Type = 8; }, 6},
      {"SSHORT -2",
       [](S s) {
         s.Entries[1].Type = 8;
         s.Entries[1].Value = 0xFFFE;
       },
       1},
      {"ASCII 8",
       [](S s) {
         s.Entries[1] = {0x0112, 2, 2, 0, "8\0\0"};
       },
       8},
      {"ASCII 0006",
       [](S s) {
         s.Entries[1] = {0x0112, 2, 4, 0, "0006"};
       },
       6},
      {"ASCII X",
       [](S s) {
         s.Entries[1] = {0x0112, 2, 2, 0, "X\0\0"};
       },
       1},
      {"RATIONAL",
       [](S s) {
         s.Entries[1].Type = 5;
         s.Entries[1].Value = 38;
       },
       1},
      {"FLOAT 6",
       [](S s) {
         s.Entries[1].Type = 11;
         s.Entries[1].Value = 0x40C00000;
       },
       1},
      {"type 0", [](S s) { s.Entries[1].Type = 0; }, 1},
      {"type 99", [](S s) { s.Entries[1].Type = 99; }, 1},
      {"count 0", [](S s) { s.Entries[1].Count = 0; }, 1},
      {"count 2, the first value read",
       [](S s) {
         s.Entries[1].Count = 2;
         s.Entries[1].Raw = "\6\0\3\0";
       },
       6},
      // Three SHORTs lie at offset 8: the first IFD's entry count, 2.
      {"count 3, values at an offset",
       [](S s) {
         s.Big = true;
         s.Entries[1].Count = 3;
         s.Entries[1].Value = 8;
       },
       2},
      {"count 0x10000, values past the end",
       [](S s) {
         s.Entries[1].Count = 0x10000;
         s.Entries[1].Value = 8;
       },
       1},
      {"count 0xFFFFFFFF", [](S s) { s.Entries[1].Count = 0xFFFFFFFF; }, 1},
      {"order mark IM", [](S s) { s.Order = "IM"; }, 1},
      {"order mark MI", [](S s) { s.Order = "MI"; }, 1},
      {"magic 43", [](S s) { s.Magic = 43; }, 1},
      {"MM over little-endian data", [](S s) { s.Order = "MM"; }, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Orientation(Damaged(c.Damage)), c.Expected);
  }
  std::vector<std::uint8_t> badOrder = MakeExif(6);
  badOrder[6] = 'X';
  EXPECT_EQ(Orientation(badOrder), 1);
  EXPECT_EQ(Orientation(test::Bytes(std::string("http://ns.adobe.com/xap/1.0/\0<x/>", 34))), 1);  // XMP
  EXPECT_EQ(Orientation({}), 1);
}

TEST(Exif, ForAnImageSetsOrientationAndPixelSizeInPlace) {
  const struct {
    const char* Name;
    std::vector<std::uint8_t> Block;
    int Width;
    int Height;
    std::vector<std::uint8_t> Expected;
  } cases[] = {
      {"both orders, SHORT sizes", MakeExif(6, false, 4000, 3000), 120, 80, MakeExif(1, false, 120, 80)},
      {"big endian", MakeExif(8, true, 4000, 3000), 7, 9, MakeExif(1, true, 7, 9)},
      {"no Exif IFD", MakeExif(3), 5, 5, MakeExif(1)},
      {"no orientation", MakeExif(0, false, 10, 10), 3, 4, MakeExif(0, false, 3, 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(ExifForImage(c.Block, 1, c.Width, c.Height), c.Expected);
  }
  // A size beyond a SHORT turns the entry into a LONG, in the same bytes.
  const std::vector<std::uint8_t> wide = ExifForImage(MakeExif(1, false, 10, 10), 1, 70000, 5);
  ASSERT_EQ(wide.size(), MakeExif(1, false, 10, 10).size());
  const std::size_t pixelX = wide.size() - 4 - 2 * 12;  // first entry of the Exif IFD
  EXPECT_EQ(wide[pixelX + 2], 4);
  std::uint32_t value = 0;
  std::memcpy(&value, &wide[pixelX + 8], 4);
  EXPECT_EQ(value, 70000u);
  // Every orientation entry becomes a SHORT of the orientation given, whatever it held, so no
  // reader finds a turn the pixels lack.
  EXPECT_EQ(ExifForImage(Damaged([](ExifSample& s) { s.Entries[1].Type = 7; }), 1, 1, 1),
            Damaged([](ExifSample& s) { s.Entries[1].Value = 1; }));
  EXPECT_EQ(ExifForImage(Damaged([](ExifSample& s) {
                           s.Big = true;
                           s.Entries = {{0x0112, 4, 1, 6, nullptr}, {0x0112, 2, 9, 8, nullptr}};
                         }),
                         3, 1, 1),
            Damaged([](ExifSample& s) {
              s.Big = true;
              s.Entries = {{0x0112, 3, 1, 3, nullptr}, {0x0112, 3, 1, 3, nullptr}};
            }));
  // An entry count past the block's end is cut to the entries it holds, so parts without loss
  // keep the turn that was read.
  EXPECT_EQ(ExifForImage(Damaged([](ExifSample& s) { s.Count = 0xFFFF; }), 6, 1, 1), Damaged([](ExifSample&) {}));
  EXPECT_EQ(ExifForImage(Damaged([](ExifSample& s) { s.Count = 9; }), 1, 1, 1),
            Damaged([](ExifSample& s) { s.Entries[1].Value = 1; }));
  // A damaged block is not passed on.
  EXPECT_TRUE(ExifForImage(Damaged([](ExifSample& s) { s.First = 0xF0; }), 1, 1, 1).empty());
  EXPECT_TRUE(ExifForImage(test::Bytes("Exif"), 1, 1, 1).empty());
}

// A stored picture of four flat quadrants, whose corners show where each corner went.
Bitmap Quadrants() {
  Bitmap bitmap(64, 32);
  const std::array<std::array<std::uint8_t, 3>, 4> colours = {
      {{220, 30, 30}, {30, 200, 40}, {40, 50, 210}, {235, 235, 235}}};
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 64; ++x)
      std::memcpy(bitmap.Row(y) + 3 * x, colours[(y >= 16 ? 2 : 0) + (x >= 32 ? 1 : 0)].data(), 3);
  }
  return bitmap;
}

enum Corner { C00, CW0, C0H, CWH };  // stored corners: top-left, top-right, bottom-left, bottom-right

int CornerOf(const Bitmap& upright, Corner stored, const Bitmap& storedPicture) {
  // Which upright corner holds the colour of that stored corner.
  const int sx = (stored == CW0 || stored == CWH) ? storedPicture.Width() - 1 : 0;
  const int sy = (stored == C0H || stored == CWH) ? storedPicture.Height() - 1 : 0;
  const std::uint8_t* want = storedPicture.Row(sy) + 3 * sx;
  const int w = upright.Width() - 1;
  const int h = upright.Height() - 1;
  const std::array<std::pair<int, int>, 4> corners = {{{0, 0}, {w, 0}, {0, h}, {w, h}}};
  for (int i = 0; i < 4; ++i) {
    const std::uint8_t* got = upright.Row(corners[i].second) + 3 * corners[i].first;
    bool close = true;
    for (int k = 0; k < 3; ++k) close = close && std::abs(got[k] - want[k]) <= 12;
    if (close) return i;
  }
  return -1;
}

// The upright corners (top-left, top-right, bottom-left, bottom-right) of each orientation, by
// the stored corner that shows there: the EXIF tag names the sides the stored first row and
// first column are seen on.
struct OrientationCase {
  int Tag;
  std::vector<std::uint8_t> Exif;
  std::array<Corner, 4> Upright;
  bool Swapped;
};

std::vector<OrientationCase> OrientationCases() {
  std::vector<OrientationCase> cases = {
      {1, MakeExif(1), {C00, CW0, C0H, CWH}, false}, {2, MakeExif(2), {CW0, C00, CWH, C0H}, false},
      {3, MakeExif(3), {CWH, C0H, CW0, C00}, false}, {4, MakeExif(4), {C0H, CWH, C00, CW0}, false},
      {5, MakeExif(5), {C00, C0H, CW0, CWH}, true},  {6, MakeExif(6, true), {C0H, C00, CWH, CW0}, true},
      {7, MakeExif(7), {CWH, CW0, C0H, C00}, true},  {8, MakeExif(8), {CW0, CWH, C00, C0H}, true},
  };
  // Damaged blocks read as ImageMagick and libvips read them: a LONG, an entry count past the
  // end. One read as 1 loads as stored, even if ImageMagick alone reads it otherwise (an
  // UNDEFINED 6); so does a picture without a block.
  cases.push_back({6, Damaged([](ExifSample& s) { s.Entries[1].Type = 4; }), {C0H, C00, CWH, CW0}, true});
  cases.push_back({6, Damaged([](ExifSample& s) { s.Count = 0xFFFF; }), {C0H, C00, CWH, CW0}, true});
  cases.push_back({0, Damaged([](ExifSample& s) { s.Entries[1].Type = 7; }), {C00, CW0, C0H, CWH}, false});
  cases.push_back({0, {}, {C00, CW0, C0H, CWH}, false});
  return cases;
}

void ExpectUpright(const Bitmap& upright, const Bitmap& stored, const OrientationCase& c) {
  EXPECT_EQ(upright.Width(), c.Swapped ? stored.Height() : stored.Width());
  EXPECT_EQ(upright.Height(), c.Swapped ? stored.Width() : stored.Height());
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(CornerOf(upright, c.Upright[static_cast<std::size_t>(i)], stored), i) << "corner " << i;
}

// The whole picture's thumbnail (second IFD) is dropped from a part's EXIF: its bytes cleared,
// the second IFD unlinked, nothing else moved.
TEST(Exif, ForAnImageDropsTheThumbnail) {
  const auto le16 = [](std::vector<std::uint8_t>& out, int v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  const auto le32 = [&](std::vector<std::uint8_t>& out, std::uint32_t v) {
    le16(out, static_cast<int>(v & 0xFFFF));
    le16(out, static_cast<int>(v >> 16));
  };
  const auto entry = [&](std::vector<std::uint8_t>& out, int tag, int type, std::uint32_t value) {
    le16(out, tag);
    le16(out, type);
    le32(out, 1);
    le32(out, value);
  };
  std::vector<std::uint8_t> block = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0};
  le32(block, 8);
  le16(block, 1);              // first IFD at 8: one entry
  entry(block, 0x0112, 3, 6);  // orientation 6
  le32(block, 26);             // the second IFD
  le16(block, 2);              // second IFD at 26: the thumbnail's place and length
  entry(block, 0x0201, 4, 56);
  entry(block, 0x0202, 4, 4);
  le32(block, 0);
  for (const std::uint8_t b : {0xFF, 0xD8, 0xFF, 0xD9}) block.push_back(b);  // at 56
  ASSERT_EQ(block.size(), 6u + 60u);
  const std::vector<std::uint8_t> part = ExifForImage(block, 1, 10, 10);
  ASSERT_EQ(part.size(), block.size());
  std::vector<std::uint8_t> expected = block;
  expected[6 + 18] = 1;                                                // orientation 1
  std::fill(expected.begin() + 6 + 22, expected.begin() + 6 + 26, 0);  // no second IFD
  std::fill(expected.begin() + 6 + 56, expected.end(), 0);             // no thumbnail bytes
  EXPECT_EQ(part, expected);
  EXPECT_EQ(ExifOrientation(part.data(), part.size()), 1);
}

TEST(Orientation, EveryLoaderAndTheCutSeeThePictureUpright) {
  const Bitmap stored = Quadrants();
  for (const OrientationCase& c : OrientationCases()) {
    SCOPED_TRACE("orientation " + std::to_string(c.Tag));
    test::TempDir dir;
    test::SampleCoding coding;
    coding.Exif = c.Exif;
    const std::string path = dir.File("photo.jpg");
    test::WriteAll(path, test::EncodeSample(stored, coding));

    const Picture picture = Picture::Load(path);
    ExpectUpright(picture.AsBitmap(), stored, c);
    EXPECT_EQ(picture.Width(), picture.AsBitmap().Width());
    EXPECT_EQ(picture.Height(), picture.AsBitmap().Height());
    // The file read band by band (the command line's cut) gives the same rows.
    JpegFileReader reader(path);
    Bitmap bands = Bitmap::Uninitialized(reader.Width(), reader.Height());
    while (reader.ReadRows(bands, 5) < reader.Height()) {
    }
    EXPECT_TRUE(std::memcmp(bands.Bits(), picture.AsBitmap().Bits(),
                            bands.Stride() * static_cast<std::size_t>(bands.Height())) == 0);

    // Parts of a cut are upright too and say so.
    CutSettings settings;
    settings.WriteLog = true;
    const auto plan = PlanCut(path, picture.Width(), picture.Height(), 1, 2, settings);
    ASSERT_TRUE(plan);
    const CutRequest request =
        MakeCutRequest(*plan, HeldPicture{&picture.AsBitmap(), &picture.Jpeg()->Metadata()}, dir.Path());
    CutObserver quiet;
    RunCut(request, quiet);
    const Picture left = Picture::Load(dir.File("photo_1-1.jpg"));
    EXPECT_EQ(left.Jpeg()->Metadata().Orientation, 1);
    EXPECT_EQ(left.Height(), picture.Height());
    EXPECT_EQ(CornerOf(left.AsBitmap(), c.Upright[0], stored), 0);
    EXPECT_EQ(CornerOf(left.AsBitmap(), c.Upright[2], stored), 2);
  }
}

TEST(Orientation, StoredRectanglesOfUprightOnes) {
  // A 10 x 4 stored picture; the upright rectangle is its first upright column, 1 wide.
  const struct {
    int Tag;
    Rect Stored;
  } cases[] = {{1, {0, 0, 1, 4}},  {2, {9, 0, 10, 4}}, {3, {9, 0, 10, 4}}, {4, {0, 0, 1, 4}},
               {5, {0, 0, 10, 1}}, {6, {0, 3, 10, 4}}, {7, {0, 3, 10, 4}}, {8, {0, 0, 10, 1}}};
  for (const auto& c : cases) {
    const bool swap = OrientationSwapsAxes(c.Tag);
    EXPECT_EQ(UprightRectToStored({0, 0, 1, swap ? 10 : 4}, c.Tag, 10, 4), c.Stored) << c.Tag;
  }
}

}  // namespace
}  // namespace tarvik
