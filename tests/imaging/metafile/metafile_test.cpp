/*
 * Checks Metafile from raw bytes to pixels. Most tests build a file in memory, pass it through
 * Parse, render it to an image and probe single pixels or count dark ones. The shape and bitmap
 * tests repeat one picture across formats or bit counts, so that the readers must agree. The
 * damage tests expect a refusal with a fixed message, and the last one runs a directory of stored
 * inputs. Probes sit well inside or outside a shape, away from edges where rounding could decide
 * the colour.
 */
#include "imaging/metafile/metafile.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "imaging/bmp_codec.h"
#include "imaging/metafile/metafile_builder.h"
#include "support/temp_dir.h"
#include "util/error.h"

namespace tarvik {
namespace {

using test::Bytes;
using test::EmfBuilder;
using test::WmfBuilder;

constexpr std::uint32_t kRed = 0xFF0000;
constexpr std::uint32_t kGreen = 0x00FF00;
constexpr std::uint32_t kBlue = 0x0000FF;

// For an empty vector data() may be null, so the "empty" damage case can hand over a null pointer
// with size zero.
Metafile Parse(const std::vector<std::uint8_t>& bytes) { return Metafile::FromBytes(bytes.data(), bytes.size()); }

// Drops the alpha byte, so that results compare directly with 0xRRGGBB values.
QRgb Pixel(const QImage& image, int x, int y) { return image.pixel(x, y) & 0xffffff; }

// Both edges of the area are included, as QRect defines them: QRect(10, 10, 80, 26) covers x 10 to
// 89 and y 10 to 35. The area must lie within the image.
int DarkPixels(const QImage& image, const QRect& area) {
  int dark = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if (qGray(image.pixel(x, y)) < 128) ++dark;
    }
  }
  return dark;
}

// Turns either outcome into text, so one comparison covers both and a file wrongly taken shows up
// as "accepted". An exception of another type is not caught and fails the test.
std::string RefusalOf(const std::vector<std::uint8_t>& bytes) {
  try {
    Parse(bytes);
  } catch (const Error& error) {
    return error.what();
  }
  return "accepted";
}

// --- Sizes -----------------------------------------------------------------------------------

TEST(MetafileSize, ComesFromTheHeader) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool enhanced;
    int width;
    int height;
  };
  // Sizes are in pixels at 96 per inch. 2880 units at 1440 per inch are 2 inches, or 192 pixels;
  // bounds from -100 to 860 at 96 per inch are 960. Without a window, the extent of the drawing
  // counts: 125 - 5 = 120. The enhanced frame is in millimetres: 254 are 10 inches, or 960 pixels.
  const Case cases[] = {
      {"placeable, 1440 per inch", WmfBuilder(0, 0, 2880, 1440, 1440).Rectangle(0, 0, 10, 10).Finish(), false, 192, 96},
      {"placeable, offset bounds", WmfBuilder(-100, 50, 860, 530, 96).Finish(), false, 960, 480},
      {"bare, from its window", WmfBuilder(0, 0, 0, 0, 0).WindowOrg(10, 10).WindowExt(640, 480).Finish(), false, 640,
       480},
      {"bare, from its drawing", WmfBuilder(0, 0, 0, 0, 0).Rectangle(5, 5, 125, 65).Finish(), false, 120, 60},
      {"enhanced, frame at 96 dpi", EmfBuilder(254, 127).Finish(), true, 960, 480},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Metafile metafile = Parse(c.bytes);
    EXPECT_EQ(metafile.Enhanced(), c.enhanced);
    EXPECT_EQ(metafile.Width(), c.width);
    EXPECT_EQ(metafile.Height(), c.height);
  }
}

// --- Shapes, the same scene in each format ---------------------------------------------------

// A red rectangle, a blue ellipse, a green triangle and a thick black line on a 100 by 100 frame.
std::vector<std::uint8_t> SceneWmf(bool placeable) {
  WmfBuilder b = placeable ? WmfBuilder(0, 0, 100, 100, 96) : WmfBuilder(0, 0, 0, 0, 0);
  // A bare file has no bounds of its own, so the window supplies the 100 by 100 frame that the
  // probes rely on.
  if (!placeable) b.WindowOrg(0, 0).WindowExt(100, 100);
  b.Pen(5, 0, 0).Select(0);  // null pen: object 0
  // Nothing is deleted in this scene, so slots follow the order of creation: the brushes take 1 to
  // 3 and the second pen 4. Adding an object earlier would shift the later indexes.
  b.Brush(0, kRed).Select(1).Rectangle(10, 10, 40, 40);
  b.Brush(0, kBlue).Select(2).Ellipse(50, 10, 90, 40);
  b.Brush(0, kGreen).Select(3).Polygon({{10, 50}, {40, 50}, {25, 90}});
  // Six units wide around y = 70, the line reaches about 67 to 73, which leaves the probe at y =
  // 76 white.
  b.Pen(0, 6, 0x000000).Select(4).MoveTo(50, 70).LineTo(90, 70);
  return b.Finish();
}

