// Cutting and sticking JPEGs from their DCT blocks, and the ICC profile through a cut and a stick.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "cutting/cut_engine.h"
#include "cutting/cut_log.h"
#include "cutting/cut_plan.h"
#include "imaging/bmp_codec.h"
#include "imaging/jpeg_block_stream.h"
#include "imaging/jpeg_blocks.h"
#include "imaging/jpeg_image.h"
#include "imaging/picture.h"
#include "sticking/stick_engine.h"
#include "sticking/stick_report.h"
#include "sticking/stick_steps.h"
#include "sticking/stick_to_file.h"
#include "support/images.h"
#include "support/jpeg_planes.h"
#include "support/jpeg_samples.h"
#include "support/sticks.h"
#include "support/temp_dir.h"
#include "util/files.h"

namespace tarvik {
namespace {

using test::DecodeBytes;
using test::ReadAll;
using test::ReadPlanes;
using test::SamePixels;
using test::StickToJpeg;
using test::TempDir;

// A profile long enough to need two APP2 markers; its content is never looked into.
std::vector<std::uint8_t> LongProfile() {
  std::vector<std::uint8_t> icc(70000);
  for (std::size_t i = 0; i < icc.size(); ++i) icc[i] = static_cast<std::uint8_t>(i * 31 + i / 977);
  return icc;
}

// Cuts path into rows x columns with the given overlaps; from its blocks when `blocks`.
std::string Cut(const std::string& path, const std::string& folder, int rows, int columns, int dw, int dh,
                bool blocks) {
  const Picture picture = Picture::Load(path);
  CutSettings settings;
  settings.OverlapLeft = dw;
  settings.OverlapTop = dh;
  settings.WriteLog = true;
  settings.Lossless = blocks;
  const auto plan = PlanCut(path, picture.Width(), picture.Height(), rows, columns, settings);
  EXPECT_TRUE(plan);
  CutRequest request = MakeCutRequest(*plan, HeldPicture{&picture.AsBitmap(), &picture.Jpeg()->Metadata()}, folder);
  std::unique_ptr<JpegBlocks> source;
  if (CutsFromBlocks(*plan)) {
    source = JpegBlocks::ReadFile(path);
    request.Source = PictureBlocks{source.get()};
  }
  request.Threads = 2;
  CutObserver quiet;
  return RunCut(request, quiet).LogPath;
}

// Every pixel of the part equals the source's, but within `margin` of an edge that lies inside
// the picture, where the part's chroma has no neighbour to blend with.
void ExpectPartMatches(const Bitmap& part, const Bitmap& source, const CutLogPart& p, int margin) {
  ASSERT_EQ(part.Width(), p.ImageWidth);
  ASSERT_EQ(part.Height(), p.ImageHeight);
  const int left = p.ImageLeft == 0 ? 0 : margin;
  const int top = p.ImageTop == 0 ? 0 : margin;
  const int right = p.ImageLeft + p.ImageWidth == source.Width() ? 0 : margin;
  const int bottom = p.ImageTop + p.ImageHeight == source.Height() ? 0 : margin;
  for (int y = top; y < part.Height() - bottom; ++y) {
    const std::uint8_t* got = part.Row(y) + 3 * left;
    const std::uint8_t* want = source.Row(p.ImageTop + y) + 3 * (p.ImageLeft + left);
    ASSERT_EQ(std::memcmp(got, want, 3 * static_cast<std::size_t>(part.Width() - left - right)), 0)
        << p.FileName << " row " << y;
  }
}

TEST(LosslessCut, PartsAndTheStuckPictureKeepTheSourcePixels) {
  const struct {
    const char* Name;
    int H;
    int V;
    bool Progressive;
  } cases[] = {
      {"4:4:4 baseline", 1, 1, false},   {"4:2:2 baseline", 2, 1, false},   {"4:2:0 baseline", 2, 2, false},
      {"4:4:4 progressive", 1, 1, true}, {"4:2:2 progressive", 2, 1, true}, {"4:2:0 progressive", 2, 2, true},
  };
  // Photos their EXIF turns: upright_lossless_test.cpp.
  const std::vector<std::uint8_t> icc = LongProfile();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir dir;
    test::SampleCoding coding;
    coding.H = c.H;
    coding.V = c.V;
    coding.Progressive = c.Progressive;
    coding.Icc = icc;
    const std::string bytes = test::EncodeSample(test::MakePhotoLike(203, 157, 5), coding);
    test::WriteAll(dir.File("photo.jpg"), bytes);
    const Bitmap source = DecodeBytes(bytes);

    const std::string logPath = Cut(dir.File("photo.jpg"), dir.Path(), 3, 4, 5, 9, true);
    const std::string logText = ReadAll(logPath);
    EXPECT_NE(logText.find("CompressionQuality=90\r\nLossless=1\r\n"), std::string::npos);
    const CutLogReader log(logPath);
    ASSERT_EQ(log.View().Acceptance, CutLogAcceptance::Accepted);
    EXPECT_EQ(log.View().ImageWidth, source.Width());
    EXPECT_EQ(log.View().ImageHeight, source.Height());

    // Every pixel is in a part, and every part holds the source's pixels.
    std::vector<bool> covered(static_cast<std::size_t>(source.Width()) * static_cast<std::size_t>(source.Height()));
    const int margin = c.H > 1 || c.V > 1 ? 1 : 0;
    for (int number : log.PartSectionNumbers()) {
      const CutLogPart p = *log.Part(number);
      const std::string partBytes = ReadAll(p.Path);
      ExpectPartMatches(DecodeBytes(partBytes), source, p, margin);
      EXPECT_EQ(JpegFileReader(p.Path).Metadata().Icc, icc);
      for (int y = p.ImageTop; y < p.ImageTop + p.ImageHeight; ++y) {
        for (int x = p.ImageLeft; x < p.ImageLeft + p.ImageWidth; ++x) {
          covered[static_cast<std::size_t>(y) * static_cast<std::size_t>(source.Width()) +
                  static_cast<std::size_t>(x)] = true;
        }
      }
    }
    EXPECT_EQ(std::count(covered.begin(), covered.end(), false), 0);

    // Stuck straight into a file, and in memory then saved: the same bytes, the source's pixels.
    StickObserver quiet;
    const StickResult direct = StickToJpeg(log, dir.File("direct.jpg"), quiet, 2, true);
    EXPECT_EQ(LosslessStickNote(direct, StickFormat::Jpeg), "");
    StickResult inMemory = RunStick(log, quiet, {.Threads = 2, .Lossless = true});
    ASSERT_TRUE(inMemory.Blocks());
    SaveStickResult(inMemory, dir.File("saved.jpg"), StickFormat::Jpeg);
    const std::string stuck = ReadAll(dir.File("direct.jpg"));
    EXPECT_EQ(stuck, ReadAll(dir.File("saved.jpg")));
    EXPECT_TRUE(SamePixels(DecodeBytes(stuck), source));
    EXPECT_EQ(JpegFileReader(dir.File("direct.jpg")).Metadata().Icc, icc);
  }
}

// Cuts path from its blocks, streamed through a ring of `ringRows` picture rows or held whole;
// gives the folder's files, name to bytes, or the failure's detail.
std::map<std::string, std::string> CutBlocks(const std::string& path, const std::string& folder, int rows, int columns,
                                             int dw, int dh, int ringRows, std::string& failure) {
  std::filesystem::create_directories(folder);
  CutSettings settings;
  settings.OverlapLeft = dw;
  settings.OverlapTop = dh;
  settings.WriteLog = true;
  settings.Lossless = true;
  std::unique_ptr<JpegBlockStream> stream;
  std::unique_ptr<JpegBlocks> held;
  try {
    stream = std::make_unique<JpegBlockStream>(path);
    const auto plan = PlanCut(path, stream->Width(), stream->Height(), rows, columns, settings);
    CutRequest request = MakeCutRequest(*plan, StreamedBlocks{stream.get()}, folder + "/");
    if (ringRows == 0) {
      held = JpegBlocks::ReadFile(path);
      request.Source = PictureBlocks{held.get()};
    }
    request.BandRows = ringRows;
    request.Threads = 2;
    CutObserver quiet;
    RunCut(request, quiet);
  } catch (const Error& e) {
    failure = e.Detail().empty() ? e.what() : e.Detail();
  }
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    // The log's own times differ from run to run.
    files[name] = name.ends_with(".ini") ? "log" : ReadAll(entry.path().string());
  }
  return files;
}

