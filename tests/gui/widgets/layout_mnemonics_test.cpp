/*
 * Checks the two lookups behind menu mnemonics: the character that the same key gives in the other
 * layout, and the character that a caption marks with an ampersand.
 */
#include "gui/widgets/layout_mnemonics.h"

#include <gtest/gtest.h>

namespace tarvik {
namespace {

TEST(LayoutMnemonics, EachKeysLetterInTheOtherLayout) {
  struct Case {
    char16_t From, To;
  } cases[] = {
      {u'y', u'н'}, {u'Y', u'Н'}, {u'r', u'к'}, {u'f', u'а'}, {u'a', u'ф'}, {u's', u'ы'}, {u'c', u'с'},
      {u'`', u'ё'}, {u';', u'ж'}, {u'.', u'ю'}, {u'Ф', u'A'}, {u'ё', u'`'}, {u'ъ', u']'},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SameKeyOtherLayout(QChar(c.From)), QChar(c.To)) << QString(QChar(c.From)).toStdString();
    // The way back is the same key.
    if (QChar(c.To).isLetter()) {
      // Only results that are letters are mapped back, so "ъ" to "]" is tested one way.
      EXPECT_EQ(SameKeyOtherLayout(QChar(c.To)), QChar(c.From));
    }
  }
  // A character with no counterpart gives a null QChar, not the character itself.
  for (const char16_t none : {u'1', u' ', u'ß', u'ї'}) EXPECT_TRUE(SameKeyOtherLayout(QChar(none)).isNull());
}

TEST(LayoutMnemonics, TheMarkedCharacterOfACaption) {
  EXPECT_EQ(MnemonicOf(QStringLiteral("&Нарезка")), QChar(u'Н'));
  // The mark is a small letter here, yet the result is the capital.
  EXPECT_EQ(MnemonicOf(QStringLiteral("Н&астройка")), QChar(u'А'));
  EXPECT_EQ(MnemonicOf(QStringLiteral("&AutoSize")), QChar(u'A'));
  EXPECT_EQ(MnemonicOf(QStringLiteral("Масштаб 1:&1")), QChar(u'1'));
  EXPECT_TRUE(MnemonicOf(QStringLiteral("Tom && Jerry")).isNull());
  EXPECT_EQ(MnemonicOf(QStringLiteral("A && &B")), QChar(u'B'));
  EXPECT_TRUE(MnemonicOf(QStringLiteral("end&")).isNull());
}

}  // namespace
}  // namespace tarvik
