#include "gui/form1.h"
#include "gui/form1_runs.h"

#include "gui/widgets/qt_helpers.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCursor>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPalette>
#include <QScreen>
#include <QShortcut>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "cutting/cut_engine.h"
#include "cutting/cut_log.h"
#include "cutting/cut_plan.h"
#include "cutting/cut_report.h"
#include "cutting/run_target.h"
#include "gui/dialogs/about_box.h"
#include "gui/dialogs/dlg_delay.h"
#include "gui/dialogs/dlg_res.h"
#include "gui/dialogs/dlg_set.h"
#include "gui/file_pickers.h"
#include "gui/guarded.h"
#include "gui/widgets/elided_label.h"
#include "gui/widgets/image_view.h"
#include "gui/widgets/layout_mnemonics.h"
#include "gui/widgets/spin_edit.h"
#include "imaging/jpeg_blocks.h"
#include "imaging/jpeg_image.h"
#include "imaging/picture.h"
#include "settings/ini_file.h"
#include "settings/settings.h"
#include "settings/settings_location.h"
#include "settings/window_memory.h"
#include "sticking/stick_engine.h"
#include "sticking/stick_report.h"
#include "sticking/stick_to_file.h"
#include "util/app_dir.h"
#include "util/date_time.h"
#include "util/error.h"
#include "util/files.h"
#include "util/program_texts.h"
#include "util/strings.h"
#include "util/version.h"

namespace tarvik {
namespace {

constexpr const char* ImageFilter = "jpg-файлы|*.jpg|bmp-файлы|*.bmp";
// The formats the program reads beyond the two above, in the order of their filters.
constexpr const char* MoreFormatsFilter = "png-файлы|*.png|tiff-файлы|*.tif;*.tiff|webp-файлы|*.webp";
// Names on Linux are matched with their letter case: both spellings are listed.
constexpr const char* AllPicturesFilter =
    "Все изображения|*.jpg;*.JPG;*.jpeg;*.JPEG;*.bmp;*.BMP;*.png;*.PNG;*.tif;*.TIF;*.tiff;*.TIFF;*.webp;*.WEBP;"
    "*.ico;*.ICO;*.wmf;*.WMF;*.emf;*.EMF";

// The save dialog's filter for a stick's result in a format.
int SaveFilterIndex(StickFormat format) {
  switch (format) {
    case StickFormat::Bmp: return 2;
    case StickFormat::Png: return 3;
    case StickFormat::Tiff: return 4;
    case StickFormat::Webp: return 5;
    default: return 1;
  }
}
constexpr const char* LogFilter = "INI-файлы|*.ini|Все файлы|*.*";
constexpr const char* LogTitle = "Выберите LOG-файл";
constexpr int StartLeft = 2;
constexpr int StartTop = 2;
// Of a remembered window, at least this much must lie on a screen for it to come back there.
constexpr int VisibleWidth = 100;
constexpr int VisibleHeight = 40;
// The widest a recent file's line in "Последние" gets, in pixels.
constexpr int RecentWidth = 520;

// The picture the control holds before any image: 20 by 20, a grey frame on white.
Picture PlaceholderPicture() {
  Bitmap bitmap(20, 20);
  for (int y = 0; y < bitmap.Height(); ++y) {
    std::uint8_t* row = bitmap.Row(y);
    for (int x = 0; x < bitmap.Width(); ++x) {
      const bool edge = x == 0 || y == 0 || x == bitmap.Width() - 1 || y == bitmap.Height() - 1;
      const std::uint8_t level = edge ? 128 : 255;
      row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = level;
    }
  }
  return Picture::FromBitmap(std::move(bitmap));
}

QFrame* MakePanel(const char* name, QWidget* parent, QFrame::Shadow shadow, int lineWidth) {
  auto* panel = new QFrame(parent);
  panel->setObjectName(QString::fromLatin1(name));
  panel->setFrameStyle(QFrame::Panel | shadow);
  panel->setLineWidth(lineWidth);
  return panel;
}

// Where the open dialog starts before any image was opened: the user's pictures, else home.
std::string PicturesFolder() {
  for (const auto location : {QStandardPaths::PicturesLocation, QStandardPaths::HomeLocation}) {
    const QString folder = QStandardPaths::writableLocation(location);
    if (!folder.isEmpty() && QFileInfo(folder).isDir()) return S(folder) + "/";
  }
  return {};
}

QAction* MakeAction(const char* name, const QString& text, QObject* parent) {
  auto* action = new QAction(text, parent);
  action->setObjectName(QString::fromLatin1(name));
  return action;
}

// What follows the info line of a picture whose file is damaged.
constexpr const char* DamagedFileRowsNote = "   Файл повреждён: данные кончаются на строке %s из %s, ниже - чёрное";
constexpr const char* DamagedFileEndNote = "   Файл повреждён: данные кончаются раньше картинки";
constexpr const char* DamagedJpegNote = "   Файл повреждён: ошибок в данных JPEG - %s (первая: %s)";

// What the info line adds for a picture whose file is damaged: where its data ends, or what
// libjpeg got past in it. Empty for a sound file.
std::string DamageNote(const Picture& picture) {
  if (picture.Kind() != GraphicKind::Bitmap && picture.Kind() != GraphicKind::Jpeg) return {};
  const Bitmap& shown = picture.AsBitmap();
  if (shown.DataEnd()) {
    const int rows = std::min<long long>(std::int64_t{shown.DataRows()} * picture.Scale(), picture.FullHeight());
    if (rows < picture.FullHeight()) {
      return FormatMessage(FormatMessage(DamagedFileRowsNote, IntToStr(rows)), IntToStr(picture.FullHeight()));
    }
    return DamagedFileEndNote;
  }
  const JpegImage* jpeg = picture.Jpeg();
  if (jpeg && jpeg->Warnings().Count > 0) {
    return FormatMessage(FormatMessage(DamagedJpegNote, IntToStr(jpeg->Warnings().Count)), jpeg->Warnings().First);
  }
  return {};
}

// The picture info line of an opened file, with what is shown of it and what is damaged in it.
std::string OpenedInfoLine(const PictureOpener::Result& result) {
  std::string info = PictureInfoLine(result.Height, result.Width, result.FileSize);
  if (!result.Shown) return info;
  if (result.Shown->IsPreview()) info += TForm1::PreviewNote + IntToStr(result.Shown->Scale());
  return info + DamageNote(*result.Shown);
}

// Whether a frame of this place and size shows enough on one of the screens to be taken hold of.
bool OnSomeScreen(const QRect& frame) {
  for (const QScreen* screen : QGuiApplication::screens()) {
    const QRect seen = frame & screen->availableGeometry();
    if (seen.width() >= VisibleWidth && seen.height() >= VisibleHeight) return true;
  }
  return false;
}

}  // namespace

TForm1::TForm1(Questions& questions, std::string exePath, QWidget* parent)
    : QMainWindow(parent), Questions_(questions), ExePath_(std::move(exePath)) {
  setObjectName(QStringLiteral("Form1"));
  // Before the window's own filter, which must see every key first (Alt alone opens the menu).
  qApp->installEventFilter(new LayoutMnemonics(this));
  setWindowTitle(QStringLiteral("Нарезка и склейка графических файлов"));
  QFont font = this->font();
  font.setPixelSize(11);
  setFont(font);
  BuildLayout();
  BuildMenu();
  // The outer 500 by 388 of the layout, less the frame the window manager adds.
  resize(492, 361);
  CentreOnScreen(*this);

  Opener_ = new PictureOpener(this);
  connect(Opener_, &PictureOpener::Progress, this,
          [this](int percent) { Label_Progress->setText(QString::number(percent) + QStringLiteral(" %")); });
  connect(Opener_, &PictureOpener::Finished, this, [this](const std::shared_ptr<const PictureOpener::Result>& result) {
    Questions* handed = std::exchange(HandedNotices_, nullptr);
    RunGuarded(handed ? *handed : Questions_, [&] { PictureOpened(*result); });
  });
  std::int64_t screenPixels = std::int64_t{1920} * 1080;
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QSize size = screen->size() * screen->devicePixelRatio();
    screenPixels = std::max(screenPixels, std::int64_t{size.width()} * size.height());
  }
  PreviewPixels = 4 * screenPixels;

