// EXIF blocks, orientation at load, and the ICC profile and EXIF block of a JPEG.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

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

TEST(Exif, ReadsTheOrientationOrTakesNormalForAnythingDamaged) {
  std::vector<std::uint8_t> wrongType = MakeExif(6);
  wrongType[6 + 8 + 2 + 12 + 2] = 4;  // the orientation entry's type: LONG
  std::vector<std::uint8_t> countTooBig = MakeExif(6);
  countTooBig[6 + 8] = 0xFF;  // entries past the block's end
  std::vector<std::uint8_t> badOrder = MakeExif(6);
  badOrder[6] = 'X';
  std::vector<std::uint8_t> ifdOutside = MakeExif(6);
  ifdOutside[6 + 4] = 0xF0;
  std::vector<std::uint8_t> cutShort = MakeExif(6);
  cutShort.resize(20);
  const struct {
    const char* Name;
    std::vector<std::uint8_t> Block;
    int Expected;
  } cases[] = {
      {"little endian 6", MakeExif(6), 6},
      {"big endian 8", MakeExif(8, true), 8},
      {"with an Exif IFD", MakeExif(3, false, 10, 20), 3},
      {"no tag", MakeExif(0), 1},
      {"value 0", MakeExif(0x00), 1},
      {"value 9", MakeExif(9), 1},
      {"wrong type", wrongType, 1},
      {"entry count past the end", countTooBig, 1},
      {"not TIFF", badOrder, 1},
      {"first IFD outside", ifdOutside, 1},
      {"cut short", cutShort, 1},
      {"XMP, not EXIF", test::Bytes(std::string("http://ns.adobe.com/xap/1.0/\0<x/>", 34)), 1},
      {"empty", {}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Orientation(c.Block), c.Expected);
  }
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
  // A damaged block is not passed on.
  std::vector<std::uint8_t> damaged = MakeExif(6);
  damaged[6 + 8] = 0xFF;
  EXPECT_TRUE(ExifForImage(damaged, 1, 1, 1).empty());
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
  // A damaged block, and none at all, load as stored.
  std::vector<std::uint8_t> damaged = MakeExif(6);
  damaged[6 + 8] = 0xFF;
  cases.push_back({0, damaged, {C00, CW0, C0H, CWH}, false});
  cases.push_back({0, {}, {C00, CW0, C0H, CWH}, false});
  return cases;
}

void ExpectUpright(const Bitmap& upright, const Bitmap& stored, const OrientationCase& c) {
  EXPECT_EQ(upright.Width(), c.Swapped ? stored.Height() : stored.Width());
  EXPECT_EQ(upright.Height(), c.Swapped ? stored.Width() : stored.Height());
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(CornerOf(upright, c.Upright[static_cast<std::size_t>(i)], stored), i) << "corner " << i;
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
