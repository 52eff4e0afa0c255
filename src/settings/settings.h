#pragma once

#include <climits>
#include <cstdint>
#include <string>

#include "imaging/bitmap.h"

namespace tarvik {

// What a reader makes of a stored value outside a setting's range.
enum class OutOfRange {
  Clamp,    // the nearest bound, as the settings dialog's values have always read
  Default,  // the default: a value the window remembered, damaged since
};

// One integer setting of the settings file: where it lives, its default and its range.
struct IntSetting {
  const char* Section;
  const char* Key;
  int Default;
  int Min;
  int Max;
  OutOfRange Beyond = OutOfRange::Clamp;
  int Clamp(int value) const { return value < Min ? Min : value > Max ? Max : value; }
  // The value a reader uses.
  int Checked(int value) const {
    if (Beyond == OutOfRange::Default && (value < Min || value > Max)) return Default;
    return Clamp(value);
  }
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

// What the main window remembers from one run to the next (WindowMemory). A value that is no
// number or lies out of range reads as the default.
inline constexpr int NoWindowPosition = INT_MIN;  // centred on the screen
inline constexpr IntSetting WindowLeftSetting{"WINDOW", "Left",  NoWindowPosition,
                                              -100'000, 100'000, OutOfRange::Default};
inline constexpr IntSetting WindowTopSetting{"WINDOW", "Top", NoWindowPosition, -100'000, 100'000, OutOfRange::Default};
inline constexpr IntSetting WindowWidthSetting{"WINDOW", "Width", 492, 100, 100'000, OutOfRange::Default};
inline constexpr IntSetting WindowHeightSetting{"WINDOW", "Height", 361, 100, 100'000, OutOfRange::Default};
inline constexpr BoolSetting WindowMaximizedSetting{"WINDOW", "Maximized", false};
// The counts of the command bar (SE_dH_part, SE_dW_part).
inline constexpr IntSetting PartRowsSetting{"WINDOW", "dH_part", 2, 1, 1'000'000, OutOfRange::Default};
inline constexpr IntSetting PartColumnsSetting{"WINDOW", "dW_part", 2, 1, 1'000'000, OutOfRange::Default};
// "Сетка нарезки" ticked.
inline constexpr BoolSetting ShowGridSetting{"WINDOW", "ShowGrid", true};
// Where the picture and the log pickers start; a path as PathValue stores it.
inline constexpr const char* FoldersSection = "FOLDERS";
inline constexpr const char* OpenFolderKey = "OpenDir";
inline constexpr const char* LogFolderKey = "LogDir";
// The recent pictures and logs, newest first: "Picture1".."Picture10", "Log1".."Log10".
inline constexpr const char* RecentSection = "RECENT";
inline constexpr const char* RecentPictureKey = "Picture";
inline constexpr const char* RecentLogKey = "Log";
inline constexpr int MaxRecentFiles = 10;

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
