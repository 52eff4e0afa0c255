/*
 * Checks that the time is left out only when hour, minute and second are all zero. Months in
 * std::tm count from 0, so 11 prints as 12.
 */
#include "util/date_time.h"

#include <gtest/gtest.h>

namespace tarvik {
namespace {

TEST(DateTimeText, LeavesOutMidnight) {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 11;
  t.tm_mday = 4;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 7;
  EXPECT_EQ(ShortDateText(t), "04.12.2026");
  EXPECT_EQ(DateTimeText(t), "04.12.2026 09:05:07");
  t.tm_hour = t.tm_min = t.tm_sec = 0;
  EXPECT_EQ(DateTimeText(t), "04.12.2026");
  t.tm_sec = 1;
  EXPECT_EQ(DateTimeText(t), "04.12.2026 00:00:01");
}

}  // namespace
}  // namespace tarvik
