#pragma once

#include <string>

namespace tarvik {

// Where the program's lock files live: a folder only this user can have made. The user's runtime
// folder ($XDG_RUNTIME_DIR) when it names an existing folder by an absolute path; else
// "tarvik-<uid>/" in $TMPDIR or /tmp; else, when that name is taken by anything but a folder of
// this user's closed to others (a link, a file, another user's folder), "tarvik/" in
// $XDG_CACHE_HOME or ~/.cache. Folders are made 0700 and checked on the opened folder (owner,
// mode, no link), so nothing another user plants can block or redirect a run. Ends in "/".
// Raises "Cannot create file %s" (the first candidate) when no candidate will do.
std::string RunLockFolder();

// The single-copy guard's lock file of a program called `name`: "<name>.lock" in RunLockFolder();
// when no folder will do, the name it would have in the first candidate, whose opening then
// fails with the reason.
std::string SingleCopyLockFile(const std::string& name);

}  // namespace tarvik
