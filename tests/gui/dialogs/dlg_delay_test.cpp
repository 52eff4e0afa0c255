/*
 * Checks the small window that holds the program up for a moment with a message. ShowPause blocks
 * in a modal event loop until Timer1 ticks, and then returns true, or until the user closes the
 * window, and then returns false. Closing leaves the timer running, so one pause can affect the
 * next; several tests therefore use the same window twice. The tests shorten or lengthen Timer1's
 * interval and measure real time, with some slack in the limits.
 */
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "gui/dialogs/dlg_delay.h"

namespace tarvik {
namespace {

TEST(DlgDelayTest, LayoutAsDesigned) {
  TDlg_Delay window;
  EXPECT_EQ(window.objectName(), "Dlg_Delay");
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Подождите, pls ..."));
  EXPECT_EQ(window.size(), QSize(260, 50));
  // The title fits beside the frame's buttons, and the hint is there.
  EXPECT_LT(window.fontMetrics().horizontalAdvance(window.windowTitle()) + 90, window.width());
  EXPECT_EQ(window.findChild<QLabel*>("PauseSkipHint")->text(), QStringLiteral("Esc - пропустить оставшиеся паузы"));
  EXPECT_EQ(window.minimumSize(), window.maximumSize());
  EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowCloseButtonHint));
  EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_TRUE(window.Panel_Mess->text().isEmpty());
  // isHidden tells that the button itself was hidden; isVisible would be false for any child as
  // long as the window is not shown.
  EXPECT_TRUE(window.OKBtn->isHidden());
  EXPECT_TRUE(window.CancelBtn->isHidden());
  EXPECT_EQ(window.OKBtn->text(), "OK");
  EXPECT_EQ(window.CancelBtn->text(), "Cancel");
  EXPECT_FALSE(window.Timer1->isActive());
  EXPECT_EQ(window.Timer1->interval(), 500);
}

TEST(DlgDelayTest, TheTimerEndsThePauseWithTheTextTrimmed) {
  TDlg_Delay window;
  window.Timer1->setInterval(60);
  QElapsedTimer clock;
  clock.start();
  bool visibleMeanwhile = false;
  // Runs inside the event loop of ShowPause, the one chance to look at the window while the call
  // blocks.
  QTimer::singleShot(0, [&] { visibleMeanwhile = window.isVisible(); });
  EXPECT_TRUE(window.ShowPause(" \t 33.3 %  часть 2\r\n "));
  // Below the 60 ms set, because Qt's default coarse timers may fire up to 5 percent early.
  EXPECT_GE(clock.elapsed(), 50);
  EXPECT_TRUE(visibleMeanwhile);
  EXPECT_FALSE(window.isVisible());
  EXPECT_FALSE(window.Timer1->isActive());
  // The blanks, tab and line end around the text are gone, while the two spaces inside it stay.
  EXPECT_EQ(window.Panel_Mess->text(), QStringLiteral("33.3 %  часть 2"));
  EXPECT_EQ(window.Timer1->interval(), 60);  // kept for the next caller
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(DlgDelayTest, EnterDoesNothingAndEscapeClosesAsTheCloseBox) {
  TDlg_Delay window;
  window.Timer1->setInterval(150);
  bool stillUp = false;
  // The keys arrive 20 ms into a pause of 150 ms, so a true result also shows that the timer, not
  // a key, ended it.
  QTimer::singleShot(20, [&] {
    QTest::keyClick(&window, Qt::Key_Return);
    QTest::keyClick(&window, Qt::Key_Enter);
    stillUp = window.isVisible();
  });
  EXPECT_TRUE(window.ShowPause("x"));
  EXPECT_TRUE(stillUp);

  QTest::qWait(200);
  // Long enough that a return within 1000 ms can only come from Escape.
  window.Timer1->setInterval(2000);
  QElapsedTimer clock;
  clock.start();
  QTimer::singleShot(20, [&] { QTest::keyClick(&window, Qt::Key_Escape); });
  EXPECT_FALSE(window.ShowPause("y"));
  EXPECT_LT(clock.elapsed(), 1000);
}

TEST(DlgDelayTest, TheCloseBoxEndsThePauseEarlyAndTheTimerRunsOn) {
  TDlg_Delay window;
  window.Timer1->setInterval(2000);
  QElapsedTimer clock;
  clock.start();
  QTimer::singleShot(0, &window, [&] { window.close(); });
  EXPECT_FALSE(window.ShowPause("x"));
  EXPECT_LT(clock.elapsed(), 1000);
  EXPECT_FALSE(window.isVisible());
  // The tick left over is not restarted by the next showing, which so ends early.
  EXPECT_TRUE(window.Timer1->isActive());
  // Uses up about half of the 2000 ms still running from the first pause. The second pause then
  // ends after roughly 1000 ms; a restarted timer would take 2000 and miss the limit of 1600.
  QTest::qWait(1000);
  QElapsedTimer second;
  second.start();
  EXPECT_TRUE(window.ShowPause("y"));
  EXPECT_LT(second.elapsed(), 1600);
  EXPECT_FALSE(window.Timer1->isActive());
}

TEST(DlgDelayTest, ATickWhileHiddenStopsTheTimerAndTheNextShowingWaitsAgain) {
  TDlg_Delay window;
  window.Timer1->setInterval(300);
  // Fires as soon as the modal wait runs.
  QTimer::singleShot(0, &window, [&] { window.close(); });
  EXPECT_FALSE(window.ShowPause("x"));
  QTest::qWait(500);  // the tick comes while hidden
  EXPECT_FALSE(window.Timer1->isActive());
  QElapsedTimer clock;
  clock.start();
  EXPECT_TRUE(window.ShowPause("y"));
  // A full new interval of 300 ms, less some slack, since the earlier tick had stopped the timer
  // and nothing was left to run on.
  EXPECT_GE(clock.elapsed(), 250);
}

TEST(DlgDelayTest, ALongTextDoesNotGrowTheWindow) {
  TDlg_Delay window;
  window.Timer1->setInterval(30);
  QSize during;
  // Samples the size at 5 ms, before the tick at 30 ms. If it never ran, during would stay an
  // invalid size and the comparison would fail.
  QTimer::singleShot(5, [&] { during = window.size(); });
  window.ShowPause(std::string(300, 'W'));
  EXPECT_EQ(during, QSize(260, 50));
}

}  // namespace
}  // namespace tarvik
