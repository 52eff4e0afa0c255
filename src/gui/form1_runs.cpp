#include "gui/form1_runs.h"

#include <QAction>
#include <QCoreApplication>
#include <QLabel>
#include <QToolButton>
#include <QWidget>

#include "cutting/cut_report.h"
#include "cutting/run_target.h"
#include "gui/dialogs/dlg_delay.h"
#include "gui/dialogs/dlg_res.h"
#include "gui/widgets/qt_helpers.h"
#include "gui/widgets/spin_edit.h"
#include "util/date_time.h"
#include "util/strings.h"

namespace tarvik {

void MessagePump::Now() {
  QCoreApplication::processEvents();
  Last_ = std::chrono::steady_clock::now();
}

TForm1::RunLock::RunLock(TForm1& form) : Form_(form) {
  Form_.Running_ = true;
  for (QWidget* widget : {static_cast<QWidget*>(form.SpeedButton2), static_cast<QWidget*>(form.SE_dH_part),
                          static_cast<QWidget*>(form.SE_dW_part)}) {
    Widgets_.push_back({widget, widget->isEnabled()});
    widget->setEnabled(false);
  }
  // "?" too: its modal box would hold the run inside the message delivery until it closes.
  for (QAction* action : {form.N1, form.N8, form.LOG1, form.N3, form.N4, form.AutoSize1, form.Stretch1}) {
    Actions_.push_back({action, action->isEnabled()});
    action->setEnabled(false);
  }
}

TForm1::RunLock::~RunLock() {
  for (const auto& [widget, enabled] : Widgets_) widget->setEnabled(enabled);
  for (const auto& [action, enabled] : Actions_) action->setEnabled(enabled);
  Form_.Running_ = false;
}

void WindowCutObserver::LeftoversRemoved(const RunLeftovers& leftovers) {
  Results_.AddLine(LeftoversNote(leftovers));
  Pump_.Soon();
}

void WindowCutObserver::PartStarted(const GridPart&, const std::string& listName) {
  Results_.AddLine(listName);
  Pump_.Soon();
}

void WindowCutObserver::PartWritten(const GridPart& part, const std::string& listName) {
  Results_.ReplaceLastLine(WrittenPartLine(listName));
  Progress_.setText(Q(ProgressText(part.Number, CountFiles_)));
  Pump_.Soon();
}

void WindowCutObserver::PartsInexact(const InexactParts& parts) {
  for (const std::string& line : InexactPartsLines(parts.Redrawn, parts.Unturned)) Results_.AddLine(line);
}

void WindowCutObserver::PartsDone() {
  Finished_();
  if (!UncoveredLine_.empty()) Results_.AddLine(UncoveredLine_);
  for (const std::string& line : CutReportClosing(LocalNow())) Results_.AddLine(line);
}

void WindowStickObserver::LeftoversRemoved(const RunLeftovers& leftovers) { Note_ = LeftoversNote(leftovers); }

void WindowStickObserver::PartPasted(int number, int count) {
  const std::string progress = ProgressText(number, count);
  Progress_.setText(Q(progress));
  Pump_.Soon();
  // Closing the pause window skips the pauses left in this stick.
  if (Pause_ > 0 && PauseWindow_ && !PauseWindow_->ShowPause(progress + "    Файл N " + IntToStr(number))) Pause_ = 0;
}

}  // namespace tarvik