// Keeps the coordinates of SceneWmf, so the same probes serve both; change them together. Handles
// are given explicitly and start at 1, because entry 0 of an enhanced metafile's table is
// reserved.
std::vector<std::uint8_t> SceneEmf() {
  EmfBuilder b(100, 100);
  b.Pen(1, 5, 0, 0).Select(1);
  b.Brush(2, 0, kRed).Select(2).Rectangle(10, 10, 40, 40);
  b.Brush(3, 0, kBlue).Select(3).Ellipse(50, 10, 90, 40);
  b.Brush(4, 0, kGreen).Select(4).Polygon16({{10, 50}, {40, 50}, {25, 90}});
  b.Pen(5, 0, 6, 0x000000).Select(5).MoveTo(50, 70).LineTo(90, 70);
  return b.Finish();
}

struct SceneCase {
  const char* Name;
  std::function<std::vector<std::uint8_t>()> Make;
};

class MetafileScene : public ::testing::TestWithParam<SceneCase> {};

TEST_P(MetafileScene, DrawsShapesWhereTheyBelong) {
  const QImage image = Parse(GetParam().Make()).Render(100, 100);
  ASSERT_FALSE(image.isNull());
  struct Probe {
    const char* what;
    int x, y;
    QRgb expected;
  };
  // The ellipse has its centre at (70, 25) and radii 20 and 15. The point (52, 12) is inside its
  // box but outside the curve, as 0.81 + 0.75 exceeds 1. At y = 85 the triangle has narrowed to
  // about x 23 to 27, so x = 12 is outside although within its box.
  const Probe probes[] = {
      {"rectangle centre", 25, 25, qRgb(255, 0, 0) & 0xffffff},
      {"rectangle outside", 5, 25, 0xffffff},
      {"ellipse centre", 70, 25, 0x0000ff},
      {"ellipse near its box corner", 52, 12, 0xffffff},
      {"triangle inside", 25, 60, 0x00ff00},
      {"triangle outside its slope", 12, 85, 0xffffff},
      {"line", 70, 70, 0x000000},
      {"beside the line", 70, 76, 0xffffff},
  };
  for (const Probe& p : probes) {
    EXPECT_EQ(Pixel(image, p.x, p.y), p.expected) << p.what;
  }
}

TEST_P(MetafileScene, StretchesToAnyTarget) {
  const Metafile metafile = Parse(GetParam().Make());
  // The two axes scale differently: x by 4 and y by 0.5. The white probe at x = 30 maps back to
  // 7.5, just left of the rectangle's edge at 10.
  const QImage wide = metafile.Render(400, 50);
  EXPECT_EQ(Pixel(wide, 100, 12), 0xff0000u);  // rectangle centre, scaled 4 by 0.5
  EXPECT_EQ(Pixel(wide, 30, 12), 0xffffffu);
  EXPECT_EQ(Pixel(wide, 280, 12), 0x0000ffu);  // ellipse centre

  QImage offset(300, 300, QImage::Format_RGB32);
  offset.fill(Qt::white);
  QPainter painter(&offset);
  // The target is the lower right part of a larger image, so the rectangle's centre moves from
  // (25, 25) to (125, 125). The old place must stay white, which would fail if the target's origin
  // were ignored.
  metafile.Draw(painter, QRectF(100, 100, 100, 100));
  painter.end();
  EXPECT_EQ(Pixel(offset, 125, 125), 0xff0000u);
  EXPECT_EQ(Pixel(offset, 25, 25), 0xffffffu);
}

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const SceneCase& scene, std::ostream* out) { *out << scene.Name; }

// The names become part of the test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Formats, MetafileScene,
                         ::testing::Values(SceneCase{"PlaceableWmf", [] { return SceneWmf(true); }},
                                           SceneCase{"BareWmf", [] { return SceneWmf(false); }},
                                           SceneCase{"Emf", SceneEmf}),
                         [](const auto& testInfo) { return std::string(testInfo.param.Name); });

