/*
 * Trims blanks, formats numbers in fixed point, changes letter case and joins lines. The copying
 * trims go through TrimSpaces, and UpCaseStrCyr decodes code points for UpCaseCharCyr to change.
 * The functions share no state.
 */
#include "util/strings.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace tarvik {

void TrimTrailingSpaces(std::string& text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
}

void TrimLeadingSpaces(std::string& text) {
  std::size_t n = 0;
  while (n < text.size() && text[n] == ' ') ++n;
  text.erase(0, n);
}

void TrimSpaces(std::string& text) {
  TrimTrailingSpaces(text);
  TrimLeadingSpaces(text);
}

std::string Trimmed(std::string text) {
  TrimSpaces(text);
  return text;
}

void AssignTrimmed(const std::string& source, std::string& target) {
  // Source and target may be the same string.
  target = source;
  TrimSpaces(target);
}

std::string FloatToFixed(double value, int decimals) {
  decimals = std::clamp(decimals, 0, 216);
  // 18 significant digits of the value's decimal expansion, rounded there by printf.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17e", value);
  const bool negative = buf[0] == '-';
  const char* p = buf + (negative ? 1 : 0);
  std::string digits;
  for (; *p && *p != 'e'; ++p) {
    // Taking digits alone drops the decimal point, whatever character the locale gives it.
    if (*p >= '0' && *p <= '9') digits += *p;
  }
  const int exponent = *p == 'e' ? std::atoi(p + 1) : 0;
  // Infinities and NaN print no digits, so they come out as zero, without a sign.
  if (digits.find_first_not_of('0') == std::string::npos) digits = "0";

  // Digits of value * 10^decimals before the rounding point.
  const int keep = exponent + 1 + decimals;
  std::string kept;
  bool roundUp = false;
  // Below zero even the first digit lies past the rounding place: 0.001 to 1 decimal gives -1. At
  // exactly 0 the first digit still decides, so 0.07 becomes 0.1.
  if (keep < 0) {
    kept = "0";
  } else {
    kept = digits.substr(0, std::min<std::size_t>(keep, digits.size()));
    if (static_cast<std::size_t>(keep) < digits.size()) roundUp = digits[keep] >= '5';
    if (static_cast<std::size_t>(keep) > digits.size()) kept.append(keep - digits.size(), '0');
    if (kept.empty()) kept = "0";
  }
  if (roundUp) {
    int i = static_cast<int>(kept.size()) - 1;
    for (; i >= 0; --i) {
      if (kept[i] == '9') {
        kept[i] = '0';
      } else {
        ++kept[i];
        break;
      }
    }
    // The carry ran through nines only: 9.96 to 1 decimal keeps "99", turns it into "00" and then
    // "100", which is 10.0.
    if (i < 0) kept.insert(kept.begin(), '1');
  }
  // Leaves at least one digit before the point; the split and the zero stripping below rely on it.
  if (kept.size() < static_cast<std::size_t>(decimals) + 1) {
    kept.insert(0, decimals + 1 - kept.size(), '0');
  }
  std::string text = kept.substr(0, kept.size() - decimals);
  text.erase(0, std::min(text.find_first_not_of('0'), text.size() - 1));
  if (decimals > 0) text += "." + kept.substr(kept.size() - decimals);
  const bool allZero = kept.find_first_not_of('0') == std::string::npos;
  // A negative value rounded to zero loses its sign: -0.04 to 1 decimal is "0.0".
  if (negative && !allZero) text.insert(text.begin(), '-');
  return text;
}

void UpCaseCharCyr(char32_t& c) {
  if ((c >= U'а' && c <= U'я') || (c >= U'a' && c <= U'z')) {
    c -= 0x20;
  } else if (c == U'ё') {
    // Ё lies 0x50 below ё, not 0x20, so it needs its own case.
    c = U'Ё';
  }
}

void UpCaseStrCyr(std::string& text) {
  // Only two-byte sequences (а-я, ё) and ASCII change, and they keep their length.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
      char32_t c = b0;
      UpCaseCharCyr(c);
      text[i] = static_cast<char>(c);
    } else if ((b0 & 0xE0) == 0xC0 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
      char32_t c = ((b0 & 0x1F) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F);
      // An overlong form of an ASCII character is invalid UTF-8 and stays. Both bytes are
      // rewritten because the lead may change too: я (D1 8F) becomes Я (D0 AF).
      if (c >= 0x80) {
        UpCaseCharCyr(c);
        text[i] = static_cast<char>(0xC0 | (c >> 6));
        text[i + 1] = static_cast<char>(0x80 | (c & 0x3F));
      }
      ++i;
    }
  }
}

std::string AsciiLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string LinesText(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

std::string IntToStr(long long value) { return std::to_string(value); }

}  // namespace tarvik
