/*
 * Converts between std::string and QString as UTF-8, and makes and centres widgets.
 */
#include "gui/widgets/qt_helpers.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

namespace tarvik {

QString Q(const std::string& text) { return QString::fromStdString(text); }

std::string S(const QString& text) { return text.toStdString(); }

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& caption) {
  auto* label = new QLabel(caption, parent);
  label->setObjectName(QString::fromLatin1(name));
  return label;
}

void CentreOnScreen(QWidget& window) {
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    // The frame takes in the title bar and borders, and move() positions that frame, so the window
    // is centred whole.
    QRect frame = window.frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window.move(frame.topLeft());
  }
}

}  // namespace tarvik
