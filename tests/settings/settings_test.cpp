/*
 * Checks the typed readers of the settings file: what they give without a file, and how they bring
 * a stored number into its range. Several settings can be read on their own and again through
 * ReadCutSettings, and both ways have to agree. A number out of range goes to the nearest bound,
 * while text that is no number gives the default.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>

#include "support/settings_readers.h"
#include "support/temp_dir.h"

namespace tarvik {
namespace {

using test::ReadCutLogSwitch;
using test::ReadJpegQuality;
using test::ReadOverlapLeft;
using test::ReadOverlapTop;
using test::TempDir;
using test::WriteAll;

TEST(Settings, DefaultsWithoutAFile) {
  TempDir dir;
  const std::string ini = dir.File("Tarvik.ini");
  EXPECT_EQ(ReadOverlapLeft(ini), 0);
  EXPECT_EQ(ReadOverlapTop(ini), 0);
  EXPECT_EQ(ReadJpegQuality(ini), 90);
  EXPECT_FALSE(ReadCutLogSwitch(ini));
  EXPECT_EQ(ReadStickDelay(ini), 500);
  const CutSettings cut = ReadCutSettings(ini);
  EXPECT_EQ(cut.OverlapLeft, 0);
  EXPECT_EQ(cut.OverlapTop, 0);
  EXPECT_EQ(cut.Quality, 90);
  EXPECT_FALSE(cut.WriteLog);
  EXPECT_FALSE(cut.CoverAll);
  EXPECT_FALSE(cut.Lossless);
}

TEST(Settings, StoredValuesBroughtIntoRange) {
  // One stored text goes under all the keys at once, and each further field is what one kind of
  // setting makes of it.
  struct Case {
    const char* Stored;
    int Left, Top, Quality;
    bool Log;
    int Delay;
  } cases[] = {
      {"-1", 0, 0, 1, true, 0},
      {"0", 0, 0, 1, false, 0},
      {"1", 1, 1, 1, true, 1},
      {"55", 55, 55, 55, true, 55},
      {"100", 100, 100, 100, true, 100},
      {"101", 101, 101, 100, true, 101},
      {"60000", 60000, 60000, 100, true, 60000},
      {"100000", 100000, 100000, 100, true, 60000},
      {"-2147483648", 0, 0, 1, true, 0},
      {"abc", 0, 0, 90, false, 500},  // no number: the defaults
      {"", 0, 0, 90, false, 500},
      {"7x", 0, 0, 90, false, 500},
  };
  // For 100000 the overlaps stay as they are, the quality falls to 100 and the delay to 60000. For
  // -1 the overlaps and the delay rise to 0 and the quality to 1, yet the switches are on, since
  // -1 is not zero.
  for (const auto& c : cases) {
    TempDir dir;
    const std::string ini = dir.File("Tarvik.ini");
    const std::string v = c.Stored;
    WriteAll(ini, "[CUT]\r\ndW_prev=" + v + "\r\ndH_prev=" + v + "\r\nCoverAll=" + v +
                      "\r\n[JPG]\r\nCompressionQuality=" + v + "\r\nLossless=" + v +
                      "\r\n[LOG]\r\nYesLOG_for_Stick=" + v + "\r\n[STICK]\r\nDelay=" + v + "\r\n");
    EXPECT_EQ(ReadOverlapLeft(ini), c.Left) << v;
    EXPECT_EQ(ReadOverlapTop(ini), c.Top) << v;
    EXPECT_EQ(ReadJpegQuality(ini), c.Quality) << v;
    EXPECT_EQ(ReadCutLogSwitch(ini), c.Log) << v;
    EXPECT_EQ(ReadStickDelay(ini), c.Delay) << v;
    const CutSettings cut = ReadCutSettings(ini);
    EXPECT_EQ(cut.OverlapLeft, c.Left) << v;
    EXPECT_EQ(cut.OverlapTop, c.Top) << v;
    EXPECT_EQ(cut.Quality, c.Quality) << v;
    EXPECT_EQ(cut.WriteLog, c.Log) << v;
    EXPECT_EQ(cut.CoverAll, c.Log) << v;  // a switch like the log's
    EXPECT_EQ(cut.Lossless, c.Log) << v;
    EXPECT_EQ(ReadJpegLossless(ini), c.Log) << v;
  }
}

}  // namespace
}  // namespace tarvik
