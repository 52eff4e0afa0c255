// The cut log reader and the stick under fuzzing: a log from the input, parts from a folder of
// a few tiny files that the log may name.
#include <algorithm>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cutting/cut_log.h"
#include "fuzz_entries.h"
#include "fuzz_support.h"
#include "imaging/bmp_codec.h"
#include "imaging/jpeg_image.h"
#include "sticking/stick_engine.h"
#include "sticking/stick_to_file.h"
#include "support/stick_oracle.h"
#include "util/error.h"
#include "util/files.h"

namespace tarvik::fuzz {
namespace {

// Writes the input as a cut log into a folder of prepared parts, opens it with CutLogReader and
// sticks it by up to three routes: in order, in memory through RunStick, and into a file through
// StickToFile. The stick in order is the reference: the other two must match its failure text, its
// reports and its canvas or saved bytes. Every route has its own Recorder, which checks reports as
// they arrive and keeps them for comparison. An exception passes only as the program's own Error
// with a message; a difference aborts through Require.
constexpr const char* LogName = "photo_LOG_for_Stick.ini";

// Each byte is seed + 37 * y + 11 * i, cut to eight bits, so neighbouring bytes and rows differ:
// with seed 1, row 0 begins 1, 12, 23 and row 1 begins 38, 49.
Bitmap Pattern(int width, int height, int seed) {
  Bitmap picture(width, height);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = picture.Row(y);
    for (int i = 0; i < width * 3; ++i) row[i] = static_cast<std::uint8_t>(seed + 37 * y + 11 * i);
  }
  return picture;
}

void WriteJpeg(const std::string& path, const Bitmap& picture, bool progressive, std::size_t keep = SIZE_MAX) {
  const std::vector<std::uint8_t> bytes =
      EncodeJpeg(picture.Bits(), picture.Stride(), picture.Width(), picture.Height(), JpegSettings{75, progressive});
  // The default keep, SIZE_MAX, leaves the data whole; a smaller one cuts its tail off.
  WriteWholeFile(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), std::min(keep, bytes.size())));
}

// The log's folder with its parts, made once: the seeds name them.
const std::string& PartsFolder() {
  // The lambda runs on the first call alone. It also makes out/, so a stick into a file depends on
  // this having been called first.
  static const std::string folder = [] {
    const std::string path = ScratchFolder() + "parts/";
    std::filesystem::create_directories(path);
    std::filesystem::create_directories(ScratchFolder() + "out/");
    WriteBmp(path + "a.bmp", Pattern(3, 2, 1));
    WriteJpeg(path + "b.jpg", Pattern(5, 4, 2), false);
    WriteJpeg(path + "c.jpg", Pattern(9, 7, 3), true);
    WriteJpeg(path + "d.jpg", Pattern(16, 16, 4), false, 200);  // data ends early
    // Has the BMP signature but no header behind it: a part that exists and still cannot be
    // decoded.
    WriteWholeFile(path + "e.bmp", "BM not a bitmap");
    // Coded alike and a whole number of blocks each, so a stick without loss can use them.
    WriteJpeg(path + "f.jpg", Pattern(16, 16, 5), false);
    WriteJpeg(path + "g.jpg", Pattern(16, 16, 6), false);
    return path;
  }();
  return folder;
}

// Checks the order of the reports: sections 1, 2, 3... each once, a pasted part just before
// its own section.
class Recorder : public StickObserver {
 public:
  void PartPasted(int number, int count) override {
    Require(PendingPaste_ == 0 && number == LastSection_ + 1 && number <= count, "a part reported out of order",
            std::to_string(number) + " after section " + std::to_string(LastSection_));
    PendingPaste_ = number;
    Events_.push_back(-number);
  }
  // A section may end without a paste, as when its part is absent, but not while the paste of
  // another number is pending. Clearing the pending number lets the next paste in.
  void SectionDone(int number, int count) override {
    Require(number == LastSection_ + 1 && number <= count && (PendingPaste_ == 0 || PendingPaste_ == number),
            "a section reported out of order", std::to_string(number) + " after " + std::to_string(LastSection_));
    LastSection_ = number;
    PendingPaste_ = 0;
    Events_.push_back(number);
  }

  int Pasted() const {
    return static_cast<int>(std::count_if(Events_.begin(), Events_.end(), [](int e) { return e < 0; }));
  }
  const std::vector<int>& Events() const { return Events_; }

