/*
 * Writes parts of generated pictures into a temporary folder and reads the files back. BMP keeps
 * pixels exactly, so those parts are compared with Cut, a separate plain implementation of the
 * same rectangle copy. JPEG loses detail, so those parts are judged by their signature, size and
 * first quantisation step, or byte for byte against a direct encoding of the same cut. The grid
 * test joins MakeTileGrid, GridPartAt, PartRect and WritePart in the order a real cut needs them.
 */
#include "cutting/part_writer.h"
#include "support/part_oracle.h"

#include <algorithm>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "imaging/bmp_codec.h"
#include "support/images.h"
#include "support/temp_dir.h"
#include "util/error.h"

namespace tarvik {
namespace {

using test::FirstQuantStep;
using test::PatternBitmap;
using test::ReadAll;
using test::TempDir;

// rfind with position 0 can match at the start alone, which makes it a prefix test.
bool IsJpeg(const std::string& bytes) { return bytes.rfind("\xFF\xD8\xFF", 0) == 0; }
bool IsBmp(const std::string& bytes) { return bytes.rfind("BM", 0) == 0; }

// The picture's pixels of a rectangle, black outside it.
Bitmap Cut(const Bitmap& picture, const Rect& rect) {
  // The loop below skips positions outside the picture and so relies on a new Bitmap being black.
  Bitmap part(rect.Width(), rect.Height());
  for (int y = 0; y < part.Height(); ++y) {
    for (int x = 0; x < part.Width(); ++x) {
      const int sx = rect.Left + x, sy = rect.Top + y;
      // The rectangle may begin at negative coordinates or end past the picture; without this test
      // Row and the copy would reach outside the pixels.
      if (sx < 0 || sy < 0 || sx >= picture.Width() || sy >= picture.Height()) continue;
      std::copy_n(picture.Row(sy) + sx * 3, 3, part.Row(y) + x * 3);
    }
  }
  return part;
}

TEST(WritePart, FormatFollowsTheExtension) {
  TempDir dir;
  const Bitmap picture = PatternBitmap(40, 30);
  // Right and bottom are exclusive: 21 - 5 and 20 - 4 give the 16 by 16 checked below.
  const Rect rect{5, 4, 21, 20};
  struct Case {
    const char* Name;
    bool Jpeg;
  } cases[] = {
      {"p_1-1.jpg", true},  {"p_1-1.JPG", true},  {"p_1-1.Jpg", true},
      {"p_1-1.jpeg", true},  // JPEG data, not BMP data under a JPEG name
      {"p_1-1.JPEG", true}, {"p_1-1.bmp", false}, {"p_1-1", false},
      {"p_1-1.png", false}, {"p.jpg.bmp", false},  // the extension starts at the last point
      {"p.jpg_1-1", true},                         // "JPG" anywhere in it
  };
  for (const auto& c : cases) {
    WritePart(picture, dir.File(c.Name), rect, 75);
    const std::string bytes = ReadAll(dir.File(c.Name));
    if (c.Jpeg) {
      EXPECT_TRUE(IsJpeg(bytes)) << c.Name;
      // The usual luminance table starts with 16, and quality 75 halves it to 8.
      EXPECT_EQ(FirstQuantStep(bytes), 8) << c.Name;  // quality 75
      const Bitmap back = DecodeJpeg(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
      EXPECT_EQ(back.Width(), 16) << c.Name;
      EXPECT_EQ(back.Height(), 16) << c.Name;
    } else {
      EXPECT_TRUE(IsBmp(bytes)) << c.Name;
      EXPECT_TRUE(test::SamePixels(ReadBmp(dir.File(c.Name)), Cut(picture, rect))) << c.Name;
    }
  }
}

TEST(WritePart, QualityAboveHundredIsHundredAndNoneIsNinety) {
  TempDir dir;
  const Bitmap picture = PatternBitmap(16, 16);
  // The second number is the first quantisation step, 16 scaled by the quality. Quality 90 scales
  // by 20 %: 3.2 becomes 3. Quality 50 leaves 16, quality 1 would give 800 and is held at 255, and
  // quality 100 would give 0 and is raised to 1. Zero and negative values give the same 3 as 90.
  const std::pair<int, int> cases[] = {{150, 1}, {100, 1}, {90, 3}, {50, 16}, {1, 255}, {0, 3}, {-7, 3}};
  for (const auto& [quality, step] : cases) {
    WritePart(picture, dir.File("q.jpg"), {0, 0, 16, 16}, quality);
    EXPECT_EQ(FirstQuantStep(ReadAll(dir.File("q.jpg"))), step) << quality;
  }
}

TEST(BitmapToJpeg, SetsAndCompressesOnlyAPositiveQuality) {
  const Bitmap bitmap = PatternBitmap(8, 8);
  // No bitmap gives no image, instead of an error.
  EXPECT_EQ(BitmapToJpeg(nullptr, 90), nullptr);
  struct Case {
    int Quality;
    int Kept;
    bool Compressed;
  } cases[] = {{150, 100, true}, {100, 100, true}, {40, 40, true}, {1, 1, true}, {0, 90, false}, {-5, 90, false}};
  // For 0 and -5 the image keeps its default quality of 90 and stays uncompressed until it is
  // saved.
  for (const auto& c : cases) {
    const auto image = BitmapToJpeg(&bitmap, c.Quality);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->CompressionQuality(), c.Kept) << c.Quality;
    EXPECT_EQ(image->HasCompressedData(), c.Compressed) << c.Quality;
    EXPECT_FALSE(image->ProgressiveEncoding());
    EXPECT_EQ(image->Width(), 8);
  }
  // Uncompressed, the save compresses at the default quality.
  TempDir dir;
  BitmapToJpeg(&bitmap, 0)->SaveToFile(dir.File("d.jpg"));
  EXPECT_EQ(FirstQuantStep(ReadAll(dir.File("d.jpg"))), 3);
}

// Cutting a BMP and laying every part back at its own place gives the picture back wherever a
// part covers it, whatever the grid and the overlaps; parts reaching past the picture hold black.
TEST(WritePart, BmpPartsHoldThePicturesOwnPixelsOfTheirRectangle) {
  const Bitmap picture = PatternBitmap(100, 60);
  struct Case {
    int Rows, Columns, dW_prev, dH_prev;
  } cases[] = {
      {3, 3, 0, 0},
      {4, 6, 7, 5},    // 6 columns of 17: the last reaches two pixels past the right edge
      {2, 3, 40, 35},  // overlaps larger than a tile: second parts are cut short too
      {30, 1, 3, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Rows) + "x" + std::to_string(c.Columns) + " overlap " + std::to_string(c.dW_prev) +
                 "," + std::to_string(c.dH_prev));
    TempDir dir;
    const auto grid = MakeTileGrid(picture.Width(), picture.Height(), c.Rows, c.Columns, c.dW_prev, c.dH_prev);
    ASSERT_TRUE(grid);
    // canvas collects the parts' pixels and covered marks where a part has lain, so that a gap
    // left by the grid is not mistaken for a wrong pixel.
    Bitmap canvas(picture.Width(), picture.Height());
    Bitmap covered(picture.Width(), picture.Height());
    for (int col = 1; col <= grid->CountCol; ++col) {
      for (int row = 1; row <= grid->CountRow; ++row) {
        const GridPart part = GridPartAt(*grid, col, row);
        const Rect rect = PartRect(part);
        // The rectangle keeps its full size past the picture's edge: in the six-column case the
        // last one ends at 6 * 17 = 102 on a picture 100 wide.
        ASSERT_EQ(rect.Width(), part.PartWidth);
        const std::string file = PartFileName(dir.Path(), "p", col, row, ".bmp");
        WritePart(picture, file, rect, 90);
        const Bitmap back = ReadBmp(file);
        ASSERT_TRUE(test::SamePixels(back, Cut(picture, rect))) << col << "-" << row;
        // Where parts overlap, the later one overwrites the earlier; both must hold the same
        // source pixels for the final comparison to pass.
        CopyRect(canvas, rect, back, {0, 0, back.Width(), back.Height()});
        Bitmap white(rect.Width(), rect.Height());
        // Fills whole strides, any padding included, which is harmless as CopyRect is asked for
        // the pixel rectangle alone.
        for (int y = 0; y < white.Height(); ++y) std::fill_n(white.Row(y), white.Stride(), 0xff);
        CopyRect(covered, rect, white, {0, 0, white.Width(), white.Height()});
      }
    }
    for (int y = 0; y < picture.Height(); ++y) {
      for (int x = 0; x < picture.Width(); ++x) {
        // Pixels in no part are passed over: 3 columns of 33 leave column 99 out.
        if (test::PixelAt(covered, x, y) == 0) continue;
        ASSERT_EQ(test::PixelAt(canvas, x, y), test::PixelAt(picture, x, y)) << x << "," << y;
      }
    }
  }
}

TEST(WritePart, JpegPartsOfEdgeRectanglesMatchTheirOwnCut) {
  TempDir dir;
  const Bitmap picture = PatternBitmap(50, 40);
  // One rectangle inside the picture, one past its right and bottom edges, and one starting before
  // its left and top edges.
  for (const Rect& rect : {Rect{0, 0, 20, 10}, Rect{40, 35, 60, 45}, Rect{-5, -5, 5, 5}}) {
    WritePart(picture, dir.File("e.jpg"), rect, 100);
    const std::string direct = ReadAll(dir.File("e.jpg"));
    const Bitmap cut = Cut(picture, rect);
    // Equal bytes need equal encoder settings as well as equal pixels, so the quality here has to
    // match the 100 given to WritePart.
    const auto expected = EncodeJpeg(cut.Bits(), cut.Stride(), cut.Width(), cut.Height(), {100, false});
    EXPECT_EQ(direct, std::string(expected.begin(), expected.end())) << rect.Left << "," << rect.Top;
  }
}

TEST(WritePart, WritingTwiceLeavesOneFileTheLastWritten) {
  TempDir dir;
  WritePart(PatternBitmap(20, 20), dir.File("p_1-1.bmp"), {0, 0, 10, 10}, 90);
  WritePart(PatternBitmap(20, 20), dir.File("p_1-1.bmp"), {5, 5, 15, 15}, 90);
  // Counting every entry also catches a temporary file left beside the part, which a check of the
  // part alone would miss.
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
    ++files;
    EXPECT_EQ(entry.path().filename(), "p_1-1.bmp");
  }
  EXPECT_EQ(files, 1);
  EXPECT_TRUE(test::SamePixels(ReadBmp(dir.File("p_1-1.bmp")), Cut(PatternBitmap(20, 20), {5, 5, 15, 15})));
}

TEST(WritePart, AFolderThatCannotTakeTheFileRaisesCannotCreate) {
  TempDir dir;
  // The folder "none" is never created, so both the JPEG and the BMP path fail at creating the
  // file.
  for (const char* name : {"none/p_1-1.jpg", "none/p_1-1.bmp"}) {
    try {
      WritePart(PatternBitmap(8, 8), dir.File(name), {0, 0, 8, 8}, 90);
      FAIL() << name;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot create file " + dir.File(name));
    }
  }
}

}  // namespace
}  // namespace tarvik
