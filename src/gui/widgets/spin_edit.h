#pragma once

#include <QSpinBox>

namespace tarvik {

// What a spin edit does with typed text that is no whole number.
enum class TypedText {
  SnapBack,  // the box goes back to the last value
  Keep,      // the text stays in the box and reads as 0, as the settings dialog's fields behave
};

// A spin edit without bounds of its own: any whole number the int type holds.
class SpinEdit : public QSpinBox {
  Q_OBJECT

 public:
  explicit SpinEdit(QWidget* parent = nullptr, TypedText typedText = TypedText::SnapBack);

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
  bool AcceptAnyText_ = false;  // TypedText::Keep
};

}  // namespace tarvik
