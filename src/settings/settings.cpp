/*
 * Settings are read by loading the file into an IniDocument and passing it, with an entry of the
 * settings table, to a Read overload, which supplies the default and, for integers, the range.
 * Readers of a single value load the file for it alone; those that return several load it once, so
 * their values come from the same state of the file.
 */
#include "settings/settings.h"

#include "settings/ini_document.h"

namespace tarvik {

namespace {

// With JpegQualitySetting a stored 150 becomes 100 and a stored 0 becomes 1, while text that is no
// number gives 90.
int Read(const IniDocument& doc, const IntSetting& setting) {
  return setting.Checked(doc.ReadInteger(setting.Section, setting.Key, setting.Default));
}

bool Read(const IniDocument& doc, const BoolSetting& setting) {
  return doc.ReadInteger(setting.Section, setting.Key, setting.Default ? 1 : 0) != 0;
}

}  // namespace

int ReadSetting(const std::string& settingsFile, const IntSetting& setting) {
  return Read(IniDocument::Load(settingsFile), setting);
}

bool ReadSetting(const std::string& settingsFile, const BoolSetting& setting) {
  return Read(IniDocument::Load(settingsFile), setting);
}

bool ReadJpegLossless(const std::string& settingsFile) { return ReadSetting(settingsFile, JpegLosslessSetting); }
int ReadStickDelay(const std::string& settingsFile) { return ReadSetting(settingsFile, StickDelaySetting); }

namespace {

// Widened before the multiplication, as 2148 megapixels would already pass the largest 32-bit int,
// 2,147,483,647.
std::int64_t MaxPixelsOf(const IniDocument& doc) { return std::int64_t{Read(doc, MaxMegapixelsSetting)} * 1'000'000; }

}  // namespace

std::int64_t ReadMaxPixels(const std::string& settingsFile) { return MaxPixelsOf(IniDocument::Load(settingsFile)); }

ReadLimits ReadReadLimits(const std::string& settingsFile) {
  const IniDocument doc = IniDocument::Load(settingsFile);
  return {MaxPixelsOf(doc), Read(doc, HeldPerFileByteSetting)};
}

CutSettings ReadCutSettings(const std::string& settingsFile) {
  // One read of the file for the values a cut takes at its start.
  const IniDocument doc = IniDocument::Load(settingsFile);
  // Each field is assigned below; a new one left out here would keep its initial value whatever
  // the file holds.
  CutSettings settings;
  settings.OverlapLeft = Read(doc, OverlapLeftSetting);
  settings.OverlapTop = Read(doc, OverlapTopSetting);
  settings.Quality = Read(doc, JpegQualitySetting);
  settings.WriteLog = Read(doc, CutLogSetting);
  settings.MaxPixels = MaxPixelsOf(doc);
  settings.HeldPerFileByte = Read(doc, HeldPerFileByteSetting);
  settings.CoverAll = Read(doc, CoverAllSetting);
  settings.Lossless = Read(doc, JpegLosslessSetting);
  settings.PngCompression = Read(doc, PngCompressionSetting);
  return settings;
}

}  // namespace tarvik
