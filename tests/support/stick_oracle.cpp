/*
 * Puts a cut picture back together from its log, holding the whole canvas in memory. StickInOrder
 * checks the canvas size, tries the block-based stick if lossless was asked for, and otherwise or
 * on refusal goes to StickPixels. That loops over the logged sections, loading each part with
 * LoadPart and placing it with Paste, while the observer hears of progress along the way.
 */
#include "support/stick_oracle.h"

#include <algorithm>
#include <optional>
#include <string>

#include "imaging/bmp_codec.h"
#include "imaging/jpeg_image.h"
#include "sticking/stick_steps.h"
#include "util/error.h"
#include "util/files.h"

namespace tarvik::test {
namespace {

// ProgressiveKnown is set only when a JPEG was read, so that a BMP's default false is not taken
// for an answer.
struct LoadedPixels {
  Bitmap Pixels;
  bool Progressive = false;
  bool ProgressiveKnown = false;
  JpegMetadata Metadata;
};

// As the log's flags say: JPEG first, then BMP (with both set, the second load replaces the
// first, and a file of the other format fails one of them).
LoadedPixels LoadPart(ReadableFile file, const CutLogReader& log, const CutLogPart& part, std::int64_t maxPixels) {
  const CutLogView& view = log.View();
  LoadedPixels loaded;
  std::optional<ReadableFile> bmpFile;
  if (view.ItsJpg) {
    // The reader takes over the file, so a BMP pass after it has to open the part again.
    JpegFileReader reader(std::move(file), maxPixels);
    loaded.Progressive = reader.Progressive();
    loaded.ProgressiveKnown = true;
    loaded.Metadata = reader.Metadata();
    loaded.Pixels = reader.ReadAll();
    if (view.ItsBmp) {
      bmpFile = log.OpenPart(part);
      if (!bmpFile) throw Error(FormatMessage("Cannot open file %s", part.Path));
    }
  } else {
    bmpFile.emplace(std::move(file));
  }
  // Replaces only the pixels; the progressive flag and metadata from a JPEG pass stay.
  if (view.ItsBmp) loaded.Pixels = ReadBmp(*bmpFile, maxPixels);
  return loaded;
}

// The part's pixels at its logged place, clipped to the canvas.
void Paste(Bitmap& canvas, const CutLogPart& p, const Bitmap& pixels) {
  // Sums are made in 64 bits because a logged position plus a size can exceed an int. A part at
  // ImageLeft -10, 100 wide, on a canvas 50 wide gives left 0 and right 50, and so source columns
  // 10 to 60.
  const std::int64_t left = std::max<std::int64_t>(p.ImageLeft, 0);
  const std::int64_t right = std::min<std::int64_t>(std::int64_t{p.ImageLeft} + p.ImageWidth, canvas.Width());
  const std::int64_t top = std::max<std::int64_t>(p.ImageTop, 0);
  const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{p.ImageTop} + p.ImageHeight, canvas.Height());
  if (left >= right || top >= bottom) return;
  const Rect to{static_cast<int>(left), static_cast<int>(top), static_cast<int>(right), static_cast<int>(bottom)};
  const Rect from{static_cast<int>(left - p.ImageLeft), static_cast<int>(top - p.ImageTop),
                  static_cast<int>(right - p.ImageLeft), static_cast<int>(bottom - p.ImageTop)};
  CopyRect(canvas, to, pixels, from);
}

StickResult StickPixels(const CutLogReader& log, StickObserver& observer, std::int64_t maxPixels) {
  const CutLogView& view = log.View();
  StickResult result;
  result.Jpeg = view.ItsJpg;
  result.Bmp = view.ItsBmp;
  // Comes before the canvas is allocated, so that an oversized log is turned down first.
  CheckPixels(view.ImageWidth, view.ImageHeight, maxPixels);
  Bitmap& canvas = result.Picture.emplace<Bitmap>(view.ImageWidth, view.ImageHeight);
  const bool decode = view.ItsJpg || view.ItsBmp;
  bool metadataTaken = false;
  int lastSection = 0;
  for (int number : log.PartSectionNumbers()) {
    const auto part = log.Part(number);
    if (!part) continue;
    // Reports the numbers passed over since the last part: after section 1, a part in section 4
    // first reports 2 and 3. A section whose part can't be read from the log leaves lastSection
    // alone, so it is reported this way too, provided a later part follows.
    for (int k = lastSection + 1; k < number; ++k) observer.SectionDone(k, view.CountFiles);
    lastSection = number;
    std::optional<ReadableFile> file = log.OpenPart(*part);
    if (!file) {
      // A missing file doesn't stop the stick: its name is recorded, its area of the canvas is
      // left as it was, and its section still counts as done.
      result.MissingParts.push_back(part->FileName);
      observer.SectionDone(number, view.CountFiles);
      continue;
    }
    if (decode) {
      LoadedPixels loaded = LoadPart(std::move(*file), log, *part, maxPixels);
      Paste(canvas, *part, loaded.Pixels);
      // The last JPEG part loaded decides the progressive flag, while the metadata comes from the
      // first.
      if (loaded.ProgressiveKnown) result.Progressive = loaded.Progressive;
      if (!metadataTaken && view.ItsJpg) {
        result.Metadata = std::move(loaded.Metadata);
        metadataTaken = true;
      }
    }
    // Also counts a part that was opened but not decoded because the log sets neither format flag.
    ++result.PartsPasted;
    observer.PartPasted(number, view.CountFiles);
    observer.SectionDone(number, view.CountFiles);
  }
  return result;
}

}  // namespace

StickResult StickInOrder(const CutLogReader& log, StickObserver& observer, bool lossless, std::int64_t maxPixels) {
  CheckStickCanvas(log, maxPixels);
  if (!lossless) return StickPixels(log, observer, maxPixels);
  std::string refusal;
  // An empty result means that the blocks could not be used; refusal then goes into the pixel
  // result, so the caller can tell why.
  if (auto blocks = stick_detail::StickFromBlocks(log, observer, StickOptions{}, refusal)) return std::move(*blocks);
  StickResult result = StickPixels(log, observer, maxPixels);
  result.LosslessAsked = true;
  result.LosslessRefusal = refusal;
  return result;
}

}  // namespace tarvik::test