  OD1.Filter = std::string(AllPicturesFilter) + "|" + ImageFilter + "|" + MoreFormatsFilter;
  OD1.FilterIndex = 1;
  SD1.Filter = std::string(ImageFilter) + "|" + MoreFormatsFilter;
  SD1.FilterIndex = 1;
  setAcceptDrops(true);

  RunGuarded(Questions_, [this] { FormCreate(); });
  RunGuarded(Questions_, [this] { RestoreWindow(); });
  UpdateCutCommands();
}

TForm1::~TForm1() = default;

void TForm1::BuildLayout() {
  auto* client = new QWidget(this);
  client->setObjectName(QStringLiteral("Form1Client"));
  setCentralWidget(client);
  auto* column = new QVBoxLayout(client);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(BuildPathLines(client));
  column->addWidget(BuildCommandBar(client));
  column->addWidget(BuildViewArea(client), 1);

  Panel1 = MakePanel("Panel1", client, QFrame::Sunken, 1);
  Panel1->setFixedHeight(20);
  CB_NotView_Picture = new QCheckBox(QStringLiteral("Не показывать картинку ..."), Panel1);
  CB_NotView_Picture->setObjectName(QStringLiteral("CB_NotView_Picture"));
  CB_NotView_Picture->setGeometry(8, 0, 209, 17);
  CB_NotView_Picture->setChecked(false);
  column->addWidget(Panel1);

  MainStopKey_ = MakeStopKey(this);
  setTabOrder(CB_NotView_Picture, SE_dH_part);
  setTabOrder(SE_dH_part, SE_dW_part);

  connect(SpeedButton2, &QToolButton::clicked, this, [this] { Guarded(&TForm1::SpeedButton2Click); });
  connect(CB_NotView_Picture, &QCheckBox::clicked, this, [this] { Guarded(&TForm1::CB_NotView_PictureClick); });
  connect(ImageMain, &ImageView::MouseDown, this, [this](Qt::MouseButton button, int x, int y) {
    RunGuarded(Questions_, [&] { ImageMainMouseDown(button, x, y); });
  });
  connect(ImageMain, &ImageView::MouseMove, this,
          [this](int x, int y) { RunGuarded(Questions_, [&] { ImageMainMouseMove(x, y); }); });
  connect(ImageMain, &ImageView::MouseUp, this, [this] { Guarded(&TForm1::ImageMainMouseUp); });
  connect(ImageMain, &ImageView::ZoomAsked, this,
          [this](double steps, QPoint anchor) { RunGuarded(Questions_, [&] { ImageMainZoom(steps, anchor); }); });
}

QFrame* TForm1::BuildPathLines(QWidget* client) {
  Panel2 = MakePanel("Panel2", client, QFrame::Sunken, 2);
  Panel2->setFixedHeight(30);
  auto* pathLines = new QVBoxLayout(Panel2);
  pathLines->setContentsMargins(2, 2, 2, 2);
  pathLines->setSpacing(0);
  Label_FN_name = new ElidedLabel(QStringLiteral("..."), Panel2);
  Label_FN_name->setObjectName(QStringLiteral("Label_FN_name"));
  Label_FN_attr = MakeLabel(Panel2, "Label_FN_attr", QStringLiteral("..."));
  for (QLabel* label : {Label_FN_name, Label_FN_attr}) {
    label->setFixedHeight(13);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setTextFormat(Qt::PlainText);
    pathLines->addWidget(label);
  }
  return Panel2;
}

