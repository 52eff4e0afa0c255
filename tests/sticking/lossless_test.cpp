// Cutting and sticking JPEGs from their DCT blocks, and the ICC profile through a cut and a stick.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cutting/cut_engine.h"
#include "cutting/cut_log.h"
#include "cutting/cut_plan.h"
#include "imaging/bmp_codec.h"
#include "imaging/jpeg_blocks.h"
#include "imaging/jpeg_image.h"
#include "imaging/picture.h"
#include "sticking/stick_engine.h"
#include "sticking/stick_report.h"
#include "sticking/stick_to_file.h"
#include "support/images.h"
#include "support/jpeg_samples.h"
#include "support/sticks.h"
#include "support/temp_dir.h"

namespace tarvik {
namespace {

using test::DecodeBytes;
using test::ReadAll;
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
    int Orientation;
  } cases[] = {
      {"4:4:4 baseline", 1, 1, false, 0},   {"4:2:2 baseline", 2, 1, false, 0},   {"4:2:0 baseline", 2, 2, false, 0},
      {"4:4:4 progressive", 1, 1, true, 0}, {"4:2:2 progressive", 2, 1, true, 0}, {"4:2:0 progressive", 2, 2, true, 0},
      {"4:2:0 turned 6", 2, 2, false, 6},   {"4:2:2 turned 3", 2, 1, true, 3},    {"4:2:2 turned 7", 2, 1, false, 7},
  };
  const std::vector<std::uint8_t> icc = LongProfile();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir dir;
    test::SampleCoding coding;
    coding.H = c.H;
    coding.V = c.V;
    coding.Progressive = c.Progressive;
    coding.Icc = icc;
    if (c.Orientation) coding.Exif = test::MakeExif(c.Orientation, false, 203, 157);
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
       "части покрывают не всё изображение", "\nНе найдено частей: 1 из 12: photo_1-2.jpg"},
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
  // Blocks that could be stuck, but into a BMP: the pixels of the source, and a note.
  TempDir dir;
  const std::string bytes = test::EncodeSample(test::MakePhotoLike(203, 157, 7), {});
  test::WriteAll(dir.File("photo.jpg"), bytes);
  const CutLogReader log(Cut(dir.File("photo.jpg"), dir.Path(), 3, 4, 5, 9, true));
  StickObserver quiet;
  const StickResult result = RunStick(log, quiet, {.Threads = 2, .Lossless = true});
  ASSERT_TRUE(result.Blocks());
  SaveStickResult(result, dir.File("out.bmp"), StickFormat::Bmp);
  EXPECT_TRUE(SamePixels(ReadBmp(dir.File("out.bmp")), DecodeBytes(bytes)));
  EXPECT_EQ(LosslessStickNote(result, StickFormat::Bmp), note("результат не JPEG"));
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