// Pie, chord and arc run counter-clockwise from the start radial to the end radial.
TEST(MetafileArcs, RunCounterClockwiseFromStartToEnd) {
  struct Case {
    const char* name;
    std::uint16_t function;
    QPoint filled;
    QPoint empty;
  };
  // Both shapes use the circle of radius 50 around (50, 50), from its rightmost point to its top.
  // The chord runs along x - y = 50: (80, 20) gives 60 and lies beyond it, while (60, 40) gives 20
  // and stays empty although a pie would cover it.
  const Case cases[] = {
      {"pie: the upper right quarter", 0x081A, {70, 30}, {30, 70}},
      {"chord: beyond its chord only", 0x0830, {80, 20}, {60, 40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WmfBuilder b(0, 0, 100, 100, 96);
    b.Pen(5, 0, 0).Select(0).Brush(0, kRed).Select(1);
    // Stored last to first: end y and x, start y and x, then bottom, right, top, left.
    b.Words(c.function, {0, 50, 50, 100, 100, 100, 0, 0});  // end (50, 0), start (100, 50)
    const QImage image = Parse(b.Finish()).Render(100, 100);
    EXPECT_EQ(Pixel(image, c.filled.x(), c.filled.y()), 0xff0000u);
    EXPECT_EQ(Pixel(image, c.empty.x(), c.empty.y()), 0xffffffu);
    EXPECT_EQ(Pixel(image, 30, 30), 0xffffffu);
  }
  // A clockwise arc direction turns the same pie into the other three quarters.
  EmfBuilder e(100, 100);
  // A handle with the high bit set names a stock object, here the null pen, so it needs no
  // creating and takes no slot.
  e.Record(37, Bytes().U32(0x80000008)).Brush(1, 0, kRed).Select(1).Record(57, Bytes().U32(2));
  // Enhanced records keep the natural order: box, start, end. From the right, clockwise, the pie
  // passes the bottom and the left before it reaches the top, so just the upper right quarter is
  // empty.
  e.Record(47, Bytes().I32(0).I32(0).I32(100).I32(100).I32(100).I32(50).I32(50).I32(0));
  const QImage clockwise = Parse(e.Finish()).Render(100, 100);
  EXPECT_EQ(Pixel(clockwise, 70, 30), 0xffffffu);
  EXPECT_EQ(Pixel(clockwise, 30, 30), 0xff0000u);
  EXPECT_EQ(Pixel(clockwise, 70, 70), 0xff0000u);
}

TEST(MetafilePaths, FillTheFiguresBetweenBeginAndEnd) {
  EmfBuilder b(100, 100);
  b.Record(37, Bytes().U32(0x80000008)).Brush(1, 0, kBlue).Select(1);
  // Between begin and end the lines are collected, not drawn. Two lines and the closing edge make
  // a triangle above the diagonal y = x.
  b.Record(59, Bytes()).MoveTo(10, 10).LineTo(90, 10).LineTo(90, 90).Record(61, Bytes()).Record(60, Bytes());
  // It also stands between the end of the path and its filling, so the finished path has to
  // survive an unrelated drawing call.
  b.Rectangle(0, 0, 5, 5);  // outside a path: drawn at once
  b.Record(62, EmfBuilder::Bounds());
  const QImage image = Parse(b.Finish()).Render(100, 100);
  EXPECT_EQ(Pixel(image, 80, 20), 0x0000ffu);  // inside the triangle
  EXPECT_EQ(Pixel(image, 20, 80), 0xffffffu);  // beyond its diagonal
  EXPECT_EQ(Pixel(image, 2, 2), 0x0000ffu);
}

// --- Device-context state --------------------------------------------------------------------

TEST(MetafileState, ObjectsTakeTheLowestFreeSlot) {
  WmfBuilder b(0, 0, 10, 10, 96);
  b.Pen(5, 0, 0).Select(0);      // null pen in slot 0
  b.Brush(0, kBlue);             // slot 1
  b.Delete(1).Brush(0, kRed);    // the freed slot 1 again
  // Without reuse of the freed slot, red would sit in slot 2 and slot 1 would be empty. With it,
  // red is in slot 1 and green in slot 2, so the rectangle must come out red.
  b.Brush(0, kGreen).Select(1);  // slot 2 made, slot 1 chosen
  b.Rectangle(0, 0, 10, 10);
  EXPECT_EQ(Pixel(Parse(b.Finish()).Render(10, 10), 5, 5), 0xff0000u);
}

TEST(MetafileState, RestoreBringsBackTheSavedObjects) {
  WmfBuilder b(0, 0, 10, 10, 96);
  b.Pen(5, 0, 0).Select(0).Brush(0, kRed).Select(1).Words(0x001E, {});
  // Blue is selected after the save. The restore with -1 goes back to the most recent saved state,
  // so the red brush is current again when the rectangle is drawn.
  b.Brush(0, kBlue).Select(2).Words(0x0127, {-1}).Rectangle(0, 0, 10, 10);
  EXPECT_EQ(Pixel(Parse(b.Finish()).Render(10, 10), 5, 5), 0xff0000u);
}

TEST(MetafileState, ClipRectangleLimitsDrawing) {
  WmfBuilder b(0, 0, 100, 100, 96);
  b.Pen(5, 0, 0).Select(0).Brush(0, kRed).Select(1);
  b.Words(0x0416, {60, 60, 20, 20});  // intersect with (20, 20)-(60, 60)
  // The rectangle covers the whole frame, so the white probes outside (20, 20)-(60, 60) can come
  // from the clip alone.
  b.Rectangle(0, 0, 100, 100);
  const QImage image = Parse(b.Finish()).Render(100, 100);
  EXPECT_EQ(Pixel(image, 40, 40), 0xff0000u);
  EXPECT_EQ(Pixel(image, 10, 10), 0xffffffu);
  EXPECT_EQ(Pixel(image, 80, 80), 0xffffffu);
}

TEST(MetafileState, EnhancedMappingModesAndWorldTransform) {
  // Anisotropic window 0..10 onto a 100-pixel viewport, then a world shift of 5 units.
  EmfBuilder b(100, 100);
  // The mapping mode goes first, because window and viewport extents count just in the modes that
  // let them be set.
  b.Record(17, Bytes().U32(8));
  b.Record(10, Bytes().I32(0).I32(0)).Record(9, Bytes().I32(10).I32(10));
  b.Record(12, Bytes().I32(0).I32(0)).Record(11, Bytes().I32(100).I32(100));
  b.Record(35, Bytes().F32(1).F32(0).F32(0).F32(1).F32(5).F32(0));
  b.Record(37, Bytes().U32(0x80000008)).Record(37, Bytes().U32(0x80000004));  // null pen, black brush
  // The world shift applies before the window mapping: x 0 to 2 becomes 5 to 7, then 50 to 70
  // pixels, with y 0 to 20. Without the shift the probe at (10, 10) would be black.
  b.Rectangle(0, 0, 2, 2);
  const QImage image = Parse(b.Finish()).Render(100, 100);
  EXPECT_EQ(Pixel(image, 60, 10), 0x000000u);
  EXPECT_EQ(Pixel(image, 10, 10), 0xffffffu);
}

TEST(MetafileState, UnknownRecordsAreSkipped) {
  WmfBuilder b(0, 0, 10, 10, 96);
  // The unknown record comes before the objects are created, so it must neither take a slot nor
  // upset the reading of the next record. The second extra record stands between the selects and
  // the drawing and must leave the chosen pen and brush alone.
  b.Words(0x0999, {1, 2, 3, 4, 5}).Pen(5, 0, 0).Select(0).Brush(0, kRed).Select(1);
  b.Words(0x0626, {0, 0, 0}).Rectangle(0, 0, 10, 10);
  EXPECT_EQ(Pixel(Parse(b.Finish()).Render(10, 10), 5, 5), 0xff0000u);
}

// --- Text ------------------------------------------------------------------------------------

TEST(MetafileText, DrawsALineWhereItStands) {
  WmfBuilder b(0, 0, 200, 60, 96);
  b.Font(-24, 700, false, 0, "Arial").Select(0).TextOut(10, 10, "Hello");
  const QImage image = Parse(b.Finish()).Render(200, 60);
  // A lower limit rather than an exact count, since the glyphs depend on the fonts installed. The
  // two zero counts check that no ink lands well to the right of the word or below its line.
  EXPECT_GT(DarkPixels(image, QRect(10, 10, 80, 26)), 40);
  EXPECT_EQ(DarkPixels(image, QRect(120, 0, 80, 60)), 0);
  EXPECT_EQ(DarkPixels(image, QRect(0, 40, 200, 20)), 0);
}

TEST(MetafileText, AlignmentPlacesTheLineAroundItsPoint) {
  auto render = [](int align) {
    return Parse(WmfBuilder(0, 0, 200, 60, 96)
                     .Font(-20, 400, false, 0, "DejaVu Sans")
                     .Select(0)
                     .Words(0x012E, {align})
                     .TextOut(100, 40, "Centre")
                     .Finish())
        .Render(200, 60);
  };
  const QImage centred = render(6 | 24);  // centre, baseline
  // Centred text must leave ink on both sides of x = 100; left or right alignment would fill one
  // side alone.
  EXPECT_GT(DarkPixels(centred, QRect(60, 20, 40, 20)), 10);
  EXPECT_GT(DarkPixels(centred, QRect(100, 20, 40, 20)), 10);
  // The word has no descenders. The area starts three rows below the baseline at y = 40, which
  // leaves room for smoothing and round letter bottoms.
  EXPECT_EQ(DarkPixels(centred, QRect(0, 43, 200, 17)), 0);  // nothing hangs below the baseline
  const QImage right = render(2);                            // right, top
  // Right and top alignment put the whole line left of x = 100 and below y = 40, so the areas to
  // the right and above must be blank.
  EXPECT_EQ(DarkPixels(right, QRect(101, 0, 99, 60)), 0);
  EXPECT_EQ(DarkPixels(right, QRect(0, 0, 200, 40)), 0);
  EXPECT_GT(DarkPixels(right, QRect(0, 40, 100, 20)), 20);
}

// The same Cyrillic line from a Windows metafile's 8-bit text and an enhanced one's UTF-16.
TEST(MetafileText, RussianCharsetReadsAsWindows1251) {
  const std::string cp1251 = "\xcf\xf0\xe8\xe2\xe5\xf2";  // "Привет"
  const std::u16string utf16 = u"Привет";
  // Everything but the charset is fixed, so any difference between two of these images comes from
  // how the text bytes are decoded.
  auto wmf = [&](int charset) {
    return WmfBuilder(0, 0, 200, 50, 96)
        .Font(-20, 400, false, charset, "DejaVu Sans")
        .Select(0)
        .Words(0x0102, {1})
        .TextOut(10, 10, cp1251)
        .Finish();
  };
  EmfBuilder emf(200, 50);
  // Font, height, background mode and position match the Windows metafile, which is what lets the
  // images be compared pixel by pixel.
  emf.Font(1, -20, 400, false, u"DejaVu Sans").Select(1).Record(18, Bytes().U32(1)).TextOutW(10, 10, utf16);
  const QImage expected = Parse(emf.Finish()).Render(200, 50);
  EXPECT_GT(DarkPixels(expected, QRect(0, 0, 200, 50)), 40);
  EXPECT_EQ(Parse(wmf(204)).Render(200, 50), expected);
  // The same bytes under charset 0 must give other letters. This shows that the charset is
  // honoured and that the match above is not an accident of the fonts.
  EXPECT_NE(Parse(wmf(0)).Render(200, 50), expected);
}

TEST(MetafileText, WeightAndItalicChangeTheGlyphs) {
  auto render = [](int weight, bool italic) {
    return Parse(WmfBuilder(0, 0, 200, 50, 96)
                     .Font(-24, weight, italic, 0, "DejaVu Sans")
                     .Select(0)
                     .TextOut(5, 5, "Metafile")
                     .Finish())
        .Render(200, 50);
  };
  const QImage normal = render(400, false);
  // Bold must add ink. For italic a plain difference is enough, because slanting moves ink without
  // reliably adding or removing it.
  EXPECT_GT(DarkPixels(render(700, false), normal.rect()), DarkPixels(normal, normal.rect()));
  EXPECT_NE(render(400, true), normal);
}

// --- Bitmaps ---------------------------------------------------------------------------------

class MetafileBitmap : public ::testing::TestWithParam<int> {};

// A 2 by 2 bitmap of four colours stretched over the frame keeps its rows the right way up.
TEST_P(MetafileBitmap, StretchesEveryBitCountTheRightWayUp) {
  const int bits = GetParam();
  // One bit can hold two colours, so that case uses a black and white checkerboard. In both sets
  // the channels are 0 or 255, which 16-bit pixels keep exactly: 255 >> 3 is 31, the top level.
  const std::vector<std::vector<std::uint32_t>> rows =
      bits == 1 ? std::vector<std::vector<std::uint32_t>>{{0x000000, 0xffffff}, {0xffffff, 0x000000}}
                : std::vector<std::vector<std::uint32_t>>{{0xff0000, 0x00ff00}, {0x0000ff, 0xffff00}};
  const Bytes dib = test::PackedDib(bits, rows);
  const QImage fromWmf =
      Parse(WmfBuilder(0, 0, 100, 100, 96).StretchDib(0, 0, 100, 100, 2, 2, dib).Finish()).Render(100, 100);
  const QImage fromEmf = Parse(EmfBuilder(100, 100).StretchDiBits(0, 0, 100, 100, 2, 2, dib).Finish()).Render(100, 100);
  for (const QImage& image : {fromWmf, fromEmf}) {
    // Each source pixel becomes a 50 by 50 block, and the probes hit the block centres. With four
    // distinct colours, a flip on either axis gives a wrong one.
    EXPECT_EQ(Pixel(image, 25, 25), rows[0][0]);
    EXPECT_EQ(Pixel(image, 75, 25), rows[0][1]);
    EXPECT_EQ(Pixel(image, 25, 75), rows[1][0]);
    EXPECT_EQ(Pixel(image, 75, 75), rows[1][1]);
  }
}

INSTANTIATE_TEST_SUITE_P(BitCounts, MetafileBitmap, ::testing::Values(1, 4, 8, 16, 24, 32));

// A 16-bit bitmap's five-bit levels widen to eight bits as in a BMP file: rounded, so a level
// of 16 gives 132, not 131.
TEST(MetafileBitmapRows, SixteenBitLevelsWidenAsInABmpFile) {
  const std::vector<std::vector<std::uint32_t>> rows = {{0x808080, 0x181818}, {0xb0b0b0, 0xf0f0f0}};
  const Bytes dib = test::PackedDib(16, rows);
  Bytes file;
  // A 14-byte file header in front of the packed bitmap makes a whole BMP file. The rows start at
  // 14 + 40, since a 16-bit bitmap from PackedDib has no palette.
  file.U8('B').U8('M').U32(static_cast<std::uint32_t>(14 + dib.Size())).U32(0).U32(14 + 40).Append(dib);
  const Bitmap bmp = DecodeBmp(file.Data().data(), file.Size());
  const QImage image = Parse(EmfBuilder(100, 100).StretchDiBits(0, 0, 100, 100, 2, 2, dib).Finish()).Render(100, 100);
  // Level times 255 / 31, rounded: 0x80 is level 16 and gives 132 (0x84), 0x18 is level 3 and
  // gives 25 (0x19), 0xb0 is 22 and gives 181 (0xb5), 0xf0 is 30 and gives 247 (0xf7).
  const std::uint32_t expected[2][2] = {{0x848484, 0x191919}, {0xb5b5b5, 0xf7f7f7}};
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 2; ++x) {
      // The decoder's rows run top first with three bytes a pixel, red first, so both results can
      // be held against the same table.
      const std::uint8_t* p = bmp.Row(y) + 3 * x;
      EXPECT_EQ(static_cast<std::uint32_t>(p[0] << 16 | p[1] << 8 | p[2]), expected[y][x]) << x << y;
      EXPECT_EQ(Pixel(image, 25 + 50 * x, 25 + 50 * y), expected[y][x]) << x << y;
    }
  }
}