// Fixed positions on the left, the progress label against the right edge.
QFrame* TForm1::BuildCommandBar(QWidget* client) {
  Panel4 = MakePanel("Panel4", client, QFrame::Raised, 1);
  Panel4->setFixedHeight(26);
  auto* bar = new QHBoxLayout(Panel4);
  bar->setContentsMargins(0, 0, 2, 0);
  bar->setSpacing(0);
  auto* commands = new QWidget(Panel4);
  commands->setObjectName(QStringLiteral("CommandBar"));
  SpeedButton2 = new QToolButton(commands);
  SpeedButton2->setObjectName(QStringLiteral("SpeedButton2"));
  SpeedButton2->setText(QStringLiteral("Разделить на части"));
  SpeedButton2->setFocusPolicy(Qt::NoFocus);
  SE_dH_part = new SpinEdit(commands);
  SE_dH_part->setObjectName(QStringLiteral("SE_dH_part"));
  SE_dH_part->setValue(2);
  Label3 = MakeLabel(commands, "Label3", QStringLiteral("по вертикали   на "));
  SE_dW_part = new SpinEdit(commands);
  SE_dW_part->setObjectName(QStringLiteral("SE_dW_part"));
  SE_dW_part->setValue(2);
  for (SpinEdit* counts : {SE_dH_part, SE_dW_part}) {
    connect(counts, &QSpinBox::valueChanged, this, [this] { Guarded(&TForm1::UpdateGridOverlay); });
  }
  Label4 = MakeLabel(commands, "Label4", QStringLiteral("по горизонтали"));
  // The designed positions, pushed right only where this font's text would not fit.
  SpeedButton2->setGeometry(4, 2, std::max(121, SpeedButton2->sizeHint().width()), 22);
  SE_dH_part->setGeometry(std::max(136, SpeedButton2->x() + SpeedButton2->width() + 11), 2, 57, 22);
  Label3->adjustSize();
  Label3->move(std::max(198, SE_dH_part->x() + SE_dH_part->width() + 5), 7);
  SE_dW_part->setGeometry(std::max(296, Label3->x() + Label3->width() + 2), 2, 57, 22);
  Label4->adjustSize();
  Label4->move(std::max(357, SE_dW_part->x() + SE_dW_part->width() + 4), 7);
  commands->setFixedSize(Label4->x() + Label4->width() + 8, 26);
  bar->addWidget(commands);
  bar->addStretch(1);
  Label_Progress = MakeLabel(Panel4, "Label_Progress", QStringLiteral("0 %"));
  Label_Progress->setFixedHeight(22);
  // As wide as the widest text it shows, so a growing percentage never widens the window.
  Label_Progress->setFixedWidth(Label_Progress->fontMetrics().horizontalAdvance(QStringLiteral("100.0 %")) + 8);
  Label_Progress->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  Label_Progress->setAutoFillBackground(true);
  bar->addWidget(Label_Progress, 0, Qt::AlignVCenter);
  return Panel4;
}

// The only part that grows with the window.
QFrame* TForm1::BuildViewArea(QWidget* client) {
  Panel3 = MakePanel("Panel3", client, QFrame::Sunken, 2);
  Panel3->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  ImageMain = new ImageView(Panel3);
  ImageMain->setObjectName(QStringLiteral("ImageMain"));
  ImageMain->setToolTip(QStringLiteral("Двигать картинку можно с помощью левой кнопки мышки ..."));
  ImageMain->SetPicture(PlaceholderPicture());
  ImageMain->move(StartLeft, StartTop);
  ImageMain->hide();
  return Panel3;
}

void TForm1::BuildMenu() {
  MainMenu1 = menuBar();
  MainMenu1->setObjectName(QStringLiteral("MainMenu1"));

  Afqk1 = MainMenu1->addMenu(QStringLiteral("&Нарезка"));
  Afqk1->setObjectName(QStringLiteral("Afqk1"));
  N1 = MakeAction("N1", QStringLiteral("&Открыть графический файл"), this);
  N1->setShortcut(QKeySequence::Open);
  N8 = MakeAction("N8", QStringLiteral("&Разделить на части"), this);
  Afqk1->addAction(N1);
  Afqk1->addAction(N8);

  N2 = MainMenu1->addMenu(QStringLiteral("&Картинка"));
  N2->setObjectName(QStringLiteral("N2"));
  AutoSize1 = MakeAction("AutoSize1", QStringLiteral("&AutoSize"), this);
  AutoSize1->setCheckable(true);
  AutoSize1->setChecked(true);
  Stretch1 = MakeAction("Stretch1", QStringLiteral("&Stretch"), this);
  Stretch1->setCheckable(true);
  Stretch1->setChecked(false);
  Fit1 = MakeAction("Fit1", QStringLiteral("По &размеру окна"), this);
  Fit1->setCheckable(true);
  Fit1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_0));
  N7 = MakeAction("N7", QStringLiteral("в &исходную позицию"), this);
  N2->addAction(AutoSize1);
  N2->addAction(Stretch1);
  N2->addAction(Fit1);
  N6 = N2->addSeparator();
  N6->setObjectName(QStringLiteral("N6"));
  N2->addAction(N7);
  N2->addSeparator();
  ZoomIn1 = MakeAction("ZoomIn1", QStringLiteral("&Крупнее"), this);
  // Ctrl and "=" too: "+" takes Shift on most keyboards.
  ZoomIn1->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)});
  ZoomOut1 = MakeAction("ZoomOut1", QStringLiteral("&Мельче"), this);
  ZoomOut1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Minus));
  ActualSize1 = MakeAction("ActualSize1", QStringLiteral("Масштаб 1:&1"), this);
  ActualSize1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_1));
  N2->addAction(ZoomIn1);
  N2->addAction(ZoomOut1);
  N2->addAction(ActualSize1);
  N2->addSeparator();
  // The cut's lines over the picture, where the current counts and settings would cut it.
  ShowGrid1 = MakeAction("ShowGrid1", QStringLiteral("&Сетка нарезки"), this);
  ShowGrid1->setCheckable(true);
  ShowGrid1->setChecked(true);
  N2->addAction(ShowGrid1);
  N2->addSeparator();
  Recent1 = N2->addMenu(QStringLiteral("&Последние"));
  Recent1->setObjectName(QStringLiteral("Recent1"));
  // Filled as it opens, so files gone since show as such and a run holds them back.
  connect(Recent1, &QMenu::aboutToShow, this, &TForm1::FillRecentMenu);

  N5 = MainMenu1->addMenu(QStringLiteral("&Склейка"));
  N5->setObjectName(QStringLiteral("N5"));
  LOG1 = MakeAction("LOG1", QStringLiteral("&Открыть LOG-файл"), this);
  LOG1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
  N5->addAction(LOG1);

  // Top items that are commands themselves.
  N3 = MakeAction("N3", QStringLiteral("Н&астройка"), this);
  N4 = MakeAction("N4", QStringLiteral("?"), this);
  N4->setShortcut(QKeySequence::HelpContents);
  MainMenu1->addAction(N3);
  MainMenu1->addAction(N4);

  const std::pair<QAction*, void (TForm1::*)()> bindings[] = {
      {N1, &TForm1::N1Click},
      {N8, &TForm1::SpeedButton2Click},
      {AutoSize1, &TForm1::AutoSize1Click},
      {Stretch1, &TForm1::Stretch1Click},
      {N7, &TForm1::N7Click},
      {Fit1, &TForm1::Fit1Click},
      {ZoomIn1, &TForm1::ZoomIn1Click},
      {ZoomOut1, &TForm1::ZoomOut1Click},
      {ActualSize1, &TForm1::ActualSize1Click},
      {ShowGrid1, &TForm1::UpdateGridOverlay},
      {LOG1, &TForm1::LOG1Click},
      {N3, &TForm1::N3Click},
      {N4, &TForm1::N4Click},
  };
  for (const auto& [action, handler] : bindings) {
    connect(action, &QAction::triggered, this, [this, handler = handler] { Guarded(handler); });
  }
  // The menu from the keyboard: F10, or Alt pressed and let go alone (the style in use here
  // does not do it itself).
  auto* menuKey = new QShortcut(QKeySequence(Qt::Key_F10), this);
  connect(menuKey, &QShortcut::activated, this, &TForm1::OpenMenuFromKeyboard);
  qApp->installEventFilter(this);
}

