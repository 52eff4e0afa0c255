#pragma once

#include <string>

namespace tarvik {

// Where the program's lock files live: the user's runtime folder ($XDG_RUNTIME_DIR), private to
// the user, else a temporary folder. The two locks read that rule apart, each as it always has.

// The folder of the locks a cut or a stick holds over its target: the runtime folder when it
// names an existing folder by an absolute path, else a folder of our own, closed to others
// ("tarvik-<uid>/" in $TMPDIR or /tmp), made when missing. Ends in "/". Raises "Cannot create
// file %s" when that folder cannot be made or is not ours alone.
std::string RunLockFolder();

// The single-copy guard's lock file of a program called `name`: "<name>.lock" in the runtime
// folder whenever one is set; else "<name>-<uid>.lock" in the system's temporary folder, so
// users do not lock each other out.
std::string SingleCopyLockFile(const std::string& name);

}  // namespace tarvik
