#include "gui/dialogs/dlg_delay.h"

#include "gui/widgets/qt_helpers.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include "gui/guarded.h"
#include "util/program_texts.h"

namespace tarvik {
namespace {

// Drops every character at or below the blank at both ends, control characters included.
std::string TrimControls(const std::string& text) {
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && static_cast<unsigned char>(text[first]) <= ' ') ++first;
  while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ') --last;
  return text.substr(first, last - first);
}

}  // namespace

TDlg_Delay::TDlg_Delay(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("Dlg_Delay"));
  setWindowTitle(QStringLiteral("Подождите, pls ..."));
  setModal(true);
  // No layout: a long text is cut off at the edges instead of growing the window. Wide enough
  // for the title beside the frame's buttons; the line below says how to skip the pauses.
  setFixedSize(PauseWindowSize);

  Panel_Mess = new QLabel(this);
  Panel_Mess->setObjectName(QStringLiteral("Panel_Mess"));
  Panel_Mess->setAlignment(Qt::AlignCenter);
  Panel_Mess->setWordWrap(false);
  Panel_Mess->setFrameStyle(QFrame::Panel | QFrame::Raised);
  Panel_Mess->setGeometry(0, 0, PauseWindowSize.width(), 33);
  auto* hint = new QLabel(QString::fromUtf8(PauseSkipHint), this);
  hint->setObjectName(QStringLiteral("PauseSkipHint"));
  hint->setAlignment(Qt::AlignCenter);
  hint->setGeometry(0, 33, PauseWindowSize.width(), PauseWindowSize.height() - 33);

  OKBtn = new QPushButton(QStringLiteral("OK"), this);
  OKBtn->setObjectName(QStringLiteral("OKBtn"));
  OKBtn->setGeometry(7, 4, 58, 25);
  OKBtn->setDefault(true);
  OKBtn->hide();
  CancelBtn = new QPushButton(QStringLiteral("Cancel"), this);
  CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
  CancelBtn->setGeometry(71, 4, 66, 25);
  CancelBtn->setAutoDefault(false);
  CancelBtn->hide();
  connect(OKBtn, &QPushButton::clicked, this, [this] { done(QDialog::Accepted); });
  connect(CancelBtn, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });

  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setInterval(500);
  connect(Timer1, &QTimer::timeout, this, &TDlg_Delay::Timer1Timer);

  CentreOnScreen(*this);
}

bool TDlg_Delay::ShowPause(const std::string& text) {
  Panel_Mess->setText(QString::fromStdString(TrimControls(text)));
  // Starting a running timer would restart it; a tick left over from an early close must
  // still come on time.
  if (!Timer1->isActive()) Timer1->start();
  WaitCursor arrow(Qt::ArrowCursor);
  return exec() == QDialog::Accepted;
}

void TDlg_Delay::Timer1Timer() {
  Timer1->stop();
  OKBtn->click();
}

void TDlg_Delay::keyPressEvent(QKeyEvent* event) {
  // Both buttons are hidden, so Enter does nothing here; Escape closes the window as its close
  // box does, which lets a stick skip its remaining pauses.
  switch (event->key()) {
    case Qt::Key_Enter:
    case Qt::Key_Return: event->accept(); return;
    default: QDialog::keyPressEvent(event);
  }
}

}  // namespace tarvik
