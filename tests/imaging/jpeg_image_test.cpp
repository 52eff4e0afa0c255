#include "imaging/jpeg_image.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <jpeglib.h>

#include <gtest/gtest.h>

#include "support/images.h"
#include "support/temp_dir.h"
#include "util/error.h"
#include "util/files.h"

namespace tarvik {
namespace {

using test::FirstQuantStep;
using test::PatternBitmap;
using test::ReadAll;
using test::TempDir;
using test::TestDataDir;
using test::WriteAll;

std::string AsString(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

std::string Encode(const Bitmap& bitmap, JpegSettings settings) {
  return AsString(EncodeJpeg(bitmap.Bits(), bitmap.Stride(), bitmap.Width(), bitmap.Height(), settings));
}

Bitmap Decode(const std::string& bytes) {
  return DecodeJpeg(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

bool HasMarker(const std::string& jpeg, char marker) { return jpeg.find(std::string("\xFF") + marker) != std::string::npos; }

// A smooth picture, which JPEG keeps within a few levels.
Bitmap SmoothBitmap(int width, int height) {
  Bitmap bitmap(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = bitmap.Row(y) + x * 3;
      p[0] = static_cast<std::uint8_t>(40 + x);
      p[1] = static_cast<std::uint8_t>(200 - y);
      p[2] = static_cast<std::uint8_t>(100 + (x + y) / 2);
    }
  }
  return bitmap;
}

void ExpectJpegError(const std::function<void()>& action, const std::string& what) {
  try {
    action();
    ADD_FAILURE() << what << ": no error";
  } catch (const Error& e) {
    EXPECT_TRUE(test::IsJpegErrorMessage(e.what())) << what << ": " << e.what();
  }
}

TEST(Jpeg, RoundTripKeepsSizeAndColours) {
  for (const auto& [width, height] : std::vector<std::pair<int, int>>{{1, 1}, {17, 9}, {64, 48}, {101, 3}}) {
    const Bitmap source = SmoothBitmap(width, height);
    for (bool progressive : {false, true}) {
      const std::string bytes = Encode(source, {95, progressive});
      const Bitmap back = Decode(bytes);
      EXPECT_LE(test::MaxDifference(source, back), 8) << width << "x" << height;
      EXPECT_EQ(HasMarker(bytes, '\xC2'), progressive);
      EXPECT_EQ(HasMarker(bytes, '\xC0'), !progressive);
    }
  }
}

TEST(Jpeg, EncodesAtTheGivenQualityWithBaselineTables) {
  const Bitmap source = PatternBitmap(16, 16);
  // The luminance DC step of libjpeg's standard table at each quality; baseline caps it at 255.
  const std::pair<int, int> cases[] = {{90, 3}, {100, 1}, {50, 16}, {75, 8}, {1, 255}};
  for (const auto& [quality, step] : cases) {
    EXPECT_EQ(FirstQuantStep(Encode(source, {quality, false})), step) << quality;
  }
}

TEST(Jpeg, EncodesARectangleOfALargerPictureInPlace) {
  const Bitmap picture = SmoothBitmap(40, 30);
  Bitmap part(10, 8);
  CopyRect(part, {0, 0, 10, 8}, picture, {5, 7, 15, 15});
  const std::string direct = AsString(EncodeJpeg(picture.Row(7) + 5 * 3, picture.Stride(), 10, 8, {}));
  EXPECT_EQ(direct, Encode(part, {}));
}

TEST(JpegImage, LoadKeepsBytesReadsOnlyTheHeaderAndDecodesOnce) {
  const std::string path = TestDataDir() + "jpeg/good/testorig.jpg";
  JpegImage image;
  image.LoadFromFile(path);
  EXPECT_EQ(image.Width(), 227);
  EXPECT_EQ(image.Height(), 149);
  EXPECT_EQ(image.CompressionQuality(), 90);
  EXPECT_FALSE(image.ProgressiveEncoding());
  EXPECT_EQ(AsString(image.CompressedData()), ReadAll(path));
  const Bitmap* first = &image.Pixels();
  EXPECT_EQ(first->Width(), 227);
  EXPECT_EQ(&image.Pixels(), first);

  // Saving an image that holds compressed data writes those bytes unchanged.
  TempDir dir;
  image.SaveToFile(dir.File("copy.jpg"));
  EXPECT_EQ(ReadAll(dir.File("copy.jpg")), ReadAll(path));
}

TEST(JpegImage, ProgressiveFlagFollowsTheScanCount) {
  const std::pair<const char*, bool> cases[] = {
      {"jpeg/good/testorig.jpg", false},
      {"jpeg/good/testprog.jpg", true},
      {"jpeg/good/crafted-seq-3scans.jpg", true},  // several scans, yet SOF0
  };
  for (const auto& [file, progressive] : cases) {
    JpegImage image;
    image.LoadFromFile(TestDataDir() + file);
    EXPECT_EQ(image.ProgressiveEncoding(), progressive) << file;
  }
  // Compressing a loaded progressive image again writes progressive.
  JpegImage image;
  image.LoadFromFile(TestDataDir() + "jpeg/good/testprog.jpg");
  image.SetCompressionQuality(80);
  image.Compress();
  EXPECT_TRUE(HasMarker(AsString(image.CompressedData()), '\xC2'));
  EXPECT_EQ(FirstQuantStep(AsString(image.CompressedData())), 6);
}

TEST(JpegImage, DamagePastTheHeaderFailsOnFirstUseNotOnLoad) {
  for (const char* file : {"jpeg/bad/its-c52ffdd6.jpg", "jpeg/bad/crafted-no-dqt.jpg", "jpeg/bad/its-40bb78b1.jpg"}) {
    JpegImage image;
    ASSERT_NO_THROW(image.LoadFromFile(TestDataDir() + file)) << file;
    EXPECT_GT(image.Width(), 0) << file;
    ExpectJpegError([&] { image.Pixels(); }, file);
    // Not cached as a success: asking again fails again.
    ExpectJpegError([&] { image.Pixels(); }, file);
  }
}

TEST(JpegImage, ErrorsNameTheFileOrLibjpegsCode) {
  TempDir dir;
  JpegImage image;
  try {
    image.LoadFromFile(dir.File("missing.jpg"));
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open file " + dir.File("missing.jpg"));
  }
  WriteAll(dir.File("text.jpg"), "not a picture");
  ExpectJpegError([&] { image.LoadFromFile(dir.File("text.jpg")); }, "text");
  EXPECT_TRUE(image.Empty());  // a failed load changes nothing

  image.Assign(PatternBitmap(4, 4));
  try {
    image.SaveToFile(dir.File("no/such/folder.jpg"));
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot create file " + dir.File("no/such/folder.jpg"));
  }
}

TEST(JpegImage, AssignDropsCompressedDataAndSaveCompresses) {
  TempDir dir;
  JpegImage image;
  image.LoadFromFile(TestDataDir() + "jpeg/good/testprog.jpg");
  image.Assign(SmoothBitmap(20, 10));
  EXPECT_FALSE(image.HasCompressedData());
  EXPECT_EQ(image.Width(), 20);
  image.SetCompressionQuality(150);
  EXPECT_EQ(image.CompressionQuality(), 100);
  image.SaveToFile(dir.File("out.jpg"));
  const std::string bytes = ReadAll(dir.File("out.jpg"));
  EXPECT_EQ(FirstQuantStep(bytes), 1);
  EXPECT_LE(test::MaxDifference(Decode(bytes), SmoothBitmap(20, 10)), 4);
}

// A one-colour CMYK JPEG written by libjpeg; `adobe` stores it the way Adobe's encoders do
// (inverted, with their marker), otherwise plainly without the marker.
std::string CmykJpeg(std::uint8_t c, std::uint8_t m, std::uint8_t y, std::uint8_t k, bool adobe) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = 8;
  info.image_height = 8;
  info.input_components = 4;
  info.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 100, TRUE);
  info.write_Adobe_marker = adobe;
  jpeg_start_compress(&info, TRUE);
  std::vector<std::uint8_t> row(8 * 4);
  for (int x = 0; x < 8; ++x) {
    const std::uint8_t v[4] = {c, m, y, k};
    for (int i = 0; i < 4; ++i) row[x * 4 + i] = adobe ? static_cast<std::uint8_t>(255 - v[i]) : v[i];
  }
  for (int i = 0; i < 8; ++i) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&info, &r, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string bytes(reinterpret_cast<char*>(out), size);
  std::free(out);
  return bytes;
}

TEST(Jpeg, CmykDecodesToColourPlainAndAdobeInverted) {
  struct Case {
    std::uint8_t C, M, Y, K;
    std::uint32_t Rgb;
  } cases[] = {
      {255, 0, 0, 0, 0x00ffff},    // cyan
      {0, 255, 255, 0, 0xff0000},  // red
      {0, 0, 0, 255, 0x000000},    // black
      {0, 0, 0, 0, 0xffffff},      // paper
  };
  for (bool adobe : {false, true}) {
    for (const auto& c : cases) {
      const Bitmap bitmap = Decode(CmykJpeg(c.C, c.M, c.Y, c.K, adobe));
      ASSERT_EQ(bitmap.Width(), 8);
      const std::uint32_t got = test::PixelAt(bitmap, 3, 3);
      for (int shift : {16, 8, 0}) {
        const int a = (got >> shift) & 0xff, b = (c.Rgb >> shift) & 0xff;
        EXPECT_NEAR(a, b, 2) << std::hex << c.Rgb << " adobe " << adobe << " got " << got;
      }
    }
  }
}

TEST(Jpeg, GrayscaleDecodesToEqualChannels) {
  const Bitmap bitmap = Decode(ReadAll(TestDataDir() + "jpeg/good/testimggray.jpg"));
  ASSERT_EQ(bitmap.Width(), 227);
  for (int x = 0; x < 227; x += 17) {
    const std::uint8_t* p = bitmap.Row(70) + x * 3;
    EXPECT_EQ(p[0], p[1]);
    EXPECT_EQ(p[1], p[2]);
  }
}

}  // namespace
}  // namespace tarvik

