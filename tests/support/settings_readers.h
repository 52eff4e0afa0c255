#pragma once

#include <string>

#include "settings/settings.h"

namespace tarvik::test {

// Single keys the program reads only inside ReadCutSettings, read alone to check each one.
inline int ReadOverlapLeft(const std::string& settingsFile) { return ReadSetting(settingsFile, OverlapLeftSetting); }
inline int ReadOverlapTop(const std::string& settingsFile) { return ReadSetting(settingsFile, OverlapTopSetting); }
inline int ReadJpegQuality(const std::string& settingsFile) { return ReadSetting(settingsFile, JpegQualitySetting); }
inline bool ReadCutLogSwitch(const std::string& settingsFile) { return ReadSetting(settingsFile, CutLogSetting); }

}  // namespace tarvik::test
