#include "cutting/cut_engine.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cutting/cut_log.h"
#include "cutting/part_writer.h"
#include "imaging/bmp_codec.h"
#include "imaging/jpeg_image.h"
#include "imaging/picture.h"
#include "support/images.h"
#include "support/part_oracle.h"
#include "support/temp_dir.h"
#include "util/error.h"
#include "util/files.h"
#include "util/target_lock.h"
#include "util/work_folder.h"

namespace tarvik {
namespace {

using test::TempDir;
using test::TestDataDir;

struct Recorder : CutObserver {
  std::vector<std::string> Events;
  std::function<void(int)> OnStart;  // called with the part's number
  std::function<void()> OnLogSaved;
  RunLeftovers Leftovers;
  void LeftoversRemoved(const RunLeftovers& leftovers) override { Leftovers = leftovers; }
  void PartStarted(const GridPart& part, const std::string& name) override {
    Events.push_back("start " + std::to_string(part.Number) + " " + name);
    if (OnStart) OnStart(part.Number);
  }
  void PartWritten(const GridPart& part, const std::string& name) override {
    Events.push_back("done " + std::to_string(part.Number) + " " + name);
  }
  void ColumnDone(int col) override { Events.push_back("column " + std::to_string(col)); }
  void PartsDone() override { Events.push_back("parts done"); }
  void LogSaved() override {
    Events.push_back("log saved");
    if (OnLogSaved) OnLogSaved();
  }
};

CutRequest Request(const Bitmap& picture, const std::string& source, const std::string& folder, int rows, int cols,
                   int dw = 0, int dh = 0) {
  CutRequest request;
  request.SourcePath = source;
  request.Source = HeldPicture{&picture};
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
  const std::vector<std::string> expected = {"start 1 cat_1-1.bmp",
                                             "done 1 cat_1-1.bmp",
                                             "start 2 cat_1-2.bmp",
                                             "done 2 cat_1-2.bmp",
                                             "start 3 cat_1-3.bmp",
                                             "done 3 cat_1-3.bmp",
                                             "column 1",
                                             "start 4 cat_2-1.bmp",
                                             "done 4 cat_2-1.bmp",
                                             "start 5 cat_2-2.bmp",
                                             "done 5 cat_2-2.bmp",
                                             "start 6 cat_2-3.bmp",
                                             "done 6 cat_2-3.bmp",
                                             "column 2",
                                             "parts done",
                                             "log saved"};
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

// Every entry of a folder, hidden ones too, with the bytes of each file.
std::map<std::string, std::string> EntriesIn(const std::string& folder) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    entries[name] = entry.is_directory() ? std::string("<folder>") : test::ReadAll(entry.path().string());
  }
  return entries;
}

// Every slot for open waiting files, taken while it lives: the parts then wait under names in
// the hidden work folder, as those of a cut of very many parts do.
struct SlotsUsedUp {
  std::vector<OpenWaitSlot> Taken;
  SlotsUsedUp() {
    while (OpenWaitSlot slot = OpenWaitSlot::Take()) Taken.push_back(std::move(slot));
  }
};

// A cut that fails at any point, for any reason, leaves no new file and every old one as it
// was, held whole or read by rows, its parts waiting open or under names.
TEST(RunCut, AFailedCutLeavesEveryOldFileAsItWas) {
  const Bitmap picture = test::MakePhotoLike(40, 40);
  struct Case {
    const char* What;
    std::function<void(const std::string& folder, Recorder&)> Prepare;
    const char* Message;  // "%s": the folder
    bool ReadOnly = false;
  } cases[] = {
      {"a folder appears where the fifth part goes, found once the others are placed",
       [](const std::string& folder, Recorder& r) {
         r.OnStart = [folder](int number) {
           if (number == 2) std::filesystem::create_directories(folder + "p_2-2.bmp/x");
         };
       },
       "Cannot create file %sp_2-2.bmp"},
      {"the observer stops the run at the fifth part",
       [](const std::string&, Recorder& r) {
         r.OnStart = [](int number) {
           if (number == 5) throw Error("stopped");
         };
       },
       "stopped"},
      {"the observer stops the run once the log is saved",
       [](const std::string&, Recorder& r) { r.OnLogSaved = [] { throw Error("stopped"); }; }, "stopped"},
      {"the disk fills after the second part",
       [](const std::string&, Recorder& r) {
         r.OnStart = [](int number) {
           const rlimit small{64, RLIM_INFINITY};
           if (number == 2) ::setrlimit(RLIMIT_FSIZE, &small);
         };
       },
       "Cannot create file %s"},
      {"the source's data ends early", nullptr, "JPEG error #42", true},
  };
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit unlimited{};
  ::getrlimit(RLIMIT_FSIZE, &unlimited);
  const std::pair<bool, bool> ways[] = {{false, false}, {true, false}, {false, true}, {true, true}};  // read, used up
  for (const auto& c : cases) {
    for (const auto& [read, usedUp] : ways) {
      if (c.ReadOnly && !read) continue;
      SCOPED_TRACE(std::string(c.What) + (read ? ", read by rows" : ", held whole") +
                   (usedUp ? ", waiting under names" : ""));
      std::optional<SlotsUsedUp> slots;
      if (usedUp) slots.emplace();
      TempDir dir;
      // An earlier cut of another grid, whose files must all stay as they are.
      for (const char* name : {"p_1-1.bmp", "p_1-2.bmp", "p_2-1.bmp", "p_LOG_for_Stick.ini"}) {
        test::WriteAll(dir.File(name), std::string("earlier ") + name);
      }
      CutRequest request = Request(picture, "/pics/p.bmp", dir.Path(), 3, 3);
      request.Threads = 2;
      if (read) {
        request.Source = StreamedPicture{[&] { return std::make_unique<BitmapRows>(picture, c.ReadOnly ? 30 : -1); }};
        request.BandRows = 3;
      }
      Recorder recorder;
      if (c.Prepare) c.Prepare(dir.Path(), recorder);
      auto before = EntriesIn(dir.Path());
      try {
        RunCut(request, recorder);
        ADD_FAILURE() << "no error";
      } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()).rfind(FormatMessage(c.Message, dir.Path()), 0), 0u) << e.what();
        // The target is named, never the hidden folder a part waited in.
        EXPECT_EQ(std::string(e.what()).find(".tarvik-"), std::string::npos) << e.what();
      }
      ::setrlimit(RLIMIT_FSIZE, &unlimited);
      if (FolderExists(dir.File("p_2-2.bmp"))) before["p_2-2.bmp"] = "<folder>";
      EXPECT_EQ(EntriesIn(dir.Path()), before);
    }
  }
}

