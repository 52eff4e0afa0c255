#include "cli/command_line.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>

#include "cutting/cut_engine.h"
#include "cutting/cut_plan.h"
#include "cutting/cut_report.h"
#include "imaging/jpeg_blocks.h"
#include "imaging/jpeg_image.h"
#include "imaging/picture.h"
#include "settings/settings.h"
#include "sticking/stick_engine.h"
#include "util/date_time.h"
#include "util/error.h"
#include "util/files.h"

namespace tarvik {
namespace {

constexpr int ExitOk = 0;
constexpr int ExitFailure = 1;
constexpr int ExitRefused = 2;

constexpr const char* Usage =
    "Нарезка и склейка графических файлов\n"
    "\n"
    "  tarvik-cli cut IMAGE --rows R --cols C --out DIR [--dw N] [--dh N] [--quality Q] [--log|--no-log]\n"
    "                 [--lossless|--no-lossless]\n"
    "      режет IMAGE (JPEG или BMP) на R частей по вертикали и C по горизонтали в каталог DIR;\n"
    "      --dw, --dh: прихватывать слева и сверху (pixel), --quality: качество JPG (1-100),\n"
    "      --log/--no-log: вести протокол для склейки,\n"
    "      --lossless/--no-lossless: JPEG без потерь, границы частей по блокам. Без флагов - из Tarvik.ini.\n"
    "  tarvik-cli stick LOG --out FILE [--lossless|--no-lossless]\n"
    "      склеивает части по LOG-файлу в FILE (.bmp - BMP, .jpg/.jpeg - JPEG, иначе как в LOG-файле);\n"
    "      --lossless: JPEG-части склеиваются без потерь, когда это возможно.\n"
    "  tarvik-cli --help\n";

struct UsageError {
  std::string Text;
};

// Flags with a value, flags without one, and the positional arguments, in order.
struct ParsedArgs {
  std::vector<std::string> Positional;
  std::map<std::string, std::string> Values;
  std::vector<std::string> Switches;
};

ParsedArgs Parse(const std::vector<std::string>& args, std::size_t from, const std::vector<std::string>& valueFlags,
                 const std::vector<std::string>& switchFlags) {
  ParsedArgs parsed;
  for (std::size_t i = from; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.rfind("--", 0) == 0) {
      if (std::find(valueFlags.begin(), valueFlags.end(), arg) != valueFlags.end()) {
        if (i + 1 >= args.size()) throw UsageError{"нет значения для " + arg};
        parsed.Values[arg] = args[++i];
      } else if (std::find(switchFlags.begin(), switchFlags.end(), arg) != switchFlags.end()) {
        parsed.Switches.push_back(arg);
      } else {
        throw UsageError{"неизвестный ключ " + arg};
      }
    } else {
      parsed.Positional.push_back(arg);
    }
  }
  return parsed;
}

std::optional<int> IntValue(const ParsedArgs& parsed, const std::string& flag) {
  const auto it = parsed.Values.find(flag);
  if (it == parsed.Values.end()) return std::nullopt;
  int value = 0;
  const auto [end, ec] = std::from_chars(it->second.data(), it->second.data() + it->second.size(), value);
  if (ec != std::errc() || end != it->second.data() + it->second.size()) {
    throw UsageError{"не целое число: " + flag + " " + it->second};
  }
  return value;
}

std::string Required(const ParsedArgs& parsed, const std::string& flag) {
  const auto it = parsed.Values.find(flag);
  if (it == parsed.Values.end() || it->second.empty()) throw UsageError{"нужен ключ " + flag};
  return it->second;
}

std::string AbsolutePath(const std::string& path) {
  return std::filesystem::absolute(std::filesystem::path(path)).lexically_normal().string();
}

bool IsJpegName(const std::string& path) {
  std::string ext = ExtPart(path);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext == ".jpg" || ext == ".jpeg";
}

// Decodes a JPEG source into the cut's picture, a band of rows per call.
class JpegRows final : public PictureRows {
 public:
  JpegRows(JpegFileReader& reader, Bitmap& picture) : Reader_(reader), Picture_(picture) {}
  int DecodeMore() override { return Reader_.ReadRows(Picture_, BandRows); }

 private:
  static constexpr int BandRows = 64;
  JpegFileReader& Reader_;
  Bitmap& Picture_;
};

// A refusal of the input: its message, exit status 2.
struct Refusal {
  std::string Text;
};

class CliCutObserver final : public CutObserver {
 public:
  CliCutObserver(std::ostream& out, std::ostream& err, bool bar, int total)
      : Out_(out), Err_(err), Bar_(bar), Total_(total) {}

  void PartsPlanned(int countFiles) override { Total_ = countFiles; }
  void PartWritten(const GridPart&, const std::string& listName) override {
    Out_ << WrittenPartLine(listName) << '\n';
    ++Done_;
    if (Bar_) {
      constexpr int Width = 30;
      const int filled = Done_ * Width / Total_;
      Err_ << "\r[" << std::string(filled, '#') << std::string(Width - filled, ' ') << "] "
           << ProgressText(Done_, Total_) << std::flush;
    }
  }
  void PartsDone() override {
    if (Bar_) Err_ << '\n';
    for (const auto& line : CutReportClosing(LocalNow())) Out_ << line << '\n';
  }