void TForm1::OpenMenuFromKeyboard() {
  if (Running_) return;
  MainMenu1->setFocus(Qt::ShortcutFocusReason);
  // A menu closed before may leave its item current, and setting it again would do nothing.
  MainMenu1->setActiveAction(nullptr);
  MainMenu1->setActiveAction(Afqk1->menuAction());
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  const auto* widget = qobject_cast<QWidget*>(watched);
  if (!widget || widget->window() != this) return QMainWindow::eventFilter(watched, event);
  if (event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    AltAlone_ = key->key() == Qt::Key_Alt && (key->modifiers() & ~Qt::AltModifier) == Qt::NoModifier &&
                !key->isAutoRepeat();
  } else if (event->type() == QEvent::KeyRelease) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Alt && AltAlone_ && !key->isAutoRepeat()) {
      AltAlone_ = false;
      if (!QApplication::activePopupWidget()) QTimer::singleShot(0, this, &TForm1::OpenMenuFromKeyboard);
    }
  } else if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::FocusOut) {
    AltAlone_ = false;
  }
  return QMainWindow::eventFilter(watched, event);
}

QShortcut* TForm1::MakeStopKey(QWidget* window) {
  // Enabled only while a run works, so Esc closes a dialog or the result list as ever otherwise.
  auto* key = new QShortcut(QKeySequence(Qt::Key_Escape), window);
  key->setContext(Qt::WindowShortcut);
  key->setEnabled(Running_);
  connect(key, &QShortcut::activated, this, &TForm1::StopRun);
  return key;
}

void TForm1::Guarded(void (TForm1::*handler)()) {
  RunGuarded(Questions_, [this, handler] { (this->*handler)(); });
}

void TForm1::SetCompanions(TDlgSet* dlgSet, TAboutBox* aboutBox, TDlg_Res* dlgRes, TDlg_Delay* dlgDelay) {
  if (dlgRes != Dlg_Res) {
    delete ResultListStopKey_;
    if (dlgRes) ResultListStopKey_ = MakeStopKey(dlgRes);
  }
  DlgSet = dlgSet;
  AboutBox = aboutBox;
  Dlg_Res = dlgRes;
  Dlg_Delay = dlgDelay;
}

const Picture& TForm1::ShownPicture() const { return ImageMain->CurrentPicture(); }

std::string TForm1::PictureInfoLine(int height, int width, long long fileSize) {
  return tarvik::PictureInfoLine(height, width, fileSize);
}

// Creation: fixes the settings file and stamps its [ABOUT] section.
void TForm1::FormCreate() {
  AppDir_ = FolderPart(ExePath_);
  // Decided once: a folder whose writability changes mid-run must not split the settings.
  SettingsFile_ = SettingsFileFor(AppDir_);
  const std::string settings = SettingsFile();
  MakeSettingsFolder(settings);
  const std::pair<const char*, std::string> stamp[] = {
      {"EXE", "Tarvik.exe"},
      {"About", "Cut and Stick graphics files"},
      {"Version", ProgramVersionText},
      {"Status", "Freeware"},
      {"(c)", AboutCreditLine},
      {"http", "tarvik.example.org"},
      {"Exec", DateTimeText(LocalNow())},
      {"FileName", ExePath_},
  };
  for (const auto& [key, value] : stamp) IniWriteString(settings, "ABOUT", key, value);
  ImageOpened_ = false;
  OD1.InitialFolder = PicturesFolder();
}

void TForm1::RestoreWindow() {
  const WindowMemory memory = ReadWindowMemory(SettingsFile());
  resize(memory.Width, memory.Height);
  if (memory.Left != NoWindowPosition && OnSomeScreen(QRect(memory.Left, memory.Top, memory.Width, memory.Height))) {
    move(memory.Left, memory.Top);
  } else {
    CentreOnScreen(*this);
  }
  if (memory.Maximized) setWindowState(windowState() | Qt::WindowMaximized);
  SE_dH_part->setValue(memory.Rows);
  SE_dW_part->setValue(memory.Columns);
  ShowGrid1->setChecked(memory.ShowGrid);
  // A folder gone since is not offered.
  if (!memory.OpenFolder.empty() && FolderExists(memory.OpenFolder)) OD1.InitialFolder = memory.OpenFolder;
  if (!memory.LogFolder.empty() && FolderExists(memory.LogFolder)) LastLogFolder_ = memory.LogFolder;
  RecentPictures_ = memory.RecentPictures;
  RecentLogs_ = memory.RecentLogs;
}

WindowMemory TForm1::RememberedNow() const {
  WindowMemory memory;
  // The place and size the window has when it is not maximised: a maximised one comes back so,
  // and goes back there when it is restored.
  const bool normal = !(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen));
  const QRect client = normal ? geometry() : normalGeometry();
  const QPoint frameOffset = geometry().topLeft() - frameGeometry().topLeft();
  if (!client.isEmpty()) {
    memory.Left = client.left() - frameOffset.x();
    memory.Top = client.top() - frameOffset.y();
    memory.Width = client.width();
    memory.Height = client.height();
  }
  memory.Maximized = windowState() & Qt::WindowMaximized;
  memory.Rows = SE_dH_part->Value();
  memory.Columns = SE_dW_part->Value();
  memory.ShowGrid = ShowGrid1->isChecked();
  memory.OpenFolder = OD1.InitialFolder;
  memory.LogFolder = LastCutLogFolder_.empty() ? LastLogFolder_ : LastCutLogFolder_;
  memory.RecentPictures = RecentPictures_;
  memory.RecentLogs = RecentLogs_;
  return memory;
}

