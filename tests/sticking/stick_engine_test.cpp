/*
 * Checks putting a cut picture back together from its log and part files, by running both halves
 * for real. A test makes a log, either through CutInto, which runs an actual cut, or by hand with
 * HandLog and PartsLog where a cut could not produce the layout wanted. It then sticks the log in
 * memory, straight into a file or through PendingStick, and compares pixels, file bytes and
 * observer calls with the source picture or with a plain in-order stick used as reference.
 * Failing, stopped and refused sticks are also checked for what they leave on disk, mostly by
 * comparing folder listings. TempDir gives each test, and in many tests each table case, its own
 * folder, so files of one run cannot pass for those of another.
 */
#include "sticking/stick_engine.h"
#include "sticking/stick_to_file.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cutting/cut_engine.h"
#include "cutting/cut_log.h"
#include "imaging/bmp_codec.h"
#include "imaging/jpeg_image.h"
#include "support/images.h"
#include "support/stick_oracle.h"
#include "support/sticks.h"
#include "support/temp_dir.h"
#include "util/encoding.h"
#include "util/error.h"
#include "util/files.h"
#include "util/target_lock.h"

namespace tarvik {
namespace {

using test::StickToJpeg;
using test::TempDir;

// Keeps the numbers of the two callbacks in separate lists, in call order, and drops the counts.
// The lists differ when a part file is missing: its section is still done but nothing was pasted.
// Use Events instead where the order between the two callbacks or the count matters.
struct Recorder : StickObserver {
  std::vector<int> Pasted;
  std::vector<int> Sections;
  void PartPasted(int number, int) override { Pasted.push_back(number); }
  void SectionDone(int number, int) override { Sections.push_back(number); }
};

// Cuts the picture into the folder and returns the path of the log. Nothing is read from "/pics/":
// the pixels come from the held picture, and the path lends only its name and extension, which the
// part files take over (m.bmp gives m_1-2.bmp, column before row). The request holds a pointer to
// the picture, so it has to live until the cut returns; a temporary passed as the argument does.
std::string CutInto(const TempDir& dir, const Bitmap& picture, const std::string& name, int rows, int cols, int dw,
                    int dh, bool coverAll = false) {
  CutRequest request;
  request.SourcePath = "/pics/" + name;
  request.Source = HeldPicture{&picture};
  // Dereferenced unchecked, so callers must pass sizes and counts for which a grid exists.
  request.Grid = *MakeTileGrid(picture.Width(), picture.Height(), rows, cols, dw, dh, coverAll);
  request.TargetFolder = dir.Path();
  request.WriteLog = true;
  CutObserver quiet;
  return RunCut(request, quiet).LogPath;
}

// Compares the three bytes of one pixel, at offset 3 * x in its row. Both pictures must contain
// the point, since nothing is checked here.
bool SamePixel(const Bitmap& a, const Bitmap& b, int x, int y) {
  return std::equal(a.Row(y) + 3 * x, a.Row(y) + 3 * x + 3, b.Row(y) + 3 * x);
}

// The expected picture is worked out from the grid instead of being taken as the source, because
// without the cover a grid may leave edge pixels in no part. Those must come out black, the others
// exactly as in the source, as BMP parts lose nothing.
TEST(RunStick, BmpCutSticksBackToTheSourcePixels) {
  struct Case {
    int Width, Height, Rows, Cols, Dw, Dh;
  } cases[] = {
      {80, 60, 2, 2, 4, 3},    // overlaps
      {80, 60, 3, 4, 0, 0},    // no overlaps
      {10, 12, 2, 7, 0, 0},    // ten columns cut where seven were asked for
      {100, 30, 1, 6, 0, 0},   // the last column runs past the edge
      {50, 40, 3, 4, 30, 25},  // overlaps wider than a tile
      {101, 37, 3, 3, 2, 1},   // columns and rows left in no part
  };
  for (const auto& c : cases) {
    TempDir dir;
    const Bitmap source = test::MakePhotoLike(c.Width, c.Height, c.Width + c.Rows);
    const std::string logPath = CutInto(dir, source, "src.bmp", c.Rows, c.Cols, c.Dw, c.Dh);
    const CutLogReader log(logPath);
    ASSERT_EQ(log.View().Acceptance, CutLogAcceptance::Accepted);
    Recorder recorder;
    const StickResult result = RunStick(log, recorder, {.Threads = 2});
    ASSERT_EQ(result.Canvas().Width(), c.Width);
    ASSERT_EQ(result.Canvas().Height(), c.Height);
    EXPECT_TRUE(result.Bmp);
    EXPECT_FALSE(result.Jpeg);

    // Built from the same arguments as in CutInto, so it is the grid that was cut. The loops below
    // run to its own CountCol and CountRow, which can differ from the counts asked for.
    const auto grid = *MakeTileGrid(c.Width, c.Height, c.Rows, c.Cols, c.Dw, c.Dh);
    // One flag per pixel at y * Width + x. The cast comes before the multiplication so that the
    // product is formed in std::size_t and not in int.
    std::vector<bool> covered(static_cast<std::size_t>(c.Width) * c.Height, false);
    for (int col = 1; col <= grid.CountCol; ++col) {
      for (int row = 1; row <= grid.CountRow; ++row) {
        const GridPart p = GridPartAt(grid, col, row);
        // The upper bounds are clipped to the picture, since a last column or row may reach past
        // the edge and would otherwise mark flags of the next row or beyond the end.
        for (int y = p.PartTop; y < std::min(c.Height, p.PartTop + p.PartHeight); ++y) {
          for (int x = p.PartLeft; x < std::min(c.Width, p.PartLeft + p.PartWidth); ++x) {
            covered[static_cast<std::size_t>(y) * c.Width + x] = true;
          }
        }
      }
    }
    // Differences are counted and checked once, so a broken stick gives one failure with the
    // case's sizes instead of one per pixel.
    int wrong = 0;
    // A new Bitmap stands for the untouched canvas: pixels in no part are compared with it.
    const Bitmap black(c.Width, c.Height);
    for (int y = 0; y < c.Height; ++y) {
      for (int x = 0; x < c.Width; ++x) {
        const Bitmap& expected = covered[static_cast<std::size_t>(y) * c.Width + x] ? source : black;
        if (!SamePixel(result.Canvas(), expected, x, y)) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0) << c.Width << "x" << c.Height << " " << c.Rows << "x" << c.Cols;
    EXPECT_EQ(static_cast<int>(recorder.Pasted.size()), grid.CountFiles());
  }
}

// With the cover every pixel is in a part, so a BMP cut sticks back to the whole picture; the
// log gives each part its own size, and the part files have it.
TEST(RunStick, ABmpCutThatCoversAllSticksBackWhole) {
  struct Case {
    int Width, Height, Rows, Cols, Dw, Dh;
  } cases[] = {
      {227, 149, 2, 5, 0, 0}, {227, 149, 2, 5, 7, 4}, {101, 37, 3, 3, 2, 1},
      {333, 211, 5, 7, 0, 0}, {100, 30, 1, 6, 0, 0},  {5, 7, 2, 2, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Width) + "x" + std::to_string(c.Height) + " in " + std::to_string(c.Cols) + "x" +
                 std::to_string(c.Rows));
    TempDir dir;
    const Bitmap source = test::MakePhotoLike(c.Width, c.Height, c.Width + c.Rows);
    const CutLogReader log(CutInto(dir, source, "odd.bmp", c.Rows, c.Cols, c.Dw, c.Dh, true));
    ASSERT_EQ(log.View().Acceptance, CutLogAcceptance::Accepted);
    // Checks the cut's side before the stick's: the log's size for each part must be that of the
    // picture in the file, so a later mismatch of the canvas points at the stick.
    for (const int number : log.PartSectionNumbers()) {
      const auto part = log.Part(number);
      ASSERT_TRUE(part);
      const Bitmap file = ReadBmp(part->Path);
      EXPECT_EQ(file.Width(), part->ImageWidth) << part->FileName;
      EXPECT_EQ(file.Height(), part->ImageHeight) << part->FileName;
    }
    Recorder recorder;
    const StickResult result = RunStick(log, recorder, {.Threads = 2});
    ASSERT_EQ(result.Canvas().Width(), c.Width);
    ASSERT_EQ(result.Canvas().Height(), c.Height);
    // Runs over Stride bytes for each row, so bytes after the last pixel, where the stride has
    // them, must match too.
    EXPECT_TRUE(std::equal(source.Bits(), source.Bits() + source.Stride() * static_cast<std::size_t>(c.Height),
                           result.Canvas().Bits()));
  }
  // 227 by 149 in 5 columns and 2 rows: steps 45 and 74, the last column 47 wide, the last row 75 high.
  TempDir dir;
  const CutLogReader log(CutInto(dir, test::MakePhotoLike(227, 149), "odd.bmp", 2, 5, 0, 0, true));
  const auto first = log.Part(1);
  // Five columns of two rows make ten parts, so number 10 is the bottom right one, which takes up
  // the remainder in both directions.
  const auto last = log.Part(10);
  ASSERT_TRUE(first && last);
  EXPECT_EQ(first->ImageWidth, 45);
  EXPECT_EQ(first->ImageHeight, 74);
  // Four steps of 45 put the last column at 180, leaving 227 - 180 = 47 pixels; one step of 74
  // leaves 149 - 74 = 75 rows.
  EXPECT_EQ(last->ImageLeft, 180);
  EXPECT_EQ(last->ImageTop, 74);
  EXPECT_EQ(last->ImageWidth, 47);
  EXPECT_EQ(last->ImageHeight, 75);
}

// JPEG loses detail at the cut and cannot give equal bytes, so closeness is measured as a
// signal-to-noise ratio over the whole canvas. A misplaced or black part would raise the error far
// more than the compression does.
TEST(RunStick, JpegCutSticksBackClose) {
  TempDir dir;
  const Bitmap source = test::MakePhotoLike(240, 150, 7);  // a grid that covers it all
  Recorder recorder;
  const StickResult result = RunStick(CutLogReader(CutInto(dir, source, "photo.jpg", 3, 4, 6, 5)), recorder);
  ASSERT_TRUE(result.Jpeg);
  double squared = 0;
  for (int y = 0; y < source.Height(); ++y) {
    // Counts colour bytes, three to a pixel, and so stays clear of padding at the end of the row.
    for (int i = 0; i < source.Width() * 3; ++i) {
      const double d = double(source.Row(y)[i]) - double(result.Canvas().Row(y)[i]);
      squared += d * d;
    }
  }
  const double mse = squared / (source.Width() * source.Height() * 3.0);
  // In decibels against the full byte range: a mean squared error of 65.025 gives 65025 / 65.025 =
  // 1000 and so exactly 30, the bound below. A smaller error gives a larger figure, and identical
  // pictures give infinity, which passes too.
  const double psnr = 10 * std::log10(255.0 * 255.0 / mse);
  EXPECT_GT(psnr, 30.0);
  RecordProperty("psnr", std::to_string(psnr));
}

TEST(RunStick, SkipsMissingPartsButCountsTheirSections) {
  TempDir dir;
  const Bitmap source = test::MakePhotoLike(40, 40);
  const std::string logPath = CutInto(dir, source, "m.bmp", 2, 2, 0, 0);
  // Parts are numbered down each column, so column 1, row 2 of this grid is part 2. It covers the
  // lower left quarter, rows 20 to 39, which is why the black pixel is looked for in row 30.
  std::filesystem::remove(dir.File("m_1-2.bmp"));
  Recorder recorder;
  const StickResult result = RunStick(CutLogReader(logPath), recorder);
  EXPECT_EQ(recorder.Pasted, (std::vector<int>{1, 3, 4}));
  EXPECT_EQ(recorder.Sections, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(result.Canvas().Row(30)[0], 0);  // part 2's area stays black
  EXPECT_EQ(result.PartsPasted, 3);
  EXPECT_EQ(result.MissingParts, std::vector<std::string>{"m_1-2.bmp"});
}

// With no part found a stick still succeeds and lists the missing names in log order, but writing
// to a file must neither replace an existing result nor create a new one. Both are tried with one
// thread and with three.
TEST(StickMissingParts, NoPartFoundIsReportedAndTheJpegStickWritesNoFile) {
  TempDir dir;
  const std::string logPath = CutInto(dir, test::MakePhotoLike(40, 40), "g.jpg", 2, 2, 0, 0);
  for (const char* part : {"g_1-1.jpg", "g_1-2.jpg", "g_2-1.jpg", "g_2-2.jpg"}) std::filesystem::remove(dir.File(part));
  const CutLogReader log(logPath);
  const std::vector<std::string> all{"g_1-1.jpg", "g_1-2.jpg", "g_2-1.jpg", "g_2-2.jpg"};
  Recorder recorder;
  const StickResult inOrder = RunStick(log, recorder);
  EXPECT_EQ(inOrder.PartsPasted, 0);
  EXPECT_EQ(inOrder.MissingParts, all);
  EXPECT_TRUE(recorder.Pasted.empty());

  test::WriteAll(dir.File("out.jpg"), "older result");
  for (int threads : {1, 3}) {
    StickObserver quiet;
    const StickResult banded = StickToJpeg(log, dir.File("out.jpg"), quiet, threads);
    EXPECT_EQ(banded.PartsPasted, 0);
    EXPECT_EQ(banded.MissingParts, all);
    EXPECT_EQ(test::ReadAll(dir.File("out.jpg")), "older result");
    StickToJpeg(log, dir.File("new.jpg"), quiet, threads);
    EXPECT_FALSE(std::filesystem::exists(dir.File("new.jpg")));
  }
  // The result is built under a temporary name with ".tmp" in it, which must be gone even though
  // there was nothing to move into place.
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

TEST(RunStick, ADamagedPartStopsTheStick) {
  TempDir dir;
  const Bitmap source = test::MakePhotoLike(40, 40);
  const std::string logPath = CutInto(dir, source, "d.bmp", 2, 2, 0, 0);
  // Column 2, row 1 is part 3 in a grid of two rows. The file keeps the "BM" that opens a bitmap,
  // so the failure has to come from what follows it.
  test::WriteAll(dir.File("d_2-1.bmp"), "BM not a bitmap");
  Recorder recorder;
  try {
    RunStick(CutLogReader(logPath), recorder);
    // Reached only if no error was thrown. FAIL returns from the test, so the check of the pasted
    // numbers is then skipped.
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Bitmap image is not valid");
    EXPECT_EQ(e.Path(), dir.File("d_2-1.bmp"));
    EXPECT_FALSE(e.Detail().empty());
  }
  // Parts are reported once their rows are all laid: none at or after the failing one.
  EXPECT_TRUE(std::all_of(recorder.Pasted.begin(), recorder.Pasted.end(), [](int number) { return number < 3; }));
}

// The log of a .gif cut sets neither the JPEG nor the BMP flag. Parts are then reported as pasted
// without being opened, which the text put in place of the first one shows: reading it as a
// picture could not succeed.
TEST(RunStick, WithNeitherFlagReadsNoPart) {
  TempDir dir;
  const Bitmap source = test::MakePhotoLike(20, 20);
  const std::string logPath = CutInto(dir, source, "n.gif", 1, 2, 0, 0);
  test::WriteAll(dir.File("n_1-1.gif"), "not read");
  Recorder recorder;
  const StickResult result = RunStick(CutLogReader(logPath), recorder);
  EXPECT_FALSE(result.Jpeg || result.Bmp);
  EXPECT_EQ(recorder.Pasted, (std::vector<int>{1, 2}));
}

// Pins the order of precedence. A known extension wins, in upper or lower case; a missing or
// unsupported one such as .gif leaves it to the parts' format; failing that the log's flags
// decide, BMP before JPEG when both are set; with nothing to go by the answer is None.
TEST(StickFormatFor, FollowsTheConfirmedNameThenTheLog) {
  struct Case {
    const char* Path;
    // The flags as the log gives them. The first rows set them against the extension, so that
    // following the wrong one shows.
    bool Jpeg, Bmp;
    StickFormat Format;
    StickFormat Parts = StickFormat::None;
  } cases[] = {
      {"/o/x.bmp", true, false, StickFormat::Bmp},
      {"/o/x.JPG", false, true, StickFormat::Jpeg},
      {"/o/x.jpeg", false, true, StickFormat::Jpeg},
      {"/o/x", true, false, StickFormat::Jpeg},
      {"/o/x.gif", false, true, StickFormat::Bmp},
      {"/o/x.gif", false, false, StickFormat::None},
      {"/o/x", true, true, StickFormat::Bmp},
      {"/o/x.PNG", false, true, StickFormat::Png},
      {"/o/x.tiff", false, false, StickFormat::Tiff},
      {"/o/x.webp", true, false, StickFormat::Webp},
      // A name that says no format takes the parts' format before the log's flags.
      {"/o/x", false, true, StickFormat::Tiff, StickFormat::Tiff},
      {"/o/x.jpg", false, true, StickFormat::Jpeg, StickFormat::Png},
  };
  for (const auto& c : cases) EXPECT_EQ(StickFormatFor(c.Path, c.Jpeg, c.Bmp, c.Parts), c.Format) << c.Path;
}

// BMP keeps the pixels, so the file read back must equal the canvas byte for byte. The JPEG is
// only checked for its width and for being non-progressive, which is what a result whose
// progressive setting was left alone must give.
TEST(SaveStickResult, WritesTheChosenFormat) {
  TempDir dir;
  StickResult result;
  result.Picture = test::MakePhotoLike(16, 8);
  SaveStickResult(result, dir.File("r.bmp"), StickFormat::Bmp);
  const Bitmap back = ReadBmp(dir.File("r.bmp"));
  EXPECT_TRUE(std::equal(back.Bits(), back.Bits() + back.Stride() * 8, result.Canvas().Bits()));
  SaveStickResult(result, dir.File("r.jpg"), StickFormat::Jpeg);
  JpegImage jpeg;
  jpeg.LoadFromFile(dir.File("r.jpg"));
  EXPECT_EQ(jpeg.Width(), 16);
  EXPECT_FALSE(jpeg.ProgressiveEncoding());
}

// Puts both callbacks into one list with their counts, so that comparing two lists compares the
// full sequence: which section ended between which pastes, and the total reported each time.
struct Events : StickObserver {
  std::vector<std::string> Seen;
  void PartPasted(int number, int count) override {
    Seen.push_back("pasted " + std::to_string(number) + "/" + std::to_string(count));
  }
  void SectionDone(int number, int count) override {
    Seen.push_back("section " + std::to_string(number) + "/" + std::to_string(count));
  }
};

// Encodes in memory and writes the bytes through a string built from the iterator pair, which
// keeps zero bytes that a C string would end at.
void WriteJpeg(const std::string& path, const Bitmap& picture, bool progressive) {
  const auto data = EncodeJpeg(picture.Bits(), picture.Stride(), picture.Width(), picture.Height(), {90, progressive});
  test::WriteAll(path, std::string(data.begin(), data.end()));
}

// One section of a hand-made log together with the file behind it. The first five values are what
// the log says; the file's own size can be set apart from them to make the two disagree.
struct HandPart {
  // Taken into the log as they are: positions may be negative, off the canvas or near the int
  // limit.
  int Number, Left, Top, Width, Height;
  std::string File;  // empty: the file is not written
  // Zero means the logged size, decided for each side on its own.
  int FileWidth = 0, FileHeight = 0;
  bool Progressive = false;
};

// A log written by hand: parts anywhere, in any order, with files of other sizes or none.
std::string HandLog(const TempDir& dir, int width, int height, int count, const std::vector<HandPart>& parts) {
  // The count is passed separately from the list so that the log can claim more parts than it has
  // sections for. Lines end in CR LF and the header marks the parts as JPEG.
  std::string text = "[COMMON]\r\nAbout=Tarvik_for_Stick\r\n[FROM]\r\nFileName=hand.jpg\r\nIts_JPG=1\r\nImageHeight=" +
                     std::to_string(height) + "\r\nImageWidth=" + std::to_string(width) +
                     "\r\n[TO]\r\nCountFiles=" + std::to_string(count) + "\r\n";
  for (const auto& p : parts) {
    // A part without a file gets a name made from its number. The names must differ, because a log
    // that names one file twice is refused before missing files come into play.
    const std::string name = p.File.empty() ? "none_" + std::to_string(p.Number) + ".jpg" : p.File;
    text += "[FILE_" + std::to_string(p.Number) + "]\r\nFileName=" + name + "\r\nImageTop=" + std::to_string(p.Top) +
            "\r\nImageLeft=" + std::to_string(p.Left) + "\r\nImageHeight=" + std::to_string(p.Height) +
            "\r\nImageWidth=" + std::to_string(p.Width) + "\r\n";
    if (!p.File.empty()) {
      WriteJpeg(
          dir.File(p.File),
          test::MakePhotoLike(p.FileWidth ? p.FileWidth : p.Width, p.FileHeight ? p.FileHeight : p.Height, p.Number),
          p.Progressive);
    }
  }
  test::WriteAll(dir.File("hand_LOG_for_Stick.ini"), text);
  return dir.File("hand_LOG_for_Stick.ini");
}

// StickInOrder is the reference: it lays the parts one by one, and SaveStickResult then writes its
// canvas. The banded stick, which works with several threads and never holds the whole picture,
// must give the same file bytes, observer calls and missing names however the rows are split.
TEST(StickToFile, WritesTheBytesOfAStickInOrderThenSaved) {
  struct Case {
    const char* What;
    std::function<std::string(const TempDir&)> Log;
  } cases[] = {
      {"jpeg cut with overlaps",
       [](const TempDir& d) { return CutInto(d, test::MakePhotoLike(90, 170, 2), "o.jpg", 3, 2, 5, 4); }},
      {"columns past the edge",
       [](const TempDir& d) { return CutInto(d, test::MakePhotoLike(10, 12), "e.jpg", 2, 7, 0, 0); }},
      {"bmp parts", [](const TempDir& d) { return CutInto(d, test::MakePhotoLike(101, 137, 3), "b.bmp", 3, 3, 2, 1); }},
      {"overlaps wider than a tile",
       [](const TempDir& d) { return CutInto(d, test::MakePhotoLike(50, 40), "w.bmp", 3, 4, 30, 25); }},
      {"hand-written log",
       [](const TempDir& d) {
         // Twelve parts are claimed but sections 4 and 12 do not exist, so gaps in the numbers are
         // covered too. Part 2 shows 40x70 of its 50x90 pixels, and part 5 ends at 100 by 320 on a
         // canvas of 80 by 300. For part 7 the right edge, 2147483000 + 1000, is 353 past the
         // largest int, so left + width must not be computed in int. Where parts overlap, the
         // later one in the log has to end on top even if it lies higher on the canvas.
         return HandLog(d, 80, 300, 12,
                        {
                            {1, 0, 150, 80, 150, "low.jpg"},
                            {2, -10, -20, 50, 90, "corner.jpg"},            // reaches past the top left
                            {3, 0, 100, 80, 80, "over.jpg"},                // lies above part 1, over it
                            {5, 60, 280, 40, 40, "out.jpg"},                // reaches past the bottom right
                            {6, 1000, 10, 20, 20, "off.jpg"},               // off the canvas, still read
                            {7, 2147483000, 5, 1000, 10, "far.jpg"},        // a position near the int limit
                            {8, 10, 10, 40, 40, "small.jpg", 20, 20},       // its file is smaller than logged
                            {9, 5, 5, 30, 30, ""},                          // its file is missing
                            {10, 3, 290, 20, 5, "tall.jpg", 30, 60},        // its file is larger than logged
                            {11, 20, 60, 30, 200, "last.jpg", 0, 0, true},  // last read, progressive
                        });
       }},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const CutLogReader log(c.Log(dir));
    ASSERT_EQ(log.View().Acceptance, CutLogAcceptance::Accepted) << c.What;
    // Both the streamed sticks and the ones held in memory are compared with this one run, so a
    // change to the reference moves all expectations together.
    Events inOrder;
    const StickResult expected = test::StickInOrder(log, inOrder);
    // Held in memory, the streamed stick lays the same canvas and reports the same.
    for (const auto& [threads, band] : {std::pair{1, 0}, std::pair{3, 7}}) {
      Events held;
      const StickResult inMemory = RunStick(log, held, {.Threads = threads, .BandRows = band});
      EXPECT_EQ(held.Seen, inOrder.Seen) << c.What << " " << threads;
      ASSERT_EQ(inMemory.Canvas().Height(), expected.Canvas().Height()) << c.What;
      EXPECT_TRUE(std::equal(expected.Canvas().Bits(),
                             expected.Canvas().Bits() + expected.Canvas().Stride() * expected.Canvas().Height(),
                             inMemory.Canvas().Bits()))
          << c.What << " " << threads << " " << band;
    }
    for (const StickFormat format : {StickFormat::Jpeg, StickFormat::Bmp}) {
      // The names "expected" and "banded" have no extension: the format comes from the argument
      // alone.
      SaveStickResult(expected, dir.File("expected"), format);
      // Band heights that do not fit the picture are the point. For the 170 rows of the first
      // case, 7 goes 24 times and leaves 2 rows, 64 goes twice and leaves 42, and 1 splits at each
      // row. The same target is used throughout, so later rounds also replace a finished file.
      for (const auto& [threads, band] : {std::pair{1, 0}, std::pair{2, 1}, std::pair{3, 7}, std::pair{2, 64}}) {
        Events banded;
        StickOptions options;
        options.Threads = threads;
        options.BandRows = band;
        const StickResult result = StickToFile(log, dir.File("banded"), format, banded, options);
        const std::string shown = std::string(c.What) + (format == StickFormat::Bmp ? " bmp " : " jpeg ") +
                                  std::to_string(threads) + " " + std::to_string(band);
        EXPECT_EQ(test::ReadAll(dir.File("banded")), test::ReadAll(dir.File("expected"))) << shown;
        EXPECT_EQ(banded.Seen, inOrder.Seen) << shown;
        EXPECT_EQ(result.PartsPasted, expected.PartsPasted) << shown;
        EXPECT_EQ(result.MissingParts, expected.MissingParts) << shown;
        EXPECT_EQ(result.Progressive, expected.Progressive) << shown;
        // A stick into a file hands back its counts and names without a canvas; the pixels are
        // only in the file.
        EXPECT_TRUE(result.Canvas().Empty());
      }
    }
  }
}

// A damaged part must give the same error text whether the parts are read one after the other or
// by several threads. When two are bad, the one first in the log has to be reported, even if a
// thread meets the other one earlier.
TEST(StickToFile, ADamagedPartFailsAsInOrderAndLeavesNoFile) {
  TempDir dir;
  const std::string logPath = CutInto(dir, test::MakePhotoLike(64, 200), "d.jpg", 4, 1, 0, 0);
  // Read before any damage and from part 3, which both cases leave alone, so it is a whole JPEG to
  // cut short later.
  const std::string good = test::ReadAll(dir.File("d_1-3.jpg"));
  struct Case {
    const char* What;
    std::function<void()> Damage;
  } cases[] = {
      {"not a JPEG, and an empty one before it",
       [&] {
         test::WriteAll(dir.File("d_1-4.jpg"), "\xFF\xD8 damaged");
         test::WriteAll(dir.File("d_1-2.jpg"), "");
       }},
      // Its rows are read band by band: the failure comes once some have been laid.
      {"data cut short", [&] { test::WriteAll(dir.File("d_1-2.jpg"), good.substr(0, good.size() * 2 / 3)); }},
  };
  // The damage adds up, as the cases share one folder: part 4 stays bad in the second case, while
  // part 2 is overwritten with the shortened data. Part 2 is therefore the expected culprit both
  // times, and the order of the cases matters.
  for (const auto& c : cases) {
    c.Damage();
    test::WriteAll(dir.File("out.jpg"), "older result");
    const CutLogReader log(logPath);
    // Stays empty if the reference stick throws nothing; the assertion after it then stops the
    // test instead of comparing against an empty text.
    std::string expected;
    try {
      StickObserver quiet;
      test::StickInOrder(log, quiet);
    } catch (const Error& e) {
      expected = ErrorReportText(e);
      EXPECT_EQ(e.Path(), dir.File("d_1-2.jpg")) << c.What;  // first in log order
    }
    ASSERT_FALSE(expected.empty()) << c.What;
    for (int threads : {1, 3}) {
      try {
        StickObserver quiet;
        StickOptions options;
        options.Threads = threads;
        // The parts are 50 rows high, so bands of 5 rows split each of them and the shortened one
        // can fail after some of its rows have gone into the output.
        options.BandRows = 5;
        StickToFile(log, dir.File("out.jpg"), StickFormat::Jpeg, quiet, options);
        ADD_FAILURE() << c.What << ": no error";
      } catch (const Error& e) {
        EXPECT_EQ(ErrorReportText(e), expected) << c.What;
      }
      EXPECT_EQ(test::ReadAll(dir.File("out.jpg")), "older result");
      for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
      }
    }
  }
}

// A stick stopped midway (the window's stop: an exception from the observer) leaves an older
// result of that name as it was, in every way it writes.
TEST(StickToFile, AStoppedStickLeavesTheOlderResult) {
  TempDir dir;
  const std::string logPath = CutInto(dir, test::MakePhotoLike(64, 64), "s.jpg", 2, 2, 0, 0);
  // Throws from the callback of the third of four parts, when the output has been started but is
  // not complete.
  struct Stopper : StickObserver {
    void PartPasted(int number, int) override {
      if (number == 3) throw Error("stopped");
    }
  };
  const CutLogReader log(logPath);
  for (const char* out : {"out.jpg", "out.bmp"}) {
    // Both formats are tried with and without the lossless option, so that each way of writing
    // meets the same stop.
    for (const bool lossless : {false, true}) {
      SCOPED_TRACE(std::string(out) + (lossless ? ", lossless" : ""));
      test::WriteAll(dir.File(out), "older result");
      Stopper stopper;
      StickOptions options;
      options.Lossless = lossless;
      EXPECT_THROW(StickToFile(log, dir.File(out), StickFormatOfName(out), stopper, options), Error);
      EXPECT_EQ(test::ReadAll(dir.File(out)), "older result");
    }
  }
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
    // The directory iterator leaves out "." and "..", so a name that starts with a dot can only be
    // a temporary left behind.
    EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
  }
}

TEST(StickToFile, WithNeitherFlagWritesTheBlackCanvasAndReportsAsInOrder) {
  TempDir dir;
  const std::string logPath = CutInto(dir, test::MakePhotoLike(20, 20), "n.gif", 1, 2, 0, 0);
  test::WriteAll(dir.File("n_1-1.gif"), "not read");
  const CutLogReader log(logPath);
  Events inOrder, banded;
  const StickResult expected = test::StickInOrder(log, inOrder);
  SaveStickResult(expected, dir.File("expected.bmp"), StickFormat::Bmp);
  // The caller gives the format, so a file is written although the log has neither flag. No part
  // is opened, which leaves the canvas black, and the calls are those of an ordinary stick.
  StickToFile(log, dir.File("banded.bmp"), StickFormat::Bmp, banded);
  EXPECT_EQ(test::ReadAll(dir.File("banded.bmp")), test::ReadAll(dir.File("expected.bmp")));
  EXPECT_EQ(banded.Seen, inOrder.Seen);
}

// The names in a folder, sorted, because directory iteration has no fixed order. Two lists taken
// before and after a run are equal when it neither added nor removed an entry; changed contents do
// not show.
std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Every name a cut accepts sticks back: the log holds the name's bytes so the stick finds them.
TEST(RunStick, NamesOfAnyBytesStickBack) {
  // The first name is not valid UTF-8. The second and third are a pair: the bytes C2 A8 of the
  // third, read as Windows-1251, spell the second, so a log that settled on one reading could mix
  // them up. The last one holds characters with a meaning in INI files.
  for (const std::string& name : {std::string("caf\xE9"), std::string("ВЁ"), std::string("\xC2\xA8"),
                                  std::string("a\tb"), std::string("日本 фото"), std::string("x=y;[z]")}) {
    for (const std::string& folder : {std::string("out"), std::string("Фото 日本")}) {
      TempDir dir;
      ::mkdir(dir.File(folder).c_str(), 0755);
      const Bitmap source = test::MakePhotoLike(30, 20);
      // Built here and not by CutInto, because the target is a subfolder whose own name is also
      // under test. The folder is passed with its closing slash.
      CutRequest request;
      request.SourcePath = "/pics/" + name + ".bmp";
      request.Source = HeldPicture{&source};
      request.Grid = *MakeTileGrid(30, 20, 2, 2, 0, 0);
      request.TargetFolder = dir.File(folder + "/");
      request.WriteLog = true;
      CutObserver quiet;
      const CutResult cut = RunCut(request, quiet);
      Recorder recorder;
      const CutLogReader log(cut.LogPath);
      const StickResult result = RunStick(log, recorder);
      EXPECT_EQ(recorder.Pasted, (std::vector<int>{1, 2, 3, 4})) << name << " in " << folder;
      EXPECT_TRUE(
          std::equal(result.Canvas().Bits(), result.Canvas().Bits() + result.Canvas().Stride() * 20, source.Bits()))
          << name;
      // The log's view gives the name as text for display, which for bytes that are not UTF-8
      // differs from the bytes used to find the files.
      EXPECT_EQ(log.View().FileName, FileNameText(name + ".bmp")) << name;
    }
  }
}

TEST(RunStick, APartOutsideTheLogsFolderIsAMissingPart) {
  TempDir dir;
  const Bitmap source = test::MakePhotoLike(40, 30);
  ::mkdir(dir.File("parts").c_str(), 0755);
  // A valid picture of the canvas's size. If a link to it were followed, its pixels would show up
  // and the check for an all-zero canvas would fail.
  WriteBmp(dir.File("outside.bmp"), test::MakePhotoLike(40, 30, 9));
  test::WriteAll(dir.File("parts/link_LOG_for_Stick.ini"),
                 test::ReadAll(test::TestDataDir() + "hostile/link_LOG_for_Stick.ini"));
  for (const std::string& target :
       {dir.File("outside.bmp"), std::string("/etc/shadow"), std::string("../outside.bmp")}) {
    // Removing a name that does not exist is no error, so the first round passes here as well. The
    // later ones need it, since symlink fails when the name is taken.
    std::filesystem::remove(dir.File("parts/link.bmp"));
    ASSERT_EQ(::symlink(target.c_str(), dir.File("parts/link.bmp").c_str()), 0);
    Recorder recorder;
    const StickResult result = RunStick(CutLogReader(dir.File("parts/link_LOG_for_Stick.ini")), recorder);
    EXPECT_TRUE(recorder.Pasted.empty()) << target;
    EXPECT_TRUE(std::all_of(result.Canvas().Bits(), result.Canvas().Bits() + result.Canvas().Stride() * 30,
                            [](std::uint8_t b) { return b == 0; }))
        << target;
  }
  std::filesystem::remove(dir.File("parts/link.bmp"));
  // A named pipe in the part's place. Opening one for reading normally waits until someone opens
  // it for writing, which nobody does here, so a stick that opened it that way would hang the
  // test.
  ASSERT_EQ(::mkfifo(dir.File("parts/link.bmp").c_str(), 0644), 0);
  Recorder recorder;
  RunStick(CutLogReader(dir.File("parts/link_LOG_for_Stick.ini")), recorder);
  EXPECT_TRUE(recorder.Pasted.empty());
}

TEST(RunStick, AJpegPartWhoseDataEndsEarlyFailsTheStick) {
  TempDir dir;
  const std::string logPath = CutInto(dir, test::MakePhotoLike(64, 64), "t.jpg", 2, 2, 0, 0);
  const std::string part = test::ReadAll(dir.File("t_2-1.jpg"));
  // FF DA is the JPEG marker that starts the scan. Cutting halfway between it and the end keeps
  // the headers whole, so the size is read without trouble and only the pixel data runs out. With
  // the marker at 600 in a file of 2600 bytes, 1600 are kept.
  const std::size_t scan = part.find("\xFF\xDA");
  test::WriteAll(dir.File("t_2-1.jpg"), part.substr(0, scan + (part.size() - scan) / 2));
  const CutLogReader log(logPath);
  for (const bool toFile : {false, true}) {
    try {
      StickObserver quiet;
      if (toFile) {
        StickToJpeg(log, dir.File("r.jpg"), quiet);
      } else {
        RunStick(log, quiet);
      }
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_TRUE(test::IsJpegErrorMessage(e.what())) << e.what();
      // rfind from position 0 compares only the start of the text, which leaves open the row at
      // which the data ended.
      EXPECT_EQ(e.Detail().rfind(dir.File("t_2-1.jpg") + ": Premature end of JPEG file, the data ends at row ", 0), 0u)
          << e.Detail();
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir.File("r.jpg")));
}

TEST(StickToFile, RefusesToWriteOverItsOwnInputOrATargetInUse) {
  TempDir dir;
  const std::string logPath = CutInto(dir, test::MakePhotoLike(40, 40), "s.jpg", 2, 2, 0, 0);
  const CutLogReader log(logPath);
  const auto before = NamesIn(dir.Path());
  // The two kinds of input a stick has, its log and a part. Writing to either would destroy what
  // is being read, so the refusal must come before the target is touched.
  for (const std::string& out : {logPath, dir.File("s_1-2.jpg")}) {
    const std::string part = test::ReadAll(dir.File("s_1-2.jpg"));
    try {
      StickObserver quiet;
      StickToJpeg(log, out, quiet);
      ADD_FAILURE() << out;
    } catch (const RunRefused& e) {
      EXPECT_EQ(e.what(), "Файл " + out + " - это LOG-файл склейки или одна из его частей. Выберите другое имя ...");
    }
    EXPECT_EQ(test::ReadAll(dir.File("s_1-2.jpg")), part);
  }
  {
    // The lock is taken on the name without an extension, so it stands in the way of both r.jpg
    // and r.bmp. It is released at the end of the block, before the folder is listed again, and
    // must leave no file of its own there.
    const TargetLock held(dir.Path(), "r");
    StickObserver quiet;
    EXPECT_THROW(StickToJpeg(log, dir.File("r.jpg"), quiet), RunRefused);
    StickResult result;
    result.Picture = Bitmap(4, 4);
    EXPECT_THROW(SaveStickResult(result, dir.File("r.bmp"), StickFormat::Bmp), RunRefused);
  }
  EXPECT_EQ(NamesIn(dir.Path()), before);
  // A canvas its parts cannot cover is refused before anything is allocated or written.
  const CutLogReader hostile(test::TestDataDir() + "hostile/canvas1e9x1_LOG_for_Stick.ini");
  StickObserver quiet;
  EXPECT_THROW(RunStick(hostile, quiet), RunRefused);
  EXPECT_THROW(StickToJpeg(hostile, dir.File("h.jpg"), quiet), RunRefused);
  EXPECT_EQ(NamesIn(dir.Path()), before);
}

TEST(StickToFile, RefusesACanvasItsPartsFoundPaintAlmostNothingOf) {
  // Four parts logged as quarters of a canvas; only the first has a file, of the given size.
  const struct {
    const char* What;
    // The limit is a 64th of the canvas: 2100 * 2100 / 64 is about 68,906 pixels. A file of
    // 200x200 paints 40,000 and is refused, one of 300x300 paints 90,000 and passes. At 2000x2000
    // the canvas is small enough that the rule does not apply, so even 16x16 will do.
    int Canvas;
    int FileSide;
    bool Refused;
  } cases[] = {
      {"huge logged parts of tiny files", 2100, 16, true},
      {"a part of less than a 64th found", 2100, 200, true},
      {"a part of a 64th found, the rest missing", 2100, 300, false},
      {"a small canvas is not measured", 2000, 16, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TempDir dir;
    // The four logged quarters fill the canvas exactly, so the rule that compares the canvas with
    // its logged parts has nothing to object to, and only the files found can cause the refusal.
    const int half = c.Canvas / 2;
    const std::string logPath = HandLog(dir, c.Canvas, c.Canvas, 4,
                                        {{1, 0, 0, half, half, "p1.jpg", c.FileSide, c.FileSide},
                                         {2, half, 0, half, half, ""},
                                         {3, 0, half, half, half, ""},
                                         {4, half, half, half, half, ""}});
    const CutLogReader log(logPath);
    const auto before = NamesIn(dir.Path());
    StickObserver quiet;
    if (c.Refused) {
      EXPECT_THROW(RunStick(log, quiet), RunRefused);
      EXPECT_THROW(StickToFile(log, dir.File("r.bmp"), StickFormat::Bmp, quiet), RunRefused);
      EXPECT_EQ(NamesIn(dir.Path()), before);
    } else {
      EXPECT_EQ(StickToFile(log, dir.File("r.bmp"), StickFormat::Bmp, quiet).PartsPasted, 1);
      EXPECT_EQ(ReadBmp(dir.File("r.bmp")).Width(), c.Canvas);
    }
  }
}

// Every mention of a part is read again, so a log naming one file twice is refused by every
// stick (in memory, into a file, lossless or not, before the name is known) before any is read.
TEST(StickToFile, RefusesALogNamingOnePartTwice) {
  TempDir dir;
  // Both sections share one file name at different places, side by side on the canvas, so the
  // repeated name is the only thing wrong with the log.
  const std::string logPath = HandLog(dir, 64, 32, 2, {{1, 0, 0, 32, 32, "p.jpg"}, {2, 32, 0, 32, 32, "p.jpg"}});
  const CutLogReader log(logPath);
  const auto before = NamesIn(dir.Path());
  StickObserver quiet;
  for (const bool lossless : {false, true}) {
    SCOPED_TRACE(lossless);
    try {
      RunStick(log, quiet, {.Lossless = lossless});
      ADD_FAILURE() << "no refusal";
    } catch (const RunRefused& e) {
      EXPECT_STREQ(e.what(), "Некорректные данные. Исправьте ...");
      EXPECT_EQ(e.Detail(), "the log names p.jpg more than once");
    }
    EXPECT_THROW(StickToFile(log, dir.File("r.jpg"), StickFormat::Jpeg, quiet, {.Lossless = lossless}), RunRefused);
    // The refusal comes from the constructor. The limits are far below this picture, which has 64
    // * 32 = 2048 pixels and 6144 bytes, so it cannot be held in memory and the path that writes
    // to a file is taken.
    EXPECT_THROW(PendingStick(log, dir.Path(), quiet, lossless, PictureLimits{.MaxPixels = 100, .MemoryBytes = 300}),
                 RunRefused);
  }
  EXPECT_EQ(NamesIn(dir.Path()), before);
}

// A log of JPEG parts written by hand, the names as given; no file is made.
std::string PartsLog(const std::string& folder, int width, int height, const std::vector<HandPart>& parts) {
  // Unlike HandLog, the count is the number of sections, and names go in untouched, even ones that
  // are no plain file name. The folder is joined by simple concatenation, so it must end in a
  // slash.
  std::string text = "[COMMON]\r\nAbout=Tarvik_for_Stick\r\n[FROM]\r\nFileName=hand.jpg\r\nIts_JPG=1\r\nImageHeight=" +
                     std::to_string(height) + "\r\nImageWidth=" + std::to_string(width) +
                     "\r\n[TO]\r\nCountFiles=" + std::to_string(parts.size()) + "\r\n";
  for (const auto& p : parts) {
    text += "[FILE_" + std::to_string(p.Number) + "]\r\nFileName=" + p.File + "\r\nImageTop=" + std::to_string(p.Top) +
            "\r\nImageLeft=" + std::to_string(p.Left) + "\r\nImageHeight=" + std::to_string(p.Height) +
            "\r\nImageWidth=" + std::to_string(p.Width) + "\r\n";
  }
  test::WriteAll(folder + "hand_LOG_for_Stick.ini", text);
  return folder + "hand_LOG_for_Stick.ini";
}

// Each way a stick starts refuses the log with this detail, and nothing is written.
void ExpectEveryStickRefuses(const std::string& logPath, const std::string& detail) {
  const CutLogReader log(logPath);
  const std::string folder = FolderPart(logPath);
  const auto before = NamesIn(folder);
  StickObserver quiet;
  // The lambdas hold references to the locals above, which outlive the list. A new way to start a
  // stick belongs here as well, or the refusals would go untested for it.
  const std::vector<std::function<void()>> sticks = {
      [&] { RunStick(log, quiet); },
      [&] { RunStick(log, quiet, {.Lossless = true}); },
      [&] { StickToFile(log, folder + "r.jpg", StickFormat::Jpeg, quiet); },
      [&] { StickToFile(log, folder + "r.jpg", StickFormat::Jpeg, quiet, {.Lossless = true}); },
      [&] { PendingStick(log, folder, quiet, false, PictureLimits{.MaxPixels = 100, .MemoryBytes = 300}); },
  };
  for (std::size_t i = 0; i < sticks.size(); ++i) {
    try {
      sticks[i]();
      ADD_FAILURE() << "stick " << i << ": no refusal";
    } catch (const RunRefused& e) {
      EXPECT_STREQ(e.what(), "Некорректные данные. Исправьте ...") << i;
      EXPECT_EQ(e.Detail(), detail) << i;
    }
  }
  EXPECT_EQ(NamesIn(folder), before);
}

// One file under two names is one part file, told apart by device and inode once opened: a
// log of 5,000 links to one picture cost minutes and a gigabyte. Refused naming both.
TEST(StickToFile, RefusesALogNamingOneFileUnderTwoNames) {
  const std::string ya = "\xD0\xAF.jpg";  // "Я.jpg"
  // The UTF-8 bytes D0 AF of the letter, read as two Windows-1251 characters and written out again
  // in UTF-8: a different text that can still lead to the same file.
  const std::string yaAsCp1251 = Cp1251ToUtf8("\xD0\xAF") + ".jpg";
  struct Case {
    const char* What;
    std::string File;                               // on disk
    // Raw bytes, not text. In the last case DF is the letter in Windows-1251 and is not valid
    // UTF-8, which makes the log a Windows-1251 one; D0 AF beside it is then shown as two letters,
    // though the file on disk has just those bytes.
    std::string First, Second;                      // as the log holds them
    std::function<void(const std::string&)> Alias;  // makes the second name, given the folder
    std::string FirstText, SecondText;              // as the detail names them
  } cases[] = {
      {"a symbolic link beside it", "p.jpg", "p.jpg", "q.jpg",
       [](const std::string& f) { ASSERT_EQ(::symlink("p.jpg", (f + "q.jpg").c_str()), 0); }, "p.jpg", "q.jpg"},
      {"a hard link", "p.jpg", "p.jpg", "q.jpg",
       [](const std::string& f) { ASSERT_EQ(::link((f + "p.jpg").c_str(), (f + "q.jpg").c_str()), 0); }, "p.jpg",
       "q.jpg"},
      {"a UTF-8 name and its Windows-1251 reading, in a UTF-8 log", ya, ya, yaAsCp1251, {}, ya, yaAsCp1251},
      {"a name's Windows-1251 bytes and its UTF-8 bytes, in a Windows-1251 log",
       ya,
       "\xDF.jpg",
       "\xD0\xAF.jpg",
       {},
       ya,
       yaAsCp1251},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TempDir dir;
    WriteJpeg(dir.File(c.File), test::MakePhotoLike(32, 32), false);
    // Empty for the two encoding cases, where the two names already lead to one file. An empty
    // std::function throws when called, so the test is needed.
    if (c.Alias) c.Alias(dir.Path());
    const std::string log = PartsLog(dir.Path(), 64, 32, {{1, 0, 0, 32, 32, c.First}, {2, 32, 0, 32, 32, c.Second}});
    ExpectEveryStickRefuses(log, "the log names one file twice, as " + c.FirstText + " and as " + c.SecondText);
  }
}

// A part named by a path is the log's fault, not a part left black without a word. "\" is part
// of a Linux name: such a part is looked for beside the log and, missing, named so.
TEST(StickToFile, RefusesAPartNamedByAPath) {
  TempDir dir;
  ::mkdir(dir.File("parts").c_str(), 0755);
  ::mkdir(dir.File("parts/sub").c_str(), 0755);
  // Real pictures are put where several of the paths lead, so those names are refused for their
  // form and not because nothing was found.
  for (const char* file : {"x.jpg", "parts/p.jpg", "parts/sub/x.jpg"}) {
    WriteJpeg(dir.File(file), test::MakePhotoLike(32, 32), false);
  }
  // Covers a way up, an absolute path, a folder below and a "./" in front of a valid part, as well
  // as names that mean a folder and no file. The first section is sound, so the detail must point
  // at FILE_2.
  for (const std::string& name : {std::string("../x.jpg"), dir.File("x.jpg"), std::string(".."), std::string("."),
                                  std::string("sub/x.jpg"), std::string("./p.jpg"), std::string("sub/")}) {
    SCOPED_TRACE(name);
    const std::string log =
        PartsLog(dir.File("parts/"), 64, 32, {{1, 0, 0, 32, 32, "p.jpg"}, {2, 32, 0, 32, 32, name}});
    ExpectEveryStickRefuses(log, "the part name \"" + name + "\" of FILE_2 is not a plain file name");
  }
  const CutLogReader log(
      PartsLog(dir.File("parts/"), 64, 32, {{1, 0, 0, 32, 32, "p.jpg"}, {2, 32, 0, 32, 32, "sub\\x.jpg"}}));
  StickObserver quiet;
  // parts/sub/x.jpg does exist, so a stick that took the backslash for a separator would paste two
  // parts. One pasted and one missing shows that it was kept as part of the name.
  const StickResult result = RunStick(log, quiet);
  EXPECT_EQ(result.PartsPasted, 1);
  EXPECT_EQ(result.MissingParts, std::vector<std::string>{"sub\\x.jpg"});
}

// A canvas far larger than its logged parts: two small parts 140,000 pixels apart made a
// 160000x160000 stick of minutes. Refused naming the ratio unless the user allowed it; the
// parts found must still paint a 64th of it.
TEST(StickToFile, RefusesACanvasFarLargerThanItsPartsUnlessAllowed) {
  const struct {
    const char* What;
    // The ratio is canvas area to logged area, at most 4. Two parts of 20000x20000 on
    // 160000x160000 give 32. On 2100x2100 a part of 1050x1050 gives exactly 4 and passes, while
    // 1049x1050 gives 4.004, shown rounded up as 4.1. Overlapping parts are added up: twice
    // 800x800 gives 3.4, where counting the area once would give 6.9. What lies outside is left
    // out: 1050x1050 at 1100 shows 1000x1000 and gives 4.41, shown as 4.5.
    int Width, Height;
    std::vector<HandPart> Parts;  // p1.jpg is 300x300; other names are missing
    std::string Detail;           // empty: not sparse
    bool Stuck;                   // when allowed; else the parts found paint too little
  } cases[] = {
      {"two parts 140,000 pixels apart",
       160000,
       160000,
       {{1, 0, 0, 20000, 20000, "a.jpg"}, {2, 140000, 140000, 20000, 20000, "b.jpg"}},
       "a canvas of 160000x160000, 32 times the area of its logged parts (at most 4)",
       false},
      {"half the canvas, a part missing",
       2100,
       2100,
       {{1, 0, 0, 1049, 1050, "p1.jpg"}, {2, 1049, 1050, 1051, 1050, "none.jpg"}},
       "",
       true},
      {"one part of just under a quarter",
       2100,
       2100,
       {{1, 1051, 1050, 1049, 1050, "p1.jpg"}},
       "a canvas of 2100x2100, 4.1 times the area of its logged parts (at most 4)",
       true},
      {"one part of a quarter", 2100, 2100, {{1, 1050, 1050, 1050, 1050, "p1.jpg"}}, "", true},
      {"parts logged over each other count each",
       2100,
       2100,
       {{1, 1300, 1300, 800, 800, "p1.jpg"}, {2, 1300, 1300, 800, 800, "none.jpg"}},
       "",
       true},
      {"a part reaching past the canvas counts what lies on it",
       2100,
       2100,
       {{1, 1100, 1100, 1050, 1050, "p1.jpg"}},
       "a canvas of 2100x2100, 4.5 times the area of its logged parts (at most 4)",
       true},
      {"no part on the canvas",
       4000,
       4000,
       {{1, -4000, 0, 4000, 4000, "p1.jpg"}},
       "a canvas of 4000x4000 on which no logged part lies",
       false},
      {"a canvas of 2048x2048 is not measured", 2048, 2048, {{1, 1100, 1100, 948, 948, "p1.jpg"}}, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TempDir dir;
    WriteJpeg(dir.File("p1.jpg"), test::MakePhotoLike(300, 300), false);
    const std::string logPath = PartsLog(dir.Path(), c.Width, c.Height, c.Parts);
    const CutLogReader log(logPath);
    const std::optional<SparseCanvas> sparse = FindSparseCanvas(log);
    // Asserted because the value is used below, and because an unexpected verdict would make the
    // rest of the case meaningless.
    ASSERT_EQ(sparse.has_value(), !c.Detail.empty());
    if (sparse) {
      EXPECT_EQ(SparseCanvasDetail(*sparse), c.Detail);
      ExpectEveryStickRefuses(logPath, c.Detail);
    }
    StickObserver quiet;
    if (c.Stuck) {
      // Allowing a sparse canvas lifts only the first rule. These cases pass the second as well,
      // since the 300x300 file paints 90,000 pixels, more than a 64th of 2100x2100.
      EXPECT_EQ(StickToFile(log, dir.File("r.bmp"), StickFormat::Bmp, quiet, {.SparseOk = true}).PartsPasted, 1);
      EXPECT_EQ(ReadBmp(dir.File("r.bmp")).Width(), c.Width);
      // The window, once the user said yes.
      EXPECT_EQ(PendingStick(log, dir.Path(), quiet, false, PictureLimits{}, true).Result().PartsPasted, 1);
    } else {
      // Either the files are missing or the part lies wholly off the canvas, so nothing is painted
      // and permission does not help.
      EXPECT_THROW(StickToFile(log, dir.File("r.bmp"), StickFormat::Bmp, quiet, {.SparseOk = true}), RunRefused);
    }
  }
}

// Every log a cut writes keeps well inside the rule: without "cover all" the grid leaves less
// than half a step uncovered along each side.
TEST(FindSparseCanvas, NoLogACutWritesIsSparse) {
  TempDir dir;
  // All pairs of these counts are tried on sizes that have more pixels than the 2048x2048 canvas
  // that goes unmeasured. The closest is 1000 * 4195 = 4,195,000 against 4,194,304; a smaller size
  // would pass without testing anything.
  const int counts[] = {1, 2, 3, 4, 5, 7, 9, 13, 21};
  for (const auto& [width, height] : {std::pair{2049, 2049}, std::pair{4097, 2050}, std::pair{10007, 3001},
                                      std::pair{100003, 61}, std::pair{1000, 4195}}) {
    for (int rows : counts) {
      for (int cols : counts) {
        const auto grid = MakeTileGrid(width, height, rows, cols, 0, 0);
        if (!grid) continue;
        // The log is built with the cut log's own functions and no picture is cut, so even the
        // largest sizes need no pixels and no part files.
        CutLogHead head;
        head.Enabled = true;
        head.SourcePath = "/pics/s.bmp";
        head.SourceExt = ".bmp";
        head.ImageWidth = width;
        head.ImageHeight = height;
        head.TargetFolder = dir.Path();
        head.CountCol = grid->CountCol;
        head.CountRow = grid->CountRow;
        CutLog cutLog = BeginCutLog(head);
        // Columns outside and rows inside, the order in which the parts of a cut are numbered.
        // AddCutLogPart is given no number, so the order of the calls has to be right.
        for (int col = 1; col <= grid->CountCol; ++col) {
          for (int row = 1; row <= grid->CountRow; ++row) {
            AddCutLogPart(cutLog, dir.File(PartListName("s", col, row, ".bmp")), GridPartAt(*grid, col, row));
          }
        }
        SaveCutLog(cutLog, dir.File("s_LOG_for_Stick.ini"));
        const CutLogReader log(dir.File("s_LOG_for_Stick.ini"));
        EXPECT_FALSE(FindSparseCanvas(log)) << width << "x" << height << " in " << rows << "x" << cols;
      }
    }
  }
}

// A stick too large to hold is written into its log's folder as it goes; saved into another
// folder it is moved there, not stuck again.
TEST(PendingStick, SavedIntoAnotherFolderIsMovedNotStuckAgain) {
  TempDir dir;
  const std::string logPath = CutInto(dir, test::MakePhotoLike(60, 40), "m.bmp", 2, 3, 0, 0);
  const CutLogReader log(logPath);
  std::filesystem::create_directories(dir.File("other"));
  Recorder recorder;
  // The canvas needs at least 60 * 40 * 3 = 7200 bytes, more than the 300 allowed, so the
  // constructor sticks straight into a file in the log's folder. That is why all six parts are
  // already reported on the next line.
  PendingStick stick(log, dir.Path(), recorder, false, PictureLimits{.MemoryBytes = 300});
  ASSERT_EQ(recorder.Pasted.size(), 6u);
  // Saving takes two steps: TargetFor judges the name, and SaveAs is given the target it returned
  // once the verdict is Ready.
  const StickTarget target = stick.TargetFor(dir.File("other/m.bmp"));
  ASSERT_EQ(target.Answer, StickTarget::Verdict::Ready);
  stick.SaveAs(target, recorder);
  EXPECT_EQ(recorder.Pasted.size(), 6u);  // no second stick
  StickObserver quiet;
  StickToFile(log, dir.File("direct.bmp"), StickFormat::Bmp, quiet);
  EXPECT_EQ(test::ReadAll(dir.File("other/m.bmp")), test::ReadAll(dir.File("direct.bmp")));
  // Nothing is left behind in the log's folder: neither the result nor a temporary.
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
    const std::string name = entry.path().filename();
    // The parts and the log start with "m_"; "other" and "direct.bmp" were made by the test
    // itself.
    EXPECT_TRUE(name == "other" || name == "direct.bmp" || name.find("m_") == 0) << name;
  }
}

TEST(StickToFile, AKilledStickLeavesNoFile) {
  TempDir dir;
  const std::string logPath = CutInto(dir, test::MakePhotoLike(200, 400), "k.jpg", 4, 2, 0, 0);
  const auto before = NamesIn(dir.Path());
  // SIGKILL cannot be caught, so no destructor or handler gets to clean up. Nothing may be left
  // even so, which means the unfinished output must not have a name in the folder at that moment.
  struct Killer : StickObserver {
    void PartPasted(int number, int) override {
      if (number == 3) ::raise(SIGKILL);
    }
  };
  // The stick runs in a child process because the signal ends the whole process. If it finishes
  // without being killed, the child leaves through _exit, so it does not go on with the other
  // tests, and the parent sees a normal end.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Killer killer;
    StickToJpeg(CutLogReader(logPath), dir.File("result.jpg"), killer, 2);
    ::_exit(0);
  }
  int status = 0;
  // Waiting comes before the folder is listed, so the comparison is made after the child is gone
  // and not while it is still writing.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(NamesIn(dir.Path()), before);
}

}  // namespace
}  // namespace tarvik
