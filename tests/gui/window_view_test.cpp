// The main window as a place to look at pictures and to come back to: zoom and fit, what it
// remembers from one run to the next, mnemonics under either keyboard layout, and what it says
// of a damaged picture.
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "gui/dialogs/dlg_res.h"
#include "gui/form1.h"
#include "gui/widgets/image_view.h"
#include "gui/widgets/spin_edit.h"
#include "imaging/bmp_codec.h"
#include "settings/ini_file.h"
#include "settings/settings.h"
#include "support/images.h"
#include "support/main_window_harness.h"
#include "support/temp_dir.h"
#include "util/files.h"

namespace tarvik {
namespace {

using test::TempDir;
using test::TestDataDir;
using test::Text;

class WindowViewTest : public test::MainWindowHarness {
 protected:
  std::string Bmp(int width, int height, const std::string& name = "pic.bmp") {
    std::filesystem::create_directories(Dir.File("src"));
    const std::string path = Dir.File("src/" + name);
    WriteBmp(path, test::MakePhotoLike(width, height));
    return path;
  }
  void ShowForm() {
    Form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
  }
  bool Checked(QAction* mode) const {
    int checked = 0;
    for (QAction* each : {Form->AutoSize1, Form->Stretch1, Form->Fit1}) checked += each->isChecked() ? 1 : 0;
    return checked == 1 && mode->isChecked();
  }
};

TEST_F(WindowViewTest, ALargePictureOpensFittedAndASmallOneAtItsOwnSize) {
  ShowForm();
  const QRect area = Form->Panel3->contentsRect();
  Open(Bmp(3000, 1000));
  EXPECT_TRUE(Checked(Form->Fit1));
  EXPECT_EQ(Form->ImageMain->geometry(), QRect(area.topLeft(), ZoomedSize({3000, 1000}, area.width() / 3000.0)));
  // It follows the window.
  Form->resize(Form->width() + 200, Form->height() + 100);
  QApplication::processEvents();
  const QRect grown = Form->Panel3->contentsRect();
  EXPECT_EQ(Form->ImageMain->width(), grown.width());

  Open(Bmp(100, 60, "small.bmp"));
  EXPECT_TRUE(Checked(Form->AutoSize1));
  EXPECT_EQ(Form->ImageMain->geometry(), QRect(2, 2, 100, 60));

  // "Stretch" chosen stays for every picture.
  Form->Stretch1->trigger();
  Open(Bmp(3000, 1000, "wide.bmp"));
  EXPECT_TRUE(Checked(Form->Stretch1));
  EXPECT_EQ(Form->ImageMain->geometry(), Form->Panel3->contentsRect());
  EXPECT_TRUE(Questions.Errors.empty());
}

TEST_F(WindowViewTest, KeysAndTheWheelZoomAroundThePointerAndACutKeepsTheZoom) {
  ShowForm();
  Open(Bmp(2000, 1500));
  ImageView* view = Form->ImageMain;
  const double fit = view->Zoom();
  ASSERT_TRUE(Checked(Form->Fit1));

  // Ctrl and the wheel a notch up over the picture's point: that point stays under the pointer.
  const QPoint pointer(60, 50);
  const QPointF before = QPointF(pointer - view->pos()) / fit;
  QWheelEvent wheel(QPointF(pointer - view->pos()), view->mapToGlobal(QPointF(pointer - view->pos())), QPoint(),
                    QPoint(0, 120), Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(view, &wheel);
  EXPECT_TRUE(Checked(Form->AutoSize1));
  EXPECT_NEAR(view->Zoom(), fit * 1.25, 1e-9);
  const QPointF after = QPointF(pointer - view->pos()) / view->Zoom();
  // Within the pixel of the view the position rounds to.
  EXPECT_NEAR(after.x(), before.x(), 1.0 / view->Zoom());
  EXPECT_NEAR(after.y(), before.y(), 1.0 / view->Zoom());

  // The keys: Ctrl and "-" back, Ctrl and "=" (or "+") in, Ctrl and 1 the picture's own size.
  QTest::keyClick(Form.get(), Qt::Key_Minus, Qt::ControlModifier);
  EXPECT_NEAR(view->Zoom(), fit, 1e-9);
  QTest::keyClick(Form.get(), Qt::Key_Equal, Qt::ControlModifier);
  QTest::keyClick(Form.get(), Qt::Key_Plus, Qt::ControlModifier);
  EXPECT_NEAR(view->Zoom(), fit * 1.5625, 1e-9);
  QTest::keyClick(Form.get(), Qt::Key_1, Qt::ControlModifier);
  EXPECT_EQ(view->size(), QSize(2000, 1500));
  // Zooming in stops at the largest zoom.
  for (int i = 0; i < 40; ++i) Form->ZoomIn1->trigger();
  EXPECT_EQ(view->Zoom(), ImageView::MaxZoom);
  // Ctrl and 0 fits again.
  QTest::keyClick(Form.get(), Qt::Key_0, Qt::ControlModifier);
  EXPECT_TRUE(Checked(Form->Fit1));
  EXPECT_NEAR(view->Zoom(), fit, 1e-9);
  Form->ActualSize1->trigger();

  // A cut leaves the view as it was.
  const QRect shown = view->geometry();
  IniWriteBool(Settings(), "LOG", "YesLOG_for_Stick", false);
  Questions.FolderAnswers.push_back(Dir.File("src"));
  Form->SpeedButton2->click();
  ASSERT_TRUE(Questions.Errors.empty()) << Questions.Errors.front();
  EXPECT_TRUE(FileExists(Dir.File("src/pic_1-1.bmp")));
  EXPECT_TRUE(Checked(Form->AutoSize1));
  EXPECT_EQ(view->geometry(), shown);
}

// A restart finds the window where it was: place and size, the counts, the grid switch, where
// the pickers start, and the recent pictures and logs.
TEST(RememberedWindow, ARestartComesBackWhereItWas) {
  TempDir dir;
  test::FakeQuestions questions;
  std::filesystem::create_directories(dir.File("src"));
  std::filesystem::create_directories(dir.File("out"));
  const std::string picture = dir.File("src/pic.bmp");
  WriteBmp(picture, test::MakePhotoLike(120, 90));
  IniWriteBool(dir.File("Tarvik.ini"), "LOG", "YesLOG_for_Stick", true);
  {
    TForm1 form(questions, dir.File("Tarvik"));
    TDlg_Res res;
    form.SetCompanions(nullptr, nullptr, &res, nullptr);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.move(37, 45);
    form.resize(620, 430);
    questions.OpenFileAnswers.push_back(picture);
    form.N1->trigger();
    while (form.Opening()) QCoreApplication::processEvents();
    form.SE_dH_part->setValue(3);
    form.SE_dW_part->setValue(4);
    questions.FolderAnswers.push_back(dir.File("out"));
    form.SpeedButton2->click();
    form.ShowGrid1->trigger();
    // A log opened for a stick (whose folder question is then cancelled).
    questions.OpenFileAnswers.push_back(dir.File("out/pic_LOG_for_Stick.ini"));
    form.LOG1->trigger();
    ASSERT_TRUE(questions.Errors.empty()) << questions.Errors.front();
    form.close();
    form.SetCompanions(nullptr, nullptr, nullptr, nullptr);
  }
  TForm1 again(questions, dir.File("Tarvik"));
  EXPECT_EQ(again.pos(), QPoint(37, 45));
  EXPECT_EQ(again.size(), QSize(620, 430));
  EXPECT_FALSE(again.windowState() & Qt::WindowMaximized);
  EXPECT_EQ(again.SE_dH_part->Value(), 3);
  EXPECT_EQ(again.SE_dW_part->Value(), 4);
  EXPECT_FALSE(again.ShowGrid1->isChecked());
  EXPECT_EQ(again.OD1.InitialFolder, dir.File("src/"));
  questions.OpenFileAnswers.push_back(std::nullopt);
  again.LOG1->trigger();
  EXPECT_EQ(questions.OpenFileRequests.back().InitialFolder, dir.File("out/"));

  emit again.Recent1->aboutToShow();
  const QList<QAction*> items = again.Recent1->actions();
  ASSERT_EQ(items.size(), 3);
  EXPECT_EQ(items[0]->toolTip().toStdString(), picture);
  EXPECT_TRUE(items[1]->isSeparator());
  EXPECT_EQ(items[2]->toolTip().toStdString(), dir.File("out/pic_LOG_for_Stick.ini"));
  // A recent picture opens as the menu command opens it.
  items[0]->trigger();
  while (again.Opening()) QCoreApplication::processEvents();
  EXPECT_TRUE(again.ImageOpened());
  EXPECT_EQ(again.ImagePath(), picture);

  // Maximised, it comes back maximised, and keeps the size it is restored to.
  again.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&again));
  again.showMaximized();
  QApplication::processEvents();
  again.close();
  TForm1 third(questions, dir.File("Tarvik"));
  EXPECT_TRUE(third.windowState() & Qt::WindowMaximized);
  EXPECT_EQ(third.size(), QSize(620, 430));
  EXPECT_TRUE(questions.Errors.empty());
}

TEST(RememberedWindow, DamagedValuesStartAsAFirstRunDoes) {
  TempDir dir;
  test::FakeQuestions questions;
  test::WriteAll(dir.File("Tarvik.ini"),
                 "[WINDOW]\r\nLeft=50000\r\nTop=50000\r\nWidth=abc\r\nHeight=9\r\ndH_part=0\r\ndW_part=x\r\n"
                 "ShowGrid=no\r\n[FOLDERS]\r\nOpenDir=/no/such/folder/\r\n[RECENT]\r\nPicture1=relative.jpg\r\n");
  TempDir elsewhere;
  TForm1 fresh(questions, elsewhere.File("Tarvik"));  // no settings file
  TForm1 form(questions, dir.File("Tarvik"));
  EXPECT_EQ(form.size(), QSize(492, 361));
  // Off every screen: centred as at a first start.
  EXPECT_EQ(form.pos(), fresh.pos());
  EXPECT_EQ(form.SE_dH_part->Value(), 2);
  EXPECT_EQ(form.SE_dW_part->Value(), 2);
  EXPECT_TRUE(form.ShowGrid1->isChecked());
  EXPECT_EQ(form.OD1.InitialFolder, fresh.OD1.InitialFolder);
  emit form.Recent1->aboutToShow();
  ASSERT_EQ(form.Recent1->actions().size(), 1);
  EXPECT_FALSE(form.Recent1->actions()[0]->isEnabled());
  EXPECT_TRUE(questions.Errors.empty());
}

// Alt and the key of a mnemonic work with either layout on: the Latin letter on the key of a
// Cyrillic mark, and the other way round, in the menu bar and in an open menu.
TEST_F(WindowViewTest, MnemonicsWorkWhicheverLayoutIsOn) {
  ShowForm();
  Form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
  // "&Картинка" by the key of "к" under the Latin layout: R.
  QTest::keyClick(Form->SE_dH_part, Qt::Key_R, Qt::AltModifier);
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activePopupWidget() == Form->N2; }));
  // "&Stretch" by the key of "s" under the Russian layout: "ы".
  QTest::sendKeyEvent(QTest::Click, Form->N2, static_cast<Qt::Key>(0x42B), QStringLiteral("ы"), Qt::NoModifier);
  EXPECT_TRUE(Form->Stretch1->isChecked());
  ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() == nullptr; }));
  // And the marks as typed still work: Alt and "н" opens "&Нарезка".
  QTest::sendKeyEvent(QTest::Click, Form->SE_dH_part, static_cast<Qt::Key>(0x41D), QStringLiteral("н"),
                      Qt::AltModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activePopupWidget() == Form->Afqk1; }));
  Form->Afqk1->close();
  EXPECT_TRUE(Questions.Errors.empty());
}

