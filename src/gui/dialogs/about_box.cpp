/*
 * Builds a modal box of fixed size with the program's name, picture, version, a clickable web
 * address and a read-only description. The description is put together once from fixed lines and
 * two lines derived from the table of formats, then shared by later callers. ShowAboutBox
 * refreshes the version label and the memo, then blocks in ShowModalResult until the box closes. A
 * click on the address arrives through the event filter and leaves through the function given to
 * the constructor, so the box itself does not know how an address is opened.
 */
#include "gui/dialogs/about_box.h"

#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <algorithm>

#include "gui/widgets/qt_helpers.h"
#include "imaging/file_kind.h"
#include "util/strings.h"
#include "util/version.h"

namespace tarvik {
namespace {

QString VersionCaption() { return QStringLiteral("Версия ") + QString::fromUtf8(ProgramVersionText); }

// In pixels, matching the fixed geometry in the constructor: the panel's 281 plus 8 on either side
// make 297, and the button's lower edge at 260 + 25 = 285 leaves 5 below it.
constexpr int ClientWidth = 297;
constexpr int ClientHeight = 290;
constexpr int BoxFontPoints = 8;
constexpr int TitleFontPoints = 12;

// A label at its designed place, grown where the face in use draws its text wider or taller.
QLabel* MakePlacedLabel(QWidget* parent, const char* name, const QString& caption, QRect designed, const QFont& font) {
  QLabel* label = MakeLabel(parent, name, caption);
  // The font must be set before the size hint is asked for, because the hint is measured with it.
  // The position stays as designed and the size can only grow: a label designed 93 wide whose text
  // needs 110 becomes 110 wide.
  label->setFont(font);
  label->setGeometry(designed);
  const QSize hint = label->sizeHint();
  label->resize(std::max(designed.width(), hint.width()), std::max(designed.height(), hint.height()));
  return label;
}

void SetTextColor(QWidget* widget, const QColor& color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, color);
  widget->setPalette(palette);
}

// The program's picture: a sheet cut into a grid of parts.
QPixmap ProgramPicture(QSize size) {
  QPixmap pixmap(size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  // For the 49 x 73 icon the sheet is 45 x 69, which gives parts of (45 - 3) / 2 = 21 by (69 - 6)
  // / 3 = 21 pixels, so they come out square.
  const QRect sheet(2, 2, size.width() - 4, size.height() - 4);
  constexpr int columns = 2;
  constexpr int rows = 3;
  constexpr int gap = 3;
  const int partWidth = (sheet.width() - gap * (columns - 1)) / columns;
  const int partHeight = (sheet.height() - gap * (rows - 1)) / rows;
  const QColor colours[] = {QColor(0x3a, 0x7b, 0xd5), QColor(0x5c, 0xb8, 0x5c), QColor(0xe8, 0xa2, 0x3b)};
  for (int column = 0; column < columns; ++column) {
    for (int row = 0; row < rows; ++row) {
      const QRect part(sheet.left() + column * (partWidth + gap), sheet.top() + row * (partHeight + gap), partWidth,
                       partHeight);
      // Column plus row shifts the colour by one at each step, so parts that share an edge differ:
      // the first column runs 0, 1, 2 and the second 1, 2, 0.
      painter.fillRect(part, colours[(column + row) % 3]);
      painter.setPen(QColor(0x40, 0x40, 0x40));
      // A one-pixel pen draws the right and bottom lines one pixel outside the rectangle, so it is
      // shrunk by one to keep the outline on the part.
      painter.drawRect(part.adjusted(0, 0, -1, -1));
    }
  }
  return pixmap;
}

void SetMemoLines(QPlainTextEdit& memo, const std::vector<std::string>& lines) {
  QStringList text;
  for (const std::string& line : lines) text << QString::fromStdString(line);
  // setPlainText replaces the whole content, so filling the memo again does not pile up lines.
  memo.setPlainText(text.join(u'\n'));
}

}  // namespace

std::vector<std::string> FormatsReadLines() {
  std::vector<std::string> names;
  for (const FileFormat& format : FileFormats()) {
    // Formats without a row reader are left out, and a name that occurs in several table entries
    // counts once. The order is that of the table.
    if (format.OpenRows && std::find(names.begin(), names.end(), format.Name) == names.end()) {
      names.push_back(format.Name);
    }
  }
  const int count = static_cast<int>(names.size());
  // "1 формат", "2 формата", "5 форматов", "21 формат"...
  const int last = count % 10;
  // Russian takes the last digit for the noun's form except from 11 to 14: 21 gives "формат" and
  // 22 "формата", but 11 and 12 give "форматов". The verb is singular just where the noun is.
  const bool teen = count % 100 >= 11 && count % 100 <= 14;
  const char* noun = !teen && last == 1 ? " формат :" : !teen && last >= 2 && last <= 4 ? " формата :" : " форматов :";
  const char* verb = !teen && last == 1 ? "поддерживается " : "поддерживаются ";
  std::string list;
  for (int i = 0; i < count; ++i) {
    // The last name is joined with " и " and the ones before it with commas, so three names read
    // "A, B и C" and a single name gets no separator.
    if (i > 0) list += i + 1 == count ? " и " : ", ";
    list += names[static_cast<std::size_t>(i)];
  }
  return {std::string("В данной версии ") + verb + IntToStr(count) + noun, "  " + list + "."};
}

const std::vector<std::string>& AboutDescriptionLines() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // and the table of formats is read once for it.
  static const std::vector<std::string> lines = [] {
    const std::vector<std::string> formats = FormatsReadLines();
    return std::vector<std::string>{
        "Tarvik.exe",
        "==========",
        "",
        "Программа предназначена для",
        "нарезки графических файлов",
        "на части и их склейки, ",
        "если нужно.",
        "",
        "",
        formats[0],
        formats[1],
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
        std::string(AboutCreditLine) + ".",
        AboutSecondWebAddress,
        AboutWebAddress,
        "",
    };
  }();
  return lines;
}

