#pragma once

#include <string>
#include <vector>

#include <QWidget>

class QGroupBox;
class QListWidget;
class QToolButton;
class QFrame;

namespace tarvik {

class ListLineDelegate;

// The result list window: what the last cut did, line by line. Modeless; a tool window of its
// owner (the main window), so it stays above that window but below the program's dialogs and
// message boxes. Its close box only hides it, so the lines survive until the next cut or open.
class TDlg_Res : public QWidget {
  Q_OBJECT

 public:
  explicit TDlg_Res(QWidget* owner = nullptr);

  void Clear();
  void AddLine(const std::string& line);
  // Replaces the last line (adds one to an empty list).
  void ReplaceLastLine(const std::string& line);
  std::vector<std::string> Lines() const;
  int Count() const;

  // Shows the window, or brings it to the front when it is up already. The first showing puts
  // it beside its owner.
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

 private:
  void PlaceBesideOwner();
  // Lines come in bursts during a cut: the list scrolls once they have been painted.
  void ScrollToEndSoon();

  ListLineDelegate* Lines_ = nullptr;
  bool Placed_ = false;
  bool ScrollPending_ = false;
};

}  // namespace tarvik
