#include "sticking/stick_engine.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <vector>

#include "cutting/cut_report.h"
#include "imaging/bmp_codec.h"
#include "imaging/jpeg_image.h"
#include "util/files.h"
#include "util/worker_pool.h"

namespace tarvik {
namespace {

struct LoadedPart {
  CutLogPart Part;
  bool Exists = false;
  Bitmap Pixels;
  bool Progressive = false;
  bool ProgressiveKnown = false;
};

// Reads one part as the log's flags say: JPEG first, then BMP (with both set, the second load
// replaces the first, and a file of the other format fails one of them).
void LoadPart(LoadedPart& loaded, bool jpeg, bool bmp, std::int64_t maxPixels) {
  loaded.Exists = FileExists(loaded.Part.Path);
  if (!loaded.Exists) return;
  if (jpeg) {
    // As a JPEG image loads and decodes it, minus the copies.
    JpegFileReader reader(loaded.Part.Path, maxPixels);
    loaded.Progressive = reader.Progressive();
    loaded.ProgressiveKnown = true;
    loaded.Pixels = reader.ReadAll();
  }
  if (bmp) loaded.Pixels = ReadBmp(loaded.Part.Path, maxPixels);
}

// Lays a part's pixels at its logged place, clipped to the canvas rows [fromRow, toRow), onto
// dest, whose first row is canvas row fromRow. The same as the plain copy of the whole part
// rectangle; clipping first keeps logged positions far outside the canvas from overflowing.
void PasteClipped(Bitmap& dest, int canvasWidth, int fromRow, int toRow, const CutLogPart& p, const Bitmap& pixels) {
  const std::int64_t left = std::max<std::int64_t>(p.ImageLeft, 0);
  const std::int64_t right = std::min<std::int64_t>(std::int64_t{p.ImageLeft} + p.ImageWidth, canvasWidth);
  const std::int64_t top = std::max<std::int64_t>(p.ImageTop, fromRow);
  const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{p.ImageTop} + p.ImageHeight, toRow);
  if (left >= right || top >= bottom) return;
  const Rect to{static_cast<int>(left), static_cast<int>(top - fromRow), static_cast<int>(right),
                static_cast<int>(bottom - fromRow)};
  const Rect from{static_cast<int>(left - p.ImageLeft), static_cast<int>(top - p.ImageTop),
                  static_cast<int>(right - p.ImageLeft), static_cast<int>(bottom - p.ImageTop)};
  CopyRect(dest, to, pixels, from);
}

std::string AsciiLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

StickResult RunStick(const CutLogReader& log, StickObserver& observer, int threads, std::int64_t maxPixels) {
  const CutLogView& view = log.View();
  StickResult result;
  result.Jpeg = view.ItsJpg;
  result.Bmp = view.ItsBmp;
  CheckPixels(view.ImageWidth, view.ImageHeight, maxPixels);
  result.Canvas = Bitmap(view.ImageWidth, view.ImageHeight);

  // Sections that name no part are skipped without being read; only the counts matter there.
  std::vector<LoadedPart> parts;
  std::vector<int> numbers;
  for (int number : log.PartSectionNumbers()) {
    if (auto part = log.Part(number)) {
      LoadedPart loaded;
      loaded.Part = *part;
      parts.push_back(std::move(loaded));
      numbers.push_back(number);
    }
  }

  // Parts are decoded in the background, in order and a bounded number ahead of the one
  // being pasted; after a failure no further part is started.
  const bool decode = view.ItsJpg || view.ItsBmp;
  const int workers = WorkerCount(threads, parts.size());
  const auto lookahead = static_cast<std::size_t>(workers);
  OrderedOutcomes outcomes(parts.size());
  std::size_t started = 0;
  std::size_t current = 0;
  WorkerPool pool([&]() -> WorkerPool::Task {
    if (started >= parts.size() || started > current + lookahead || outcomes.AnyFailed()) return {};
    const std::size_t index = started++;
    return [&, index] {
      std::exception_ptr error;
      try {
        LoadPart(parts[index], view.ItsJpg, view.ItsBmp, maxPixels);
      } catch (...) {
        error = std::current_exception();
      }
      auto lock = pool.Lock();
      if (error) {
        outcomes.Fail(index, error);
      } else {
        outcomes.Succeed(index);
      }
    };
  });
  if (decode) pool.Start(workers);

  std::size_t next = 0;
  int lastSection = 0;
  auto sectionsUpTo = [&](int number) {
    // Numbers between named parts are sections without a part: only their count shows.
    for (int k = lastSection + 1; k < number; ++k) observer.SectionDone(k, view.CountFiles);
    lastSection = number;
  };
  for (; next < parts.size(); ++next) {
    const int number = numbers[next];
    sectionsUpTo(number);
    LoadedPart& loaded = parts[next];
    if (decode) {
      auto lock = pool.Lock();
      current = next;
      pool.Notify();
      pool.WaitUntil(lock, [&] { return outcomes.Done(next); }, [&observer] { observer.Waiting(); });
      outcomes.Rethrow(next);
    } else {
      loaded.Exists = FileExists(loaded.Part.Path);
    }
    if (loaded.Exists) {
      if (decode) {
        PasteClipped(result.Canvas, view.ImageWidth, 0, view.ImageHeight, loaded.Part, loaded.Pixels);
        if (loaded.ProgressiveKnown) result.Progressive = loaded.Progressive;
        loaded.Pixels = Bitmap();
      }
      ++result.PartsPasted;
      observer.PartPasted(number, view.CountFiles);
    }
    observer.SectionDone(number, view.CountFiles);
  }
  return result;
}

std::optional<StickRefusal> RefuseLogForStick(const CutLogView& view) {
  switch (view.Acceptance) {
    case CutLogAcceptance::NotOurs:
      return StickRefusal{NotOurLogMessage, false};
    case CutLogAcceptance::NoFiles:
    case CutLogAcceptance::NoImageSize:
      return StickRefusal{InvalidInputMessage, true};
    case CutLogAcceptance::Accepted:
      break;
  }
  return std::nullopt;
}

StickFormat StickFormatFor(const std::string& path, bool jpegFlag, bool bmpFlag) {
  const std::string ext = AsciiLower(ExtPart(path));
  if (ext == ".bmp") return StickFormat::Bmp;
  if (ext == ".jpg" || ext == ".jpeg") return StickFormat::Jpeg;
  if (bmpFlag) return StickFormat::Bmp;
  if (jpegFlag) return StickFormat::Jpeg;
  return StickFormat::None;
}

std::string StickFormatExtension(StickFormat format) {
  switch (format) {
    case StickFormat::Jpeg:
      return ".jpg";
    case StickFormat::Bmp:
      return ".bmp";
    case StickFormat::None:
      break;
  }
  return {};
}

void SaveStickResult(const StickResult& result, const std::string& path, StickFormat format) {
  if (format == StickFormat::Bmp) {
    WriteBmp(path, result.Canvas);
  } else if (format == StickFormat::Jpeg) {
    const Bitmap& canvas = result.Canvas;
    const std::vector<std::uint8_t> data =
        EncodeJpeg(canvas.Bits(), canvas.Stride(), canvas.Width(), canvas.Height(), JpegSettings{90, result.Progressive});
    WriteFileAtomic(path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  }
}

}  // namespace tarvik
