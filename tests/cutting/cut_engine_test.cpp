#include "cutting/cut_engine.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <filesystem>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "cutting/cut_log.h"
#include "cutting/part_writer.h"
#include "imaging/bmp_codec.h"
#include "imaging/jpeg_image.h"
#include "imaging/picture.h"
#include "support/images.h"
#include "support/temp_dir.h"
#include "util/error.h"

namespace tarvik {
namespace {

using test::TempDir;
using test::TestDataDir;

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

// Hands a picture's rows over as a file reader would, recording how much it was asked for;
// fails once a given row is reached when asked.
class BitmapRows : public RowReader {
 public:
  BitmapRows(const Bitmap& source, int failAt = -1) : Source_(source), FailAt_(failAt) {}
  int Width() const override { return Source_.Width(); }
  int Height() const override { return Source_.Height(); }
  void ReadRows(std::uint8_t* const* rows, int count) override {
    if (FailAt_ >= 0 && Done_ + count > FailAt_) throw Error("JPEG error #42");
    for (int i = 0; i < count; ++i) std::memcpy(rows[i], Source_.Row(Done_ + i), Source_.Stride());
    Done_ += count;
  }

 private:
  const Bitmap& Source_;
  int FailAt_;
  int Done_ = 0;
};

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
  const Bitmap picture = test::MakePhotoLike(40, 40);
  for (const bool read : {false, true}) {
    SCOPED_TRACE(read ? "read by rows" : "held whole");
    TempDir dir;
    // A folder where the third part's file should go makes its rename fail.
    std::filesystem::create_directory(dir.File("p_1-3.bmp"));
    std::filesystem::create_directory(dir.File("p_1-3.bmp/x"));
    Recorder recorder;
    CutRequest request = Request(picture, "/pics/p.bmp", dir.Path(), 4, 1);
    request.Threads = 2;
    if (read) {
      request.Picture = nullptr;
      request.OpenRows = [&] { return std::make_unique<BitmapRows>(picture); };
      request.BandRows = 3;
    }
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
}

// Every file of a folder by name, with the log's clock lines left out.
std::map<std::string, std::string> FilesIn(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::string bytes = test::ReadAll(entry.path().string());
    if (entry.path().extension() == ".ini") {
      std::string kept;
      std::size_t from = 0;
      while (from < bytes.size()) {
        const std::size_t end = std::min(bytes.find('\n', from), bytes.size() - 1) + 1;
        const std::string line = bytes.substr(from, end - from);
        if (line.rfind("Date=", 0) != 0 && line.rfind("Start=", 0) != 0 && line.rfind("Stop=", 0) != 0) kept += line;
        from = end;
      }
      bytes = kept;
    }
    files[entry.path().filename().string()] = bytes;
  }
  return files;
}

void Empty(const std::string& folder) {
  for (const auto& entry : std::filesystem::directory_iterator(folder)) std::filesystem::remove_all(entry.path());
}

// The parts as the cut has always written them: each part encoded whole from the decoded
// picture.
std::map<std::string, std::string> PartsWrittenWhole(const Bitmap& picture, const CutRequest& request,
                                                     const std::string& folder) {
  const std::string base = SourceBase(request.SourcePath);
  const std::string ext = SourceExt(request.SourcePath);
  for (int col = 1; col <= request.Grid.CountCol; ++col) {
    for (int row = 1; row <= request.Grid.CountRow; ++row) {
      WritePart(picture, folder + PartListName(base, col, row, ext), PartRect(GridPartAt(request.Grid, col, row)),
                request.Quality);
    }
  }
  return FilesIn(folder);
}

TEST(RunCut, PartsCutWhileTheSourceIsReadEqualThoseOfTheWholePicture) {
  struct Case {
    int Width, Height, Rows, Cols, Dw, Dh, Band, Threads;
    const char* Name;
    bool CoverAll = false;
  } cases[] = {
      {90, 70, 3, 2, 5, 4, 7, 3, "a.jpg"},     // overlaps, bands across part edges
      {10, 12, 2, 7, 0, 0, 1, 2, "b.jpg"},     // columns past the picture's edge, one row a band
      {101, 37, 3, 3, 2, 1, 64, 2, "c.bmp"},   // rows left in no part; BMP parts
      {50, 40, 3, 4, 30, 25, 3, 1, "d.JPG"},   // overlaps wider than a tile, one thread
      {64, 48, 1, 1, 0, 0, 16, 4, "e.jpeg"},   // one part
      {100, 30, 1, 6, 0, 0, 2, 2, "f.bmp"},    // the last column runs past the edge: black
      {33, 97, 7, 2, 3, 11, 5, 2, "g.jpg"},    // odd sizes, the last row runs past the bottom
      {101, 37, 3, 3, 2, 1, 4, 2, "h.bmp", true},   // the last column and row take the remainder
      {250, 61, 2, 4, 0, 3, 6, 3, "i.jpg", true},   // the last column wider than the others
  };
  for (const auto& c : cases) {
    const Bitmap source = test::MakePhotoLike(c.Width, c.Height, c.Band);
    TempDir dir;
    Recorder wholeEvents, readEvents;
    CutRequest whole = Request(source, std::string("/pics/") + c.Name, dir.Path(), c.Rows, c.Cols, c.Dw, c.Dh);
    whole.Grid = *MakeTileGrid(c.Width, c.Height, c.Rows, c.Cols, c.Dw, c.Dh, c.CoverAll);
    whole.Threads = c.Threads;
    RunCut(whole, wholeEvents);
    const auto expected = FilesIn(dir.Path());
    EXPECT_EQ(expected.size(), static_cast<std::size_t>(whole.Grid.CountFiles()) + 1) << c.Name;
    Empty(dir.Path());

    CutRequest read = whole;
    read.Picture = nullptr;
    read.OpenRows = [&] { return std::make_unique<BitmapRows>(source); };
    read.BandRows = c.Band;
    const CutResult result = RunCut(read, readEvents);
    EXPECT_EQ(result.PartsWritten, whole.Grid.CountFiles()) << c.Name;
    EXPECT_EQ(readEvents.Events, wholeEvents.Events) << c.Name;
    EXPECT_TRUE(FilesIn(dir.Path()) == expected) << c.Name;
    Empty(dir.Path());

    auto partsOnly = expected;
    partsOnly.erase(SourceBase(c.Name) + "_LOG_for_Stick.ini");
    EXPECT_TRUE(PartsWrittenWhole(source, whole, dir.Path()) == partsOnly) << c.Name;
  }
}

TEST(RunCut, JpegAndBmpFilesReadByRowsGiveThePartsOfTheirDecodedPictures) {
  TempDir dir;
  const Bitmap picture = test::MakePhotoLike(150, 101, 9);
  const auto jpeg = EncodeJpeg(picture.Bits(), picture.Stride(), 150, 101, JpegSettings{85, false});
  test::WriteAll(dir.File("s.jpg"), std::string(jpeg.begin(), jpeg.end()));
  test::WriteAll(dir.File("p.jpg"), test::ReadAll(dir.File("s.jpg")));
  const auto progressive = EncodeJpeg(picture.Bits(), picture.Stride(), 150, 101, JpegSettings{85, true});
  test::WriteAll(dir.File("q.jpeg"), std::string(progressive.begin(), progressive.end()));
  WriteBmp(dir.File("s.bmp"), picture);
  const std::string pal8 = TestDataDir() + "bmp/good/pal8.bmp";
  const std::string rle = TestDataDir() + "bmp/good/pal8rle.bmp";
  const std::string topDown = TestDataDir() + "bmp/good/pal8topdown.bmp";
  struct Case {
    std::string Source;
    int Rows, Cols, Dw, Dh, Band;
  } cases[] = {
      {dir.File("s.jpg"), 3, 4, 6, 5, 3},  {dir.File("q.jpeg"), 2, 3, 0, 9, 16}, {dir.File("s.bmp"), 4, 3, 2, 2, 5},
      {pal8, 3, 2, 1, 1, 7},               {rle, 2, 2, 0, 0, 4},                 {topDown, 5, 3, 3, 3, 1},
  };
  for (const auto& c : cases) {
    const Picture loaded = Picture::Load(c.Source);
    const Bitmap& decoded = loaded.AsBitmap();
    const std::string out = dir.File("out/");
    std::filesystem::create_directory(out);
    CutRequest whole = Request(decoded, c.Source, out, c.Rows, c.Cols, c.Dw, c.Dh);
    Recorder wholeEvents, readEvents;
    RunCut(whole, wholeEvents);
    const auto expected = FilesIn(out);
    Empty(out);
    CutRequest read = whole;
    read.Picture = nullptr;
    read.BandRows = c.Band;
    RunCut(read, readEvents);
    EXPECT_EQ(readEvents.Events, wholeEvents.Events) << c.Source;
    EXPECT_TRUE(FilesIn(out) == expected) << c.Source;
    std::filesystem::remove_all(out);
  }
}

TEST(RunCut, AGridOfManyColumnsIsCutInPassesWithTheSameBytes) {
  TempDir dir;
  const Bitmap source = test::MakePhotoLike(600, 40, 4);
  CutRequest whole = Request(source, "/pics/m.bmp", dir.Path(), 2, 600, 1, 3);
  whole.WriteLog = false;
  CutObserver quiet;
  RunCut(whole, quiet);
  const auto expected = FilesIn(dir.Path());
  ASSERT_EQ(expected.size(), 1200u);
  Empty(dir.Path());
  int opened = 0;
  CutRequest read = whole;
  read.Picture = nullptr;
  read.BandRows = 8;
  read.OpenRows = [&] {
    ++opened;
    return std::make_unique<BitmapRows>(source);
  };
  RunCut(read, quiet);
  EXPECT_GT(opened, 2);  // the header, then one read per pass
  EXPECT_TRUE(FilesIn(dir.Path()) == expected);
}

TEST(RunCut, ASourceFailingMidwayWritesNoPartAndNoLog) {
  TempDir dir;
  const Bitmap source = test::MakePhotoLike(60, 80);
  // Data cut off in the middle of the picture.
  const auto data = EncodeJpeg(source.Bits(), source.Stride(), 60, 80, JpegSettings{});
  test::WriteAll(dir.File("cut-short.jpg"), std::string(data.begin(), data.begin() + static_cast<long>(data.size() / 2)));
  struct Case {
    std::function<std::unique_ptr<RowReader>()> Open;
    const char* Source;
    const char* Message;
  } cases[] = {
      {[&] { return std::make_unique<BitmapRows>(source, 50); }, "/pics/f.jpg", "JPEG error #42"},
      {nullptr, "cut-short.jpg", "JPEG error #120"},
  };
  for (const auto& c : cases) {
    const std::string out = dir.File("out/");
    std::filesystem::create_directory(out);
    CutRequest request = Request(source, c.Source[0] == '/' ? c.Source : dir.File(c.Source), out, 4, 3);
    request.Picture = nullptr;
    request.OpenRows = c.Open;
    request.BandRows = 8;
    Recorder recorder;
    try {
      RunCut(request, recorder);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), c.Message);
    }
    EXPECT_TRUE(recorder.Events.empty());
    EXPECT_TRUE(FilesIn(out).empty());  // parts already written were dropped, temporary files too
    std::filesystem::remove_all(out);
  }
}

