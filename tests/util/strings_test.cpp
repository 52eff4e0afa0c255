/*
 * Pins down the text helpers: trimming, fixed-point formatting, upper-casing of Russian and Latin
 * letters, and joining lines. Trimming and upper-casing change their argument in place, so those
 * tests work on copies or locals.
 */
#include "util/strings.h"

#include <gtest/gtest.h>

namespace tarvik {
namespace {

// Only the plain space counts as blank. A tab or a no-break space (C2 A0) stays, and shields what
// lies behind it.
TEST(TrimSpaces, RemovesBlanksOnlyAtTheEnds) {
  struct Case {
    std::string In, Out;
  } cases[] = {
      {"", ""}, {"    ", ""}, {"  a  b  ", "a  b"}, {"\tx ", "\tx"}, {" x\t", "x\t"}, {"\xC2\xA0x", "\xC2\xA0x"},
  };
  for (const auto& c : cases) {
    std::string s = c.In;
    TrimSpaces(s);
    EXPECT_EQ(s, c.Out) << '"' << c.In << '"';
  }
  std::string lead = "  a ", trail = "  a ";
  TrimLeadingSpaces(lead);
  TrimTrailingSpaces(trail);
  EXPECT_EQ(lead, "a ");
  EXPECT_EQ(trail, "  a");
}

TEST(AssignTrimmed, LeavesTheSourceAlone) {
  const std::string source = "  x  ";
  std::string target = "old";
  AssignTrimmed(source, target);
  EXPECT_EQ(target, "x");
  EXPECT_EQ(source, "  x  ");
}

// Rounding follows the exact binary value: 6.25 is a true tie and becomes 6.3, but 0.15 is stored
// slightly below and gives 0.1. Ties go away from zero, so -6.25 gives -6.3.
TEST(FloatToFixed, RoundsTheDecimalExpansionHalfUp) {
  struct Case {
    double Value;
    int Decimals;
    const char* Text;
  } cases[] = {
      {12.5, 1, "12.5"},  {6.25, 1, "6.3"},       {33.333, 1, "33.3"},
      {100, 1, "100.0"},  {0.5, 1, "0.5"},        {0, 1, "0.0"},
      {0.15, 1, "0.1"},   {200.0 / 3, 1, "66.7"}, {100.0 / 6, 1, "16.7"},
      {-6.25, 1, "-6.3"}, {-0.5, 0, "-1"},        {2.5, 0, "3"},
      {9.96, 1, "10.0"},  {99.95, 1, "100.0"},    {1234567.891, 2, "1234567.89"},
      {0.001, 1, "0.0"},  {5e-5, 4, "0.0001"},    {1.0 / 3, 3, "0.333"},
  };
  for (const auto& c : cases) EXPECT_EQ(FloatToFixed(c.Value, c.Decimals), c.Text) << c.Value;
  // Decimals are capped at 216: "1." and 216 digits.
  EXPECT_EQ(FloatToFixed(1.0, 300).size(), 2u + 216u);
}

TEST(UpCaseStrCyr, MapsRussianAndLatinLettersOnly) {
  std::string s = "абвгдеёжзийклмнопрстуфхцчшщъыьэюя abcxyz 09 \\:/ іїєґ ÀÉ µ";
  UpCaseStrCyr(s);
  EXPECT_EQ(s, "АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ ABCXYZ 09 \\:/ іїєґ ÀÉ µ");
  // E0 opens a three-byte sequence that "z" can't continue; the byte is kept and "z" still mapped.
  std::string invalid = "a\xE0z";
  UpCaseStrCyr(invalid);
  EXPECT_EQ(invalid, "A\xE0Z");
  char32_t c = U'ё';
  UpCaseCharCyr(c);
  EXPECT_EQ(c, U'Ё');
}

// The last line gets its ending too; no lines give an empty text.
TEST(LinesText, EndsEveryLineWithCrLf) {
  EXPECT_EQ(LinesText({"a", "", "b"}), "a\r\n\r\nb\r\n");
  EXPECT_EQ(LinesText({}), "");
}

}  // namespace
}  // namespace tarvik
