#include "imaging/jpeg_image.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

#include <gtest/gtest.h>

#include "imaging/jpeg_blocks.h"
#include "support/images.h"
#include "support/jpeg_samples.h"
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

bool HasMarker(const std::string& jpeg, char marker) {
  return jpeg.find(std::string("\xFF") + marker) != std::string::npos;
}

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
  for (const char* file : {"jpeg/bad/its-c52ffdd6.jpg", "jpeg/bad/crafted-no-dqt.jpg"}) {
    JpegImage image;
    ASSERT_NO_THROW(image.LoadFromFile(TestDataDir() + file)) << file;
    EXPECT_GT(image.Width(), 0) << file;
    ExpectJpegError([&] { image.Pixels(); }, file);
    // Not cached as a success: asking again fails again.
    ExpectJpegError([&] { image.Pixels(); }, file);
  }
  // Scan data too short for the blocks (a stray marker ends it early) is refused on load.
  JpegImage shortData;
  ExpectJpegError([&] { shortData.LoadFromFile(TestDataDir() + "jpeg/bad/its-40bb78b1.jpg"); }, "its-40bb78b1");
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
    out.Pixels.assign(reinterpret_cast<const char*>(bitmap.Bits()),
                      bitmap.Stride() * static_cast<std::size_t>(bitmap.Height()));
  } catch (const Error& e) {
    out.Error = e.what();
  }
  return out;
}

// What loading the file for the view and taking its pixels gives.
Decoded ShownOutcome(const std::string& path) {
  return Outcome([&] {
    JpegImage image;
    image.LoadFromFile(path);
    return image.Pixels();
  });
}

