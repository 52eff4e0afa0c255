/*
 * Interrupts cuts and sticks from inside their own message processing and checks what is left on
 * disk and in the window. The fixture opens a small picture, and a zero-interval timer counts
 * ticks while the run lets messages through, then acts once: it stops the run, closes the window
 * or hands over a file. Starting a run blocks until it ends, so the timer has to be set up
 * beforehand and the checks can follow directly. The tick count is shared by all runs of a test
 * and must be zeroed before the timer is used again.
 */
#include <QAction>
#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "gui/dialogs/dlg_res.h"
#include "gui/form1.h"
#include "gui/widgets/spin_edit.h"
#include "imaging/bmp_codec.h"
#include "settings/ini_file.h"
#include "support/images.h"
#include "support/main_window_harness.h"
#include "support/temp_dir.h"
#include "util/program_texts.h"

namespace tarvik {
namespace {

using test::Text;

// The order of a directory listing is unspecified, so compare whole lists only when at most one
// name is expected; otherwise use the size.
std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  return names;
}

class RunStopTest : public test::MainWindowHarness {
 protected:
  RunStopTest() {
    IniWriteInteger(Settings(), "STICK", "Delay", 0);
    // Makes the cut write its log next to the parts: the file the stick test opens, and one more
    // in the counts below.
    IniWriteBool(Settings(), "LOG", "YesLOG_for_Stick", true);
    std::filesystem::create_directories(Dir.File("out"));
    WriteBmp(Dir.File("pic.bmp"), test::MakePhotoLike(200, 160));
    Open(Dir.File("pic.bmp"));
    Form->RunDeliveryInterval = std::chrono::milliseconds(0);
    Form->show();
  }

  // Runs `act` once, while the run lets messages through, after `after` of its steps.
  void DuringTheRun(int after, std::function<void()> act) {
    Ticker = std::make_unique<QTimer>();
    Ticker->setInterval(0);
    QObject::connect(Ticker.get(), &QTimer::timeout, [this, after, act = std::move(act)] {
      // Equality, not >=, makes the action happen once although the timer keeps firing. A count
      // already past `after` would never match.
      if (++Ticks == after) act();
    });
    Ticker->start();
  }

  // Cuts 200 x 160 into 10 by 10 parts of 20 x 16 pixels. The click returns only when the run has
  // ended or been stopped, so the timer can be dropped right after it.
  void Cut() {
    Form->SE_dH_part->setValue(10);
    Form->SE_dW_part->setValue(10);
    Questions.FolderAnswers.push_back(Dir.File("out"));
    Form->SpeedButton2->click();
    Ticker.reset();
  }

