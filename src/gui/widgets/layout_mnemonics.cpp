#include "gui/widgets/layout_mnemonics.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

#include <string_view>

namespace tarvik {
namespace {

// The keys of the main block, row by row, in both layouts: the same place, the same key.
constexpr std::u16string_view Latin = u"`qwertyuiop[]asdfghjkl;'zxcvbnm,.";
constexpr std::u16string_view Cyrillic = u"ёйцукенгшщзхъфывапролджэячсмитьбю";

// The character a key event types: its text, or, where that is empty (a key sent without text),
// the letter its key code stands for.
QChar TypedChar(const QKeyEvent& key) {
  if (key.text().size() == 1) return key.text().front();
  const int code = key.key();
  if (code > 0x20 && code < 0xFFFF && QChar(code).isLetter()) return QChar(code);
  return {};
}

bool Usable(const QWidget* widget) { return widget->isVisible() && widget->isEnabled(); }

// The window's control marked with `c` that Alt and the key would choose: a menu bar's item, a
// button, or a label's buddy. True when one was chosen.
bool ChooseInWindow(QWidget* window, QChar c) {
  for (QMenuBar* bar : window->findChildren<QMenuBar*>()) {
    if (!Usable(bar)) continue;
    for (QAction* action : bar->actions()) {
      if (!action->isVisible() || !action->isEnabled() || MnemonicOf(action->text()) != c) continue;
      if (action->menu()) {
        bar->setFocus(Qt::ShortcutFocusReason);
        bar->setActiveAction(action);
      } else {
        action->activate(QAction::Trigger);
      }
      return true;
    }
  }
  for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
    if (!Usable(button) || MnemonicOf(button->text()) != c) continue;
    if (button->focusPolicy() != Qt::NoFocus) button->setFocus(Qt::ShortcutFocusReason);
    button->animateClick();
    return true;
  }
  for (QLabel* label : window->findChildren<QLabel*>()) {
    QWidget* buddy = label->buddy();
    if (!buddy || !Usable(label) || !Usable(buddy) || MnemonicOf(label->text()) != c) continue;
    buddy->setFocus(Qt::ShortcutFocusReason);
    return true;
  }
  return false;
}

bool MenuHasMnemonic(const QMenu& menu, QChar c) {
  for (const QAction* action : menu.actions()) {
    if (action->isVisible() && action->isEnabled() && !action->isSeparator() && MnemonicOf(action->text()) == c) {
      return true;
    }
  }
  return false;
}

}  // namespace

QChar SameKeyOtherLayout(QChar c) {
  const bool upper = c.isUpper();
  const char16_t lower = c.toLower().unicode();
  std::size_t at = Latin.find(lower);
  QChar twin;
  if (at != std::u16string_view::npos) {
    twin = QChar(Cyrillic[at]);
  } else if ((at = Cyrillic.find(lower)) != std::u16string_view::npos) {
    twin = QChar(Latin[at]);
  } else {
    return {};
  }
  return upper ? twin.toUpper() : twin;
}

QChar MnemonicOf(const QString& text) {
  for (qsizetype i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != u'&') continue;
    if (text[i + 1] != u'&') return text[i + 1].toUpper();
    ++i;
  }
  return {};
}

LayoutMnemonics::LayoutMnemonics(QObject* parent) : QObject(parent) {}

bool LayoutMnemonics::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
  auto* widget = qobject_cast<QWidget*>(watched);
  const auto* key = static_cast<QKeyEvent*>(event);
  const QChar typed = TypedChar(*key).toUpper();
  const QChar twin = SameKeyOtherLayout(typed);
  if (!widget || twin.isNull()) return QObject::eventFilter(watched, event);
  const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
  if (auto* menu = qobject_cast<QMenu*>(widget)) {
    // An open menu matches its items by the text typed: it gets the key again as the twin's.
    const bool plain = modifiers == Qt::NoModifier || modifiers == Qt::ShiftModifier || modifiers == Qt::AltModifier;
    if (!plain || MenuHasMnemonic(*menu, typed) || !MenuHasMnemonic(*menu, twin)) return false;
    QKeyEvent again(QEvent::KeyPress, twin.unicode(), key->modifiers(), QString(twin.toLower()));
    QCoreApplication::sendEvent(menu, &again);
    return true;
  }
  // Alt and a key that reached a widget: no shortcut took it, so no mnemonic of its own text.
  if (modifiers != Qt::AltModifier || QApplication::activePopupWidget()) return false;
  return ChooseInWindow(widget->window(), twin);
}

}  // namespace tarvik
