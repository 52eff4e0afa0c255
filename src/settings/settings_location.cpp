#include "settings/settings_location.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "util/app_dir.h"
#include "util/files.h"

namespace tarvik {
namespace {

std::string WithSlash(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

// Relative values are ignored, as the XDG base directory rules ask.
bool IsAbsolute(const std::string& path) { return !path.empty() && path.front() == '/'; }

}  // namespace

ConfigEnvironment ReadConfigEnvironment() {
  ConfigEnvironment env;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME")) env.XdgConfigHome = xdg;
  if (const char* home = std::getenv("HOME")) env.Home = home;
  if (env.Home.empty()) {
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir) {
      env.Home = found->pw_dir;
    }
  }
  return env;
}

bool IsInstalledProgram(const std::string& appDir) {
  // The folders of the system's own and of add-on packages; a portable copy lives elsewhere
  // (a home, a stick under /media or /mnt).
  for (const char* prefix : {"/usr/", "/bin/", "/sbin/", "/opt/"}) {
    if (appDir.rfind(prefix, 0) == 0) return true;
  }
  return IsAbsolute(appDir) && FileExists(appDir + InstalledMarker);
}

ProgramFolder ProgramFolderOf(const std::string& appDir) {
  // Asked first, so that no probe file is ever made in a system folder (root may write there).
  if (IsInstalledProgram(appDir)) return ProgramFolder::Installed;
  return DriveIsWritable(appDir) ? ProgramFolder::Writable : ProgramFolder::ReadOnly;
}

std::string SettingsFileFor(const std::string& appDir, ProgramFolder folder, const ConfigEnvironment& env) {
  const std::string portable = appDir + SettingsFileName;
  if (folder == ProgramFolder::Writable) return portable;
  std::string configHome;
  if (IsAbsolute(env.XdgConfigHome)) {
    configHome = WithSlash(env.XdgConfigHome);
  } else if (IsAbsolute(env.Home)) {
    configHome = WithSlash(env.Home) + ".config/";
  } else {
    // Never the portable path of an installed program: root would write it into /usr/bin.
    return folder == ProgramFolder::Installed ? std::string() : portable;
  }
  return configHome + "tarvik/" + SettingsFileName;
}

std::string SettingsFileFor(const std::string& appDir) {
  return SettingsFileFor(appDir, ProgramFolderOf(appDir), ReadConfigEnvironment());
}

void MakeSettingsFolder(const std::string& settingsFile) {
  const std::string folder = FolderPart(settingsFile);
  if (folder.empty() || FolderExists(folder)) return;
  for (std::size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1)) {
    const std::string step = folder.substr(0, slash);
    if (!FolderExists(step) && ::mkdir(step.c_str(), 0700) != 0) return;
  }
}

}  // namespace tarvik