// A cut from blocks streamed through a ring of a few rows writes the very bytes of the cut from
// blocks held whole, over sampling, restart intervals, odd sizes, overlaps and grids wider than
// the ring's rows; a stream failing midway (data that ends, a block no baseline codes) writes
// nothing.
TEST(LosslessCut, StreamedBlocksWriteTheBytesOfHeldBlocks) {
  TempDir dir;
  struct Case {
    const char* Name;
    std::string Bytes;
    int Rows, Columns, Dw, Dh;
  };
  std::vector<Case> cases;
  const std::string good = test::TestDataDir() + "jpeg/good/";
  for (const char* name : {"testorig.jpg", "restarts.jpg", "grayscale_16x24_sampling2x2.jpg", "rgb.jpg",
                           "jpg-size-15x15.jpg", "testimgcrop.jpg"}) {
    cases.push_back({name, ReadAll(good + name), 3, 4, 5, 9});
  }
  for (const auto& [h, v] : {std::pair{1, 1}, std::pair{2, 1}, std::pair{1, 2}, std::pair{2, 2}}) {
    test::SampleCoding coding;
    coding.H = h;
    coding.V = v;
    cases.push_back({"sampled", test::EncodeSample(test::MakePhotoLike(203, 157, 7), coding), 5, 7, 0, 17});
  }
  cases.push_back({"one column of many rows", ReadAll(good + "testorig.jpg"), 9, 1, 0, 0});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Name));
    test::WriteAll(dir.File("s.jpg"), c.Bytes);
    for (const int ring : {16, 40}) {
      std::string streamedFailure, heldFailure;
      const auto streamed = CutBlocks(dir.File("s.jpg"), dir.File("streamed" + std::to_string(ring)), c.Rows, c.Columns,
                                      c.Dw, c.Dh, ring, streamedFailure);
      const auto held = CutBlocks(dir.File("s.jpg"), dir.File("held" + std::to_string(ring)), c.Rows, c.Columns, c.Dw,
                                  c.Dh, 0, heldFailure);
      EXPECT_EQ(streamedFailure, "");
      EXPECT_EQ(heldFailure, "");
      EXPECT_GT(streamed.size(), 1u);
      EXPECT_TRUE(streamed == held);
    }
    // Stuck back into a file, the blocks streamed part by part as the canvas reaches them give
    // the bytes of the canvas held whole.
    const CutLogReader log(dir.File("held40/s_LOG_for_Stick.ini"));
    StickObserver quiet;
    const StickResult streamedStick = test::StickToJpeg(log, dir.File("streamed.jpg"), quiet, 2, true);
    EXPECT_EQ(streamedStick.LosslessRefusal, "");
    const StickResult heldStick = RunStick(log, quiet, {.Threads = 2, .Lossless = true});
    ASSERT_TRUE(heldStick.Blocks());
    SaveStickResult(heldStick, dir.File("held.jpg"), StickFormat::Jpeg);
    EXPECT_EQ(ReadAll(dir.File("streamed.jpg")), ReadAll(dir.File("held.jpg")));
  }
  // Failing midway: data cut short, and a block beyond baseline far down the picture.
  const std::string photo = test::EncodeSample(test::MakePhotoLike(203, 157, 7), {});
  for (const auto& [name, bytes, detail] :
       {std::tuple{"data cut short", photo.substr(0, photo.size() * 3 / 4), std::string("the data ends at row")},
        std::tuple{"a block beyond baseline", ReadAll(test::TestDataDir() + "hostile/lossless_ac5000_64x8.jpg"),
                   std::string("an AC coefficient of 5000")}}) {
    SCOPED_TRACE(name);
    test::WriteAll(dir.File("bad.jpg"), bytes);
    std::string failure;
    const auto files = CutBlocks(dir.File("bad.jpg"), dir.File(std::string("bad-") + name), 1, 2, 0, 0, 16, failure);
    EXPECT_NE(failure.find(detail), std::string::npos) << failure;
    EXPECT_TRUE(files.empty());
  }
}

