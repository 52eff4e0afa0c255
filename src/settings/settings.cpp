#include "settings/settings.h"

#include <algorithm>

#include "settings/ini_document.h"

namespace tarvik {

int ClampOverlap(int value) { return std::max(value, 0); }
int ClampQuality(int value) { return std::clamp(value, 1, 100); }
int ClampDelay(int value) { return std::clamp(value, 0, 60000); }

namespace {

int OverlapLeft(const IniDocument& doc) { return ClampOverlap(doc.ReadInteger("CUT", "dW_prev", 0)); }
int OverlapTop(const IniDocument& doc) { return ClampOverlap(doc.ReadInteger("CUT", "dH_prev", 0)); }
int JpegQuality(const IniDocument& doc) { return ClampQuality(doc.ReadInteger("JPG", "CompressionQuality", 90)); }
bool CutLogSwitch(const IniDocument& doc) { return doc.ReadInteger("LOG", "YesLOG_for_Stick", 0) != 0; }
bool JpegLossless(const IniDocument& doc) { return doc.ReadInteger("JPG", "Lossless", 0) != 0; }

}  // namespace

int ReadOverlapLeft(const std::string& settingsFile) { return OverlapLeft(IniDocument::Load(settingsFile)); }
int ReadOverlapTop(const std::string& settingsFile) { return OverlapTop(IniDocument::Load(settingsFile)); }
int ReadJpegQuality(const std::string& settingsFile) { return JpegQuality(IniDocument::Load(settingsFile)); }
bool ReadCutLogSwitch(const std::string& settingsFile) { return CutLogSwitch(IniDocument::Load(settingsFile)); }
bool ReadJpegLossless(const std::string& settingsFile) { return JpegLossless(IniDocument::Load(settingsFile)); }

int ReadStickDelay(const std::string& settingsFile) {
  return ClampDelay(IniDocument::Load(settingsFile).ReadInteger("STICK", "Delay", 500));
}

CutSettings ReadCutSettings(const std::string& settingsFile) {
  // One read of the file for the values a cut takes at its start.
  const IniDocument doc = IniDocument::Load(settingsFile);
  CutSettings settings;
  settings.OverlapLeft = OverlapLeft(doc);
  settings.OverlapTop = OverlapTop(doc);
  settings.Quality = JpegQuality(doc);
  settings.WriteLog = CutLogSwitch(doc);
  settings.Lossless = JpegLossless(doc);
  return settings;
}

}  // namespace tarvik
