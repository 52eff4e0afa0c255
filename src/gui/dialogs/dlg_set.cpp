#include "gui/dialogs/dlg_set.h"

#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <iterator>

#include "gui/widgets/qt_helpers.h"
#include "gui/widgets/spin_edit.h"
#include "settings/ini_file.h"
#include "settings/settings.h"

namespace tarvik {
namespace {

// Pixel metrics of the layout; the positions are those of an 8-point face, and where the
// face in use draws wider, fields move right of their labels rather than cover them.
constexpr int ClientWidth = 376;
// 204 for the designed rows, 24 for the row of CB_CoverAll and 22 for that of CB_JpegLossless.
constexpr int ClientHeight = 250;
constexpr int ButtonPanelHeight = 27;
constexpr int FieldHeight = 22;
constexpr int LabelGap = 4;
constexpr int RightMargin = 8;
constexpr int PanelBevel = 2;

// Labels take the size of their text, so the fields can be placed right of them.
QLabel* MakeSizedLabel(QWidget* parent, const char* name, const QString& caption) {
  QLabel* label = MakeLabel(parent, name, caption);
  label->adjustSize();
  return label;
}

SpinEdit* MakeSpinEdit(QWidget* parent, const char* name, int value) {
  auto* spinEdit = new SpinEdit(parent, TypedText::Keep);
  spinEdit->setObjectName(QString::fromLatin1(name));
  spinEdit->setValue(value);
  return spinEdit;
}

QGroupBox* MakeGroupBox(QWidget* parent, const char* name, const QString& caption) {
  auto* groupBox = new QGroupBox(caption, parent);
  groupBox->setObjectName(QString::fromLatin1(name));
  return groupBox;
}

// Places a label at its x, centred on the row of the field it names.
void PlaceLabel(QLabel* label, int x, int fieldTop) { label->move(x, fieldTop + (FieldHeight - label->height()) / 2); }

int RightOf(const QWidget* widget) { return widget->x() + widget->width(); }

}  // namespace

TDlgSet::TDlgSet(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("DlgSet"));
  setWindowTitle(QStringLiteral("Настройка"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                 Qt::CustomizeWindowHint);
  MakeGroups();
  PlaceGroupContents();
  MakeButtons();
  LayOut();
  OKBtn->setFocus();
  // At the screen's centre, not over the window that owns it.
  CentreOnScreen(*this);
}

void TDlgSet::MakeGroups() {
  Panel2 = new QFrame(this);
  Panel2->setObjectName(QStringLiteral("Panel2"));
  Panel2->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  Panel2->setLineWidth(PanelBevel);
  // Captions sit in the frame's top line, so the rows keep their places below them.
  Panel2->setStyleSheet(
      QStringLiteral("QGroupBox { border: 2px groove palette(mid); margin-top: 0.6em; }"
                     "QGroupBox::title { subcontrol-origin: margin; left: 6px; padding: 0 1px; }"));

  GroupBox1 = MakeGroupBox(Panel2, "GroupBox1", QStringLiteral("Нарезка : "));
  Label1 = MakeSizedLabel(GroupBox1, "Label1", QStringLiteral("Прихватывать слева "));
  SE_dW_prev = MakeSpinEdit(GroupBox1, "SE_dW_prev", OverlapLeftSetting.Default);
  Label2 = MakeSizedLabel(GroupBox1, "Label2", QStringLiteral("pixel"));
  Label3 = MakeSizedLabel(GroupBox1, "Label3", QStringLiteral("Прихватывать сверху"));
  SE_dH_prev = MakeSpinEdit(GroupBox1, "SE_dH_prev", OverlapTopSetting.Default);
  Label4 = MakeSizedLabel(GroupBox1, "Label4", QStringLiteral("pixel"));
  CB_CoverAll = new QCheckBox(QStringLiteral("Части покрывают картинку целиком"), GroupBox1);
  CB_CoverAll->setObjectName(QStringLiteral("CB_CoverAll"));

  GroupBox3 = MakeGroupBox(Panel2, "GroupBox3", QStringLiteral("Склейка : "));
  Label6 = MakeSizedLabel(GroupBox3, "Label6", QStringLiteral("Задержка между склейками частей (мсек)= "));
  SE_DelayStick = MakeSpinEdit(GroupBox3, "SE_DelayStick", StickDelaySetting.Default);

  GroupBox2 = MakeGroupBox(Panel2, "GroupBox2", QStringLiteral("Запись на диск : "));
  Label5 = MakeSizedLabel(GroupBox2, "Label5", QStringLiteral("Качество, если JPG (1-95) = "));
  SE_CompressionQuality = MakeSpinEdit(GroupBox2, "SE_CompressionQuality", JpegQualitySetting.Default);
  CB_Yes_Log_for_Stick = new QCheckBox(QStringLiteral("Вести протокол для склейки"), GroupBox2);
  CB_Yes_Log_for_Stick->setObjectName(QStringLiteral("CB_Yes_Log_for_Stick"));
  CB_JpegLossless = new QCheckBox(QStringLiteral("JPEG без потерь: границы частей по блокам"), GroupBox2);
  CB_JpegLossless->setObjectName(QStringLiteral("CB_JpegLossless"));
}

void TDlgSet::PlaceGroupContents() {
  // GroupBox1: both fields share one column, as do both "pixel" labels.
  PlaceLabel(Label1, 8, 16);
  PlaceLabel(Label3, 8, 40);
  const int overlapX = std::max(128, 8 + std::max(Label1->width(), Label3->width()) + LabelGap);
  SE_dW_prev->setGeometry(overlapX, 16, 73, FieldHeight);
  SE_dH_prev->setGeometry(overlapX, 40, 73, FieldHeight);
  const int pixelX = std::max(208, RightOf(SE_dW_prev) + 7);
  PlaceLabel(Label2, pixelX, 16);
  PlaceLabel(Label4, pixelX, 40);
  CB_CoverAll->setGeometry(8, 66, CB_CoverAll->sizeHint().width(), std::max(17, CB_CoverAll->sizeHint().height()));

  PlaceLabel(Label6, 8, 11);
  SE_DelayStick->setGeometry(std::max(240, RightOf(Label6) + LabelGap), 11, 73, FieldHeight);

  PlaceLabel(Label5, 8, 16);
  SE_CompressionQuality->setGeometry(std::max(152, RightOf(Label5) + LabelGap), 16, 57, FieldHeight);
  CB_Yes_Log_for_Stick->setGeometry(8, 40, std::max(209, CB_Yes_Log_for_Stick->sizeHint().width()),
                                    std::max(17, CB_Yes_Log_for_Stick->sizeHint().height()));
  CB_JpegLossless->setGeometry(8, 62, std::max(209, CB_JpegLossless->sizeHint().width()),
                               std::max(17, CB_JpegLossless->sizeHint().height()));

  auto* groupLayout = new QVBoxLayout(Panel2);
  // The frame's own bevel already insets its contents.
  groupLayout->setContentsMargins(0, 0, 0, 0);
  groupLayout->setSpacing(0);
  groupLayout->addWidget(GroupBox1);
  groupLayout->addWidget(GroupBox3);
  groupLayout->addWidget(GroupBox2, 1);
  // GroupBox2 takes the rest: 84 pixels at the designed height.
  GroupBox1->setFixedHeight(95);
  GroupBox3->setFixedHeight(40);
}

void TDlgSet::MakeButtons() {
  Panel1 = new QFrame(this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setFrameStyle(QFrame::NoFrame);
  Panel1->setFixedHeight(ButtonPanelHeight);
  OKBtn = new QPushButton(QStringLiteral("OK"), Panel1);
  OKBtn->setObjectName(QStringLiteral("OKBtn"));
  OKBtn->setGeometry(7, 1, 75, 25);
  OKBtn->setDefault(true);
  CancelBtn = new QPushButton(QStringLiteral("Cancel"), Panel1);
  CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
  CancelBtn->setGeometry(103, 1, 75, 25);
  connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
  // The Esc key and the close box reject through QDialog itself.
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}

void TDlgSet::LayOut() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(Panel2, 1);
  layout->addWidget(Panel1);

  int contentRight = 0;
  for (const QGroupBox* groupBox : {GroupBox1, GroupBox3, GroupBox2}) {
    for (const QWidget* child : groupBox->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      contentRight = std::max(contentRight, RightOf(child));
    }
  }
  setFixedSize(std::max(ClientWidth, contentRight + RightMargin + 2 * PanelBevel), ClientHeight);

  // Tab goes as the eye reads: down the groups as they stand, then the buttons; focus starts on
  // OK, so Enter confirms at once.
  QWidget* const order[] = {SE_dW_prev,           SE_dH_prev,      CB_CoverAll, SE_DelayStick, SE_CompressionQuality,
                            CB_Yes_Log_for_Stick, CB_JpegLossless, OKBtn,       CancelBtn};
  for (std::size_t i = 1; i < std::size(order); ++i) {
    setTabOrder(order[i - 1], order[i]);
  }
}

int TDlgSet::ShowModalResult() { return exec(); }

namespace {

// Reads the text as it stands: Enter or a click on OK may come before the field took it.
int SpinEditValue(QSpinBox& spinEdit) {
  spinEdit.interpretText();
  return spinEdit.value();
}

// Sets the spin edit only when the range changes its value.
void BringIntoRange(QSpinBox& spinEdit, const IntSetting& setting) {
  const int value = SpinEditValue(spinEdit);
  const int clamped = setting.Clamp(value);
  if (clamped != value) spinEdit.setValue(clamped);
}

void Load(QSpinBox& spinEdit, const std::string& settingsFile, const IntSetting& setting) {
  spinEdit.setValue(IniReadInteger(settingsFile, setting.Section, setting.Key, setting.Default));
}

void Load(QCheckBox& checkBox, const std::string& settingsFile, const BoolSetting& setting) {
  checkBox.setChecked(IniReadBool(settingsFile, setting.Section, setting.Key, setting.Default));
}

void Store(QSpinBox& spinEdit, const std::string& settingsFile, const IntSetting& setting) {
  IniWriteInteger(settingsFile, setting.Section, setting.Key, SpinEditValue(spinEdit));
}

void Store(QCheckBox& checkBox, const std::string& settingsFile, const BoolSetting& setting) {
  IniWriteBool(settingsFile, setting.Section, setting.Key, checkBox.isChecked());
}

}  // namespace

bool EditSettings(TDlgSet& dlgSet, const std::string& settingsFile) {
  Load(*dlgSet.SE_dW_prev, settingsFile, OverlapLeftSetting);
  Load(*dlgSet.SE_dH_prev, settingsFile, OverlapTopSetting);
  Load(*dlgSet.SE_CompressionQuality, settingsFile, JpegQualitySetting);
  Load(*dlgSet.CB_Yes_Log_for_Stick, settingsFile, CutLogSetting);
  Load(*dlgSet.SE_DelayStick, settingsFile, StickDelaySetting);
  Load(*dlgSet.CB_CoverAll, settingsFile, CoverAllSetting);
  const bool lossless =
      IniReadBool(settingsFile, JpegLosslessSetting.Section, JpegLosslessSetting.Key, JpegLosslessSetting.Default);
  dlgSet.CB_JpegLossless->setChecked(lossless);

  BringIntoRange(*dlgSet.SE_dW_prev, OverlapLeftSetting);
  BringIntoRange(*dlgSet.SE_dH_prev, OverlapTopSetting);
  BringIntoRange(*dlgSet.SE_CompressionQuality, JpegQualitySetting);
  BringIntoRange(*dlgSet.SE_DelayStick, StickDelaySetting);

  if (dlgSet.ShowModalResult() != QDialog::Accepted) return false;

  BringIntoRange(*dlgSet.SE_CompressionQuality, JpegQualitySetting);
  BringIntoRange(*dlgSet.SE_dW_prev, OverlapLeftSetting);
  BringIntoRange(*dlgSet.SE_dH_prev, OverlapTopSetting);
  BringIntoRange(*dlgSet.SE_DelayStick, StickDelaySetting);

  StoreSettings(dlgSet, settingsFile, lossless);
  return true;
}

void StoreSettings(const TDlgSet& dlgSet, const std::string& settingsFile, bool losslessBefore) {
  Store(*dlgSet.SE_dW_prev, settingsFile, OverlapLeftSetting);
  Store(*dlgSet.SE_dH_prev, settingsFile, OverlapTopSetting);
  Store(*dlgSet.SE_DelayStick, settingsFile, StickDelaySetting);
  Store(*dlgSet.SE_CompressionQuality, settingsFile, JpegQualitySetting);
  Store(*dlgSet.CB_Yes_Log_for_Stick, settingsFile, CutLogSetting);
  Store(*dlgSet.CB_CoverAll, settingsFile, CoverAllSetting);
  // Written only when it changes, so a settings file that never had the switch stays as it was.
  if (dlgSet.CB_JpegLossless->isChecked() != losslessBefore) {
    IniWriteBool(settingsFile, JpegLosslessSetting.Section, JpegLosslessSetting.Key,
                 dlgSet.CB_JpegLossless->isChecked());
  }
}

bool SettingsHeld(const TDlgSet& dlgSet, const std::string& settingsFile) {
  const auto same = [&](QSpinBox& box, const IntSetting& setting) {
    return IniReadInteger(settingsFile, setting.Section, setting.Key, setting.Default) == SpinEditValue(box);
  };
  const auto sameBool = [&](const QCheckBox& box, const BoolSetting& setting) {
    return IniReadBool(settingsFile, setting.Section, setting.Key, setting.Default) == box.isChecked();
  };
  return same(*dlgSet.SE_dW_prev, OverlapLeftSetting) && same(*dlgSet.SE_dH_prev, OverlapTopSetting) &&
         same(*dlgSet.SE_DelayStick, StickDelaySetting) && same(*dlgSet.SE_CompressionQuality, JpegQualitySetting) &&
         sameBool(*dlgSet.CB_Yes_Log_for_Stick, CutLogSetting) && sameBool(*dlgSet.CB_CoverAll, CoverAllSetting) &&
         sameBool(*dlgSet.CB_JpegLossless, JpegLosslessSetting);
}

}  // namespace tarvik
