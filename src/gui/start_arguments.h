#pragma once

#include <string>
#include <vector>

#include "util/language.h"

namespace tarvik {

// What the window program's command line asks for: Tarvik [--help | --version | [--] FILE].
struct StartArguments {
  enum class Action { Run, Help, Version, Refused };
  Action Do = Action::Run;
  std::string File;   // the image to open at start, absolute; empty for none
  std::string Error;  // why the arguments were refused
};

// The arguments after the program's name, once the GUI toolkit has taken its own options.
// --help and --version win wherever they stand before "--".
StartArguments ParseStartArguments(const std::vector<std::string>& args, HelpLanguage language);

std::string StartUsage(HelpLanguage language);
std::string StartVersion();  // "Tarvik 1.02"

}  // namespace tarvik
