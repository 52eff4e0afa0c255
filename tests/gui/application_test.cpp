/*
 * Runs the program's start-up, closing and error display against temporary folders, with
 * FakeQuestions collecting the errors and messages so that the tests can read them. CreateWindows
 * hands the windows to the test directly. RunTarvik instead runs the event loop and comes back
 * after the main window has closed, so a test must set a timer before the call; its callback finds
 * the TForm1 among the top-level widgets, inspects it and closes it. What start-up and closing
 * record is read back from the [ABOUT] section of the settings file.
 */
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTimer>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <string>

#include "gui/application.h"
#include "gui/dialogs/about_box.h"
#include "gui/dialogs/dlg_delay.h"
#include "gui/dialogs/dlg_res.h"
#include "gui/dialogs/dlg_set.h"
#include "gui/form1.h"
#include "gui/guarded.h"
#include "gui/shell.h"
#include "settings/ini_file.h"
#include "support/fake_questions.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "util/error.h"
#include "util/files.h"

namespace tarvik {
namespace {

using test::FakeQuestions;
using test::TempDir;

// "dd.MM.yyyy HH:mm:ss", or the date alone at midnight.
bool IsDateTime(const std::string& text) {
  // A 9 in the pattern stands for any digit; other characters must match as they are. The date is
  // the beginning of the full pattern, so one loop over the text's own length serves both forms.
  const std::string date = "99.99.9999";
  const std::string full = date + " 99:99:99";
  if (text.size() != date.size() && text.size() != full.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (full[i] == '9' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != full[i]) return false;
  }
  return true;
}

std::string About(const std::string& ini, const std::string& key) {
  // The default differs from any value the tests expect, so an absent key can be told from a wrong
  // or empty one.
  return IniReadString(ini, "ABOUT", key, "<missing>");
}

TEST(StartUpTest, CreatesTheFiveWindowsHiddenAndStampsTheSettingsFile) {
  TempDir dir;
  FakeQuestions questions;
  const std::string exe = dir.File("Tarvik");
  auto windows = CreateWindows(questions, exe);
  // Shows the first error in the failure text; front() is evaluated just when the assertion fails,
  // so an empty list does no harm.
  ASSERT_TRUE(questions.Errors.empty()) << questions.Errors.front();

  EXPECT_EQ(windows->Form1->objectName(), "Form1");
  EXPECT_EQ(windows->DlgSet->objectName(), "DlgSet");
  EXPECT_EQ(windows->AboutBox->objectName(), "AboutBox");
  EXPECT_EQ(windows->Dlg_Res->objectName(), "Dlg_Res");
  EXPECT_EQ(windows->Dlg_Delay->objectName(), "Dlg_Delay");
  for (QWidget* window : {static_cast<QWidget*>(windows->Form1.get()), static_cast<QWidget*>(windows->DlgSet.get()),
                          static_cast<QWidget*>(windows->AboutBox.get()), static_cast<QWidget*>(windows->Dlg_Res.get()),
                          static_cast<QWidget*>(windows->Dlg_Delay.get())}) {
    EXPECT_FALSE(window->isVisible()) << window->objectName().toStdString();
  }
  // The main window reaches the others through plain pointers, which must point at the very
  // objects held in this set.
  EXPECT_EQ(windows->Form1->DlgSet, windows->DlgSet.get());
  EXPECT_EQ(windows->Form1->AboutBox, windows->AboutBox.get());
  EXPECT_EQ(windows->Form1->Dlg_Res, windows->Dlg_Res.get());
  EXPECT_EQ(windows->Form1->Dlg_Delay, windows->Dlg_Delay.get());
  EXPECT_EQ(windows->Form1->AppDir(), dir.Path());

  const std::string ini = dir.File("Tarvik.ini");
  EXPECT_EQ(About(ini, "EXE"), "Tarvik.exe");
  EXPECT_EQ(About(ini, "About"), "Cut and Stick graphics files");
  EXPECT_EQ(About(ini, "Version"), "1.02  [17.08.2007]");
  EXPECT_EQ(About(ini, "Status"), "Freeware");
  EXPECT_EQ(About(ini, "(c)"), AboutCreditLine);
  EXPECT_EQ(About(ini, "http"), "tarvik.example.org");
  EXPECT_TRUE(IsDateTime(About(ini, "Exec"))) << About(ini, "Exec");
  EXPECT_EQ(About(ini, "FileName"), exe);
  // Absent until the window closes, so the stamp found afterwards comes from this close and not
  // from start-up.
  EXPECT_EQ(About(ini, "Quit"), "<missing>");

  // Closing the main window stamps the time of quitting and ends the program.
  QSignalSpy closed(windows->Form1.get(), &TForm1::Closed);
  EXPECT_TRUE(windows->Form1->close());
  EXPECT_EQ(closed.count(), 1);
  EXPECT_TRUE(IsDateTime(About(ini, "Quit"))) << About(ini, "Quit");
}

TEST(StartUpTest, TheMainWindowOwnsTheOthersAndTheResultListOpensBesideIt) {
  TempDir dir;
  FakeQuestions questions;
  auto windows = CreateWindows(questions, dir.File("Tarvik"));
  TForm1& form = *windows->Form1;
  TDlg_Res& results = *windows->Dlg_Res;
  // Owned windows stay above the main window, minimise with it and stay below its dialogs.
  for (QWidget* window : {static_cast<QWidget*>(windows->DlgSet.get()), static_cast<QWidget*>(windows->AboutBox.get()),
                          static_cast<QWidget*>(&results), static_cast<QWidget*>(windows->Dlg_Delay.get())}) {
    SCOPED_TRACE(window->objectName().toStdString());
    // A parent and a window of its own at once: the parent gives ownership and stacking, the
    // window flag keeps it from being drawn inside the main window.
    EXPECT_EQ(window->parentWidget(), &form);
    EXPECT_TRUE(window->isWindow());
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  }
  EXPECT_EQ(results.windowType(), Qt::Tool);
  EXPECT_FALSE(results.isModal());
  for (QWidget* dialog : {static_cast<QWidget*>(windows->DlgSet.get()), static_cast<QWidget*>(windows->AboutBox.get()),
                          static_cast<QWidget*>(windows->Dlg_Delay.get())}) {
    EXPECT_EQ(dialog->windowType(), Qt::Dialog) << dialog->objectName().toStdString();
  }

  form.move(0, 0);
  // The frame's position and size are settled once the window is shown and its events are handled;
  // ShowFront places the list by them, so this has to come first.
  form.show();
  QApplication::processEvents();
  results.resize(200, 280);  // room beside the main window on the 800 pixels of this screen
  results.ShowFront();
  const QRect main = form.frameGeometry();
  const QRect list = results.frameGeometry();
  EXPECT_FALSE(main.intersects(list));
  EXPECT_GT(list.left(), main.right());
  EXPECT_EQ(list.top(), main.top());
  // Where the user puts it, it stays.
  results.hide();
  // A position set from outside stands for the user's move: showing the list again must not put it
  // back beside the main window.
  results.move(30, 40);
  results.ShowFront();
  EXPECT_EQ(results.pos(), QPoint(30, 40));
}

TEST(StartUpTest, QtsOwnDialogsSpeakRussian) {
  ASSERT_TRUE(LoadToolkitTranslation());
  // Context, source text and disambiguation together form Qt's lookup key, so each has to be
  // written exactly as Qt does. A key with no match returns the English source and fails the
  // comparison.
  const struct {
    const char* Context;
    const char* Source;
    const char* Disambiguation;
    const char* Russian;
  } texts[] = {
      {"QFileDialog", "Find Directory", nullptr, "Найти каталог"},
      {"QFileDialog", "Look in:", nullptr, "Перейти к:"},
      {"QFileDialog", "&Choose", nullptr, "&Выбрать"},
      {"QFileDialog", "%1 already exists.\nDo you want to replace it?", nullptr, "%1 уже существует.\nЗаменить его?"},
      {"QPlatformTheme", "Cancel", nullptr, "Отмена"},
      {"QPlatformTheme", "&Yes", nullptr, "&Да"},
      // Qt's own translation has none for these; the program gives them.
      {"QAbstractFileIconProvider", "Folder", "All other platforms", "Папка"},
      {"QAbstractFileIconProvider", "Drive", nullptr, "Диск"},
  };
  for (const auto& text : texts) {
    EXPECT_EQ(QCoreApplication::translate(text.Context, text.Source, text.Disambiguation).toStdString(), text.Russian)
        << text.Source;
  }
}

// The settings file's name and the EXE entry are fixed; FileName is the entry that follows the
// real path.
TEST(StartUpTest, ARenamedExecutableStillStampsTarvikExeIntoTarvikIni) {
  TempDir dir;
  FakeQuestions questions;
  auto windows = CreateWindows(questions, dir.File("cutter.bin"));
  const std::string ini = dir.File("Tarvik.ini");
  EXPECT_EQ(About(ini, "EXE"), "Tarvik.exe");
  EXPECT_EQ(About(ini, "FileName"), dir.File("cutter.bin"));
}

TEST(StartUpTest, AFolderThatTakesNoWritesKeepsTheSettingsInTheUsersConfigFolder) {
  TempDir dir;
  // Set before CreateWindows, which chooses the place for the settings; the variable gets its old
  // value back at the end of the test.
  test::ScopedEnv xdg("XDG_CONFIG_HOME", dir.File("config").c_str());
  FakeQuestions questions;
  // A folder that cannot be written, whoever runs the test: one that is not there.
  const std::string exe = dir.File("gone/Tarvik");
  auto windows = CreateWindows(questions, exe);
  // The program's folder is still reported as the one beside the executable; it is the settings
  // file alone that moves.
  EXPECT_EQ(windows->Form1->AppDir(), dir.File("gone/"));
  const std::string ini = dir.File("config/tarvik/Tarvik.ini");
  EXPECT_EQ(windows->Form1->SettingsFile(), ini);
  EXPECT_EQ(About(ini, "FileName"), exe);
  EXPECT_TRUE(windows->Form1->close());
  EXPECT_TRUE(IsDateTime(About(ini, "Quit"))) << About(ini, "Quit");
  EXPECT_TRUE(questions.Errors.empty());
  EXPECT_TRUE(questions.Messages.empty());
  EXPECT_FALSE(FileExists(dir.File("gone/Tarvik.ini")));
}

TEST(StartUpTest, ASettingsFileThatRefusesWritesShowsTheErrorAndTheCloseStillGoesAhead) {
  TempDir dir;
  FakeQuestions questions;
  // The folder takes writes but the settings file cannot be written: a folder stands in its
  // place, which stops root as well as anyone else.
  const std::string ini = dir.File("Tarvik.ini");
  std::filesystem::create_directory(ini);

  auto windows = CreateWindows(questions, dir.File("Tarvik"));
  // Exactly one error, though start-up stamps several keys: the failure is reported once and not
  // per key.
  ASSERT_EQ(questions.Errors.size(), 1u);
  EXPECT_EQ(questions.Errors[0], "Unable to write to " + ini + "\nэто папка");
  // No busy cursor may be left over after the error.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  // Start-up goes on.
  EXPECT_FALSE(windows->Form1->ImageOpened());

  QSignalSpy closed(windows->Form1.get(), &TForm1::Closed);
  windows->Form1->show();
  EXPECT_TRUE(windows->Form1->close());
  EXPECT_EQ(closed.count(), 1);
  EXPECT_FALSE(windows->Form1->isVisible());
  // The second error comes from the close, which tries to stamp the time of quitting in the same
  // unwritable place and still has to let the window go.
  ASSERT_EQ(questions.Errors.size(), 2u);
  EXPECT_EQ(questions.Errors[1], "Unable to write to " + ini + "\nэто папка");
}

TEST(StartUpTest, ASecondCopyIsRefusedWithoutAWindowAndWithoutTouchingTheSettings) {
  TempDir dir;
  FakeQuestions questions;
  StartOptions options;
  options.ExePath = dir.File("Tarvik");
  options.LockFile = dir.File("Tarvik.lock");

  // Stands for the copy already running. It keeps the lock until the test ends, so it has to be
  // alive while RunTarvik is called.
  SingleInstanceLock first;
  ASSERT_TRUE(CheckSingleInstance(RefusalMessages::Show, questions, first, options.ExePath, options.LockFile));
  // Other top-level widgets may exist already, so the number is compared with the one before and
  // not with zero.
  const auto windowsBefore = QApplication::topLevelWidgets().size();

  // A refused second copy ends with code 0, the same as a normal run.
  EXPECT_EQ(RunTarvik(questions, options), 0);
  ASSERT_EQ(questions.Messages.size(), 1u);
  EXPECT_EQ(questions.Messages[0], "Одна копия приложения : \"Tarvik\" - уже работает");
  EXPECT_EQ(QApplication::topLevelWidgets().size(), windowsBefore);
  EXPECT_FALSE(FileExists(dir.File("Tarvik.ini")));
}

TEST(StartUpTest, TheProgramRunsUntilTheMainWindowClosesEvenWithTheResultListUp) {
  TempDir dir;
  FakeQuestions questions;
  StartOptions options;
  options.ExePath = dir.File("Tarvik");
  options.LockFile = dir.File("Tarvik.lock");

  int closes = 0;
  bool mainWindowShown = false;
  // Fires once the event loop inside RunTarvik is running, which is when the main window exists
  // and can be closed.
  QTimer::singleShot(0, [&] {
    TForm1* form = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (auto* candidate = qobject_cast<TForm1*>(window)) form = candidate;
    }
    // A failed assertion in here leaves the lambda, not the test.
    ASSERT_NE(form, nullptr);
    mainWindowShown = form->isVisible();
    QObject::connect(form, &TForm1::Closed, [&] { ++closes; });
    // The result list is left open on purpose: closing the main window has to end the program
    // while another window is still visible.
    form->Dlg_Res->ShowFront();
    form->close();
  });
  EXPECT_EQ(RunTarvik(questions, options), 0);
  EXPECT_TRUE(mainWindowShown);
  EXPECT_EQ(closes, 1);
  EXPECT_TRUE(IsDateTime(About(dir.File("Tarvik.ini"), "Quit")));
  EXPECT_TRUE(questions.Errors.empty());
  // The guard went with the program: the next start may take it.
  SingleInstanceLock next;
  // Uses the same lock file, so it succeeds only if the run above has let it go.
  EXPECT_TRUE(CheckSingleInstance(RefusalMessages::Silent, questions, next, options.ExePath, options.LockFile));
}

// "Tarvik FILE": the image opens once the main window shows, as the open command opens it; one
// that fails shows its error and the program runs on.
TEST(StartUpTest, AnImageNamedOnTheCommandLineOpensAtStart) {
  TempDir dir;
  StartOptions options;
  options.ExePath = dir.File("Tarvik");
  options.LockFile = dir.File("Tarvik.lock");
  struct Case {
    std::string File;
    bool Opens;
  } cases[] = {
      {test::TestDataDir() + "jpeg/good/testorig.jpg", true},
      {dir.File("missing.jpg"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    FakeQuestions questions;
    options.OpenFile = c.File;
    bool opened = false;
    bool shown = false;
    std::string path;
    // The file is read on a thread of its own: looked at once it has been read.
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* form = qobject_cast<TForm1*>(window)) {
          // Still reading: leave everything as it is and wait for the next tick.
          if (form->Opening()) return;
          // Stopped before the values are taken and the window closed, so no later tick can
          // overwrite them.
          poll.stop();
          opened = form->ImageOpened();
          shown = form->isVisible();
          path = form->ImagePath();
          form->close();
        }
      }
    });
    poll.start();
    EXPECT_EQ(RunTarvik(questions, options), 0);
    EXPECT_TRUE(shown);
    EXPECT_EQ(opened, c.Opens);
    // The path comes from the options, so the file dialog must not have been asked for, even when
    // the open fails.
    EXPECT_TRUE(questions.OpenFileRequests.empty());
    if (c.Opens) {
      EXPECT_EQ(path, c.File);
      EXPECT_TRUE(questions.Errors.empty());
    } else {
      ASSERT_EQ(questions.Errors.size(), 1u);
      // The message, and the system's reason below it.
      EXPECT_EQ(questions.Errors[0], "Cannot open file " + c.File + "\nнет такого файла или папки");
    }
  }
}

