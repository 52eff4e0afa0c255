#include "gui/application.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <cstring>
#include <optional>

#include "gui/dialogs/about_box.h"
#include "gui/dialogs/dlg_delay.h"
#include "gui/dialogs/dlg_res.h"
#include "gui/dialogs/dlg_set.h"
#include "gui/form1.h"
#include "gui/guarded.h"
#include "gui/hand_over.h"
#include "gui/questions.h"
#include "gui/shell.h"
#include "util/app_dir.h"
#include "util/lock_folder.h"

namespace tarvik {

AppWindows::AppWindows() = default;

// Companions first, so the main window never outlives what it points at unnoticed.
AppWindows::~AppWindows() {
  if (Form1) Form1->SetCompanions(nullptr, nullptr, nullptr, nullptr);
}

StartOptions DefaultStartOptions() {
  StartOptions options;
  options.ExePath = ExecutablePath();
  options.LockFile = DefaultLockFile(options.ExePath);
  return options;
}

std::unique_ptr<AppWindows> CreateWindows(Questions& questions, const std::string& exePath) {
  auto windows = std::make_unique<AppWindows>();
  windows->Form1 = std::make_unique<TForm1>(questions, exePath);
  // The main window owns the others: the window manager keeps them above it and minimises them
  // with it, and its dialogs above them. The pointers here free them before it.
  QWidget* owner = windows->Form1.get();
  windows->DlgSet = std::make_unique<TDlgSet>(owner);
  windows->AboutBox = std::make_unique<TAboutBox>(
      [&questions](bool showMessages, QWidget* from, const std::string& document, int showCommand) {
        return OpenDocument(showMessages, questions, from, document, showCommand);
      },
      owner);
  windows->Dlg_Res = std::make_unique<TDlg_Res>(owner);
  windows->Dlg_Delay = std::make_unique<TDlg_Delay>(owner);
  // Only the main window's close ends the program.
  for (QWidget* window :
       {static_cast<QWidget*>(windows->DlgSet.get()), static_cast<QWidget*>(windows->AboutBox.get()),
        static_cast<QWidget*>(windows->Dlg_Res.get()), static_cast<QWidget*>(windows->Dlg_Delay.get())}) {
    window->setAttribute(Qt::WA_QuitOnClose, false);
  }
  windows->Form1->SetCompanions(windows->DlgSet.get(), windows->AboutBox.get(), windows->Dlg_Res.get(),
                                windows->Dlg_Delay.get());
  return windows;
}

namespace {

// Texts Qt's Russian translation lacks in the dialogs the program shows.
class MissingTextsTranslator final : public QTranslator {
 public:
  using QTranslator::QTranslator;

  QString translate(const char* context, const char* sourceText, const char*, int) const override {
    static constexpr struct {
      const char* Context;
      const char* Source;
      const char* Russian;
    } texts[] = {
        {"QAbstractFileIconProvider", "Folder", "Папка"},
        {"QAbstractFileIconProvider", "Drive", "Диск"},
    };
    for (const auto& text : texts) {
      if (std::strcmp(context, text.Context) == 0 && std::strcmp(sourceText, text.Source) == 0) {
        return QString::fromUtf8(text.Russian);
      }
    }
    return {};
  }
  bool isEmpty() const override { return false; }
};

}  // namespace

bool LoadToolkitTranslation() {
  auto* ownTexts = new MissingTextsTranslator(qApp);
  QCoreApplication::installTranslator(ownTexts);
  // Installed last, so asked first; ours answer only what it leaves open.
  auto* qtTexts = new QTranslator(qApp);
  const bool loaded = qtTexts->load(QStringLiteral("qtbase_ru"), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
  if (loaded) QCoreApplication::installTranslator(qtTexts);
  return loaded;
}

namespace {

// The questions of the windows, counting those up: a handed-over start waits while one is.
class CountedQuestions final : public Questions {
 public:
  explicit CountedQuestions(Questions& inner) : Inner_(inner) {}
  bool Asking() const { return Depth_ > 0; }

  std::optional<std::string> OpenFile(const OpenFileRequest& request) override {
    const Up up(Depth_);
    return Inner_.OpenFile(request);
  }
  std::optional<std::string> ChooseFolder(const std::string& startFolder) override {
    const Up up(Depth_);
    return Inner_.ChooseFolder(startFolder);
  }
  std::optional<std::string> SaveFile(const SaveFileRequest& request) override {
    const Up up(Depth_);
    return Inner_.SaveFile(request);
  }
  void Message(const std::string& text) override {
    const Up up(Depth_);
    Inner_.Message(text);
  }
  void Error(const std::string& text) override {
    const Up up(Depth_);
    Inner_.Error(text);
  }
  void Warning(const std::string& text) override {
    const Up up(Depth_);
    Inner_.Warning(text);
  }
  bool Confirm(const std::string& text) override {
    const Up up(Depth_);
    return Inner_.Confirm(text);
  }

 private:
  // One question up for its life.
  struct Up {
    int& Depth;
    explicit Up(int& depth) : Depth(depth) { ++Depth; }
    ~Up() { --Depth; }
    Up(const Up&) = delete;
    Up& operator=(const Up&) = delete;
  };

  Questions& Inner_;
  int Depth_ = 0;
};

}  // namespace

int RunTarvik(Questions& outerQuestions, const StartOptions& options) {
  LoadToolkitTranslation();
  CountedQuestions questions(outerQuestions);
  SingleInstanceLock lock;
  const bool guarded = !options.LockFile.empty();
  const std::string socket = guarded ? HandOverSocket(options.LockFile) : std::string();
  if (guarded && !CheckSingleInstance(RefusalMessages::Silent, questions, lock, options.ExePath, options.LockFile)) {
    // A file goes to the copy that runs, which comes to the front; without one, that copy
    // comes to the front and the refusal is said as ever.
    if (HandOverToRunningCopy(socket, options.OpenFile) && !options.OpenFile.empty()) return 0;
    CheckSingleInstance(RefusalMessages::Show, questions, lock, options.ExePath, options.LockFile);
    return 0;
  }
  // Outlives the windows, whose opens may still tell it something.
  NoticeBox notices;
  auto windows = CreateWindows(questions, options.ExePath);
  TForm1& form = *windows->Form1;
  notices.SetOwner(&form);
  HandedStartQueue handed(
      [&form, &questions] {
        return !form.Running() && !form.Opening() && !questions.Asking() && !QApplication::activeModalWidget();
      },
      [&form, &notices](const std::string& file) {
        RunGuarded(notices, [&] { form.TakeHandedStart(file, notices); });
      });
  HandOverServer handOver;
  if (guarded) handOver.Listen(socket);
  QObject::connect(&handOver, &HandOverServer::Handed, &handed, &HandedStartQueue::Push);
  QObject::connect(&form, &TForm1::Closed, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
  form.show();
  if (!guarded) notices.Say(std::string(NoLockFolderNotice) + "\n" + ChooseLockFolder().Why);
  if (!options.OpenFile.empty()) {
    RunGuarded(questions, [&form, &options] { form.OpenImageFile(options.OpenFile); });
  }
  QApplication::exec();
  return 0;
}

}  // namespace tarvik
