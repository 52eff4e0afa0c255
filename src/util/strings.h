#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarvik {

// A blank is the character 32 alone; tabs and no-break spaces are not blanks.
void TrimTrailingSpaces(std::string& text);
void TrimLeadingSpaces(std::string& text);
void TrimSpaces(std::string& text);
std::string Trimmed(std::string text);
void AssignTrimmed(const std::string& source, std::string& target);

// Fixed-point text with "." as the decimal point; halves round away from zero on the
// value's decimal expansion (6.25 -> 6.3, 0.15 -> 0.1).
std::string FloatToFixed(double value, int decimals);

// Upper-cases а-я, ё and a-z on Unicode code points; everything else stays.
void UpCaseCharCyr(char32_t& c);
// The same over a UTF-8 text; bytes that are not valid UTF-8 stay as they are.
void UpCaseStrCyr(std::string& text);

// Lower-cases A-Z only: for extensions and keys, whatever the locale.
std::string AsciiLower(std::string text);

// The text form of a line list: every line followed by CR LF, the last one included.
std::string LinesText(const std::vector<std::string>& lines);

std::string IntToStr(long long value);

}  // namespace tarvik
