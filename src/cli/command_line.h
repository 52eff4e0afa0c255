#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace tarvik {

// The command-line front end over the cut and stick engines.
//   tarvik-cli cut IMAGE --rows R --cols C --out DIR [--dw N] [--dh N] [--quality Q] [--log|--no-log]
//                  [--lossless|--no-lossless]
//   tarvik-cli stick LOG --out FILE [--lossless|--no-lossless]
// Exit status: 0 done, 1 a failure during the work, 2 refused input or usage.
int RunCommandLine(const std::vector<std::string>& args, const std::string& settingsFile, std::ostream& out,
                   std::ostream& err, bool progressBar);

}  // namespace tarvik
