#pragma once

#include <QSpinBox>

namespace tarvik {

// A spin edit without bounds of its own: any whole number the int type holds.
class SpinEdit : public QSpinBox {
  Q_OBJECT

 public:
  // With acceptAnyText, any typed text stays in the box rather than snapping back to the last
  // value, as the settings dialog's fields behave; it reads as 0 when it is no whole number.
  explicit SpinEdit(QWidget* parent = nullptr, bool acceptAnyText = false);

  // The number in the box as typed; a text that is no whole number (empty, a lone "-") reads
  // as 0, not as the last valid value.
  int Value() const;

 protected:
  // Plain decimal: Qt's own text puts group separators into the smallest int.
  QString textFromValue(int value) const override;
  QValidator::State validate(QString& input, int& pos) const override;
  int valueFromText(const QString& text) const override;
  void fixup(QString& input) const override;

 private:
  bool AcceptAnyText_ = false;
};

}  // namespace tarvik
