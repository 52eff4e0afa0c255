// Shows the settings dialog and the about box and saves a picture of each, to check their
// layout with the fonts of the machine at hand:  dialog_shots <folder>
#include <QApplication>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTimer>
#include <cstdio>

#include "gui/dialogs/about_box.h"
#include "gui/dialogs/dlg_set.h"

namespace {

class ShotAboutBox final : public tarvik::TAboutBox {
 public:
  using TAboutBox::TAboutBox;
  QString Target;

  int ShowModalResult() override {
    QTimer::singleShot(200, this, [this] {
      grab().save(Target + QStringLiteral("about_box.png"));
      Memo1->verticalScrollBar()->setValue(Memo1->verticalScrollBar()->maximum());
      grab().save(Target + QStringLiteral("about_box_end.png"));
      accept();
    });
    return exec();
  }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: dialog_shots <folder>\n");
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]) + u'/';
  std::printf("font: %s\n", qPrintable(app.font().toString()));

  tarvik::TDlgSet dlgSet;
  dlgSet.show();
  QTimer::singleShot(200, &dlgSet, [&] {
    dlgSet.grab().save(folder + QStringLiteral("dlg_set.png"));
    dlgSet.hide();
  });
  while (dlgSet.isVisible()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);

  ShotAboutBox aboutBox{[](bool, QWidget*, const std::string&, int) { return true; }};
  aboutBox.Target = folder;
  tarvik::ShowAboutBox(aboutBox, "/home/user/.config/tarvik/Tarvik.ini");
  return 0;
}
