#pragma once

#include <QString>

#include <string>

class QLabel;
class QWidget;

namespace tarvik {

// The one place where the program's UTF-8 text and paths meet Qt's strings.
QString Q(const std::string& text);
std::string S(const QString& text);

// A label with its object name, as every window of the program names its controls.
QLabel* MakeLabel(QWidget* parent, const char* name, const QString& caption);

// Puts a window's frame in the middle of the primary screen's free area.
void CentreOnScreen(QWidget& window);

}  // namespace tarvik
