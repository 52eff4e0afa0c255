#pragma once

#include <QDialog>
#include <functional>
#include <string>
#include <vector>

class QFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace tarvik {

// Opens a document or web address with the system's handler: show messages, owner window,
// document, show command (0 for the default). True when the handler took it.
using OpenDocumentFunction = std::function<bool(bool, QWidget*, const std::string&, int)>;

// The show command that opens a window in its current size and place.
inline constexpr int ShowCommandShow = 5;

inline constexpr const char* AboutCreditLine = "Tarvik project, 2007";
inline constexpr const char* AboutWebAddress = "https://tarvik.example.org/";
inline constexpr const char* AboutSecondWebAddress = "https://www.tarvik.example.org/";

// The description shown in the about box, one entry per line.
const std::vector<std::string>& AboutDescriptionLines();
// Its lines 10 and 11, made from the table of formats: how many the program reads, and their
// names ("В данной версии поддерживаются 5 форматов :", "  BMP, JPEG, PNG, TIFF и WebP.").
std::vector<std::string> FormatsReadLines();

class TAboutBox : public QDialog {
  Q_OBJECT

 public:
  explicit TAboutBox(OpenDocumentFunction openDocument, QWidget* parent = nullptr);

  // The modal showing; tests replace it.
  virtual int ShowModalResult();

  void Label3Click();
  // The description, followed by the lines that name the settings file.
  void SetSettingsFile(const std::string& settingsFile);

  QFrame* Panel1 = nullptr;
  QLabel* ProgramIcon = nullptr;
  QLabel* ProductName = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* Version = nullptr;
  QLabel* Copyright = nullptr;
  QLabel* Label3 = nullptr;
  QPlainTextEdit* Memo1 = nullptr;
  QPushButton* OKButton = nullptr;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  OpenDocumentFunction OpenDocument_;
};

// Sets the version line and the settings file's place anew and shows the box modally.
void ShowAboutBox(TAboutBox& aboutBox, const std::string& settingsFile);

}  // namespace tarvik
