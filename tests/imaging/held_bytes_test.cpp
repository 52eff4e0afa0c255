// What a reading holds beside the rows it hands out: the picture an orientation turns, and the
// metadata each part copies.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/file_kind.h"
#include "imaging/jpeg_image.h"
#include "imaging/upright_rows.h"
#include "support/temp_dir.h"
#include "util/error.h"
#include "util/files.h"

namespace tarvik {
namespace {

using test::TempDir;

// Stored rows whose every byte tells its place, with an orientation; counts the rows asked for
// into rowsRead when given.
class StoredRows final : public RowReader {
 public:
  // Only the orientation is set in the metadata. When given, `rowsRead` must outlive the reader,
  // which adds to it through the pointer on each read.
  StoredRows(int width, int height, PixelLayout layout, int orientation, int* rowsRead = nullptr)
      : Width_(width), Height_(height), Layout_(layout), RowsRead_(rowsRead) {
    Metadata_.Orientation = orientation;
  }
  int Width() const override { return Width_; }
  int Height() const override { return Height_; }
  PixelLayout Layout() const override { return Layout_; }
  const JpegMetadata* SourceMetadata() const override { return &Metadata_; }
  // Fills the caller's `count` rows with the next stored ones. Rows come strictly from the top
  // down, because `Next_` carries on from one call to the next and never goes back. Nothing stops
  // it at `Height_`, so asking for no more rows than the picture has is up to the caller.
  void ReadRows(std::uint8_t* const* rows, int count) override {
    for (int i = 0; i < count; ++i, ++Next_) {
      for (int x = 0; x < Width_; ++x) {
        for (int b = 0; b < Layout_.PixelBytes(); ++b) rows[i][x * Layout_.PixelBytes() + b] = Byte(x, Next_, b);
      }
    }
    if (RowsRead_) *RowsRead_ += count;
  }
  // Wraps modulo 256: byte 1 of the pixel at (2, 3) is 62 + 21 + 101 = 184, while byte 7 at (6, 4)
  // is 921, kept as 153. Being static, it lets a test work out the expected byte without a reader.
  static std::uint8_t Byte(int x, int y, int b) { return static_cast<std::uint8_t>(x * 31 + y * 7 + b * 101); }

