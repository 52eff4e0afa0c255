#pragma once

#include <string>

#include "util/files.h"

namespace tarvik {

// A folder for the program's lock files and its hand-over socket, held open. Fd is -1 when no
// candidate will do; Why then says, candidate by candidate, what was in the way.
struct LockFolder {
  UniqueFd Fd;
  std::string Path;  // ends in "/"; the folder the program would have made when none will do
  std::string Why;
};

// The first private folder of, in turn: the user's runtime folder ($XDG_RUNTIME_DIR, used as it
// is, never made); "tarvik/" in $XDG_CACHE_HOME or ~/.cache (the home of the user's passwd entry
// when $HOME is unset); "tarvik-<uid>/" in $TMPDIR or /tmp. The last two are made 0700 when
// missing. Private: the folder, opened without following a link, is this user's and writable by
// nobody else, and every folder above it (after links are resolved) belongs to root or the
// user and is writable by nobody else unless sticky, so nobody else can plant, swap or redirect
// what is made in it, by descriptor or by path.
LockFolder ChooseLockFolder();

// ChooseLockFolder(), or raises "Cannot create file %s" naming the folder it would have made,
// with what was in the way.
LockFolder RunLockFolder();

// The single-copy guard's lock file of a program called `name`: "<name>.lock" in the lock
// folder; empty when no folder is private (the program then runs without the guard).
std::string SingleCopyLockFile(const std::string& name);

// Opens the lock file `name` in the folder open as folderFd, made 0600 when missing, never
// through a link at `name`; it must be a regular file of this user's. Raises "Cannot create file
// %s" naming shownPath, with the reason.
UniqueFd OpenLockFile(int folderFd, const std::string& name, const std::string& shownPath);
// The same for a lock file named by path, whose folder must be private (this user's, writable
// by nobody else).
UniqueFd OpenLockFile(const std::string& path);

}  // namespace tarvik
