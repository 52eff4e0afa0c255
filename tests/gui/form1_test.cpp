/*
 * Exercises the main window through its controls, menu actions, mouse handlers and drop events.
 * The harness supplies the form, the result window Res, a temporary folder Dir and the fake
 * Questions, which records the dialogs asked for and the errors shown. An open may still be
 * running when the call that started it returns, so the picture is checked only after the event
 * loop has let the load finish. Many tests first put the window into a disturbed state, such as a
 * moved picture or a filled list, so that a reset can be told from a state that was never touched.
 */
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <functional>
#include <memory>

#include "cutting/cut_plan.h"
#include "gui/dialogs/about_box.h"
#include "gui/dialogs/dlg_res.h"
#include "gui/dialogs/dlg_set.h"
#include "gui/form1.h"
#include "gui/widgets/image_view.h"
#include "gui/widgets/spin_edit.h"
#include "imaging/picture.h"
#include "settings/settings.h"
#include "support/main_window_harness.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace tarvik {
namespace {

using test::TempDir;
using test::TestDataDir;
using test::Text;

using Form1Test = test::MainWindowHarness;

TEST_F(Form1Test, StartsAsTheLayoutSays) {
  EXPECT_EQ(Form->objectName(), "Form1");
  EXPECT_EQ(Form->windowTitle(), QStringLiteral("Нарезка и склейка графических файлов"));
  EXPECT_EQ(Text(Form->Label_FN_name), "...");
  EXPECT_EQ(Text(Form->Label_FN_attr), "...");
  EXPECT_EQ(Text(Form->Label_Progress), "0 %");
  EXPECT_EQ(Form->SpeedButton2->text(), QStringLiteral("Разделить на части"));
  EXPECT_EQ(Text(Form->Label3), "по вертикали   на ");
  EXPECT_EQ(Text(Form->Label4), "по горизонтали");
  EXPECT_EQ(Form->CB_NotView_Picture->text(), QStringLiteral("Не показывать картинку ..."));
  EXPECT_FALSE(Form->CB_NotView_Picture->isChecked());
  EXPECT_EQ(Form->SE_dH_part->Value(), 2);
  EXPECT_EQ(Form->SE_dW_part->Value(), 2);
  EXPECT_TRUE(Form->AutoSize1->isChecked());
  EXPECT_FALSE(Form->Stretch1->isChecked());
  EXPECT_FALSE(Form->ImageOpened());
  EXPECT_FALSE(Form->Dragging());

  // Before the first open the picture is a hidden 20 by 20 placeholder. Later tests use that width
  // to tell that no pixels have been loaded.
  EXPECT_TRUE(Form->ImageMain->isHidden());
  EXPECT_EQ(Form->ImageMain->pos(), QPoint(2, 2));
  EXPECT_EQ(Form->ImageMain->size(), QSize(20, 20));
  EXPECT_EQ(Form->ShownPicture().Width(), 20);
  EXPECT_EQ(Form->ImageMain->toolTip(), QStringLiteral("Двигать картинку можно с помощью левой кнопки мышки ..."));

  // rfind with position 0 can match only at the very start, so a result of 0 means "begins with".
  // The middle of this long list is left unchecked.
  EXPECT_EQ(Form->OD1.Filter.rfind("Все изображения|*.jpg;*.JPG;*.jpeg;*.JPEG;", 0), 0u);
  EXPECT_NE(Form->OD1.Filter.find("|jpg-файлы|*.jpg|bmp-файлы|*.bmp|png-файлы|*.png|"), std::string::npos);
  EXPECT_EQ(Form->SD1.Filter,
            "jpg-файлы|*.jpg|bmp-файлы|*.bmp|png-файлы|*.png|tiff-файлы|*.tif;*.tiff|webp-файлы|*.webp");
  EXPECT_EQ(Form->SettingsFile(), Dir.File("Tarvik.ini"));
  EXPECT_TRUE(Questions.Errors.empty());
}

// The names are looked up at run time, so an object that loses its name fails here although the
// member pointers still compile.
TEST_F(Form1Test, EveryControlAndMenuItemCarriesItsName) {
  for (const char* name : {"Panel1", "Panel2", "Panel3", "Panel4", "Label_FN_name", "Label_FN_attr", "SpeedButton2",
                           "SE_dH_part", "Label3", "SE_dW_part", "Label4", "Label_Progress", "CB_NotView_Picture",
                           "ImageMain", "MainMenu1", "Afqk1", "N2", "N5"}) {
    EXPECT_NE(Form->findChild<QObject*>(QString::fromLatin1(name)), nullptr) << name;
  }
  for (const char* name : {"N1", "N8", "AutoSize1", "Stretch1", "N6", "N7", "LOG1", "N3", "N4"}) {
    EXPECT_NE(Form->findChild<QAction*>(QString::fromLatin1(name)), nullptr) << name;
  }
}

TEST_F(Form1Test, MenuHasEveryItemInOrder) {
  struct Item {
    const char* Name;
    const char* Caption;
  };
  // ASSERT_EQ leaves only this lambda. That keeps the indexing below within the list when the
  // counts differ, and lets the test go on to the next menu.
  const auto check = [](const QList<QAction*>& actions, std::initializer_list<Item> items) {
    ASSERT_EQ(actions.size(), static_cast<qsizetype>(items.size()));
    int i = 0;
    for (const Item& item : items) {
      EXPECT_EQ(actions[i]->objectName().toStdString(), item.Name);
      // The captions as shown: the mnemonics' marks are not.
      EXPECT_EQ(QString(actions[i]->text()).remove(QLatin1Char('&')).toStdString(), item.Caption);
      ++i;
    }
  };
  check(Form->MainMenu1->actions(),
        {{"", "Нарезка"}, {"", "Картинка"}, {"", "Склейка"}, {"N3", "Настройка"}, {"N4", "?"}});
  // Entries that open a submenu have an unnamed action, so comparing pointers is what ties each
  // caption to its menu.
  EXPECT_EQ(Form->MainMenu1->actions()[0]->menu(), Form->Afqk1);
  EXPECT_EQ(Form->MainMenu1->actions()[1]->menu(), Form->N2);
  EXPECT_EQ(Form->MainMenu1->actions()[2]->menu(), Form->N5);
  check(Form->Afqk1->actions(), {{"N1", "Открыть графический файл"}, {"N8", "Разделить на части"}});
  check(Form->N2->actions(), {{"AutoSize1", "AutoSize"},
                              {"Stretch1", "Stretch"},
                              {"Fit1", "По размеру окна"},
                              {"N6", ""},
                              {"N7", "в исходную позицию"},
                              {"", ""},
                              {"ZoomIn1", "Крупнее"},
                              {"ZoomOut1", "Мельче"},
                              {"ActualSize1", "Масштаб 1:1"},
                              {"", ""},
                              {"ShowGrid1", "Сетка нарезки"},
                              {"", ""},
                              {"", "Последние"}});
  EXPECT_EQ(Form->N2->actions().back()->menu(), Form->Recent1);
  EXPECT_TRUE(Form->N6->isSeparator());
  check(Form->N5->actions(), {{"LOG1", "Открыть LOG-файл"}});
}

TEST_F(Form1Test, SettingsAndAboutShowTheirWindows) {
  // The overrides count the call and return at once; a real modal window would wait for a user and
  // block the test.
  struct CountingDlgSet : TDlgSet {
    int Shown = 0;
    int ShowModalResult() override {
      ++Shown;
      return QDialog::Rejected;
    }
  };
  struct CountingAboutBox : TAboutBox {
    CountingAboutBox() : TAboutBox([](bool, QWidget*, const std::string&, int) { return true; }) {}
    int Shown = 0;
    int ShowModalResult() override {
      ++Shown;
      return QDialog::Accepted;
    }
  };
  CountingDlgSet dlgSet;
  CountingAboutBox aboutBox;
  Form->SetCompanions(&dlgSet, &aboutBox, Res.get(), nullptr);
  Form->N3->trigger();
  EXPECT_EQ(dlgSet.Shown, 1);
  Form->N4->trigger();
  EXPECT_EQ(aboutBox.Shown, 1);
  EXPECT_EQ(aboutBox.Version->text(), QStringLiteral("Версия 1.02  [17.08.2007]"));
  EXPECT_TRUE(Questions.Errors.empty());
  // Both windows are locals that die at the end of this test, while the form belongs to the
  // fixture and lives longer. It has to let go of the pointers first.
  Form->SetCompanions(nullptr, nullptr, Res.get(), nullptr);
}

TEST_F(Form1Test, SpinEditsAreUnboundedAndReadNonNumbersAsZero) {
  SpinEdit* edit = Form->SE_dH_part;
  // The two ends of int show that no range clamps the value, and the text check that it is written
  // without digit grouping.
  for (int value : {0, -5, INT_MAX, INT_MIN, 1000000}) {
    edit->setValue(value);
    EXPECT_EQ(edit->Value(), value);
    EXPECT_EQ(edit->text().toStdString(), std::to_string(value));
  }
  auto* line = edit->findChild<QLineEdit*>();
  ASSERT_NE(line, nullptr);
  // A non-zero value first, so that the 0 read below must come from the unreadable text. The text
  // is set on the inner line edit because setValue can't produce such states, though typing can.
  edit->setValue(7);
  for (const char* text : {"", "-", " "}) {
    line->setText(QString::fromLatin1(text));
    EXPECT_EQ(edit->Value(), 0) << '"' << text << '"';
  }
}

TEST_F(Form1Test, GrowingTheWindowGrowsOnlyTheViewArea) {
  // Layout sizes settle only when the window is shown and its events have run, so both come before
  // any measuring.
  Form->show();
  QApplication::processEvents();
  const int pathHeight = Form->Panel2->height();
  const int barHeight = Form->Panel4->height();
  const int bottomHeight = Form->Panel1->height();
  const QSize view = Form->Panel3->size();
  EXPECT_EQ(pathHeight, 30);
  EXPECT_EQ(barHeight, 26);
  EXPECT_EQ(bottomHeight, 20);

  Form->resize(Form->width() + 200, Form->height() + 150);
  QApplication::processEvents();
  EXPECT_EQ(Form->Panel2->height(), pathHeight);
  EXPECT_EQ(Form->Panel4->height(), barHeight);
  EXPECT_EQ(Form->Panel1->height(), bottomHeight);
  EXPECT_EQ(Form->Panel3->size(), view + QSize(200, 150));
  // The progress label stays against the right edge of the command bar.
  EXPECT_GE(Form->Label_Progress->geometry().right(), Form->Panel4->width() - 4);
}

TEST_F(Form1Test, OpeningAnImageFillsBothLinesAndShowsIt) {
  // Shown, so the view has its size: a picture that fits it opens at its own size.
  Form->show();
  const std::string path = TestDataDir() + "bmp/good/rgb24.bmp";
  Res->AddLine("old line");
  Res->show();
  // Kept from before the open, since the request has to match the folder the dialog started from,
  // even if the open changes OD1.
  const std::string start = Form->OD1.InitialFolder;
  Open(path);

  ASSERT_TRUE(Questions.Errors.empty()) << Questions.Errors.front();
  ASSERT_EQ(Questions.OpenFileRequests.size(), 1u);
  EXPECT_EQ(Questions.OpenFileRequests[0].Filter, Form->OD1.Filter);
  EXPECT_EQ(Questions.OpenFileRequests[0].FilterIndex, 1);
  EXPECT_EQ(Questions.OpenFileRequests[0].InitialFolder, start);
  EXPECT_TRUE(Form->ImageOpened());
  EXPECT_EQ(Text(Form->Label_FN_name), path);
  EXPECT_EQ(Form->ImagePath(), path);
  // The size can be worked out: 127 pixels of 3 bytes are 381, padded to 384 for each row; 64 rows
  // make 24576, and 54 bytes of headers bring it to 24630.
  EXPECT_EQ(Text(Form->Label_FN_attr), "Высота=64   Ширина=127   Размер файла(байт)=24630");
  EXPECT_FALSE(Form->ImageMain->isHidden());
  EXPECT_EQ(Form->ImageMain->geometry(), QRect(2, 2, 127, 64));
  EXPECT_EQ(Res->Count(), 0);
  EXPECT_FALSE(Res->isVisible());
  // Null means that no wait cursor is left over from the load.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(Form1Test, InfoLineNumbersComeHeightWidthSize) {
  EXPECT_EQ(TForm1::PictureInfoLine(480, 640, 51200), "Высота=480   Ширина=640   Размер файла(байт)=51200");
  // 5000000000 doesn't fit in 32 bits, so the size has to stay a 64-bit number all the way into
  // the text.
  EXPECT_EQ(TForm1::PictureInfoLine(1, 1, 5000000000LL), "Высота=1   Ширина=1   Размер файла(байт)=5000000000");
}

TEST(Form1Texts, TheMissingPartsWarningCountsInRussian) {
  // Russian takes "части" after a number ending in 1, except one ending in 11: so 1 and 21 give
  // "части", while 2 and 11 give "частей". Testing the last digit alone would get 11 wrong.
  const struct {
    int Missing, All;
    const char* Text;
  } cases[] = {
      {1, 6, "Склеено без 1 части из 6: недостающие места в картинке чёрные."},
      {2, 6, "Склеено без 2 частей из 6: недостающие места в картинке чёрные."},
      {11, 40, "Склеено без 11 частей из 40: недостающие места в картинке чёрные."},
      {21, 40, "Склеено без 21 части из 40: недостающие места в картинке чёрные."},
  };
  for (const auto& c : cases) EXPECT_EQ(TForm1::StickMissingText(c.Missing, c.All), c.Text);
}

TEST_F(Form1Test, CancelledOpenChangesNothing) {
  // This line is the witness: a chosen file clears the list, so a cancel has to return before that
  // step.
  Res->AddLine("kept");
  Form->N1->trigger();  // no answer queued: the dialog is cancelled
  EXPECT_EQ(Questions.OpenFileRequests.size(), 1u);
  EXPECT_FALSE(Form->ImageOpened());
  EXPECT_EQ(Text(Form->Label_FN_name), "...");
  EXPECT_EQ(Res->Count(), 1);
  EXPECT_TRUE(Form->ImageMain->isHidden());
}

TEST_F(Form1Test, AFailedOpenShowsTheErrorAndKeepsWhatWasOpen) {
  struct Case {
    const char* File;
    const char* Error;  // the start of the error box text
  };
  // The failures come at different depths: an extension that no loader knows, headers that can't
  // be read, and damage behind a good header. The last kind shows that a readable size is not
  // enough to replace the open picture.
  const Case cases[] = {
      {"bmp/bad/badbitcount.bmp", "Bitmap image is not valid"},
      {"jpeg/bad/crafted-trunc-in-header.jpg", "JPEG error #"},
      {"jpeg/bad/empty.jpg", "JPEG error #"},
      {"jpeg/bad/crafted-no-dqt.jpg", "JPEG error #"},  // a good header, damage after it
      {"README.md", "Unknown picture file extension (.md)"},
  };
  const std::string good = TestDataDir() + "jpeg/good/testorig.jpg";
  Open(good);
  ASSERT_TRUE(Questions.Errors.empty());
  const std::string attr = Text(Form->Label_FN_attr);
  EXPECT_EQ(attr.rfind("Высота=149   Ширина=227   Размер файла(байт)=5770", 0), 0u) << attr;

  for (const Case& c : cases) {
    SCOPED_TRACE(c.File);
    Questions.Errors.clear();
    // Picture moved, list filled and window shown again in each round, so that the checks at the
    // end see a real reset every time.
    Form->ImageMain->move(40, 50);
    Res->AddLine("line");
    Res->show();
    Open(TestDataDir() + c.File);
    ASSERT_EQ(Questions.Errors.size(), 1u);
    EXPECT_EQ(Questions.Errors[0].rfind(c.Error, 0), 0u) << Questions.Errors[0];
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(Form->ImageOpened());
    EXPECT_EQ(Text(Form->Label_FN_name), good);
    EXPECT_EQ(Form->ImagePath(), good);
    EXPECT_EQ(Text(Form->Label_FN_attr), attr);
    // 227 is the first picture's width: its pixels are still held, not just its name and info
    // line.
    EXPECT_EQ(Form->ShownPicture().Width(), 227);
    // What comes before the load still happens: list cleared and hidden, picture at the start.
    EXPECT_EQ(Res->Count(), 0);
    EXPECT_FALSE(Res->isVisible());
    EXPECT_EQ(Form->ImageMain->pos(), QPoint(2, 2));
  }
}

TEST_F(Form1Test, AFailedFirstOpenLeavesNoImageOpened) {
  Open(TestDataDir() + "bmp/bad/badbitcount.bmp");
  ASSERT_EQ(Questions.Errors.size(), 1u);
  EXPECT_FALSE(Form->ImageOpened());
  EXPECT_EQ(Text(Form->Label_FN_name), "...");
  EXPECT_EQ(Text(Form->Label_FN_attr), "...");
  // Still the placeholder's width, so a failed load has put nothing in its place.
  EXPECT_EQ(Form->ShownPicture().Width(), 20);
}

TEST_F(Form1Test, CheckBoxHidesThePictureWhateverIsOpen) {
  Form->show();
  // Before any image the placeholder shows and hides.
  Form->CB_NotView_Picture->click();
  EXPECT_TRUE(Form->ImageMain->isHidden());
  Form->CB_NotView_Picture->click();
  EXPECT_FALSE(Form->ImageMain->isHidden());
  EXPECT_EQ(Form->ImageMain->size(), QSize(20, 20));

  // Opening with the box ticked loads and names the image but keeps it hidden.
  Form->CB_NotView_Picture->click();
  Open(TestDataDir() + "bmp/good/rgb24.bmp");
  EXPECT_TRUE(Form->ImageOpened());
  EXPECT_NE(Text(Form->Label_FN_attr), "...");
  EXPECT_TRUE(Form->ImageMain->isHidden());
  // Only its size was read; clearing the box reads its pixels.
  EXPECT_EQ(Form->ShownPicture().Width(), 20);
  Form->CB_NotView_Picture->click();
  // Clearing the box starts a load of its own, so the picture has its size only after this wait.
  WaitForOpen();
  EXPECT_FALSE(Form->ImageMain->isHidden());
  EXPECT_EQ(Form->ImageMain->size(), QSize(127, 64));
}

TEST_F(Form1Test, DragMovesByTheOffsetFromWhereTheButtonWentDown) {
  Form->show();
  Open(TestDataDir() + "bmp/good/rgb24.bmp");
  ImageView* image = Form->ImageMain;

  // The handlers take coordinates relative to the picture control, which itself moves during the
  // drag. Each move therefore adds the distance from the start point to the current position, and
  // the start point stays as it was.
  Form->ImageMainMouseDown(Qt::LeftButton, 10, 20);
  EXPECT_TRUE(Form->Dragging());
  EXPECT_EQ(Form->DragStartX(), 10);
  EXPECT_EQ(Form->DragStartY(), 20);
  Form->ImageMainMouseMove(15, 17);  // dx 5, dy -3
  EXPECT_EQ(image->pos(), QPoint(7, -1));
  // The grabbed point is under the mouse again: in the moved control's coordinates the same
  // screen point reads as the start position, so nothing moves.
  Form->ImageMainMouseMove(10, 20);
  EXPECT_EQ(image->pos(), QPoint(7, -1));
  // The step is -1000 - 10 = -1010, and 7 - 1010 = -1003. Nothing holds the picture inside the
  // view, which is why a way back is needed.
  Form->ImageMainMouseMove(-1000, 20);
  EXPECT_EQ(image->pos(), QPoint(-1003, -1));

  // A non-left button ends the drag; moves do nothing until the left one goes down again.
  Form->ImageMainMouseDown(Qt::RightButton, 1, 1);
  EXPECT_FALSE(Form->Dragging());
  Form->ImageMainMouseMove(50, 50);
  EXPECT_EQ(image->pos(), QPoint(-1003, -1));
  Form->ImageMainMouseDown(Qt::LeftButton, 0, 0);
  Form->ImageMainMouseUp();
  EXPECT_FALSE(Form->Dragging());
  Form->ImageMainMouseMove(50, 50);
  EXPECT_EQ(image->pos(), QPoint(-1003, -1));

  // Out of sight, and back.
  Form->N7->trigger();
  EXPECT_EQ(image->pos(), QPoint(2, 2));
  image->move(300, 300);
  // AutoSize1 is already checked here; choosing it again still brings the picture back and leaves
  // the mode on.
  Form->AutoSize1->trigger();
  EXPECT_EQ(image->pos(), QPoint(2, 2));
  EXPECT_TRUE(Form->AutoSize1->isChecked());
}

TEST_F(Form1Test, OpeningASecondImageResetsThePosition) {
  Form->show();
  Open(TestDataDir() + "bmp/good/rgb24.bmp");
  Form->ImageMainMouseDown(Qt::LeftButton, 0, 0);
  // The start (2, 2) plus the step (30, 40). The button is never released, so the next picture
  // opens in the middle of a drag and must still begin at (2, 2).
  Form->ImageMainMouseMove(30, 40);
  EXPECT_EQ(Form->ImageMain->pos(), QPoint(32, 42));
  Open(TestDataDir() + "jpeg/good/testorig.jpg");
  EXPECT_EQ(Form->ImageMain->geometry(), QRect(2, 2, 227, 149));
}

TEST_F(Form1Test, StretchFillsTheViewAreaAndIgnoresMoves) {
  Form->show();
  Open(TestDataDir() + "bmp/good/rgb24.bmp");
  Form->Stretch1->trigger();
  EXPECT_FALSE(Form->AutoSize1->isChecked());
  EXPECT_TRUE(Form->Stretch1->isChecked());
  ImageView* image = Form->ImageMain;
  EXPECT_TRUE(image->Stretch());
  EXPECT_EQ(image->geometry(), Form->Panel3->contentsRect());

  // While stretched, the picture's rectangle is the view's contents rectangle, so neither a drag
  // nor N7 may shift it.
  Form->ImageMainMouseDown(Qt::LeftButton, 10, 10);
  Form->ImageMainMouseMove(40, 60);
  EXPECT_EQ(image->geometry(), Form->Panel3->contentsRect());
  Form->N7->trigger();
  EXPECT_EQ(image->geometry(), Form->Panel3->contentsRect());

  // It follows the view area when the window grows.
  Form->resize(Form->width() + 120, Form->height() + 80);
  QApplication::processEvents();
  EXPECT_EQ(image->geometry(), Form->Panel3->contentsRect());

  // A second image opens fitted at once.
  Open(TestDataDir() + "jpeg/good/testorig.jpg");
  EXPECT_EQ(image->geometry(), Form->Panel3->contentsRect());
  EXPECT_TRUE(Form->Stretch1->isChecked());

  // Going back uses the second picture's own size and the start position, not the rectangle it had
  // while stretched.
  Form->AutoSize1->trigger();
  EXPECT_TRUE(Form->AutoSize1->isChecked());
  EXPECT_FALSE(Form->Stretch1->isChecked());
  EXPECT_FALSE(image->Stretch());
  EXPECT_EQ(image->geometry(), QRect(2, 2, 227, 149));
}

// Drags the URLs over the window and drops them; true when the window took the drag.
bool DropOnto(TForm1& form, const QList<QUrl>& urls) {
  QMimeData mime;
  mime.setUrls(urls);
  // The same order as in a real drag: the enter event comes first, and a window that doesn't
  // accept it gets no drop.
  QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&form, &enter);
  if (!enter.isAccepted()) return false;
  QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  // The handler may return with the load still running, so events are pumped until Opening() is
  // false; the caller can then check the picture straight away.
  QCoreApplication::sendEvent(&form, &drop);
  while (form.Opening()) QCoreApplication::processEvents();
  return drop.isAccepted();
}

