#pragma once

#include <optional>
#include <string>

namespace tarvik {

// Every modal question the program asks goes through here, so tests can answer in code.
class Questions {
 public:
  struct OpenFileRequest {
    std::string InitialFolder;
    std::string FileName;  // preselected name
    std::string Filter;    // "|"-separated description/pattern pairs
    int FilterIndex = 1;
    std::string Title;
  };
  struct SaveFileRequest {
    std::string InitialFolder;
    std::string FileName;
    std::string Filter;
    int FilterIndex = 1;
  };

  virtual ~Questions() = default;

  // Empty when the user cancels.
  virtual std::optional<std::string> OpenFile(const OpenFileRequest& request) = 0;
  // The folder dialog also takes a typed folder that does not exist yet, after asking whether to
  // create it (the caller makes it); empty on cancel.
  virtual std::optional<std::string> ChooseFolder(const std::string& startFolder) = 0;
  // Asks before replacing an existing file; empty on cancel.
  virtual std::optional<std::string> SaveFile(const SaveFileRequest& request) = 0;
  // A modal message box with an OK button.
  virtual void Message(const std::string& text) = 0;
  // The error box for a failure that ended a command.
  virtual void Error(const std::string& text) = 0;
  // A message box with the warning icon: the command ended, but not with all it was asked.
  virtual void Warning(const std::string& text) = 0;
  // A question answered with Yes or No; true for Yes.
  virtual bool Confirm(const std::string& text) = 0;
};

}  // namespace tarvik
