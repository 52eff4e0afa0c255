/*
 * Checks, on real files in temporary folders, that the log of a picture cut is written in an exact
 * form and read back within strict limits. On the writing side a log is begun from a head, gains
 * one section per part and is saved, with the stop time and file count patched in last; ExampleCut
 * supplies a small cut for that path. On the reading side a log is parsed into a verdict and a
 * view, parts are fetched by number, and part names, canvas size and file access are checked by
 * separate calls. Tests share no state, and the table-driven ones write a new log for each case
 * they read.
 */
#include "cutting/cut_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "util/error.h"
#include "util/files.h"

namespace tarvik {
namespace {

using test::ReadAll;
using test::TempDir;
using test::WriteAll;

// A tm counts years from 1900 and months from 0, so 14.12.2026 is held as tm_year 126 and tm_mon
// 11. Fields not set here, such as the weekday, stay zero.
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
  // Must stay the first member: members are initialised in the order they are declared, and Source
  // and Target build their paths from it.
  TempDir Dir;
  std::string Source = Dir.File("Photo/sea.jpg");
  // The closing slash belongs to the value, as the tests form paths by appending a file name
  // straight to it.
  std::string Target = Dir.File("PARTS/");
  // The arguments are width, height, rows, columns and the two overlaps. A part reaches past its
  // share by the overlap, 80 / 2 + 4 = 44 wide and 60 / 2 + 3 = 33 high, so neighbours share 8
  // pixel columns or 6 pixel rows. The result is dereferenced unchecked, so the numbers must
  // describe a possible grid.
  TileGrid Grid = *MakeTileGrid(80, 60, 2, 2, 4, 3);
  // Kept as text because each entry serves twice: as it stands in the expected FileSize line and,
  // converted, as the length of the file that Run writes. It is indexed by part number less one,
  // so a test that enlarges Grid must supply an entry for each part.
  std::vector<std::string> PartSizes = {"712", "698", "705", "689"};

  // The folders have to exist before Source is written. Its content is no image; only the length
  // matters, and it must agree with FileSize=946 in Expected.
  ExampleCut() {
    ::mkdir(Dir.File("Photo").c_str(), 0755);
    ::mkdir(Target.c_str(), 0755);
    WriteAll(Source, std::string(946, 'x'));
  }

  // The source path is a parameter so that tests can vary the extension. The image size is given
  // as literals and has to match the 80 x 60 passed to MakeTileGrid.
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
    // Columns form the outer loop because parts are numbered down one column before the next, and
    // sections follow the order of these calls. In the 2 x 2 grid, column 2, row 1 is part 3 and
    // takes PartSizes[2], 705 bytes.
    for (int col = 1; col <= Grid.CountCol; ++col) {
      for (int row = 1; row <= Grid.CountRow; ++row) {
        const GridPart part = GridPartAt(Grid, col, row);
        const std::string path = PartFileName(Target, "sea", col, row, ".jpg");
        // The file must be on disk before its part is logged: AddCutLogPart is given no size, so
        // the FileSize value can only come from the file itself.
        WriteAll(path, std::string(std::stoul(PartSizes[part.Number - 1]), 'p'));
        AddCutLogPart(log, path, part);
      }
    }
    return log;
  }