void TForm1::RememberWindow() {
  // Kept for the session whatever the file does; a file that refuses it is told of at closing.
  try {
    MakeSettingsFolder(SettingsFile());
    WriteWindowMemory(SettingsFile(), RememberedNow());
  } catch (const Error&) {
  }
}

void TForm1::AddRecentFile(std::vector<std::string>& list, const std::string& path) {
  const std::vector<std::string> before = list;
  AddRecent(list, path);
  if (list != before) RememberWindow();
}

void TForm1::FillRecentMenu() {
  Recent1->clear();
  const auto add = [this](const std::string& path, bool log) {
    // A long path keeps its ends: the name and where the folders start.
    QString text = Recent1->fontMetrics().elidedText(Q(path), Qt::ElideMiddle, RecentWidth);
    QAction* item = Recent1->addAction(text.replace(QLatin1Char('&'), QStringLiteral("&&")));
    item->setToolTip(Q(path));
    item->setEnabled(!Running_ && FileExists(path));
    connect(item, &QAction::triggered, this, [this, path, log] {
      RunGuarded(Questions_, [&] {
        if (log) return StickRecentLog(path);
        if (!Running_) OpenImageFile(path);
      });
    });
  };
  for (const std::string& path : RecentPictures_) add(path, false);
  if (!RecentPictures_.empty() && !RecentLogs_.empty()) Recent1->addSeparator();
  for (const std::string& path : RecentLogs_) add(path, true);
  if (Recent1->isEmpty()) Recent1->addAction(QStringLiteral("(пусто)"))->setEnabled(false);
}

// Closing: stamps the time the program quit.
void TForm1::FormCloseQuery(bool& canClose) {
  canClose = true;
  MakeSettingsFolder(SettingsFile());
  IniWriteString(SettingsFile(), "ABOUT", "Quit", DateTimeText(LocalNow()));
  WriteWindowMemory(SettingsFile(), RememberedNow());
}

void TForm1::closeEvent(QCloseEvent* event) {
  bool canClose = true;
  // The close goes ahead even when the stamp cannot be written.
  if (Running_) {
    // The run is held inside this question; it stops at its next step once answered Yes.
    event->ignore();
    if (!CloseAfterRun_ && Questions_.Confirm(StopToCloseQuestion)) {
      CloseAfterRun_ = true;
      StopRequested_ = true;
    }
    return;
  }
  RunGuarded(Questions_, [&] { FormCloseQuery(canClose); });
  Opener_->Cancel();
  unsetCursor();
  event->accept();
  emit Closed();
}

void TForm1::MoveImageToStart() {
  ImageMain->SetTop(StartTop);
  ImageMain->SetLeft(StartLeft);
}

PictureLimits TForm1::WholePictureLimits() const {
  PictureLimits limits;
  const ReadLimits reading = ReadReadLimits(SettingsFile());
  limits.MaxPixels = reading.MaxPixels;
  limits.HeldPerFileByte = reading.HeldPerFileByte;
  limits.MemoryBytes = std::int64_t{1} << 30;
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages > 0 && pageSize > 0) limits.MemoryBytes = std::min(limits.MemoryBytes, std::int64_t{pages} * pageSize / 4);
  return limits;
}

void TForm1::StartOpen(const std::string& path, OpenPurpose purpose, bool headerOnly) {
  HandedNotices_ = nullptr;
  MoveImageToStart();
  OpenPurpose_ = purpose;
  PictureOpener::Request request{path, WholePictureLimits(), headerOnly};
  request.Limits.PreviewPixels = PreviewPixels;
  Opener_->Start(std::move(request));
  // The window's own cursor, not an override: it stays usable and a dialog keeps its arrow.
  setCursor(Qt::BusyCursor);
  Label_Progress->setText(QStringLiteral("0 %"));
  UpdateCutCommands();
}

void TForm1::UpdateCutCommands() {
  // During a run the button is the stop button, and the run brings its state back after it.
  if (Running_) return;
  const bool canCut = ImageOpened_ && !Opening();
  SpeedButton2->setEnabled(canCut);
  N8->setEnabled(canCut);
}

void TForm1::OpenFinished() {
  unsetCursor();
  Label_Progress->setText(OpenPurpose_ == OpenPurpose::StickResult ? QStringLiteral("100 %") : QStringLiteral("0 %"));
}

void TForm1::PictureOpened(const PictureOpener::Result& result) {
  OpenFinished();
  UpdateCutCommands();
  if (result.Failure) {
    // No empty placeholder square is left in the view by a first open that failed.
    if (ImagePath_.empty()) ImageMain->hide();
    std::rethrow_exception(result.Failure);
  }
  ImageMain->SetPicture(result.Shown ? *result.Shown : PlaceholderPicture());
  ShowAtDefaultScale();
  HeaderOnly_ = !result.Shown;
  ImagePath_ = result.Path;
  PictureWidth_ = result.Width;
  PictureHeight_ = result.Height;
  // A picture is cut into at most one part per pixel each way.
  SE_dH_part->setRange(1, std::max(1, result.Height));
  SE_dW_part->setRange(1, std::max(1, result.Width));
  Label_FN_name->setText(Q(result.Path));
  Label_FN_attr->setText(Q(OpenedInfoLine(result)));
  switch (OpenPurpose_) {
    case OpenPurpose::UserFile:
      ImageOpened_ = true;
      UpdateCutCommands();
      AddRecentFile(RecentPictures_, result.Path);
      break;
    case OpenPurpose::StickResult:
      ImageMain->show();
      SE_dW_part->setValue(StuckColumns_);
      SE_dH_part->setValue(StuckRows_);
      break;
    case OpenPurpose::ShowAgain: break;
  }
  UpdateGridOverlay();
}

