// Parts cut without loss from a photo its EXIF turns: upright blocks, orientation 1, and a
// lossless stick of them equal to the source's blocks turned upright.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include "cutting/cut_engine.h"
#include "cutting/cut_log.h"
#include "cutting/cut_plan.h"
#include "imaging/exif.h"
#include "imaging/jpeg_blocks.h"
#include "imaging/jpeg_image.h"
#include "imaging/orientation.h"
#include "imaging/picture.h"
#include "sticking/stick_engine.h"
#include "sticking/stick_report.h"
#include "support/images.h"
#include "support/jpeg_planes.h"
#include "support/jpeg_samples.h"
#include "support/sticks.h"
#include "support/temp_dir.h"
#include "util/files.h"

namespace tarvik {
namespace {

using test::DecodeBytes;
using test::Plane;
using test::ReadAll;
using test::ReadPlanes;
using test::TempDir;

// The elementary lossless moves, on a whole plane of blocks.
Plane Transposed(const Plane& in) {
  // Sampling factors swap along with the sides. The blocks are copied only to get a vector of the
  // right size, as the loops overwrite each one.
  Plane out{in.V, in.H, in.High, in.Wide, in.Blocks};
  for (int y = 0; y < out.High; ++y) {
    for (int x = 0; x < out.Wide; ++x) {
      for (int v = 0; v < 8; ++v) {
        // The block grid and the coefficients inside each block are both transposed: coefficient 1
        // of the result comes from coefficient 8 of the source block.
        for (int u = 0; u < 8; ++u) out.At(x, y)[v * 8 + u] = in.At(y, x)[u * 8 + v];
      }
    }
  }
  return out;
}

// With across set the plane is mirrored left to right, otherwise top to bottom. Blocks are read
// from the untouched input, so a block already written is never read back.
Plane Mirrored(const Plane& in, bool across) {
  Plane out = in;
  for (int y = 0; y < out.High; ++y) {
    for (int x = 0; x < out.Wide; ++x) {
      out.At(x, y) = across ? in.At(out.Wide - 1 - x, y) : in.At(x, out.High - 1 - y);
      for (int k = 0; k < DCTSIZE2; ++k) {
        // Reversing eight samples flips the sign of the odd cosine frequencies along that axis and
        // leaves the even ones alone. k % 8 is the horizontal frequency and k / 8 the vertical
        // one, so k = 1 is negated across but kept in a top-to-bottom mirror.
        if ((across ? k % 8 : k / 8) % 2 == 1) out.At(x, y)[k] = static_cast<JCOEF>(-out.At(x, y)[k]);
      }
    }
  }
  return out;
}

// What a viewer does to show the stored picture upright, as moves of blocks.
Plane Upright(const Plane& stored, int orientation) {
  // For 5 to 8 the transpose comes first and the mirrors act on its result; swapping the order
  // would turn the picture the other way. Orientation 6, a quarter turn clockwise, is a transpose
  // followed by a mirror across.
  switch (orientation) {
    case 2: return Mirrored(stored, true);
    case 3: return Mirrored(Mirrored(stored, true), false);
    case 4: return Mirrored(stored, false);
    case 5: return Transposed(stored);
    case 6: return Mirrored(Transposed(stored), true);
    case 7: return Mirrored(Mirrored(Transposed(stored), true), false);
    case 8: return Mirrored(Transposed(stored), false);
    default: return stored;
  }
}

// All positions and sizes count blocks of this plane, not pixels. Nothing is clamped, so the
// rectangle must lie inside the plane.
Plane Crop(const Plane& in, int left, int top, int wide, int high) {
  Plane out{in.H, in.V, wide, high, {}};
  out.Blocks.resize(static_cast<std::size_t>(wide) * static_cast<std::size_t>(high));
  for (int y = 0; y < high; ++y) {
    for (int x = 0; x < wide; ++x) out.At(x, y) = in.At(left + x, top + y);
  }
  return out;
}

// Average absolute difference per colour sample, at three samples a pixel, between a part and the
// area of the source that starts at left, top. That area must lie within the source.
double MeanDifference(const Bitmap& part, const Bitmap& source, int left, int top) {
  double sum = 0;
  for (int y = 0; y < part.Height(); ++y) {
    for (int x = 0; x < 3 * part.Width(); ++x) sum += std::abs(part.Row(y)[x] - source.Row(top + y)[3 * left + x]);
  }
  return sum / (3.0 * part.Width() * part.Height());
}

// Cuts the photo through its JPEG blocks and returns the path of the log, from which the tests
// find the parts. The list of parts that could not be cut exactly comes back through inexact.
std::string CutFromBlocks(const std::string& path, const std::string& folder, InexactParts& inexact) {
  const Picture picture = Picture::Load(path);
  CutSettings settings;
  // Neither overlap is a multiple of 8, so the settings themselves do not land on block edges.
  settings.OverlapLeft = 5;
  settings.OverlapTop = 9;
  settings.WriteLog = true;
  settings.Lossless = true;
  const auto plan = PlanCut(path, picture.Width(), picture.Height(), 3, 4, settings);
  EXPECT_TRUE(plan);
  CutRequest request = MakeCutRequest(*plan, HeldPicture{&picture.AsBitmap(), &picture.Jpeg()->Metadata()}, folder);
  const std::unique_ptr<JpegBlocks> source = JpegBlocks::ReadFile(path);
  // Only the raw pointer is handed over; source keeps ownership and has to stay alive until RunCut
  // returns.
  request.Source = PictureBlocks{source.get()};
  request.Threads = 2;
  CutObserver quiet;
  const CutResult result = RunCut(request, quiet);
  inexact = result.Inexact;
  return result.LogPath;
}

TEST(LosslessCut, TurnedPhotosGiveUprightPartsAndStick) {
  const struct {
    int H;
    int V;
    bool Progressive;
  } samplings[] = {{1, 1, false}, {2, 2, false}, {2, 1, false}, {2, 1, true}};
  // Whole iMCUs both ways; odd both ways; odd across only (exact for the turns that keep
  // the stored rows' order, or reverse only whole ones).
  const struct {
    // 208 and 160 divide by both 8 and 16, so they are whole for each sampling above. 203 leaves 3
    // or 11 pixels over and 157 leaves 5 or 13.
    int Width;
    int Height;
  } sizes[] = {{208, 160}, {203, 157}, {203, 160}};
  const std::string offBlocks = "Склейка без потерь невозможна (часть не на границе блоков), склеено по пикселям.";
  for (const auto& sampling : samplings) {
    for (const auto& size : sizes) {
      for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(std::to_string(sampling.H) + "x" + std::to_string(sampling.V) +
                     (sampling.Progressive ? " progressive " : " ") + std::to_string(size.Width) + "x" +
                     std::to_string(size.Height) + " orientation " + std::to_string(orientation));
        TempDir dir;
        test::SampleCoding coding;
        coding.H = sampling.H;
        coding.V = sampling.V;
        coding.Progressive = sampling.Progressive;
        coding.Exif = test::MakeExif(orientation, false, size.Width, size.Height);
        const std::string bytes = test::EncodeSample(test::MakePhotoLike(size.Width, size.Height, 3), coding);
        test::WriteAll(dir.File("photo.jpg"), bytes);
        const Bitmap upright = DecodeBytes(bytes);
        const std::vector<Plane> stored = ReadPlanes(bytes);

        InexactParts inexact;
        const CutLogReader log(CutFromBlocks(dir.File("photo.jpg"), dir.Path(), inexact));
        // The rule: only a part on the upright picture's leading edge where that edge is the
        // stored picture's partial one is redrawn from pixels; every other part is exact.
        const bool swap = OrientationSwapsAxes(orientation);
        // iMCU size as seen in the upright picture. When the turn swaps the axes, the sampling
        // factors swap too: 2x1 sampling under orientation 6 gives units 8 wide and 16 high.
        const int unitX = 8 * (swap ? sampling.V : sampling.H);
        const int unitY = 8 * (swap ? sampling.H : sampling.V);
        // A stored picture has its partial blocks at the right and bottom, and a reversed axis
        // brings them to the left or top. At 203x157 with 1x1 sampling, orientation 3 makes both
        // leading edges partial, since 203 % 8 is 3 and 157 % 8 is 5.
        const bool leftPartial = UprightXAxis(orientation).Reversed && upright.Width() % unitX != 0;
        const bool topPartial = UprightYAxis(orientation).Reversed && upright.Height() % unitY != 0;
        std::vector<std::string> redrawn;
        std::optional<JpegCoding> partCoding;
        for (int number : log.PartSectionNumbers()) {
          const CutLogPart p = *log.Part(number);
          SCOPED_TRACE(p.FileName);
          const std::string partBytes = ReadAll(p.Path);
          const JpegFileReader reader(p.Path);
          ASSERT_EQ(ExifOrientation(reader.Metadata().Exif.data(), reader.Metadata().Exif.size()), 1);
          EXPECT_EQ(reader.Width(), p.ImageWidth);
          EXPECT_EQ(reader.Height(), p.ImageHeight);
          if (!partCoding) partCoding = reader.Coding();
          // The first part sets the coding that the others must match. This runs before the
          // redrawn parts are skipped, so they are held to it as well.
          EXPECT_TRUE(reader.Coding().SameBlocks(*partCoding));
          // Pixels get a tolerance rather than equality because this check also covers the redrawn
          // parts, which went through a new encoding.
          EXPECT_LT(MeanDifference(DecodeBytes(partBytes), upright, p.ImageLeft, p.ImageTop), 2.5);
          if ((p.ImageLeft == 0 && leftPartial) || (p.ImageTop == 0 && topPartial)) {
            // Kept in the order of the log, since the list is later compared with the cutter's own
            // element by element.
            redrawn.push_back(p.FileName);
            continue;
          }
          // Exact: the stored rectangle's blocks, turned upright.
          const Rect rect =
              UprightRectToStored({p.ImageLeft, p.ImageTop, p.ImageLeft + p.ImageWidth, p.ImageTop + p.ImageHeight},
                                  orientation, size.Width, size.Height);
          const std::vector<Plane> part = ReadPlanes(partBytes);
          // Fatal on a mismatch, because the loop below indexes both lists with the same number.
          ASSERT_EQ(part.size(), stored.size());
          const int mcuW = 8 * sampling.H;
          const int mcuH = 8 * sampling.V;
          for (std::size_t c = 0; c < stored.size(); ++c) {
            const Plane& s = stored[c];
            // The rectangle is in stored pixels, so the crop comes before the turn. Sizes round up
            // to take in a partial last iMCU: a width of 203 at 2x2 sampling is (203 + 15) / 16 =
            // 13 iMCUs, or 26 blocks in a component with H of 2 and 13 in one with H of 1.
            const Plane want =
                Upright(Crop(s, rect.Left / mcuW * s.H, rect.Top / mcuH * s.V, (rect.Width() + mcuW - 1) / mcuW * s.H,
                             (rect.Height() + mcuH - 1) / mcuH * s.V),
                        orientation);
            EXPECT_TRUE(part[c] == want) << "component " << c;
          }
        }
        EXPECT_EQ(inexact.Redrawn, redrawn);
        EXPECT_TRUE(inexact.Unturned.empty());

        StickObserver quiet;
        const StickResult stuck = test::StickToJpeg(log, dir.File("stuck.jpg"), quiet, 2, true);
        if (!redrawn.empty()) {
          // No upright JPEG starts inside a block: the parts after a partial leading edge lie
          // off the blocks of any upright picture, so the stick is by pixels and says so.
          EXPECT_EQ(LosslessStickNote(stuck, StickFormat::Jpeg), offBlocks);
          continue;
        }
        EXPECT_EQ(LosslessStickNote(stuck, StickFormat::Jpeg), "");
        const std::string result = ReadAll(dir.File("stuck.jpg"));
        const JpegFileReader stuckReader(dir.File("stuck.jpg"));
        EXPECT_EQ(ExifOrientation(stuckReader.Metadata().Exif.data(), stuckReader.Metadata().Exif.size()), 1);
        const std::vector<Plane> planes = ReadPlanes(result);
        ASSERT_EQ(planes.size(), stored.size());
        for (std::size_t c = 0; c < stored.size(); ++c) {
          // Whole planes are compared, with no crop, so the overlaps must have merged without
          // changing a coefficient. Sizes with partial blocks get here too when no reversed axis
          // meets one, as with 203x160 under orientation 4.
          EXPECT_TRUE(planes[c] == Upright(stored[c], orientation)) << "component " << c;
        }
      }
    }
  }
}

// Parts an older build wrote, as stored with the source's orientation in their EXIF, still
// stick without loss into the stored picture carrying that orientation.
TEST(LosslessStick, StoredPartsOfOlderCutsStillStickExactly) {
  TempDir dir;
  test::SampleCoding coding;
  coding.Exif = test::MakeExif(6, false, 203, 157);
  const std::string bytes = test::EncodeSample(test::MakePhotoLike(203, 157, 8), coding);
  test::WriteAll(dir.File("photo.jpg"), bytes);
  InexactParts inexact;
  const CutLogReader log(CutFromBlocks(dir.File("photo.jpg"), dir.Path(), inexact));
  // Read again because the copy used for cutting was released when CutFromBlocks returned.
  const std::unique_ptr<JpegBlocks> source = JpegBlocks::ReadFile(dir.File("photo.jpg"));
  for (int number : log.PartSectionNumbers()) {
    const CutLogPart p = *log.Part(number);
    // The log gives places in the upright picture, here 157 wide and 203 high, while WriteRect is
    // given a rectangle of the stored one. Under orientation 6 a part's stored width is its
    // upright height.
    const Rect stored = UprightRectToStored(
        {p.ImageLeft, p.ImageTop, p.ImageLeft + p.ImageWidth, p.ImageTop + p.ImageHeight}, 6, 203, 157);
    const PartMarkers markers(source->Metadata(), 6, stored.Width(), stored.Height());
    // Each part is replaced at the path the log already names, so the same log now leads the stick
    // to the stored-way parts.
    AtomicFileWriter file(p.Path);
    source->WriteRect(file, stored, markers.Markers());
    file.Commit();
  }
  StickObserver quiet;
  const StickResult stuck = test::StickToJpeg(log, dir.File("stuck.jpg"), quiet, 2, true);
  EXPECT_EQ(LosslessStickNote(stuck, StickFormat::Jpeg), "");
  const std::string result = ReadAll(dir.File("stuck.jpg"));
  EXPECT_EQ(JpegFileReader(dir.File("stuck.jpg")).Metadata().Orientation, 6);
  // No turning on either side: the planes must equal the source's as stored, with orientation 6
  // left for the viewer to apply.
  EXPECT_TRUE(ReadPlanes(result) == ReadPlanes(bytes));
  EXPECT_TRUE(test::SamePixels(DecodeBytes(result), DecodeBytes(bytes)));
}

}  // namespace
}  // namespace tarvik
