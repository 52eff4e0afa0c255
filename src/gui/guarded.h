#pragma once

#include <functional>
#include <string>

#include <Qt>

namespace tarvik {

class Questions;

// The hourglass (or another screen-wide cursor) for the life of the object. Nests: each one
// brings back the cursor that was in force before it.
class WaitCursor {
 public:
  explicit WaitCursor(Qt::CursorShape shape = Qt::WaitCursor);
  ~WaitCursor();
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;

  // How many override cursors the program has pushed and not yet popped.
  static int Depth();
  // Pops override cursors until only `depth` remain.
  static void RestoreTo(int depth);
};

// Runs a command handler's body. No exception may cross Qt's event loop: a failure ends the
// body (its own clean-up runs while unwinding), the cursor comes back to what it was when the
// handler started, and the failure's text goes to the error box, with the file it concerns and
// the detail below it. True when the body finished.
bool RunGuarded(Questions& questions, const std::function<void()>& body);

// The lines of a failure's detail that the system or a library gives in English, in Russian;
// other lines as they are.
std::string RussianDetail(const std::string& detail);

}  // namespace tarvik