// Every reading of a file's bytes (in memory, from the file, for the view) says `expected`.
void ExpectEveryReading(const std::string& path, const std::string& bytes, const std::string& expected) {
  EXPECT_EQ(Outcome([&] { return Decode(bytes); }).Error, expected);
  EXPECT_EQ(Outcome([&] { return JpegFileReader(path).ReadAll(); }).Error, expected);
  EXPECT_EQ(ShownOutcome(path).Error, expected);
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
  // Lacking only the end marker, every row is there.
  WriteAll(dir.File("no-end.jpg"), whole.substr(0, whole.size() - 2));
  files.insert(files.end(),
               {dir.File("cmyk.jpg"), dir.File("adobe.jpg"), dir.File("truncated.jpg"), dir.File("no-end.jpg")});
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

// What each way of decoding makes of a file: a cut or a stick (the file reader, and the whole
// decode of its bytes) fails where the data ends early; the view keeps what there is.
TEST(Jpeg, DataThatEndsBeforeTheLastRowFailsACutButShowsInTheView) {
  TempDir dir;
  const Bitmap picture = SmoothBitmap(70, 45);
  const std::string baseline = Encode(picture, JpegSettings{85, false});
  const std::string progressive = Encode(picture, JpegSettings{85, true});
  const std::size_t scan = baseline.find("\xFF\xDA");
  const std::size_t lastScan = progressive.rfind("\xFF\xDA");
  // The second scan (the first AC scan of the luminance) runs from its header to the next marker.
  const std::size_t second = progressive.find("\xFF\xDA", progressive.find("\xFF\xDA") + 2);
  const std::size_t data = second + 2 + static_cast<std::uint8_t>(progressive[second + 3]);
  std::size_t next = data;
  while (!(progressive[next] == '\xFF' && progressive[next + 1] != '\0')) ++next;
  struct Case {
    const char* Name;
    std::string Bytes;
    bool Ends;      // the data ends before the last row
    int ShownRows;  // rows the view holds data for
  } cases[] = {
      // Rows come out two behind the MCU row decoded: the smoothing upsampler needs the next.
      {"baseline cut halfway through its data", baseline.substr(0, scan + (baseline.size() - scan) / 2), true, 14},
      {"baseline without its end marker", baseline.substr(0, baseline.size() - 2), false, 45},
      {"baseline cut inside its last MCU row", baseline.substr(0, baseline.size() - 40), true, 30},
      {"progressive cut inside a scan", progressive.substr(0, data + (next - data) / 2), true, 45},
      {"progressive cut between two scans", progressive.substr(0, lastScan), false, 45},
  };
  const std::string eof = "JPEG error #" + std::to_string(JWRN_JPEG_EOF);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = dir.File("c.jpg");
    WriteAll(path, c.Bytes);
    try {
      const Bitmap read = JpegFileReader(path).ReadAll();
      EXPECT_FALSE(c.Ends);
      EXPECT_EQ(read.DataEnd(), nullptr);
    } catch (const Error& e) {
      EXPECT_TRUE(c.Ends) << e.what() << " " << e.Detail();
      EXPECT_EQ(e.what(), eof);
      EXPECT_EQ(e.Detail().rfind(path + ": Premature end of JPEG file, the data ends at row ", 0), 0u) << e.Detail();
    }
    EXPECT_EQ(Outcome([&] { return Decode(c.Bytes); }).Error, c.Ends ? eof : "");

    JpegImage image;
    image.LoadFromFile(path);
    const Bitmap& shown = image.Pixels();
    ASSERT_EQ(shown.Height(), 45);
    EXPECT_EQ(shown.DataRows(), c.ShownRows);
    ASSERT_EQ(shown.DataEnd() != nullptr, c.Ends);
    if (c.Ends) {
      EXPECT_EQ(shown.DataEnd()->what(), eof);
      EXPECT_EQ(shown.DataEnd()->Detail().rfind(path + ": ", 0), 0u);
    }
    for (int y = c.ShownRows; y < 45; ++y) EXPECT_EQ(test::PixelAt(shown, 69, y), 0u) << y;
    if (c.ShownRows > 0) {
      EXPECT_NE(test::PixelAt(shown, 0, 0), 0u);
    }
  }

  // Data that runs into another marker halfway ends there: a cut fails, the view shows the rows
  // before it and skips the rest, then lets libjpeg judge the marker (it refuses the files whose
  // marker it cannot take there, as the manifest's "finish" failures).
  const std::string half = baseline.substr(0, scan + (baseline.size() - scan) / 2);
  const std::string marked = half + std::string("\xFF\xEE\x00\x04\x00\x00\xFF\xD9", 8);
  WriteAll(dir.File("marked.jpg"), marked);
  EXPECT_EQ(Outcome([&] { return JpegFileReader(dir.File("marked.jpg")).ReadAll(); }).Error, eof);
  EXPECT_EQ(Outcome([&] { return Decode(marked); }).Error, eof);
  JpegImage marker;
  marker.LoadFromFile(dir.File("marked.jpg"));
  EXPECT_GT(marker.Pixels().DataRows(), 0);
  EXPECT_LT(marker.Pixels().DataRows(), 45);
  ASSERT_NE(marker.Pixels().DataEnd(), nullptr);
  EXPECT_EQ(marker.Pixels().DataEnd()->what(), eof);
  for (int y = marker.Pixels().DataRows(); y < 45; ++y) EXPECT_EQ(test::PixelAt(marker.Pixels(), 69, y), 0u) << y;
  // A restart marker where the file sets no interval: the decoder never gets past it.
  WriteAll(dir.File("rst.jpg"), half + std::string("\xFF\xD1", 2));
  EXPECT_EQ(Outcome([&] { return JpegFileReader(dir.File("rst.jpg")).ReadAll(); }).Error, eof);
  JpegImage rst;
  rst.LoadFromFile(dir.File("rst.jpg"));
  EXPECT_LT(rst.Pixels().DataRows(), 45);
  WriteAll(dir.File("unknown.jpg"), half + std::string("\xFF\xF7\x00\x04\x00\x00\xFF\xD9", 8));
  EXPECT_EQ(ShownOutcome(dir.File("unknown.jpg")).Error, "JPEG error #" + std::to_string(JERR_UNKNOWN_MARKER));

  // A restart interval cut short is damage, not the end: the decoder goes on at its marker.
  std::string restarts = ReadAll(TestDataDir() + "jpeg/good/restarts.jpg");
  const std::size_t restart = restarts.find("\xFF\xD0");
  ASSERT_NE(restart, std::string::npos);
  restarts.erase(restart - 6, 6);
  EXPECT_EQ(Outcome([&] { return Decode(restarts); }).Error, "");
}

