#pragma once

#include <memory>
#include <string>

namespace tarvik {

class Questions;
class TAboutBox;
class TDlgSet;
class TDlg_Delay;
class TDlg_Res;
class TForm1;

// The five windows, created once in this order and kept until the program ends.
struct AppWindows {
  AppWindows();
  ~AppWindows();
  AppWindows(const AppWindows&) = delete;
  AppWindows& operator=(const AppWindows&) = delete;

  std::unique_ptr<TForm1> Form1;
  std::unique_ptr<TDlgSet> DlgSet;
  std::unique_ptr<TAboutBox> AboutBox;
  std::unique_ptr<TDlg_Res> Dlg_Res;
  std::unique_ptr<TDlg_Delay> Dlg_Delay;
};

// What start-up needs from outside: the executable's path (whose folder holds the settings
// file), the single-copy guard's lock file, and an image named on the command line.
struct StartOptions {
  std::string ExePath;
  // Empty when no lock folder is private: the program then runs without the guard and without
  // hand-over, and says so.
  std::string LockFile;
  std::string OpenFile;  // opened once the main window shows; empty for none
};
StartOptions DefaultStartOptions();

// Creates the windows in order; the main window's creation stamps the settings file. The
// questions must outlive the windows.
std::unique_ptr<AppWindows> CreateWindows(Questions& questions, const std::string& exePath);

// Loads Qt's own Russian texts (the toolkit's dialogs and questions), with the program's own
// for the few it lacks. False when Qt's translation is not installed.
bool LoadToolkitTranslation();

// Said in a box that does not hold the window when no lock folder is private, below it what was
// in the way.
inline constexpr const char* NoLockFolderNotice =
    "Нет папки, закрытой для других пользователей, для файлов блокировки. Программа работает без "
    "защиты от второй копии: новый запуск откроет ещё одно окно, а не передаст файл этому. "
    "Нарезка и склейка не начнутся, пока такой папки нет.";

// The whole program: Qt's Russian texts, then the single-copy guard (a refused start creates
// no window and touches no file), then the windows, the image named in the options, then the
// message loop until the main window closes. Starts handed over by later copies are taken one at
// a time while no run, open or dialog is under way (HandedStartQueue); what they have to say
// goes to one box that does not hold the window (NoticeBox), never to a box of its own.
// Needs a QApplication. Returns the exit code, 0 on both ways out.
int RunTarvik(Questions& questions, const StartOptions& options);

}  // namespace tarvik
