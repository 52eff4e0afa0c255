#pragma once

#include <string>
#include <vector>

#include <QWidget>

class QGroupBox;
class QListWidget;
class QToolButton;
class QFrame;

namespace tarvik {

// The result list window: what the last cut did, line by line. Modeless, above the other
// windows; its close box only hides it, so the lines survive until the next cut or open.
class TDlg_Res : public QWidget {
  Q_OBJECT

 public:
  explicit TDlg_Res(QWidget* parent = nullptr);

  void Clear();
  void AddLine(const std::string& line);
  // Replaces the last line (adds one to an empty list).
  void ReplaceLastLine(const std::string& line);
  std::vector<std::string> Lines() const;
  int Count() const;

  // Shows the window, or brings it to the front when it is up already.
  void ShowFront();

  // "Закрыть": hides the window; the lines stay.
  void SpeedButton1Click();
  // Copies every line to the clipboard, each ended by CR LF.
  void SpeedButton2Click();

  QFrame* Panel1 = nullptr;
  QToolButton* SpeedButton1 = nullptr;
  QToolButton* SpeedButton2 = nullptr;
  QGroupBox* GroupBox_Res = nullptr;
  QListWidget* ListRes = nullptr;
};

}  // namespace tarvik
