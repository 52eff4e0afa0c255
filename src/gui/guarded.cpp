/*
 * Runs command handlers so that a failure ends in an error box instead of crossing the event loop,
 * with the cursor put back and known English reasons put into Russian. WaitCursor objects push
 * override cursors and count them in one shared counter. RunGuarded notes that count before the
 * body and unwinds to it on failure, then shows the report.
 */
#include "gui/guarded.h"

#include <QCursor>
#include <QGuiApplication>

#include <exception>

#include "gui/questions.h"
#include "util/error.h"

namespace tarvik {
namespace {

// Counts the pushes made through WaitCursor. It must change together with Qt's own cursor stack,
// so each push or pop here is paired with one step of the counter.
int CursorDepth = 0;

}  // namespace

WaitCursor::WaitCursor(Qt::CursorShape shape) {
  QGuiApplication::setOverrideCursor(QCursor(shape));
  ++CursorDepth;
}

WaitCursor::~WaitCursor() {
  // An error wrapper may already have popped this cursor.
  if (CursorDepth > 0) {
    QGuiApplication::restoreOverrideCursor();
    --CursorDepth;
  }
}

int WaitCursor::Depth() { return CursorDepth; }

void WaitCursor::RestoreTo(int depth) {
  // With three cursors pushed, RestoreTo(1) pops two. A depth at or above the current one pops
  // nothing.
  while (CursorDepth > depth) {
    QGuiApplication::restoreOverrideCursor();
    --CursorDepth;
  }
}

// Splits the detail at newlines, looks each line up in the table and joins the results again, so
// the number of lines stays the same. An empty detail comes back empty.
std::string RussianDetail(const std::string& detail) {
  // Whole lines as the system (strerror) and the libraries give them; a line that starts so and
  // goes on (a path, the bytes met) is said by its start alone.
  static constexpr struct {
    const char* English;
    const char* Russian;
    // True compares only the start of the line; false needs the whole line to be equal.
    bool Prefix;
  } reasons[] = {
      {"No such file or directory", "нет такого файла или папки", false},
      {"Permission denied", "нет прав доступа", false},
      {"Operation not permitted", "операция не разрешена", false},
      {"Read-only file system", "файловая система только для чтения", false},
      {"No space left on device", "на диске нет места", false},
      {"Disk quota exceeded", "превышена квота диска", false},
      {"Is a directory", "это папка", false},
      {"is a folder", "это папка", false},
      {"Not a directory", "часть пути - не папка", false},
      {"File exists", "файл уже есть", false},
      {"File name too long", "слишком длинное имя файла", false},
      {"Too many levels of symbolic links", "слишком много символических ссылок", false},
      {"Too many open files", "открыто слишком много файлов", false},
      {"Input/output error", "ошибка ввода-вывода", false},
      {"Premature end of JPEG file", "JPEG-файл кончается раньше, чем его картинка", false},
      {"Not a JPEG file", "это не JPEG-файл", true},
      {"Empty input file", "файл пуст", false},
      {"another run holds ", "с этой папкой и этим именем уже работает другая нарезка или склейка", true},
      // The BMP reader's reasons.
      {"no BMP file header", "нет заголовка BMP-файла", false},
      {"info header cut short", "заголовок картинки обрезан", false},
      {"unknown info header size", "заголовок картинки неизвестного размера", false},
      {"bad width or height", "неверная ширина или высота", false},
      {"planes not 1", "число плоскостей не 1", false},
      {"bad bit count", "неверное число бит на пиксель", false},
      {"unsupported compression", "неподдерживаемое сжатие", false},
      {"unsupported OS/2 compression", "неподдерживаемое сжатие OS/2", false},
      {"bit fields cut short", "битовые маски обрезаны", false},
      {"bit fields need 16 or 32 bits", "битовые маски бывают только при 16 или 32 битах", false},
      {"bit field outside the pixel", "битовая маска выходит за пиксель", false},
      {"pixel data offset outside the file", "начало пикселей за пределами файла", false},
      {"pixel data cut short", "пиксели обрезаны: файл кончается раньше картинки", false},
      {"RLE4 needs 4 bits", "сжатие RLE4 бывает только при 4 битах", false},
      {"RLE8 needs 8 bits", "сжатие RLE8 бывает только при 8 битах", false},
      {"RLE data cut short", "данные RLE обрезаны", false},
      {"RLE data ends before its end marker", "данные RLE кончаются без метки конца", false},
      {"RLE run past the row", "серия RLE выходит за строку", false},
      {"RLE delta past the picture", "смещение RLE выходит за картинку", false},
      {"RLE codes paint too little of the declared picture", "коды RLE закрашивают слишком малую часть картинки",
       false},
      {"cannot write a bitmap of this size", "BMP такого размера не записать", false},
  };
  std::string russian;
  std::size_t start = 0;
  // The "<=" lets a last empty line through: "a\n" has size 2, and the pass with start at 2 adds
  // the empty line after the newline.
  while (start <= detail.size()) {
    std::size_t end = detail.find('\n', start);
    if (end == std::string::npos) end = detail.size();
    std::string line = detail.substr(start, end - start);
    for (const auto& reason : reasons) {
      // rfind with position 0 can match only at the start of the line, so it works as a "starts
      // with" test.
      if (reason.Prefix ? line.rfind(reason.English, 0) == 0 : line == reason.English) {
        // The whole line is replaced, so whatever followed a matched prefix is dropped from the
        // text shown.
        line = reason.Russian;
        break;
      }
    }
    // Testing start as well keeps a leading empty line: for "\nx" the result is still empty on the
    // second pass, yet the newline has to be added.
    if (!russian.empty() || start > 0) russian += '\n';
    russian += line;
    start = end + 1;
  }
  return russian;
}

bool RunGuarded(Questions& questions, const std::function<void()>& body) {
  // Read before the body runs, so cursors pushed by code further out stay in force after a
  // failure.
  const int depth = WaitCursor::Depth();
  try {
    body();
    return true;
  } catch (const Error& e) {
    // Done before the box opens, so the user does not answer it under an hourglass left by the
    // body. WaitCursor objects local to the body are already gone by now, and then this pops
    // nothing.
    WaitCursor::RestoreTo(depth);
    // The program's own text stays as it is; the reason below it is said in Russian.
    Error shown(e.what(), RussianDetail(e.Detail()));
    // The copy is built from the text and the detail alone, so the path has to be carried over or
    // the report would not name the file.
    shown.SetPath(e.Path());
    questions.Error(ErrorReportText(shown));
  } catch (const std::exception& e) {
    WaitCursor::RestoreTo(depth);
    // Only the handler above translates a detail; other exceptions are reported with their text as
    // it is.
    questions.Error(ErrorReportText(e));
  } catch (...) {
    WaitCursor::RestoreTo(depth);
    questions.Error("Unknown error");
  }
  // Reached after any of the handlers, once the box has been requested. What the body did before
  // failing is undone only as far as its own unwinding does so.
  return false;
}

}  // namespace tarvik
