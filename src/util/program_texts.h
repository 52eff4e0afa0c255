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
// The same for an EXIF block larger than any real one, and for one larger than a JPEG marker
// holds when a JPEG is written; "%s" is the block's size in bytes.
inline constexpr const char* ExifDroppedNote = "EXIF-блок (%s байт) больше 1 МБ и не скопирован.";
inline constexpr const char* JpegExifDroppedNote =
    "EXIF-блок (%s байт) больше, чем вмещает маркер JPEG (65533 байт), и не скопирован.";

// The cut button while a cut or a stick runs, which stops it.
inline constexpr const char* StopButtonText = "Стоп";
// The progress label once a run was stopped.
inline constexpr const char* StoppedProgressText = "стоп";
// The result list's last line after a stopped cut.
inline constexpr const char* CutStoppedLine =
    "Нарезка остановлена: новых частей и журнала нет, прежние файлы не тронуты.";
// The result list's last line after a failed cut; "%s" is the failure's text.
inline constexpr const char* CutFailedLine = "Ошибка: %s - нарезка не выполнена, новых частей и журнала нет.";
// The first line of a stick's done box when parts were missing: "%d" the count missing and
// "%s" the count the log names, the word for "parts" in its case after "без".
inline constexpr const char* StickMissingWarning = "Склеено без %s из %s: недостающие места в картинке чёрные.";
// The result list's lines on a stick.
inline constexpr const char* StickLogLine = "LOG-файл: ";
inline constexpr const char* StickPastedLine = "Склеено частей: %s из %s";

// The line below "Некорректные данные. Исправьте ..." that says what is wrong; "%s" the bound.
inline constexpr const char* RowsOutOfRange = "Частей по вертикали может быть от 1 до %s (высота картинки).";
inline constexpr const char* ColumnsOutOfRange = "Частей по горизонтали может быть от 1 до %s (ширина картинки).";
inline constexpr const char* CutSettingsWrong = "В настройке нарезки неверное перекрытие или качество JPEG.";
inline constexpr const char* GridDoesNotFit =
    "С такими перекрытиями части не помещаются в картинку: уменьшите их в настройке или число частей.";
inline constexpr const char* NoPictureOpened = "Сначала откройте графический файл.";

// A settings change the file did not take: "%s" the file, then the reason.
inline constexpr const char* SettingsNotSaved =
    "Настройки не записаны в файл %s: %s.\nОни действуют до закрытия программы.";
// Why a file or its folder takes no writes, for the common reasons.
inline constexpr const char* ReasonReadOnlyFileSystem = "файловая система только для чтения";
inline constexpr const char* ReasonNoPermission = "нет прав на запись";
inline constexpr const char* ReasonNoSpace = "на диске нет места";
inline constexpr const char* ReasonNoFolder = "нет такой папки";
inline constexpr const char* ReasonNotAFolder = "часть пути - не папка";
inline constexpr const char* ReasonUnknown = "запись не удалась";

// Below the pause window's text.
inline constexpr const char* PauseSkipHint = "Esc - пропустить оставшиеся паузы";

// Asked when the window is closed during a run.
inline constexpr const char* StopToCloseQuestion = "Работа ещё идёт. Остановить её и закрыть программу?";

}  // namespace tarvik
