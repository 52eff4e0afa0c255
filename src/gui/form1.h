#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <QMainWindow>

#include "gui/questions.h"

class QAction;
class QCheckBox;
class QColor;
class QDragEnterEvent;
class QDropEvent;
class QFrame;
class QLabel;
class QMenu;
class QMenuBar;
class QToolButton;

namespace tarvik {

struct CutLogView;
struct CutPlan;
class ImageView;
class PendingStick;
class Picture;
struct PictureLimits;
class SpinEdit;
class TAboutBox;
class TDlgSet;
class TDlg_Delay;
class TDlg_Res;
struct StickResult;
struct StickTarget;

// The main window: the path lines, the command bar, the image view and the menu.
class TForm1 : public QMainWindow {
  Q_OBJECT

 public:
  // exePath fixes AppDir and so the settings file; creation stamps it ("FormCreate").
  TForm1(Questions& questions, std::string exePath, QWidget* parent = nullptr);
  ~TForm1() override;

  // The windows created after this one that its commands use.
  void SetCompanions(TDlgSet* dlgSet, TAboutBox* aboutBox, TDlg_Res* dlgRes, TDlg_Delay* dlgDelay);

  // The executable's folder, ending with "/".
  const std::string& AppDir() const { return AppDir_; }
  // Beside the executable, or in the user's configuration folder when that takes no writes.
  const std::string& SettingsFile() const { return SettingsFile_; }

  // True once an image has been opened successfully in this run.
  bool ImageOpened() const { return ImageOpened_; }
  bool Dragging() const { return Dragging_; }
  int DragStartX() const { return DragStartX_; }
  int DragStartY() const { return DragStartY_; }
  // The path of the image on show (the text of Label_FN_name, kept as the exact bytes).
  const std::string& ImagePath() const { return ImagePath_; }
  const Picture& ShownPicture() const;

  // Loads a picture file into the view at the start position and, once it has loaded, names it
  // in Label_FN_name and describes it in Label_FN_attr. A failure raises and changes neither.
  void ShowPictureFile(const std::string& path);
  // Opens an image as "Открыть графический файл" does once its dialog has answered; a file
  // named on the command line and a file dropped onto the window open so.
  void OpenImageFile(const std::string& path);
  // "Высота=H   Ширина=W   Размер файла(байт)=N"
  static std::string PictureInfoLine(int height, int width, long long fileSize);
  // What follows the info line of a picture shown as a preview, before its reduction.
  static constexpr const char* PreviewNote = "   Показан эскиз 1:";
  // A picture is held whole up to the settings' cap while its pixels take at most a quarter of
  // the machine's memory, and never more than 1 GiB; a larger one is shown as a preview and
  // cut from its file, and a larger stick is written straight into its file.
  PictureLimits WholePictureLimits() const;

  // Handlers. They may raise; the controls run them through the error wrapper.
  void FormCreate();
  void FormCloseQuery(bool& canClose);
  void N1Click();
  void SpeedButton2Click();
  void LOG1Click();
  void N3Click();
  void N4Click();
  void AutoSize1Click();
  void Stretch1Click();
  void N7Click();
  void CB_NotView_PictureClick();
  void ImageMainMouseDown(Qt::MouseButton button, int x, int y);
  void ImageMainMouseMove(int x, int y);
  void ImageMainMouseUp();

  QFrame* Panel1 = nullptr;
  QFrame* Panel2 = nullptr;
  QFrame* Panel3 = nullptr;
  QFrame* Panel4 = nullptr;
  QLabel* Label_FN_name = nullptr;
  QLabel* Label_FN_attr = nullptr;
  QToolButton* SpeedButton2 = nullptr;
  SpinEdit* SE_dH_part = nullptr;
  QLabel* Label3 = nullptr;
  SpinEdit* SE_dW_part = nullptr;
  QLabel* Label4 = nullptr;
  QLabel* Label_Progress = nullptr;
  QCheckBox* CB_NotView_Picture = nullptr;
  ImageView* ImageMain = nullptr;

  QMenuBar* MainMenu1 = nullptr;
  QMenu* Afqk1 = nullptr;
  QAction* N1 = nullptr;
  QAction* N8 = nullptr;
  QMenu* N2 = nullptr;
  QAction* AutoSize1 = nullptr;
  QAction* Stretch1 = nullptr;
  QAction* N6 = nullptr;
  QAction* N7 = nullptr;
  QMenu* N5 = nullptr;
  QAction* LOG1 = nullptr;
  QAction* N3 = nullptr;
  QAction* N4 = nullptr;

  // The open dialog for images (starting where the last image was opened, else in the user's
  // pictures folder) and the save dialog for stuck images.
  Questions::OpenFileRequest OD1;
  Questions::SaveFileRequest SD1;

  // A cut or a stick lets pending messages through after its steps, but at most once in this
  // interval (after every step when 0): repainting the result list costs about a millisecond,
  // which a cut into many small parts would otherwise pay for every part.
  std::chrono::milliseconds RunDeliveryInterval{15};

  TDlgSet* DlgSet = nullptr;
  TAboutBox* AboutBox = nullptr;
  TDlg_Res* Dlg_Res = nullptr;
  TDlg_Delay* Dlg_Delay = nullptr;

 signals:
  // The window has agreed to close; the program ends.
  void Closed();

 protected:
  void closeEvent(QCloseEvent* event) override;
  // One local file of a picture format the view opens may be dropped; not while a run works.
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void BuildLayout();
  QFrame* BuildPathLines(QWidget* client);
  QFrame* BuildCommandBar(QWidget* client);
  QFrame* BuildViewArea(QWidget* client);
  void BuildMenu();
  void Guarded(void (TForm1::*handler)());
  void MoveImageToStart();
  TDlg_Res& ResultList();
  void SetProgressColours(const QColor& background, const QColor& text);
  // "0 %" on the plain colours, as every run starts.
  void ResetProgress();
  // Where the log picker starts: the folder of the last cut's log, else of the last log
  // opened, else where the open dialog starts.
  std::string LogPickerFolder() const;
  // The cut's first lines in the result list, shown in front; the progress in its run colours.
  TDlg_Res& ShowCutHeader(const CutPlan& plan, const std::string& targetFolder);
  // "100 %" on the plain colours.
  void ShowRunFinished();
  // Whether a stick found parts to save; tells why not when its log names parts of a format.
  bool StickFoundParts(const StickResult& result);
  // Asks the save dialog until it names a file the stick may be saved as, or is cancelled.
  std::optional<StickTarget> AskStickTarget(const PendingStick& stick, const std::string& proposed);
  // The done message, then the stuck picture in the view with the log's grid.
  void ShowStuck(const StickTarget& target, const StickResult& result, const CutLogView& view, const std::string& note);

  // Holds the commands back while a cut or a stick runs.
  class RunLock;

  Questions& Questions_;
  std::string ExePath_;
  std::string AppDir_;
  std::string SettingsFile_;
  std::string ImagePath_;
  bool ImageOpened_ = false;
  bool Dragging_ = false;
  int DragStartX_ = 0;
  int DragStartY_ = 0;
  // A cut or a stick is under way.
  bool Running_ = false;
  // Remembered for this session: the folder the last cut wrote its log to (empty when it wrote
  // none) and the folder of the last log opened.
  std::string LastCutLogFolder_;
  std::string LastLogFolder_;
};

}  // namespace tarvik
