/*
 * Keeps the main window alive but locked while a cut or a stick works, and asks the user before a
 * stick with a nearly empty canvas. RunLock holds the commands back for its lifetime and restores
 * them when it is destroyed, also while an exception unwinds. The observers write a report into
 * the window first and then let the MessagePump deliver events. A stop asked for during such a
 * delivery comes out of the pump as RunStopped and passes through the observer's callback into the
 * engine, so a callback that pumps can throw.
 */
#include "gui/form1_runs.h"

#include <QAction>
#include <QCoreApplication>
#include <QLabel>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QWidget>

#include "cutting/cut_report.h"
#include "cutting/run_target.h"
#include "gui/dialogs/dlg_delay.h"
#include "gui/dialogs/dlg_res.h"
#include "gui/guarded.h"
#include "gui/questions.h"
#include "gui/widgets/qt_helpers.h"
#include "gui/widgets/spin_edit.h"
#include "util/date_time.h"
#include "util/program_texts.h"
#include "util/strings.h"

namespace tarvik {

void MessagePump::Now() {
  QCoreApplication::processEvents();
  // Taken after the delivery, so a slow repaint does not count against the interval and Soon()
  // cannot deliver again at once.
  Last_ = std::chrono::steady_clock::now();
  if (Stop_) throw RunStopped();
}

TForm1::RunLock::RunLock(TForm1& form) : Form_(form) {
  Form_.Running_ = true;
  // Cleared at the start, or a stop left over from an earlier run would end this one.
  Form_.StopRequested_ = false;
  // The cut button turns into the stop button for the run.
  ButtonText_ = form.SpeedButton2->text();
  ButtonEnabled_ = form.SpeedButton2->isEnabled();
  form.SpeedButton2->setText(QString::fromUtf8(StopButtonText));
  form.SpeedButton2->setEnabled(true);
  for (QShortcut* key : {form.MainStopKey_.data(), form.ResultListStopKey_.data()}) {
    if (key) key->setEnabled(true);
  }
  for (QWidget* widget : {static_cast<QWidget*>(form.SE_dH_part), static_cast<QWidget*>(form.SE_dW_part)}) {
    // The old state is stored before disabling, so that a control already disabled before the run
    // stays disabled after it.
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
  Form_.SpeedButton2->setText(ButtonText_);
  Form_.SpeedButton2->setEnabled(ButtonEnabled_);
  for (QShortcut* key : {Form_.MainStopKey_.data(), Form_.ResultListStopKey_.data()}) {
    if (key) key->setEnabled(false);
  }
  // Falls before the close or the opening below is queued, so both find the window no longer
  // running.
  Form_.Running_ = false;
  // A close asked for during the run, which it stopped, goes ahead once the run has unwound.
  if (Form_.CloseAfterRun_) {
    // A zero timer fires from the event loop, not inside this destructor. Closing takes
    // precedence: a handed file is then not opened.
    QTimer::singleShot(0, &Form_, &QWidget::close);
  } else if (!Form_.HandedFile_.empty()) {
    // The exchange empties HandedFile_ as the timer is set, so one file is opened once. The lambda
    // runs from the event loop, hence its own RunGuarded.
    QTimer::singleShot(0, &Form_, [form = &Form_, file = std::exchange(Form_.HandedFile_, {})] {
      RunGuarded(form->Questions_, [&] { form->OpenImageFile(file); });
    });
  }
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
  // Replaces the name that PartStarted added, so no other line may be added to the list between
  // the two calls for a part.
  Results_.ReplaceLastLine(WrittenPartLine(listName));
  Progress_.setText(Q(ProgressText(part.Number, CountFiles_)));
  Pump_.Soon();
}

void WindowCutObserver::PartsInexact(const InexactParts& parts) {
  for (const std::string& line : InexactPartsLines(parts.Redrawn, parts.Unturned)) Results_.AddLine(line);
}

void WindowCutObserver::PartsDone() {
  // Called before the closing lines go into the list. Nothing is pumped here; LogSaved delivers
  // the events without waiting for the interval.
  Finished_();
  if (!UncoveredLine_.empty()) Results_.AddLine(UncoveredLine_);
  for (const std::string& line : CutReportClosing(LocalNow())) Results_.AddLine(line);
}

// Kept for the done message, since a stick has no result list here to write to.
void WindowStickObserver::LeftoversRemoved(const RunLeftovers& leftovers) { Note_ = LeftoversNote(leftovers); }

void WindowStickObserver::PartPasted(int number, int count) {
  const std::string progress = ProgressText(number, count);
  Progress_.setText(Q(progress));
  Pump_.Soon();
  // Closing the pause window skips the pauses left in this stick.
  if (Pause_ > 0 && PauseWindow_ && !PauseWindow_->ShowPause(progress + "    Файл N " + IntToStr(number))) Pause_ = 0;
}

namespace {

// "в 5 раз", "в 22 раза", "в 4,1 раза".
std::string TimesText(const SparseCanvas& sparse) {
  std::string ratio = sparse.Ratio();
  if (const auto point = ratio.find('.'); point != std::string::npos) return ratio.replace(point, 1, ",") + " раза";
  // Only whole ratios get here, and the last digit picks the word, except after a 1: 22 gives
  // "раза", but 12 ends in 2 after a 1 and gives "раз".
  const int last = ratio.back() - '0';
  const bool teen = ratio.size() >= 2 && ratio[ratio.size() - 2] == '1';
  return ratio + (last >= 2 && last <= 4 && !teen ? " раза" : " раз");
}

}  // namespace

bool SparseCanvasAllowed(Questions& questions, const CutLogReader& log) {
  const std::optional<SparseCanvas> sparse = FindSparseCanvas(log);
  // No sparse canvas found means no question at all.
  if (!sparse) return true;
  const std::string canvas = IntToStr(sparse->Width) + "x" + IntToStr(sparse->Height);
  const std::string text =
      sparse->PartsArea == 0
          ? "Ни одна часть из LOG-файла не попадает на холст склейки (" + canvas +
                " пикс.): склейка выйдет пустой и может занять много времени. Склеить всё равно?"
          : "Холст склейки (" + canvas + " пикс.) в " + TimesText(*sparse) +
                " больше всех частей из LOG-файла вместе: склейка выйдет почти пустой и может занять много "
                "времени. Склеить всё равно?";
  return questions.Confirm(text);
}

}  // namespace tarvik
