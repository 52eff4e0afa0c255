/*
 * Exercises the pixel store and the rectangle copy that works on it. Pixels are written as raw
 * bytes through Row or Bits and read back through PixelAt as one colour number, so each check sees
 * what a later reader of the bitmap would. The data end tests mark where decoded rows stop and
 * look at the rows on both sides of it, while the copy tests compare with a pattern source, both
 * inside and outside the target rectangle.
 */
#include "imaging/bitmap.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "support/images.h"
#include "util/error.h"

namespace tarvik {
namespace {

using test::PatternBitmap;
using test::PixelAt;

TEST(Bitmap, NewIsBlackAndCopiesAreDeep) {
  Bitmap bitmap(5, 3);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) EXPECT_EQ(PixelAt(bitmap, x, y), 0u);
  }
  // The index counts bytes, not pixels: at three bytes a pixel, byte 3 is the first of pixel 1.
  bitmap.Row(1)[3] = 200;
  Bitmap copy = bitmap;
  bitmap.Row(1)[3] = 1;
  EXPECT_EQ(copy.Row(1)[3], 200);
  EXPECT_TRUE(Bitmap().Empty());
  // One zero side is enough to make a bitmap empty.
  EXPECT_TRUE(Bitmap(0, 7).Empty());
}

// Rows written after a bitmap was made are blackened at a data end, whether its memory came
// zeroed (the large ones, made black or not, and copies of them) or not; only a bitmap said to
// be unwritten below the data end keeps what it holds there.
TEST(Bitmap, DataEndBlackensWrittenRows) {
  for (const int width : {5, 1000}) {  // heap memory; 3 MB, fresh from the system
    for (const bool copied : {false, true}) {
      Bitmap made(width, 1000);
      // White everywhere, so that black below row 10 can only come from SetDataEnd.
      std::fill(made.Bits(), made.Bits() + made.Stride() * 1000, std::uint8_t{0xff});
      // Either a copy with memory of its own or the filled bitmap moved on; made is not read after
      // this.
      Bitmap bitmap = copied ? Bitmap(made) : std::move(made);
      bitmap.SetDataEnd(10, Error("JPEG error #120"));
      EXPECT_EQ(bitmap.DataRows(), 10);
      EXPECT_EQ(PixelAt(bitmap, width - 1, 9), 0xffffffu) << width << copied;
      for (const int y : {10, 500, 999}) EXPECT_EQ(PixelAt(bitmap, width - 1, y), 0u) << width << copied << y;
    }
    Bitmap unwritten(width, 1000);
    std::fill(unwritten.Bits(), unwritten.Bits() + unwritten.Stride() * 10, std::uint8_t{0xff});
    // The promise holds here, as only rows 0 to 9 were filled; row 10 reads black from
    // construction.
    unwritten.SetDataEnd(10, Error("JPEG error #120"), Bitmap::UnwrittenBelow{});
    EXPECT_EQ(PixelAt(unwritten, 0, 9), 0xffffffu);
    EXPECT_EQ(PixelAt(unwritten, 0, 10), 0u);
    ASSERT_NE(unwritten.DataEnd(), nullptr);
    EXPECT_STREQ(unwritten.DataEnd()->what(), "JPEG error #120");
  }
}

TEST(Bitmap, RefusesSizesAboveTheCapWithoutAllocating) {
  try {
    // Ten thousand million pixels, about 30 GB at three bytes each.
    Bitmap huge(100000, 100000);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Out of memory");
  }
}

// Destination pixel (x, y) expected from the source pattern, or black.
struct Expect {
  int X, Y;
  int SourceX, SourceY;  // -1: black
};

