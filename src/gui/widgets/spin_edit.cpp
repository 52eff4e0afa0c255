/*
 * A QSpinBox over the full int range whose Keep mode overrides validation, parsing and fix-up
 * together, so that odd text is accepted and counts as 0.
 */
#include "gui/widgets/spin_edit.h"

#include <QLineEdit>

#include <limits>

namespace tarvik {

SpinEdit::SpinEdit(QWidget* parent, TypedText typedText)
    : QSpinBox(parent), AcceptAnyText_(typedText == TypedText::Keep) {
  setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
  if (!AcceptAnyText_) setAccelerated(true);
}

int SpinEdit::Value() const {
  bool ok = false;
  // Reads the line edit rather than value(), in both modes: " 12 " gives 12, while "12a" or a
  // number too large for int gives 0.
  const int value = lineEdit()->text().trimmed().toInt(&ok);
  return ok ? value : 0;
}

QString SpinEdit::textFromValue(int value) const { return QString::number(value); }

QValidator::State SpinEdit::validate(QString& input, int& pos) const {
  if (AcceptAnyText_) return QValidator::Acceptable;
  return QSpinBox::validate(input, pos);
}

int SpinEdit::valueFromText(const QString& text) const {
  if (!AcceptAnyText_) return QSpinBox::valueFromText(text);
  bool ok = false;
  const int value = text.trimmed().toInt(&ok);
  return ok ? value : 0;
}

void SpinEdit::fixup(QString& input) const {
  if (!AcceptAnyText_) QSpinBox::fixup(input);
}

}  // namespace tarvik