// With no lock folder closed to others, the program runs without the single-copy guard and
// says so in a box that does not hold the window.
TEST(StartUpTest, WithNoPrivateLockFolderTheWindowSaysSoAndRunsOn) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.File("open").c_str(), 0700), 0);
  // The mode given to mkdir is reduced by the umask, so a separate chmod is needed to make the
  // folder really writable by everyone.
  ASSERT_EQ(::chmod(dir.File("open").c_str(), 0777), 0);
  // A plain file where a folder is expected: no lock folder can be made below it, whoever runs the
  // test. The next line does the same for the per-user name in the temporary folder.
  test::WriteAll(dir.File("cache"), "");
  test::WriteAll(dir.File("tarvik-") + std::to_string(::geteuid()), "");
  const test::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.File("open").c_str());
  const test::ScopedEnv cache("XDG_CACHE_HOME", dir.File("cache").c_str());
  const test::ScopedEnv tmpdir("TMPDIR", dir.Path().c_str());
  // Has to follow the three variables above, as it looks for the lock folder through them. An
  // empty LockFile is the sign that none was found.
  StartOptions options = DefaultStartOptions();
  EXPECT_EQ(options.LockFile, "");
  options.ExePath = dir.File("Tarvik");
  FakeQuestions questions;
  QString notice;
  bool modal = true;
  QTimer poll;
  poll.start(5);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (auto* form = qobject_cast<TForm1*>(window)) {
        const auto boxes = form->findChildren<QMessageBox*>(QStringLiteral("Notice"));
        // The notice may come some time after the main window, so ticks are let pass until exactly
        // one such box is visible.
        if (boxes.size() != 1 || !boxes[0]->isVisible()) return;
        poll.stop();
        notice = boxes[0]->text();
        // Read while the box is still there; closing the main window, its parent, ends the run and
        // the box with it.
        modal = boxes[0]->isModal();
        form->close();
      }
    }
  });
  EXPECT_EQ(RunTarvik(questions, options), 0);
  // Just the beginning is compared, since the reason goes on with text that depends on the folders
  // tried.
  EXPECT_TRUE(
      notice.startsWith(QString::fromUtf8(NoLockFolderNotice) + QStringLiteral("\nno private folder for locks: ")))
      << notice.toStdString();
  EXPECT_FALSE(modal);
  EXPECT_TRUE(questions.Errors.empty());
  EXPECT_TRUE(questions.Messages.empty());
}

