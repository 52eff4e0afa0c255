#pragma once

#include <string>

namespace tarvik {

// The running executable's full path and its folder (ending with "/").
std::string ExecutablePath();
std::string ExecutableDir();

inline constexpr const char* SettingsFileName = "Tarvik.ini";

}  // namespace tarvik
