#pragma once

#include <string>

namespace tarvik {

// What the settings location depends on besides the program's folder.
struct ConfigEnvironment {
  std::string XdgConfigHome;  // $XDG_CONFIG_HOME; empty when unset
  std::string Home;           // $HOME, else the account's home folder
};

ConfigEnvironment ReadConfigEnvironment();

// Where the program runs from, as far as its settings are concerned.
enum class ProgramFolder {
  Installed,  // settings in the user's configuration folder, whoever may write the program's folder
  Writable,   // a build tree or a portable copy: settings beside the program
  ReadOnly,   // a portable copy in a folder that takes no writes: as Installed
};

// The file an install puts in place, relative to the folder of the programs it installs.
inline constexpr const char* InstalledMarker = "../share/tarvik/installed";

// appDir (ending with "/") holds an installed program when it lies under /usr/, /bin/, /sbin/ or
// /opt/, or when the install's marker is there. Decided without writing anything.
bool IsInstalledProgram(const std::string& appDir);

// Installed when IsInstalledProgram, else Writable or ReadOnly as a probe of appDir finds it.
ProgramFolder ProgramFolderOf(const std::string& appDir);

// The settings file for a program in appDir: "Tarvik.ini" beside a Writable program, else
// $XDG_CONFIG_HOME/tarvik/Tarvik.ini or ~/.config/tarvik/Tarvik.ini. With no usable home either,
// a ReadOnly program keeps the portable path (whose writes are skipped) and an installed one
// none at all (""): defaults are read and nothing is written.
std::string SettingsFileFor(const std::string& appDir, ProgramFolder folder, const ConfigEnvironment& env);
// The same, with the folder classified and the environment read now.
std::string SettingsFileFor(const std::string& appDir);

// Makes the folders that lead to the settings file when they are missing (private to the user,
// as the configuration folder should be), so that its first write lands. A failure is left to
// the write, which then skips as on any folder that takes no writes.
void MakeSettingsFolder(const std::string& settingsFile);

}  // namespace tarvik