// Arithmetic coding, 4:2:0.
std::string EncodeArithmetic(const Bitmap& bitmap, bool progressive) {
  test::SampleCoding coding;
  coding.Arithmetic = true;
  coding.Progressive = progressive;
  return test::EncodeSample(bitmap, coding);
}

// The file with the data of its scan number `scan` (from 0) taken out: the scan header is
// followed at once by the next marker.
std::string WithoutScanData(const std::string& jpeg, int scan) {
  std::size_t at = jpeg.find("\xFF\xDA");
  for (int i = 0; i < scan; ++i) at = jpeg.find("\xFF\xDA", at + 2);
  const std::size_t data = at + 2 + (static_cast<std::size_t>(static_cast<std::uint8_t>(jpeg[at + 2])) << 8) +
                           static_cast<std::uint8_t>(jpeg[at + 3]);
  std::size_t next = data;
  while (!(jpeg[next] == '\xFF' && jpeg[next + 1] != '\0' && (jpeg[next + 1] & 0xF8) != 0xD0)) ++next;
  return jpeg.substr(0, data) + jpeg.substr(next);
}

// Every coding is held to its data before a row is decoded, by every reading (the view, the
// whole decode, the file's rows): a Huffman file needs a bit per block, not counting restart
// markers; an arithmetic one has no such floor (a flat picture takes a few bytes) but needs data
// in every scan.
TEST(Jpeg, EveryCodingIsHeldToItsData) {
  TempDir dir;
  const std::string hostile = TestDataDir() + "hostile/";
  const std::string hugeHeader = ReadAll(hostile + "hdr_31622x31622.jpg");
  const Bitmap photo = SmoothBitmap(64, 48);
  const std::string arithmeticProgressive = EncodeArithmetic(photo, true);
  const std::string eof = "JPEG error #" + std::to_string(JWRN_JPEG_EOF);
  struct Case {
    const char* Name;
    std::string Bytes;
    std::string Detail;     // the refusal's detail after the file's name; empty: decodes
    bool AboveCap = false;  // a picture held whole is refused first for its size
  } cases[] = {
      {"a baseline header declaring 31622x31622, no data", hugeHeader,
       "Premature end of JPEG file, 16 bytes of data where the blocks need at least 2930409"},
      {"the same with its end marker", hugeHeader + "\xFF\xD9",
       "Premature end of JPEG file, 16 bytes of data where the blocks need at least 2930409"},
      {"the same with another marker in the scan's place",
       hugeHeader + std::string("\xFF\xEE\x00\x04\x00\x00\xFF\xD9", 8),
       "Premature end of JPEG file, 16 bytes of data where the blocks need at least 2930409"},
      {"Huffman scan of restart markers only, 65500x65500", ReadAll(hostile + "huff_rst_only_65500_2424B.jpg"),
       "Premature end of JPEG file, 0 bytes of data where the blocks need at least 25141254", true},
      {"arithmetic 65500x65500 without data", ReadAll(hostile + "arith_sof9_65500_205B.jpg"),
       "Premature end of JPEG file, 0 bytes of data where the blocks need at least 1", true},
      {"arithmetic progressive with an empty scan", WithoutScanData(arithmeticProgressive, 3),
       "Premature end of JPEG file, 1 of 10 scans hold no data"},
      {"arithmetic baseline", EncodeArithmetic(photo, false), ""},
      {"arithmetic progressive", arithmeticProgressive, ""},
      {"arithmetic flat 2048x2048 in a few bytes", EncodeArithmetic(Bitmap(2048, 2048), false), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = dir.File("c.jpg");
    WriteAll(path, c.Bytes);
    if (!c.AboveCap) ExpectEveryReading(path, c.Bytes, c.Detail.empty() ? "" : eof);
    if (c.Detail.empty()) continue;
    try {
      JpegFileReader reader(path);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.Detail(), path + ": " + c.Detail);
    }
  }
}

