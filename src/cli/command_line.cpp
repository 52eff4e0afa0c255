/*
 * Runs one cut or one stick from an argument list and returns the exit status. RunCommandLine
 * answers help and version itself and hands the rest to Cut or Stick; these sort their arguments
 * with Parse, take defaults from the settings file, let flags override them, and then start the
 * engine. Usage errors, refusals and failures travel as exceptions to RunCommandLine, which turns
 * them into text on err and a status; only a stick that pasted no part returns its failure
 * directly. Reports of the work go to out, warnings and the progress bar to err.
 */
#include "cli/command_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>

#include "cutting/cut_engine.h"
#include "cutting/cut_plan.h"
#include "cutting/cut_report.h"
#include "cutting/run_target.h"
#include "imaging/jpeg_blocks.h"
#include "imaging/jpeg_image.h"
#include "imaging/picture.h"
#include "settings/settings.h"
#include "sticking/stick_engine.h"
#include "sticking/stick_report.h"
#include "sticking/stick_to_file.h"
#include "util/date_time.h"
#include "util/error.h"
#include "util/files.h"
#include "util/program_texts.h"
#include "util/version.h"

namespace tarvik {
namespace {

constexpr int ExitOk = 0;
constexpr int ExitFailure = 1;
constexpr int ExitRefused = 2;

// The command line's own texts follow the locale; the system's messages do not.
struct Texts {
  // Both tables below fill these members by position, and all have the same type, so a swapped
  // pair would compile unnoticed. A new text goes to the same place in the struct and in both
  // tables; one left out at the end would be a null pointer.
  const char* Usage;
  const char* NoValue;          // + flag
  const char* UnknownFlag;      // + flag
  const char* NotAWholeNumber;  // + flag + value
  const char* FlagRequired;     // + flag
  const char* OneImage;
  const char* OneLog;
  const char* NoCommand;
  const char* UnknownCommand;  // + command
  const char* OutputNames;
  const char* NoLogWritten;
  const char* SparseOkHint;
};

// Texts that are continued, such as the one for a missing value, end in a space because the flag
// is appended to them directly.
constexpr Texts RussianTexts{
    "Нарезка и склейка графических файлов\n"
    "\n"
    "  tarvik-cli cut IMAGE --rows R --cols C --out DIR [--dw N] [--dh N] [--quality Q]\n"
    "                 [--log|--no-log] [--cover|--no-cover] [--lossless|--no-lossless]\n"
    "      режет IMAGE (JPEG, BMP, PNG, TIFF или WebP) на R частей по вертикали и C по горизонтали\n"
    "      в каталог DIR; части в формате IMAGE;\n"
    "      --dw, --dh: прихватывать слева и сверху (pixel), --quality: качество JPG (1-100),\n"
    "      --log/--no-log: вести протокол для склейки,\n"
    "      --cover/--no-cover: части покрывают картинку целиком (последние столбец и строка\n"
    "      берут остаток),\n"
    "      --lossless/--no-lossless: JPEG без потерь, границы частей по блокам. Без флагов - из Tarvik.ini.\n"
    "  tarvik-cli stick LOG --out FILE [--lossless|--no-lossless] [--sparse-ok]\n"
    "      склеивает части по LOG-файлу в FILE (.bmp - BMP, .jpg/.jpeg - JPEG, .png - PNG,\n"
    "      .tif/.tiff - TIFF, .webp - WebP);\n"
    "      --lossless: JPEG-части склеиваются без потерь, когда это возможно;\n"
    "      --sparse-ok: склеивать и холст больше 2048x2048, который больше суммы площадей\n"
    "      частей более чем в 4 раза (без ключа такой LOG-файл отклоняется).\n"
    "  tarvik-cli --version\n"
    "  tarvik-cli --help\n"
    "\n"
    "Код выхода: 0 - готово, 1 - ошибка при работе, 2 - неверные аргументы или данные.\n",
    "нет значения для ",
    UnknownOptionRussian,
    "не целое число: ",
    "нужен ключ ",
    "нужен один графический файл",
    "нужен один LOG-файл",
    "нет команды",
    "неизвестная команда ",
    "--out: имя файла должно оканчиваться на .bmp, .jpg, .jpeg, .png, .tif, .tiff или .webp",
    "Протокол для склейки не записан: его пишет --log или настройка [LOG] YesLOG_for_Stick=1.",
    "склеить всё равно: --sparse-ok",
};

constexpr Texts EnglishTexts{
    "Cut and stick graphics files\n"
    "\n"
    "  tarvik-cli cut IMAGE --rows R --cols C --out DIR [--dw N] [--dh N] [--quality Q]\n"
    "                 [--log|--no-log] [--cover|--no-cover] [--lossless|--no-lossless]\n"
    "      cuts IMAGE (JPEG, BMP, PNG, TIFF or WebP) into R parts vertically and C horizontally,\n"
    "      into folder DIR, the parts in the format of IMAGE;\n"
    "      --dw, --dh: overlap with the left and upper neighbour (pixels), --quality: JPEG\n"
    "      quality (1-100), --log/--no-log: write a cut log for sticking,\n"
    "      --cover/--no-cover: parts cover the whole picture (the last column and row take\n"
    "      the remainder), --lossless/--no-lossless: cut a JPEG without loss, the parts' bounds\n"
    "      on its blocks. Flags left out come from Tarvik.ini.\n"
    "  tarvik-cli stick LOG --out FILE [--lossless|--no-lossless] [--sparse-ok]\n"
    "      sticks the parts named in the cut log LOG into FILE (.bmp: BMP, .jpg/.jpeg: JPEG,\n"
    "      .png: PNG, .tif/.tiff: TIFF, .webp: WebP);\n"
    "      --lossless: JPEG parts are stuck without loss where they can be;\n"
    "      --sparse-ok: stick a canvas above 2048x2048 that is more than 4 times the parts'\n"
    "      areas summed too (such a log is refused without it).\n"
    "  tarvik-cli --version\n"
    "  tarvik-cli --help\n"
    "\n"
    "Exit status: 0 done, 1 a failure during the work, 2 refused arguments or input.\n",
    "no value for ",
    UnknownOptionEnglish,
    "not a whole number: ",
    "missing option ",
    "one image file is needed",
    "one cut log is needed",
    "no command",
    "unknown command ",
    "--out: the file name must end in .bmp, .jpg, .jpeg, .png, .tif, .tiff or .webp",
    "No cut log was written: --log or the setting [LOG] YesLOG_for_Stick=1 writes one.",
    "to stick it anyway: --sparse-ok",
};

// Any language but Russian gets the English texts. The tables are constants, so the reference
// stays valid for the whole run.
const Texts& TextsFor(HelpLanguage language) { return language == HelpLanguage::Russian ? RussianTexts : EnglishTexts; }

// Wrong use of the command line: the handler prints the message followed by the whole usage text,
// where a Refusal gets its message alone. Both end with status 2.
struct UsageError : std::runtime_error {
  explicit UsageError(const std::string& text) : std::runtime_error(text) {}
};

// A refusal of the input: its message, exit status 2.
struct Refusal : std::runtime_error {
  explicit Refusal(const std::string& text) : std::runtime_error(text) {}
};

// Flags with a value, flags without one, and the positional arguments, in order.
struct ParsedArgs {
  std::vector<std::string> Positional;
  // Keyed by the flag with its dashes. A flag given twice keeps its last value.
  std::map<std::string, std::string> Values;
  // Kept in the order given, repeats included, because SwitchValue lets the last one decide.
  std::vector<std::string> Switches;
};

// Sorts the arguments from index `from` on, which skips the command word. Flags must match a list
// entry exactly, so "--rows=3" is refused as unknown. Whether a flag is required, or a number is
// well formed, is left to Required and IntValue.
ParsedArgs Parse(const Texts& texts, const std::vector<std::string>& args, std::size_t from,
                 const std::vector<std::string>& valueFlags, const std::vector<std::string>& switchFlags) {
  ParsedArgs parsed;
  for (std::size_t i = from; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Only two dashes make a flag; "-5" standing alone is a positional argument.
    if (arg.rfind("--", 0) == 0) {
      if (std::find(valueFlags.begin(), valueFlags.end(), arg) != valueFlags.end()) {
        if (i + 1 >= args.size()) throw UsageError(texts.NoValue + arg);
        // The next argument is taken as the value whatever it looks like: "--dw -3" stores "-3",
        // and "--out --log" names a folder "--log" and sets no switch.
        parsed.Values[arg] = args[++i];
      } else if (std::find(switchFlags.begin(), switchFlags.end(), arg) != switchFlags.end()) {
        parsed.Switches.push_back(arg);
      } else {
        throw UsageError(texts.UnknownFlag + arg);
      }
    } else {
      parsed.Positional.push_back(arg);
    }
  }
  return parsed;
}

// Gives nothing when the flag is absent, so the caller can tell that from a 0 that was typed. The
// range is not checked here: "-3" passes as a number.
std::optional<int> IntValue(const Texts& texts, const ParsedArgs& parsed, const std::string& flag) {
  const auto it = parsed.Values.find(flag);
  if (it == parsed.Values.end()) return std::nullopt;
  int value = 0;
  const auto [end, ec] = std::from_chars(it->second.data(), it->second.data() + it->second.size(), value);
  // The number must fill the whole value: "12px" stops at the p and is refused, as are an empty
  // value, "+5" and a number too large for int.
  if (ec != std::errc() || end != it->second.data() + it->second.size()) {
    throw UsageError(texts.NotAWholeNumber + flag + " " + it->second);
  }
  return value;
}

// An empty value counts as a missing one, so --out "" is refused here and never reaches
// AbsolutePath, which would have nothing to resolve.
std::string Required(const Texts& texts, const ParsedArgs& parsed, const std::string& flag) {
  const auto it = parsed.Values.find(flag);
  if (it == parsed.Values.end() || it->second.empty()) throw UsageError(texts.FlagRequired + flag);
  return it->second;
}

// The last of a switch and its "--no-" form decides; the setting stands when neither is given.
bool SwitchValue(const ParsedArgs& parsed, const std::string& flag, bool setting) {
  // The opposite form is built from the flag: "--log" without its two dashes gives "--no-log".
  // With "--no-log --log" the result is true whatever the setting.
  for (const auto& given : parsed.Switches) {
    if (given == flag) setting = true;
    if (given == "--no-" + flag.substr(2)) setting = false;
  }
  return setting;
}

// Resolves against the current folder and removes "." and ".." from the text alone. The path need
// not exist, and symbolic links are not followed: /x/link/../b becomes /x/b wherever the link
// leads.
std::string AbsolutePath(const std::string& path) {
  return std::filesystem::absolute(std::filesystem::path(path)).lexically_normal().string();
}

// A log that cannot be opened fails as any unreadable file does, not as a file of another
// kind. Opened without blocking, so a pipe or device under the name cannot stall the run.
void RequireReadableFile(const std::string& path) { ReadableFile check(path); }

// Part lines go to stdout; on a terminal a progress bar goes to stderr. The bar is erased
// before each line and drawn again after it, so the two never share a line when both
// streams reach the same terminal.
class CliCutObserver final : public CutObserver {
 public:
  CliCutObserver(std::ostream& out, std::ostream& err, bool bar, int total)
      : Out_(out), Err_(err), Bar_(bar), Total_(total) {}

