/*
 * Puts the file and folder questions to the user through Questions, trimming the inputs and
 * filling in defaults first, then tidying the answer for the caller.
 */
#include "gui/file_pickers.h"

#include "gui/questions.h"
#include "util/files.h"
#include "util/strings.h"

namespace tarvik {

void PickFileToOpen(Questions& questions, const std::string& initialFolder, const std::string& defaultName,
                    const std::string& filter, const std::string& title, std::string& result) {
  // Cleared before the inputs are read, so result must not be the same string as one of them.
  result.clear();
  Questions::OpenFileRequest request;
  request.Title = Trimmed(title);
  const std::string folder = Trimmed(initialFolder);
  const std::string name = Trimmed(defaultName);
  request.InitialFolder = folder;
  if (!folder.empty()) {
    request.FileName = NamePart(name);
  } else {
    request.FileName = name;
    request.InitialFolder = FolderPart(name);
  }

  std::string pairs = Trimmed(filter);
  if (pairs.empty()) {
    const std::string ext = ExtPart(request.FileName);
    if (!ext.empty()) pairs = "Файлы типа *" + ext + "|*" + ext;
  }
  // A filter already ending in a bar gets no second one.
  if (!pairs.empty() && pairs.back() != '|') pairs += '|';
  if (pairs.empty()) pairs = "Все файлы|*.*";
  request.Filter = pairs;
  request.FilterIndex = 1;

  if (auto chosen = questions.OpenFile(request)) AssignTrimmed(*chosen, result);
}

bool PickFolder(Questions& questions, std::string& folder) {
  TrimSpaces(folder);
  // Changes the caller's string even if the user then cancels: it stays trimmed, or empty when it
  // named no existing folder.
  if (!FolderExists(folder)) folder.clear();
  auto chosen = questions.ChooseFolder(folder);
  if (!chosen) return false;
  folder = *chosen;
  NormalizeFolder(folder);
  if (folder.empty()) return false;
  if (!FolderExists(folder)) MakeFolderPath(folder);
  return FolderExists(folder);
}

}  // namespace tarvik
