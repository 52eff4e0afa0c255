/*
 * Builds message texts from exceptions and from patterns with a placeholder.
 */
#include "util/error.h"

namespace tarvik {

std::string ErrorReportText(const std::exception& error) {
  std::string text = error.what();
  if (const auto* own = dynamic_cast<const Error*>(&error)) {
    // Skipped when what() already contains the path, so it isn't shown twice.
    if (!own->Path().empty() && text.find(own->Path()) == std::string::npos) text += "\nФайл: " + own->Path();
    if (!own->Detail().empty()) text += "\n" + own->Detail();
  }
  return text;
}

std::string FormatMessage(std::string_view pattern, std::string_view argument) {
  std::string text(pattern);
  // Only the first placeholder is filled: "%d of %d" with "3" gives "3 of %d".
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == '%' && (text[i + 1] == 's' || text[i + 1] == 'd')) {
      text.replace(i, 2, argument);
      break;
    }
  }
  return text;
}

}  // namespace tarvik
