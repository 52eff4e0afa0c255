/*
 * Tests the conversions between Windows-1251 and UTF-8, and the rules by which file text and file
 * names are read as one or the other. Byte escapes stand for raw input, while the Cyrillic
 * literals are UTF-8.
 */
#include "util/encoding.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarvik {
namespace {

TEST(Encoding, Windows1251RoundTripsEveryByte) {
  std::string all;
  // Starts at 1, leaving out the zero byte. The range includes 0x98, which Windows-1251 leaves
  // unassigned but which must still survive the round trip.
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  const std::string utf8 = Cp1251ToUtf8(all);
  EXPECT_TRUE(IsValidUtf8(utf8));
  ASSERT_TRUE(Utf8ToCp1251(utf8).has_value());
  EXPECT_EQ(*Utf8ToCp1251(utf8), all);
  EXPECT_EQ(Cp1251ToUtf8("\xCD\xE0\xF0\xE5\xE7\xEA\xE0 \xA8\xB8 \xB9"), "Нарезка Ёё №");
}

TEST(Encoding, FileTextIsWindows1251WhenItFitsElseUtf8) {
  EXPECT_EQ(EncodeFileText("Склейка"), "\xD1\xEA\xEB\xE5\xE9\xEA\xE0");
  EXPECT_EQ(EncodeFileText("日本 Склейка"), "日本 Склейка");
  EXPECT_EQ(DecodeFileText("\xD1\xEA\xEB\xE5\xE9\xEA\xE0"), "Склейка");
  EXPECT_EQ(DecodeFileText("Склейка"), "Склейка");
  // A leading UTF-8 byte order mark is dropped, so it doesn't become part of the first key.
  EXPECT_EQ(DecodeFileText("\xEF\xBB\xBFkey=1"), "key=1");
}

TEST(Encoding, FileTextNeverReadsBackOtherwise) {
  // Windows-1251 bytes that happen to be valid UTF-8 ("ВЁ" is C2 A8) would be read as UTF-8:
  // such text is written as UTF-8.
  struct Case {
    std::string Text, Bytes;
  } cases[] = {
      {"ВЁ", "ВЁ"},
      {"ВЁ Вася", "\xC2\xA8 \xC2\xE0\xF1\xFF"},  // other letters break UTF-8: Windows-1251 again
      {"plain", "plain"},
  };
  // In the second case C2 A8 alone would pass as UTF-8, but the later C2 is followed by E0, which
  // is no continuation byte, so the shorter encoding can be told apart.
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeFileText(c.Text), c.Bytes) << c.Text;
    EXPECT_EQ(DecodeFileText(EncodeFileText(c.Text)), c.Text) << c.Text;
  }
}

TEST(Encoding, FileNamesAsTextAndTheirReadings) {
  EXPECT_EQ(FileNameText("caf\xE9.bmp"), "cafй.bmp");
  EXPECT_EQ(FileNameText("café.bmp"), "café.bmp");
  EXPECT_EQ(PathText("/Фото/caf\xE9/x.bmp"), "/Фото/cafй/x.bmp");

  // Readings are compared in order. For "cafй" read as UTF-8 they are the text's own bytes, then
  // those bytes taken as Windows-1251, where D0 B9 becomes "Р№", then the name with the single
  // byte E9. "日本" has no Windows-1251 form, so it has only two.
  struct Case {
    const char* What;
    std::string Text;
    bool ReadAsUtf8;
    std::vector<std::string> Readings;
  } cases[] = {
      {"ASCII", "a_1-1.bmp", false, {"a_1-1.bmp"}},
      {"Windows-1251 file: its bytes, then UTF-8", "cafй", false, {"caf\xE9", "cafй"}},
      {"UTF-8 file of a Windows-1251 log (C2 A8)", "\xC2\xA8", true, {"\xC2\xA8", "ВЁ"}},
      {"UTF-8 file naming a Windows-1251 name", "cafй", true, {"cafй", "cafР№", "caf\xE9"}},
      {"UTF-8 beyond Windows-1251", "日本", true, {"日本", Cp1251ToUtf8("日本")}},
  };
  for (const auto& c : cases) EXPECT_EQ(FileNameReadings(c.Text, c.ReadAsUtf8), c.Readings) << c.What;
}

TEST(Encoding, RejectsMalformedUtf8) {
  // In order: an overlong zero, a surrogate, a sequence cut short, a five-byte form and a lone
  // continuation byte.
  for (const char* bad : {"\xC0\x80", "\xED\xA0\x80", "\xE2\x82", "\xF8\x88\x80\x80\x80", "\x80"}) {
    EXPECT_FALSE(IsValidUtf8(bad)) << bad;
    EXPECT_FALSE(Utf8ToCp1251(bad).has_value());
  }
}

}  // namespace
}  // namespace tarvik
