#pragma once

#include <QChar>
#include <QObject>
#include <QString>

namespace tarvik {

// The letter on the same key in the other of the two layouts the program's users type with, the
// Russian ЙЦУКЕН and the Latin QWERTY ("н" for "y", "f" for "а"), in the case given; a null
// QChar for a character on no such key.
QChar SameKeyOtherLayout(QChar c);

// The character marked by "&" in a caption, upper-cased; null when there is none ("&&" is a
// plain "&").
QChar MnemonicOf(const QString& text);

// Makes the "&" mnemonics of every window work whatever keyboard layout is on. Qt matches a
// mnemonic by the text its key types, so with the Russian layout on, Alt+A types "ф" and misses
// "&AutoSize", and with a Latin one "&Нарезка" is out of reach. A key that no mnemonic took
// (Alt and a letter in a window, a letter in an open menu) is tried once more as the letter on
// the same key in the other layout: a window's menu bar item, button, check box or labelled
// field, or an open menu's item, marked so is then chosen as its own mnemonic chooses it.
// Installed on the application; it only ever acts on keys nothing else took.
class LayoutMnemonics : public QObject {
  Q_OBJECT

 public:
  explicit LayoutMnemonics(QObject* parent = nullptr);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace tarvik
