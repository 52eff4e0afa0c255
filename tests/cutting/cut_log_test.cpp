#include "cutting/cut_log.h"

#include <sys/stat.h>

#include <cctype>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "util/error.h"
#include "util/files.h"

namespace tarvik {
namespace {

using test::ReadAll;
using test::TempDir;
using test::WriteAll;

std::tm At(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

// The worked example: an 80 x 60 picture cut 2 x 2 with overlaps 4 and 3 at quality 90.
struct ExampleCut {
  TempDir Dir;
  std::string Source = Dir.File("Photo/sea.jpg");
  std::string Target = Dir.File("PARTS/");
  TileGrid Grid = *MakeTileGrid(80, 60, 2, 2, 4, 3);
  std::vector<std::string> PartSizes = {"712", "698", "705", "689"};

  ExampleCut() {
    ::mkdir(Dir.File("Photo").c_str(), 0755);
    ::mkdir(Target.c_str(), 0755);
    WriteAll(Source, std::string(946, 'x'));
  }

  CutLogHead Head(const std::string& source) const {
    CutLogHead head;
    head.Enabled = true;
    head.SourcePath = source;
    head.ImageHeight = 60;
    head.ImageWidth = 80;
    head.TargetFolder = Target;
    head.SourceExt = SourceExt(source);
    head.Quality = 90;
    head.dW_prev = Grid.dW_prev;
    head.dH_prev = Grid.dH_prev;
    head.CountCol = Grid.CountCol;
    head.CountRow = Grid.CountRow;
    return head;
  }

  // Writes every part file, as the cut does, and logs it.
  CutLog Run(const std::tm& start) const {
    CutLog log = BeginCutLog(Head(Source), start);
    for (int col = 1; col <= Grid.CountCol; ++col) {
      for (int row = 1; row <= Grid.CountRow; ++row) {
        const GridPart part = GridPartAt(Grid, col, row);
        const std::string path = PartFileName(Target, "sea", col, row, ".jpg");
        WriteAll(path, std::string(std::stoul(PartSizes[part.Number - 1]), 'p'));
        AddCutLogPart(log, path, part);
      }
    }
    return log;
  }

  std::string Expected(const std::string& stop, const std::string& countFiles) const {
    std::string text =
        "[COMMON]\r\n"
        "Date=14.12.2026\r\n"
        "About=Tarvik_for_Stick\r\n"
        "Start=14.12.2026 10:15:32\r\n"
        "Stop=" + stop + "\r\n"
        "\r\n"
        "[FROM]\r\n"
        "DirName=" + Dir.File("Photo/") + "\r\n"
        "FileName=sea.jpg\r\n"
        "FileSize=946\r\n"
        "Its_JPG=1\r\n"
        "ImageHeight=60\r\n"
        "ImageWidth=80\r\n"
        "\r\n"
        "[TO]\r\n"
        "DirName=" + Target + "\r\n"
        "Its_JPG=1\r\n"
        "CompressionQuality=90\r\n"
        "dW_prev=4\r\n"
        "dH_prev=3\r\n"
        "CountCol=2\r\n"
        "CountRow=2\r\n"
        "CountFiles=" + countFiles + "\r\n";
    const char* positions[] = {"ImageTop=0\r\nImageLeft=0", "ImageTop=27\r\nImageLeft=0",
                               "ImageTop=0\r\nImageLeft=36", "ImageTop=27\r\nImageLeft=36"};
    const char* names[] = {"sea_1-1.jpg", "sea_1-2.jpg", "sea_2-1.jpg", "sea_2-2.jpg"};
    for (int k = 0; k < 4; ++k) {
      text += "\r\n[FILE_" + std::to_string(k + 1) + "]\r\nFileName=" + names[k] + "\r\nFileSize=" + PartSizes[k] +
              "\r\n" + positions[k] + "\r\nImageHeight=33\r\nImageWidth=44\r\n";
    }
    return text;
  }
};

TEST(CutLog, WorkedExampleByteForByte) {
  ExampleCut cut;
  const CutLog log = cut.Run(At(2026, 12, 14, 10, 15, 32));
  const std::string logPath = CutLogPath(cut.Target, "sea");
  EXPECT_EQ(logPath, cut.Target + "sea_LOG_for_Stick.ini");

  std::string beforePatch;
  SaveCutLog(log, logPath, [&] { beforePatch = ReadAll(logPath); });
  EXPECT_EQ(beforePatch, cut.Expected("", "0"));

  // The stop time is now; check its form, then compare the rest.
  std::string saved = ReadAll(logPath);
  const std::size_t at = saved.find("Stop=");
  ASSERT_NE(at, std::string::npos) << saved;
  const std::string stop = saved.substr(at + 5, saved.find("\r\n", at) - at - 5);
  // "dd.MM.yyyy", optionally followed by " HH:mm:ss".
  const std::string form = stop.size() == 10 ? "dd.dd.dddd" : "dd.dd.dddd dd:dd:dd";
  ASSERT_EQ(stop.size(), form.size()) << stop;
  for (std::size_t i = 0; i < form.size(); ++i) {
    EXPECT_TRUE(form[i] == 'd' ? std::isdigit(static_cast<unsigned char>(stop[i])) != 0 : stop[i] == form[i]) << stop;
  }
  EXPECT_EQ(saved, cut.Expected(stop, "4"));
}

TEST(CutLog, StartAtMidnightLeavesTheTimeOut) {
  ExampleCut cut;
  const CutLog log = BeginCutLog(cut.Head(cut.Source), At(2026, 1, 2, 0, 0, 0));
  EXPECT_EQ(log.Lines[1], "Date=02.01.2026");
  EXPECT_EQ(log.Lines[3], "Start=02.01.2026");
}

TEST(CutLog, FormatLinesFollowTheSourceExtension) {
  struct Case {
    const char* Source;
    bool Jpg, Bmp;
  } cases[] = {
      {"a.jpg", true, false}, {"a.JPG", true, false}, {"a.jpeg", true, false}, {"a.JPEG", true, false},
      {"a.bmp", false, true}, {"a.Bmp", false, true}, {"a.png", false, false}, {"noext", false, false},
  };
  ExampleCut cut;
  for (const auto& c : cases) {
    const CutLog log = BeginCutLog(cut.Head(cut.Dir.File(c.Source)), At(2026, 12, 14, 10, 15, 32));
    const auto count = [&](const std::string& line) { return std::count(log.Lines.begin(), log.Lines.end(), line); };
    EXPECT_EQ(count("Its_JPG=1"), c.Jpg ? 2 : 0) << c.Source;
    EXPECT_EQ(count("Its_BMP=1"), c.Bmp ? 2 : 0) << c.Source;
    EXPECT_EQ(count("CompressionQuality=90"), c.Jpg ? 1 : 0) << c.Source;
    EXPECT_EQ(log.Lines.size(), 20u + (c.Jpg ? 3 : 0) + (c.Bmp ? 2 : 0)) << c.Source;
    EXPECT_EQ(log.Lines.back(), "CountFiles=0");
  }
}

TEST(CutLog, SwitchOffWritesNothing) {
  ExampleCut cut;
  CutLogHead head = cut.Head(cut.Source);
  head.Enabled = false;
  CutLog log = BeginCutLog(head);
  AddCutLogPart(log, cut.Source, GridPartAt(cut.Grid, 1, 1));
  EXPECT_TRUE(log.Lines.empty());

  const std::string logPath = CutLogPath(cut.Target, "sea");
  WriteAll(logPath, "older log");
  bool called = false;
  SaveCutLog(log, logPath, [&] { called = true; });
  EXPECT_FALSE(called);
  EXPECT_EQ(ReadAll(logPath), "older log");
}

TEST(CutLog, ReadOnlyOlderLogIsNotReplaced) {
  ExampleCut cut;
  const std::string logPath = CutLogPath(cut.Target, "sea");
  WriteAll(logPath, "older log");
  ASSERT_EQ(::chmod(logPath.c_str(), 0444), 0);
  const CutLog log = cut.Run(LocalNow());
  try {
    SaveCutLog(log, logPath);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot create file " + logPath);
  }
  EXPECT_EQ(ReadAll(logPath), "older log");
}

TEST(CutLog, SavedLogReadsBackForTheStick) {
  ExampleCut cut;
  cut.Grid = *MakeTileGrid(80, 60, 3, 2, 4, 3);
  cut.PartSizes = {"1", "2", "3", "4", "5", "6"};
  const std::string logPath = CutLogPath(cut.Target, "sea");
  SaveCutLog(cut.Run(LocalNow()), logPath);

  const CutLogReader reader(logPath);
  const CutLogView& view = reader.View();
  EXPECT_EQ(view.Acceptance, CutLogAcceptance::Accepted);
  EXPECT_EQ(view.CountFiles, 6);
  EXPECT_EQ(view.ImageHeight, 60);
  EXPECT_EQ(view.ImageWidth, 80);
  EXPECT_EQ(view.FileName, "sea.jpg");
  EXPECT_TRUE(view.ItsJpg);
  EXPECT_FALSE(view.ItsBmp);
  EXPECT_EQ(view.CountCol, 2);
  EXPECT_EQ(view.CountRow, 3);
  EXPECT_EQ(view.LogFolder, cut.Target);

  // Numbered column by column: 1, 2, 3 down the first column, 4, 5, 6 down the second.
  for (int col = 1; col <= 2; ++col) {
    for (int row = 1; row <= 3; ++row) {
      const GridPart expected = GridPartAt(cut.Grid, col, row);
      const auto part = reader.Part(expected.Number);
      ASSERT_TRUE(part) << expected.Number;
      EXPECT_EQ(part->FileName, PartListName("sea", col, row, ".jpg"));
      EXPECT_EQ(part->Path, cut.Target + part->FileName);
      EXPECT_TRUE(FileExists(part->Path));
      EXPECT_EQ(part->ImageTop, expected.PartTop);
      EXPECT_EQ(part->ImageLeft, expected.PartLeft);
      EXPECT_EQ(part->ImageHeight, expected.PartHeight);
      EXPECT_EQ(part->ImageWidth, expected.PartWidth);
    }
  }
  EXPECT_FALSE(reader.Part(7));
  EXPECT_FALSE(reader.Part(0));
}

TEST(CutLogReader, AcceptanceInOrder) {
  const std::string ok = "[TO]\r\nCountFiles=4\r\n[FROM]\r\nImageHeight=60\r\nImageWidth=80\r\n";
  struct Case {
    const char* Name;
    std::string Text;
    CutLogAcceptance Expected;
  } cases[] = {
      {"accepted", "[COMMON]\r\nAbout=Tarvik_for_Stick\r\n" + ok, CutLogAcceptance::Accepted},
      {"blanks around the marker", "[common]\r\nabout=   Tarvik_for_Stick  \r\n" + ok, CutLogAcceptance::Accepted},
      {"marker in other case", "[COMMON]\r\nAbout=tarvik_for_stick\r\n" + ok, CutLogAcceptance::NotOurs},
      {"marker with a tab", "[COMMON]\r\nAbout=Tarvik_for_Stick\t\r\n" + ok, CutLogAcceptance::NotOurs},
      {"no marker", "[COMMON]\r\n" + ok, CutLogAcceptance::NotOurs},
      {"settings file", "[CUT]\r\ndW_prev=0\r\n[STICK]\r\nDelay=500\r\n", CutLogAcceptance::NotOurs},
      {"not text", std::string("\0\xFF\xFE[", 4), CutLogAcceptance::NotOurs},
      {"patch skipped",
       "[COMMON]\r\nAbout=Tarvik_for_Stick\r\n[TO]\r\nCountFiles=0\r\n[FROM]\r\nImageHeight=60\r\nImageWidth=80\r\n"
       "[FILE_1]\r\nFileName=a.jpg\r\nImageHeight=1\r\nImageWidth=1\r\n",
       CutLogAcceptance::NoFiles},
      {"count missing", "[COMMON]\r\nAbout=Tarvik_for_Stick\r\n[FROM]\r\nImageHeight=60\r\nImageWidth=80\r\n",
       CutLogAcceptance::NoFiles},
      {"count no number",
       "[COMMON]\r\nAbout=Tarvik_for_Stick\r\n[TO]\r\nCountFiles=four\r\n[FROM]\r\nImageHeight=60\r\nImageWidth=80\r\n",
       CutLogAcceptance::NoFiles},
      {"negative count",
       "[COMMON]\r\nAbout=Tarvik_for_Stick\r\n[TO]\r\nCountFiles=-4\r\n[FROM]\r\nImageHeight=60\r\nImageWidth=80\r\n",
       CutLogAcceptance::NoFiles},
      {"height 0", "[COMMON]\r\nAbout=Tarvik_for_Stick\r\n[TO]\r\nCountFiles=4\r\n[FROM]\r\nImageHeight=0\r\nImageWidth=80\r\n",
       CutLogAcceptance::NoImageSize},
      {"width missing", "[COMMON]\r\nAbout=Tarvik_for_Stick\r\n[TO]\r\nCountFiles=4\r\n[FROM]\r\nImageHeight=60\r\n",
       CutLogAcceptance::NoImageSize},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteAll(dir.File("log.ini"), c.Text);
    EXPECT_EQ(ReadCutLog(dir.File("log.ini")).Acceptance, c.Expected) << c.Name;
  }
  TempDir dir;
  EXPECT_EQ(ReadCutLog(dir.File("missing.ini")).Acceptance, CutLogAcceptance::NotOurs);
}

TEST(CutLogReader, SourceNameAndFlags) {
  struct Case {
    const char* From;
    const char* FileName;
    bool Jpg, Bmp;
  } cases[] = {
      {"FileName=  sea.jpg \r\nIts_JPG=1\r\n", "sea.jpg", true, false},
      {"FileName=\r\nIts_BMP=2\r\n", "Unknown_file", false, true},
      {"Its_JPG=1\r\nIts_BMP=1\r\n", "Unknown_file", true, true},
      {"FileName=x\r\nIts_JPG=0\r\nIts_BMP=-1\r\n", "x", false, false},
      {"FileName=x\r\nIts_JPG=yes\r\n", "x", false, false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteAll(dir.File("log.ini"), std::string("[COMMON]\r\nAbout=Tarvik_for_Stick\r\n[TO]\r\nCountFiles=1\r\n") +
                                      "[FROM]\r\nImageHeight=6\r\nImageWidth=8\r\n" + c.From);
    const CutLogView view = ReadCutLog(dir.File("log.ini"));
    ASSERT_EQ(view.Acceptance, CutLogAcceptance::Accepted) << c.From;
    EXPECT_EQ(view.FileName, c.FileName) << c.From;
    EXPECT_EQ(view.ItsJpg, c.Jpg) << c.From;
    EXPECT_EQ(view.ItsBmp, c.Bmp) << c.From;
  }
}

TEST(CutLogReader, PartsStayInsideTheLogFolder) {
  TempDir dir;
  ::mkdir(dir.File("parts").c_str(), 0755);
  const std::string logPath = dir.File("parts/log.ini");
  // Files a hostile log might aim at, beside and above the log's folder.
  WriteAll(dir.File("x.bmp"), "outside");
  WriteAll(dir.File("parts/ok.bmp"), "inside");

  struct Case {
    std::string Section;
    std::optional<std::string> Name;  // empty: the part is skipped
  } cases[] = {
      {"FileName=../x.bmp\r\nImageHeight=5\r\nImageWidth=5", std::nullopt},
      {"FileName=" + dir.File("x.bmp") + "\r\nImageHeight=5\r\nImageWidth=5", std::nullopt},
      {"FileName=sub/ok.bmp\r\nImageHeight=5\r\nImageWidth=5", std::nullopt},
      {"FileName=..\r\nImageHeight=5\r\nImageWidth=5", std::nullopt},
      {"FileName= . \r\nImageHeight=5\r\nImageWidth=5", std::nullopt},
      {"FileName=   \r\nImageHeight=5\r\nImageWidth=5", std::nullopt},
      {"ImageHeight=5\r\nImageWidth=5", std::nullopt},
      {"FileName=ok.bmp\r\nImageHeight=0\r\nImageWidth=5", std::nullopt},
      {"FileName=ok.bmp\r\nImageHeight=5\r\nImageWidth=-1", std::nullopt},
      {"FileName=ok.bmp\r\nImageHeight=5", std::nullopt},
      {"FileName=  ok.bmp  \r\nImageHeight=5\r\nImageWidth=5", "ok.bmp"},
      {"FileName=..\\x.bmp\r\nImageHeight=5\r\nImageWidth=5", "..\\x.bmp"},  // "\" is part of a Linux name
      {"FileName=..ok.bmp\r\nImageHeight=5\r\nImageWidth=5", "..ok.bmp"},
  };
  for (const auto& c : cases) {
    WriteAll(logPath, "[COMMON]\r\nAbout=Tarvik_for_Stick\r\n[TO]\r\nCountFiles=1\r\n"
                      "[FROM]\r\nImageHeight=6\r\nImageWidth=8\r\n[FILE_1]\r\n" + c.Section + "\r\n");
    const CutLogReader reader(logPath);
    ASSERT_EQ(reader.View().Acceptance, CutLogAcceptance::Accepted);
    const auto part = reader.Part(1);
    ASSERT_EQ(part.has_value(), c.Name.has_value()) << c.Section;
    if (!part) continue;
    EXPECT_EQ(part->FileName, *c.Name);
    EXPECT_EQ(part->Path, dir.File("parts/") + *c.Name);
  }
  // Where a part lands may be any value.
  WriteAll(logPath, "[COMMON]\r\nAbout=Tarvik_for_Stick\r\n[TO]\r\nCountFiles=1\r\n[FROM]\r\nImageHeight=6\r\n"
                    "ImageWidth=8\r\n[FILE_1]\r\nFileName=ok.bmp\r\nImageHeight=5\r\nImageWidth=4\r\n"
                    "ImageTop=-2\r\nImageLeft=-3\r\n");
  const auto negative = CutLogReader(logPath).Part(1);
  ASSERT_TRUE(negative);
  EXPECT_EQ(negative->ImageTop, -2);
  EXPECT_EQ(negative->ImageLeft, -3);
}

}  // namespace
}  // namespace tarvik