// A source holding a coefficient a baseline JPEG cannot code is refused, not copied into parts
// that would not decode; a part holding one is stuck by its pixels, with the reason.
TEST(LosslessCut, CoefficientsBeyondBaselineAreRefusedByNameAndStuckByPixels) {
  const std::string hostile = test::TestDataDir() + "hostile/";
  for (const auto& [name, detail] :
       {std::pair{"lossless_ac5000_64x8.jpg", "an AC coefficient of 5000 (component 1, block row 0, column 5)"},
        std::pair{"lossless_dc20000_64x8.jpg", "a DC coefficient of 20000 (component 1, block row 0, column 5)"}}) {
    SCOPED_TRACE(name);
    try {
      JpegBlocks::ReadFile(hostile + name);
      ADD_FAILURE() << "no error";
    } catch (const UncodableBlocksError& e) {
      EXPECT_STREQ(e.what(), "JPEG error #6");
      EXPECT_EQ(e.Detail(), hostile + name + ": " + detail +
                                " is beyond what a baseline JPEG codes: its blocks cannot be copied exactly");
    }
    // Its pixels decode: as the one part of a log, it is stuck by them.
    TempDir dir;
    test::WriteAll(dir.File("x.jpg"), ReadAll(hostile + name));
    const CutLogReader log(Cut(dir.File("x.jpg"), dir.Path(), 1, 1, 0, 0, false));
    test::WriteAll(log.Part(1)->Path, ReadAll(hostile + name));
    StickObserver quiet;
    const StickResult result = RunStick(log, quiet, {.Threads = 2, .Lossless = true});
    EXPECT_FALSE(result.Blocks());
    EXPECT_EQ(result.PartsPasted, 1);
    // Streamed into a file, the same.
    const StickResult streamed = test::StickToJpeg(log, dir.File("out.jpg"), quiet, 2, true);
    EXPECT_EQ(streamed.LosslessRefusal, result.LosslessRefusal);
    EXPECT_EQ(streamed.PartsPasted, 1);
    EXPECT_EQ(LosslessStickNote(result, StickFormat::Jpeg),
              "Склейка без потерь невозможна (в части есть коэффициенты, которые JPEG без потерь не запишет), склеено "
              "по пикселям.");
  }
}