// "Открыть графический файл": asks for an image and shows it.
void TForm1::N1Click() {
  const std::optional<std::string> chosen = Questions_.OpenFile(OD1);
  if (!chosen) return;
  OpenImageFile(*chosen);
}

void TForm1::OpenImageFile(const std::string& path) {
  // The next open dialog starts where this image is, whether or not the file loads.
  OD1.InitialFolder = FolderPart(path);
  OD1.FileName.clear();
  if (Dlg_Res) {
    Dlg_Res->Clear();
    Dlg_Res->hide();
  }
  ResetProgress();
  ImageMain->setVisible(!CB_NotView_Picture->isChecked());
  // A file that fails to load leaves the previous image, its name and ImageOpened as they were,
  // so a later cut never cuts the old picture under the failed file's name.
  StartOpen(path, OpenPurpose::UserFile, CB_NotView_Picture->isChecked());
}

namespace {

// The bytes of the one local file a drag carries, when the view opens its kind of picture.
// The path is taken percent-decoded to bytes, so a name that is no UTF-8 stays reachable.
std::optional<std::string> DroppedPicturePath(const QMimeData* mime) {
  if (!mime || !mime->hasUrls() || mime->urls().size() != 1) return std::nullopt;
  const QUrl url = mime->urls().front();
  if (!url.isLocalFile()) return std::nullopt;
  const std::string path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
  if (path.empty() || !Picture::KnowsExtension(path)) return std::nullopt;
  return path;
}

}  // namespace

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
  if (!Running_ && DroppedPicturePath(event->mimeData())) event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event) {
  const std::optional<std::string> path = DroppedPicturePath(event->mimeData());
  if (Running_ || !path) return;
  event->acceptProposedAction();
  RunGuarded(Questions_, [this, &path] { OpenImageFile(*path); });
}

TDlg_Res& TForm1::ResultList() {
  if (!Dlg_Res) throw Error("The result list window is missing");
  return *Dlg_Res;
}

void TForm1::SetProgressColours(const QColor& background, const QColor& text) {
  QPalette palette = Label_Progress->palette();
  palette.setColor(QPalette::Window, background);
  palette.setColor(QPalette::WindowText, text);
  Label_Progress->setPalette(palette);
}

void TForm1::ResetProgress() {
  Label_Progress->setText(QStringLiteral("0 %"));
  // A failed run leaves its colours; the next run starts plain.
  SetProgressColours(QApplication::palette().color(QPalette::Button), Qt::black);
}

// "Разделить на части": cuts the picture shown into the grid of the spin edits.
// During a run the button is "Стоп".
void TForm1::SpeedButton2Click() {
  if (Running_) return StopRun();
  RunLock lock(*this);
  try {
    CutShownPicture();
  } catch (const RunStopped&) {
    ShowRunStopped();
    if (Dlg_Res && Dlg_Res->isVisible()) Dlg_Res->AddLine(CutStoppedLine);
  }
}

std::string TForm1::WhyCutRefused(const CutSettings& settings) const {
  const int rows = SE_dH_part->Value();
  const int columns = SE_dW_part->Value();
  if (rows < 1 || rows > PictureHeight_) return FormatMessage(RowsOutOfRange, IntToStr(PictureHeight_));
  if (columns < 1 || columns > PictureWidth_) return FormatMessage(ColumnsOutOfRange, IntToStr(PictureWidth_));
  if (!CutSettingsValid(settings)) return CutSettingsWrong;
  return GridDoesNotFit;
}

void TForm1::TakeHandedStart(const std::string& file, Questions& notices) {
  if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
  show();
  raise();
  activateWindow();
  if (file.empty()) return;
  if (Running_) {
    HandedFile_ = file;
    return;
  }
  OpenImageFile(file);
  HandedNotices_ = &notices;
}

void TForm1::StopRun() {
  if (Running_) StopRequested_ = true;
}

void TForm1::ShowRunStopped() {
  Label_Progress->setText(QString::fromUtf8(StoppedProgressText));
  SetProgressColours(QApplication::palette().color(QPalette::Button), Qt::black);
}

void TForm1::CutShownPicture() {
  ResetProgress();
  if (!ImageOpened_) return Questions_.Message(std::string(InvalidInputMessage) + "\n" + NoPictureOpened);
  const CutSettings settings = ReadCutSettings(SettingsFile());
  MessagePump pump(RunDeliveryInterval, StopRequested_);
  pump.Now();
  const auto cut = HeaderOnly_ ? PreparedCut::FromFile(ImagePath_, SE_dH_part->Value(), SE_dW_part->Value(), settings)
                               : PreparedCut::FromPicture(ImagePath_, ShownPicture(), SE_dH_part->Value(),
                                                          SE_dW_part->Value(), settings);
  if (!cut) return Questions_.Message(std::string(InvalidInputMessage) + "\n" + WhyCutRefused(settings));
  std::string targetFolder = FolderPart(ImagePath_);
  if (!PickFolder(Questions_, targetFolder)) return;
  LastCutLogFolder_.clear();
  TDlg_Res& results = ShowCutHeader(cut->Plan(), targetFolder);
  if (const std::string icc = cut->IccDroppedLine(); !icc.empty()) results.AddLine(icc);
  pump.Now();
  WaitCursor hourglass;
  WindowCutObserver observer(pump, results, *Label_Progress, cut->Plan().Grid.CountFiles(), cut->UncoveredLine(),
                             [this] { ShowRunFinished(); });
  try {
    cut->Run(targetFolder, observer);
  } catch (const RunStopped&) {
    throw;
  } catch (const std::exception& e) {
    results.AddLine(FormatMessage(CutFailedLine, e.what()));
    throw;
  }
  if (cut->Plan().Settings.WriteLog) LastCutLogFolder_ = targetFolder;
  results.ShowFront();
  // The list stays in front, the keys go to the main window.
  activateWindow();
}

TDlg_Res& TForm1::ShowCutHeader(const CutPlan& plan, const std::string& targetFolder) {
  TDlg_Res& results = ResultList();
  results.ShowFront();
  results.Clear();
  for (const std::string& line : CutPlanHeader(plan, Label_FN_attr->text().toStdString(), targetFolder)) {
    results.AddLine(line);
  }
  SetProgressColours(Qt::yellow, Qt::red);
  return results;
}

