#include <unistd.h>

#include <QCoreApplication>
#include <iostream>

#include "cli/command_line.h"
#include "settings/settings_location.h"
#include "util/app_dir.h"
#include "util/language.h"

int main(int argc, char** argv) {
  // Qt's image plugins (icons) need an application object; no window is ever shown.
  QCoreApplication app(argc, argv);
  std::vector<std::string> args(argv + 1, argv + argc);
  return tarvik::RunCommandLine(args, tarvik::SettingsFileFor(tarvik::ExecutableDir()), std::cout, std::cerr,
                                ::isatty(STDERR_FILENO) == 1, tarvik::HelpLanguageFromEnvironment());
}