TEST(LosslessStick, FallsBackToThePixelStickAndSaysWhy) {
  const auto note = [](const std::string& reason) {
    return "Склейка без потерь невозможна (" + reason + "), склеено по пикселям.";
  };
  const struct {
    const char* Name;
    bool CutFromBlocks;
    void (*Spoil)(const CutLogReader&);
    std::string Reason;
    std::string MissingLine;  // the done text names the parts not found below the note
  } cases[] = {
      {"parts cut from pixels", false, [](const CutLogReader&) {}, "часть не на границе блоков", ""},
      {"a part missing", true, [](const CutLogReader& log) { std::remove(log.Part(2)->Path.c_str()); },
       "не все части найдены", "\nНе найдено частей: 1 из 12: photo_1-2.jpg"},
      {"a part coded apart", true,
       [](const CutLogReader& log) {
         const std::string path = log.Part(3)->Path;
         test::SampleCoding coding;
         coding.Quality = 50;
         test::WriteAll(path, test::EncodeSample(DecodeBytes(ReadAll(path)), coding));
       },
       "части сжаты по-разному", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir dir;
    test::WriteAll(dir.File("photo.jpg"), test::EncodeSample(test::MakePhotoLike(203, 157, 7), {}));
    const std::string logPath = Cut(dir.File("photo.jpg"), dir.Path(), 3, 4, 5, 9, c.CutFromBlocks);
    const CutLogReader log(logPath);
    c.Spoil(log);
    StickObserver quiet;
    const StickResult asked = StickToJpeg(log, dir.File("asked.jpg"), quiet, 2, true);
    EXPECT_EQ(StickDoneText("/x.jpg", asked, StickFormat::Jpeg),
              "Готово. Файл: /x.jpg\n" + note(c.Reason) + c.MissingLine);
    StickToJpeg(log, dir.File("plain.jpg"), quiet, 2, false);
    EXPECT_EQ(ReadAll(dir.File("asked.jpg")), ReadAll(dir.File("plain.jpg")));
    const StickResult inMemory = RunStick(log, quiet, {.Threads = 2, .Lossless = true});
    EXPECT_FALSE(inMemory.Blocks());
    EXPECT_EQ(LosslessStickNote(inMemory, StickFormat::Jpeg), note(c.Reason));
  }
  // Blocks stuck into a BMP: the pixels of the source, decoded from the exact canvas; no note.
  TempDir dir;
  const std::string bytes = test::EncodeSample(test::MakePhotoLike(203, 157, 7), {});
  test::WriteAll(dir.File("photo.jpg"), bytes);
  const CutLogReader log(Cut(dir.File("photo.jpg"), dir.Path(), 3, 4, 5, 9, true));
  StickObserver quiet;
  const StickResult result = RunStick(log, quiet, {.Threads = 2, .Lossless = true});
  ASSERT_TRUE(result.Blocks());
  SaveStickResult(result, dir.File("out.bmp"), StickFormat::Bmp);
  EXPECT_TRUE(SamePixels(ReadBmp(dir.File("out.bmp")), DecodeBytes(bytes)));
  EXPECT_EQ(LosslessStickNote(result, StickFormat::Bmp), "");
}

// The message of what `body` raises; empty when it raises nothing.
template <typename Body>
std::string Raised(Body body) {
  try {
    body();
  } catch (const Error& e) {
    return e.what();
  }
  return {};
}

// Into a file, a stick without loss holds a row of blocks and a few of each part's, never the
// canvas: one above the pixel cap is streamed, the source's blocks exactly (a progressive
// source's parts have one scan). What holds blocks or pixels whole (the stick kept in memory,
// progressive parts, whose stick by pixels is progressive too) is still refused at the cap.
TEST(LosslessStick, StreamsACanvasAboveThePixelCapIntoAFileAndHoldsNoneAboveIt) {
  StickOptions capped;
  capped.Threads = 2;
  capped.Lossless = true;
  capped.MaxPixels = 1'000'000;
  const Bitmap photo = test::MakePhotoLike(1232, 880, 11);  // 1.08 megapixels
  const struct {
    const char* Name;
    int H;
    int V;
    bool Progressive;
    bool ProgressiveParts;
  } cases[] = {{"4:2:0", 2, 2, false, false},
               {"4:4:4 progressive", 1, 1, true, false},
               {"progressive parts", 2, 2, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir dir;
    test::SampleCoding coding;
    coding.H = c.H;
    coding.V = c.V;
    coding.Progressive = c.Progressive;
    const std::string bytes = test::EncodeSample(photo, coding);
    test::WriteAll(dir.File("photo.jpg"), bytes);
    const CutLogReader log(Cut(dir.File("photo.jpg"), dir.Path(), 3, 4, 5, 9, true));
    if (c.ProgressiveParts) {
      coding.Progressive = true;
      for (int number : log.PartSectionNumbers()) {
        const std::string path = log.Part(number)->Path;
        test::WriteAll(path, test::EncodeSample(DecodeBytes(ReadAll(path)), coding));
      }
    }
    StickObserver quiet;
    if (c.ProgressiveParts) {
      EXPECT_EQ(Raised([&] { StickToFile(log, dir.File("out.jpg"), StickFormat::Jpeg, quiet, capped); }),
                "Out of memory");
      EXPECT_FALSE(std::filesystem::exists(dir.File("out.jpg")));
    } else {
      const StickResult streamed = StickToFile(log, dir.File("out.jpg"), StickFormat::Jpeg, quiet, capped);
      EXPECT_EQ(LosslessStickNote(streamed, StickFormat::Jpeg), "");
      EXPECT_EQ(streamed.PartsPasted, 12);
      EXPECT_TRUE(ReadPlanes(ReadAll(dir.File("out.jpg"))) == ReadPlanes(bytes));
    }
    std::string refusal;
    EXPECT_FALSE(stick_detail::StickFromBlocks(log, quiet, capped, refusal));
    EXPECT_EQ(refusal, "изображение больше 1 мегапикселей");
    EXPECT_EQ(Raised([&] { RunStick(log, quiet, capped); }), "Out of memory");
    if (c.ProgressiveParts) continue;
    // Refused without loss, it is stuck by pixels into the file, as streamed.
    std::remove(log.Part(2)->Path.c_str());
    const StickResult missing = StickToFile(log, dir.File("out.jpg"), StickFormat::Jpeg, quiet, capped);
    EXPECT_EQ(missing.LosslessRefusal, "не все части найдены");
    EXPECT_EQ(missing.PartsPasted, 11);
  }
}

// A log whose first part has one scan and a later one several is not streamed (a part's scans
// each pass over all its rows): its blocks are held, and every part's blocks are stuck exactly.
// A part found progressive or coded apart only once the canvas is being written (its file
// changed) stops the streamed canvas.
TEST(LosslessStick, PartsOfSeveralScansAreHeldNotStreamed) {
  TempDir dir;
  const std::string bytes = test::EncodeSample(test::MakePhotoLike(203, 157, 7), {});
  test::WriteAll(dir.File("photo.jpg"), bytes);
  const CutLogReader log(Cut(dir.File("photo.jpg"), dir.Path(), 3, 4, 5, 9, true));
  const CutLogPart last = *log.Part(log.PartSectionNumbers().back());
  test::SampleCoding progressive;
  progressive.Progressive = true;
  test::WriteAll(last.Path, test::EncodeSample(DecodeBytes(ReadAll(last.Path)), progressive));
  StickObserver quiet;
  const StickResult streamed = StickToJpeg(log, dir.File("streamed.jpg"), quiet, 2, true);
  EXPECT_EQ(LosslessStickNote(streamed, StickFormat::Jpeg), "");
  const StickResult held = RunStick(log, quiet, {.Threads = 2, .Lossless = true});
  ASSERT_TRUE(held.Blocks());
  SaveStickResult(held, dir.File("held.jpg"), StickFormat::Jpeg);
  EXPECT_EQ(ReadAll(dir.File("streamed.jpg")), ReadAll(dir.File("held.jpg")));
  const auto planes = ReadPlanes(ReadAll(dir.File("streamed.jpg")));
  const auto lastPlanes = ReadPlanes(ReadAll(last.Path));
  ASSERT_EQ(planes.size(), lastPlanes.size());
  for (std::size_t c = 0; c < planes.size(); ++c) {
    const int x0 = last.ImageLeft / 16 * planes[c].H;
    const int y0 = last.ImageTop / 16 * planes[c].V;
    for (int y = 0; y < lastPlanes[c].High && y0 + y < planes[c].High; ++y) {
      for (int x = 0; x < lastPlanes[c].Wide && x0 + x < planes[c].Wide; ++x) {
        ASSERT_EQ(planes[c].At(x0 + x, y0 + y), lastPlanes[c].At(x, y)) << "component " << c;
      }
    }
  }

  // The streamed canvas itself, given a part that is not what its caller checked.
  test::SampleCoding other;
  other.H = 1;
  other.V = 1;
  test::WriteAll(dir.File("first.jpg"), test::EncodeSample(test::MakePhotoLike(32, 16, 3), {}));
  test::WriteAll(dir.File("progressive.jpg"), test::EncodeSample(test::MakePhotoLike(32, 16, 4), progressive));
  test::WriteAll(dir.File("other.jpg"), test::EncodeSample(test::MakePhotoLike(32, 16, 5), other));
  for (const char* name : {"progressive.jpg", "other.jpg"}) {
    SCOPED_TRACE(name);
    const std::vector<CanvasPart> parts = {{[&] { return ReadableFile(dir.File("first.jpg")); }, 0, 0},
                                           {[&, name] { return ReadableFile(dir.File(name)); }, 32, 0}};
    AtomicFileWriter out(dir.File("canvas.jpg"));
    EXPECT_THROW(WriteStreamedCanvas(out, 64, 16, parts, {}), PartCodedApartError);
  }
}

TEST(PixelCut, ProfileAndExifReachThePartsAndTheStuckPicture) {
  TempDir dir;
  test::SampleCoding coding;
  coding.Icc = LongProfile();
  coding.Exif = test::MakeExif(1, true, 4000, 3000);
  test::WriteAll(dir.File("photo.jpg"), test::EncodeSample(test::MakePhotoLike(90, 60, 2), coding));
  const CutLogReader log(Cut(dir.File("photo.jpg"), dir.Path(), 2, 3, 4, 3, false));
  for (int number : log.PartSectionNumbers()) {
    const CutLogPart p = *log.Part(number);
    const JpegFileReader part(p.Path);
    EXPECT_EQ(part.Metadata().Icc, coding.Icc);
    EXPECT_EQ(part.Metadata().Exif, test::MakeExif(1, true, p.ImageWidth, p.ImageHeight));
  }
  StickObserver quiet;
  StickToJpeg(log, dir.File("direct.jpg"), quiet, 2, false);
  SaveStickResult(RunStick(log, quiet, {.Threads = 2}), dir.File("saved.jpg"), StickFormat::Jpeg);
  for (const char* name : {"direct.jpg", "saved.jpg"}) {
    SCOPED_TRACE(name);
    const JpegFileReader stuck(dir.File(name));
    EXPECT_EQ(stuck.Metadata().Icc, coding.Icc);
    EXPECT_EQ(stuck.Metadata().Exif, test::MakeExif(1, true, 90, 60));
  }
}

TEST(PixelCut, AProfileLargerThanAnyRealIsNeitherCopiedNorHeld) {
  TempDir dir;
  test::SampleCoding coding;
  coding.Icc.assign(MaxIccProfileBytes, 7);
  const Bitmap pixels = test::MakePhotoLike(48, 32, 3);
  test::WriteAll(dir.File("limit.jpg"), test::EncodeSample(pixels, coding));
  EXPECT_EQ(JpegFileReader(dir.File("limit.jpg")).Metadata().Icc.size(), MaxIccProfileBytes);
  coding.Icc.push_back(7);
  test::WriteAll(dir.File("photo.jpg"), test::EncodeSample(pixels, coding));
  const JpegMetadata metadata = JpegFileReader(dir.File("photo.jpg")).Metadata();
  EXPECT_TRUE(metadata.Icc.empty());
  EXPECT_EQ(metadata.DroppedIccBytes, MaxIccProfileBytes + 1);

  // Every way of cutting says so, and its parts carry no profile.
  const std::string note = "ICC-профиль (" + std::to_string(MaxIccProfileBytes + 1) +
                           " байт) больше 4 МБ и не скопирован.";
  const Picture picture = Picture::Load(dir.File("photo.jpg"));
  for (const bool lossless : {false, true}) {
    CutSettings settings;
    settings.WriteLog = true;
    settings.Lossless = lossless;
    const auto fromFile = PreparedCut::FromFile(dir.File("photo.jpg"), 2, 2, settings);
    const auto fromPicture = PreparedCut::FromPicture(dir.File("photo.jpg"), picture, 2, 2, settings);
    ASSERT_TRUE(fromFile && fromPicture);
    for (const PreparedCut* cut : {&*fromFile, &*fromPicture}) {
      SCOPED_TRACE(lossless ? "lossless" : "pixels");
      EXPECT_EQ(cut->IccDroppedLine(), note);
      TempDir target;
      CutObserver quiet;
      const CutLogReader log(cut->Run(target.Path(), quiet).LogPath);
      for (int number : log.PartSectionNumbers()) {
        const JpegFileReader part(log.Part(number)->Path);
        EXPECT_TRUE(part.Metadata().Icc.empty());
        EXPECT_EQ(part.Metadata().DroppedIccBytes, 0u);
      }
    }
  }

  // A part that carries one gives none to the stuck picture, and the stick says so.
  const CutLogReader log(Cut(dir.File("limit.jpg"), dir.Path(), 1, 2, 0, 0, false));
  const CutLogPart first = *log.Part(log.PartSectionNumbers().front());
  test::WriteAll(first.Path, test::EncodeSample(DecodeBytes(ReadAll(first.Path)), coding));
  StickObserver quiet;
  const StickResult result = StickToJpeg(log, dir.File("stuck.jpg"), quiet, 2, false);
  EXPECT_TRUE(JpegFileReader(dir.File("stuck.jpg")).Metadata().Icc.empty());
  EXPECT_EQ(StickIccDroppedLine(result, StickFormat::Jpeg), note);
  EXPECT_NE(StickDoneText(dir.File("stuck.jpg"), result, StickFormat::Jpeg).find(note), std::string::npos);
}

}  // namespace
}  // namespace tarvik
