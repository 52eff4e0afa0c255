#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gui/questions.h"

namespace tarvik::test {

// The one fake of the question seam: answers come from queues (an empty queue answers
// "cancel"), and every question, message and error is recorded.
class FakeQuestions : public Questions {
 public:
  std::deque<std::optional<std::string>> OpenFileAnswers;
  std::deque<std::optional<std::string>> FolderAnswers;
  std::deque<std::optional<std::string>> SaveFileAnswers;
  // Yes or No; an empty queue answers No.
  std::deque<bool> ConfirmAnswers;

  std::vector<OpenFileRequest> OpenFileRequests;
  std::vector<std::string> FolderRequests;
  std::vector<SaveFileRequest> SaveFileRequests;
  std::vector<std::string> Messages;
  std::vector<std::string> Errors;
  std::vector<std::string> Warnings;
  std::vector<std::string> Confirms;
  // Questions asked with nothing left in their queue.
  int Unanswered = 0;

  // Runs while a message or error box would be up, e.g. to click something meanwhile.
  std::function<void(const std::string&)> OnMessage;
  std::function<void(const std::string&)> OnError;

  std::optional<std::string> OpenFile(const OpenFileRequest& request) override {
    OpenFileRequests.push_back(request);
    return Next(OpenFileAnswers);
  }
  std::optional<std::string> ChooseFolder(const std::string& startFolder) override {
    FolderRequests.push_back(startFolder);
    return Next(FolderAnswers);
  }
  std::optional<std::string> SaveFile(const SaveFileRequest& request) override {
    SaveFileRequests.push_back(request);
    return Next(SaveFileAnswers);
  }
  void Message(const std::string& text) override {
    Messages.push_back(text);
    if (OnMessage) OnMessage(text);
  }
  void Error(const std::string& text) override {
    Errors.push_back(text);
    if (OnError) OnError(text);
  }
  void Warning(const std::string& text) override { Warnings.push_back(text); }
  bool Confirm(const std::string& text) override {
    Confirms.push_back(text);
    if (ConfirmAnswers.empty()) {
      ++Unanswered;
      return false;
    }
    const bool answer = ConfirmAnswers.front();
    ConfirmAnswers.pop_front();
    return answer;
  }

 private:
  std::optional<std::string> Next(std::deque<std::optional<std::string>>& queue) {
    if (queue.empty()) {
      ++Unanswered;
      return std::nullopt;
    }
    auto answer = std::move(queue.front());
    queue.pop_front();
    return answer;
  }
};

}  // namespace tarvik::test
