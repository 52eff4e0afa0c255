#pragma once

#include <string>
#include <vector>

namespace tarvik {

// INI access for the settings file and the cut log. Reads never fail: a missing file,
// section or key gives the default. Every writer first asks DriveIsWritable and does nothing,
// silently, when it says no; a write that fails raises "Unable to write to %s".
std::string IniReadString(const std::string& path, const std::string& section, const std::string& key,
                          const std::string& defaultValue);
int IniReadInteger(const std::string& path, const std::string& section, const std::string& key, int defaultValue);
bool IniReadBool(const std::string& path, const std::string& section, const std::string& key, bool defaultValue);

void IniWriteString(const std::string& path, const std::string& section, const std::string& key,
                    const std::string& value);
void IniWriteInteger(const std::string& path, const std::string& section, const std::string& key, int value);
void IniWriteBool(const std::string& path, const std::string& section, const std::string& key, bool value);

// Several string values at once, as IniWriteString writes each: one writability check and one
// atomic write of the whole file.
struct IniValue {
  std::string Section;
  std::string Key;
  std::string Value;
};
void IniWriteValues(const std::string& path, const std::vector<IniValue>& values);

}  // namespace tarvik