// A cut's temporaries lie in a folder of its own: a cut of a base name that is one of its part
// names, in the same folder meanwhile, neither removes them nor is hindered.
TEST(RunCut, ACutOfAPartsNameLeavesTheRunningCutAlone) {
  TempDir dir;
  const Bitmap picture = test::MakePhotoLike(40, 30);
  Recorder first;
  first.OnStart = [&](int number) {
    if (number != 3) return;
    Recorder second;
    RunCut(Request(test::MakePhotoLike(20, 20, 7), "/elsewhere/p_1-1.bmp", dir.Path(), 1, 2), second);
    EXPECT_EQ(second.Leftovers.Removed, 0);
  };
  CutRequest request = Request(picture, "/pics/p.bmp", dir.Path(), 2, 2);
  request.Threads = 3;
  RunCut(request, first);
  EXPECT_EQ(first.Events.back(), "log saved");
  const auto names = EntriesIn(dir.Path());
  std::vector<std::string> listed;
  for (const auto& [name, bytes] : names) listed.push_back(name);
  EXPECT_EQ(listed, (std::vector<std::string>{"p_1-1.bmp", "p_1-1_1-1.bmp", "p_1-1_2-1.bmp", "p_1-1_LOG_for_Stick.ini",
                                              "p_1-2.bmp", "p_2-1.bmp", "p_2-2.bmp", "p_LOG_for_Stick.ini"}));
  EXPECT_EQ(ReadCutLog(dir.File("p_LOG_for_Stick.ini")).CountFiles, 4);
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
      {90, 70, 3, 2, 5, 4, 7, 3, "a.jpg"},         // overlaps, bands across part edges
      {10, 12, 2, 7, 0, 0, 1, 2, "b.jpg"},         // columns past the picture's edge, one row a band
      {101, 37, 3, 3, 2, 1, 64, 2, "c.bmp"},       // rows left in no part; BMP parts
      {50, 40, 3, 4, 30, 25, 3, 1, "d.JPG"},       // overlaps wider than a tile, one thread
      {64, 48, 1, 1, 0, 0, 16, 4, "e.jpeg"},       // one part
      {100, 30, 1, 6, 0, 0, 2, 2, "f.bmp"},        // the last column runs past the edge: black
      {33, 97, 7, 2, 3, 11, 5, 2, "g.jpg"},        // odd sizes, the last row runs past the bottom
      {101, 37, 3, 3, 2, 1, 4, 2, "h.bmp", true},  // the last column and row take the remainder
      {250, 61, 2, 4, 0, 3, 6, 3, "i.jpg", true},  // the last column wider than the others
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
    read.Source = StreamedPicture{[&] { return std::make_unique<BitmapRows>(source); }};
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
      {dir.File("s.jpg"), 3, 4, 6, 5, 3},
      {dir.File("q.jpeg"), 2, 3, 0, 9, 16},
      {dir.File("s.bmp"), 4, 3, 2, 2, 5},
      {pal8, 3, 2, 1, 1, 7},
      {rle, 2, 2, 0, 0, 4},
      {topDown, 5, 3, 3, 3, 1},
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
    read.Source = StreamedPicture{};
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
  read.BandRows = 8;
  read.Source = StreamedPicture{[&] {
    ++opened;
    return std::make_unique<BitmapRows>(source);
  }};
  RunCut(read, quiet);
  EXPECT_GT(opened, 2);  // the header, then one read per pass
  EXPECT_TRUE(FilesIn(dir.Path()) == expected);
}

