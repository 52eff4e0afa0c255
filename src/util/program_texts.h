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

// A JPEG's ICC profile larger than any real one is not copied into parts or a stuck picture;
// "%s" is the profile's size in bytes.
inline constexpr const char* IccDroppedNote = "ICC-профиль (%s байт) больше 4 МБ и не скопирован.";

}  // namespace tarvik
