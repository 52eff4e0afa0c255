#pragma once

#include <climits>
#include <cstdint>
#include <string>

#include "imaging/bitmap.h"

namespace tarvik {

// One integer setting of the settings file: where it lives, its default and its range.
struct IntSetting {
  const char* Section;
  const char* Key;
  int Default;
  int Min;
  int Max;
  int Clamp(int value) const { return value < Min ? Min : value > Max ? Max : value; }
};

struct BoolSetting {
  const char* Section;
  const char* Key;
  bool Default;
};

// The table of settings: every reader and the settings dialog take section, key, default and
// range from here.
inline constexpr IntSetting OverlapLeftSetting{"CUT", "dW_prev", 0, 0, INT_MAX};
inline constexpr IntSetting OverlapTopSetting{"CUT", "dH_prev", 0, 0, INT_MAX};
inline constexpr IntSetting JpegQualitySetting{"JPG", "CompressionQuality", 90, 1, 100};
inline constexpr IntSetting StickDelaySetting{"STICK", "Delay", 500, 0, 60000};
inline constexpr BoolSetting CutLogSetting{"LOG", "YesLOG_for_Stick", false};
// The cap on a picture held whole (the window's picture, a bitmap decoded in memory), in
// megapixels; up to the largest JPEG.
inline constexpr IntSetting MaxMegapixelsSetting{"IMAGE", "MaxMegapixels", static_cast<int>(MaxPixels / 1'000'000), 1,
                                                 static_cast<int>(MaxBitmapPixels / 1'000'000)};
// What may be held whole for a file's data, in bytes a byte of the file (ReadLimits).
inline constexpr IntSetting HeldPerFileByteSetting{HeldPerFileByteSection, HeldPerFileByteKey, DefaultHeldPerFileByte,
                                                   1, 1'000'000};
// The last column and row of a cut take the remainder, so the parts cover the whole picture.
inline constexpr BoolSetting CoverAllSetting{"CUT", "CoverAll", false};
// Cut and stick JPEGs from their DCT blocks, without loss.
inline constexpr BoolSetting JpegLosslessSetting{"JPG", "Lossless", false};
// The zlib level PNG parts are written at: 4 is about as fast as libvips' PNGs and no larger.
inline constexpr IntSetting PngCompressionSetting{"PNG", "Compression", 4, 0, 9};

// One key of the table, read with its default and brought into range, so no caller repeats a
// clamp. Nothing is cached: every call reads the file anew.
int ReadSetting(const std::string& settingsFile, const IntSetting& setting);
bool ReadSetting(const std::string& settingsFile, const BoolSetting& setting);

bool ReadJpegLossless(const std::string& settingsFile);
int ReadStickDelay(const std::string& settingsFile);
// MaxMegapixelsSetting, in pixels.
std::int64_t ReadMaxPixels(const std::string& settingsFile);
// MaxMegapixelsSetting and HeldPerFileByteSetting.
ReadLimits ReadReadLimits(const std::string& settingsFile);

// The values one cut uses, read together at its start.
struct CutSettings {
  int OverlapLeft = 0;
  int OverlapTop = 0;
  int Quality = 90;
  bool WriteLog = false;
  std::int64_t MaxPixels = tarvik::MaxPixels;
  int HeldPerFileByte = DefaultHeldPerFileByte;
  bool CoverAll = false;
  bool Lossless = false;
  int PngCompression = PngCompressionSetting.Default;
};

CutSettings ReadCutSettings(const std::string& settingsFile);

}  // namespace tarvik
