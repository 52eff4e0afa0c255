#include "gui/guarded.h"

#include <QCursor>
#include <QGuiApplication>

#include <exception>

#include "gui/questions.h"
#include "util/error.h"

namespace tarvik {
namespace {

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
  while (CursorDepth > depth) {
    QGuiApplication::restoreOverrideCursor();
    --CursorDepth;
  }
}

bool RunGuarded(Questions& questions, const std::function<void()>& body) {
  const int depth = WaitCursor::Depth();
  try {
    body();
    return true;
  } catch (const std::exception& e) {
    WaitCursor::RestoreTo(depth);
    questions.Error(ErrorReportText(e));
  } catch (...) {
    WaitCursor::RestoreTo(depth);
    questions.Error("Unknown error");
  }
  return false;
}

}  // namespace tarvik
