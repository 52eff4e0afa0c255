/*
 * Checks the result window, a list that takes lines at its end, lets the last one be replaced and
 * copies them all to the clipboard. Closing the window hides it and keeps its lines until Clear,
 * so it can be shown again with the same content. The clipboard belongs to the whole process, so
 * the copy tests first put a known text there to tell an overwritten clipboard from an untouched
 * one.
 */
#include <QApplication>
#include <QClipboard>
#include <QGroupBox>
#include <QListWidget>
#include <QScrollBar>
#include <QToolButton>
#include <gtest/gtest.h>

#include "gui/clipboard.h"
#include "gui/dialogs/dlg_res.h"

namespace tarvik {
namespace {

TEST(DlgResTest, LayoutAndCaptions) {
  TDlg_Res window;
  EXPECT_EQ(window.objectName(), "Dlg_Res");
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Результат : "));
  // A tool window of its owner, never above every window of the desktop.
  EXPECT_EQ(window.windowType(), Qt::Tool);
  EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(window.SpeedButton1->text(), QStringLiteral("Закрыть"));
  EXPECT_TRUE(window.SpeedButton2->text().isEmpty());
  EXPECT_FALSE(window.SpeedButton2->icon().isNull());
  EXPECT_EQ(window.SpeedButton2->toolTip(), QStringLiteral("Скопировать в Clipboard"));
  for (const char* name : {"Panel1", "SpeedButton1", "SpeedButton2", "GroupBox_Res", "ListRes"}) {
    EXPECT_NE(window.findChild<QObject*>(QString::fromLatin1(name)), nullptr) << name;
  }
  // Lines have to stay in the order they were added; with sorting on, the last row need not be the
  // last line added.
  EXPECT_FALSE(window.ListRes->isSortingEnabled());
}

TEST(DlgResTest, CloseHidesAndKeepsTheLines) {
  TDlg_Res window;
  window.AddLine("first");
  window.AddLine("second");
  window.ShowFront();
  EXPECT_TRUE(window.isVisible());
  window.SpeedButton1->click();
  EXPECT_FALSE(window.isVisible());
  window.ShowFront();
  window.close();  // the close box hides too
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(window.Lines(), (std::vector<std::string>{"first", "second"}));

  // The window is hidden at this point: its lines can be changed without showing it.
  window.ReplaceLastLine("+ second");
  EXPECT_EQ(window.Lines(), (std::vector<std::string>{"first", "+ second"}));
  window.Clear();
  // With no last line to replace, the text is added as the first one.
  window.ReplaceLastLine("only");
  EXPECT_EQ(window.Lines(), (std::vector<std::string>{"only"}));
}

TEST(DlgResTest, FollowsTheLastLineAndScrollsSidewaysToALongOne) {
  TDlg_Res window;
  window.ShowFront();
  window.AddLine("Date=01.02.2024");
  for (int i = 0; i < 200; ++i) window.AddLine("pic_1-" + std::to_string(i) + ".jpg");
  // Lets pending layout work run, so that the scroll bars have their final ranges before they are
  // read.
  QApplication::processEvents();
  QScrollBar* down = window.ListRes->verticalScrollBar();
  EXPECT_GT(down->maximum(), 0);
  EXPECT_EQ(down->value(), down->maximum());
  // The list is full from top to bottom, but none of its short lines needs sideways scrolling.
  EXPECT_EQ(window.ListRes->horizontalScrollBar()->maximum(), 0);

  // A line wider than the list is shown whole, reached by scrolling sideways.
  const std::string longLine = "   Dir=/home/user/" + std::string(120, 'x') + "/";
  window.ReplaceLastLine(longLine);
  window.AddLine("+ last");
  QApplication::processEvents();
  EXPECT_GT(window.ListRes->horizontalScrollBar()->maximum(), 0);
  const int textWidth = window.ListRes->fontMetrics().horizontalAdvance(QString::fromStdString(longLine));
  // The long line is now the last but one: 201 lines, one of them replaced, and one added make
  // 202, so it has index 200. Its item has to be at least as wide as its text, or the end could
  // not be reached by scrolling.
  EXPECT_GE(window.ListRes->visualItemRect(window.ListRes->item(window.Count() - 2)).width(), textWidth);
  EXPECT_EQ(window.ListRes->textElideMode(), Qt::ElideNone);
  EXPECT_EQ(down->value(), down->maximum());

  // The sideways range has to shrink again, so the width of the long line must not outlive it.
  window.Clear();
  window.AddLine("short");
  QApplication::processEvents();
  EXPECT_EQ(window.ListRes->horizontalScrollBar()->maximum(), 0);
}

TEST(DlgResTest, CopyPutsEveryLineWithCrLfOnTheClipboard) {
  struct Case {
    std::vector<std::string> Lines;
    std::string Text;
  };
  // Each line gets its own CR LF, the last one too, which keeps one empty line ("\r\n") distinct
  // from no lines at all ("").
  const Case cases[] = {
      {{"Начало : 01.02.2024 10:00:00", "a_1-1.jpg", "+ a_1-2.jpg"},
       "Начало : 01.02.2024 10:00:00\r\na_1-1.jpg\r\n+ a_1-2.jpg\r\n"},
      {{""}, "\r\n"},
      {{}, ""},
  };
  for (const Case& c : cases) {
    TDlg_Res window;
    for (const std::string& line : c.Lines) window.AddLine(line);
    // Shows that copying an empty list still replaces the clipboard's text by an empty one.
    QApplication::clipboard()->setText(QStringLiteral("before"));
    window.SpeedButton2->click();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), c.Text);
  }
}

TEST(CopyLinesToClipboardTest, CountsLinesAndLeavesTheClipboardAloneWithoutAList) {
  QApplication::clipboard()->setText(QStringLiteral("before"));
  // A null list differs from an empty one: nothing is counted and the clipboard keeps its text.
  EXPECT_EQ(CopyLinesToClipboard(nullptr), 0);
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("before"));
  const std::vector<std::string> lines{"1", "2", "3"};
  EXPECT_EQ(CopyLinesToClipboard(&lines), 3);
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("1\r\n2\r\n3\r\n"));
}

}  // namespace
}  // namespace tarvik