  void LeftoversRemoved(const RunLeftovers& leftovers) override { Err_ << LeftoversNote(leftovers) << '\n'; }
  // Replaces the total given at construction, so the bar counts against the number the cut itself
  // announces.
  void PartsPlanned(int countFiles) override { Total_ = countFiles; }
  void PartWritten(const GridPart&, const std::string& listName) override {
    EraseBar();
    Out_ << WrittenPartLine(listName) << '\n';
    // Counted before the bar is drawn again, so the bar includes the part whose line was just
    // printed.
    ++Done_;
    DrawBar();
  }
  void PartsInexact(const InexactParts& parts) override {
    EraseBar();
    for (const auto& line : InexactPartsLines(parts.Redrawn, parts.Unturned)) Err_ << line << '\n';
    DrawBar();
  }
  // The bar is not drawn again here, so the closing lines are not followed by a leftover bar.
  void PartsDone() override {
    EraseBar();
    for (const auto& line : CutReportClosing(LocalNow())) Out_ << line << '\n';
  }

 private:
  static constexpr int Width = 30;

  std::string BarText() const {
    // Whole-number division, so the bar fills only with the last part: 3 of 8 gives 90 / 8 = 11
    // marks and 19 spaces. Total_ must be above 0, and Done_ must not pass it, or the count of
    // spaces would turn negative before the cast.
    const int filled = Done_ * Width / Total_;
    return "[" + std::string(static_cast<std::size_t>(filled), '#') +
           std::string(static_cast<std::size_t>(Width - filled), ' ') + "] " + ProgressText(Done_, Total_);
  }
  void DrawBar() {
    if (!Bar_) return;
    // The part line must reach the terminal before the bar does; left in the buffer, it would come
    // out later, on top of the bar.
    Out_.flush();
    const std::string text = BarText();
    // There is no line break at the end: the cursor stays on the bar's line, and the next return
    // to its start can overwrite it.
    Err_ << '\r' << text << std::flush;
    Shown_ = text.size();
  }
  void EraseBar() {
    // Without a bar on the screen nothing is written, so an err that is no terminal gets no
    // control characters. Otherwise the bar is overwritten with as many spaces and the cursor goes
    // back to the start of the line.
    if (!Bar_ || Shown_ == 0) return;
    Err_ << '\r' << std::string(Shown_, ' ') << '\r' << std::flush;
    Shown_ = 0;
  }