TAboutBox::TAboutBox(OpenDocumentFunction openDocument, QWidget* parent)
    : QDialog(parent), OpenDocument_(std::move(openDocument)) {
  setObjectName(QStringLiteral("AboutBox"));
  setWindowTitle(QStringLiteral("About"));
  // CustomizeWindowHint switches off the default title bar hints, so just the ones named here
  // apply.
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                 Qt::CustomizeWindowHint);
  QFont boxFont = font();
  boxFont.setPointSize(BoxFontPoints);
  setFont(boxFont);

  // The widgets below are children of the panel or of the box, and Qt deletes them with it; the
  // member pointers do not own them.
  Panel1 = new QFrame(this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  // A lowered outer and a raised inner bevel: an etched groove.
  Panel1->setFrameStyle(QFrame::Box | QFrame::Sunken);
  Panel1->setLineWidth(1);
  Panel1->setGeometry(8, 8, 281, 241);

  ProgramIcon = new QLabel(Panel1);
  ProgramIcon->setObjectName(QStringLiteral("ProgramIcon"));
  ProgramIcon->setGeometry(8, 8, 49, 73);
  ProgramIcon->setScaledContents(true);
  ProgramIcon->setPixmap(ProgramPicture(ProgramIcon->size()));

  QFont titleFont = boxFont;
  titleFont.setPointSize(TitleFontPoints);
  titleFont.setBold(true);
  ProductName = MakePlacedLabel(Panel1, "ProductName", QStringLiteral("Tarvik.exe"), QRect(88, 16, 93, 20), titleFont);
  SetTextColor(ProductName, QColor(0x80, 0x80, 0x80));
  // Created after ProductName so it lies above it (labels draw no background): the grey
  // text shows as an edge up and to the left of the dark one.
  Label1 = MakePlacedLabel(Panel1, "Label1", QStringLiteral("Tarvik.exe"), QRect(90, 17, 93, 20), titleFont);

  Version = MakePlacedLabel(Panel1, "Version", VersionCaption(), QRect(64, 56, 125, 13), boxFont);
  Copyright = MakePlacedLabel(Panel1, "Copyright", QString::fromUtf8(AboutCreditLine), QRect(8, 80, 218, 13), boxFont);
  QFont linkFont = boxFont;
  linkFont.setUnderline(true);
  Label3 = MakePlacedLabel(Panel1, "Label3", QString::fromUtf8(AboutWebAddress), QRect(8, 96, 134, 13), linkFont);
  SetTextColor(Label3, QColor(0x00, 0x00, 0xff));
  Label3->setCursor(Qt::PointingHandCursor);
  // A QLabel has no clicked signal, so the box watches the label's events and eventFilter picks
  // out the click.
  Label3->installEventFilter(this);

  Memo1 = new QPlainTextEdit(Panel1);
  Memo1->setObjectName(QStringLiteral("Memo1"));
  // Leaves two pixels of the 281 x 241 panel free at the left, right and bottom, so the memo does
  // not cover the frame's bevel.
  Memo1->setGeometry(2, 112, 277, 127);
  Memo1->setReadOnly(true);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // Fixed colours keep the text black on white whatever the system's theme sets.
  QPalette memoPalette = Memo1->palette();
  memoPalette.setColor(QPalette::Base, Qt::white);
  memoPalette.setColor(QPalette::Text, Qt::black);
  Memo1->setPalette(memoPalette);
  SetMemoLines(*Memo1, AboutDescriptionLines());

  OKButton = new QPushButton(QStringLiteral("OK"), this);
  OKButton->setObjectName(QStringLiteral("OKButton"));
  OKButton->setGeometry(111, 260, 75, 25);
  OKButton->setDefault(true);
  connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);

  setFixedSize(ClientWidth, ClientHeight);
  // At the screen's centre, not over the window that owns it.
  CentreOnScreen(*this);
}