namespace tarvik {
namespace {

// What decoding gives: the pixels, or the error's text.
struct Decoded {
  std::string Error;
  int Width = 0, Height = 0;
  std::string Pixels;
  bool operator==(const Decoded&) const = default;
};

Decoded Outcome(const std::function<Bitmap()>& decode) {
  Decoded out;
  try {
    const Bitmap bitmap = decode();
    out.Width = bitmap.Width();
    out.Height = bitmap.Height();
    out.Pixels.assign(reinterpret_cast<const char*>(bitmap.Bits()), bitmap.Stride() * static_cast<std::size_t>(bitmap.Height()));
  } catch (const Error& e) {
    out.Error = e.what();
  }
  return out;
}

TEST(JpegFileReader, BandsFromTheFileEqualTheWholeDecodeOfItsBytes) {
  TempDir dir;
  std::vector<std::string> files;
  for (const char* folder : {"jpeg/good/", "jpeg/bad/"}) {
    for (const auto& entry : std::filesystem::directory_iterator(TestDataDir() + folder)) {
      if (entry.is_regular_file()) files.push_back(entry.path().string());
    }
  }
  WriteAll(dir.File("cmyk.jpg"), CmykJpeg(10, 200, 30, 40, false));
  WriteAll(dir.File("adobe.jpg"), CmykJpeg(10, 200, 30, 40, true));
  const std::string whole = Encode(SmoothBitmap(70, 45), JpegSettings{85, false});
  WriteAll(dir.File("truncated.jpg"), whole.substr(0, whole.size() / 2));
  files.insert(files.end(), {dir.File("cmyk.jpg"), dir.File("adobe.jpg"), dir.File("truncated.jpg")});
  ASSERT_GT(files.size(), 30u);
  for (const auto& file : files) {
    const Decoded expected = Outcome([&] { return Decode(ReadAll(file)); });
    const Decoded inBands = Outcome([&] {
      JpegFileReader reader(file);
      Bitmap picture = Bitmap::Uninitialized(reader.Width(), reader.Height());
      while (reader.RowsDone() < reader.Height()) {
        const int before = reader.RowsDone();
        EXPECT_GT(reader.ReadRows(picture, 5), before);
      }
      return picture;
    });
    // Errors may come from the header or the data; the texts are the same either way.
    EXPECT_TRUE(inBands == expected) << file << ": " << inBands.Error << " / " << expected.Error;
    if (expected.Error.empty()) {
      EXPECT_TRUE(Outcome([&] { return JpegFileReader(file).ReadAll(); }) == expected) << file;
    }
  }
}

TEST(JpegFileReader, ProgressiveFlagAndFileErrors) {
  TempDir dir;
  const Bitmap picture = SmoothBitmap(20, 10);
  WriteAll(dir.File("p.jpg"), Encode(picture, JpegSettings{90, true}));
  WriteAll(dir.File("b.jpg"), Encode(picture, JpegSettings{90, false}));
  WriteAll(dir.File("empty.jpg"), "");
  EXPECT_TRUE(JpegFileReader(dir.File("p.jpg")).Progressive());
  EXPECT_FALSE(JpegFileReader(dir.File("b.jpg")).Progressive());
  for (const std::string& path : {dir.File("missing.jpg"), dir.Path()}) {
    try {
      JpegFileReader reader(path);
      ADD_FAILURE() << path;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot open file " + path);
    }
  }
  ExpectJpegError([&] { JpegFileReader reader(dir.File("empty.jpg")); }, "empty");
}

TEST(JpegFileEncoder, WritesTheBytesOfEncodeJpegBandByBand) {
  TempDir dir;
  const Bitmap picture = test::PatternBitmap(77, 53);
  for (const bool progressive : {false, true}) {
    const JpegSettings settings{75, progressive};
    const std::string expected = Encode(picture, settings);
    {
      AtomicFileWriter file(dir.File("bands.jpg"));
      JpegFileEncoder encoder(file, 77, 53, settings);
      for (int y = 0; y < 53; y += 16) encoder.WriteRows(picture.Row(y), picture.Stride(), std::min(16, 53 - y));
      encoder.Finish();
      file.Commit();
    }
    EXPECT_EQ(ReadAll(dir.File("bands.jpg")), expected) << progressive;
    // Dropped before its commit, the file never appears.
    {
      AtomicFileWriter file(dir.File("dropped.jpg"));
      EncodeJpeg(file, picture.Bits(), picture.Stride(), 77, 53, settings);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.File("dropped.jpg")));
  }
}

}  // namespace
}  // namespace tarvik