  // Destroyed before the base class members, so it cannot fire into a window that is gone.
  std::unique_ptr<QTimer> Ticker;
  int Ticks = 0;
};

// Esc on either window, or the cut button turned into "Стоп", stops the cut; nothing of it is
// left, and an old part it would have replaced stays as it was.
TEST_F(RunStopTest, AStoppedCutLeavesNothing) {
  // The name of the cut's first part, so a cut that wrote straight to its target would destroy
  // this text.
  const std::string old = Dir.File("out/pic_1-1.bmp");
  const struct {
    const char* Way;
    std::function<void()> Stop;
  } ways[] = {
      {"Esc on the main window", [this] { QTest::keyClick(Form.get(), Qt::Key_Escape); }},
      {"Esc on the result list", [this] { QTest::keyClick(Res.get(), Qt::Key_Escape); }},
      {"the stop button",
       [this] {
         EXPECT_EQ(Form->SpeedButton2->text().toStdString(), StopButtonText);
         EXPECT_TRUE(Form->SpeedButton2->isEnabled());
         Form->SpeedButton2->click();
       }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.Way);
    // Written anew for each way, so one round cannot hide damage done in another.
    test::WriteAll(old, "old part");
    Ticks = 0;
    DuringTheRun(20, way.Stop);
    Cut();
    EXPECT_TRUE(Questions.Errors.empty()) << Questions.Errors.front();
    // Shows that the stop was really sent and the run did not end before it.
    EXPECT_GE(Ticks, 20);
    EXPECT_EQ(FilesIn(Dir.File("out")), std::vector<std::string>{"pic_1-1.bmp"});
    EXPECT_EQ(test::ReadAll(old), "old part");
    EXPECT_EQ(Res->Lines().back(), CutStoppedLine);
    EXPECT_EQ(Text(Form->Label_Progress), StoppedProgressText);
    EXPECT_EQ(Form->SpeedButton2->text().toStdString(), "Разделить на части");
    EXPECT_TRUE(Form->N1->isEnabled());
  }
  // Esc between runs stops nothing: the next cut runs whole.
  QTest::keyClick(Form.get(), Qt::Key_Escape);
  Cut();
  // 100 parts and the log; the old part is replaced and adds nothing.
  EXPECT_EQ(FilesIn(Dir.File("out")).size(), 101u);
}

TEST_F(RunStopTest, ClosingTheWindowDuringARunAsksWhetherToStopIt) {
  QSignalSpy closed(Form.get(), &TForm1::Closed);
  // No: the cut goes on to its end and the window stays.
  DuringTheRun(20, [&] { Form->close(); });
  Cut();
  ASSERT_EQ(Questions.Confirms.size(), 1u);
  EXPECT_EQ(Questions.Confirms[0], StopToCloseQuestion);
  EXPECT_EQ(FilesIn(Dir.File("out")).size(), 101u);
  // A close wrongly put off to the event loop would arrive here and be counted.
  QCoreApplication::processEvents();
  EXPECT_EQ(closed.count(), 0);
  EXPECT_TRUE(Form->isVisible());

  // Yes: the cut stops, leaves nothing new, and the window closes once it has.
  std::filesystem::remove_all(Dir.File("out"));
  std::filesystem::create_directories(Dir.File("out"));
  Questions.ConfirmAnswers.push_back(true);
  // The first cut has taken the count to 20 or beyond, so without this the second close would
  // never be sent.
  Ticks = 0;
  DuringTheRun(20, [&] { Form->close(); });
  Cut();
  EXPECT_TRUE(FilesIn(Dir.File("out")).empty());
  // Lets a close that waits for the end of the run come through before it is checked.
  QCoreApplication::processEvents();
  EXPECT_EQ(closed.count(), 1);
  EXPECT_FALSE(Form->isVisible());
}

TEST_F(RunStopTest, AStoppedStickWritesNoFile) {
  Form->SE_dH_part->setValue(10);
  Form->SE_dW_part->setValue(10);
  Questions.FolderAnswers.push_back(Dir.File("out"));
  // A whole cut without a timer, to make the parts and the log that the stick works from.
  Form->SpeedButton2->click();
  ASSERT_TRUE(Questions.Errors.empty()) << Questions.Errors.front();
  Ticks = 0;
  DuringTheRun(20, [&] { QTest::keyClick(Form.get(), Qt::Key_Escape); });
  // All three answers are queued before the trigger, since the stick asks for them while the call
  // is running.
  Questions.OpenFileAnswers.push_back(Dir.File("out/pic_LOG_for_Stick.ini"));
  Questions.FolderAnswers.push_back(Dir.File("out"));
  Questions.SaveFileAnswers.push_back(Dir.File("out/stuck.bmp"));
  Form->LOG1->trigger();
  Ticker.reset();
  EXPECT_TRUE(Questions.Errors.empty()) << Questions.Errors.front();
  EXPECT_TRUE(Questions.Messages.empty());
  EXPECT_FALSE(std::filesystem::exists(Dir.File("out/stuck.bmp")));
  // The stopped stick neither adds a file nor removes any of the 101 the cut left.
  EXPECT_EQ(FilesIn(Dir.File("out")).size(), 101u);
  EXPECT_EQ(Text(Form->Label_Progress), StoppedProgressText);
  EXPECT_TRUE(Form->LOG1->isEnabled());
}

// A file a second start hands over during a run opens once the run has ended.
TEST_F(RunStopTest, AFileHandedOverDuringARunOpensAfterIt) {
  const std::string other = Dir.File("other.bmp");
  WriteBmp(other, test::MakePhotoLike(30, 20));
  DuringTheRun(20, [&] { Form->TakeHandedStart(other, Questions); });
  Cut();
  EXPECT_EQ(FilesIn(Dir.File("out")).size(), 101u);
  // The run has just returned and no events have been processed since, so the old picture must
  // still be there.
  EXPECT_EQ(Form->ImagePath(), Dir.File("pic.bmp"));
  // The handed file's open may not have begun yet, and waiting alone would then find nothing to
  // wait for; events are processed first, with 100 rounds as the limit.
  for (int i = 0; i < 100 && Form->ImagePath() != other; ++i) {
    QCoreApplication::processEvents();
    WaitForOpen();
  }
  EXPECT_EQ(Form->ImagePath(), other);
  EXPECT_TRUE(Questions.Errors.empty());
}

}  // namespace
}  // namespace tarvik
