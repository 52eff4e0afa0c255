#include "gui/dialogs/dlg_res.h"

#include "gui/widgets/qt_helpers.h"

#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QIcon>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

#include "gui/clipboard.h"

namespace tarvik {
namespace {

// A page with a red arrow pointing at a second page; Qt greys it for the disabled state.
QIcon CopyIcon() {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setPen(Qt::black);
  painter.setBrush(Qt::white);
  painter.drawRect(0, 0, 7, 9);
  painter.drawRect(8, 6, 7, 9);
  painter.setPen(QPen(Qt::red, 2));
  painter.drawLine(3, 11, 3, 13);
  painter.drawLine(3, 13, 7, 13);
  painter.setPen(Qt::red);
  painter.setBrush(Qt::red);
  const QPoint head[] = {{5, 11}, {8, 13}, {5, 15}};
  painter.drawPolygon(head, 3);
  painter.end();
  return QIcon(pixmap);
}

}  // namespace

TDlg_Res::TDlg_Res(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint) {
  setObjectName(QStringLiteral("Dlg_Res"));
  setWindowTitle(QStringLiteral("Результат : "));
  resize(291, 280);
  QFont font = this->font();
  font.setPixelSize(11);
  setFont(font);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  GroupBox_Res = new QGroupBox(this);
  GroupBox_Res->setObjectName(QStringLiteral("GroupBox_Res"));
  auto* groupLayout = new QVBoxLayout(GroupBox_Res);
  groupLayout->setContentsMargins(4, 4, 4, 4);
  ListRes = new QListWidget(GroupBox_Res);
  ListRes->setObjectName(QStringLiteral("ListRes"));
  ListRes->setSortingEnabled(false);
  ListRes->setUniformItemSizes(true);
  ListRes->setStyleSheet(QStringLiteral("QListWidget { background: silver; }"));
  groupLayout->addWidget(ListRes);
  layout->addWidget(GroupBox_Res, 1);

  Panel1 = new QFrame(this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setFixedHeight(27);
  SpeedButton1 = new QToolButton(Panel1);
  SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
  SpeedButton1->setText(QStringLiteral("Закрыть"));
  SpeedButton1->setGeometry(8, 2, 89, 22);
  SpeedButton1->setFocusPolicy(Qt::NoFocus);
  SpeedButton2 = new QToolButton(Panel1);
  SpeedButton2->setObjectName(QStringLiteral("SpeedButton2"));
  SpeedButton2->setIcon(CopyIcon());
  SpeedButton2->setIconSize(QSize(16, 16));
  SpeedButton2->setToolTip(QStringLiteral("Скопировать в Clipboard"));
  SpeedButton2->setGeometry(128, 2, 23, 22);
  SpeedButton2->setFocusPolicy(Qt::NoFocus);
  layout->addWidget(Panel1);

  connect(SpeedButton1, &QToolButton::clicked, this, &TDlg_Res::SpeedButton1Click);
  connect(SpeedButton2, &QToolButton::clicked, this, &TDlg_Res::SpeedButton2Click);

  CentreOnScreen(*this);
}

void TDlg_Res::Clear() { ListRes->clear(); }

void TDlg_Res::AddLine(const std::string& line) { ListRes->addItem(Q(line)); }

void TDlg_Res::ReplaceLastLine(const std::string& line) {
  if (ListRes->count() == 0) {
    AddLine(line);
    return;
  }
  ListRes->item(ListRes->count() - 1)->setText(Q(line));
}

std::vector<std::string> TDlg_Res::Lines() const {
  std::vector<std::string> lines;
  lines.reserve(static_cast<std::size_t>(ListRes->count()));
  for (int i = 0; i < ListRes->count(); ++i) lines.push_back(ListRes->item(i)->text().toStdString());
  return lines;
}

int TDlg_Res::Count() const { return ListRes->count(); }

void TDlg_Res::ShowFront() {
  show();
  raise();
}

void TDlg_Res::SpeedButton1Click() { hide(); }

void TDlg_Res::SpeedButton2Click() {
  const std::vector<std::string> lines = Lines();
  CopyLinesToClipboard(&lines);
}

}  // namespace tarvik