  // The two parameters are the values that differ between the first write and the patched file.
  // Each line ends in CR LF, and an empty line separates the sections.
  std::string Expected(const std::string& stop, const std::string& countFiles) const {
    std::string text =
        "[COMMON]\r\n"
        "Date=14.12.2026\r\n"
        "About=Tarvik_for_Stick\r\n"
        "Start=14.12.2026 10:15:32\r\n"
        "Stop=" +
        stop +
        "\r\n"
        "\r\n"
        "[FROM]\r\n"
        "DirName=" +
        Dir.File("Photo/") +
        "\r\n"
        "FileName=sea.jpg\r\n"
        "FileSize=946\r\n"
        "Its_JPG=1\r\n"
        "ImageHeight=60\r\n"
        "ImageWidth=80\r\n"
        "\r\n"
        "[TO]\r\n"
        "DirName=" +
        Target +
        "\r\n"
        "Its_JPG=1\r\n"
        "CompressionQuality=90\r\n"
        "dW_prev=4\r\n"
        "dH_prev=3\r\n"
        "CountCol=2\r\n"
        "CountRow=2\r\n"
        "CountFiles=" +
        countFiles + "\r\n";
    // In part number order, down the first column and then the second. The second row starts at 60
    // - 33 = 27 and the second column at 80 - 44 = 36, so the last parts end exactly on the
    // picture's edge.
    const char* positions[] = {"ImageTop=0\r\nImageLeft=0", "ImageTop=27\r\nImageLeft=0", "ImageTop=0\r\nImageLeft=36",
                               "ImageTop=27\r\nImageLeft=36"};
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
  // The callback runs once the log is on disk but before it is patched, which is the moment to see
  // the interim state: Stop is empty and CountFiles is 0. A log left like that is turned down by
  // the reader with NoFiles, as the "patch skipped" case further down shows.
  SaveCutLog(log, logPath, [&] { beforePatch = ReadAll(logPath); });
  EXPECT_EQ(beforePatch, cut.Expected("", "0"));

  // The stop time is now; check its form, then compare the rest.
  std::string saved = ReadAll(logPath);
  const std::size_t at = saved.find("Stop=");
  ASSERT_NE(at, std::string::npos) << saved;
  // Five is the length of "Stop=", so the value begins at at + 5 and runs up to the line end.
  const std::string stop = saved.substr(at + 5, saved.find("\r\n", at) - at - 5);
  // "dd.MM.yyyy", optionally followed by " HH:mm:ss".
  const std::string form = stop.size() == 10 ? "dd.dd.dddd" : "dd.dd.dddd dd:dd:dd";
  // A stop at exactly midnight has 10 characters and no time; otherwise there are 19. The length
  // has to be asserted first, since the loop below indexes stop by the positions of form.
  ASSERT_EQ(stop.size(), form.size()) << stop;
  for (std::size_t i = 0; i < form.size(); ++i) {
    EXPECT_TRUE(form[i] == 'd' ? std::isdigit(static_cast<unsigned char>(stop[i])) != 0 : stop[i] == form[i]) << stop;
  }
  // Putting the stop value just read back into the expected text takes the clock out of the
  // comparison, while all other bytes are still compared, including the count, which is now 4.
  EXPECT_EQ(saved, cut.Expected(stop, "4"));
}

// A time of 00:00:00 is written as the date alone. Entries of Lines carry no line ends, and entry
// 0 is the [COMMON] header, which puts Date at 1 and Start at 3.
TEST(CutLog, StartAtMidnightLeavesTheTimeOut) {
  ExampleCut cut;
  const CutLog log = BeginCutLog(cut.Head(cut.Source), At(2026, 1, 2, 0, 0, 0));
  EXPECT_EQ(log.Lines[1], "Date=02.01.2026");
  EXPECT_EQ(log.Lines[3], "Start=02.01.2026");
}

// Case is ignored in the extension: jpg and jpeg give the JPG lines, bmp, png and tiff the BMP
// lines, and gif or no extension neither. None of these sources is on disk, so beginning a log
// does not require the source to exist.
TEST(CutLog, FormatLinesFollowTheSourceExtension) {
  struct Case {
    const char* Source;
    bool Jpg, Bmp;
  } cases[] = {
      {"a.jpg", true, false},  {"a.JPG", true, false},  {"a.jpeg", true, false}, {"a.JPEG", true, false},
      {"a.bmp", false, true},  {"a.Bmp", false, true},  {"a.png", false, true},  {"a.tiff", false, true},
      {"a.gif", false, false}, {"noext", false, false},
  };
  ExampleCut cut;
  for (const auto& c : cases) {
    const CutLog log = BeginCutLog(cut.Head(cut.Dir.File(c.Source)), At(2026, 12, 14, 10, 15, 32));
    // Compares whole lines. A flag is expected twice because both [FROM] and [TO] carry it. The
    // quality appears once, and only for JPG, although Head sets 90 for every source.
    const auto count = [&](const std::string& line) { return std::count(log.Lines.begin(), log.Lines.end(), line); };
    EXPECT_EQ(count("Its_JPG=1"), c.Jpg ? 2 : 0) << c.Source;
    EXPECT_EQ(count("Its_BMP=1"), c.Bmp ? 2 : 0) << c.Source;
    EXPECT_EQ(count("CompressionQuality=90"), c.Jpg ? 1 : 0) << c.Source;
    // The 20 common lines are 5 in [COMMON], 6 in [FROM], 7 in [TO] and the 2 empty lines between
    // them. JPG adds two flags and the quality, making 23; BMP adds two flags, making 22.
    EXPECT_EQ(log.Lines.size(), 20u + (c.Jpg ? 3 : 0) + (c.Bmp ? 2 : 0)) << c.Source;
    EXPECT_EQ(log.Lines.back(), "CountFiles=0");
  }
}

// With Enabled false the log stays empty, and adding a part or saving accepts it and does nothing,
// so a caller can run the same sequence with logging on or off. An older log at the path is
// neither emptied nor removed.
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
  // The part files go into the same folder, but the mode change applies to the log file alone, so
  // the error arises in SaveCutLog and not here.
  const CutLog log = cut.Run(LocalNow());
  try {
    SaveCutLog(log, logPath);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot create file " + logPath);
  }
  // The older text must survive whole, so a save that fails may not have truncated the file
  // beforehand.
  EXPECT_EQ(ReadAll(logPath), "older log");
}

