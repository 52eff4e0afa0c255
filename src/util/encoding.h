#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik {

bool IsValidUtf8(std::string_view bytes);
std::string Cp1251ToUtf8(std::string_view bytes);
// Empty when some character has no Windows-1251 code.
std::optional<std::string> Utf8ToCp1251(std::string_view utf8);

// Text files the program writes are Windows-1251 whenever every character fits, else UTF-8;
// UTF-8 also when the Windows-1251 bytes would themselves be valid UTF-8 with letters beyond
// ASCII ("ВЁ" is C2 A8), which every later read would take for UTF-8 and misread.
std::string EncodeFileText(std::string_view utf8);
// Valid UTF-8 reads as UTF-8 (a leading byte-order mark dropped), anything else as Windows-1251.
std::string DecodeFileText(std::string_view bytes);

// File names are bytes. As text (UTF-8) a name that is valid UTF-8 stays as it is, any other
// is read as Windows-1251; PathText does so for each component of a path.
std::string FileNameText(std::string_view name);
std::string PathText(std::string_view path);

// The byte strings a name read from a text file may stand for on disk, most likely first:
// the name's bytes as the file holds them, then the other reading of those bytes (a file read
// as UTF-8 may be Windows-1251 that happens to be valid UTF-8, and the other way round), then
// the Windows-1251 bytes of a name whose text came from a name that was not UTF-8.
// `fileReadAsUtf8` tells how the file holding the name was read.
std::vector<std::string> FileNameReadings(const std::string& text, bool fileReadAsUtf8);

}  // namespace tarvik
