#include "cutting/cut_engine.h"

#include <sys/stat.h>

#include <filesystem>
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
  void PartStarted(const GridPart& part, const std::string& name) override {
    Events.push_back("start " + std::to_string(part.Number) + " " + name);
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
  // A folder where the third part's file should go makes its rename fail.
  std::filesystem::create_directory(dir.File("p_1-3.bmp"));
  std::filesystem::create_directory(dir.File("p_1-3.bmp/x"));
  Recorder recorder;
  CutRequest request = Request(picture, "/pics/p.bmp", dir.Path(), 4, 1);
  request.Threads = 2;
  EXPECT_THROW(RunCut(request, recorder), Error);
  EXPECT_EQ(recorder.Events.back(), "start 3 p_1-3.bmp");
  EXPECT_TRUE(std::filesystem::exists(dir.File("p_1-2.bmp")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("p_LOG_for_Stick.ini")));
  // No temporary file is left behind.
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

}  // namespace
}  // namespace tarvik
