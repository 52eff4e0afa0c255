#pragma once

#include <string>

namespace tarvik {

// What the settings location depends on besides the program's folder.
struct ConfigEnvironment {
  std::string XdgConfigHome;  // $XDG_CONFIG_HOME; empty when unset
  std::string Home;           // $HOME, else the account's home folder
};

ConfigEnvironment ReadConfigEnvironment();

// The settings file for a program in appDir (ending with "/"). A folder that takes writes keeps
// "Tarvik.ini" beside the program, which stays portable; an installed program (a folder such as
// /usr/bin) keeps it in the user's configuration folder, $XDG_CONFIG_HOME/tarvik/ or
// ~/.config/tarvik/. With no usable home either, the portable path is kept and writes are
// skipped as on any folder that takes none.
std::string SettingsFileFor(const std::string& appDir, bool appDirWritable, const ConfigEnvironment& env);
// The same, with appDir probed and the environment read now.
std::string SettingsFileFor(const std::string& appDir);

// Makes the folders that lead to the settings file when they are missing (private to the user,
// as the configuration folder should be), so that its first write lands. A failure is left to
// the write, which then skips as on any folder that takes no writes.
void MakeSettingsFolder(const std::string& settingsFile);

}  // namespace tarvik
