/*
 * Drives the command-line tool from outside, through its arguments, exit status, two output
 * streams and the files it leaves. The fixture puts a copy of the executable into a folder of the
 * test's own; a test writes pictures, logs or settings there, runs the copy through the shell, and
 * compares what came back with the expected text, pixels or bytes. Refusals are mostly kept in
 * tables of runs that are checked one after another in the same folder, so a file left by one run
 * is seen by the next. The progress bar needs a terminal, so its test calls the command line in
 * its own process with string streams.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "cli/command_line.h"
#include "cutting/cut_log.h"
#include "cutting/part_writer.h"
#include "cutting/tile_grid.h"
#include "imaging/bmp_codec.h"
#include "imaging/file_kind.h"
#include "imaging/jpeg_image.h"
#include "support/images.h"
#include "support/jpeg_samples.h"
#include "support/part_oracle.h"
#include "support/temp_dir.h"

namespace tarvik {
namespace {

using test::ReadAll;
using test::TempDir;
using test::WriteAll;

struct Outcome {
  // Stays -1 when the shell did not exit by itself, so it matches no status a test expects.
  int Status = -1;
  std::string Out;
  std::string Err;
};

// Runs a copy of tarvik-cli that lives in its own folder, so its settings file is the test's.
class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    // The copy must be in place before the first Run, which starts it by this full path. copy_file
    // throws when the copying fails, which fails the test before it runs anything.
    Exe_ = Dir_.File("tarvik-cli");
    std::filesystem::copy_file(TARVIK_CLI_PATH, Exe_);
  }

  // Under the C locale unless another is given.
  Outcome Run(const std::vector<std::string>& args, const std::string& locale = "LANG=C") {
    // The three locale variables are removed first, or those of whoever runs the tests would
    // choose the language. The locale goes in unquoted, so one string can set two variables
    // ("LC_ALL=ru_UA LANG=C") or, when empty, none. The cd lets tests name files relative to the
    // folder.
    std::string command = "cd '" + Dir_.Path() + "' && env -u LC_ALL -u LC_MESSAGES -u LANG " + locale + " '" + Exe_ +
                          "'";
    // The quotes keep spaces and backslashes from the shell; an argument must not hold an
    // apostrophe itself, which would end the quoting.
    for (const auto& arg : args) command += " '" + arg + "'";
    // Both files are written anew by the next run, so an Outcome holds copies of their text. As
    // neither stream is a terminal, no progress bar mixes with the expected messages.
    command += " > out.txt 2> err.txt";
    const int raw = std::system(command.c_str());
    Outcome outcome;
    // system() returns a wait status, not the exit code: a tool that exits with 2 must be unpacked
    // to give 2 here.
    outcome.Status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    outcome.Out = ReadAll(Dir_.File("out.txt"));
    outcome.Err = ReadAll(Dir_.File("err.txt"));
    return outcome;
  }

  // A run and how it must end: its exit status and the start of its stderr.
  struct RunCase {
    std::vector<std::string> Args;
    int Status;
    std::string ErrStart;
  };
  // Makes each run and checks how it ended; `after` may check more, told the command's words.
  template <std::size_t N>
  void ExpectRuns(const RunCase (&cases)[N], const std::function<void(const std::string&)>& after = {}) {
    for (const auto& c : cases) {
      const Outcome outcome = Run(c.Args);
      std::string shown;
      for (const auto& a : c.Args) shown += a + " ";
      EXPECT_EQ(outcome.Status, c.Status) << shown << "\n" << outcome.Err;
      // Only as many bytes as ErrStart has are compared, so "JPEG error #" accepts any number
      // after it and an empty ErrStart accepts any stderr. A shorter stderr is compared whole and
      // differs.
      EXPECT_EQ(outcome.Err.substr(0, c.ErrStart.size()), c.ErrStart) << shown;
      // Runs after each case, not once at the end, so a file left behind is reported with the
      // command that left it.
      if (after) after(shown);
    }
  }

  // Its Path() ends with a slash, which the expected "Dir=" line and the cd in Run rely on.
  TempDir Dir_;
  std::string Exe_;
};

TEST_F(CommandLine, BmpCutSticksBackExactly) {
  // BMP loses nothing, so the source itself can be compared with the result. The parts overlap by
  // 5 columns and 4 rows, and the stick must still put them at their exact places.
  const Bitmap source = test::MakePhotoLike(120, 90, 3);
  WriteBmp(Dir_.File("src.bmp"), source);
  const Outcome cut =
      Run({"cut", "src.bmp", "--rows", "3", "--cols", "4", "--out", "parts/deep", "--dw", "5", "--dh", "4", "--log"});
  ASSERT_EQ(cut.Status, 0) << cut.Err;
  EXPECT_NE(cut.Out.find("   Dir=" + Dir_.Path() + "parts/deep/\n"), std::string::npos) << cut.Out;
  // Part names give the column first: with 4 columns and 3 rows the last part is src_4-3, not
  // src_3-4.
  EXPECT_NE(cut.Out.find("+ src_4-3.bmp\n"), std::string::npos);
  EXPECT_NE(cut.Out.find("Готово ...\n"), std::string::npos);
  EXPECT_TRUE(cut.Err.empty()) << cut.Err;  // no progress bar when stderr is no terminal

  const Outcome stick = Run({"stick", "parts/deep/src_LOG_for_Stick.ini", "--out", "back.bmp"});
  ASSERT_EQ(stick.Status, 0) << stick.Err;
  EXPECT_EQ(stick.Out, "Готово. Файл: " + Dir_.File("back.bmp") + "\n");
  const Bitmap back = ReadBmp(Dir_.File("back.bmp"));
  ASSERT_EQ(back.Width(), 120);
  ASSERT_EQ(back.Height(), 90);
  // Whole rows of Stride() bytes are compared, so the sizes must have been asserted equal first,
  // or the reading could run past a buffer.
  EXPECT_TRUE(std::equal(back.Bits(), back.Bits() + back.Stride() * 90, source.Bits()));
}

TEST_F(CommandLine, JpegCutAndStickFollowTheOutputName) {
  const Bitmap source = test::MakePhotoLike(160, 100);
  const auto data = EncodeJpeg(source.Bits(), source.Stride(), 160, 100, JpegSettings{});
  WriteAll(Dir_.File("p.jpg"), std::string(data.begin(), data.end()));
  ASSERT_EQ(Run({"cut", "p.jpg", "--rows", "2", "--cols", "2", "--out", "o", "--log", "--quality", "80"}).Status, 0);
  const Outcome asBmp = Run({"stick", "o/p_LOG_for_Stick.ini", "--out", "r.bmp"});
  ASSERT_EQ(asBmp.Status, 0) << asBmp.Err;
  // The first two bytes tell the format actually written: "BM" for a BMP, FF D8 for a JPEG. The
  // parts are JPEG in both sticks, so only the output's name can make the difference, and its
  // extension counts in any case.
  EXPECT_EQ(ReadAll(Dir_.File("r.bmp")).substr(0, 2), "BM");
  ASSERT_EQ(Run({"stick", "o/p_LOG_for_Stick.ini", "--out", "r.JPEG"}).Status, 0);
  EXPECT_EQ(ReadAll(Dir_.File("r.JPEG")).substr(0, 2), "\xFF\xD8");
}

TEST_F(CommandLine, JpegCutWritesThePartsOfTheWholeDecodedPicture) {
  const Bitmap source = test::MakePhotoLike(150, 100, 5);
  const auto data = EncodeJpeg(source.Bits(), source.Stride(), 150, 100, JpegSettings{});
  WriteAll(Dir_.File("w.jpg"), std::string(data.begin(), data.end()));
  const Outcome cut = Run({"cut", "w.jpg", "--rows", "2", "--cols", "3", "--out", "o", "--dw", "4", "--dh", "3",
                           "--quality", "85", "--no-log"});
  ASSERT_EQ(cut.Status, 0) << cut.Err;
  // The parts are compared with the decoded picture, not with the source: the first encoding has
  // already changed the pixels.
  const Bitmap decoded = DecodeJpeg(data.data(), data.size());
  // The grid takes the same numbers as the command, rows before columns and then the two overlaps;
  // any difference would move the expected rectangles.
  const TileGrid grid = *MakeTileGrid(150, 100, 2, 3, 4, 3);
  for (int col = 1; col <= grid.CountCol; ++col) {
    for (int row = 1; row <= grid.CountRow; ++row) {
      const std::string name = PartListName("w", col, row, ".jpg");
      // Writes the expected part with the quality given to the command, 85. The comparison is of
      // file bytes, so another quality or a shifted rectangle shows even where the pictures look
      // alike.
      WritePart(decoded, Dir_.File("expected.jpg"), PartRect(GridPartAt(grid, col, row)), 85);
      EXPECT_EQ(ReadAll(Dir_.File("o/" + name)), ReadAll(Dir_.File("expected.jpg"))) << name;
    }
  }
}

TEST_F(CommandLine, LosslessCutAndStickKeepTheSourcePixels) {
  const Bitmap source = test::MakePhotoLike(150, 100, 4);
  const auto data = EncodeJpeg(source.Bits(), source.Stride(), 150, 100, JpegSettings{});
  WriteAll(Dir_.File("src.jpg"), std::string(data.begin(), data.end()));
  const Outcome cut =
      Run({"cut", "src.jpg", "--rows", "2", "--cols", "3", "--out", "parts", "--dw", "3", "--log", "--lossless"});
  ASSERT_EQ(cut.Status, 0) << cut.Err;
  EXPECT_NE(ReadAll(Dir_.File("parts/src_LOG_for_Stick.ini")).find("\r\nLossless=1\r\n"), std::string::npos);

  // Decoding the original file gives the reference: a lossless cut keeps what the JPEG holds,
  // which is no longer exactly the bitmap it was encoded from.
  const Bitmap expected = DecodeJpeg(data.data(), data.size());
  // Reads a result by the format its name says, as the loop below makes both kinds.
  const auto pixelsOf = [&](const std::string& name) {
    const std::string back = ReadAll(Dir_.File(name));
    return FileKindOf(name) == FileKind::Bmp
               ? ReadBmp(Dir_.File(name))
               : DecodeJpeg(reinterpret_cast<const std::uint8_t*>(back.data()), back.size());
  };
  // The log says its parts were cut without loss: the stick follows it unless told not to. Into
  // a BMP the exact canvas is decoded, with no note of a fallback.
  for (const auto& [flag, name, exact] :
       {std::tuple{"--lossless", "back.jpg", true}, std::tuple{"", "log.jpg", true},
        std::tuple{"--no-lossless", "pixels.jpg", false}, std::tuple{"", "back.bmp", true}}) {
    SCOPED_TRACE(std::string(flag) + " " + name);
    std::vector<std::string> args{"stick", "parts/src_LOG_for_Stick.ini", "--out", name};
    // Run would quote an empty flag into an empty argument, which is not the same as giving none,
    // so it is left out.
    if (*flag) args.emplace_back(flag);
    const Outcome stick = Run(args);
    ASSERT_EQ(stick.Status, 0) << stick.Err;
    EXPECT_EQ(stick.Out, "Готово. Файл: " + Dir_.File(name) + "\n");
    const Bitmap decoded = pixelsOf(name);
    // Checks both ways: with --no-lossless the pixels must differ, which proves that the flag
    // really switched the method and that the equality in the other three runs means something.
    EXPECT_EQ(std::equal(decoded.Bits(), decoded.Bits() + decoded.Stride() * 100, expected.Bits()), exact);
  }
  // Asking for --lossless and following the log must take the same path, down to the same bytes.
  EXPECT_EQ(ReadAll(Dir_.File("back.jpg")), ReadAll(Dir_.File("log.jpg")));
}

// A photo turned by its EXIF whose partial edge blocks would lead once upright: the parts
// there are redrawn from pixels, and the cut names them.
TEST_F(CommandLine, LosslessCutNamesThePartsItRedrew) {
  // The 100 rows are no multiple of 8, so the last row of blocks is partial. The turn brings that
  // edge to the front of the first column, which is why just the parts 1-1 and 1-2 are expected in
  // the message.
  const Bitmap source = test::MakePhotoLike(150, 100, 4);
  const std::vector<std::uint8_t> exif = test::MakeExif(6);
  JpegSettings settings;
  settings.Markers.Exif = exif;
  const auto data = EncodeJpeg(source.Bits(), source.Stride(), 150, 100, settings);
  WriteAll(Dir_.File("src.jpg"), std::string(data.begin(), data.end()));
  const Outcome cut =
      Run({"cut", "src.jpg", "--rows", "2", "--cols", "3", "--out", "parts", "--dw", "3", "--log", "--lossless"});
  ASSERT_EQ(cut.Status, 0) << cut.Err;
  EXPECT_NE(
      cut.Err.find("Край изображения после поворота не на границе блоков, записаны по пикселям (не без потерь): " +
                   PartListName("src", 1, 1, ".jpg") + ", " + PartListName("src", 1, 2, ".jpg") + "\n"),
      std::string::npos)
      << cut.Err;
}

TEST_F(CommandLine, SettingsBesideTheExecutableAreTheDefaults) {
  // Two values are out of range on purpose: the log must show 250 brought down to 100 and -5
  // brought up to 0. A bad value in the settings is thus corrected, while a bad --quality on the
  // command line is refused with status 2.
  WriteAll(Dir_.File("Tarvik.ini"),
           "[LOG]\r\nYesLOG_for_Stick=1\r\n[JPG]\r\nCompressionQuality=250\r\n[CUT]\r\ndW_prev=-5\r\n");
  const Bitmap source = test::MakePhotoLike(40, 40);
  const auto data = EncodeJpeg(source.Bits(), source.Stride(), 40, 40, JpegSettings{});
  WriteAll(Dir_.File("s.jpg"), std::string(data.begin(), data.end()));
  // No --log is given here: the log that is read next exists only because the setting asks for it.
  ASSERT_EQ(Run({"cut", "s.jpg", "--rows", "1", "--cols", "2", "--out", "."}).Status, 0);
  const std::string log = ReadAll(Dir_.File("s_LOG_for_Stick.ini"));
  EXPECT_NE(log.find("CompressionQuality=100\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("dW_prev=0\r\n"), std::string::npos);
  // An option outweighs the setting. The cut goes to another folder, since the log of the run
  // before would still be found in this one.
  ASSERT_EQ(Run({"cut", "s.jpg", "--rows", "1", "--cols", "2", "--out", "nolog", "--no-log"}).Status, 0);
  EXPECT_FALSE(std::filesystem::exists(Dir_.File("nolog/s_LOG_for_Stick.ini")));
}

TEST_F(CommandLine, ExitStatusesAndMessages) {
  WriteBmp(Dir_.File("one.bmp"), test::MakePhotoLike(1, 1));
  // Starts like a JPEG, so it gets past a check of its first bytes and fails in the decoder.
  WriteAll(Dir_.File("bad.jpg"), "\xFF\xD8\xFF\xE0 broken");
  // Differs from the expected mark by its small t, which is enough to make the log a foreign one.
  WriteAll(Dir_.File("other.ini"), "[COMMON]\r\nAbout=tarvik_for_stick\r\n");
  // The spaces around the mark are tolerated: the log is taken as one of the tool's own and
  // refused for its count of 0, with another message than other.ini.
  WriteAll(Dir_.File("empty.ini"), "[COMMON]\r\nAbout= Tarvik_for_Stick \r\n[TO]\r\nCountFiles=0\r\n");
  // Status 2 stands for a command or data that cannot be accepted, 1 for a file that cannot be
  // read or written. The 1x1 picture makes 3 by 3 parts impossible. Nothing can be created under
  // /proc, even by root, so that case fails for any user. The name of the output is judged before
  // the log is opened: missing.ini with the output "x" gives 2, not 1.
  const RunCase cases[] = {
      {{"--help"}, 0, ""},
      {{}, 2, "tarvik-cli: "},
      {{"cut", "one.bmp", "--rows", "1"}, 2, "tarvik-cli: "},
      {{"cut", "one.bmp", "--rows", "x", "--cols", "1", "--out", "o"}, 2, "tarvik-cli: "},
      {{"cut", "one.bmp", "--rows", "1", "--cols", "1", "--out", "o", "--bogus"}, 2, "tarvik-cli: "},
      {{"cut", "one.bmp", "--rows", "3", "--cols", "3", "--out", "o"}, 2, "Некорректные данные. Исправьте ...\n"},
      {{"cut", "one.bmp", "--rows", "0", "--cols", "3", "--out", "o"}, 2, "Некорректные данные. Исправьте ...\n"},
      {{"cut", "one.bmp", "--rows", "1", "--cols", "1", "--out", "o", "--quality", "0"}, 2, "Некорректные данные"},
      {{"cut", "bad.jpg", "--rows", "1", "--cols", "1", "--out", "o"}, 1, "JPEG error #"},
      {{"cut", "missing.bmp", "--rows", "1", "--cols", "1", "--out", "o"}, 1, "Cannot open file "},
      {{"cut", "one.gif", "--rows", "1", "--cols", "1", "--out", "o"}, 1, "Unknown picture file extension (.gif)"},
      {{"cut", "one.bmp", "--rows", "1", "--cols", "1", "--out", "/proc/tarvik-test"}, 1, "Cannot create file"},
      {{"stick", "other.ini", "--out", "x.bmp"}, 2, "Этот файл - не \"наш\" ...\n"},
      {{"stick", "empty.ini", "--out", "x.bmp"}, 2, "Некорректные данные"},
      {{"stick", "other.ini"}, 2, "tarvik-cli: "},
      // A log that cannot be opened fails as any such file, not as a foreign log.
      {{"stick", "missing.ini", "--out", "x.bmp"}, 1, "Cannot open file " + Dir_.File("missing.ini") + "\n"},
      {{"stick", "sub", "--out", "x.bmp"}, 1, "Cannot open file " + Dir_.File("sub") + "\n"},
      // The output's name must say its format.
      {{"stick", "other.ini", "--out", "x.gif"},
       2,
       "tarvik-cli: --out: the file name must end in .bmp, .jpg, .jpeg, .png, .tif, .tiff or .webp\n"},
      {{"stick", "missing.ini", "--out", "x"},
       2,
       "tarvik-cli: --out: the file name must end in .bmp, .jpg, .jpeg, .png, .tif, .tiff or .webp\n"},
  };
  // A folder in the place of a log; it must exist before the runs, as the table above holds only
  // its name.
  std::filesystem::create_directory(Dir_.File("sub"));
  ExpectRuns(cases);
  EXPECT_FALSE(std::filesystem::exists(Dir_.File("x.bmp")));
}

// 227 by 149 in 5 columns and 2 rows leaves 2 pixel columns and 1 row in no part: said on
// stderr, black after a stick; with --cover the stick gives back every pixel.
TEST_F(CommandLine, CoverMakesTheStickGiveBackTheWholePicture) {
  // The expected texts follow from a part size rounded to the nearest whole number: 227 / 5 = 45.4
  // gives 45, and 5 * 45 = 225 leaves 2 columns; 149 / 2 = 74.5 gives 74 and leaves 1 row. 101 / 3
  // gives 34, and 3 * 34 = 102 reaches past the edge, so only the rows leave something there.
  struct Case {
    int Width, Height, Rows, Cols;
    std::string Uncovered;
  } cases[] = {
      {227, 149, 2, 5, "Не вошло в части: справа 2 пикс., снизу 1 пикс. (--cover)\n"},
      {101, 37, 3, 3, "Не вошло в части: снизу 1 пикс. (--cover)\n"},  // the columns reach past the edge
      {250, 91, 1, 4, "Не вошло в части: справа 2 пикс. (--cover)\n"},
      {100, 30, 1, 6, ""},  // the last column reaches past the edge: nothing is left out
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Width) + "x" + std::to_string(c.Height));
    const Bitmap source = test::MakePhotoLike(c.Width, c.Height, 9);
    WriteBmp(Dir_.File("odd.bmp"), source);
    const std::vector<std::string> cut = {
        "cut",   "odd.bmp", "--rows", std::to_string(c.Rows), "--cols", std::to_string(c.Cols),
        "--out", "parts",   "--log"};
    const Outcome plain = Run(cut);
    ASSERT_EQ(plain.Status, 0) << plain.Err;
    // Left-out pixels are a note and no failure: the status is still 0. The comparison is exact,
    // so the 100x30 case also proves that nothing is said when nothing is left out.
    EXPECT_EQ(plain.Err, c.Uncovered);

    // The same command with one more word, writing over the parts and the log of the plain cut;
    // the stick below therefore reads the covering log.
    std::vector<std::string> covering = cut;
    covering.push_back("--cover");
    const Outcome covered = Run(covering);
    ASSERT_EQ(covered.Status, 0) << covered.Err;
    EXPECT_EQ(covered.Err, "");
    ASSERT_EQ(Run({"stick", "parts/odd_LOG_for_Stick.ini", "--out", "back.bmp"}).Status, 0);
    const Bitmap back = ReadBmp(Dir_.File("back.bmp"));
    ASSERT_EQ(back.Width(), c.Width);
    ASSERT_EQ(back.Height(), c.Height);
    EXPECT_TRUE(
        std::equal(back.Bits(), back.Bits() + back.Stride() * static_cast<std::size_t>(c.Height), source.Bits()));
    // The cases share one picture name but not one grid, so parts of the case before could stay
    // beside the new ones.
    std::filesystem::remove_all(Dir_.File("parts"));
  }
  // The setting does the same, and --no-cover undoes it.
  WriteAll(Dir_.File("Tarvik.ini"), "[CUT]\r\nCoverAll=1\r\n[LOG]\r\nYesLOG_for_Stick=1\r\n");
  WriteBmp(Dir_.File("odd.bmp"), test::MakePhotoLike(227, 149));
  EXPECT_EQ(Run({"cut", "odd.bmp", "--rows", "2", "--cols", "5", "--out", "p"}).Err, "");
  // Covering adds no part: 5 columns by 2 rows still end at FILE_10, the part in column 5 and row
  // 2.
  EXPECT_NE(ReadAll(Dir_.File("p/odd_LOG_for_Stick.ini")).find("[FILE_10]\r\nFileName=odd_5-2.bmp\r\n"),
            std::string::npos);
  // The last part takes what the division left over: 74 + 1 = 75 rows and 45 + 2 = 47 columns.
  EXPECT_NE(ReadAll(Dir_.File("p/odd_LOG_for_Stick.ini")).find("ImageHeight=75\r\nImageWidth=47\r\n"),
            std::string::npos);
  EXPECT_EQ(Run({"cut", "odd.bmp", "--rows", "2", "--cols", "5", "--out", "p", "--no-cover"}).Err,
            "Не вошло в части: справа 2 пикс., снизу 1 пикс. (--cover)\n");
}

TEST_F(CommandLine, ACutWithoutALogSaysHowToGetOne) {
  WriteBmp(Dir_.File("s.bmp"), test::MakePhotoLike(40, 40));
  const Outcome english = Run({"cut", "s.bmp", "--rows", "2", "--cols", "2", "--out", "o"});
  // The missing log is only pointed out; the cut itself succeeds.
  EXPECT_EQ(english.Status, 0);
  EXPECT_EQ(english.Err, "No cut log was written: --log or the setting [LOG] YesLOG_for_Stick=1 writes one.\n");
  const Outcome russian =
      Run({"cut", "s.bmp", "--rows", "2", "--cols", "2", "--out", "o", "--no-log"}, "LANG=ru_RU.UTF-8");
  EXPECT_EQ(russian.Err, "Протокол для склейки не записан: его пишет --log или настройка [LOG] YesLOG_for_Stick=1.\n");
  // With both options given, the later --log decides, so there is nothing to point out.
  EXPECT_EQ(Run({"cut", "s.bmp", "--rows", "2", "--cols", "2", "--out", "o", "--no-log", "--log"}).Err, "");
}

// --help speaks the locale's language; the system's messages stay Russian under any locale.
TEST_F(CommandLine, HelpFollowsTheLocaleAndVersionPrints) {
  const Outcome english = Run({"--help"}, "LANG=en_GB.UTF-8");
  EXPECT_EQ(english.Status, 0);
  // rfind with position 0 can match only at the start, so this asks whether the text begins so.
  EXPECT_EQ(english.Out.rfind("Cut and stick graphics files\n", 0), 0u) << english.Out;
  EXPECT_NE(english.Out.find("--cover"), std::string::npos);
  // LC_MESSAGES outweighs LANG, and LC_ALL outweighs both. ru_UA shows that the language decides
  // and not the country, and that no encoding needs to be named.
  for (const std::string locale : {"LANG=ru_RU.UTF-8", "LC_MESSAGES=ru_RU.UTF-8 LANG=C", "LC_ALL=ru_UA LANG=C"}) {
    const Outcome russian = Run({"--help"}, locale);
    EXPECT_EQ(russian.Out.rfind("Нарезка и склейка графических файлов\n", 0), 0u) << locale;
  }
  // The reverse order of strength: LC_ALL=C must win over a Russian LANG.
  EXPECT_EQ(Run({"--help"}, "LC_ALL=C LANG=ru_RU.UTF-8").Out, english.Out);
  EXPECT_EQ(Run({"--help"}, "").Out, english.Out);

  // A wrong command gets its reason and then the help, both in the locale's language and both on
  // stderr.
  const Outcome usage = Run({"cut"}, "LANG=ru_RU.UTF-8");
  EXPECT_EQ(usage.Status, 2);
  EXPECT_EQ(usage.Err.rfind("tarvik-cli: нужен один графический файл\n\nНарезка и склейка", 0), 0u) << usage.Err;
  WriteBmp(Dir_.File("one.bmp"), test::MakePhotoLike(1, 1));
  // Refused data is another matter than wrong usage: its message is the same Russian text under an
  // English locale.
  EXPECT_EQ(Run({"cut", "one.bmp", "--rows", "3", "--cols", "3", "--out", "o"}, "LANG=en_US.UTF-8").Err,
            "Некорректные данные. Исправьте ...\n");

  const Outcome version = Run({"--version"});
  EXPECT_EQ(version.Status, 0);
  EXPECT_EQ(version.Out, "tarvik-cli (Tarvik) 1.02\n");
}

// What a terminal shows when stdout and stderr both reach it: carriage returns go back to the
// start of the line and the text after them overwrites it.
std::vector<std::string> TerminalLines(const std::string& stream) {
  std::vector<std::string> lines;
  std::string line;
  // Where the next character goes. It can lie inside the line after a carriage return: "abc\rX"
  // leaves "Xbc", as the return moves back but erases nothing. Columns are counted in bytes, so a
  // Cyrillic letter in UTF-8 takes two.
  std::size_t column = 0;
  for (const char ch : stream) {
    if (ch == '\n') {
      lines.push_back(line);
      line.clear();
      column = 0;
    } else if (ch == '\r') {
      column = 0;
    } else {
      if (column < line.size()) {
        line[column] = ch;
      } else {
        line.push_back(ch);
      }
      ++column;
    }
  }
  // Keeps a last line that has no newline, such as a bar that was left standing; without this it
  // would escape the comparison.
  if (!line.empty()) lines.push_back(line);
  return lines;
}

TEST(CommandLineBar, TheProgressBarNeverSharesALineWithThePartLines) {
  TempDir dir;
  WriteBmp(dir.File("b.bmp"), test::MakePhotoLike(60, 40));
  // Serves as both output and error stream, so the part lines and the bar arrive in one sequence,
  // as they do on a real terminal.
  std::ostringstream terminal;
  std::ostringstream out;
  // The true turns the bar on, which a string stream would not do by itself. The second run below
  // passes false and gives the plain lines to compare with.
  const int status =
      RunCommandLine({"cut", dir.File("b.bmp"), "--rows", "2", "--cols", "3", "--out", dir.File("o"), "--log"},
                     dir.File("Tarvik.ini"), terminal, terminal, true, HelpLanguage::English);
  ASSERT_EQ(status, 0) << terminal.str();
  const std::string shown = terminal.str();
  EXPECT_NE(shown.find("] 50.0 %"), std::string::npos) << shown;  // the bar was drawn
  RunCommandLine({"cut", dir.File("b.bmp"), "--rows", "2", "--cols", "3", "--out", dir.File("o"), "--log"},
                 dir.File("Tarvik.ini"), out, out, false, HelpLanguage::English);
  // Once the carriage returns have done their work, the terminal holds the plain lines: the
  // bar was erased each time, and no part line carries a piece of it.
  std::vector<std::string> expected = TerminalLines(out.str());
  std::vector<std::string> seen = TerminalLines(shown);
  // An erased bar leaves blanks behind the text, which no one sees on a terminal. For a line of
  // blanks alone find_last_not_of returns npos, and npos + 1 is 0, so the whole line is emptied.
  for (auto& line : seen) line.erase(line.find_last_not_of(' ') + 1);
  // Must stop the test on a difference, since the loop uses one index for both lists.
  ASSERT_EQ(seen.size(), expected.size()) << shown;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (expected[i].rfind("Date=", 0) == 0 || expected[i].rfind("Start=", 0) == 0 ||
        expected[i].rfind("Stop=", 0) == 0) {
      continue;  // clock readings
    }
    EXPECT_EQ(seen[i], expected[i]);
  }
}

TEST_F(CommandLine, AFailedStickLeavesNoFileBehind) {
  WriteBmp(Dir_.File("s.bmp"), test::MakePhotoLike(30, 30));
  ASSERT_EQ(Run({"cut", "s.bmp", "--rows", "2", "--cols", "2", "--out", "p", "--log"}).Status, 0);
  // Stands for the result of an earlier run, which a failing stick has to leave as it was.
  WriteAll(Dir_.File("out.bmp"), "older result");
  // Has the right first two bytes but is 10 bytes long, less than the 14 of a BMP file header;
  // this gives the last line of the expected error.
  WriteAll(Dir_.File("p/s_2-2.bmp"), "BM damaged");
  const Outcome outcome = Run({"stick", "p/s_LOG_for_Stick.ini", "--out", "out.bmp"});
  EXPECT_EQ(outcome.Status, 1);
  // The error names the part and gives the reader's reason.
  EXPECT_EQ(outcome.Err, "Bitmap image is not valid\nФайл: " + Dir_.File("p/s_2-2.bmp") + "\nno BMP file header\n");
  EXPECT_EQ(ReadAll(Dir_.File("out.bmp")), "older result");
  // The log still names the damaged part, and the output could not be created under /proc either;
  // both end with status 1.
  EXPECT_EQ(Run({"stick", "p/s_LOG_for_Stick.ini", "--out", "/proc/tarvik.bmp"}).Status, 1);
}

TEST_F(CommandLine, MissingPartsAreNamedAndAStickThatFindsNoneFails) {
  WriteBmp(Dir_.File("m.bmp"), test::MakePhotoLike(30, 30));
  ASSERT_EQ(Run({"cut", "m.bmp", "--rows", "2", "--cols", "2", "--out", "p", "--log"}).Status, 0);
  std::filesystem::remove(Dir_.File("p/m_1-2.bmp"));
  // Both formats are tried, so that writing a JPEG is held to the same rule as writing a BMP: with
  // 3 of 4 parts found the stick succeeds and names the missing one.
  for (const char* output : {"some.bmp", "some.jpg"}) {
    const Outcome some = Run({"stick", "p/m_LOG_for_Stick.ini", "--out", output});
    EXPECT_EQ(some.Status, 0) << output;
    EXPECT_EQ(some.Out, "Готово. Файл: " + Dir_.File(output) + "\n");
    EXPECT_EQ(some.Err, "Не найдено частей: 1 из 4: m_1-2.bmp\n");
    EXPECT_TRUE(std::filesystem::exists(Dir_.File(output)));
  }

  // m_1-2.bmp is gone already, so after these three no part is left and only the log remains.
  for (const char* part : {"p/m_1-1.bmp", "p/m_2-1.bmp", "p/m_2-2.bmp"}) std::filesystem::remove(Dir_.File(part));
  for (const char* output : {"none.bmp", "none.jpg"}) {
    const Outcome none = Run({"stick", "p/m_LOG_for_Stick.ini", "--out", output});
    EXPECT_EQ(none.Status, 1) << output;
    EXPECT_EQ(none.Out, "");
    // The missing parts are listed column by column, the row changing fastest.
    EXPECT_EQ(none.Err,
              "Ни одной части не найдено - склеивать нечего, файл не сохранён.\n"
              "Не найдено частей: 4 из 4: m_1-1.bmp, m_1-2.bmp, m_2-1.bmp, m_2-2.bmp\n");
    EXPECT_FALSE(std::filesystem::exists(Dir_.File(output)));
  }
}

// Each hostile file gets its refusal at once (times are measured apart, not here) and leaves no
// file behind.
TEST_F(CommandLine, HostileInputIsRefusedAndLeavesNothing) {
  const std::string hostile = test::TestDataDir() + "hostile/";
  for (const char* name :
       {"hdr_31622x31622.jpg", "prog_2000scans_20000x20000.jpg", "rle8_31622x31622.bmp",
        "canvas1e9x1_LOG_for_Stick.ini", "arith_sof9_65500_205B.jpg", "huff_rst_only_65500_2424B.jpg",
        "marker_in_last_mcu_row_64x48.jpg", "lossless_ac5000_64x8.jpg", "lossless_dc20000_64x8.jpg"}) {
    std::filesystem::copy_file(hostile + name, Dir_.File(name));
  }
  // Cut in 2 by 2 it gives four parts and a log in p, which the last cases aim their output at and
  // the final count relies on.
  WriteBmp(Dir_.File("one.bmp"), test::MakePhotoLike(8, 8));
  ASSERT_EQ(Run({"cut", "one.bmp", "--rows", "2", "--cols", "2", "--out", "p", "--log"}).Status, 0);
  // Opening a pipe that has no writer normally waits forever, so a tool that just opened the log
  // would hang here instead of failing.
  ASSERT_EQ(::mkfifo(Dir_.File("fifo.ini").c_str(), 0644), 0);
  // The overlap 2147483647 is the largest 32-bit int, so adding anything to it in that type would
  // overflow; 9 is refused as wider than the 8 pixels of the picture. /dev/zero can be opened but
  // has no end. The path p/../p/one_2-1.bmp spells a part in another way, and the message must
  // show that it was recognised.
  const RunCase cases[] = {
      {{"cut", "hdr_31622x31622.jpg", "--rows", "2", "--cols", "2", "--out", "o", "--log"}, 1, "JPEG error #"},
      {{"cut", "prog_2000scans_20000x20000.jpg", "--rows", "2", "--cols", "2", "--out", "o"}, 1, "JPEG error #"},
      {{"cut", "arith_sof9_65500_205B.jpg", "--rows", "10", "--cols", "10", "--out", "o"}, 1, "JPEG error #"},
      {{"cut", "huff_rst_only_65500_2424B.jpg", "--rows", "2", "--cols", "2", "--out", "o"}, 1, "JPEG error #"},
      {{"cut", "marker_in_last_mcu_row_64x48.jpg", "--rows", "2", "--cols", "2", "--out", "o"}, 1, "JPEG error #"},
      {{"cut", "lossless_ac5000_64x8.jpg", "--rows", "1", "--cols", "2", "--out", "o", "--lossless"},
       1,
       "JPEG error #6"},
      {{"cut", "lossless_dc20000_64x8.jpg", "--rows", "1", "--cols", "2", "--out", "o", "--lossless"},
       1,
       "JPEG error #6"},
      {{"cut", "rle8_31622x31622.bmp", "--rows", "2", "--cols", "2", "--out", "o"}, 1, "Out of memory\n"},
      {{"cut", "one.bmp", "--rows", "1", "--cols", "1", "--out", "o", "--dw", "2147483647", "--dh", "2147483647"},
       2,
       "Некорректные данные. Исправьте ...\n"},
      {{"cut", "one.bmp", "--rows", "1", "--cols", "1", "--out", "o", "--dw", "9"}, 2, "Некорректные данные"},
      {{"stick", "canvas1e9x1_LOG_for_Stick.ini", "--out", "o/r.bmp"},
       2,
       "Некорректные данные. Исправьте ...\na canvas of 1000000000x1 whose parts reach 16x17\n"},
      {{"stick", "fifo.ini", "--out", "o/r.bmp"}, 1, "Cannot open file " + Dir_.File("fifo.ini") + "\n"},
      {{"stick", "/dev/zero", "--out", "o/r.bmp"}, 1, "Cannot open file /dev/zero\n"},
      // A log under a picture's name: the name says a format, the file is the log.
      {{"stick", "p/log.jpg", "--out", "p/log.jpg"},
       2,
       "Файл " + Dir_.File("p/log.jpg") + " - это LOG-файл склейки или одна из его частей."},
      {{"stick", "p/one_LOG_for_Stick.ini", "--out", "p/../p/one_2-1.bmp"}, 2, "Файл " + Dir_.File("p/one_2-1.bmp")},
  };
  // Needed by the case that sticks a log onto itself; a name ending in .jpg gets past the check of
  // the output's extension.
  std::filesystem::copy_file(Dir_.File("p/one_LOG_for_Stick.ini"), Dir_.File("p/log.jpg"));
  // Made beforehand because is_empty throws for a missing folder, and so that the sticks into it
  // are not refused merely for the lack of one.
  std::filesystem::create_directory(Dir_.File("o"));
  const auto parts = ReadAll(Dir_.File("p/one_2-1.bmp"));
  ExpectRuns(cases, [&](const std::string& shown) { EXPECT_TRUE(std::filesystem::is_empty(Dir_.File("o"))) << shown; });
  EXPECT_EQ(ReadAll(Dir_.File("p/one_2-1.bmp")), parts);
  // Four parts, the log and its copy log.jpg make 6. Hidden files are counted too, so a forgotten
  // temporary would show.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir_.File("p")), {}), 6);
}

// A refused log says why below the message, as the window's box does. A canvas far larger
// than its parts is stuck only when --sparse-ok allows it.
TEST_F(CommandLine, RefusedLogsSayWhy) {
  ::mkdir(Dir_.File("p").c_str(), 0755);
  // 300 by 300, that is 90000 pixels, whatever size a log below claims for it; the limits on found
  // pixels are worked out from this.
  WriteBmp(Dir_.File("p/a.bmp"), test::MakePhotoLike(300, 300));
  // A second name for the same file: comparing names cannot find it, the files themselves have to
  // be compared.
  ASSERT_EQ(::link(Dir_.File("p/a.bmp").c_str(), Dir_.File("p/b.bmp").c_str()), 0);
  // The count is given apart from the sections, so a log can state a number that does not fit what
  // it lists.
  const auto log = [&](const std::string& name, int width, int height, const std::string& parts, int count = 2) {
    WriteAll(Dir_.File("p/" + name), "[COMMON]\r\nAbout=Tarvik_for_Stick\r\n[FROM]\r\nIts_BMP=1\r\nImageHeight=" +
                                         std::to_string(height) + "\r\nImageWidth=" + std::to_string(width) +
                                         "\r\n[TO]\r\nCountFiles=" + std::to_string(count) + "\r\n" + parts);
  };
  const auto part = [](int number, const std::string& name, int left, int top, int width, int height) {
    return "[FILE_" + std::to_string(number) + "]\r\nFileName=" + name + "\r\nImageLeft=" + std::to_string(left) +
           "\r\nImageTop=" + std::to_string(top) + "\r\nImageWidth=" + std::to_string(width) +
           "\r\nImageHeight=" + std::to_string(height) + "\r\n";
  };
  log("path.ini", 20, 10, part(1, "a.bmp", 0, 0, 10, 10) + part(2, "../a.bmp", 10, 0, 10, 10));
  log("alias.ini", 20, 10, part(1, "a.bmp", 0, 0, 10, 10) + part(2, "b.bmp", 10, 0, 10, 10));
  log("empty.ini", 20, 10, part(1, "a.bmp", 0, 0, 10, 10), 0);
  // The canvas has 160000 * 160000 = 25.6 billion pixels and the two logged parts 0.8 billion,
  // hence 32 times. c.bmp does not exist: with --sparse-ok only the 90000 pixels of a.bmp count,
  // far below a 64th of the canvas, 400 million.
  log("far.ini", 160000, 160000, part(1, "a.bmp", 0, 0, 20000, 20000) + part(2, "c.bmp", 140000, 140000, 20000, 20000));
  // Just over the limit: 2100 * 2100 = 4410000 against 1049 * 1050 = 1101450 is about 4.004. The
  // message says 4.1, rounded up, as "4.0 (at most 4)" would contradict itself.
  log("sparse.ini", 2100, 2100, part(1, "a.bmp", 1051, 1050, 1049, 1050), 1);
  const std::string invalid = "Некорректные данные. Исправьте ...\n";
  const RunCase cases[] = {
      {{"stick", "p/path.ini", "--out", "r.bmp"},
       2,
       invalid + "the part name \"../a.bmp\" of FILE_2 is not a plain file name\n"},
      {{"stick", "p/alias.ini", "--out", "r.bmp"},
       2,
       invalid + "the log names one file twice, as a.bmp and as b.bmp\n"},
      {{"stick", "p/empty.ini", "--out", "r.bmp"}, 2, invalid + "[TO] CountFiles is not above 0\n"},
      {{"stick", "p/far.ini", "--out", "r.bmp"},
       2,
       invalid + "a canvas of 160000x160000, 32 times the area of its logged parts (at most 4)\n"
                 "to stick it anyway: --sparse-ok\n"},
      // Allowed, the parts found must still paint a 64th of it.
      {{"stick", "p/far.ini", "--out", "r.bmp", "--sparse-ok"},
       2,
       invalid + "the parts found paint 90000 of the 160000x160000 pixels of the canvas\n"},
      {{"stick", "p/sparse.ini", "--out", "r.bmp"},
       2,
       invalid + "a canvas of 2100x2100, 4.1 times the area of its logged parts (at most 4)\n"
                 "to stick it anyway: --sparse-ok\n"},
  };
  ExpectRuns(cases,
             [&](const std::string& shown) { EXPECT_FALSE(std::filesystem::exists(Dir_.File("r.bmp"))) << shown; });
  // Only the hint follows the locale; the message stays Russian and the reason English.
  const Outcome russian = Run({"stick", "p/sparse.ini", "--out", "r.bmp"}, "LANG=ru_RU.UTF-8");
  EXPECT_EQ(russian.Err, invalid +
                             "a canvas of 2100x2100, 4.1 times the area of its logged parts (at most 4)\n"
                             "склеить всё равно: --sparse-ok\n");
  // Passes the second limit as well: a 64th of 4410000 is about 68906, and a.bmp paints 90000.
  const Outcome allowed = Run({"stick", "p/sparse.ini", "--out", "r.bmp", "--sparse-ok"});
  ASSERT_EQ(allowed.Status, 0) << allowed.Err;
  // The size comes from the log, not from the one small part that was found.
  EXPECT_EQ(ReadBmp(Dir_.File("r.bmp")).Width(), 2100);
  for (const char* locale : {"LANG=C", "LANG=ru_RU.UTF-8"}) {
    EXPECT_NE(Run({"--help"}, locale).Out.find("[--sparse-ok]"), std::string::npos) << locale;
  }
}

TEST_F(CommandLine, SpecialSettingsFilesReadAsDefaults) {
  WriteBmp(Dir_.File("one.bmp"), test::MakePhotoLike(8, 8));
  // As with the log, a plain open would wait for a writer, so this run also shows that the tool
  // does not hang on its settings.
  ASSERT_EQ(::mkfifo(Dir_.File("Tarvik.ini").c_str(), 0644), 0);
  EXPECT_EQ(Run({"cut", "one.bmp", "--rows", "1", "--cols", "1", "--out", "o"}).Status, 0);
  EXPECT_FALSE(std::filesystem::exists(Dir_.File("o/one_LOG_for_Stick.ini")));  // the default: no log
  // The pipe must go first: opening it to write the next file would wait for a reader.
  std::filesystem::remove(Dir_.File("Tarvik.ini"));
  WriteAll(Dir_.File("Tarvik.ini"), "[LOG]\r\nYesLOG_for_Stick=1\r\n");
  // Lengthens the file to 64 MiB with zero bytes and keeps its beginning, which still asks for a
  // log. That no log is written shows that an oversized file is ignored as a whole, not read up to
  // some limit.
  ASSERT_EQ(::truncate(Dir_.File("Tarvik.ini").c_str(), 64 << 20), 0);
  EXPECT_EQ(Run({"cut", "one.bmp", "--rows", "1", "--cols", "1", "--out", "o2"}).Status, 0);
  EXPECT_FALSE(std::filesystem::exists(Dir_.File("o2/one_LOG_for_Stick.ini")));
}

}  // namespace
}  // namespace tarvik