TEST(CutLog, SavedLogReadsBackForTheStick) {
  ExampleCut cut;
  // Three rows against two columns make the counts differ, so a mix-up of the two in writing or
  // reading would show. PartSizes changes with the grid because Run takes one entry for each of
  // the six parts.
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
      // The grid serves as the reference for what was read. Part 4, for example, is column 2, row
      // 1, and so must come back with ImageTop 0 and ImageLeft 36.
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
  // Part numbers run from 1 to CountFiles. A number on either side yields no part and no
  // exception.
  EXPECT_FALSE(reader.Part(7));
  EXPECT_FALSE(reader.Part(0));
}

// The marker is judged before the rest: the settings file also lacks a count and an image size,
// yet the verdict is NotOurs. Section and key names match in any case and blanks around a value
// are dropped, but the marker's own case counts and a tab is not dropped.
TEST(CutLogReader, AcceptanceInOrder) {
  // [TO] comes before [FROM] here, the reverse of what the writer produces, so the reader may not
  // rely on the order of sections.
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
      {"height 0",
       "[COMMON]\r\nAbout=Tarvik_for_Stick\r\n[TO]\r\nCountFiles=4\r\n[FROM]\r\nImageHeight=0\r\nImageWidth=80\r\n",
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
  // A missing file leads to a verdict. A path that exists but is no readable log file throws
  // instead, as a later test shows.
  EXPECT_EQ(ReadCutLog(dir.File("missing.ini")).Acceptance, CutLogAcceptance::NotOurs);
}

// A flag is set by a number above zero: 2 sets it, while 0, -1 and "yes" do not. Both flags may be
// set together. An empty or absent FileName becomes Unknown_file and does not affect acceptance.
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

// Two outcomes are kept apart. A name that contains a slash, or is "." or ".." once trimmed, makes
// CheckPartNames throw; an empty name or a size not above zero merely leaves the part out. The
// name is judged even when the size would drop the part anyway, as ../x.bmp with height 0 shows.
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
    bool Refused = false;             // a name that is no plain file name: the stick refuses the log
  } cases[] = {
      {"FileName=../x.bmp\r\nImageHeight=5\r\nImageWidth=5", std::nullopt, true},
      {"FileName=" + dir.File("x.bmp") + "\r\nImageHeight=5\r\nImageWidth=5", std::nullopt, true},
      {"FileName=sub/ok.bmp\r\nImageHeight=5\r\nImageWidth=5", std::nullopt, true},
      {"FileName=..\r\nImageHeight=5\r\nImageWidth=5", std::nullopt, true},
      {"FileName= . \r\nImageHeight=5\r\nImageWidth=5", std::nullopt, true},
      {"FileName=ok.bmp/\r\nImageHeight=5\r\nImageWidth=5", std::nullopt, true},
      {"FileName=../x.bmp\r\nImageHeight=0\r\nImageWidth=5", std::nullopt, true},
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
    WriteAll(logPath,
             "[COMMON]\r\nAbout=Tarvik_for_Stick\r\n[TO]\r\nCountFiles=1\r\n"
             "[FROM]\r\nImageHeight=6\r\nImageWidth=8\r\n[FILE_1]\r\n" +
                 c.Section + "\r\n");
    const CutLogReader reader(logPath);
    ASSERT_EQ(reader.View().Acceptance, CutLogAcceptance::Accepted);
    if (c.Refused) {
      EXPECT_THROW(reader.CheckPartNames(), RunRefused) << c.Section;
    } else {
      EXPECT_NO_THROW(reader.CheckPartNames()) << c.Section;
    }
    // Asked even after a refusal: Part must withhold such a name by itself, whether or not the
    // caller ran CheckPartNames.
    const auto part = reader.Part(1);
    ASSERT_EQ(part.has_value(), c.Name.has_value()) << c.Section;
    if (!part) continue;
    EXPECT_EQ(part->FileName, *c.Name);
    EXPECT_EQ(part->Path, dir.File("parts/") + *c.Name);
  }
  // Where a part lands may be any value.
  WriteAll(logPath,
           "[COMMON]\r\nAbout=Tarvik_for_Stick\r\n[TO]\r\nCountFiles=1\r\n[FROM]\r\nImageHeight=6\r\n"
           "ImageWidth=8\r\n[FILE_1]\r\nFileName=ok.bmp\r\nImageHeight=5\r\nImageWidth=4\r\n"
           "ImageTop=-2\r\nImageLeft=-3\r\n");
  // A negative position is kept as it stands, whereas a negative size drops the part.
  const auto negative = CutLogReader(logPath).Part(1);
  ASSERT_TRUE(negative);
  EXPECT_EQ(negative->ImageTop, -2);
  EXPECT_EQ(negative->ImageLeft, -3);
}

