#include "cutting/cut_engine.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "cutting/cut_log.h"
#include "imaging/bmp_codec.h"
#include "support/images.h"
#include "support/temp_dir.h"
#include "util/error.h"

namespace tarvik {
namespace {

using test::TempDir;

struct Recorder : CutObserver {
  std::vector<std::string> Events;
  std::function<void(int)> OnStart;  // called with the part's number
  void PartStarted(const GridPart& part, const std::string& name) override {
    Events.push_back("start " + std::to_string(part.Number) + " " + name);
    if (OnStart) OnStart(part.Number);
  }
  void PartWritten(const GridPart& part, const std::string& name) override {
    Events.push_back("done " + std::to_string(part.Number) + " " + name);
  }
  void ColumnDone(int col) override { Events.push_back("column " + std::to_string(col)); }
  void PartsDone() override { Events.push_back("parts done"); }
  void LogSaved() override { Events.push_back("log saved"); }
};

CutRequest Request(const Bitmap& picture, const std::string& source, const std::string& folder, int rows,
                   int cols, int dw = 0, int dh = 0) {
  CutRequest request;
  request.SourcePath = source;
  request.Picture = &picture;
  request.Grid = *MakeTileGrid(picture.Width(), picture.Height(), rows, cols, dw, dh);
  request.TargetFolder = folder;
  request.WriteLog = true;
  return request;
}

TEST(RunCut, ReportsPartsInOrderAndWritesTheLog) {
  TempDir dir;
  const Bitmap picture = test::MakePhotoLike(60, 90);
  Recorder recorder;
  const CutResult result = RunCut(Request(picture, "/pics/cat.bmp", dir.Path(), 3, 2), recorder);
  const std::vector<std::string> expected = {
      "start 1 cat_1-1.bmp", "done 1 cat_1-1.bmp", "start 2 cat_1-2.bmp", "done 2 cat_1-2.bmp",
      "start 3 cat_1-3.bmp", "done 3 cat_1-3.bmp", "column 1",           "start 4 cat_2-1.bmp",
      "done 4 cat_2-1.bmp",  "start 5 cat_2-2.bmp", "done 5 cat_2-2.bmp", "start 6 cat_2-3.bmp",
      "done 6 cat_2-3.bmp",  "column 2",           "parts done",         "log saved"};
  EXPECT_EQ(recorder.Events, expected);
  EXPECT_EQ(result.PartsWritten, 6);
  EXPECT_EQ(result.LogPath, dir.File("cat_LOG_for_Stick.ini"));
  const CutLogView view = ReadCutLog(result.LogPath);
  EXPECT_EQ(view.Acceptance, CutLogAcceptance::Accepted);
  EXPECT_EQ(view.CountFiles, 6);
}

TEST(RunCut, WithoutTheLogSwitchWritesNoLog) {
  TempDir dir;
  const Bitmap picture = test::MakePhotoLike(20, 20);
  CutRequest request = Request(picture, "/pics/a.bmp", dir.Path(), 2, 2);
  request.WriteLog = false;
  CutObserver quiet;
  EXPECT_TRUE(RunCut(request, quiet).LogPath.empty());
  EXPECT_FALSE(std::filesystem::exists(dir.File("a_LOG_for_Stick.ini")));
  EXPECT_TRUE(std::filesystem::exists(dir.File("a_2-2.bmp")));
}

TEST(RunCut, AFailingPartStopsTheRunWithoutALog) {
  TempDir dir;
  const Bitmap picture = test::MakePhotoLike(40, 40);
  Recorder recorder;
  // A folder that appears, once the run has begun, where the third part's file should go makes
  // putting that part in place fail.
  recorder.OnStart = [&dir](int number) {
    if (number != 2) return;
    std::filesystem::create_directory(dir.File("p_1-3.bmp"));
    std::filesystem::create_directory(dir.File("p_1-3.bmp/x"));
  };
  CutRequest request = Request(picture, "/pics/p.bmp", dir.Path(), 4, 1);
  request.Threads = 2;
  EXPECT_THROW(RunCut(request, recorder), Error);
  EXPECT_EQ(recorder.Events.back(), "start 3 p_1-3.bmp");
  EXPECT_TRUE(std::filesystem::exists(dir.File("p_1-2.bmp")));
  // Parts after the failing one may have been encoded, but none of them appears.
  EXPECT_FALSE(std::filesystem::exists(dir.File("p_1-4.bmp")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("p_LOG_for_Stick.ini")));
  // No temporary file is left behind.
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

// Hands a picture's rows over a band at a time, as a decoder would, into a target whose rows
// are garbage until then; fails at a given row when asked.
class BandedRows : public PictureRows {
 public:
  BandedRows(const Bitmap& source, Bitmap& target, int band, int failAt = -1)
      : Source_(source), Target_(target), Band_(band), FailAt_(failAt) {
    std::memset(target.Bits(), 0xA5, target.Stride() * static_cast<std::size_t>(target.Height()));
  }
  int DecodeMore() override {
    if (FailAt_ >= 0 && Done_ + Band_ > FailAt_) throw Error("JPEG error #42");
    const int until = std::min(Source_.Height(), Done_ + Band_);
    std::memcpy(Target_.Row(Done_), Source_.Row(Done_), Source_.Stride() * static_cast<std::size_t>(until - Done_));
    return Done_ = until;
  }

 private:
  const Bitmap& Source_;
  Bitmap& Target_;
  int Band_;
  int FailAt_;
  int Done_ = 0;
};

std::map<std::string, std::string> FilesIn(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    files[entry.path().filename().string()] = test::ReadAll(entry.path().string());
  }
  return files;
}

TEST(RunCut, PartsCutWhileThePictureDecodesEqualThoseOfTheDecodedPicture) {
  struct Case {
    int Width, Height, Rows, Cols, Dw, Dh, Band, Threads;
    const char* Name;
  } cases[] = {
      {90, 70, 3, 2, 5, 4, 7, 3, "a.jpg"},     // overlaps, bands across part edges
      {10, 12, 2, 7, 0, 0, 1, 2, "b.jpg"},     // columns past the picture's edge
      {101, 37, 3, 3, 2, 1, 64, 2, "c.bmp"},   // rows left in no part; BMP parts
      {50, 40, 3, 4, 30, 25, 3, 1, "d.JPG"},   // overlaps wider than a tile, one thread
      {64, 48, 1, 1, 0, 0, 16, 4, "e.jpeg"},   // one part
  };
  for (const auto& c : cases) {
    const Bitmap source = test::MakePhotoLike(c.Width, c.Height, c.Band);
    TempDir plainDir, bandDir;
    Recorder plainEvents, bandEvents;
    CutRequest plain = Request(source, std::string("/pics/") + c.Name, plainDir.Path(), c.Rows, c.Cols, c.Dw, c.Dh);
    plain.WriteLog = false;
    plain.Threads = c.Threads;
    RunCut(plain, plainEvents);

    Bitmap target = Bitmap::Uninitialized(c.Width, c.Height);
    BandedRows rows(source, target, c.Band);
    CutRequest banded = plain;
    banded.Picture = &target;
    banded.Rows = &rows;
    banded.TargetFolder = bandDir.Path();
    const CutResult result = RunCut(banded, bandEvents);

    EXPECT_EQ(result.PartsWritten, plain.Grid.CountFiles()) << c.Name;
    EXPECT_EQ(bandEvents.Events, plainEvents.Events) << c.Name;
    const auto expected = FilesIn(plainDir.Path());
    EXPECT_EQ(expected.size(), static_cast<std::size_t>(plain.Grid.CountFiles())) << c.Name;
    EXPECT_TRUE(FilesIn(bandDir.Path()) == expected) << c.Name;
  }
}

TEST(RunCut, ADecodeFailingMidwayWritesNoPartAndNoLog) {
  TempDir dir;
  const Bitmap source = test::MakePhotoLike(60, 80);
  Bitmap target = Bitmap::Uninitialized(60, 80);
  BandedRows rows(source, target, 8, 50);
  CutRequest request = Request(target, "/pics/f.jpg", dir.Path(), 4, 3);
  request.Rows = &rows;
  Recorder recorder;
  try {
    RunCut(request, recorder);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "JPEG error #42");
  }
  EXPECT_TRUE(recorder.Events.empty());
  EXPECT_TRUE(FilesIn(dir.Path()).empty());  // parts already encoded were dropped, temporary files too
}

}  // namespace
}  // namespace tarvik
