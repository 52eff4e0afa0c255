#pragma once

#include <QDialog>
#include <string>

class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QPushButton;
class QSpinBox;

namespace tarvik {

// The settings dialog: the two overlaps, whether the parts cover the whole picture, the stick
// pause, the JPEG quality, the cut-log switch and the lossless JPEG switch. It holds no state between showings;
// EditSettings loads the stored values each time.
class TDlgSet : public QDialog {
  Q_OBJECT

 public:
  explicit TDlgSet(QWidget* parent = nullptr);

  // The modal showing; tests replace it to act on the controls in place of a user.
  virtual int ShowModalResult();

  QFrame* Panel1 = nullptr;
  QFrame* Panel2 = nullptr;
  QPushButton* OKBtn = nullptr;
  QPushButton* CancelBtn = nullptr;

  QGroupBox* GroupBox1 = nullptr;
  QLabel* Label1 = nullptr;
  QSpinBox* SE_dW_prev = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* Label3 = nullptr;
  QSpinBox* SE_dH_prev = nullptr;
  QLabel* Label4 = nullptr;
  QCheckBox* CB_CoverAll = nullptr;

  QGroupBox* GroupBox3 = nullptr;
  QLabel* Label6 = nullptr;
  QSpinBox* SE_DelayStick = nullptr;

  QGroupBox* GroupBox2 = nullptr;
  QLabel* Label5 = nullptr;
  QSpinBox* SE_CompressionQuality = nullptr;
  QCheckBox* CB_Yes_Log_for_Stick = nullptr;
  QCheckBox* CB_JpegLossless = nullptr;

 private:
  // The steps of the constructor, in this order.
  void MakeGroups();
  void PlaceGroupContents();  // and the groups into their panel
  void MakeButtons();
  void LayOut();  // the dialog's size and tab order
};

// Loads the six settings into the dialog, shows it modally and, on OK, writes them back, each
// brought into range before the showing and again before the write. True when the user
// confirmed with OK, whether or not the settings file's folder took the writes.
bool EditSettings(TDlgSet& dlgSet, const std::string& settingsFile);
// Writes the dialog's values into the settings file (the lossless switch only when it differs
// from losslessBefore), as EditSettings does after OK.
void StoreSettings(const TDlgSet& dlgSet, const std::string& settingsFile, bool losslessBefore);
// Whether the settings file now reads as the dialog's values: a write the file's folder did not
// take leaves it as it was, without a word from the writers.
bool SettingsHeld(const TDlgSet& dlgSet, const std::string& settingsFile);

}  // namespace tarvik
