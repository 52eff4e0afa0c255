#pragma once

#include <string>

#include "sticking/stick_engine.h"

namespace tarvik {

inline constexpr const char* StickDoneMessage = "Готово. Файл: ";
// A stick's result would replace its own log or one of its parts; "%s" is the path.
inline constexpr const char* OutputIsInputMessage =
    "Файл %s - это LOG-файл склейки или одна из его частей. Выберите другое имя ...";
inline constexpr const char* NoPartFoundMessage = "Ни одной части не найдено - склеивать нечего, файл не сохранён.";

// "Не найдено частей: 2 из 6: a_1-2.jpg, a_2-1.jpg", naming the first few and counting the
// rest; empty when no part was missing.
std::string MissingPartsLine(const StickResult& result);

// IccDroppedLine for a result whose first part's profile was too large to be copied, then
// ExifDroppedLine for one whose EXIF block was (or is too large for a JPEG written), one a
// line; empty otherwise.
std::string StickIccDroppedLine(const StickResult& result, StickFormat format);

// "Готово. Файл: PATH", with the lossless note (LosslessStickNote) and the dropped profile's
// note (StickIccDroppedLine) on lines of their own when there are such, and the missing parts'
// line below when some were missing.
std::string StickDoneText(const std::string& path, const StickResult& result, StickFormat format);

// Why a stick that found no part saved nothing, with the missing parts' line below it.
std::string NoPartFoundText(const StickResult& result);

}  // namespace tarvik