TEST_F(WindowViewTest, ADamagedPictureSaysSoInItsInfoLine) {
  struct Case {
    const char* File;
    const char* Note;  // what follows the size; empty for a sound file
  } cases[] = {
      {"jpeg/good/testorig.jpg", ""},
      {"jpeg/questionable/crafted-trunc-scan-50pct.jpg", "   Файл повреждён: данные кончаются на строке "},
      {"jpeg/questionable/extraneous-data.jpg",
       "   Файл повреждён: ошибок в данных JPEG - 1 (первая: Corrupt JPEG data: 3 extraneous bytes before marker "
       "0xd9)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.File);
    const std::string path = TestDataDir() + c.File;
    Open(path);
    ASSERT_TRUE(Questions.Errors.empty()) << Questions.Errors.front();
    const std::string info = Text(Form->Label_FN_attr);
    const std::string plain =
        TForm1::PictureInfoLine(Form->ShownPicture().FullHeight(), Form->ShownPicture().FullWidth(), FileSizeOf(path));
    ASSERT_EQ(info.rfind(plain, 0), 0u) << info;
    EXPECT_EQ(info.substr(plain.size(), std::string(c.Note).size()), c.Note);
    if (std::string(c.Note).empty()) {
      EXPECT_EQ(info, plain);
    }
  }
}

}  // namespace
}  // namespace tarvik