void TForm1::ShowRunFinished() {
  Label_Progress->setText(QStringLiteral("100 %"));
  SetProgressColours(QApplication::palette().color(QPalette::Button), Qt::black);
}

std::string TForm1::LogPickerFolder() const {
  if (!LastCutLogFolder_.empty()) return LastCutLogFolder_;
  if (!LastLogFolder_.empty()) return LastLogFolder_;
  return OD1.InitialFolder;
}

// "Открыть LOG-файл": sticks the parts a cut log names, then asks where to save the result.
void TForm1::LOG1Click() {
  if (Running_) return;
  RunLock lock(*this);
  try {
    StickLog({});
  } catch (const RunStopped&) {
    ShowRunStopped();
  }
}

void TForm1::StickRecentLog(const std::string& logPath) {
  if (Running_) return;
  RunLock lock(*this);
  try {
    StickLog(logPath);
  } catch (const RunStopped&) {
    ShowRunStopped();
  }
}

void TForm1::StickLog(std::string logPath) {
  ResetProgress();
  if (logPath.empty()) PickFileToOpen(Questions_, LogPickerFolder(), "", LogFilter, LogTitle, logPath);
  if (logPath.empty()) return;
  LastLogFolder_ = FolderPart(logPath);
  const CutLogReader log(logPath);
  AddRecentFile(RecentLogs_, logPath);
  if (const auto refusal = RefuseLogForStick(log.View())) {
    if (!refusal->Quiet) Questions_.Message(refusal->Message);
    return;
  }
  if (!SparseCanvasAllowed(Questions_, log)) return;
  const int pause = ReadStickDelay(SettingsFile());
  if (pause > 0 && Dlg_Delay) Dlg_Delay->Timer1->setInterval(pause);
  std::string outputFolder = log.View().LogFolder;
  if (!PickFolder(Questions_, outputFolder)) return;
  WaitCursor hourglass;
  MessagePump pump(RunDeliveryInterval, StopRequested_);
  WindowStickObserver observer(pump, *Label_Progress, Dlg_Delay, pause);
  // A log of parts cut without loss is stuck so, whatever the setting.
  PendingStick stick(log, outputFolder, observer, ReadJpegLossless(SettingsFile()) || log.View().Lossless,
                     WholePictureLimits(), /*sparseOk=*/true);
  pump.Now();
  if (!StickFoundParts(stick.Result())) return;
  const std::optional<StickTarget> target = AskStickTarget(stick, outputFolder + log.View().FileName);
  if (!target) return;
  stick.SaveAs(*target, observer);
  ListStuck(logPath, *target, stick.Result());
  ShowStuck(*target, stick.Result(), log.View(), observer.Note());
}

bool TForm1::StickFoundParts(const StickResult& result) {
  if (!result.Jpeg && !result.Bmp) return false;
  if (result.PartsPasted > 0) return true;
  WaitCursor arrow(Qt::ArrowCursor);
  Questions_.Message(NoPartFoundText(result));
  return false;
}

std::optional<StickTarget> TForm1::AskStickTarget(const PendingStick& stick, const std::string& proposed) {
  SD1.InitialFolder = FolderPart(proposed);
  SD1.FileName = proposed;
  SD1.FilterIndex = SaveFilterIndex(stick.OwnFormat());
  for (;;) {
    const std::optional<std::string> answer = Questions_.SaveFile(SD1);
    if (!answer) return std::nullopt;
    SD1.FileName = *answer;
    const StickTarget target = stick.TargetFor(*answer);
    switch (target.Answer) {
      case StickTarget::Verdict::Ready: return target;
      case StickTarget::Verdict::AskAgain: SD1.FileName = target.Path; break;
      case StickTarget::Verdict::NamesInput:
        // Writing over the log or one of its parts would lose them.
        Questions_.Message(FormatMessage(OutputIsInputMessage, target.Path));
        break;
    }
  }
}

void TForm1::ShowStuck(const StickTarget& target, const StickResult& result, const CutLogView& view,
                       const std::string& note) {
  Label_Progress->setText(QStringLiteral("100 %"));
  {
    WaitCursor arrow(Qt::ArrowCursor);
    std::string text = StickDoneText(target.Path, result, target.Format);
    if (!note.empty()) text += "\n" + note;
    if (result.MissingParts.empty()) {
      Questions_.Message(text);
    } else {
      // A picture with black holes is not a plain success.
      const int missing = static_cast<int>(result.MissingParts.size());
      Questions_.Warning(StickMissingText(missing, missing + result.PartsPasted) + "\n" + text);
    }
  }
  if (CB_NotView_Picture->isChecked()) return;
  activateWindow();
  StuckColumns_ = view.CountCol;
  StuckRows_ = view.CountRow;
  StartOpen(target.Path, OpenPurpose::StickResult, false);
}

std::string TForm1::StickMissingText(int missing, int all) {
  // "без" takes the genitive: "без 1 части", "без 21 части", "без 2 частей", "без 11 частей".
  const bool one = missing % 10 == 1 && missing % 100 != 11;
  std::string text = FormatMessage(StickMissingWarning, IntToStr(missing) + (one ? " части" : " частей"));
  return FormatMessage(text, IntToStr(all));
}

void TForm1::ListStuck(const std::string& logPath, const StickTarget& target, const StickResult& result) {
  if (!Dlg_Res) return;
  Dlg_Res->Clear();
  Dlg_Res->AddLine(StickLogLine + logPath);
  const int all = result.PartsPasted + static_cast<int>(result.MissingParts.size());
  Dlg_Res->AddLine(FormatMessage(FormatMessage(StickPastedLine, IntToStr(result.PartsPasted)), IntToStr(all)));
  if (const std::string missing = MissingPartsLine(result); !missing.empty()) Dlg_Res->AddLine(missing);
  if (const std::string lossless = LosslessStickNote(result, target.Format); !lossless.empty())
    Dlg_Res->AddLine(lossless);
  Dlg_Res->AddLine(StickDoneMessage + target.Path);
  Dlg_Res->ShowFront();
}

