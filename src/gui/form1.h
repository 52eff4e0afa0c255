#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QMainWindow>
#include <QPointer>

#include "gui/picture_opener.h"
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
class QPoint;
class QTemporaryDir;
class QShortcut;
class QToolButton;

namespace tarvik {

struct CutLogView;
struct CutPlan;
struct CutSettings;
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
struct WindowMemory;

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

  // Opens an image as "Открыть графический файл" does once its dialog has answered; a file
  // named on the command line and a file dropped onto the window open so. The file is read on
  // a thread of its own: once it has loaded, it is in the view at the start position, named in
  // Label_FN_name and described in Label_FN_attr; a failure shows its error and changes
  // neither. With "Не показывать картинку" ticked only its size is read.
  void OpenImageFile(const std::string& path);
  // A second start of the program: this window comes to the front and opens its file (when it
  // names one), at once or, during a run, once the run has ended. A failure to open it is told
  // to `notices`, never in an error box of its own: such starts may come in floods.
  void TakeHandedStart(const std::string& file, Questions& notices);
  // A picture file is being read for the view.
  bool Opening() const { return Opener_->Busy(); }
  // A cut or a stick is under way.
  bool Running() const { return Running_; }
  // "Высота=H   Ширина=W   Размер файла(байт)=N"
  static std::string PictureInfoLine(int height, int width, long long fileSize);
  // The warning's first line on a stick that missed `missing` of `all` parts.
  static std::string StickMissingText(int missing, int all);
  // Why a file cannot be written, in Russian; for a settings file that took no change.
  static std::string WriteRefusalReason(const std::string& file);
  // What follows the info line of a picture shown as a preview, before its reduction.
  static constexpr const char* PreviewNote = "   Показан эскиз 1:";
  // A picture is held whole up to the settings' cap while its pixels take at most a quarter of
  // the machine's memory, and never more than 1 GiB; a larger one is shown as a preview and
  // cut from its file, and a larger stick is written straight into its file.
  PictureLimits WholePictureLimits() const;
  // A picture above those limits is shown as a preview of at most this many pixels: four
  // times the screen's (twice its width by twice its height), and at least four times
  // 1920 x 1080, so dragging it shows more than one screen.
  std::int64_t PreviewPixels = 0;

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
  // "По размеру окна": the picture fitted into the view with its proportions kept (how a
  // picture larger than the view opens).
  void Fit1Click();
  // "Крупнее", "Мельче" (Ctrl and +, -) and "Масштаб 1:1": the zoom around the mouse pointer,
  // or the middle of the view when the pointer is not over it.
  void ZoomIn1Click();
  void ZoomOut1Click();
  void ActualSize1Click();
  // Ctrl and the wheel over the view: a zoom by `steps` around `anchor` (view area coordinates).
  void ImageMainZoom(double steps, QPoint anchor);
  // Draws the parts the current counts and settings would cut over the picture ("Сетка
  // нарезки"), or nothing.
  void UpdateGridOverlay();
  void CB_NotView_PictureClick();
  void ImageMainMouseDown(Qt::MouseButton button, int x, int y);
  void ImageMainMouseMove(int x, int y);
  void ImageMainMouseUp();
  // Asks the cut or stick under way to stop at its next step.
  void StopRun();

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
  QAction* ShowGrid1 = nullptr;
  QAction* Fit1 = nullptr;
  QAction* ZoomIn1 = nullptr;
  QAction* ZoomOut1 = nullptr;
  QAction* ActualSize1 = nullptr;
  // "Последние": the recent pictures, then the recent logs.
  QMenu* Recent1 = nullptr;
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
  // Alt pressed and let go alone in this window opens the menu.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildLayout();
  QFrame* BuildPathLines(QWidget* client);
  QFrame* BuildCommandBar(QWidget* client);
  QFrame* BuildViewArea(QWidget* client);
  void BuildMenu();
  // What an open is for: a file the user opened, a stick's result shown, or the picture of a
  // file opened unseen shown once the box is cleared.
  enum class OpenPurpose { UserFile, StickResult, ShowAgain };
  void StartOpen(const std::string& path, OpenPurpose purpose, bool headerOnly);
  void PictureOpened(const PictureOpener::Result& result);
  void OpenFinished();
  // The cut button and menu item take clicks once a picture is open and none is being read.
  void UpdateCutCommands();
  // The line below InvalidInputMessage for counts the picture cannot be cut into.
  std::string WhyCutRefused(const CutSettings& settings) const;
  void Guarded(void (TForm1::*handler)());
  QShortcut* MakeStopKey(QWidget* window);
  // The first menu opened for the keyboard.
  void OpenMenuFromKeyboard();
  // The bodies of "Разделить на части" and "Открыть LOG-файл", run under the RunLock.
  void CutShownPicture();
  void StickLog(std::string logPath);
  // A log chosen under "Последние", stuck as "Открыть LOG-файл" sticks the one it asks for.
  void StickRecentLog(const std::string& logPath);
  // What the window remembers from one run to the next: put back at creation, kept at close
  // and whenever the recent files change.
  void RestoreWindow();
  WindowMemory RememberedNow() const;
  void RememberWindow();
  void AddRecentFile(std::vector<std::string>& list, const std::string& path);
  void FillRecentMenu();
  // A picture larger than the view opens fitted, any other at its own size; "Stretch" stays.
  void ShowAtDefaultScale();
  void SetViewChecks(QAction* checked);
  void ZoomImage(double zoom, QPoint anchor);
  QPoint ZoomAnchor() const;
  // The progress label of a run the user stopped.
  void ShowRunStopped();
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
  // What a stick made, in the result list.
  void ListStuck(const std::string& logPath, const StickTarget& target, const StickResult& result);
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
  // Esc, "Стоп" or a close asked the run to stop; the close goes ahead once it has.
  bool StopRequested_ = false;
  bool CloseAfterRun_ = false;
  // A file handed over by a second start during a run, opened once it ends.
  std::string HandedFile_;
  // Where the failure of the open under way goes when a second start handed its file over.
  Questions* HandedNotices_ = nullptr;
  // Esc on the main window and on the result list, enabled while a run works.
  QPointer<QShortcut> MainStopKey_;
  QPointer<QShortcut> ResultListStopKey_;
  PictureOpener* Opener_ = nullptr;
  OpenPurpose OpenPurpose_ = OpenPurpose::UserFile;
  // The counts a stick's log gives, set once its result is shown.
  int StuckRows_ = 0;
  int StuckColumns_ = 0;
  // Only the size of the image was read: a cut reads its file.
  bool HeaderOnly_ = false;
  // Alt went down with no other key or click since.
  bool AltAlone_ = false;
  // The size of the picture opened last, as its file gives it.
  int PictureWidth_ = 0;
  int PictureHeight_ = 0;
  // Where the settings live for the rest of the session once their file took no change.
  std::unique_ptr<QTemporaryDir> SessionSettings_;
  // Remembered for this session: the folder the last cut wrote its log to (empty when it wrote
  // none) and the folder of the last log opened.
  std::string LastCutLogFolder_;
  std::string LastLogFolder_;
  // Newest first; remembered in the settings file.
  std::vector<std::string> RecentPictures_;
  std::vector<std::string> RecentLogs_;
};

}  // namespace tarvik
