#pragma once

#include <string>
#include <vector>

namespace tarvik {

// Puts the lines on the clipboard as one plain text, every line ended by CR LF, and returns
// their count. No list (nullptr) gives 0 and leaves the clipboard alone.
int CopyLinesToClipboard(const std::vector<std::string>* lines);

}  // namespace tarvik
