#pragma once

#include <string>

namespace tarvik {

class Questions;

// Asks for an existing file. `result` gets the chosen path, trimmed; empty on cancel.
// The filter is "|"-separated description/pattern pairs; with none given, the default name's
// extension makes one ("Файлы типа *.ext|*.ext|"), else "Все файлы|*.*".
void PickFileToOpen(Questions& questions, const std::string& initialFolder, const std::string& defaultName,
                    const std::string& filter, const std::string& title, std::string& result);

// Asks for a folder. `folder` is the seed on entry (ignored when it is no existing folder) and
// the chosen folder, ending with "/", on return. A chosen folder that does not exist yet is
// made with its missing parents; raises "Cannot create file %s" naming it when that fails.
// True when a folder was chosen and exists.
bool PickFolder(Questions& questions, std::string& folder);

}  // namespace tarvik
