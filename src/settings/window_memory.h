#pragma once

#include <string>
#include <vector>

#include "settings/settings.h"

namespace tarvik {

// What the main window keeps from one run to the next in the settings file (the keys of
// settings.h under WINDOW, FOLDERS and RECENT). Each value read that is missing or damaged is
// its default; a path that cannot be read back is left out.
struct WindowMemory {
  // The frame's top left; NoWindowPosition for a window centred on the screen.
  int Left = WindowLeftSetting.Default;
  int Top = WindowTopSetting.Default;
  // The client area, as it was before the window was maximised.
  int Width = WindowWidthSetting.Default;
  int Height = WindowHeightSetting.Default;
  bool Maximized = WindowMaximizedSetting.Default;
  int Rows = PartRowsSetting.Default;
  int Columns = PartColumnsSetting.Default;
  bool ShowGrid = ShowGridSetting.Default;
  // Folders end with "/"; empty when none is remembered.
  std::string OpenFolder;
  std::string LogFolder;
  // Newest first, at most MaxRecentFiles each.
  std::vector<std::string> RecentPictures;
  std::vector<std::string> RecentLogs;

  bool operator==(const WindowMemory&) const = default;
};

WindowMemory ReadWindowMemory(const std::string& settingsFile);
// Every key at once, in one write of the file (IniWriteValues): skipped without a word where the
// folder takes no writes, "Unable to write to %s" where the file refuses it.
void WriteWindowMemory(const std::string& settingsFile, const WindowMemory& memory);

// Puts an absolute path first in a recent list, once, and keeps at most MaxRecentFiles.
void AddRecent(std::vector<std::string>& list, const std::string& path);

// A path as an INI value holds it: as it is when it is UTF-8 text of one line without blanks or
// control characters at its ends, else "file://" followed by its bytes percent-encoded, so a name
// that is no UTF-8, or holds a line break, comes back byte for byte.
std::string PathValue(const std::string& path);
// The path back from such a value; empty for a value that is neither (not absolute, damaged).
std::string PathFromValue(const std::string& value);

}  // namespace tarvik