TEST(RunCut, AFileDeclaringMoreThanItsDataHoldsFailsAtOnce) {
  // A baseline header declaring 31622 x 31622 pixels, then the data stops.
  TempDir dir;
  const Bitmap tiny = test::MakePhotoLike(16, 16);
  const auto data = EncodeJpeg(tiny.Bits(), tiny.Stride(), 16, 16, JpegSettings{});
  std::string bytes(data.begin(), data.end());
  const std::size_t sof = bytes.find("\xFF\xC0");
  const std::size_t sos = bytes.find("\xFF\xDA");
  ASSERT_NE(sof, std::string::npos);
  ASSERT_NE(sos, std::string::npos);
  for (std::size_t at : {sof + 5, sof + 7}) {
    bytes[at] = static_cast<char>(31622 >> 8);
    bytes[at + 1] = static_cast<char>(31622 & 0xFF);
  }
  bytes.resize(sos + 14);
  test::WriteAll(dir.File("huge.jpg"), bytes);
  CutRequest request;
  request.SourcePath = dir.File("huge.jpg");
  request.Grid = *MakeTileGrid(31622, 31622, 10, 10, 0, 0);
  request.TargetFolder = dir.File("out/");
  std::filesystem::create_directory(request.TargetFolder);
  CutObserver quiet;
  try {
    RunCut(request, quiet);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "JPEG error #120");
  }
  EXPECT_TRUE(FilesIn(request.TargetFolder).empty());
}

}  // namespace
}  // namespace tarvik
