/*
 * Loads pictures from files written into a temporary directory, or from the test data, and checks
 * what comes back: kind, size, pixels and the exact text of refusals. Most fixtures start as a
 * patterned bitmap encoded as BMP or JPEG; icons and metafiles are built in memory first. The
 * tests follow one path, from Load through AsBitmap or DisplayImage to the pixels, and compare
 * addresses where a graphic must be shared rather than copied. LoadError turns a refusal into a
 * string, so wrong names, damaged bytes and limits can be checked in one line each.
 */
#include "imaging/picture.h"

#include <string>
#include <vector>

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include "imaging/bmp_codec.h"
#include "imaging/jpeg_image.h"
#include "imaging/metafile/metafile_builder.h"
#include "support/images.h"
#include "support/temp_dir.h"
#include "util/error.h"

namespace tarvik {
namespace {

using test::PatternBitmap;
using test::ReadAll;
using test::TempDir;
using test::TestDataDir;
using test::WriteAll;

// Asks for the bitmap as well as loading, so a refusal raised by either step is returned as its
// message. An exception of another type is not caught and fails the test.
std::string LoadError(const std::string& path, const PictureLimits& limits = {}) {
  try {
    Picture::Load(path, limits).AsBitmap();
  } catch (const Error& e) {
    return e.what();
  }
  return "no error";
}

TEST(Picture, ChoosesTheFormatByExtensionIgnoringCase) {
  TempDir dir;
  WriteBmp(dir.File("src.bmp"), PatternBitmap(7, 5));
  const std::string bmp = ReadAll(dir.File("src.bmp"));
  const std::string jpeg = ReadAll(TestDataDir() + "jpeg/good/testorig.jpg");
  const std::string icon = ReadAll(TestDataDir() + "ico/good/hopper.ico");
  struct Case {
    const char* Name;
    // A reference, so the byte strings above must outlive the table.
    const std::string& Bytes;
    GraphicKind Kind;
    int Width;
  } cases[] = {
      {"a.bmp", bmp, GraphicKind::Bitmap, 7},   {"a.BMP", bmp, GraphicKind::Bitmap, 7},
      {"a.Bmp", bmp, GraphicKind::Bitmap, 7},   {"a.jpg", jpeg, GraphicKind::Jpeg, 227},
      {"a.JPG", jpeg, GraphicKind::Jpeg, 227},  {"a.jpeg", jpeg, GraphicKind::Jpeg, 227},
      {"a.JpEg", jpeg, GraphicKind::Jpeg, 227}, {"a.ico", icon, GraphicKind::Icon, 16},
      {"a.ICO", icon, GraphicKind::Icon, 16},   {"x.y.bmp", bmp, GraphicKind::Bitmap, 7},
  };
  // Names differing only in case carry the same bytes, so the loop also holds on a file system
  // that ignores case, where one overwrites the other.
  for (const auto& c : cases) {
    WriteAll(dir.File(c.Name), c.Bytes);
    const Picture picture = Picture::Load(dir.File(c.Name));
    EXPECT_EQ(picture.Kind(), c.Kind) << c.Name;
    EXPECT_EQ(picture.Width(), c.Width) << c.Name;
    EXPECT_GT(picture.Height(), 0) << c.Name;
  }
}

TEST(Picture, RefusesWithTheMessageOfTheCase) {
  TempDir dir;
  WriteBmp(dir.File("src.bmp"), PatternBitmap(3, 3));
  const std::string bmp = ReadAll(dir.File("src.bmp"));
  // The bytes are a valid BMP under each of these names, so a refusal comes from the format the
  // name selects and not from a broken bitmap.
  for (const char* name : {"a.png", "a.gif", "a.GIF", "noext", "a.wmf", "a.emf", "bmp-data.jpg"})
    WriteAll(dir.File(name), bmp);
  WriteAll(dir.File("icon.ico"), "not an icon");
  EXPECT_EQ(LoadError(dir.File("a.gif")), "Unknown picture file extension (.gif)");
  EXPECT_EQ(LoadError(dir.File("a.GIF")), "Unknown picture file extension (.GIF)");
  // A BMP under a PNG name is read as the PNG its name says.
  EXPECT_EQ(LoadError(dir.File("a.png")), "PNG image is not valid");
  EXPECT_EQ(LoadError(dir.File("noext")), "Unknown picture file extension (.)");
  // The file does not exist, yet the extension is what is reported: it is checked before the file
  // is opened.
  EXPECT_EQ(LoadError(dir.File("missing.gif")), "Unknown picture file extension (.gif)");
  EXPECT_EQ(LoadError(dir.File("a.wmf")), "Metafile is not valid");
  EXPECT_EQ(LoadError(dir.File("a.emf")), "Metafile is not valid");
  EXPECT_EQ(LoadError(dir.File("icon.ico")), "Icon image is not valid");
  // The content plays no part in the choice.
  EXPECT_EQ(LoadError(dir.File("bmp-data.jpg")).rfind("JPEG error #", 0), 0u);
  for (const char* name : {"missing.bmp", "missing.jpg", "missing.ico"}) {
    EXPECT_EQ(LoadError(dir.File(name)), "Cannot open file " + dir.File(name));
  }
}

TEST(Picture, OnlyBitmapsAndJpegsAssignToABitmap) {
  const Picture icon = Picture::Load(TestDataDir() + "ico/good/hopper.ico");
  try {
    icon.AsBitmap();
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Cannot assign a TIcon to a TBitmap");
  }
  EXPECT_EQ(icon.DisplayImage().width(), 16);
  EXPECT_TRUE(icon.DisplayImage().hasAlphaChannel());

  const Picture jpeg = Picture::Load(TestDataDir() + "jpeg/good/testorig.jpg");
  ASSERT_NE(jpeg.Jpeg(), nullptr);
  const Bitmap& pixels = jpeg.AsBitmap();
  EXPECT_EQ(pixels.Width(), 227);
  EXPECT_EQ(&jpeg.AsBitmap(), &pixels);  // decoded once
  const Picture copy = jpeg;
  EXPECT_EQ(&copy.AsBitmap(), &pixels);  // copies share the graphic

  // A picture holding nothing gives an empty bitmap and a null image, where an icon throws.
  const Picture none;
  EXPECT_EQ(none.Kind(), GraphicKind::None);
  EXPECT_EQ(none.Width(), 0);
  EXPECT_TRUE(none.AsBitmap().Empty());
  EXPECT_TRUE(none.DisplayImage().isNull());
}

// An icon file whose entries are PNG images of the given sizes, in that order.
std::string IconFile(const std::vector<int>& sizes) {
  std::vector<QByteArray> images;
  for (int size : sizes) {
    QImage image(size, size, QImage::Format_ARGB32);
    // The red channel carries the size, so one pixel of a loaded icon tells which entry was
    // chosen.
    image.fill(qRgba(size, 0, 0, 255));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    images.push_back(png);
  }
  // Appends the low bytes of v, least significant first: put(s, 0x0102, 2) adds 02 then 01.
  auto put = [](std::string& s, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  std::string file;
  put(file, 0, 2);
  put(file, 1, 2);
  put(file, static_cast<std::uint32_t>(sizes.size()), 2);
  // Image data starts after the 6-byte header and 16 bytes for each entry: with three sizes, at 6
  // + 48 = 54. The entries must therefore add up to exactly 16 bytes, and the images must follow
  // in entry order.
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    put(file, static_cast<std::uint32_t>(sizes[i]), 1);
    put(file, static_cast<std::uint32_t>(sizes[i]), 1);
    put(file, 0, 2);
    put(file, 1, 2);
    put(file, 32, 2);
    put(file, static_cast<std::uint32_t>(images[i].size()), 4);
    put(file, offset, 4);
    offset += static_cast<std::uint32_t>(images[i].size());
  }
  for (const QByteArray& png : images) file += png.toStdString();
  return file;
}

TEST(Picture, AboveTheLimitsOnlyAPreviewIsHeld) {
  TempDir dir;
  const Bitmap source = PatternBitmap(9, 7);
  WriteBmp(dir.File("p.bmp"), source);
  const auto jpeg = EncodeJpeg(source.Bits(), source.Stride(), 9, 7, JpegSettings{});
  WriteAll(dir.File("p.jpg"), std::string(jpeg.begin(), jpeg.end()));
  // The scale doubles until the preview fits. 9x7 is 63 pixels, so 63 passes and 62 gives 5x4 =
  // 20. That preview needs 60 bytes at three a pixel, the second limit of the third case. A cap of
  // 19 goes on to 3x2, though a third of the size would fit too, and a cap of 2 to 2x1.
  struct Case {
    PictureLimits Limits;
    int Scale;
  } cases[] = {
      {{63, 0}, 1}, {{62, 0}, 2}, {{1000, 3 * 20}, 2}, {{19, 0}, 4}, {{2, 0}, 8},
  };
  for (const auto& c : cases) {
    for (const char* name : {"p.bmp", "p.jpg"}) {
      const Picture picture = Picture::Load(dir.File(name), c.Limits);
      EXPECT_EQ(picture.Scale(), c.Scale) << name << " " << c.Limits.MaxPixels;
      EXPECT_EQ(picture.IsPreview(), c.Scale > 1);
      EXPECT_EQ(picture.FullWidth(), 9);
      EXPECT_EQ(picture.FullHeight(), 7);
      // Sizes round up, so a partly filled square at the edge still gets a pixel: at scale 4, 9
      // becomes 3 and 7 becomes 2.
      EXPECT_EQ(picture.Width(), (9 + c.Scale - 1) / c.Scale) << name;
      EXPECT_EQ(picture.Height(), (7 + c.Scale - 1) / c.Scale) << name;
      EXPECT_EQ(picture.AsBitmap().Width(), picture.Width());
    }
  }
  // Even the smallest preview is held whole, within the cap.
  EXPECT_EQ(LoadError(dir.File("p.bmp"), {1, 0}), "Out of memory");
  EXPECT_EQ(LoadError(dir.File("p.jpg"), {1, 0}), "JPEG error #41");
  try {
    Picture::Load(dir.File("p.jpg"), {1, 0}).AsBitmap();
  } catch (const Error& e) {
    // The detail gives the full size, not that of the smallest preview tried.
    EXPECT_EQ(e.Detail(), dir.File("p.jpg") + ": 9x7 pixels, more than the 1 allowed");
  }
  // A BMP preview's pixel is the rounded mean of its square, cut short at the edges.
  const Bitmap preview = Picture::Load(dir.File("p.bmp"), {19, 0}).AsBitmap();
  // Averages channel c over the 4x4 square at x0, y0, counting only pixels inside the 9x7 source.
  // Adding half the count rounds to nearest: the square at (8, 4) has one column and three rows,
  // so 1 is added before dividing by 3.
  auto mean = [&](int x0, int y0, int c) {
    int sum = 0, count = 0;
    for (int y = y0; y < std::min(y0 + 4, 7); ++y) {
      for (int x = x0; x < std::min(x0 + 4, 9); ++x, ++count) sum += source.Row(y)[3 * x + c];
    }
    return (sum + count / 2) / count;
  };
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(preview.Row(0)[c], mean(0, 0, c));
    EXPECT_EQ(preview.Row(1)[3 * 2 + c], mean(8, 4, c));
  }
}

TEST(Picture, AnIconWithSeveralImagesShowsTheLargest) {
  TempDir dir;
  // The largest image is put in the middle, then first, so neither a fixed position nor the last
  // entry would pass both.
  for (const auto& sizes : {std::vector<int>{16, 48, 32}, std::vector<int>{48, 16}}) {
    WriteAll(dir.File("multi.ico"), IconFile(sizes));
    const Picture picture = Picture::Load(dir.File("multi.ico"));
    EXPECT_EQ(picture.Width(), 48);
    EXPECT_EQ(picture.Height(), 48);
    EXPECT_EQ(picture.DisplayImage().pixel(5, 5), qRgba(48, 0, 0, 255));
  }
}

TEST(Picture, DisplayImageSharesThePixelsAndKeepsThemAlive) {
  QImage image;
  const std::uint8_t* bits = nullptr;
  {
    const Picture picture = Picture::FromBitmap(PatternBitmap(5, 4));
    image = picture.DisplayImage();
    bits = picture.AsBitmap().Bits();
    EXPECT_EQ(image.format(), QImage::Format_RGB888);
    // constBits is needed here, as QImage's bits() may detach and copy the pixels, which would
    // change the address.
    EXPECT_EQ(image.constBits(), bits);
  }
  // The picture is gone; the image still reads its pixels.
  EXPECT_EQ(image.constBits(), bits);
  EXPECT_EQ(image.pixel(3, 2), qRgb(3 * 7 + 1, 2 * 13 + 2, (3 ^ 2) * 5 + 3));
}

TEST(Picture, MetafilesShowButAreNotCut) {
  TempDir dir;
  // The frame is 1440 by 720 units. At 1440 units and 96 pixels to the inch that makes 96x48.
  const std::vector<std::uint8_t> wmf =
      test::WmfBuilder(0, 0, 1440, 720, 1440).Brush(0, 0xFF0000).Select(0).Rectangle(0, 0, 1440, 720).Finish();
  WriteAll(dir.File("shape.WMF"), std::string(wmf.begin(), wmf.end()));
  const Picture picture = Picture::Load(dir.File("shape.WMF"));
  EXPECT_EQ(picture.Kind(), GraphicKind::Metafile);
  EXPECT_EQ(picture.Width(), 96);
  EXPECT_EQ(picture.Height(), 48);
  ASSERT_NE(picture.AsMetafile(), nullptr);
  try {
    picture.AsBitmap();
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Cannot assign a TMetafile to a TBitmap");
  }
  QImage canvas(40, 20, QImage::Format_RGB32);
  canvas.fill(Qt::white);
  QPainter painter(&canvas);
  picture.Draw(painter, QRectF(0, 0, 40, 20));
  // The painter must end before the canvas is read. The mask below then drops the top byte, which
  // is no part of the colour in this format.
  painter.end();
  EXPECT_EQ(canvas.pixel(20, 10) & 0xFFFFFF, 0xFF0000u);
}

}  // namespace
}  // namespace tarvik
