/*
 * Compares the text of the cut's log and progress display with literal strings, so a changed
 * space, label or rounding fails here. The functions under test take their values, the time
 * included, as arguments, which keeps the results independent of the clock and of real files.
 */
#include "cutting/cut_report.h"

#include <gtest/gtest.h>

namespace tarvik {
namespace {

TEST(CutReport, HeaderAndClosingLines) {
  std::tm t{};
  // std::tm counts years from 1900 and months from 0: 126 is 2026 and 11 is December.
  t.tm_year = 126;
  t.tm_mon = 11;
  t.tm_mday = 14;
  t.tm_hour = 10;
  t.tm_min = 15;
  t.tm_sec = 32;
  const std::vector<std::string> header = {"Date=14.12.2026",
                                           "Start=14.12.2026 10:15:32",
                                           "FROM:",
                                           "   Dir=/photo/",
                                           "   File=sea.jpg",
                                           "   Attr of file =Высота=60   Ширина=80   Размер файла(байт)=946",
                                           "TO:",
                                           "   Dir=/parts/",
                                           "------------------------"};
  // Height comes before width, both in the arguments and in the line.
  EXPECT_EQ(CutReportHeader("/photo/sea.jpg", PictureInfoLine(60, 80, 946), "/parts/", t), header);
  const std::vector<std::string> closing = {"------------------------", "Stop=14.12.2026 10:15:32", "Готово ..."};
  EXPECT_EQ(CutReportClosing(t), closing);
  EXPECT_EQ(WrittenPartLine("sea_1-1.jpg"), "+ sea_1-1.jpg");
}

TEST(CutReport, UncoveredLineNamesOnlyTheSidesWithPixelsInNoPart) {
  EXPECT_EQ(UncoveredLine(2, 1), "Не вошло в части: справа 2 пикс., снизу 1 пикс.");
  EXPECT_EQ(UncoveredLine(2, 0), "Не вошло в части: справа 2 пикс.");
  EXPECT_EQ(UncoveredLine(0, 3), "Не вошло в части: снизу 3 пикс.");
  // With nothing left over the line is empty.
  EXPECT_EQ(UncoveredLine(0, 0), "");
}

TEST(ProgressText, SixPartsAndFourParts) {
  const char* six[] = {"16.7 %", "33.3 %", "50.0 %", "66.7 %", "83.3 %", "100.0 %"};
  // One decimal, rounded: 1 of 6 is 16.67 and shows as 16.7.
  for (int k = 1; k <= 6; ++k) EXPECT_EQ(ProgressText(k, 6), six[k - 1]);
  EXPECT_EQ(ProgressText(1, 4), "25.0 %");
  EXPECT_EQ(ProgressText(3, 4), "75.0 %");
}

}  // namespace
}  // namespace tarvik
