// Drives the real windows through a cut and a stick, with scripted answers in place of the
// dialogs, and saves pictures of the screen on the way, to look at the runs under Xvfb:
//   run_shots <image> <work folder>
// The work folder receives the settings file, the parts, the log, the stuck image and the PNGs.
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "gui/application.h"
#include "gui/dialogs/dlg_delay.h"
#include "gui/dialogs/dlg_res.h"
#include "gui/form1.h"
#include "gui/widgets/spin_edit.h"
#include "settings/ini_file.h"
#include "support/fake_questions.h"

namespace {

// The tests' fake, printing every question, message and error it answers.
class ScriptedQuestions final : public tarvik::test::FakeQuestions {
 public:
  ScriptedQuestions() {
    OnMessage = [](const std::string& text) { std::printf("message: %s\n", text.c_str()); };
    OnError = [](const std::string& text) { std::printf("error: %s\n", text.c_str()); };
  }
  std::optional<std::string> OpenFile(const OpenFileRequest& request) override {
    std::printf("open dialog \"%s\" in %s\n", request.Title.c_str(), request.InitialFolder.c_str());
    return FakeQuestions::OpenFile(request);
  }
  std::optional<std::string> ChooseFolder(const std::string& startFolder) override {
    std::printf("folder dialog from %s\n", startFolder.c_str());
    return FakeQuestions::ChooseFolder(startFolder);
  }
  std::optional<std::string> SaveFile(const SaveFileRequest& request) override {
    std::printf("save dialog: %s (filter %d)\n", request.FileName.c_str(), request.FilterIndex);
    return FakeQuestions::SaveFile(request);
  }
};

void Shoot(const QString& path) {
  QApplication::processEvents();
  QScreen* screen = QGuiApplication::primaryScreen();
  screen->grabWindow(0).save(path);
  std::printf("shot: %s\n", qPrintable(path));
}

void Settle(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: run_shots <image> <work folder>\n");
    return 2;
  }
  const std::string image = std::filesystem::absolute(argv[1]).string();
  const std::string work = std::filesystem::absolute(argv[2]).string() + "/";
  const QString shots = QString::fromStdString(work);
  std::filesystem::create_directories(work + "parts");
  std::filesystem::create_directories(work + "stuck");
  const std::string settings = work + "Tarvik.ini";
  tarvik::IniWriteBool(settings, "LOG", "YesLOG_for_Stick", true);
  tarvik::IniWriteInteger(settings, "CUT", "dW_prev", 8);
  tarvik::IniWriteInteger(settings, "CUT", "dH_prev", 8);
  tarvik::IniWriteInteger(settings, "STICK", "Delay", 700);

  ScriptedQuestions questions;
  auto windows = tarvik::CreateWindows(questions, work + "Tarvik");
  tarvik::TForm1& form = *windows->Form1;
  form.resize(900, 640);
  form.move(10, 10);
  form.show();
  Settle(300);

  questions.OpenFileAnswers.push_back(image);
  form.N1->trigger();
  Settle(200);

  // Three rows, two columns; the user moves the result list aside of the picture.
  form.SE_dH_part->setValue(3);
  form.SE_dW_part->setValue(2);
  questions.FolderAnswers.push_back(work + "parts");
  QTimer mover;
  QObject::connect(&mover, &QTimer::timeout, [&] {
    if (windows->Dlg_Res->isVisible() && windows->Dlg_Res->x() != 940) windows->Dlg_Res->move(940, 60);
  });
  mover.start(5);
  // One picture in the middle of the cut, once the first part is written.
  bool runningShot = false;
  QTimer midCut;
  QObject::connect(&midCut, &QTimer::timeout, [&] {
    if (!runningShot && form.Label_Progress->text().contains(u'.') && windows->Dlg_Res->x() == 940) {
      runningShot = true;
      QGuiApplication::primaryScreen()->grabWindow(0).save(shots + "cut_running.png");
    }
  });
  midCut.start(0);
  form.SpeedButton2->click();
  midCut.stop();
  Settle(300);
  Shoot(shots + "cut_result.png");

  // The stick into another folder, saved as JPEG; one picture while the pause window is up.
  bool pauseShot = false;
  QTimer watcher;
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    if (!pauseShot && windows->Dlg_Delay->isVisible()) {
      pauseShot = true;
      QTimer::singleShot(150, [&] { Shoot(shots + "stick_pause.png"); });
    }
  });
  watcher.start(20);
  const std::string log = work + "parts/" + std::filesystem::path(image).stem().string() + "_LOG_for_Stick.ini";
  questions.OpenFileAnswers.push_back(log);
  questions.FolderAnswers.push_back(work + "stuck");
  questions.SaveFileAnswers.push_back(work + "stuck/stuck.jpg");
  form.LOG1->trigger();
  watcher.stop();
  windows->Dlg_Res->hide();
  Settle(300);
  Shoot(shots + "stick_view.png");
  form.close();
  return 0;
}