  std::ostream& Out_;
  std::ostream& Err_;
  bool Bar_;
  int Total_;
  int Done_ = 0;
  std::size_t Shown_ = 0;  // bytes of the bar on the terminal's last line
};

// Arguments are checked first, then the picture's header, and only then is the target folder made
// and the cut run. Each step can end the command by throwing, so the cheap checks come before
// anything is written.
int Cut(const Texts& texts, const std::vector<std::string>& args, const std::string& settingsFile, std::ostream& out,
        std::ostream& err, bool progressBar) {
  const ParsedArgs parsed = Parse(texts, args, 1, {"--rows", "--cols", "--out", "--dw", "--dh", "--quality"},
                                  {"--log", "--no-log", "--cover", "--no-cover", "--lossless", "--no-lossless"});
  if (parsed.Positional.size() != 1) throw UsageError(texts.OneImage);
  const std::string source = AbsolutePath(parsed.Positional.front());
  const std::string outDir = Required(texts, parsed, "--out");
  // Called only for the check: once both have passed, IntValue cannot come back empty, and the
  // dereferences below are valid.
  Required(texts, parsed, "--rows");
  Required(texts, parsed, "--cols");
  const int rows = *IntValue(texts, parsed, "--rows");
  const int cols = *IntValue(texts, parsed, "--cols");

  CutSettings settings = ReadCutSettings(settingsFile);
  // A flag wins over the setting even when its value is 0, since only an absent flag falls back.
  // "--dw 0" therefore turns off an overlap set in the file.
  settings.OverlapLeft = IntValue(texts, parsed, "--dw").value_or(settings.OverlapLeft);
  settings.OverlapTop = IntValue(texts, parsed, "--dh").value_or(settings.OverlapTop);
  settings.Quality = IntValue(texts, parsed, "--quality").value_or(settings.Quality);
  settings.WriteLog = SwitchValue(parsed, "--log", settings.WriteLog);
  settings.CoverAll = SwitchValue(parsed, "--cover", settings.CoverAll);
  settings.Lossless = SwitchValue(parsed, "--lossless", settings.Lossless);
  // Flags are refused before the picture is read, and only its header is read before the cut;
  // the cut reads it from the top down while the parts are written (or its blocks, lossless).
  const auto cut = PreparedCut::FromFile(source, rows, cols, settings);
  // No prepared cut means the input was not accepted; it ends with the message alone and status 2.
  if (!cut) throw Refusal(InvalidInputMessage);
  const CutPlan& plan = cut->Plan();

  std::string target = AbsolutePath(outDir);
  NormalizeFolder(target);
  // Made only after the picture and the plan were accepted, so a refused cut leaves no empty
  // folder behind.
  if (!FolderExists(target)) MakeFolderPath(target);

  const std::string infoLine = PictureInfoLine(plan.PictureHeight, plan.PictureWidth, FileSizeOf(source));
  // The header goes out before the cut starts, so it has already been printed if the cut fails on
  // the way.
  for (const auto& line : CutPlanHeader(plan, infoLine, target)) out << line << '\n';
  CliCutObserver observer(out, err, progressBar, plan.Grid.CountFiles());
  const CutResult result = cut->Run(target, observer);

  // The report is flushed so that the warnings below follow it when both streams reach the same
  // terminal. None of them changes the exit status.
  out.flush();
  if (const std::string uncovered = cut->UncoveredLine(); !uncovered.empty()) {
    err << uncovered << " (--cover)\n";
  }
  if (const std::string icc = cut->IccDroppedLine(); !icc.empty()) err << icc << '\n';
  if (result.LogPath.empty()) err << texts.NoLogWritten << '\n';
  return ExitOk;
}

// The names are checked first, then the log, and the settings are read last. Every refusal up to
// that point comes before the stick is started, so the output file is not touched by it.
int Stick(const Texts& texts, const std::vector<std::string>& args, const std::string& settingsFile, std::ostream& out,
          std::ostream& err) {
  const ParsedArgs parsed = Parse(texts, args, 1, {"--out"}, {"--lossless", "--no-lossless", "--sparse-ok"});
  if (parsed.Positional.size() != 1) throw UsageError(texts.OneLog);
  const std::string output = AbsolutePath(Required(texts, parsed, "--out"));
  // The name alone says what is written, so a name that says neither format is refused.
  const StickFormat format = StickFormatOfName(output);
  // The program's name is put in here because the handler for Refusal prints the message as it is,
  // while the one for UsageError adds the name itself.
  if (format == StickFormat::None) throw Refusal(std::string("tarvik-cli: ") + texts.OutputNames);
  const std::string logPath = AbsolutePath(parsed.Positional.front());
  RequireReadableFile(logPath);
  const CutLogReader log(logPath);
  if (const auto refusal = RefuseLogForStick(log.View())) throw RunRefused(refusal->Message, refusal->Detail);
  // Checked before the stick, since writing the result under the name of an input would replace
  // what is still to be read.
  if (log.NamesInput(output)) throw Refusal(FormatMessage(OutputIsInputMessage, output));
  // A log with neither format flag names no part the stick can read.
  if (!log.View().ItsJpg && !log.View().ItsBmp) {
    throw RunRefused(InvalidInputMessage, "[FROM] has neither Its_JPG nor Its_BMP above 0");
  }
  // A log of parts cut without loss is stuck so unless the user says otherwise.
  const bool lossless = SwitchValue(parsed, "--lossless", ReadJpegLossless(settingsFile) || log.View().Lossless);
  // Quiet but for leftovers of a killed run it removed.
  struct : StickObserver {
    std::ostream* Err = nullptr;
    void LeftoversRemoved(const RunLeftovers& leftovers) override { *Err << LeftoversNote(leftovers) << '\n'; }
  } quiet;
  // Must be set before the stick starts, because LeftoversRemoved writes through this pointer
  // without a check.
  quiet.Err = &err;
  // The name is known before the stick, so the result is written band by band while the parts
  // are decoded, never held whole; with no part found it writes nothing.
  StickOptions options;
  options.Lossless = lossless;
  // This switch has no "--no-" form, so being given once is enough and the order does not matter.
  options.SparseOk = std::count(parsed.Switches.begin(), parsed.Switches.end(), "--sparse-ok") > 0;
  const ReadLimits reading = ReadReadLimits(settingsFile);
  options.MaxPixels = reading.MaxPixels;
  options.HeldPerFileByte = reading.HeldPerFileByte;
  // The lambda lets the result be constant while the exception is caught around that one call. The
  // hint is added here because it names a flag of this command line; as RunRefused it then ends
  // with status 2.
  const StickResult result = [&] {
    try {
      return StickToFile(log, output, format, quiet, options);
    } catch (const SparseCanvasRefused& e) {
      // The way out, below the reason.
      throw RunRefused(e.what(), e.Detail() + "\n" + texts.SparseOkHint);
    }
  }();
  // Comes before the done line, which would otherwise name a file that was not written.
  if (result.PartsPasted == 0) {
    err << NoPartFoundText(result) << '\n';
    return ExitFailure;
  }
  out << StickDoneMessage << output << '\n';
  if (const std::string note = LosslessStickNote(result, format); !note.empty()) out << note << '\n';
  if (const std::string note = StickConversionNote(result, format); !note.empty()) err << note << '\n';
  if (const std::string icc = StickIccDroppedLine(result, format); !icc.empty()) err << icc << '\n';
  // Parts that were missing are only reported: as long as at least one was pasted, the status is
  // still 0.
  if (const std::string missing = MissingPartsLine(result); !missing.empty()) err << missing << '\n';
  return ExitOk;
}

}  // namespace

std::string CommandLineVersion() { return std::string("tarvik-cli (") + ProgramTitle + ") " + ProgramVersion; }

int RunCommandLine(const std::vector<std::string>& args, const std::string& settingsFile, std::ostream& out,
                   std::ostream& err, bool progressBar, HelpLanguage language) {
  const Texts& texts = TextsFor(language);
  try {
    // Help and version are answered only as the sole argument. "cut --help" goes on to Parse,
    // where it is an unknown flag.
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
      out << texts.Usage;
      return ExitOk;
    }
    if (args.size() == 1 && args[0] == "--version") {
      out << CommandLineVersion() << '\n';
      return ExitOk;
    }
    // Has to come before the comparisons below, which read args[0].
    if (args.empty()) throw UsageError(texts.NoCommand);
    if (args[0] == "cut") return Cut(texts, args, settingsFile, out, err, progressBar);
    if (args[0] == "stick") return Stick(texts, args, settingsFile, out, err);
    throw UsageError(texts.UnknownCommand + args[0]);
  } catch (const UsageError& e) {
    // The specific handlers stand before the one for std::exception, because the first that
    // matches is taken and UsageError and Refusal would match that one too. Cut and Stick throw
    // usage errors before they print anything, so there is no output to flush here.
    err << "tarvik-cli: " << e.what() << "\n\n" << texts.Usage;
    return ExitRefused;
  } catch (const Refusal& e) {
    // Lines already printed by the command come out before the reason it stopped.
    out.flush();
    err << e.what() << '\n';
    return ExitRefused;
  } catch (const RunRefused& e) {
    // The detail says what in the input was refused, as the window shows it below the message.
    out.flush();
    err << ErrorReportText(e) << '\n';
    return ExitRefused;
  } catch (const std::exception& e) {
    // Whatever else was thrown, a failed file operation or a lack of memory among it, ends here
    // with status 1, so scripts can tell a failure in the work from refused input.
    out.flush();
    err << ErrorReportText(e) << '\n';
    return ExitFailure;
  }
}

}  // namespace tarvik