TEST(RunCut, ASourceFailingMidwayWritesNoPartAndNoLog) {
  TempDir dir;
  const Bitmap source = test::MakePhotoLike(60, 80);
  // Data cut off in the middle of the picture.
  const auto data = EncodeJpeg(source.Bits(), source.Stride(), 60, 80, JpegSettings{});
  test::WriteAll(dir.File("cut-short.jpg"),
                 std::string(data.begin(), data.begin() + static_cast<long>(data.size() / 2)));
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
    request.Source = StreamedPicture{c.Open};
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

// What a cut that is refused before it writes anything raises, and that it touches nothing.
TEST(RunCut, RefusesBeforeWritingAnything) {
  const Bitmap picture = test::MakePhotoLike(40, 30);
  Bitmap truncated = picture;
  truncated.SetDataEnd(10, Error("JPEG error #120", "t.jpg: Premature end of JPEG file, the data ends at row 10"));
  struct Case {
    const char* What;
    std::function<void(const std::string& folder, CutRequest&)> Prepare;
    std::string Message;  // "%s": the folder
    bool Refusal;         // RunRefused rather than a plain Error
  } cases[] = {
      {"overlaps of INT_MAX",
       [](const std::string&, CutRequest& r) { r.Grid.dW_prev = r.Grid.dH_prev = std::numeric_limits<int>::max(); },
       "Некорректные данные. Исправьте ...", true},
      {"an overlap wider than the picture", [](const std::string&, CutRequest& r) { r.Grid.dW_prev = 41; },
       "Некорректные данные. Исправьте ...", true},
      {"a line break in the name", [](const std::string&, CutRequest& r) { r.SourcePath = "/pics/a\nb.bmp"; },
       "Некорректные данные. Исправьте ...", true},
      {"a blank before the name", [](const std::string&, CutRequest& r) { r.SourcePath = "/pics/ p.bmp"; },
       "Некорректные данные. Исправьте ...", true},
      {"a picture whose data ended",
       [&truncated](const std::string&, CutRequest& r) { r.Source = HeldPicture{&truncated}; }, "JPEG error #120",
       false},
      {"a read-only part",
       [](const std::string& folder, CutRequest&) { ::chmod((folder + "p_2-2.bmp").c_str(), 0444); },
       "Cannot create file %sp_2-2.bmp", false},
      {"a read-only old log of another grid",
       [](const std::string& folder, CutRequest&) { ::chmod((folder + "p_LOG_for_Stick.ini").c_str(), 0444); },
       "Cannot create file %sp_LOG_for_Stick.ini", false},
      {"a folder in place of a part",
       [](const std::string& folder, CutRequest&) {
         std::filesystem::remove(folder + "p_1-2.bmp");
         std::filesystem::create_directory(folder + "p_1-2.bmp");
       },
       "Cannot create file %sp_1-2.bmp", false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // An earlier cut of another grid, whose files must all stay as they are.
    for (const char* name : {"p_1-1.bmp", "p_1-2.bmp", "p_2-1.bmp", "p_2-2.bmp", "p_LOG_for_Stick.ini"}) {
      test::WriteAll(dir.File(name), std::string("earlier ") + name);
    }
    CutRequest request = Request(picture, "/pics/p.bmp", dir.Path(), 3, 3);
    c.Prepare(dir.Path(), request);
    const auto before = FilesIn(dir.Path());
    Recorder recorder;
    try {
      RunCut(request, recorder);
      ADD_FAILURE() << c.What << ": no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), FormatMessage(c.Message, dir.Path())) << c.What;
      EXPECT_EQ(dynamic_cast<const RunRefused*>(&e) != nullptr, c.Refusal) << c.What;
    }
    EXPECT_TRUE(recorder.Events.empty()) << c.What;
    EXPECT_EQ(FilesIn(dir.Path()), before) << c.What;
  }
}

TEST(RunCut, ASecondRunOnTheSameTargetIsRefusedAndTouchesNothing) {
  TempDir dir;
  const Bitmap picture = test::MakePhotoLike(40, 30);
  std::string refused;
  Recorder first;
  // While the first cut writes its parts, a second of the same base name into the folder.
  first.OnStart = [&](int number) {
    if (number != 2) return;
    const Bitmap other = test::MakePhotoLike(40, 30, 7);
    Recorder second;
    try {
      RunCut(Request(other, "/elsewhere/p.jpg", dir.Path(), 1, 1), second);
    } catch (const RunRefused& e) {
      refused = e.what();
    }
    EXPECT_TRUE(second.Events.empty());
    // Another base name is another target.
    RunCut(Request(other, "/elsewhere/q.bmp", dir.Path(), 1, 1), second);
  };
  RunCut(Request(picture, "/pics/p.bmp", dir.Path(), 2, 2), first);
  EXPECT_EQ(refused, "Другая нарезка или склейка уже пишет файлы " + dir.Path() + "p ...");
  EXPECT_EQ(FilesIn(dir.Path()).size(), 7u);  // four parts and a log of each cut but the refused
  EXPECT_FALSE(std::filesystem::exists(dir.File("p_1-1.jpg")));
  // Once the run is over the target is free again.
  Recorder again;
  EXPECT_NO_THROW(RunCut(Request(picture, "/pics/p.bmp", dir.Path(), 1, 1), again));
}

// Parts of a held picture wait open until they are put in place in order: however slow the
// observer, the writers run only a bounded way ahead, so a cut into very many parts never runs
// out of descriptors.
TEST(RunCut, APictureHeldWholeIsWrittenABoundedWayAhead) {
  TempDir dir;
  const Bitmap picture = test::MakePhotoLike(200, 200);
  const auto openFiles = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator{});
  };
  const auto before = openFiles();
  std::ptrdiff_t duringFirst = 0;
  Recorder slow;
  slow.OnStart = [&](int number) {
    if (number != 1) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    duringFirst = openFiles() - before;
  };
  CutRequest request = Request(picture, "/pics/many.bmp", dir.Path(), 40, 50);
  request.WriteLog = false;
  request.Threads = 2;
  RunCut(request, slow);
  EXPECT_EQ(FilesIn(dir.Path()).size(), 2000u);
  EXPECT_GT(duringFirst, 16);   // the writers did run ahead
  EXPECT_LT(duringFirst, 400);  // but not through all 2000 parts
}