TEST_F(Form1Test, ADroppedImageOpensAsTheMenuCommandOpensIt) {
  Form->show();
  EXPECT_TRUE(Form->acceptDrops());
  const std::string path = TestDataDir() + "jpeg/good/testorig.jpg";
  Res->AddLine("old line");
  Res->show();
  // Moved away first, so the geometry check below also proves that a drop resets the position.
  Form->ImageMain->move(40, 50);
  EXPECT_TRUE(DropOnto(*Form, {QUrl::fromLocalFile(QString::fromStdString(path))}));
  ASSERT_TRUE(Questions.Errors.empty()) << Questions.Errors.front();
  EXPECT_TRUE(Questions.OpenFileRequests.empty());
  EXPECT_TRUE(Form->ImageOpened());
  EXPECT_EQ(Form->ImagePath(), path);
  EXPECT_EQ(Text(Form->Label_FN_name), path);
  EXPECT_EQ(Text(Form->Label_FN_attr).rfind("Высота=149   Ширина=227   Размер файла(байт)=5770", 0), 0u);
  EXPECT_EQ(Form->ImageMain->geometry(), QRect(2, 2, 227, 149));
  EXPECT_EQ(Res->Count(), 0);
  EXPECT_FALSE(Res->isVisible());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  // A name that is no UTF-8 keeps its bytes.
  const std::string odd = Dir.File("\xE0\xE1.bmp");
  std::filesystem::copy_file(TestDataDir() + "bmp/good/rgb24.bmp", odd);
  // The bytes E0 E1 can't pass through a QString as text, so the URL carries them percent-encoded.
  // No separator is added, so Dir.Path() has to end in a slash.
  EXPECT_TRUE(DropOnto(*Form, {QUrl(QString::fromStdString("file://" + Dir.Path() + "%E0%E1.bmp"))}));
  ASSERT_TRUE(Questions.Errors.empty()) << Questions.Errors.front();
  EXPECT_EQ(Form->ImagePath(), odd);
  EXPECT_EQ(Form->ShownPicture().Width(), 127);
}