TEST(CopyRect, PlainCopyEnlargementAndClipping) {
  const Bitmap source = PatternBitmap(6, 4);
  struct Case {
    const char* Name;
    int DestWidth, DestHeight;
    Rect DestRect, SourceRect;
    // Source columns are found by rounding down. With 2 columns spread over 5, column 2 takes
    // 2*2/5 = 0 and column 3 takes 3*2/5 = 1. Clipping keeps the scale: a target starting at -1
    // shows source pixel 1 at its pixel 0.
    std::vector<Expect> Checks;
  } cases[] = {
      {"plain copy", 3, 2, {0, 0, 3, 2}, {2, 1, 5, 3}, {{0, 0, 2, 1}, {2, 1, 4, 2}}},
      {"offset destination", 4, 4, {1, 2, 3, 4}, {0, 0, 2, 2}, {{1, 2, 0, 0}, {2, 3, 1, 1}}},
      {"source past the right and bottom edges reads black",
       4,
       3,
       {0, 0, 4, 3},
       {4, 2, 8, 5},
       {{0, 0, 4, 2}, {1, 1, 5, 3}, {2, 0, -1, -1}, {0, 2, -1, -1}, {3, 2, -1, -1}}},
      {"source left of and above the picture reads black",
       3,
       3,
       {0, 0, 3, 3},
       {-1, -2, 2, 1},
       {{0, 0, -1, -1}, {1, 2, 0, 0}, {2, 2, 1, 0}, {1, 1, -1, -1}}},
      {"destination clipped on every side", 2, 2, {-1, -1, 3, 3}, {0, 0, 4, 4}, {{0, 0, 1, 1}, {1, 1, 2, 2}}},
      {"enlargement repeats pixels",
       4,
       6,
       {0, 0, 4, 6},
       {1, 1, 3, 3},
       {{0, 0, 1, 1}, {1, 0, 1, 1}, {2, 0, 2, 1}, {3, 5, 2, 2}, {0, 2, 1, 1}, {0, 3, 1, 2}}},
      {"enlargement by a non-integer factor",
       5,
       1,
       {0, 0, 5, 1},
       {0, 0, 2, 1},
       {{0, 0, 0, 0}, {2, 0, 0, 0}, {3, 0, 1, 0}, {4, 0, 1, 0}}},
      {"enlargement of a source partly outside",
       4,
       2,
       {0, 0, 4, 2},
       {5, 3, 7, 4},
       {{0, 0, 5, 3}, {1, 1, 5, 3}, {2, 0, -1, -1}, {3, 1, -1, -1}}},
  };
  for (const auto& c : cases) {
    Bitmap dest(c.DestWidth, c.DestHeight);
    // Whatever the destination held outside its rectangle stays.
    for (int y = 0; y < dest.Height(); ++y) std::fill_n(dest.Row(y), dest.Stride(), 0x55);
    CopyRect(dest, c.DestRect, source, c.SourceRect);
    for (const auto& e : c.Checks) {
      // The target was filled with 0x55, so black here proves that pixels outside the source are
      // written, not skipped.
      const std::uint32_t expected = e.SourceX < 0 ? 0u : PixelAt(source, e.SourceX, e.SourceY);
      EXPECT_EQ(PixelAt(dest, e.X, e.Y), expected) << c.Name << " at " << e.X << "," << e.Y;
    }
    for (int y = 0; y < dest.Height(); ++y) {
      for (int x = 0; x < dest.Width(); ++x) {
        // Right and Bottom are exclusive, so a rectangle from 1 to 3 covers pixels 1 and 2.
        const bool inside = x >= c.DestRect.Left && x < c.DestRect.Right && y >= c.DestRect.Top &&
                            y < c.DestRect.Bottom;
        if (!inside) {
          EXPECT_EQ(PixelAt(dest, x, y), 0x555555u) << c.Name << " outside at " << x << "," << y;
        }
      }
    }
  }
}

TEST(CopyRect, EmptyRectanglesCopyNothing) {
  const Bitmap source = PatternBitmap(4, 4);
  Bitmap dest(4, 4);
  CopyRect(dest, {0, 0, 0, 4}, source, {0, 0, 4, 4});
  CopyRect(dest, {0, 0, 4, 4}, source, {2, 2, 2, 4});
  // An inverted target, with its right edge left of its left one, counts as empty too.
  CopyRect(dest, {3, 3, 1, 1}, source, {0, 0, 4, 4});
  EXPECT_TRUE(test::SamePixels(dest, Bitmap(4, 4)));
}

}  // namespace
}  // namespace tarvik
