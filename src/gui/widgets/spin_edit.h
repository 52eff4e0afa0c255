#pragma once

#include <QSpinBox>

namespace tarvik {

// A spin edit without bounds of its own: any whole number the int type holds.
class SpinEdit : public QSpinBox {
  Q_OBJECT

 public:
  explicit SpinEdit(QWidget* parent = nullptr);

  // The number in the box as typed; a text that is no whole number (empty, a lone "-") reads
  // as 0, not as the last valid value.
  int Value() const;

 protected:
  // Plain decimal: Qt's own text puts group separators into the smallest int.
  QString textFromValue(int value) const override;
};

}  // namespace tarvik