int TAboutBox::ShowModalResult() { return exec(); }

void TAboutBox::SetSettingsFile(const std::string& settingsFile) {
  // Works on a copy: the shared description stays as it is, and each call starts from it again, so
  // the settings lines appear once however often the box is shown.
  std::vector<std::string> lines = AboutDescriptionLines();
  lines.push_back("Настройки хранятся в файле :");
  lines.push_back("  " + settingsFile);
  SetMemoLines(*Memo1, lines);
}

void TAboutBox::Label3Click() {
  // An empty function makes the click do nothing. The address is taken from the label, so what
  // opens is what the user sees; the result is not used, and true asks the handler to show its own
  // messages.
  if (OpenDocument_) OpenDocument_(true, this, Label3->text().toStdString(), ShowCommandShow);
}

bool TAboutBox::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Label3 && event->type() == QEvent::MouseButtonRelease) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    // The position is relative to the label, so a press that is dragged off it before the button
    // is let go opens nothing.
    if (mouse->button() == Qt::LeftButton && Label3->rect().contains(mouse->position().toPoint())) {
      Label3Click();
      return true;
    }
  }
  // Other events go on to QDialog, and the label still handles them as usual.
  return QDialog::eventFilter(watched, event);
}

void ShowAboutBox(TAboutBox& aboutBox, const std::string& settingsFile) {
  aboutBox.Version->setText(VersionCaption());
  // The label was sized for the text it had at construction, so it is fitted again after the text
  // is set.
  aboutBox.Version->adjustSize();
  aboutBox.SetSettingsFile(settingsFile);
  // Returns after the box is closed. The result is dropped, since OK and the close box mean the
  // same here.
  aboutBox.ShowModalResult();
}

}  // namespace tarvik
