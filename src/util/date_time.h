#pragma once

#include <ctime>
#include <string>

namespace tarvik {

std::tm LocalNow();
// "dd.MM.yyyy"
std::string ShortDateText(const std::tm& when);
// "dd.MM.yyyy HH:mm:ss"; the blank and the time are left out at 00:00:00.
std::string DateTimeText(const std::tm& when);

}  // namespace tarvik