 private:
  int LastSection_ = 0;
  int PendingPaste_ = 0;
  // Pastes are kept as negative numbers, finished sections as positive: part 1 pasted and section
  // 2 left empty gives -1, 1, 2. Comparing two lists thus compares which parts were pasted as well
  // as the order.
  std::vector<int> Events_;
};

// The cast gives null for a foreign exception such as std::bad_alloc. The first Require then
// aborts, so the second can use the pointer.
void RequireOwnError(const std::exception& error) {
  const auto* own = dynamic_cast<const Error*>(&error);
  Require(own != nullptr, "an exception other than the program's own escaped", error.what());
  Require(std::string_view(own->what()).size() > 0, "an error without a message");
}

// Pixels the stick touches: the canvas and every pasted part's rectangle on it.
std::int64_t StickWork(const CutLogReader& log) {
  const CutLogView& view = log.View();
  // Widened before multiplying, since a log can ask for 100000 by 100000, which overflows an int.
  std::int64_t work = std::int64_t{view.ImageWidth} * view.ImageHeight;
  for (int number : log.PartSectionNumbers()) {
    const auto part = log.Part(number);
    if (!part || !FileExists(part->Path)) continue;
    // The part is clipped to the canvas: one 5 wide at left -2 on a canvas 10 wide runs from 0 to
    // 3 and counts 3 columns.
    const std::int64_t left = std::max(part->ImageLeft, 0);
    const std::int64_t top = std::max(part->ImageTop, 0);
    const std::int64_t right =
        std::min<std::int64_t>(std::int64_t{part->ImageLeft} + part->ImageWidth, view.ImageWidth);
    const std::int64_t bottom =
        std::min<std::int64_t>(std::int64_t{part->ImageTop} + part->ImageHeight, view.ImageHeight);
    // Both sides are tested, because a part off the canvas in both directions has two negative
    // lengths whose product would be positive.
    if (right > left && bottom > top) work += (right - left) * (bottom - top);
    // The caller only asks whether the cap is passed, so the remaining sections need no look.
    if (work > HarnessMaxPixelWork) break;
  }
  return work;
}

}  // namespace

