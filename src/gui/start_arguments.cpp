#include "gui/start_arguments.h"

#include <filesystem>

#include "util/program_texts.h"
#include "util/version.h"

namespace tarvik {

StartArguments ParseStartArguments(const std::vector<std::string>& args, HelpLanguage language) {
  const bool russian = language == HelpLanguage::Russian;
  StartArguments result;
  std::vector<std::string> files;
  bool optionsDone = false;
  for (const std::string& arg : args) {
    if (!optionsDone && (arg == "--help" || arg == "-h")) return {StartArguments::Action::Help, {}, {}};
    if (!optionsDone && arg == "--version") return {StartArguments::Action::Version, {}, {}};
    if (!optionsDone && arg == "--") {
      optionsDone = true;
    } else if (!optionsDone && arg.size() > 1 && arg[0] == '-') {
      if (result.Error.empty()) result.Error = UnknownOptionText(language) + arg;
    } else {
      files.push_back(arg);
    }
  }
  if (result.Error.empty() && files.size() > 1) {
    result.Error = russian ? "можно открыть только один файл" : "only one file can be opened";
  }
  if (!result.Error.empty()) {
    result.Do = StartArguments::Action::Refused;
    return result;
  }
  if (!files.empty() && !files.front().empty()) {
    result.File = std::filesystem::absolute(std::filesystem::path(files.front())).lexically_normal().string();
  }
  return result;
}

std::string StartUsage(HelpLanguage language) {
  if (language == HelpLanguage::Russian) {
    return "Нарезка и склейка графических файлов\n"
           "\n"
           "  Tarvik [ФАЙЛ]\n"
           "      открывает окно программы; ФАЙЛ (JPEG, BMP, ICO, WMF или EMF), если задан,\n"
           "      открывается, как командой \"Открыть графический файл\".\n"
           "  Tarvik --version\n"
           "  Tarvik --help\n"
           "\n"
           "Нарезка и склейка без окна: tarvik-cli --help.\n";
  }
  return "Cut and stick graphics files\n"
         "\n"
         "  Tarvik [FILE]\n"
         "      opens the program's window; FILE (JPEG, BMP, ICO, WMF or EMF), when given, opens\n"
         "      as with the menu command \"Открыть графический файл\" (Open image file).\n"
         "  Tarvik --version\n"
         "  Tarvik --help\n"
         "\n"
         "To cut and stick without a window: tarvik-cli --help.\n";
}

std::string StartVersion() { return std::string(ProgramTitle) + " " + ProgramVersion; }

}  // namespace tarvik
