#pragma once

#include <string>

namespace tarvik {

// The settings keys, each read with its default and brought into range, so no caller repeats
// a clamp. Nothing is cached: every call reads the file anew.
int ReadOverlapLeft(const std::string& settingsFile);    // "CUT" "dW_prev", >= 0
int ReadOverlapTop(const std::string& settingsFile);     // "CUT" "dH_prev", >= 0
int ReadJpegQuality(const std::string& settingsFile);    // "JPG" "CompressionQuality", 1..100
bool ReadCutLogSwitch(const std::string& settingsFile);  // "LOG" "YesLOG_for_Stick"
bool ReadJpegLossless(const std::string& settingsFile);  // "JPG" "Lossless"
int ReadStickDelay(const std::string& settingsFile);     // "STICK" "Delay", 0..60000

// The values one cut uses, read together at its start.
struct CutSettings {
  int OverlapLeft = 0;
  int OverlapTop = 0;
  int Quality = 90;
  bool WriteLog = false;
  bool Lossless = false;
};
CutSettings ReadCutSettings(const std::string& settingsFile);

int ClampOverlap(int value);
int ClampQuality(int value);
int ClampDelay(int value);

}  // namespace tarvik
