#pragma once

// A run's progress plumbing in the main window: the message pump, the lock that holds the
// commands back, and the observers that turn the engines' reports into the window's lines.

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <QString>

#include "cutting/cut_engine.h"
#include "gui/form1.h"
#include "sticking/stick_engine.h"
#include "util/error.h"

class QAction;
class QLabel;
class QWidget;

namespace tarvik {

class Questions;
class TDlg_Delay;
class TDlg_Res;

// Raised from a run's message delivery once the user asked it to stop (Esc, "Стоп", closing the
// window): the engines take it as any failure and leave nothing of the run.
class RunStopped : public Error {
 public:
  RunStopped() : Error("Run stopped") {}
};

// Lets the window repaint and take clicks while a run works; raises RunStopped after a delivery
// in which a stop was asked for.
class MessagePump {
 public:
  MessagePump(std::chrono::milliseconds interval, const bool& stop) : Interval_(interval), Stop_(stop) {}

  void Now();
  // Unless messages went through less than the interval ago.
  void Soon() {
    if (std::chrono::steady_clock::now() - Last_ >= Interval_) Now();
  }

 private:
  std::chrono::milliseconds Interval_;
  const bool& Stop_;
  std::chrono::steady_clock::time_point Last_{};
};

class TForm1::RunLock {
 public:
  explicit RunLock(TForm1& form);
  ~RunLock();
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

 private:
  TForm1& Form_;
  QString ButtonText_;
  bool ButtonEnabled_ = true;
  std::vector<std::pair<QWidget*, bool>> Widgets_;
  std::vector<std::pair<QAction*, bool>> Actions_;
};

// Turns a cut's reports into the result list's lines and the progress label.
class WindowCutObserver final : public CutObserver {
 public:
  // uncoveredLine, when not empty, goes into the list after the parts.
  WindowCutObserver(MessagePump& pump, TDlg_Res& results, QLabel& progress, int countFiles, std::string uncoveredLine,
                    std::function<void()> finished)
      : Pump_(pump), Results_(results), Progress_(progress), CountFiles_(countFiles),
        UncoveredLine_(std::move(uncoveredLine)), Finished_(std::move(finished)) {}

  void LeftoversRemoved(const RunLeftovers& leftovers) override;
  void PartsPlanned(int countFiles) override { CountFiles_ = countFiles; }
  void PartStarted(const GridPart& part, const std::string& listName) override;
  void PartWritten(const GridPart& part, const std::string& listName) override;
  void ColumnDone(int) override { Pump_.Soon(); }
  void PartsInexact(const InexactParts& parts) override;
  void PartsDone() override;
  void LogSaved() override { Pump_.Now(); }
  void Waiting() override { Pump_.Soon(); }

 private:
  MessagePump& Pump_;
  TDlg_Res& Results_;
  QLabel& Progress_;
  int CountFiles_;
  std::string UncoveredLine_;
  std::function<void()> Finished_;
};

// Turns a stick's reports into the progress label and, with a pause set, the pause window.
class WindowStickObserver final : public StickObserver {
 public:
  WindowStickObserver(MessagePump& pump, QLabel& progress, TDlg_Delay* pauseWindow, int pause)
      : Pump_(pump), Progress_(progress), PauseWindow_(pauseWindow), Pause_(pause) {}

  void PartPasted(int number, int count) override;
  void SectionDone(int, int) override { Pump_.Soon(); }
  void Waiting() override { Pump_.Soon(); }
  void LeftoversRemoved(const RunLeftovers& leftovers) override;

  // What the done message adds: leftovers of a killed run removed; empty when none were.
  const std::string& Note() const { return Note_; }

 private:
  MessagePump& Pump_;
  QLabel& Progress_;
  TDlg_Delay* PauseWindow_;
  int Pause_;
  std::string Note_;
};

// Whether the stick of the log may go on as far as its canvas goes: at once when the canvas is
// not far larger than its parts (FindSparseCanvas), else when the user says yes to the question.
bool SparseCanvasAllowed(Questions& questions, const CutLogReader& log);

}  // namespace tarvik