TEST_F(Form1Test, OnlyOneLocalPictureFileIsTaken) {
  const QUrl good = QUrl::fromLocalFile(QString::fromStdString(TestDataDir() + "bmp/good/rgb24.bmp"));
  // Four ways to miss the rule: no URL, a file whose extension is no picture's, two pictures at
  // once, and a URL that isn't a local file. None of them may raise an error box, which is checked
  // once after the loop.
  const QList<QUrl> refused[] = {
      {},
      {QUrl::fromLocalFile(QString::fromStdString(TestDataDir() + "README.md"))},
      {good, QUrl::fromLocalFile(QString::fromStdString(TestDataDir() + "jpeg/good/testorig.jpg"))},
      {QUrl(QStringLiteral("https://example.org/a.jpg"))},
  };
  for (const auto& urls : refused) {
    EXPECT_FALSE(DropOnto(*Form, urls)) << urls.size();
    EXPECT_FALSE(Form->ImageOpened());
  }
  EXPECT_TRUE(Questions.Errors.empty());

  // A damaged picture is taken, and fails as the menu command's open fails.
  EXPECT_TRUE(
      DropOnto(*Form, {QUrl::fromLocalFile(QString::fromStdString(TestDataDir() + "bmp/bad/badbitcount.bmp"))}));
  ASSERT_EQ(Questions.Errors.size(), 1u);
  EXPECT_EQ(Questions.Errors[0].rfind("Bitmap image is not valid", 0), 0u);
  EXPECT_FALSE(Form->ImageOpened());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(Form1Test, ChoosingTheCheckedModeAgainStillUnchecksTheOther) {
  Form->AutoSize1->trigger();
  EXPECT_TRUE(Form->AutoSize1->isChecked());
  // A plain checkable action flips at each trigger, so two in a row would leave Stretch1 off. The
  // mode has to stay on instead, or neither of the two would be checked.
  Form->Stretch1->trigger();
  Form->Stretch1->trigger();
  EXPECT_TRUE(Form->Stretch1->isChecked());
  EXPECT_FALSE(Form->AutoSize1->isChecked());
}

// Lets messages through until the condition holds, for up to two seconds.
bool WaitUntil(const std::function<bool()>& condition) {
  for (int i = 0; i < 200 && !condition(); ++i) QTest::qWait(10);
  // Asked once more, so that a condition met during the last wait still counts.
  return condition();
}

TEST_F(Form1Test, TheMenuAndItsCommandsAnswerTheKeyboard) {
  // Mnemonics have to differ within one menu, or Qt only steps between the entries that share a
  // letter. In the menu bar "Нарезка" holds the first letter, so "Настройка" answers to its
  // second.
  const struct {
    QAction* Action;
    const char* Text;  // with the mnemonic's mark
    QKeySequence Shortcut;
  } items[] = {
      {Form->Afqk1->menuAction(), "&Нарезка", {}},
      {Form->N1, "&Открыть графический файл", QKeySequence(Qt::CTRL | Qt::Key_O)},
      {Form->N8, "&Разделить на части", {}},
      {Form->N2->menuAction(), "&Картинка", {}},
      {Form->AutoSize1, "&AutoSize", {}},
      {Form->Stretch1, "&Stretch", {}},
      {Form->N7, "в &исходную позицию", {}},
      {Form->Fit1, "По &размеру окна", QKeySequence(Qt::CTRL | Qt::Key_0)},
      {Form->ZoomIn1, "&Крупнее", QKeySequence(Qt::CTRL | Qt::Key_Plus)},
      {Form->ZoomOut1, "&Мельче", QKeySequence(Qt::CTRL | Qt::Key_Minus)},
      {Form->ActualSize1, "Масштаб 1:&1", QKeySequence(Qt::CTRL | Qt::Key_1)},
      {Form->N5->menuAction(), "&Склейка", {}},
      {Form->LOG1, "&Открыть LOG-файл", QKeySequence(Qt::CTRL | Qt::Key_L)},
      {Form->N3, "Н&астройка", {}},
      {Form->N4, "?", QKeySequence(Qt::Key_F1)},
  };
  for (const auto& item : items) {
    EXPECT_EQ(item.Action->text().toStdString(), item.Text);
    EXPECT_EQ(item.Action->shortcut(), item.Shortcut) << item.Text;
  }

  Form->show();
  Form->activateWindow();
  // Shortcuts reach only the active window, so nothing below means much until activation has come.
  ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
  // Ctrl+O asks for a picture (the fake cancels).
  QTest::keyClick(Form.get(), Qt::Key_O, Qt::ControlModifier);
  EXPECT_EQ(Questions.OpenFileRequests.size(), 1u);
  // F10, and Alt alone, open the first menu.
  for (const bool f10 : {true, false}) {
    SCOPED_TRACE(f10 ? "F10" : "Alt");
    if (f10) {
      // Sent to a spin edit rather than the window: the menu has to open even from a control that
      // takes typed input itself.
      QTest::keyClick(Form->SE_dH_part, Qt::Key_F10);
    } else {
      // As in a real tap on Alt, the modifier is set on the press and gone on the release, with no
      // other key in between.
      QTest::keyPress(Form->SE_dH_part, Qt::Key_Alt, Qt::AltModifier);
      QTest::keyRelease(Form->SE_dH_part, Qt::Key_Alt, Qt::NoModifier);
    }
    EXPECT_TRUE(WaitUntil([&] { return QApplication::activePopupWidget() == Form->Afqk1; }));
    Form->Afqk1->close();
    // Waits until the popup is gone, so the second round can't pass on the menu the first one
    // opened.
    EXPECT_TRUE(WaitUntil([] { return QApplication::activePopupWidget() == nullptr; }));
  }
}

TEST_F(Form1Test, TheMainWindowHasTheKeysAfterACut) {
  Form->show();
  Open(TestDataDir() + "bmp/good/rgb24.bmp");
  Res->show();
  Res->activateWindow();
  // The result window is made active first; otherwise the last check could pass without the cut
  // having changed anything.
  ASSERT_TRUE(QTest::qWaitForWindowActive(Res.get()));
  std::filesystem::create_directories(Dir.File("out"));
  // The cut asks for its target folder, so the answer must be queued before the click.
  Questions.FolderAnswers.push_back(Dir.File("out"));
  Form->SpeedButton2->click();
  ASSERT_TRUE(Questions.Errors.empty()) << Questions.Errors.front();
  EXPECT_TRUE(Res->isVisible());
  EXPECT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == Form.get(); }));
}