 private:
  std::ostream& Out_;
  std::ostream& Err_;
  bool Bar_;
  int Total_;
  int Done_ = 0;
};

int Cut(const std::vector<std::string>& args, const std::string& settingsFile, std::ostream& out, std::ostream& err,
        bool progressBar) {
  const ParsedArgs parsed =
      Parse(args, 1, {"--rows", "--cols", "--out", "--dw", "--dh", "--quality"},
            {"--log", "--no-log", "--lossless", "--no-lossless"});
  if (parsed.Positional.size() != 1) throw UsageError{"нужен один графический файл"};
  const std::string source = AbsolutePath(parsed.Positional.front());
  const std::string outDir = Required(parsed, "--out");
  Required(parsed, "--rows");
  Required(parsed, "--cols");
  const int rows = *IntValue(parsed, "--rows");
  const int cols = *IntValue(parsed, "--cols");

  CutSettings settings = ReadCutSettings(settingsFile);
  settings.OverlapLeft = IntValue(parsed, "--dw").value_or(settings.OverlapLeft);
  settings.OverlapTop = IntValue(parsed, "--dh").value_or(settings.OverlapTop);
  settings.Quality = IntValue(parsed, "--quality").value_or(settings.Quality);
  for (const auto& flag : parsed.Switches) {
    if (flag == "--log" || flag == "--no-log") settings.WriteLog = flag == "--log";
    if (flag == "--lossless" || flag == "--no-lossless") settings.Lossless = flag == "--lossless";
  }
  // Flags are refused before the picture is read.
  if (rows < 1 || cols < 1 || !CutSettingsValid(settings)) throw Refusal{InvalidInputMessage};

  // A JPEG source is decoded while the parts are written, straight from the file, or read as
  // blocks when it is cut without loss; other pictures load whole, as the window program
  // loads them.
  std::unique_ptr<JpegFileReader> reader;
  std::unique_ptr<JpegBlocks> blocks;
  Bitmap streamed;
  Picture picture;
  if (IsJpegName(source) && CutsFromBlocks(settings.Lossless, source, true)) {
    blocks = JpegBlocks::ReadFile(source);
  } else if (IsJpegName(source)) {
    reader = std::make_unique<JpegFileReader>(source);
    streamed = Bitmap::Uninitialized(reader->Width(), reader->Height());
  } else {
    picture = Picture::Load(source);
  }
  const Bitmap& pixels = reader || blocks ? streamed : picture.AsBitmap();
  const int width = blocks ? blocks->Width() : pixels.Width();
  const int height = blocks ? blocks->Height() : pixels.Height();
  const auto plan = PlanCut(source, width, height, rows, cols, settings);
  if (!plan) throw Refusal{InvalidInputMessage};

  std::error_code ec;
  std::filesystem::create_directories(outDir, ec);
  std::string target = AbsolutePath(outDir);
  NormalizeFolder(target);
  if (!FolderExists(target)) throw Error(FormatMessage("Cannot create file %s", target), ec.message());

  const std::string infoLine = PictureInfoLine(height, width, FileSizeOf(source));
  for (const auto& line : CutPlanHeader(*plan, infoLine, target)) out << line << '\n';
  CutRequest request = MakeCutRequest(*plan, pixels, target);
  request.Blocks = blocks.get();
  if (reader) request.Metadata = &reader->Metadata();
  std::optional<JpegRows> decoding;
  if (reader) request.Rows = &decoding.emplace(*reader, streamed);
  CliCutObserver observer(out, err, progressBar, plan->Grid.CountFiles());
  RunCut(request, observer);
  return ExitOk;
}

int Stick(const std::vector<std::string>& args, const std::string& settingsFile, std::ostream& out) {
  const ParsedArgs parsed = Parse(args, 1, {"--out"}, {"--lossless", "--no-lossless"});
  if (parsed.Positional.size() != 1) throw UsageError{"нужен один LOG-файл"};
  const std::string output = AbsolutePath(Required(parsed, "--out"));
  const CutLogReader log(AbsolutePath(parsed.Positional.front()));
  if (const auto refusal = RefuseLogForStick(log.View())) throw Refusal{refusal->Message};
  // A log with neither format flag names no part the stick can read.
  const StickFormat format = StickFormatFor(output, log.View().ItsJpg, log.View().ItsBmp);
  if (!log.View().ItsJpg && !log.View().ItsBmp) throw Refusal{InvalidInputMessage};
  bool lossless = ReadJpegLossless(settingsFile);
  for (const auto& flag : parsed.Switches) lossless = flag == "--lossless";
  StickObserver quiet;
  StickResult result;
  if (format == StickFormat::Jpeg) {
    // The name is known before the stick, so the result is compressed while parts are decoded.
    result = StickToJpegFile(log, output, quiet, 0, lossless);
  } else {
    result = RunStick(log, quiet, 0, lossless);
    SaveStickResult(result, output, format);
  }
  out << StickDoneText(output, result, format) << '\n';
  return ExitOk;
}

}  // namespace

int RunCommandLine(const std::vector<std::string>& args, const std::string& settingsFile, std::ostream& out,
                   std::ostream& err, bool progressBar) {
  try {
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
      out << Usage;
      return ExitOk;
    }
    if (args.empty()) throw UsageError{"нет команды"};
    if (args[0] == "cut") return Cut(args, settingsFile, out, err, progressBar);
    if (args[0] == "stick") return Stick(args, settingsFile, out);
    throw UsageError{"неизвестная команда " + args[0]};
  } catch (const UsageError& e) {
    err << "tarvik-cli: " << e.Text << "\n\n" << Usage;
    return ExitRefused;
  } catch (const Refusal& e) {
    err << e.Text << '\n';
    return ExitRefused;
  } catch (const std::exception& e) {
    out.flush();
    err << e.what() << '\n';
    return ExitFailure;
  }
}

}  // namespace tarvik
