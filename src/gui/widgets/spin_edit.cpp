#include "gui/widgets/spin_edit.h"

#include <QLineEdit>

#include <limits>

namespace tarvik {

SpinEdit::SpinEdit(QWidget* parent) : QSpinBox(parent) {
  setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
  setAccelerated(true);
}

int SpinEdit::Value() const {
  bool ok = false;
  const int value = lineEdit()->text().trimmed().toInt(&ok);
  return ok ? value : 0;
}

QString SpinEdit::textFromValue(int value) const { return QString::number(value); }

}  // namespace tarvik