// A settings file whose folder cannot be made (a plain file stands in its way): OK on the
// settings says so, and the values hold until the program closes.
TEST(Form1SettingsTest, ASettingsChangeTheFileDoesNotTakeIsKeptAndSaidSo) {
  test::TempDir dir;
  test::WriteAll(dir.File("plain"), "not a folder");
  // The program's folder and the configuration folder both lie below the plain file.
  test::ScopedEnv config("XDG_CONFIG_HOME", dir.File("plain/config").c_str());
  test::FakeQuestions questions;
  TForm1 form(questions, dir.File("plain/app/Tarvik"));
  const std::string file = form.SettingsFile();
  // Plays a user who changes two values and presses OK each time the window is shown.
  struct AcceptingDlgSet : TDlgSet {
    int ShowModalResult() override {
      CB_Yes_Log_for_Stick->setChecked(true);
      SE_dW_prev->setValue(3);
      return QDialog::Accepted;
    }
  } dlgSet;
  form.SetCompanions(&dlgSet, nullptr, nullptr, nullptr);
  form.N3->trigger();
  ASSERT_EQ(questions.Errors.size(), 1u);
  EXPECT_EQ(questions.Errors[0],
            "Настройки не записаны в файл " + file + ": часть пути - не папка.\nОни действуют до закрытия программы.");
  // The form now names another file than the one that failed. The values were written there, and
  // reading through SettingsFile() finds them.
  EXPECT_NE(form.SettingsFile(), file);
  const CutSettings kept = ReadCutSettings(form.SettingsFile());
  EXPECT_TRUE(kept.WriteLog);
  EXPECT_EQ(kept.OverlapLeft, 3);
  // Opening the dialog again shows them, and OK again says nothing more.
  form.N3->trigger();
  EXPECT_EQ(questions.Errors.size(), 1u);
  EXPECT_TRUE(dlgSet.CB_Yes_Log_for_Stick->isChecked());
  // dlgSet was declared after the form and is destroyed before it, so the form must drop the
  // pointer here.
  form.SetCompanions(nullptr, nullptr, nullptr, nullptr);
}