// CountFiles is 9, more than the sections supplied by the callers, so the reader also meets
// numbers without a section. The text in from lands below [FROM] and must end in a line break, or
// the next section header would run on from its last line.
std::string LogWithParts(const std::string& from, const std::string& parts) {
  return "[COMMON]\r\nAbout=Tarvik_for_Stick\r\n[TO]\r\nCountFiles=9\r\n[FROM]\r\n" + from + parts;
}

// Leaves FileSize out, which the reader does not need in order to return a part.
std::string PartSection(int number, const std::string& name, int top, int left, int height, int width) {
  return "[FILE_" + std::to_string(number) + "]\r\nFileName=" + name + "\r\nImageTop=" + std::to_string(top) +
         "\r\nImageLeft=" + std::to_string(left) + "\r\nImageHeight=" + std::to_string(height) +
         "\r\nImageWidth=" + std::to_string(width) + "\r\n";
}

TEST(CutLogReader, LogsThatAreNoRegularFileOrTooLargeAreRefusedNamingThem) {
  TempDir dir;
  ASSERT_EQ(::mkfifo(dir.File("fifo.ini").c_str(), 0644), 0);
  WriteAll(dir.File("large.ini"), "[COMMON]\r\nAbout=Tarvik_for_Stick\r\n");
  // Extends the file to one byte over the limit while the valid marker stays at its start, so the
  // size alone is the reason for the refusal.
  ASSERT_EQ(::truncate(dir.File("large.ini").c_str(), static_cast<off_t>(MaxTextFileSize) + 1), 0);
  // A plain open of a FIFO for reading waits for a writer, and /dev/zero never ends, so a reader
  // that simply opened and read these paths would hang the test.
  for (const std::string& path : {dir.File("fifo.ini"), dir.File("large.ini"), dir.Path(), std::string("/dev/zero")}) {
    try {
      CutLogReader reader(path);
      ADD_FAILURE() << path << ": no error";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot open file " + path);
    }
  }
}

TEST(CutLogReader, ACanvasLargerThanItsPartsCoverIsRefused) {
  // The parts reach 36 + 44 = 80 across and 27 + 33 = 60 down. A canvas may exceed that by less
  // than or as much as one part: width 124 = 80 + 44 passes and 125 does not, while heights 92 and
  // 94 lie on either side of 60 + 33 = 93.
  const std::string grid = PartSection(1, "a_1-1.bmp", 0, 0, 33, 44) + PartSection(2, "a_1-2.bmp", 27, 0, 33, 44) +
                           PartSection(3, "a_2-1.bmp", 0, 36, 33, 44) + PartSection(4, "a_2-2.bmp", 27, 36, 33, 44);
  struct Case {
    const char* What;
    std::string Log;
    bool Refused;
  } cases[] = {
      {"the parts' own canvas", LogWithParts("ImageHeight=60\r\nImageWidth=80\r\n", grid), false},
      {"rounding left a strip", LogWithParts("ImageHeight=92\r\nImageWidth=124\r\n", grid), false},
      {"a part's width beyond", LogWithParts("ImageHeight=60\r\nImageWidth=125\r\n", grid), true},
      {"a part's height beyond", LogWithParts("ImageHeight=94\r\nImageWidth=80\r\n", grid), true},
      {"no part section at all", LogWithParts("ImageHeight=60\r\nImageWidth=80\r\n", ""), true},
      {"sections that name no part", LogWithParts("ImageHeight=6\r\nImageWidth=8\r\n", PartSection(1, "", 0, 0, 6, 8)),
       true},
  };
  TempDir dir;
  for (const auto& c : cases) {
    WriteAll(dir.File("log.ini"), c.Log);
    const CutLogReader reader(dir.File("log.ini"));
    // Acceptance looks only at the log's header values, so a canvas the parts do not fill shows up
    // only when CheckCanvas is called. A section without a name covers nothing, even where its 6 x
    // 8 size equals the canvas.
    ASSERT_EQ(reader.View().Acceptance, CutLogAcceptance::Accepted) << c.What;
    if (c.Refused) {
      try {
        reader.CheckCanvas();
        ADD_FAILURE() << c.What << ": no error";
      } catch (const RunRefused& e) {
        EXPECT_STREQ(e.what(), "Некорректные данные. Исправьте ...");
      }
    } else {
      EXPECT_NO_THROW(reader.CheckCanvas()) << c.What;
    }
  }
  const CutLogReader hostile(test::TestDataDir() + "hostile/canvas1e9x1_LOG_for_Stick.ini");
  EXPECT_THROW(hostile.CheckCanvas(), RunRefused);
}

