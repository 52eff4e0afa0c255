// What a cut holds while it reads a file by rows, and what each part copies of its source.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cutting/cut_engine.h"
#include "cutting/cut_plan.h"
#include "imaging/file_kind.h"
#include "imaging/jpeg_image.h"
#include "support/temp_dir.h"
#include "util/error.h"
#include "util/files.h"

namespace tarvik {
namespace {

using test::TempDir;

// Grey rows of any width, all black, recording the rows it was asked to fill.
class WideRows final : public RowReader {
 public:
  // Keeps a reference to the caller's set, because the reader is made inside the cut and the
  // addresses have to be looked at after it is gone. The set must outlive the reader.
  WideRows(int width, int height, std::set<const std::uint8_t*>& filled)
      : Width_(width), Height_(height), Filled_(filled) {}
  int Width() const override { return Width_; }
  int Height() const override { return Height_; }
  PixelLayout Layout() const override { return PixelLayout{1, 8}; }
  // Stores the address of each row buffer, not its pixels. A buffer that is filled again adds
  // nothing to the set, so its size is the number of distinct row buffers the cut used.
  void ReadRows(std::uint8_t* const* rows, int count) override {
    for (int i = 0; i < count; ++i) {
      // One channel of 8 bits makes a row exactly Width_ bytes long.
      std::memset(rows[i], 0, static_cast<std::size_t>(Width_));
      Filled_.insert(rows[i]);
    }
  }

 private:
  int Width_;
  int Height_;
  std::set<const std::uint8_t*>& Filled_;
};

CutRequest WideRequest(const TempDir& dir, int width, int height, std::set<const std::uint8_t*>& filled) {
  CutRequest request;
  request.SourcePath = dir.File("wide.png");
  // The sizes are captured by value, since this function has returned by the time the reader is
  // made; the set is captured by reference and must outlive the request.
  request.Source =
      StreamedPicture{[&filled, width, height] { return std::make_unique<WideRows>(width, height, filled); }};
  // One row of two columns without overlaps, hence the two parts expected below.
  request.Grid = *MakeTileGrid(width, height, 1, 2, 0, 0);
  request.TargetFolder = dir.Path();
  request.PngCompression = 1;
  return request;
}

std::size_t FilesIn(const std::string& folder) {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) count += entry.is_regular_file() ? 1 : 0;
  return count;
}

TEST(CutMemory, TheRingOfAWidePictureHoldsFewerRows) {
  // Rows of 4 MB: the ring's 64 MB hold 16 of them, where a narrow picture's holds 128.
  TempDir dir;
  std::set<const std::uint8_t*> filled;
  CutObserver quiet;
  const CutResult result = RunCut(WideRequest(dir, 4'000'000, 64, filled), quiet);
  EXPECT_EQ(result.PartsWritten, 2);
  EXPECT_GE(filled.size(), 1u);
  // 16 rows of 4,000,000 bytes are 64,000,000, within the 67,108,864 of 64 MB; a seventeenth
  // distinct buffer would make 68,000,000 and fail.
  EXPECT_LE(filled.size() * 4'000'000, std::size_t{64} << 20);
}

TEST(CutMemory, ARowBeyondTheHeldBytesRuleIsRefusedBeforeAnyIsRead) {
  // One row of 300 MB from a file of no bytes, where 256 MB are allowed.
  TempDir dir;
  std::set<const std::uint8_t*> filled;
  CutObserver quiet;
  try {
    // wide.png is only a name here and is never created, so the source counts no file bytes that
    // could justify a row this long.
    RunCut(WideRequest(dir, 300'000'000, 2, filled), quiet);
    FAIL() << "cut";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Out of memory");
    EXPECT_NE(e.Detail().find("[IMAGE] HeldBytesPerFileByte"), std::string::npos) << e.Detail();
  }
  // An empty set shows that ReadRows was never reached, and the empty folder that no part file was
  // left behind by the refusal.
  EXPECT_TRUE(filled.empty());
  EXPECT_EQ(FilesIn(dir.Path()), 0u);
}

TEST(CutMemory, AnExifBlockAboveTheCapIsNotedAndLeftOutOfEveryPart) {
  for (const char* name : {"big.png", "big.webp"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    const std::string path = dir.File(name);
    std::vector<std::uint8_t> exif = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // The six bytes of the "Exif" prefix are not counted against the cap: 1,048,576 + 1 bytes
    // follow them, the 1048577 of the expected line.
    exif.resize(6 + MaxExifBytes + 1, 0);
    {
      AtomicFileWriter file(path);
      RowWriterSettings settings;
      settings.Markers.Exif = exif;
      auto writer = MakeRowWriter(FileKindOf(path), file, 8, 6, settings);
      // Three bytes for each of the 8 pixels.
      const std::vector<std::uint8_t> row(24, 90);
      for (int y = 0; y < 6; ++y) {
        const std::uint8_t* rows[] = {row.data()};
        writer->WriteRows(rows, 1);
      }
      writer->Finish();
      file.Commit();
    }
    const auto cut = PreparedCut::FromFile(path, 2, 2, CutSettings{});
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->IccDroppedLine(), "EXIF-блок (1048577 байт) больше 1 МБ и не скопирован.");
    const std::string out = dir.File("parts/");
    std::filesystem::create_directory(out);
    CutObserver quiet;
    EXPECT_EQ(cut->Run(out, quiet).PartsWritten, 4);
    for (const auto& entry : std::filesystem::directory_iterator(out)) {
      // A part that had copied the block would exceed a megabyte, so the small limit catches it
      // even where the metadata reader would not report it.
      EXPECT_LT(entry.file_size(), 4096u) << entry.path();
      EXPECT_TRUE(OpenPictureRows(entry.path().string(), {})->SourceMetadata()->Exif.empty()) << entry.path();
    }
  }
}

}  // namespace
}  // namespace tarvik