 private:
  int Width_;
  int Height_;
  PixelLayout Layout_;
  JpegMetadata Metadata_;
  int* RowsRead_;
  // The stored row that the next call of ReadRows starts with.
  int Next_ = 0;
};

// The stored pixel that shows at upright (x, y), written out for each orientation as the EXIF
// tag describes it.
void StoredOf(int orientation, int x, int y, int w, int h, int& sx, int& sy) {
  // `w` and `h` are the stored sizes. From 5 on the axes trade places, so x runs below `h` and y
  // below `w`. With 7 x 5 stored and orientation 6, upright (0, 0) is stored (0, 4), the bottom
  // left corner, and upright (4, 0) is stored (0, 0).
  switch (orientation) {
    case 2: sx = w - 1 - x, sy = y; break;
    case 3: sx = w - 1 - x, sy = h - 1 - y; break;
    case 4: sx = x, sy = h - 1 - y; break;
    case 5: sx = y, sy = x; break;
    case 6: sx = y, sy = h - 1 - x; break;
    case 7: sx = w - 1 - y, sy = h - 1 - x; break;
    case 8: sx = w - 1 - y, sy = x; break;
    default: sx = x, sy = y; break;
  }
}

TEST(UprightRows, EveryTurnOfEveryLayoutInBandsOfAnyHeight) {
  const PixelLayout layouts[] = {{1, 8}, {2, 8}, {3, 8}, {4, 8}, {3, 16}, {4, 16}};
  // Unequal sides, so that mixing up width and height cannot go unnoticed.
  const int w = 7, h = 5;
  for (const PixelLayout layout : layouts) {
    for (int orientation = 1; orientation <= 8; ++orientation) {
      // Row by row, in bands that leave a shorter last one (5 rows as 3 and 2, 7 as 3, 3 and 1),
      // and all rows in one call.
      for (const int band : {1, 3, 64}) {
        SCOPED_TRACE(std::to_string(layout.Channels) + "x" + std::to_string(layout.Depth) + " orientation " +
                     std::to_string(orientation) + " band " + std::to_string(band));
        // Each band height needs a new source, since StoredRows can be read only once.
        auto upright = UprightRows(std::make_unique<StoredRows>(w, h, layout, orientation), {}, 0);
        const bool swap = orientation >= 5;
        ASSERT_EQ(upright->Width(), swap ? h : w);
        ASSERT_EQ(upright->Height(), swap ? w : h);
        const std::size_t rowBytes = layout.RowBytes(upright->Width());
        std::vector<std::uint8_t> rows(rowBytes * static_cast<std::size_t>(upright->Height()));
        for (int y = 0; y < upright->Height(); y += band) {
          std::vector<std::uint8_t*> pointers;
          for (int i = y; i < std::min(y + band, upright->Height()); ++i) pointers.push_back(&rows[rowBytes * i]);
          upright->ReadRows(pointers.data(), static_cast<int>(pointers.size()));
        }
        for (int y = 0; y < upright->Height(); ++y) {
          for (int x = 0; x < upright->Width(); ++x) {
            int sx = 0, sy = 0;
            StoredOf(orientation, x, y, w, h, sx, sy);
            for (int b = 0; b < layout.PixelBytes(); ++b) {
              // An assertion that ends the test at the first wrong byte, since one wrong turn
              // would otherwise report nearly every pixel.
              ASSERT_EQ(rows[rowBytes * y + static_cast<std::size_t>(x * layout.PixelBytes() + b)],
                        StoredRows::Byte(sx, sy, b))
                  << "at " << x << "," << y;
            }
          }
        }
      }
    }
  }
}

TEST(UprightRows, ATurnHoldsThePictureOnlyWithinTheHeldBytesRule) {
  // 9000 x 9000 RGBA of 16 bits: 618 MB held to be turned, never read here.
  const int side = 9000;
  // 8 bytes a pixel: 9000 x 9000 x 8 = 648,000,000 bytes, which is 618 MB when divided by 2^20.
  const PixelLayout layout{4, 16};
  const std::int64_t megabyte = std::int64_t{1} << 20;
  // At 64 bytes held per byte of file, 1 MB would give only 64 MB, so the floor of 256 MB applies.
  // The 20 MB file gets 1280 MB, enough for the 618.
  const struct {
    int Orientation;
    std::int64_t FileBytes;
    bool Refused;
  } cases[] = {
      {6, megabyte, true},        // 256 MB allowed
      {3, megabyte, true},        // rows in reverse need the whole picture too
      {8, 20 * megabyte, false},  // 64 x 20 MB allowed
      {2, megabyte, false},       // mirrored rows come as they are read
      {1, megabyte, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("orientation " + std::to_string(c.Orientation));
    int rowsRead = 0;
    try {
      // The result is dropped at once: the refusal has to come from this call, not from a later
      // ReadRows.
      UprightRows(std::make_unique<StoredRows>(side, side, layout, c.Orientation, &rowsRead), {}, c.FileBytes);
      EXPECT_FALSE(c.Refused);
    } catch (const Error& e) {
      EXPECT_TRUE(c.Refused);
      EXPECT_STREQ(e.what(), "Out of memory");
      EXPECT_NE(e.Detail().find("618 MB"), std::string::npos) << e.Detail();
      EXPECT_NE(e.Detail().find("[IMAGE] HeldBytesPerFileByte"), std::string::npos) << e.Detail();
      // Refused before a single stored row was asked for.
      EXPECT_EQ(rowsRead, 0);
    }
  }
  // A lower share of memory to file size refuses sooner.
  EXPECT_THROW(
      UprightRows(std::make_unique<StoredRows>(side, side, layout, 6), ReadLimits(MaxPixels, 16), 20 * megabyte),
      Error);
}

// An EXIF block in JPEG form whose TIFF structure takes `tiffBytes`, saying orientation 6.
std::vector<std::uint8_t> ExifOf(std::size_t tiffBytes) {
  // After the six bytes of the Exif prefix comes a big-endian TIFF header, whose directory at
  // offset 8 has one entry: tag 0x0112 (orientation), type SHORT, count 1, value 6.
  std::vector<std::uint8_t> block = {'E', 'x', 'i',  'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0,
                                     1,   1,   0x12, 0,   3, 0, 0,   0,   1, 0,  6, 0, 0, 0, 0};
  // The prefix is not part of `tiffBytes`. The zeros also complete the offset of the next
  // directory, ending the chain there, so `tiffBytes` must be at least 26.
  block.resize(6 + tiffBytes, 0);
  return block;
}

TEST(MetadataCaps, AnExifBlockAboveOneMegabyteIsDroppedWithItsSizeKeepingItsOrientation) {
  TempDir dir;
  for (const char* name : {"e.png", "e.webp"}) {
    // The largest size that is kept, and the first that is dropped.
    for (const std::size_t tiffBytes : {MaxExifBytes, MaxExifBytes + 1}) {
      SCOPED_TRACE(std::string(name) + " " + std::to_string(tiffBytes));
      const std::string path = dir.File(name);
      const std::vector<std::uint8_t> exif = ExifOf(tiffBytes);
      {
        // The inner scope closes the writer and the file before the path is read back. Finish has
        // to come before Commit, which makes the file appear under its name.
        AtomicFileWriter file(path);
        RowWriterSettings settings;
        settings.Markers.Exif = exif;
        auto writer = MakeRowWriter(FileKindOf(path), file, 3, 2, settings);
        // Three RGB pixels of 3 bytes; both rows of the picture point to this one.
        const std::vector<std::uint8_t> row(9, 50);
        const std::uint8_t* rows[] = {row.data(), row.data()};
        writer->WriteRows(rows, 2);
        writer->Finish();
        file.Commit();
      }
      const auto reader = OpenPictureRows(path, {});
      const JpegMetadata& metadata = *reader->SourceMetadata();
      EXPECT_EQ(metadata.Orientation, 6);
      // Stored 3 x 2, so orientation 6 makes it 2 wide. This holds for the dropped block too: its
      // orientation must be taken before the bytes are let go.
      EXPECT_EQ(reader->Width(), 2);  // turned
      if (tiffBytes <= MaxExifBytes) {
        EXPECT_EQ(metadata.Exif, exif);
        EXPECT_EQ(metadata.DroppedExifBytes, 0u);
      } else {
        EXPECT_TRUE(metadata.Exif.empty());
        // The dropped size counts the TIFF structure alone, without the six bytes of the prefix.
        EXPECT_EQ(metadata.DroppedExifBytes, tiffBytes);
      }
    }
  }
}

}  // namespace
}  // namespace tarvik