// Finding and opening a part are separate steps. One link to a file in the same folder is
// followed; a link that leaves the folder, a link to another link, a FIFO and a folder all yield
// no file.
TEST(CutLogReader, APartIsOpenedOnlyInsideTheLogsFolderByEitherReadingOfItsName) {
  TempDir dir;
  ::mkdir(dir.File("parts").c_str(), 0755);
  WriteAll(dir.File("outside.bmp"), "outside");
  WriteAll(dir.File("parts/ok.bmp"), "inside");
  // Byte E9 is "й" in Windows-1251, so this file and the name cafй.bmp in a UTF-8 log are one name
  // in two encodings.
  WriteAll(dir.File("parts/caf\xE9.bmp"), "Windows-1251 name");
  // In Windows-1251 these two letters are the bytes C2 A8, which are also valid UTF-8 for the
  // single character "¨". A log holding just those bytes reads as UTF-8 and names no existing
  // file, so the other reading has to be tried as well.
  WriteAll(dir.File("parts/ВЁ.bmp"), "UTF-8 name");
  ASSERT_EQ(::symlink(dir.File("outside.bmp").c_str(), dir.File("parts/out.bmp").c_str()), 0);
  ASSERT_EQ(::symlink("../outside.bmp", dir.File("parts/up.bmp").c_str()), 0);
  ASSERT_EQ(::symlink("/etc/passwd", dir.File("parts/passwd.bmp").c_str()), 0);
  ASSERT_EQ(::symlink("ok.bmp", dir.File("parts/sibling.bmp").c_str()), 0);
  ASSERT_EQ(::symlink("sibling.bmp", dir.File("parts/chain.bmp").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.File("parts/fifo.bmp").c_str(), 0644), 0);
  ::mkdir(dir.File("parts/sub.bmp").c_str(), 0755);
  struct Case {
    const char* What;
    std::string LogBytes;  // the name as the log file holds it
    // The Note lines settle the encoding of the whole log: 日本 cannot be written in Windows-1251,
    // and the bytes C4 E0 are not valid UTF-8.
    std::string Other;     // more of the log, which sets how it reads
    std::optional<std::string> Content;
  } cases[] = {
      {"plain", "ok.bmp", "", "inside"},
      {"link out of the folder", "out.bmp", "", std::nullopt},
      {"relative link out", "up.bmp", "", std::nullopt},
      {"link to a system file", "passwd.bmp", "", std::nullopt},
      {"link to a file beside it", "sibling.bmp", "", "inside"},
      {"two links", "chain.bmp", "", std::nullopt},
      {"FIFO", "fifo.bmp", "", std::nullopt},
      {"folder", "sub.bmp", "", std::nullopt},
      {"Windows-1251 log, name not UTF-8", "caf\xE9.bmp", "", "Windows-1251 name"},
      {"UTF-8 log, name not UTF-8", "cafй.bmp", "Note=日本\r\n", "Windows-1251 name"},
      {"Windows-1251 log that reads as UTF-8", "\xC2\xA8.bmp", "", "UTF-8 name"},
      {"Windows-1251 log", "\xC2\xA8.bmp", "Note=\xC4\xE0\r\n", "UTF-8 name"},
      {"UTF-8 log", "ВЁ.bmp", "", "UTF-8 name"},
  };
  for (const auto& c : cases) {
    WriteAll(dir.File("parts/log.ini"),
             LogWithParts("ImageHeight=6\r\nImageWidth=8\r\n" + c.Other, PartSection(1, c.LogBytes, 0, 0, 6, 8)));
    const CutLogReader reader(dir.File("parts/log.ini"));
    const auto part = reader.Part(1);
    // A part is returned even for the links, the FIFO and the folder, because Part goes by the
    // log's text; only OpenPart looks at what lies behind the name.
    ASSERT_TRUE(part) << c.What;
    auto file = reader.OpenPart(*part);
    ASSERT_EQ(file.has_value(), c.Content.has_value()) << c.What;
    if (file) {
      EXPECT_EQ(file->ReadAll(), *c.Content) << c.What;
    }
  }
}