// "Настройка": the settings dialog.
void TForm1::N3Click() {
  if (!DlgSet) return;
  MakeSettingsFolder(SettingsFile());
  const std::string file = SettingsFile();
  const bool losslessBefore = ReadJpegLossless(file);
  if (!EditSettings(*DlgSet, file)) return;
  if (SettingsHeld(*DlgSet, file)) return UpdateGridOverlay();
  // The file took nothing: a copy of it in a private folder holds the values for this session.
  const std::string reason = WriteRefusalReason(file);
  if (!SessionSettings_) SessionSettings_ = std::make_unique<QTemporaryDir>();
  const std::string session = S(SessionSettings_->path()) + "/Tarvik.ini";
  if (session != file) {
    std::string bytes;
    if (FileExists(file)) bytes = ReadFileBytes(file);
    WriteFileAtomic(session, bytes);
  }
  StoreSettings(*DlgSet, session, losslessBefore);
  SettingsFile_ = session;
  UpdateGridOverlay();
  Questions_.Error(FormatMessage(FormatMessage(SettingsNotSaved, file), reason));
}

std::string TForm1::WriteRefusalReason(const std::string& file) {
  // The file itself when it is there, else the nearest thing on its way that is.
  std::string probe = file;
  while (probe.size() > 1 && ::access(probe.c_str(), F_OK) != 0) {
    const std::size_t slash = probe.find_last_of('/');
    probe = slash == std::string::npos ? std::string() : slash == 0 ? std::string("/") : probe.substr(0, slash);
  }
  struct stat info {};
  if (probe.empty() || ::stat(probe.c_str(), &info) != 0) return ReasonUnknown;
  if (probe != file && !S_ISDIR(info.st_mode)) return ReasonNotAFolder;
  if (::access(probe.c_str(), W_OK) == 0) return probe == file ? ReasonUnknown : ReasonNoFolder;
  switch (errno) {
    case EROFS: return ReasonReadOnlyFileSystem;
    case EACCES:
    case EPERM: return ReasonNoPermission;
    case ENOSPC: return ReasonNoSpace;
    default: return ReasonUnknown;
  }
}

// "?": the about box.
void TForm1::N4Click() {
  if (AboutBox) ShowAboutBox(*AboutBox, SettingsFile());
}

// "AutoSize": the picture at its own size.
void TForm1::AutoSize1Click() {
  MoveImageToStart();
  SetViewChecks(AutoSize1);
  ImageMain->SetAlignedToClient(false);
  ImageMain->SetStretch(false);
  ImageMain->SetFitted(false);
  ImageMain->SetAutoSize(true);
}

// "Stretch": the picture stretched over the view.
void TForm1::Stretch1Click() {
  MoveImageToStart();
  SetViewChecks(Stretch1);
  ImageMain->SetFitted(false);
  ImageMain->SetAutoSize(false);
  ImageMain->SetAlignedToClient(true);
  ImageMain->SetStretch(true);
}

void TForm1::Fit1Click() {
  MoveImageToStart();
  SetViewChecks(Fit1);
  ImageMain->SetAlignedToClient(false);
  ImageMain->SetStretch(false);
  ImageMain->SetFitted(true);
}

void TForm1::ZoomIn1Click() { ImageMainZoom(1, ZoomAnchor()); }

void TForm1::ZoomOut1Click() { ImageMainZoom(-1, ZoomAnchor()); }

void TForm1::ActualSize1Click() { ZoomImage(1.0, ZoomAnchor()); }

void TForm1::ImageMainZoom(double steps, QPoint anchor) {
  ZoomImage(SteppedZoom(ImageMain->Zoom(), steps, ImageMain->MinZoom(), ImageMain->MaxZoomFor()), anchor);
}

// A zoom is the picture at a size of its own: AutoSize, at that zoom.
void TForm1::ZoomImage(double zoom, QPoint anchor) {
  SetViewChecks(AutoSize1);
  ImageMain->ZoomAt(zoom, anchor);
}

QPoint TForm1::ZoomAnchor() const {
  const QRect area = Panel3->contentsRect();
  const QPoint pointer = Panel3->mapFromGlobal(QCursor::pos());
  return area.contains(pointer) ? pointer : area.center();
}

void TForm1::SetViewChecks(QAction* checked) {
  for (QAction* mode : {AutoSize1, Stretch1, Fit1}) mode->setChecked(mode == checked);
}

void TForm1::ShowAtDefaultScale() {
  if (Stretch1->isChecked()) return;
  const QSize area = Panel3->contentsRect().size();
  const Picture& picture = ImageMain->CurrentPicture();
  if (picture.Width() > area.width() || picture.Height() > area.height()) return Fit1Click();
  AutoSize1Click();
}

// "в исходную позицию": a dragged picture back at the top left.
void TForm1::N7Click() { MoveImageToStart(); }

void TForm1::UpdateGridOverlay() {
  std::vector<Rect> parts;
  if (ImageOpened_ && ShowGrid1 && ShowGrid1->isChecked() && !ImagePath_.empty()) {
    const CutSettings settings = ReadCutSettings(SettingsFile());
    if (const auto plan =
            PlanCut(ImagePath_, PictureWidth_, PictureHeight_, SE_dH_part->Value(), SE_dW_part->Value(), settings)) {
      parts = PlanPartRects(*plan);
    }
  }
  ImageMain->SetGrid(std::move(parts), PictureWidth_, PictureHeight_);
}

// "Не показывать картинку ...": hides or shows the picture.
void TForm1::CB_NotView_PictureClick() {
  ImageMain->setVisible(!CB_NotView_Picture->isChecked());
  // A file opened unseen is read now, for the view.
  if (!CB_NotView_Picture->isChecked() && HeaderOnly_ && !Opening())
    StartOpen(ImagePath_, OpenPurpose::ShowAgain, false);
}

// A drag of the picture starts with the left button.
void TForm1::ImageMainMouseDown(Qt::MouseButton button, int x, int y) {
  if (button == Qt::LeftButton) {
    Dragging_ = true;
    DragStartX_ = x;
    DragStartY_ = y;
  } else {
    Dragging_ = false;
  }
}

// The picture follows the mouse while dragged.
void TForm1::ImageMainMouseMove(int x, int y) {
  if (!Dragging_) return;
  const int dx = x - DragStartX_;
  const int dy = y - DragStartY_;
  ImageMain->SetLeft(ImageMain->Left() + dx);
  ImageMain->SetTop(ImageMain->Top() + dy);
}

// The drag ends.
void TForm1::ImageMainMouseUp() { Dragging_ = false; }

}  // namespace tarvik
