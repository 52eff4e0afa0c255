/*
 * Picks the help language from the locale variables, with the choice kept apart from reading the
 * environment so it can be called with plain values.
 */
#include "util/language.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace tarvik {

HelpLanguage HelpLanguageOf(const char* lcAll, const char* lcMessages, const char* lang) {
  for (const char* value : {lcAll, lcMessages, lang}) {
    // "ru_RU.UTF-8" gives Russian; "C" in LC_ALL gives English even if LANG is Russian.
    if (value && *value) return std::strncmp(value, "ru", 2) == 0 ? HelpLanguage::Russian : HelpLanguage::English;
  }
  return HelpLanguage::English;
}

HelpLanguage HelpLanguageFromEnvironment() {
  return HelpLanguageOf(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
}

}  // namespace tarvik