TEST(CutLogReader, NamesInputByFileOrPath) {
  TempDir dir;
  ::mkdir(dir.File("parts").c_str(), 0755);
  WriteAll(dir.File("parts/a_1-1.bmp"), "part");
  // A hard link is the same file under a path unrelated to the part's, so comparing paths alone
  // would miss it.
  ASSERT_EQ(::link(dir.File("parts/a_1-1.bmp").c_str(), dir.File("hard.bmp").c_str()), 0);
  WriteAll(dir.File("other.bmp"), "other");
  const std::string log = dir.File("parts/a_LOG_for_Stick.ini");
  WriteAll(log, LogWithParts("ImageHeight=6\r\nImageWidth=8\r\n",
                             PartSection(1, "a_1-1.bmp", 0, 0, 6, 8) + PartSection(2, "a_1-2.bmp", 0, 0, 6, 8)));
  const CutLogReader reader(log);
  struct Case {
    std::string Path;
    bool Input;
  } cases[] = {
      {log, true},
      {dir.File("parts/../parts/a_LOG_for_Stick.ini"), true},
      {dir.File("parts/a_1-1.bmp"), true},
      {dir.File("hard.bmp"), true},           // the same file by another name
      {dir.File("parts/./a_1-2.bmp"), true},  // a missing part's path
      {dir.File("other.bmp"), false},
      {dir.File("parts/result.bmp"), false},
  };
  // The log itself counts as an input, and so does a_1-2.bmp, which is named but does not exist
  // and can therefore be matched only by its path. Lying in the same folder is not enough, as
  // result.bmp shows.
  for (const auto& c : cases) EXPECT_EQ(reader.NamesInput(c.Path), c.Input) << c.Path;
}

// A log value is a single line whose outer blanks are lost on reading. CR or LF is therefore
// refused in the source folder, source name, target folder or part name, and so is a blank at the
// start or end of a file name. A tab passes because reading keeps it.
TEST(CheckCutLogNames, RefusesNamesALogLineCannotHold) {
  struct Case {
    std::string Source, Target, Part;
    bool Refused;
  } cases[] = {
      {"/pics/a.bmp", "/out/", "a_1-1.bmp", false},
      {"/pics/caf\xE9.bmp", "/out/", "caf\xE9_1-1.bmp", false},
      {"/pics/a\tb.bmp", "/out/", "a\tb_1-1.bmp", false},  // tabs are no blanks
      {"/pics/a\nb.bmp", "/out/", "a\nb_1-1.bmp", true},
      {"/pics/a\rb.bmp", "/out/", "a\rb_1-1.bmp", true},
      {"/pi\ncs/a.bmp", "/out/", "a_1-1.bmp", true},
      {"/pics/a.bmp", "/o\nut/", "a_1-1.bmp", true},
      {"/pics/ a.bmp", "/out/", " a_1-1.bmp", true},
      {"/pics/a.bmp ", "/out/", "a_1-1.bmp ", true},
      {"/pics/a ", "/out/", "a _1-1", true},  // the source's name, read back as the stick's output name
  };
  for (const auto& c : cases) {
    if (c.Refused) {
      try {
        CheckCutLogNames(c.Source, c.Target, c.Part);
        ADD_FAILURE() << c.Source << ": no error";
      } catch (const RunRefused& e) {
        EXPECT_STREQ(e.what(), "Некорректные данные. Исправьте ...");
      }
    } else {
      EXPECT_NO_THROW(CheckCutLogNames(c.Source, c.Target, c.Part)) << c.Source;
    }
  }
}

}  // namespace
}  // namespace tarvik
