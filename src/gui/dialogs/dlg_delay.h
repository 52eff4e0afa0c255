#pragma once

#include <string>

#include <QDialog>
#include <QSize>

class QLabel;
class QPushButton;
class QTimer;

namespace tarvik {

// The pause window: one line of text shown modally until Timer1 fires or the user closes it.
class TDlg_Delay : public QDialog {
  Q_OBJECT

 public:
  explicit TDlg_Delay(QWidget* parent = nullptr);

  // Shows Text (trimmed of blanks and control characters at both ends) modally, starting
  // Timer1 unless it is still running from an earlier, early-closed showing. True when the
  // timer ended the pause, false when the user closed the window (close box or Escape).
  bool ShowPause(const std::string& text);

  static constexpr QSize PauseWindowSize{260, 50};

  void Timer1Timer();

  QLabel* Panel_Mess = nullptr;
  QPushButton* OKBtn = nullptr;
  QPushButton* CancelBtn = nullptr;
  QTimer* Timer1 = nullptr;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace tarvik
