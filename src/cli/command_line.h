#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "util/language.h"

namespace tarvik {

// The command-line front end over the cut and stick engines.
//   tarvik-cli cut IMAGE --rows R --cols C --out DIR [--dw N] [--dh N] [--quality Q] [--log|--no-log]
//                  [--cover|--no-cover] [--lossless|--no-lossless]
//   tarvik-cli stick LOG --out FILE.bmp|FILE.jpg|FILE.jpeg|... [--lossless|--no-lossless] [--sparse-ok]
//   tarvik-cli --help | --version
// Exit status: 0 done, 1 a failure during the work (a stick that found no part included), 2
// refused input or usage. Failures and refusals go to err with the file they concern and their
// detail. The program's own texts (help, usage errors, hints) are in the language given; the
// system's messages are not.
int RunCommandLine(const std::vector<std::string>& args, const std::string& settingsFile, std::ostream& out,
                   std::ostream& err, bool progressBar, HelpLanguage language);

// "tarvik-cli (Tarvik) 1.02"
std::string CommandLineVersion();

}  // namespace tarvik