// The program's own message stays as it is; the system's or a library's reason below it, and
// the lock refusal's detail with its lock file's path, are said in Russian.
TEST(GuardedTest, TheReasonBelowTheMessageIsRussian) {
  // Pairs of the detail carried by the error and the text shown. A variable tail such as the bytes
  // found or the lock's path is dropped, "row 12" is kept while the line below it is translated,
  // and a detail with no translation is shown unchanged.
  const struct {
    std::string Detail;
    std::string Shown;
  } cases[] = {
      {"Read-only file system", "файловая система только для чтения"},
      {"No space left on device", "на диске нет места"},
      {"Not a JPEG file: starts with 0x89 0x50", "это не JPEG-файл"},
      {"another run holds /run/user/0/tarvik/x.lock",
       "с этой папкой и этим именем уже работает другая нарезка или склейка"},
      {"row 12\nPremature end of JPEG file", "row 12\nJPEG-файл кончается раньше, чем его картинка"},
      {"pixel data cut short", "пиксели обрезаны: файл кончается раньше картинки"},
      {"RLE codes paint too little of the declared picture", "коды RLE закрашивают слишком малую часть картинки"},
      {"something else", "something else"},
  };
  for (const auto& c : cases) {
    FakeQuestions questions;
    // The exception has to stop inside RunGuarded: the test goes on and finds it as one entry in
    // Errors, message first and reason on the next line.
    RunGuarded(questions, [&] { throw Error("Cannot create file /a/b.jpg", c.Detail); });
    ASSERT_EQ(questions.Errors.size(), 1u);
    EXPECT_EQ(questions.Errors[0], "Cannot create file /a/b.jpg\n" + c.Shown);
  }
}

}  // namespace
}  // namespace tarvik
