/*
 * Checks what is remembered about the window between runs: its place and size, the grid, the
 * folders and the recent files. A WindowMemory written to the ini file has to come back equal, and
 * a damaged entry falls back to its default without harming the others. Paths pass through
 * PathValue on the way out and PathFromValue on the way in, so that odd bytes survive in a
 * line-based file. The last test covers IniWriteValues, which stores several values in one call.
 */
#include "settings/window_memory.h"

#include <gtest/gtest.h>

#include "settings/ini_file.h"
#include "support/temp_dir.h"

namespace tarvik {
namespace {

using test::ReadAll;
using test::TempDir;
using test::WriteAll;

// The sizes, the counts and ShowGrid differ from their defaults, so a field that was not written
// or not read back shows up in the comparison.
WindowMemory SampleMemory() {
  WindowMemory memory;
  memory.Left = -20;
  memory.Top = 35;
  memory.Width = 800;
  memory.Height = 600;
  memory.Maximized = true;
  memory.Rows = 7;
  memory.Columns = 3;
  memory.ShowGrid = false;
  memory.OpenFolder = "/pictures/Отпуск/";
  memory.LogFolder = "/cuts/";
  memory.RecentPictures = {
      "/pictures/Отпуск/море.jpg",
      "/odd/\xE0\xE1 name.bmp",     // no UTF-8: its bytes kept
      "/odd/line\nbreak.png",       // a line break inside
      "/odd/trailing blank ",       // a blank at the end
      "/odd/100% file:// ; x.tif",  // characters of the encoding itself
  };
  memory.RecentLogs = {"/cuts/photo_LOG_for_Stick.ini"};
  return memory;
}

TEST(WindowMemory, WrittenOnceAndReadBackAsItWas) {
  TempDir dir;
  const std::string ini = dir.File("Tarvik.ini");
  WriteAll(ini, "; kept\r\n[CUT]\r\ndW_prev=4\r\n");
  const WindowMemory memory = SampleMemory();
  WriteWindowMemory(ini, memory);
  EXPECT_EQ(ReadWindowMemory(ini), memory);
  const std::string text = ReadAll(ini);
  // A search that may start no later than position 0 can match just at the beginning, so the older
  // text still opens the file unchanged.
  EXPECT_EQ(text.rfind("; kept\r\n[CUT]\r\ndW_prev=4\r\n", 0), 0u);
  // Rows are stored as dH_part and columns as dW_part; with 7 and 3 in the sample, a swap of the
  // two would be seen.
  EXPECT_NE(text.find("[WINDOW]\r\nLeft=-20\r\nTop=35\r\nWidth=800\r\nHeight=600\r\nMaximized=1\r\ndH_part=7\r\n"
                      "dW_part=3\r\nShowGrid=0\r\n"),
            std::string::npos);
  // Plain paths read plainly; only the odd ones are encoded.
  EXPECT_NE(text.find("Picture2=file:///odd/%E0%E1%20name.bmp\r\n"), std::string::npos);
  EXPECT_NE(text.find("Log1=/cuts/photo_LOG_for_Stick.ini\r\n"), std::string::npos);

  // A shorter list leaves none of the longer one's names behind.
  WindowMemory fewer = memory;
  // Five pictures shrink to one and the single log to none, so the old Picture2 to Picture5 and
  // Log1 must not be read again.
  fewer.RecentPictures.resize(1);
  fewer.RecentLogs.clear();
  WriteWindowMemory(ini, fewer);
  EXPECT_EQ(ReadWindowMemory(ini), fewer);
}

TEST(WindowMemory, WithoutAFileEverythingIsTheDefault) {
  TempDir dir;
  const WindowMemory memory = ReadWindowMemory(dir.File("Tarvik.ini"));
  EXPECT_EQ(memory, WindowMemory{});
  // A window without a remembered place holds this marker and not a usable coordinate.
  EXPECT_EQ(memory.Left, NoWindowPosition);
  EXPECT_EQ(memory.Width, 492);
  EXPECT_EQ(memory.Height, 361);
  EXPECT_EQ(memory.Rows, 2);
  EXPECT_EQ(memory.Columns, 2);
  EXPECT_TRUE(memory.ShowGrid);
}

TEST(WindowMemory, DamagedValuesFallBackToTheirDefaults) {
  struct Case {
    const char* Stored;  // the section's lines
    WindowMemory Expected;
  };
  // Builds an expected memory from the defaults plus one change, so a case names just the fields
  // that do not fall back.
  const auto with = [](auto change) {
    WindowMemory memory;
    change(memory);
    return memory;
  };
  const Case cases[] = {
      {"[WINDOW]\r\nWidth=abc\r\nHeight=12\r\n", {}},
      {"[WINDOW]\r\nWidth=100001\r\nHeight=-400\r\n", {}},
      {"[WINDOW]\r\ndH_part=0\r\ndW_part=-3\r\n", {}},
      {"[WINDOW]\r\ndH_part=2000000\r\ndW_part=7x\r\n", {}},
      {"[WINDOW]\r\nMaximized=yes\r\nShowGrid=off\r\n", {}},
      // A position needs both its numbers.
      {"[WINDOW]\r\nLeft=10\r\nTop=\r\n", {}},
      {"[WINDOW]\r\nLeft=10\r\nTop=999999\r\n", {}},
      {"[WINDOW]\r\nLeft=10\r\nTop=20\r\nWidth=640\r\n", with([](WindowMemory& m) {
         m.Left = 10;
         m.Top = 20;
         m.Width = 640;
       })},
      // Paths that are not absolute, or whose encoding is broken, are left out.
      {"[FOLDERS]\r\nOpenDir=pictures/\r\nLogDir=file://%G0/\r\n", {}},
      {"[FOLDERS]\r\nOpenDir=/pictures\r\n", with([](WindowMemory& m) { m.OpenFolder = "/pictures/"; })},
      {"[RECENT]\r\nPicture1=a.jpg\r\nPicture2=/b.jpg\r\nPicture3=file://%2\r\nPicture4=/b.jpg\r\n"
       "Picture5=file:///c%00.jpg\r\nPicture11=/d.jpg\r\nLog3=/e.ini\r\n",
       with([](WindowMemory& m) {
         m.RecentPictures = {"/b.jpg"};
         m.RecentLogs = {"/e.ini"};
       })},
  };
  // In the last case a.jpg is relative, %2 is half an escape, Picture4 repeats a name, %00 would
  // put a zero byte into the path and Picture11 is past the ten entries, which leaves /b.jpg
  // alone. Log3 is still found without Log1 and Log2, so a gap does not end a list.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Stored);
    TempDir dir;
    const std::string ini = dir.File("Tarvik.ini");
    WriteAll(ini, c.Stored);
    EXPECT_EQ(ReadWindowMemory(ini), c.Expected);
  }
}

TEST(WindowMemory, RecentListsKeepTheNewestTenOnce) {
  std::vector<std::string> list;
  // Each name goes in at the front. After /p0 to /p11 the list is over ten, so /p0 and /p1 have
  // dropped off its end.
  for (int i = 0; i < 12; ++i) AddRecent(list, "/p" + std::to_string(i) + ".jpg");
  ASSERT_EQ(list.size(), 10u);
  EXPECT_EQ(list.front(), "/p11.jpg");
  EXPECT_EQ(list.back(), "/p2.jpg");
  // A name already in the list moves to the front instead of being added again, and the rest keep
  // their order.
  AddRecent(list, "/p5.jpg");
  EXPECT_EQ(list.size(), 10u);
  EXPECT_EQ(list[0], "/p5.jpg");
  EXPECT_EQ(list[1], "/p11.jpg");
  // A relative or empty path is ignored, leaving the list as it was.
  AddRecent(list, "relative.jpg");
  AddRecent(list, "");
  EXPECT_EQ(list[0], "/p5.jpg");
}

TEST(WindowMemory, PathValuesComeBackByteForByte) {
  for (const std::string& path : {std::string("/plain/Путь с пробелами.jpg"), std::string("/a\tb"),
                                  std::string("/x\xFF\xFE"), std::string("/end "), std::string("/%41")}) {
    EXPECT_EQ(PathFromValue(PathValue(path)), path) << PathValue(path);
    // A raw line break in the value would split the entry into two lines of the ini file.
    EXPECT_EQ(PathValue(path).find_first_of("\r\n"), std::string::npos);
  }
  EXPECT_EQ(PathValue("/plain/Путь с пробелами.jpg"), "/plain/Путь с пробелами.jpg");
  EXPECT_EQ(PathValue("/%41"), "/%41");
  EXPECT_EQ(PathFromValue("relative"), "");
  EXPECT_EQ(PathFromValue("file://relative"), "");
}

TEST(WindowMemory, AReaderOfTheTableFallsBackOnlyWhereTheKeySaysSo) {
  TempDir dir;
  const std::string ini = dir.File("Tarvik.ini");
  // Both numbers are out of range, one below and one above, but the rule for each belongs to the
  // setting passed in.
  WriteAll(ini, "[WINDOW]\r\nWidth=50\r\n[JPG]\r\nCompressionQuality=500\r\n");
  EXPECT_EQ(ReadSetting(ini, WindowWidthSetting), 492);  // remembered: the default
  EXPECT_EQ(ReadSetting(ini, JpegQualitySetting), 100);  // a setting: the nearest bound
}

TEST(IniWriteValues, WritesEveryValueInOneGoAndTrimsThem) {
  TempDir dir;
  const std::string ini = dir.File("Tarvik.ini");
  WriteAll(ini, "[A]\nx=1\n");
  IniWriteValues(ini, {{"A", "y", " 2 "}, {"B", "z", "3"}, {"A", "x", "4"}});
  EXPECT_EQ(IniReadString(ini, "A", "x", ""), "4");
  EXPECT_EQ(IniReadString(ini, "A", "y", ""), "2");
  EXPECT_EQ(IniReadString(ini, "B", "z", ""), "3");
  // The list names y before x and has B in between, yet both end up in the one existing section A:
  // x is changed in its place and y follows it.
  EXPECT_EQ(ReadAll(ini).rfind("[A]\nx=4\ny=2", 0), 0u);
}

}  // namespace
}  // namespace tarvik
