#pragma once

namespace tarvik {

// The language of the texts a program prints about its own use (--help and the like); the
// system's messages are Russian whatever the locale.
enum class HelpLanguage { Russian, English };

// POSIX's order: the first of LC_ALL, LC_MESSAGES and LANG that is set and not empty decides;
// Russian when it starts with "ru", English otherwise (also when none is set).
HelpLanguage HelpLanguageOf(const char* lcAll, const char* lcMessages, const char* lang);
HelpLanguage HelpLanguageFromEnvironment();

}  // namespace tarvik