// The view draws the parts where the cut would put them: the same plan, following the counts,
// the settings and the menu item.
TEST_F(Form1Test, TheGridShowsWhereTheCutWouldPutTheParts) {
  // In place before the open, so the first grid already has to use these overlaps. The expected
  // parts are planned from the same file.
  test::WriteAll(Settings(), "[CUT]\r\ndW_prev=5\r\ndH_prev=3\r\n");
  const std::string path = TestDataDir() + "bmp/good/rgb24.bmp";
  Open(path);
  ASSERT_TRUE(Form->ImageOpened());
  // 127 and 64 are the picture's width and height. The counts must be ones for which PlanCut gives
  // a plan, because its result is dereferenced at once.
  const auto expected = [&](int rows, int cols) {
    return PlanPartRects(*PlanCut(path, 127, 64, rows, cols, ReadCutSettings(Settings())));
  };
  EXPECT_EQ(Form->ImageMain->GridParts(), expected(2, 2));
  Form->SE_dH_part->setValue(3);
  Form->SE_dW_part->setValue(4);
  EXPECT_EQ(Form->ImageMain->GridParts(), expected(3, 4));
  EXPECT_EQ(Form->ImageMain->GridParts().size(), 12u);
  // Overlaps from the settings: the second column starts before the first ends.
  EXPECT_LT(Form->ImageMain->GridParts()[3].Left, Form->ImageMain->GridParts()[0].Right);

  QAction* grid = Form->findChild<QAction*>(QStringLiteral("ShowGrid1"));
  ASSERT_NE(grid, nullptr);
  // The grid is on from the start, so the first trigger hides it. The second brings it back with
  // the counts set above, 3 and 4, rather than the initial 2 and 2.
  grid->trigger();
  EXPECT_TRUE(Form->ImageMain->GridParts().empty());
  grid->trigger();
  EXPECT_EQ(Form->ImageMain->GridParts(), expected(3, 4));
}

}  // namespace
}  // namespace tarvik
