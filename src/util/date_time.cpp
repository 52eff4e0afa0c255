/*
 * Reads the local clock and formats broken-down times, the longer form extending the date-only
 * one.
 */
#include "util/date_time.h"

#include <cstdio>

namespace tarvik {

std::tm LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

std::string ShortDateText(const std::tm& when) {
  char buf[32];
  // tm counts months from 0 and years from 1900: tm_mon 0 with tm_year 125 prints 01 and 2025.
  std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", when.tm_mday, when.tm_mon + 1, when.tm_year + 1900);
  return buf;
}

std::string DateTimeText(const std::tm& when) {
  std::string text = ShortDateText(when);
  if (when.tm_hour == 0 && when.tm_min == 0 && when.tm_sec == 0) return text;
  char buf[32];
  std::snprintf(buf, sizeof buf, " %02d:%02d:%02d", when.tm_hour, when.tm_min, when.tm_sec);
  return text + buf;
}

}  // namespace tarvik
