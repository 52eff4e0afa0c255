#pragma once

#include <string>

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

}  // namespace tarvik
