#include "sticking/stick_report.h"

#include <gtest/gtest.h>

namespace tarvik {
namespace {

StickResult WithParts(int pasted, std::vector<std::string> missing) {
  StickResult result;
  result.PartsPasted = pasted;
  result.MissingParts = std::move(missing);
  return result;
}

TEST(StickReport, NamesTheFirstMissingPartsAndCountsTheRest) {
  struct Case {
    StickResult Result;
    std::string Line;
  };
  const Case cases[] = {
      {WithParts(4, {}), ""},
      {WithParts(2, {"a_1-2.jpg", "a_2-1.jpg"}), "Не найдено частей: 2 из 4: a_1-2.jpg, a_2-1.jpg"},
      {WithParts(0, {"1", "2", "3", "4", "5"}), "Не найдено частей: 5 из 5: 1, 2, 3, 4, 5"},
      {WithParts(10, {"1", "2", "3", "4", "5", "6", "7"}), "Не найдено частей: 7 из 17: 1, 2, 3, 4, 5 и ещё 2"},
  };
  for (const Case& c : cases) EXPECT_EQ(MissingPartsLine(c.Result), c.Line);
}

TEST(StickReport, DoneAndNothingFoundTextsPutTheMissingPartsBelow) {
  EXPECT_EQ(StickDoneText("/o/r.jpg", WithParts(3, {})), "Готово. Файл: /o/r.jpg");
  EXPECT_EQ(StickDoneText("/o/r.jpg", WithParts(3, {"p_1-2.jpg"})),
            "Готово. Файл: /o/r.jpg\nНе найдено частей: 1 из 4: p_1-2.jpg");
  EXPECT_EQ(NoPartFoundText(WithParts(0, {"p_1-1.jpg"})),
            std::string(NoPartFoundMessage) + "\nНе найдено частей: 1 из 1: p_1-1.jpg");
  EXPECT_EQ(NoPartFoundText(WithParts(0, {})), NoPartFoundMessage);
}

}  // namespace
}  // namespace tarvik
