/*
 * Checks the Russian text built from a StickResult: the line naming missing parts, the finished
 * and nothing-found messages that put that line below their own text, and the notes on metadata
 * that was not copied. The results are filled in by hand, so no image is cut, read or stuck here.
 * Expected strings are compared whole, which pins the separators and line breaks as well as the
 * numbers.
 */
#include "sticking/stick_report.h"

#include <gtest/gtest.h>

namespace tarvik {
namespace {

// The pasted and missing parts are separate groups, and the reports take their sum as the total: 2
// pasted with 2 names missing reads "2 из 4".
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
  // Five names is the most that get listed. Five missing parts are all named, while seven give
  // five names and "и ещё 2". With nothing missing the line is empty, not a zero count.
  const Case cases[] = {
      {WithParts(4, {}), ""},
      {WithParts(2, {"a_1-2.jpg", "a_2-1.jpg"}), "Не найдено частей: 2 из 4: a_1-2.jpg, a_2-1.jpg"},
      {WithParts(0, {"1", "2", "3", "4", "5"}), "Не найдено частей: 5 из 5: 1, 2, 3, 4, 5"},
      {WithParts(10, {"1", "2", "3", "4", "5", "6", "7"}), "Не найдено частей: 7 из 17: 1, 2, 3, 4, 5 и ещё 2"},
  };
  for (const Case& c : cases) EXPECT_EQ(MissingPartsLine(c.Result), c.Line);
}

TEST(StickReport, DoneAndNothingFoundTextsPutTheMissingPartsBelow) {
  EXPECT_EQ(StickDoneText("/o/r.jpg", WithParts(3, {}), StickFormat::Jpeg), "Готово. Файл: /o/r.jpg");
  EXPECT_EQ(StickDoneText("/o/r.jpg", WithParts(3, {"p_1-2.jpg"}), StickFormat::Jpeg),
            "Готово. Файл: /o/r.jpg\nНе найдено частей: 1 из 4: p_1-2.jpg");
  EXPECT_EQ(NoPartFoundText(WithParts(0, {"p_1-1.jpg"})),
            std::string(NoPartFoundMessage) + "\nНе найдено частей: 1 из 1: p_1-1.jpg");
  EXPECT_EQ(NoPartFoundText(WithParts(0, {})), NoPartFoundMessage);
}

TEST(StickReport, MetadataTooLargeToCopyIsNotedForTheFormatsThatCarryIt) {
  StickResult icc = WithParts(1, {});
  icc.Metadata.DroppedIccBytes = 5'000'000;
  StickResult exif = WithParts(1, {});
  exif.Metadata.DroppedExifBytes = 2'000'000;
  StickResult forJpeg = WithParts(1, {});
  // 70000 bytes is below the 1 МБ limit but above the 65533 that one JPEG marker holds, so the
  // same result gets a note for JPEG and none for PNG.
  forJpeg.Metadata.Exif.assign(70'000, 0);
  const std::string iccNote = "ICC-профиль (5000000 байт) больше 4 МБ и не скопирован.";
  const std::string exifNote = "EXIF-блок (2000000 байт) больше 1 МБ и не скопирован.";
  const std::string jpegNote = "EXIF-блок (70000 байт) больше, чем вмещает маркер JPEG (65533 байт), и не скопирован.";
  const struct {
    // A reference, so the results declared above must outlive the table.
    const StickResult& Result;
    StickFormat Format;
    std::string Lines;
  } cases[] = {
      {icc, StickFormat::Png, iccNote},    {icc, StickFormat::Bmp, ""},   {exif, StickFormat::Webp, exifNote},
      {exif, StickFormat::Jpeg, exifNote}, {exif, StickFormat::Tiff, ""}, {forJpeg, StickFormat::Jpeg, jpegNote},
      {forJpeg, StickFormat::Png, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(StickIccDroppedLine(c.Result, c.Format), c.Lines);
  StickResult both = icc;
  both.Metadata.DroppedExifBytes = 2'000'000;
  // With both blocks dropped, the ICC note comes before the EXIF one, each on its own line.
  EXPECT_EQ(StickDoneText("/o/r.png", both, StickFormat::Png), "Готово. Файл: /o/r.png\n" + iccNote + "\n" + exifNote);
}

}  // namespace
}  // namespace tarvik