void FuzzCutLogStick(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return;
  // The first byte picks the route and options: 0x0B (binary 1011) sticks into a file too, with
  // two threads, not lossless, as BMP.
  const bool toFile = (data[0] & 1) != 0;
  const int threads = 1 + ((data[0] >> 1) & 1);
  const bool lossless = (data[0] & 4) != 0;
  const StickFormat format = (data[0] & 8) != 0 ? StickFormat::Bmp : StickFormat::Jpeg;
  const std::string logPath = PartsFolder() + LogName;
  WriteWholeFile(logPath, std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));

  // A pointer, so that the reader is built inside the try and still lives after it.
  std::unique_ptr<CutLogReader> log;
  try {
    log = std::make_unique<CutLogReader>(logPath);
  } catch (const std::exception& error) {
    RequireOwnError(error);
    return;
  }
  const CutLogView& view = log->View();
  if (RefuseLogForStick(view)) return;
  Require(view.ImageWidth > 0 && view.ImageHeight > 0 && view.CountFiles > 0, "an accepted log without a size");
  const std::vector<int> numbers = log->PartSectionNumbers();
  // Sorted with no equal neighbours means strictly rising, so checking the first and last number
  // bounds them all. The empty test comes first because front() and back() need an element.
  Require(std::is_sorted(numbers.begin(), numbers.end()) &&
              std::adjacent_find(numbers.begin(), numbers.end()) == numbers.end() &&
              (numbers.empty() || (numbers.front() >= 1 && numbers.back() <= view.CountFiles)),
          "part sections out of order or out of range");
  for (int number : numbers) {
    if (const auto part = log->Part(number)) {
      // A '/' in the name would let a log reach into other folders.
      Require(part->ImageWidth > 0 && part->ImageHeight > 0 && part->Path == view.LogFolder + part->FileName &&
                  part->FileName.find('/') == std::string::npos,
              "a part that names no file of the log's folder", part->FileName);
    }
  }
  // The stick in order holds the canvas within the cap it is given; what it pastes is bounded here.
  const std::int64_t canvas = std::int64_t{view.ImageWidth} * view.ImageHeight;
  // On a 1024 by 1024 canvas, fifteen parts covering it make 2^24 pixels of work and go on; a
  // sixteenth ends the input. A canvas above HarnessMaxPixels skips this test and goes on to the
  // sticks.
  if (canvas <= HarnessMaxPixels && StickWork(*log) > HarnessMaxPixelWork) return;

  Recorder inOrder;
  StickResult result;
  // Empty means success, which is unambiguous because RequireOwnError insists on a message.
  std::string failure;
  try {
    result = test::StickInOrder(*log, inOrder, lossless, HarnessMaxPixels);
    if (!result.Blocks()) {
      Require(result.Canvas().Width() == view.ImageWidth && result.Canvas().Height() == view.ImageHeight,
              "a stick's canvas differs from the log's size");
    }
    // A failed Require aborts and does not throw, so the catch below cannot swallow it.
    Require(result.PartsPasted == inOrder.Pasted(), "a stick's count differs from its reports");
  } catch (const std::exception& error) {
    RequireOwnError(error);
    failure = error.what();
  }
  // Held in memory, the streamed stick ends, reports and lays as the stick in order.
  Recorder held;
  std::string heldFailure;
  try {
    // Lossless and the pixel cap must equal those of the stick in order, or the two could rightly
    // end differently.
    const StickResult inMemory =
        RunStick(*log, held, {.Threads = threads, .Lossless = lossless, .MaxPixels = HarnessMaxPixels});
    // With the stick in order failed there is no canvas to compare; the check of the two failure
    // texts below catches a stick that succeeded here.
    if (failure.empty() && !result.Blocks()) {
      const Bitmap& a = inMemory.Canvas();
      const Bitmap& b = result.Canvas();
      // Sizes are compared first, so that std::equal does not run past the end of the second
      // canvas.
      Require(a.Width() == b.Width() && a.Height() == b.Height() &&
                  std::equal(a.Bits(), a.Bits() + a.Stride() * static_cast<std::size_t>(a.Height()), b.Bits()),
              "a stick in memory lays another canvas than a stick in order");
    }
  } catch (const std::exception& error) {
    RequireOwnError(error);
    heldFailure = error.what();
  }
  Require(heldFailure == failure, "a stick in memory ends otherwise than a stick in order",
          "in memory: " + heldFailure + "; in order: " + failure);
  // After a failure the reports are not compared: only the error text has to agree.
  if (failure.empty()) Require(held.Events() == inOrder.Events(), "a stick in memory reports otherwise");

  // A stick into a file lays a canvas of any size band by band; only small ones are compared.
  if (!toFile || canvas > (std::int64_t{1} << 18)) return;

  // Straight into a file: the same outcome and reports, and the bytes the stick in order saves.
  const std::string outPath = ScratchFolder() + "out/result" + StickFormatExtension(format);
  const std::string expectedPath = ScratchFolder() + "out/expected" + StickFormatExtension(format);
  Recorder streamed;
  std::string streamFailure;
  try {
    StickOptions options;
    options.Threads = threads;
    options.Lossless = lossless;
    options.MaxPixels = HarnessMaxPixels;
    const StickResult band = StickToFile(*log, outPath, format, streamed, options);
    Require(band.PartsPasted == streamed.Pasted(), "a stick into a file counts otherwise than it reports");
    Require(band.PartsPasted == result.PartsPasted, "a stick into a file counts otherwise than a stick in order");
  } catch (const std::exception& error) {
    RequireOwnError(error);
    streamFailure = error.what();
  }
  Require(streamFailure == failure, "a stick into a file ends otherwise than a stick in order",
          "into a file: " + streamFailure + "; in order: " + failure);
  if (failure.empty()) {
    Require(streamed.Events() == inOrder.Events(), "a stick into a file reports otherwise than a stick in order");
    // A stick that pastes nothing must leave no file behind.
    Require(FileExists(outPath) == (result.PartsPasted > 0), "a stick into a file wrote a file with no part, or none");
    if (result.PartsPasted > 0) {
      // The reference is saved only now, from the result held since the stick in order.
      SaveStickResult(result, expectedPath, format);
      Require(ReadFileBytes(outPath) == ReadFileBytes(expectedPath),
              "a stick into a file writes other bytes than the stick in order saves");
    }
  }
  // Cleared so that the next input's FileExists check cannot find this one's file. Removing a path
  // that does not exist is no error.
  std::filesystem::remove(outPath);
  std::filesystem::remove(expectedPath);
}

}  // namespace tarvik::fuzz