TEST(MetafileBitmapRows, TopDownBitmapStaysUpright) {
  const Bytes dib = test::PackedDib(24, {{0xff0000}, {0x0000ff}}, true);
  // One column of two rows fills 10 by 10 pixels, five lines to a row. If the negative height were
  // ignored, blue would come out on top.
  const QImage image = Parse(EmfBuilder(10, 10).StretchDiBits(0, 0, 10, 10, 1, 2, dib).Finish()).Render(10, 10);
  EXPECT_EQ(Pixel(image, 5, 2), 0xff0000u);
  EXPECT_EQ(Pixel(image, 5, 7), 0x0000ffu);
}

// --- Damaged files ---------------------------------------------------------------------------

std::vector<std::uint8_t> Cut(std::vector<std::uint8_t> bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

// Writes in the files' little-endian order, at a byte offset from the start of the file. All four
// bytes must lie within the vector.
std::vector<std::uint8_t> Patched32(std::vector<std::uint8_t> bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  return bytes;
}

TEST(MetafileDamage, IsRefusedWithOneMessage) {
  const std::vector<std::uint8_t> wmf = SceneWmf(true);
  const std::vector<std::uint8_t> emf = SceneEmf();
  // The placeable header and the standard header come first. A Windows record opens with its size,
  // so this is also the offset of the size field; an enhanced record opens with its type, hence
  // the + 4 in its cases.
  const std::size_t firstWmfRecord = 22 + 18;
  const std::size_t firstEmfRecord = 88;
  Bytes shortDib;  // 1000 by 1000 pixels declared, none given
  shortDib.U32(40).I32(1000).I32(1000).U16(1).U16(24).U32(0).U32(0).I32(0).I32(0).U32(0).U32(0).U32(0);
  // 900 million pixels declared in a few bytes, which has to be refused from the header rather
  // than by trying to hold the image.
  Bytes bigDib;
  bigDib.U32(40).I32(30000).I32(30000).U16(1).U16(24).U32(0).U32(0).I32(0).I32(0).U32(0).U32(0).U32(0);
  // An 8-bit bitmap that claims 100000 palette entries, where 256 are the most its indexes can
  // reach.
  Bytes fatPalette;
  fatPalette.U32(40).I32(1).I32(1).U16(1).U16(8).U32(0).U32(0).I32(0).I32(0).U32(100000).U32(0).U32(0);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  // The end record of a Windows metafile is 6 bytes, so cutting 6 leaves whole records and tests
  // the missing end, while cutting 9 also breaks the last line record. The value 0x00050001 puts 5
  // in place of the header's 9 words. The enhanced point count 0x40000000 at four bytes a point is
  // 2 to the power 32, which wraps to zero in 32 bits.
  const Case cases[] = {
      {"empty", {}},
      {"a few bytes", {1, 2, 3}},
      {"wmf cut inside a record", Cut(wmf, wmf.size() - 9)},
      {"wmf cut at a record boundary", Cut(wmf, wmf.size() - 6)},
      {"wmf cut inside its header", Cut(wmf, 30)},
      {"wmf record of size zero", Patched32(wmf, firstWmfRecord, 0)},
      {"wmf record past the end", Patched32(wmf, firstWmfRecord, 0x7fffffff)},
      {"wmf select of an empty slot", WmfBuilder(0, 0, 10, 10, 96).Select(3).Finish()},
      {"wmf delete twice", WmfBuilder(0, 0, 10, 10, 96).Brush(0, kRed).Delete(0).Delete(0).Finish()},
      {"wmf polygon count beyond its record", WmfBuilder(0, 0, 10, 10, 96).Words(0x0324, {30000, 1, 2}).Finish()},
      {"wmf poly-polygon counts beyond the points",
       WmfBuilder(0, 0, 10, 10, 96).Words(0x0538, {2, 3, 60000, 0, 0, 1, 1, 2, 2}).Finish()},
      {"wmf text longer than its record", WmfBuilder(0, 0, 10, 10, 96).Words(0x0521, {500, 0x4141}).Finish()},
      {"wmf bitmap rows beyond its record",
       WmfBuilder(0, 0, 10, 10, 96).StretchDib(0, 0, 10, 10, 1, 1, shortDib).Finish()},
      {"wmf bitmap beyond the pixel limit",
       WmfBuilder(0, 0, 10, 10, 96).StretchDib(0, 0, 10, 10, 1, 1, bigDib).Finish()},
      {"wmf palette beyond 256 entries",
       WmfBuilder(0, 0, 10, 10, 96).StretchDib(0, 0, 10, 10, 1, 1, fatPalette).Finish()},
      {"wmf absurd picture size", WmfBuilder(0, 0, 32000, 32000, 1).Finish()},
      {"wmf wrong header size", Patched32(wmf, 22, 0x00050001)},
      {"emf cut inside a record", Cut(emf, emf.size() - 10)},
      {"emf without its end record", EmfBuilder(10, 10).Rectangle(0, 0, 5, 5).Finish(false)},
      {"emf record of size zero", Patched32(emf, firstEmfRecord + 4, 0)},
      {"emf record past the end", Patched32(emf, firstEmfRecord + 4, 0xfffffff0)},
      {"emf header longer than the file", Patched32(emf, 48, 0x100000)},
      {"emf bad signature", Patched32(emf, 40, 0x12345678)},
      {"emf handle outside the table", EmfBuilder(10, 10, 4).Brush(9, 0, kRed).Finish()},
      {"emf select of an empty slot", EmfBuilder(10, 10).Select(3).Finish()},
      {"emf select of a deleted object", EmfBuilder(10, 10).Brush(2, 0, kRed).Delete(2).Select(2).Finish()},
      {"emf huge point count",
       EmfBuilder(10, 10).Record(86, EmfBuilder::Bounds().U32(0x40000000).I16(1).I16(1)).Finish()},
      {"emf poly-polygon counts that disagree",
       EmfBuilder(10, 10)
           .Record(91, EmfBuilder::Bounds().U32(1).U32(3).U32(0xffffffff).I16(0).I16(0).I16(1).I16(1).I16(2).I16(2))
           .Finish()},
      {"emf text offset outside its record", EmfBuilder(10, 10)
                                                 .Record(84, EmfBuilder::Bounds()
                                                                 .U32(1)
                                                                 .F32(0)
                                                                 .F32(0)
                                                                 .I32(0)
                                                                 .I32(0)
                                                                 .U32(4)
                                                                 .U32(0x7ffffff0)
                                                                 .U32(0)
                                                                 .I32(0)
                                                                 .I32(0)
                                                                 .I32(0)
                                                                 .I32(0)
                                                                 .U32(0))
                                                 .Finish()},
      {"emf bitmap rows beyond its record", EmfBuilder(10, 10).StretchDiBits(0, 0, 10, 10, 1, 1, shortDib).Finish()},
      {"emf transform that is not a number",
       EmfBuilder(10, 10).Record(35, Bytes().F32(NAN).F32(0).F32(0).F32(1).F32(0).F32(0)).Finish()},
  };
  // Every case must give the same text, so a reader of a new record type has to report its damage
  // with this message too.
  for (const Case& c : cases) {
    EXPECT_EQ(RefusalOf(c.bytes), "Metafile is not valid") << c.name;
  }
}

TEST(MetafileDamage, UnreadableFileNamesItsPath) {
  test::TempDir dir;
  const std::string path = dir.File("missing.wmf");
  // A file that cannot be opened is told apart from a damaged one: the message carries the path.
  // FAIL is reached when Load returns without throwing.
  try {
    Metafile::Load(path);
    FAIL() << "loaded a missing file";
  } catch (const Error& error) {
    EXPECT_EQ(std::string(error.what()), "Cannot open file " + path);
  }
}

TEST(MetafileDamage, LoadsFromAFileAndSharesCopies) {
  test::TempDir dir;
  const std::vector<std::uint8_t> bytes = SceneEmf();
  // The string is built from an iterator range, so the zero bytes in the file are kept.
  test::WriteAll(dir.File("scene.emf"), std::string(bytes.begin(), bytes.end()));
  const Metafile loaded = Metafile::Load(dir.File("scene.emf"));
  // The copy alone is queried and drawn, which shows that it carries the format flag and the
  // picture.
  const Metafile copy = loaded;
  EXPECT_TRUE(copy.Enhanced());
  EXPECT_EQ(Pixel(copy.Render(100, 100), 25, 25), 0xff0000u);
}

// Valid records with hostile numbers: drawn or skipped, quickly, without a crash.
TEST(MetafileDamage, ExtremeCoordinatesStillDraw) {
  EmfBuilder b(100, 100);
  b.Pen(1, 1, 0, 0x000000).Select(1);  // dashed, one pixel
  // Each coordinate fits in 32 bits, but the distance of 4000000000 between the ends does not fit
  // in a signed int.
  b.MoveTo(-2000000000, -2000000000).LineTo(2000000000, 2000000000);
  b.Pen(2, 0, 2000000000, 0x000000).Select(2).MoveTo(0, 0).LineTo(1, 1);
  // The scale is close to the largest float, so 10 times 3e38 no longer fits in one.
  b.Record(35, Bytes().F32(3e38f).F32(0).F32(0).F32(3e38f).F32(0).F32(0)).Rectangle(0, 0, 10, 10);
  // Resets the transform to identity, so that the font and ellipse below are tested with their own
  // huge numbers, not with the scale above.
  b.Record(36, Bytes().F32(1).F32(0).F32(0).F32(1).F32(0).F32(0).U32(1));
  b.Font(3, -2000000000, 400, false, u"Arial").Select(3).TextOutW(0, 0, u"x");
  b.Ellipse(-2000000000, -2000000000, 2000000000, 2000000000);
  const QImage image = Parse(b.Finish()).Render(100, 100);
  // What the picture looks like is left open; the test asks that drawing finishes and yields an
  // image.
  EXPECT_FALSE(image.isNull());
}

// Inputs kept from fuzzing: each draws or is refused with the one message.
TEST(MetafileCorpus, EveryInputParsesOrIsRefused) {
  int inputs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(test::TestsDir() + "imaging/metafile/corpus")) {
    // Notes kept beside the inputs are not metafiles.
    if (entry.path().extension() == ".md") continue;
    SCOPED_TRACE(entry.path().filename().string());
    ++inputs;
    // Two outcomes pass: a positive size with successful rendering, or an Error with the usual
    // message. Other exceptions escape and fail the test, with the file name in the trace.
    try {
      const Metafile metafile = Metafile::Load(entry.path().string());
      EXPECT_GT(metafile.Width(), 0);
      EXPECT_GT(metafile.Height(), 0);
      EXPECT_FALSE(metafile.Render(64, 64).isNull());
      // Also renders at the picture's own size, capped at 1000 a side so that a large declared
      // size does not ask for a huge image.
      EXPECT_FALSE(metafile.Render(std::min(metafile.Width(), 1000), std::min(metafile.Height(), 1000)).isNull());
    } catch (const Error& error) {
      EXPECT_EQ(std::string(error.what()), "Metafile is not valid") << error.Detail();
    }
  }
  // Guards against passing on a directory that holds no inputs.
  EXPECT_GT(inputs, 0);
}

}  // namespace
}  // namespace tarvik
