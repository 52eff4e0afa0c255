/*
 * Drives a real FolderDialog by keyboard and checks when it asks before taking a folder.
 * TypeAndChoose runs the dialog modally with a fake question callback, while a timer types from
 * inside the dialog's own event loop. Both fill one Typed record, which the tests read once the
 * dialog has closed.
 */
#include <QApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "gui/folder_dialog.h"
#include "support/temp_dir.h"

namespace tarvik {
namespace {

using test::TempDir;

// Types a folder into the dialog, then presses Enter, and tells what happened.
struct Typed {
  bool ChooseEnabled = false;
  // Neither QDialog::Rejected (0) nor Accepted (1), so an unset result can't pass for either.
  int Result = -1;
  QString Chosen;
  std::vector<QString> Asked;
};

Typed TypeAndChoose(const std::string& start, const QString& typed, std::vector<bool> answers) {
  Typed outcome;
  FolderDialog dialog(nullptr, QString::fromStdString(start), [&](QWidget*, const QString& question) {
    outcome.Asked.push_back(question);
    // Answers are used up in order; once they run out, each further question gets a no.
    const bool yes = !answers.empty() && answers.front();
    if (!answers.empty()) answers.erase(answers.begin());
    return yes;
  });
  // Qt's own widget-based file dialog gives its children these object names; findChild returns
  // null when no child has the name.
  auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  auto* choose = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Open);
  // exec() blocks, so the typing is queued beforehand and runs once the event loop starts. With
  // the dialog as context, the timer can't fire after the dialog is gone.
  QTimer::singleShot(0, &dialog, [&] {
    QTest::keyClicks(edit, typed);
    // Lets the dialog react to the text before the button's state is read.
    QTest::qWait(50);
    outcome.ChooseEnabled = choose->isEnabled();
    // Each "no" keeps the dialog up; the next Enter asks again.
    for (int tries = 0; tries < 3 && dialog.isVisible(); ++tries) QTest::keyClick(edit, Qt::Key_Return);
    // Ends exec() when three Enters haven't; otherwise the test would hang.
    if (dialog.isVisible()) dialog.reject();
  });
  outcome.Result = dialog.exec();
  outcome.Chosen = dialog.ChosenFolder();
  return outcome;
}

TEST(FolderDialogTest, ATypedNewFolderIsOfferedAndTakenOnYes) {
  TempDir dir;
  const Typed yes = TypeAndChoose(dir.Path(), QStringLiteral("a/b/c"), {true});
  EXPECT_TRUE(yes.ChooseEnabled);
  ASSERT_EQ(yes.Asked.size(), 1u);
  EXPECT_EQ(yes.Asked[0], QStringLiteral("The specified directory does not exist. Create it?"));
  EXPECT_EQ(yes.Result, QDialog::Accepted);
  EXPECT_EQ(yes.Chosen.toStdString(), dir.File("a/b/c"));
  // The dialog only names it; making it is the caller's.
  EXPECT_FALSE(std::filesystem::exists(dir.File("a")));

  // Two refusals, then a yes: one question for each Enter, and the third Enter closes the dialog.
  const Typed no = TypeAndChoose(dir.Path(), QStringLiteral("a/b/c"), {false, false, true});
  EXPECT_EQ(no.Asked.size(), 3u);
  EXPECT_EQ(no.Result, QDialog::Accepted);
}

TEST(FolderDialogTest, AnExistingFolderIsTakenWithoutAQuestion) {
  TempDir dir;
  std::filesystem::create_directory(dir.File("there"));
  const Typed there = TypeAndChoose(dir.Path(), QStringLiteral("there"), {});
  EXPECT_TRUE(there.Asked.empty());
  EXPECT_EQ(there.Result, QDialog::Accepted);
  EXPECT_EQ(there.Chosen.toStdString(), dir.File("there"));
}

}  // namespace
}  // namespace tarvik
