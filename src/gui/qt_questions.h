#pragma once

#include "gui/questions.h"

class QWidget;

namespace tarvik {

// The real questions: Qt's dialogs and message boxes.
class QtQuestions final : public Questions {
 public:
  explicit QtQuestions(QWidget* parent = nullptr) : Parent_(parent) {}

  std::optional<std::string> OpenFile(const OpenFileRequest& request) override;
  std::optional<std::string> ChooseFolder(const std::string& startFolder) override;
  std::optional<std::string> SaveFile(const SaveFileRequest& request) override;
  void Message(const std::string& text) override;
  void Error(const std::string& text) override;
  void Warning(const std::string& text) override;
  bool Confirm(const std::string& text) override;

 private:
  // The owner of a dialog or message box about to be shown.
  QWidget* Owner() const;

  QWidget* Parent_ = nullptr;
};

}  // namespace tarvik
