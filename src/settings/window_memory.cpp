/*
 * The window's state, folders and recent files are turned into INI values and back, with one load
 * for a read and one IniWriteValues call for a write. Paths pass through PathValue and
 * PathFromValue, which must stay inverses for absolute paths: an ordinary path is stored as it is,
 * one the INI text would alter is percent-encoded behind a prefix. Bad stored values are not
 * reported; numbers fall back to their defaults and paths to empty. AddRecent keeps the lists in
 * memory in the form that ReadRecent gives back.
 */
#include "settings/window_memory.h"

#include <algorithm>

#include "settings/ini_document.h"
#include "settings/ini_file.h"
#include "util/encoding.h"
#include "util/strings.h"

namespace tarvik {
namespace {

constexpr std::string_view EncodedPrefix = "file://";

// Bytes from 0x80 up pass here, because StoredAsItIs checks them as UTF-8 itself.
bool PlainPathByte(unsigned char c) { return c >= 0x20 && c != 0x7F; }

// Each test guards the way back: ReadString trims a trailing space, SetValue takes invalid UTF-8
// as Windows-1251, and a line break would split the line. The leading "/" also keeps a plain path
// from being mistaken for an encoded one.
bool StoredAsItIs(const std::string& path) {
  if (path.empty() || path.front() != '/' || path.back() == ' ' || !IsValidUtf8(path)) return false;
  return std::all_of(path.begin(), path.end(), [](char c) { return PlainPathByte(static_cast<unsigned char>(c)); });
}

bool UnreservedByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
         c == '-' || c == '_' || c == '~';
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The default of a window position, INT_MIN, lies outside its own range; Checked still returns it,
// because these settings answer an out-of-range value with the default.
int Read(const IniDocument& doc, const IntSetting& setting) {
  return setting.Checked(doc.ReadInteger(setting.Section, setting.Key, setting.Default));
}

bool Read(const IniDocument& doc, const BoolSetting& setting) {
  return doc.ReadInteger(setting.Section, setting.Key, setting.Default ? 1 : 0) != 0;
}

std::string ReadFolder(const IniDocument& doc, const char* key) {
  std::string folder = PathFromValue(doc.ReadString(FoldersSection, key, ""));
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

// Empty or malformed slots are skipped rather than ending the list, and of two equal paths the one
// in the lower slot, the newer, stays.
std::vector<std::string> ReadRecent(const IniDocument& doc, const char* key) {
  std::vector<std::string> list;
  for (int i = 1; i <= MaxRecentFiles; ++i) {
    const std::string path = PathFromValue(doc.ReadString(RecentSection, key + IntToStr(i), ""));
    if (!path.empty() && std::find(list.begin(), list.end(), path) == list.end()) list.push_back(path);
  }
  return list;
}

// A value the reader would cut short is not written: it would read back as another path.
std::string StoredPath(const std::string& path) {
  if (path.empty()) return {};
  std::string value = PathValue(path);
  // The size counts bytes, never fewer than the characters the reader counts. Escapes use the room
  // up fast: "/" and 680 escaped bytes take 7 + 1 + 2040 = 2048, one too many. The empty result
  // still overwrites the key, so no older path remains there.
  return value.size() <= IniDocument::MaxStringLength ? value : std::string();
}

void AddRecentValues(std::vector<IniValue>& values, const char* key, const std::vector<std::string>& list) {
  // Every slot is written, so a shorter list leaves no older name behind.
  for (int i = 0; i < MaxRecentFiles; ++i) {
    const std::string path = i < static_cast<int>(list.size()) ? list[static_cast<std::size_t>(i)] : std::string();
    values.push_back({RecentSection, key + IntToStr(i + 1), StoredPath(path)});
  }
}

}  // namespace

std::string PathValue(const std::string& path) {
  if (StoredAsItIs(path)) return path;
  static constexpr char Hex[] = "0123456789ABCDEF";
  std::string value(EncodedPrefix);
  for (const char c : path) {
    // Unsigned, so that a byte such as 0xE9 gives the table indexes 14 and 9; a negative char
    // would index outside the table.
    const auto byte = static_cast<unsigned char>(c);
    if (UnreservedByte(byte)) {
      value += c;
    } else {
      value += '%';
      value += Hex[byte >> 4];
      value += Hex[byte & 15];
    }
  }
  return value;
}

std::string PathFromValue(const std::string& value) {
  // Without the prefix a "%" is an ordinary character, so "/a%20b" comes back as that very name.
  if (value.rfind(EncodedPrefix, 0) != 0) return !value.empty() && value.front() == '/' ? value : std::string();
  std::string path;
  for (std::size_t i = EncodedPrefix.size(); i < value.size(); ++i) {
    if (value[i] != '%') {
      path += value[i];
      continue;
    }
    // Both digits must lie inside the value; a cut-off "%2" or a "%G1" rejects the whole value
    // instead of yielding some other path.
    const int high = i + 2 < value.size() ? HexDigit(value[i + 1]) : -1;
    const int low = i + 2 < value.size() ? HexDigit(value[i + 2]) : -1;
    if (high < 0 || low < 0) return {};
    path += static_cast<char>(high * 16 + low);
    // Skips the two digits; the loop's own step passes the "%".
    i += 2;
  }
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) return {};
  return path;
}

WindowMemory ReadWindowMemory(const std::string& settingsFile) {
  const IniDocument doc = IniDocument::Load(settingsFile);
  WindowMemory memory;
  memory.Left = Read(doc, WindowLeftSetting);
  memory.Top = Read(doc, WindowTopSetting);
  // A position is kept whole or not at all.
  if (memory.Left == NoWindowPosition || memory.Top == NoWindowPosition) memory.Left = memory.Top = NoWindowPosition;
  memory.Width = Read(doc, WindowWidthSetting);
  memory.Height = Read(doc, WindowHeightSetting);
  memory.Maximized = Read(doc, WindowMaximizedSetting);
  memory.Rows = Read(doc, PartRowsSetting);
  memory.Columns = Read(doc, PartColumnsSetting);
  memory.ShowGrid = Read(doc, ShowGridSetting);
  memory.OpenFolder = ReadFolder(doc, OpenFolderKey);
  memory.LogFolder = ReadFolder(doc, LogFolderKey);
  memory.RecentPictures = ReadRecent(doc, RecentPictureKey);
  memory.RecentLogs = ReadRecent(doc, RecentLogKey);
  return memory;
}

void WriteWindowMemory(const std::string& settingsFile, const WindowMemory& memory) {
  const auto integer = [](const IntSetting& setting, int value) {
    return IniValue{setting.Section, setting.Key, IntToStr(value)};
  };
  const auto boolean = [](const BoolSetting& setting, bool value) {
    return IniValue{setting.Section, setting.Key, value ? "1" : "0"};
  };
  std::vector<IniValue> values;
  // With either half unset neither key is written, and a position already in the file stays as it
  // is.
  if (memory.Left != NoWindowPosition && memory.Top != NoWindowPosition) {
    values.push_back(integer(WindowLeftSetting, memory.Left));
    values.push_back(integer(WindowTopSetting, memory.Top));
  }
  values.push_back(integer(WindowWidthSetting, memory.Width));
  values.push_back(integer(WindowHeightSetting, memory.Height));
  values.push_back(boolean(WindowMaximizedSetting, memory.Maximized));
  values.push_back(integer(PartRowsSetting, memory.Rows));
  values.push_back(integer(PartColumnsSetting, memory.Columns));
  values.push_back(boolean(ShowGridSetting, memory.ShowGrid));
  values.push_back({FoldersSection, OpenFolderKey, StoredPath(memory.OpenFolder)});
  values.push_back({FoldersSection, LogFolderKey, StoredPath(memory.LogFolder)});
  AddRecentValues(values, RecentPictureKey, memory.RecentPictures);
  AddRecentValues(values, RecentLogKey, memory.RecentLogs);
  IniWriteValues(settingsFile, values);
}

void AddRecent(std::vector<std::string>& list, const std::string& path) {
  // PathFromValue would drop a relative path on the next read, so it is not let into the list.
  if (path.empty() || path.front() != '/') return;
  // Removed before it is inserted, so a path opened again moves to the front and takes no second
  // slot; with a full list a new path pushes out the oldest.
  list.erase(std::remove(list.begin(), list.end(), path), list.end());
  list.insert(list.begin(), path);
  if (list.size() > static_cast<std::size_t>(MaxRecentFiles)) list.resize(MaxRecentFiles);
}

}  // namespace tarvik
