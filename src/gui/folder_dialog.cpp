#include "gui/folder_dialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace tarvik {

FolderDialog::FolderDialog(QWidget* owner, const QString& startFolder, AskFunction ask)
    : QFileDialog(owner, QString(), startFolder), Ask_(std::move(ask)) {
  setObjectName(QStringLiteral("FolderDialog"));
  // Qt's own widgets: a native dialog cannot be taught to take a folder that does not exist.
  setOption(QFileDialog::DontUseNativeDialog, true);
  setFileMode(QFileDialog::Directory);
  setOption(QFileDialog::ShowDirsOnly, true);
  if (!Ask_) {
    Ask_ = [](QWidget* parent, const QString& question) {
      return QMessageBox::question(parent, QApplication::applicationName(), question,
                                   QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) == QMessageBox::Yes;
    };
  }
  // Qt greys the button out whenever the typed folder does not exist; it is taken all the same.
  if (const auto* buttons = findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))) {
    Choose_ = buttons->button(QDialogButtonBox::Open);
    if (Choose_) Choose_->installEventFilter(this);
  }
}

QString FolderDialog::ChosenFolder() const { return selectedFiles().value(0); }

bool FolderDialog::TypedFolderIsNew() const {
  const auto* edit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  if (!edit || edit->text().trimmed().isEmpty()) return false;
  const QString folder = ChosenFolder();
  return !folder.isEmpty() && !QFileInfo::exists(folder);
}

bool FolderDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Choose_ && event->type() == QEvent::EnabledChange && !Choose_->isEnabled()) {
    // After Qt's own update has run to its end.
    QTimer::singleShot(0, this, [this] {
      if (Choose_ && !Choose_->isEnabled() && TypedFolderIsNew()) Choose_->setEnabled(true);
    });
  }
  return QFileDialog::eventFilter(watched, event);
}

void FolderDialog::accept() {
  if (!TypedFolderIsNew()) {
    QFileDialog::accept();
    return;
  }
  if (!Ask_(this, QString::fromUtf8(CreateFolderQuestion))) return;
  // QFileDialog itself would refuse the folder as not found.
  QDialog::accept();
}

}  // namespace tarvik
