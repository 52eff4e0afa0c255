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
#include "util/error.h"
#include "util/files.h"

namespace tarvik::fuzz {
namespace {

constexpr const char* LogName = "photo_LOG_for_Stick.ini";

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
  WriteWholeFile(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), std::min(keep, bytes.size())));
}

// The log's folder with its parts, made once: the seeds name them.
const std::string& PartsFolder() {
  static const std::string folder = [] {
    const std::string path = ScratchFolder() + "parts/";
    std::filesystem::create_directories(path);
    std::filesystem::create_directories(ScratchFolder() + "out/");
    WriteBmp(path + "a.bmp", Pattern(3, 2, 1));
    WriteJpeg(path + "b.jpg", Pattern(5, 4, 2), false);
    WriteJpeg(path + "c.jpg", Pattern(9, 7, 3), true);
    WriteJpeg(path + "d.jpg", Pattern(16, 16, 4), false, 200);  // data ends early
    WriteWholeFile(path + "e.bmp", "BM not a bitmap");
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
  void SectionDone(int number, int count) override {
    Require(number == LastSection_ + 1 && number <= count && (PendingPaste_ == 0 || PendingPaste_ == number),
            "a section reported out of order", std::to_string(number) + " after " + std::to_string(LastSection_));
    LastSection_ = number;
    PendingPaste_ = 0;
    Events_.push_back(number);
  }

  int Pasted() const { return static_cast<int>(std::count_if(Events_.begin(), Events_.end(), [](int e) { return e < 0; })); }
  const std::vector<int>& Events() const { return Events_; }

 private:
  int LastSection_ = 0;
  int PendingPaste_ = 0;
  std::vector<int> Events_;
};

void RequireOwnError(const std::exception& error) {
  const auto* own = dynamic_cast<const Error*>(&error);
  Require(own != nullptr, "an exception other than the program's own escaped", error.what());
  Require(std::string_view(own->what()).size() > 0, "an error without a message");
}

// Pixels the stick touches: the canvas and every pasted part's rectangle on it.
std::int64_t StickWork(const CutLogReader& log) {
  const CutLogView& view = log.View();
  std::int64_t work = std::int64_t{view.ImageWidth} * view.ImageHeight;
  for (int number : log.PartSectionNumbers()) {
    const auto part = log.Part(number);
    if (!part || !FileExists(part->Path)) continue;
    const std::int64_t left = std::max(part->ImageLeft, 0);
    const std::int64_t top = std::max(part->ImageTop, 0);
    const std::int64_t right = std::min<std::int64_t>(std::int64_t{part->ImageLeft} + part->ImageWidth, view.ImageWidth);
    const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{part->ImageTop} + part->ImageHeight, view.ImageHeight);
    if (right > left && bottom > top) work += (right - left) * (bottom - top);
    if (work > HarnessMaxPixelWork) break;
  }
  return work;
}

}  // namespace

void FuzzCutLogStick(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return;
  const bool toJpegFile = (data[0] & 1) != 0;
  const int threads = 1 + ((data[0] >> 1) & 1);
  const std::string logPath = PartsFolder() + LogName;
  WriteWholeFile(logPath, std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));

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
  Require(std::is_sorted(numbers.begin(), numbers.end()) &&
              std::adjacent_find(numbers.begin(), numbers.end()) == numbers.end() &&
              (numbers.empty() || (numbers.front() >= 1 && numbers.back() <= view.CountFiles)),
          "part sections out of order or out of range");
  for (int number : numbers) {
    if (const auto part = log->Part(number)) {
      Require(part->ImageWidth > 0 && part->ImageHeight > 0 && part->Path == view.LogFolder + part->FileName &&
                  part->FileName.find('/') == std::string::npos,
              "a part that names no file of the log's folder", part->FileName);
    }
  }
  const std::int64_t canvas = std::int64_t{view.ImageWidth} * view.ImageHeight;
  if (!PixelsWithinHarness(canvas) || (canvas <= MaxPixels && StickWork(*log) > HarnessMaxPixelWork)) return;

  Recorder inOrder;
  StickResult result;
  std::string failure;
  try {
    result = RunStick(*log, inOrder, threads);
    Require(result.Canvas.Width() == view.ImageWidth && result.Canvas.Height() == view.ImageHeight,
            "a stick's canvas differs from the log's size");
    Require(result.PartsPasted == inOrder.Pasted(), "a stick's count differs from its reports");
  } catch (const std::exception& error) {
    RequireOwnError(error);
    failure = error.what();
  }
  if (!toJpegFile || canvas > (std::int64_t{1} << 18)) return;

  // Straight into a JPEG file: the same outcome, and the bytes of the canvas compressed whole.
  const std::string outPath = ScratchFolder() + "out/result.jpg";
  Recorder banded;
  std::string bandFailure;
  try {
    StickOptions options;
    options.Threads = threads;
    const StickResult band = StickToFile(*log, outPath, StickFormat::Jpeg, banded, options);
    Require(band.PartsPasted == banded.Pasted(), "a banded stick's count differs from its reports");
  } catch (const std::exception& error) {
    RequireOwnError(error);
    bandFailure = error.what();
  }
  Require(bandFailure == failure, "a banded stick ends otherwise than a stick in order",
          "banded: " + bandFailure + "; in order: " + failure);
  if (failure.empty()) {
    Require(banded.Events() == inOrder.Events(), "a banded stick reports otherwise than a stick in order");
    const Bitmap& c = result.Canvas;
    const std::vector<std::uint8_t> expected =
        EncodeJpeg(c.Bits(), c.Stride(), c.Width(), c.Height(), JpegSettings{90, result.Progressive});
    const std::string written = ReadFileBytes(outPath);
    Require(written.size() == expected.size() && std::memcmp(written.data(), expected.data(), expected.size()) == 0,
            "a banded stick writes other bytes than the canvas compressed whole");
  }
  std::filesystem::remove(outPath);
}

}  // namespace tarvik::fuzz
