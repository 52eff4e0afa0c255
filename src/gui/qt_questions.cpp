#include "gui/qt_questions.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMainWindow>
#include <QMessageBox>
#include <QStringList>

#include "gui/folder_dialog.h"
#include "gui/widgets/qt_helpers.h"

namespace tarvik {
namespace {

// Qt wants "Description (pattern)" entries; the program's filters are description|pattern pairs.
QStringList FilterList(const std::string& filter) {
  const QStringList parts = Q(filter).split(QLatin1Char('|'));
  QStringList entries;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    if (parts[i].isEmpty() && parts[i + 1].isEmpty()) continue;
    entries << parts[i] + QStringLiteral(" (") + QString(parts[i + 1]).replace(QLatin1Char(';'), QLatin1Char(' ')) +
                   QStringLiteral(")");
  }
  return entries;
}

QString SelectedFilter(const QStringList& entries, int index) {
  if (index >= 1 && index <= entries.size()) return entries[index - 1];
  return entries.isEmpty() ? QString() : entries.front();
}

}  // namespace

// A question asked over a modal dialog belongs to that dialog; any other to the program's
// window, so that the window manager keeps it above the windows the main window owns, also when
// the program is not the active one.
QWidget* QtQuestions::Owner() const {
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  if (Parent_) return Parent_;
  if (QWidget* active = QApplication::activeWindow()) return active;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window->isVisible() && qobject_cast<QMainWindow*>(window)) return window;
  }
  return nullptr;
}

std::optional<std::string> QtQuestions::OpenFile(const OpenFileRequest& request) {
  QFileDialog dialog(Owner(), Q(request.Title), Q(request.InitialFolder));
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setOption(QFileDialog::ReadOnly, false);
  const QStringList filters = FilterList(request.Filter);
  dialog.setNameFilters(filters);
  dialog.selectNameFilter(SelectedFilter(filters, request.FilterIndex));
  if (!request.FileName.empty()) dialog.selectFile(Q(request.FileName));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return S(dialog.selectedFiles().front());
}

std::optional<std::string> QtQuestions::ChooseFolder(const std::string& startFolder) {
  FolderDialog dialog(Owner(), startFolder.empty() ? QDir::currentPath() : Q(startFolder));
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QString chosen = dialog.ChosenFolder();
  if (chosen.isEmpty()) return std::nullopt;
  return S(chosen);
}

std::optional<std::string> QtQuestions::SaveFile(const SaveFileRequest& request) {
  QFileDialog dialog(Owner(), QString(), Q(request.InitialFolder));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  const QStringList filters = FilterList(request.Filter);
  dialog.setNameFilters(filters);
  dialog.selectNameFilter(SelectedFilter(filters, request.FilterIndex));
  if (!request.FileName.empty()) dialog.selectFile(Q(request.FileName));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return S(dialog.selectedFiles().front());
}

void QtQuestions::Message(const std::string& text) {
  QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), Q(text), QMessageBox::Ok, Owner());
  box.exec();
}

void QtQuestions::Error(const std::string& text) {
  QMessageBox box(QMessageBox::Critical, QApplication::applicationName(), Q(text), QMessageBox::Ok, Owner());
  box.exec();
}

}  // namespace tarvik
