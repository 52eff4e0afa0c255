#pragma once

#include "util/language.h"

namespace tarvik {

// The program's title, as --version and the window's application name give it.
inline constexpr const char* ProgramTitle = "Tarvik";

// Both programs refuse an option they do not know with this text, the option after it.
inline constexpr const char* UnknownOptionRussian = "неизвестный ключ ";
inline constexpr const char* UnknownOptionEnglish = "unknown option ";

constexpr const char* UnknownOptionText(HelpLanguage language) {
  return language == HelpLanguage::Russian ? UnknownOptionRussian : UnknownOptionEnglish;
}

}  // namespace tarvik
