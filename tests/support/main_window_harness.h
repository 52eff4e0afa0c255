#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QThread>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "gui/dialogs/dlg_delay.h"
#include "gui/dialogs/dlg_res.h"
#include "gui/form1.h"
#include "support/fake_questions.h"
#include "support/temp_dir.h"

namespace tarvik::test {

inline std::string Text(const QLabel* label) { return label->text().toStdString(); }

// The main window over a fresh folder that stands for the program's own (its settings file is
// Dir/Tarvik.ini), with the result list and the pause window as companions and every question
// answered by the fake.
class MainWindowHarness : public ::testing::Test {
 protected:
  MainWindowHarness() {
    Form = std::make_unique<TForm1>(Questions, Dir.File("Tarvik"));
    Res = std::make_unique<TDlg_Res>();
    Delay = std::make_unique<TDlg_Delay>();
    Form->SetCompanions(nullptr, nullptr, Res.get(), Delay.get());
  }
  ~MainWindowHarness() override { Form->SetCompanions(nullptr, nullptr, nullptr, nullptr); }

  std::string Settings() const { return Dir.File("Tarvik.ini"); }

  // Opens a file through the menu item, answering the open dialog with the path.
  void Open(const std::string& path) {
    Questions.OpenFileAnswers.push_back(path);
    Form->N1->trigger();
    WaitForOpen();
  }

  // Lets an open under way (on a thread of its own) deliver its picture.
  void WaitForOpen() {
    QElapsedTimer waited;
    waited.start();
    while (Form->Opening() && waited.elapsed() < 60000) {
      QCoreApplication::processEvents();
      QThread::msleep(2);
    }
  }

  TempDir Dir;
  FakeQuestions Questions;
  std::unique_ptr<TForm1> Form;
  std::unique_ptr<TDlg_Res> Res;
  std::unique_ptr<TDlg_Delay> Delay;
};

}  // namespace tarvik::test
