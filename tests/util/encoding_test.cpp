#include "util/encoding.h"

#include <gtest/gtest.h>

namespace tarvik {
namespace {

TEST(Encoding, Windows1251RoundTripsEveryByte) {
  std::string all;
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
  EXPECT_EQ(DecodeFileText("\xEF\xBB\xBFkey=1"), "key=1");
}

TEST(Encoding, RejectsMalformedUtf8) {
  for (const char* bad : {"\xC0\x80", "\xED\xA0\x80", "\xE2\x82", "\xF8\x88\x80\x80\x80", "\x80"}) {
    EXPECT_FALSE(IsValidUtf8(bad)) << bad;
    EXPECT_FALSE(Utf8ToCp1251(bad).has_value());
  }
}

}  // namespace
}  // namespace tarvik
