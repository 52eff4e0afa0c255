/*
 * Checks the about box's texts, its link and its layout through ShowAboutBox and the widgets
 * themselves. The box takes the function that opens a document from its caller, so the tests hand
 * it a recorder or an empty function and no browser is started. Two tests override
 * ShowModalResult, which ShowAboutBox reaches once the texts are set, and look at the widgets from
 * there; the click test runs the real modal showing and drives it with timers. One table of
 * expected lines serves both the bare description and the one with the settings lines added.
 */
#include "gui/dialogs/about_box.h"

#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

#include "imaging/file_kind.h"

namespace tarvik {
namespace {

// Compared character by character, so the blanks at the ends of some lines and the empty entries
// count. The last empty entry is a block of its own in the document, and the settings lines come
// after it.
const char* const ExpectedLines[] = {
    "Tarvik.exe",
    "==========",
    "",
    "Программа предназначена для",
    "нарезки графических файлов",
    "на части и их склейки, ",
    "если нужно.",
    "",
    "",
    "В данной версии поддерживаются 5 форматов :",
    "  BMP, JPEG, PNG, TIFF и WebP.",
    "",
    "Открытый граф.файл режется на заданное ",
    "кол-во частей, которые сохраняются ",
    "в виде отдельных файлов в указанном каталоге.",
    "Имена новых файлов :",
    "    ИмяИсходногоФайла_X-Y.*",
    "где",
    "  X - номер части по Ширине (колонка)",
    "  Y - номер части по Высоте (строка)",
    "",
    "Склейка возможна только в том случае,",
    "если в процессе нарезки был создан",
    "LOG-файл (см. настройки).",
    "При склейке файлов должно быть ",
    "соблюдено условие :",
    "",
    " Файлы (нарезанные части)",
    " и LOG-файл должны быть ",
    " в одном каталоге.",
    "",
    "",
    "Управление программой - простейшее.",
    "",
    "Единственное, что не очевидно :",
    "  с помощью левой кнопки мыши",
    "  можно двигать картинку ...",
    "",
    "",
    "===============",
    "Tarvik project, 2007.",
    "https://www.tarvik.example.org/",
    "https://tarvik.example.org/",
    "",
};

// The arguments of one call to the open function. Owner is compared by address and never followed.
struct OpenCall {
  bool ShowMessages = false;
  QWidget* Owner = nullptr;
  std::string Document;
  int ShowCommand = -1;
};

class AboutBoxTest : public ::testing::Test {
 protected:
  // Declared before Box because the function given to Box writes here: members are destroyed in
  // reverse order, so the list outlives the box.
  std::vector<OpenCall> Calls;
  TAboutBox Box{[this](bool showMessages, QWidget* owner, const std::string& document, int showCommand) {
    Calls.push_back({showMessages, owner, document, showCommand});
    return true;
  }};
};

// The formats named are those of the table that have a reader, each once, in its order.
TEST(AboutBoxFormats, TheLinesNameEveryFormatReadOnce) {
  // Names are kept with a comma behind each, so that a shorter name is not taken for a longer one
  // that begins with it: "TIF," is not found in "TIFF,".
  std::string names;
  int count = 0;
  for (const FileFormat& format : FileFormats()) {
    if (!format.OpenRows || names.find(std::string(format.Name) + ",") != std::string::npos) continue;
    names += std::string(format.Name) + ",";
    ++count;
  }
  const std::vector<std::string> lines = FormatsReadLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "В данной версии поддерживаются " + std::to_string(count) + " форматов :");
  EXPECT_EQ(names, "BMP,JPEG,PNG,TIFF,WebP,");
  EXPECT_EQ(lines[1], "  BMP, JPEG, PNG, TIFF и WebP.");
}

TEST_F(AboutBoxTest, DescriptionHoldsTheFortyFourLinesExactly) {
  const QTextDocument* document = Box.Memo1->document();
  // Ends the test on a wrong count, because the loop below indexes ExpectedLines by block and
  // would read past its 44 entries.
  ASSERT_EQ(document->blockCount(), 44);
  int index = 0;
  for (QTextBlock block = document->begin(); block.isValid(); block = block.next(), ++index) {
    EXPECT_EQ(block.text().toStdString(), ExpectedLines[index]) << "line " << index + 1;
  }
  // The row of equals signs is as long as the title above it, 10 characters. Blocks count from
  // zero, so block 42 is the 43rd line, the second address, which has to match the label that can
  // be clicked.
  EXPECT_EQ(document->findBlockByNumber(1).text().size(), document->findBlockByNumber(0).text().size());
  EXPECT_EQ(document->findBlockByNumber(42).text(), Box.Label3->text());
  EXPECT_TRUE(Box.Memo1->isReadOnly());
}

TEST_F(AboutBoxTest, EveryShowingSetsTheVersionLineAndTheSettingsFileFirst) {
  struct Recorder final : TAboutBox {
    using TAboutBox::TAboutBox;
    std::vector<QString> Seen;
    std::vector<QStringList> Memo;
    // Takes the place of the modal loop: it notes what the box holds at the moment of showing and
    // returns at once. Spoiling Version afterwards makes the second showing prove that the line is
    // set again and not left over.
    int ShowModalResult() override {
      Seen.push_back(Version->text());
      Memo.push_back(Memo1->toPlainText().split(u'\n'));
      Version->setText(QStringLiteral("stale"));
      return QDialog::Accepted;
    }
  } box{OpenDocumentFunction{}};
  ShowAboutBox(box, "/home/u/.config/tarvik/Tarvik.ini");
  ShowAboutBox(box, "/opt/Тарвик/Tarvik.ini");
  const QString expected = QStringLiteral("Версия 1.02  [17.08.2007]");
  EXPECT_EQ(box.Seen, (std::vector<QString>{expected, expected}));

  // The description stays whole; the settings file follows it, named anew each time.
  QStringList description;
  for (const char* line : ExpectedLines) description << QString::fromUtf8(line);
  const auto withSettings = [&](const char* path) {
    return description + QStringList{QStringLiteral("Настройки хранятся в файле :"), QString::fromUtf8(path)};
  };
  // Both showings hold 46 lines: the 44 of the description, the heading and the path. A second
  // showing that added to the first one's text would have 48 and still name the old path.
  ASSERT_EQ(box.Memo.size(), 2u);
  EXPECT_EQ(box.Memo[0], withSettings("  /home/u/.config/tarvik/Tarvik.ini"));
  EXPECT_EQ(box.Memo[1], withSettings("  /opt/Тарвик/Tarvik.ini"));
}

TEST_F(AboutBoxTest, ClickOnTheAddressOpensItAndLeavesTheBoxOpen) {
  bool openAfterClick = false;
  // Queued before ShowAboutBox blocks, and run by its event loop. The state is noted between the
  // two clicks, since after OK the box is closed whatever the link did.
  QTimer::singleShot(0, &Box, [&] {
    QTest::mouseClick(Box.Label3, Qt::LeftButton);
    openAfterClick = Box.isVisible() && Box.isModal();
    QTest::mouseClick(Box.OKButton, Qt::LeftButton);
  });
  bool timedOut = false;
  // Ends the modal loop after 10 seconds if the clicks did not, so the test fails instead of
  // hanging. With Box as its context the call is dropped when Box is destroyed earlier.
  QTimer::singleShot(10000, &Box, [&] {
    timedOut = Box.isVisible();
    Box.done(QDialog::Rejected);
  });
  ShowAboutBox(Box, "/tmp/Tarvik.ini");
  EXPECT_FALSE(timedOut);
  EXPECT_TRUE(openAfterClick);
  EXPECT_EQ(Box.result(), QDialog::Accepted);
  ASSERT_EQ(Calls.size(), 1u);
  EXPECT_TRUE(Calls[0].ShowMessages);
  EXPECT_EQ(Calls[0].Owner, &Box);
  EXPECT_EQ(Calls[0].Document, "https://tarvik.example.org/");
  EXPECT_EQ(Calls[0].ShowCommand, 5);
}

TEST(AboutBoxLayout, TextFitsAndTheTitleLiesAboveItsGreyEdge) {
  struct Shown final : TAboutBox {
    using TAboutBox::TAboutBox;
    // Has to be set before ShowAboutBox, since calling an empty std::function throws.
    std::function<void()> Check;
    int ShowModalResult() override {
      show();
      Check();
      hide();
      return QDialog::Accepted;
    }
  } box{OpenDocumentFunction{}};
  box.Check = [&box] {
    EXPECT_EQ(box.windowTitle(), QStringLiteral("About"));
    EXPECT_EQ(box.size(), QSize(297, 290));
    for (QLabel* label : {box.ProductName, box.Label1, box.Version, box.Copyright, box.Label3}) {
      SCOPED_TRACE(label->objectName().toStdString());
      // A label smaller than its size hint would cut off part of its text.
      EXPECT_GE(label->width(), label->sizeHint().width());
      EXPECT_GE(label->height(), label->sizeHint().height());
      EXPECT_TRUE(box.Panel1->rect().contains(label->geometry()));
    }
    EXPECT_TRUE(box.rect().contains(box.Panel1->geometry()));
    EXPECT_TRUE(box.rect().contains(box.OKButton->geometry()));
    EXPECT_EQ(box.Label1->pos() - box.ProductName->pos(), QPoint(2, 1));
    // Qt paints later children over earlier ones, so Label1 has to follow the grey ProductName in
    // the list; the grey then shows as an edge up and to the left.
    const QObjectList& stack = box.Panel1->children();
    EXPECT_GT(stack.indexOf(box.Label1), stack.indexOf(box.ProductName));
    EXPECT_EQ(box.ProductName->palette().color(QPalette::WindowText), QColor(0x80, 0x80, 0x80));
    EXPECT_EQ(box.Memo1->geometry(), QRect(2, 112, 277, 127));
  };
  ShowAboutBox(box, "/tmp/Tarvik.ini");
}

}  // namespace
}  // namespace tarvik
