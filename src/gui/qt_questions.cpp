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

// The window a closed dialog was asked from takes the keys again, whatever the window manager
// chose to focus.
void ReturnFocus(QWidget* owner) {
  if (owner && owner->isVisible()) owner->window()->activateWindow();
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
  const bool chosen = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
  ReturnFocus(dialog.parentWidget());
  if (!chosen) return std::nullopt;
  return S(dialog.selectedFiles().front());
}

std::optional<std::string> QtQuestions::ChooseFolder(const std::string& startFolder) {
  FolderDialog dialog(Owner(), startFolder.empty() ? QDir::currentPath() : Q(startFolder));
  const bool accepted = dialog.exec() == QDialog::Accepted;
  ReturnFocus(dialog.parentWidget());
  if (!accepted) return std::nullopt;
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
  const bool chosen = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
  ReturnFocus(dialog.parentWidget());
  if (!chosen) return std::nullopt;
  return S(dialog.selectedFiles().front());
}

void QtQuestions::Message(const std::string& text) {
  QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), Q(text), QMessageBox::Ok, Owner());
  box.exec();
  ReturnFocus(box.parentWidget());
}

void QtQuestions::Error(const std::string& text) {
  QMessageBox box(QMessageBox::Critical, QApplication::applicationName(), Q(text), QMessageBox::Ok, Owner());
  box.exec();
  ReturnFocus(box.parentWidget());
}

void QtQuestions::Warning(const std::string& text) {
  QMessageBox box(QMessageBox::Warning, QApplication::applicationName(), Q(text), QMessageBox::Ok, Owner());
  box.exec();
  ReturnFocus(box.parentWidget());
}

bool QtQuestions::Confirm(const std::string& text) {
  QMessageBox box(QMessageBox::Question, QApplication::applicationName(), Q(text), QMessageBox::Yes | QMessageBox::No,
                  Owner());
  box.setDefaultButton(QMessageBox::No);
  const bool yes = box.exec() == QMessageBox::Yes;
  ReturnFocus(box.parentWidget());
  return yes;
}

}  // namespace tarvik