// A progressive grey picture of one DC scan in which every block takes one bit, the least a real
// file holds: valid data, yet its coefficients take 1024 times the file.
std::string OneBitABlockProgressive(int width, int height) {
  const auto be16 = [](int v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; };
  std::string out = "\xFF\xD8";
  out += "\xFF\xDB" + be16(67) + std::string(1, '\0') + std::string(64, '\x01');
  out += "\xFF\xC2" + be16(11) + "\x08" + be16(height) + be16(width) + std::string("\x01\x01\x11\x00", 4);
  // One DC code of one bit: category 0, no change.
  out += "\xFF\xC4" + be16(20) + std::string(1, '\0') + std::string("\x01") + std::string(15, '\0') +
         std::string(1, '\0');
  out += "\xFF\xDA" + be16(8) + std::string("\x01\x01\x00\x00\x00\x00", 6);
  const std::size_t blocks = static_cast<std::size_t>((width + 7) / 8) * static_cast<std::size_t>((height + 7) / 8);
  out += std::string((blocks + 7) / 8, '\0');
  return out + "\xFF\xD9";
}

// What must be held whole for a file's data keeps to a share of the file's size (at least 256
// MB), which a setting may raise.
TEST(Jpeg, HeldCoefficientsKeepToTheFilesShare) {
  TempDir dir;
  const std::string path = dir.File("dc.jpg");
  const std::string bytes = OneBitABlockProgressive(20000, 20000);
  WriteAll(path, bytes);
  const std::string detail = path +
                             ": its DCT coefficients would take 763 MB of memory, more than the 256 MB allowed for "
                             "a file of " +
                             std::to_string(bytes.size()) +
                             " bytes (a higher [IMAGE] HeldBytesPerFileByte than 64 in the settings file allows more)";
  for (const auto& read : std::vector<std::function<void(const ReadLimits&)>>{
           [&](const ReadLimits& limits) { JpegFileReader reader(path, limits); },
           [&](const ReadLimits& limits) {
             DecodeJpeg(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), JpegShortData::Fail, path,
                        limits);
           },
           [&](const ReadLimits& limits) {
             JpegBlocks blocks(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), path, limits);
           }}) {
    try {
      read(ReadLimits());
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "Out of memory");
      EXPECT_EQ(e.Detail(), detail);
    }
  }
  // Allowed more, the header passes (the decode itself is not waited for here).
  JpegFileReader allowed(path, ReadLimits(MaxPixels, 1024));
  EXPECT_EQ(allowed.Width(), 20000);
  EXPECT_TRUE(allowed.Progressive());
  // The rule itself: the floor, then the share, with no overflow.
  EXPECT_EQ(ReadLimits().HeldBytes(0), MinHeldBytes);
  EXPECT_EQ(ReadLimits().HeldBytes(std::int64_t{100} << 20), std::int64_t{6400} << 20);
  EXPECT_EQ(ReadLimits(MaxPixels, 1'000'000).HeldBytes(INT64_MAX / 2), INT64_MAX);
}

// The view and a cut of the file's rows give one verdict on data that a stray marker ends in
// the last row of MCUs: the view shows the picture but holds the failure, which a cut of the
// shown picture gives.
TEST(Jpeg, AMarkerInTheLastRowEndsTheDataForEveryCut) {
  const std::string path = TestDataDir() + "hostile/marker_in_last_mcu_row_64x48.jpg";
  const std::string expected = path + ": Premature end of JPEG file, the data ends at row 32";
  try {
    JpegFileReader(path).ReadAll();
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.Detail(), expected);
  }
  JpegImage image;
  image.LoadFromFile(path);
  const Bitmap& shown = image.Pixels();
  EXPECT_EQ(shown.Height(), 48);
  ASSERT_NE(shown.DataEnd(), nullptr);
  EXPECT_EQ(shown.DataEnd()->Detail(), expected);
}

