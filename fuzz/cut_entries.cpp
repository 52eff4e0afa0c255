// The cut under fuzzing: the command line's cut against the window's, and a cut without loss
// stuck back.
#include <algorithm>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cutting/cut_log.h"
#include "cutting/cut_plan.h"
#include "fuzz_entries.h"
#include "fuzz_support.h"
#include "imaging/jpeg_blocks.h"
#include "imaging/jpeg_image.h"
#include "imaging/picture.h"
#include "sticking/stick_engine.h"
#include "util/error.h"
#include "util/files.h"

namespace tarvik::fuzz {
namespace {

// A cut's outcome: its parts' bytes by name, or its refusal.
struct CutOutcome {
  bool Planned = false;  // false when the plan itself was refused
  std::string Failure;   // empty when the parts were written
  std::map<std::string, std::string> Parts;
  std::string LogPath;
};

void RequireOwnError(const std::exception& error) {
  const auto* own = dynamic_cast<const Error*>(&error);
  Require(own != nullptr, "an exception other than the program's own escaped", error.what());
}

// An empty folder of the scratch folder, ending with "/".
std::string FreshFolder(const std::string& name) {
  const std::string folder = ScratchFolder() + name + "/";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

std::map<std::string, std::string> PartsIn(const std::string& folder) {
  std::map<std::string, std::string> parts;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.find("_LOG_for_Stick") != std::string::npos) continue;
    parts[name] = ReadFileBytes(entry.path().string());
  }
  return parts;
}

template <typename Prepare>
CutOutcome RunPrepared(Prepare prepare, const std::string& folder) {
  CutOutcome outcome;
  try {
    const std::optional<PreparedCut> cut = prepare();
    if (!cut) return outcome;
    outcome.Planned = true;
    CutObserver quiet;
    outcome.LogPath = cut->Run(folder, quiet).LogPath;
  } catch (const std::exception& error) {
    RequireOwnError(error);
    outcome.Failure = error.what();
    if (outcome.Failure.empty()) outcome.Failure = "(no message)";
  }
  if (outcome.Failure.empty()) outcome.Parts = PartsIn(folder);
  return outcome;
}

// The grid a mode byte asks for: 1 to 4 rows and columns, with an overlap when bit 4 is set.
CutSettings SettingsOf(std::uint8_t mode, bool lossless) {
  CutSettings settings;
  settings.WriteLog = true;
  settings.Lossless = lossless;
  settings.CoverAll = (mode & 0x40) != 0;
  settings.OverlapLeft = (mode & 0x10) != 0 ? 3 : 0;
  settings.OverlapTop = (mode & 0x10) != 0 ? 2 : 0;
  settings.MaxPixels = HarnessMaxPixels;
  return settings;
}

int RowsOf(std::uint8_t mode) { return 1 + (mode & 3); }
int ColumnsOf(std::uint8_t mode) { return 1 + ((mode >> 2) & 3); }

bool IsBmp(const std::uint8_t* data, std::size_t size) { return size >= 2 && data[0] == 'B' && data[1] == 'M'; }

// A picture small enough to hold whole in the harness; larger ones are the readers' own entries'.
bool SmallEnough(const std::uint8_t* data, std::size_t size) {
  const std::int64_t pixels = IsBmp(data, size) ? DeclaredBmpPixels(data, size) : DeclaredJpegPixels(data, size);
  return pixels > 0 && pixels <= HarnessMaxPixels / 4;
}

// Whether a part's pixels are the same picture, for parts that differ in bytes.
bool SamePartPixels(const std::string& a, const std::string& b) {
  try {
    const auto* pa = reinterpret_cast<const std::uint8_t*>(a.data());
    const auto* pb = reinterpret_cast<const std::uint8_t*>(b.data());
    const Bitmap x = DecodeJpeg(pa, a.size(), JpegShortData::Fail, "a", HarnessMaxPixels);
    const Bitmap y = DecodeJpeg(pb, b.size(), JpegShortData::Fail, "b", HarnessMaxPixels);
    return x.Width() == y.Width() && x.Height() == y.Height() &&
           std::equal(x.Bits(), x.Bits() + x.Stride() * static_cast<std::size_t>(x.Height()), y.Bits());
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

void FuzzCutDifferential(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return;
  const std::uint8_t mode = data[0];
  ++data;
  --size;
  if (!SmallEnough(data, size)) return;
  const bool bmp = IsBmp(data, size);
  const bool lossless = !bmp && (mode & 0x20) != 0;
  const std::string source = ScratchFolder() + (bmp ? "photo.bmp" : "photo.jpg");
  WriteWholeFile(source, std::string_view(reinterpret_cast<const char*>(data), size));
  const CutSettings settings = SettingsOf(mode, lossless);

  // The command line: the file's header only, then the file read by rows (or its blocks).
  const CutOutcome streamed = RunPrepared(
      [&] { return PreparedCut::FromFile(source, RowsOf(mode), ColumnsOf(mode), settings); }, FreshFolder("streamed"));
  // The window: the picture loaded and decoded whole, then cut from its pixels (or its blocks).
  const CutOutcome whole = RunPrepared(
      [&]() -> std::optional<PreparedCut> {
        const Picture picture = Picture::Load(source, PictureLimits{HarnessMaxPixels, 0});
        return PreparedCut::FromPicture(source, picture, RowsOf(mode), ColumnsOf(mode), settings);
      },
      FreshFolder("whole"));

  const auto verdict = [](const CutOutcome& o) {
    return !o.Planned ? std::string("plan refused") : o.Failure.empty() ? std::string("cut") : "refused: " + o.Failure;
  };
  const bool streamedCut = streamed.Planned && streamed.Failure.empty();
  const bool wholeCut = whole.Planned && whole.Failure.empty();
  Require(streamedCut == wholeCut, "the streamed and the whole-picture cut do not both cut or both refuse",
          "streamed: " + verdict(streamed) + "; whole: " + verdict(whole));
  if (!streamedCut) return;
  Require(streamed.LogPath.empty() == whole.LogPath.empty(), "one cut writes a log, the other none");
  Require(streamed.Parts.size() == whole.Parts.size(), "the two cuts write other numbers of parts",
          std::to_string(streamed.Parts.size()) + " vs " + std::to_string(whole.Parts.size()));
  for (const auto& [name, bytes] : streamed.Parts) {
    const auto other = whole.Parts.find(name);
    Require(other != whole.Parts.end(), "a part of the streamed cut is missing from the whole-picture cut", name);
    if (other->second == bytes) continue;
    Require(!bmp && SamePartPixels(bytes, other->second), "the two cuts write a part with other pixels", name);
  }
}

void FuzzLosslessRoundTrip(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return;
  const std::uint8_t mode = data[0];
  ++data;
  --size;
  if (IsBmp(data, size) || !SmallEnough(data, size)) return;
  const std::optional<JpegCoefficients> coefficients = ReadJpegCoefficients(data, size);
  const std::string source = ScratchFolder() + "photo.jpg";
  WriteWholeFile(source, std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string folder = FreshFolder("lossless");
  const CutOutcome cut = RunPrepared(
      [&] { return PreparedCut::FromFile(source, RowsOf(mode), ColumnsOf(mode), SettingsOf(mode, true)); }, folder);
  if (!cut.Planned || !cut.Failure.empty()) return;

  // Every part written decodes.
  for (const auto& [name, bytes] : cut.Parts) {
    try {
      DecodeJpeg(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), JpegShortData::Fail, name,
                 HarnessMaxPixels);
    } catch (const std::exception& error) {
      Broken("a part of a cut without loss does not decode", name + ": " + error.what());
    }
  }
  // A photo its EXIF turns is cut into upright parts, their blocks turned (or redrawn where a
  // partial edge would lead): the unit tests hold the turned blocks to a model of their own.
  if (JpegFileReader(source, HarnessMaxPixels).Metadata().Orientation != 1) return;
  // Stuck without loss, the parts give back the source's coefficients.
  Require(coefficients.has_value(), "a cut without loss of a file libjpeg cannot read");
  Require(!cut.LogPath.empty(), "a cut without loss wrote no log");
  const CutLogReader log(cut.LogPath);
  StickObserver quiet;
  StickResult stuck;
  try {
    stuck = RunStick(log, quiet, {.Threads = 1, .Lossless = true, .MaxPixels = HarnessMaxPixels});
  } catch (const std::exception& error) {
    RequireOwnError(error);
    Broken("the log of a cut without loss is not stuck", error.what());
  }
  const StuckBlocks* blocks = stuck.Blocks();
  Require(blocks != nullptr, "the log of a cut without loss is stuck by pixels", stuck.LosslessRefusal);
  const std::vector<std::uint8_t> bytes = blocks->Canvas->Write(JpegMarkers{}, false);
  const std::optional<JpegCoefficients> back = ReadJpegCoefficients(bytes.data(), bytes.size());
  Require(back.has_value(), "the stuck picture does not read");
  Require(*back == *coefficients, "the stuck picture's coefficients differ from the source's");
}

}  // namespace tarvik::fuzz
