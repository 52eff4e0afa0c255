/*
 * Joins a list of lines into one text through LinesText and hands that to the application's
 * clipboard.
 */
#include "gui/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QString>

#include "util/strings.h"

namespace tarvik {

int CopyLinesToClipboard(const std::vector<std::string>* lines) {
  if (!lines) return 0;
  QGuiApplication::clipboard()->setText(QString::fromStdString(LinesText(*lines)));
  return static_cast<int>(lines->size());
}

}  // namespace tarvik