TEST(Jpeg, DataStoppedAtAMarkerLibjpegNeverPassesFailsAtOnce) {
  TempDir dir;
  // Kept fuzz inputs (their first byte is the fuzzer's mode) whose data stops at a marker that
  // libjpeg never passes: the first rows already fail, rather than gigapixels of nothing.
  for (const char* name :
       {"timeout-restart-marker-without-an-interval.bin", "slow-marker-where-a-restart-was-due.bin"}) {
    SCOPED_TRACE(name);
    WriteAll(dir.File("kept.jpg"), ReadAll(test::TestsDir() + "imaging/corpus/jpeg/" + name).substr(1));
    EXPECT_EQ(Outcome([&] {
                JpegFileReader reader(dir.File("kept.jpg"));
                std::vector<std::uint8_t> row(static_cast<std::size_t>(reader.Width()) * 3);
                std::uint8_t* rows[] = {row.data()};
                reader.ReadRows(rows, 1);
                return Bitmap();
              }).Error,
              "JPEG error #" + std::to_string(JWRN_JPEG_EOF));
  }
}

TEST(Jpeg, MultiScanDataTooShortForThePictureIsRefusedBeforeDecoding) {
  TempDir dir;
  // The hostile 20000 x 20000 file cut after ten of its empty scans: a few hundred bytes of data
  // for six million blocks; every scan would still pass over all of them.
  const std::string hostile = ReadAll(TestDataDir() + "hostile/prog_2000scans_20000x20000.jpg");
  std::size_t at = 0;
  for (int scan = 0; scan <= 10; ++scan) at = hostile.find("\xFF\xDA", at + 1);
  const std::string tenScans = hostile.substr(0, at) + "\xFF\xD9";
  // A flat progressive picture takes about one bit per block, the least a real file holds.
  Bitmap flat(512, 512);
  const std::string flatScans = Encode(flat, JpegSettings{90, true});
  const std::string eof = "JPEG error #" + std::to_string(JWRN_JPEG_EOF);
  for (const auto& [bytes, expected] : {std::pair{tenScans, eof}, std::pair{flatScans, std::string()}}) {
    const std::string path = dir.File("s.jpg");
    WriteAll(path, bytes);
    ExpectEveryReading(path, bytes, expected);
  }
}

// A progressive file with its last scan repeated until it has `scans` scans.
std::string WithScans(const std::string& progressive, int scans) {
  const std::size_t last = progressive.rfind("\xFF\xDA");
  const std::size_t end = progressive.size() - 2;  // before EOI
  const std::string scan = progressive.substr(last, end - last);
  std::string out = progressive.substr(0, end);
  int count = 0;
  for (std::size_t at = 0; (at = progressive.find("\xFF\xDA", at)) != std::string::npos; ++at) ++count;
  for (; count < scans; ++count) out += scan;
  return out + "\xFF\xD9";
}

TEST(Jpeg, ProgressiveFilesOfMoreThan500ScansAreRefused) {
  TempDir dir;
  const std::string progressive = Encode(SmoothBitmap(24, 16), JpegSettings{90, true});
  for (const int scans : {MaxJpegScans, MaxJpegScans + 1}) {
    SCOPED_TRACE(scans);
    const bool refused = scans > MaxJpegScans;
    const std::string path = dir.File("p.jpg");
    const std::string bytes = WithScans(progressive, scans);
    WriteAll(path, bytes);
    ExpectEveryReading(path, bytes, refused ? "JPEG error #" + std::to_string(JERR_NOTIMPL) : "");
  }
  try {
    JpegImage image;
    image.LoadFromFile(TestDataDir() + "hostile/prog_2000scans_20000x20000.jpg");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.Detail(), "progressive JPEG with more than 500 scans");
  }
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