// A cut killed in its middle (SIGKILL, no clean-up at all) leaves the old files as they were
// and nothing beside them while its written parts wait open; parts that wait under names leave
// the work folder, which the next run on the target removes and says so. Only leftovers of
// exactly that target are removed.
TEST(RunCut, AKilledCutLeavesOnlyWhatTheNextRunRemoves) {
  for (const bool usedUp : {false, true}) {
    SCOPED_TRACE(usedUp ? "parts wait under names" : "parts wait open");
    TempDir dir;
    const Bitmap picture = test::MakePhotoLike(300, 200);
    for (const char* name : {"k_1-1.jpg", "k_1-2.jpg", "k_LOG_for_Stick.ini"}) {
      test::WriteAll(dir.File(name), std::string("earlier ") + name);
    }
    const auto before = EntriesIn(dir.Path());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::optional<SlotsUsedUp> slots;
      if (usedUp) slots.emplace();
      Recorder recorder;
      recorder.OnStart = [](int number) {
        if (number == 3) ::raise(SIGKILL);
      };
      CutRequest request = Request(picture, "/pics/k.jpg", dir.Path(), 4, 4);
      request.Threads = 4;  // parts after the third are being encoded meanwhile
      RunCut(request, recorder);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    auto after = EntriesIn(dir.Path());
    std::vector<std::string> added;
    for (const auto& [name, bytes] : after) {
      if (!before.contains(name)) added.push_back(name);
    }
    ASSERT_EQ(added.size(), usedUp ? 1u : 0u);
    if (usedUp) {
      EXPECT_EQ(added[0].rfind(".tarvik-k.", 0), 0u);
      after.erase(added[0]);
    }
    EXPECT_EQ(after, before);

    // What killed runs on other targets, or a stick into "k.bmp" killed between its two steps, left.
    for (const char* stale : {".k.bmp.tmp-000000", ".k_1-3.jpg.tmp-AbC123", ".kk.jpg.tmp-AbC123", ".k.jpg.tmp-short"}) {
      test::WriteAll(dir.File(stale), "stale");
    }
    std::filesystem::create_directory(dir.File(".tarvik-k_1-1.AbC123"));
    Recorder recorder;
    RunCut(Request(picture, "/pics/k.jpg", dir.Path(), 1, 1), recorder);
    EXPECT_EQ(recorder.Leftovers.Removed, usedUp ? 2 : 1);
    EXPECT_FALSE(recorder.Leftovers.Restored);
    std::vector<std::string> hidden;
    for (const auto& [name, bytes] : EntriesIn(dir.Path())) {
      if (name[0] == '.') hidden.push_back(name);
    }
    EXPECT_EQ(hidden, (std::vector<std::string>{".k.jpg.tmp-short", ".k_1-3.jpg.tmp-AbC123", ".kk.jpg.tmp-AbC123",
                                                ".tarvik-k_1-1.AbC123"}));
  }
}

