#pragma once

#include <functional>

#include <QFileDialog>

class QPushButton;

namespace tarvik {

// Asked before a typed folder that does not exist is taken.
inline constexpr const char* CreateFolderQuestion = "The specified directory does not exist. Create it?";

// Qt's folder dialog, which also takes a typed folder that does not exist yet: it asks whether
// to create it (No keeps the dialog open) and hands it back; the caller makes it.
class FolderDialog : public QFileDialog {
  Q_OBJECT

 public:
  // A yes/no question over the dialog; true for yes.
  using AskFunction = std::function<bool(QWidget* owner, const QString& question)>;

  FolderDialog(QWidget* owner, const QString& startFolder, AskFunction ask = {});

  // The folder chosen or typed, as an absolute path.
  QString ChosenFolder() const;

  void accept() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool TypedFolderIsNew() const;

  AskFunction Ask_;
  QPushButton* Choose_ = nullptr;
};

}  // namespace tarvik