// Another user who may write the target folder swaps the work folder, as it appears, for a link
// to a folder of the victim's: the cut fails naming its target, and neither writes into that
// folder nor empties it.
TEST(RunCut, AWorkFolderSwappedAsItAppearsRedirectsNothing) {
  const Bitmap picture = test::MakePhotoLike(40, 30);
  for (const bool usedUp : {false, true}) {
    SCOPED_TRACE(usedUp ? "parts wait under names" : "parts wait open");
    TempDir dir;
    const std::string precious = dir.File("precious/");
    std::filesystem::create_directories(precious + "album");
    for (const char* name : {"p_1-1.bmp", "p_LOG_for_Stick.ini", "album/photo.jpg"}) {
      test::WriteAll(precious + name, std::string("precious ") + name);
    }
    const std::string target = dir.File("shared/");
    ASSERT_EQ(::mkdir(target.c_str(), 0770), 0);
    test::WriteAll(target + "p_1-1.bmp", "earlier");
    const auto preciousBefore = EntriesIn(precious);
    std::string moved;
    WorkFolder::SetMadeHook([&](const std::string& path) {
      moved = path + ".moved";
      ASSERT_EQ(::rename(path.c_str(), moved.c_str()), 0);
      ASSERT_EQ(::symlink(precious.c_str(), path.c_str()), 0);
    });
    {
      std::optional<SlotsUsedUp> slots;
      if (usedUp) slots.emplace();
      Recorder recorder;
      try {
        RunCut(Request(picture, "/pics/p.bmp", target, 2, 2), recorder);
        ADD_FAILURE() << "no error";
      } catch (const Error& e) {
        // Waiting open, the parts need the folder only to be placed.
        EXPECT_EQ(std::string(e.what()), "Cannot create file " + target + (usedUp ? "p_1-1.bmp" : ""));
      }
    }
    WorkFolder::SetMadeHook({});
    EXPECT_EQ(EntriesIn(precious), preciousBefore);
    EXPECT_EQ(test::ReadAll(precious + "album/photo.jpg"), "precious album/photo.jpg");
    const auto entries = EntriesIn(target);
    EXPECT_EQ(entries.size(), 3u);  // the old part, the link and the folder made, moved aside
    EXPECT_EQ(entries.at("p_1-1.bmp"), "earlier");
    EXPECT_TRUE(std::filesystem::is_empty(moved));
  }
}

TEST(RunCut, AReplacedPartKeepsItsMode) {
  TempDir dir;
  const Bitmap picture = test::MakePhotoLike(20, 20);
  test::WriteAll(dir.File("m_1-1.bmp"), "old");
  ASSERT_EQ(::chmod(dir.File("m_1-1.bmp").c_str(), 0600), 0);
  Recorder recorder;
  RunCut(Request(picture, "/pics/m.bmp", dir.Path(), 1, 1), recorder);
  struct stat st {};
  ASSERT_EQ(::stat(dir.File("m_1-1.bmp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadBmp(dir.File("m_1-1.bmp")).Width(), 20);
}

}  // namespace
}  // namespace tarvik
