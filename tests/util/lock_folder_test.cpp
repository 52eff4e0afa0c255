#include "util/lock_folder.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "util/error.h"
#include "util/target_lock.h"

namespace tarvik {
namespace {

using test::ScopedEnv;
using test::TempDir;

void MakeFolder(const std::string& folder, mode_t mode) {
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0) << folder;
  // chmod, as mkdir's mode passes the umask.
  ASSERT_EQ(::chmod(folder.c_str(), mode), 0) << folder;
}

// Only root can give a folder away.
bool CanGiveAway() { return ::geteuid() == 0; }

std::string Uid() { return std::to_string(::geteuid()); }

// The runtime folder is taken only when it is private, and the folders above it are nobody
// else's to change; else the cache folder.
TEST(LockFolder, TheRuntimeFolderOnlyWhenPrivate) {
  TempDir dir;
  MakeFolder(dir.File("tmp"), 0755);
  const ScopedEnv tmpdir("TMPDIR", dir.File("tmp").c_str());
  const ScopedEnv cacheHome("XDG_CACHE_HOME", dir.File("cache").c_str());
  const std::string cache = dir.File("cache/tarvik/");
  const struct {
    const char* What;
    std::function<void()> Make;
    std::optional<std::string> Runtime;
    std::string Folder;
  } cases[] = {
      {"private", [&] { MakeFolder(dir.File("run"), 0700); }, dir.File("run"), dir.File("run/")},
      {"with its slash", [] {}, dir.File("run/"), dir.File("run/")},
      {"readable by others", [&] { MakeFolder(dir.File("read"), 0755); }, dir.File("read"), dir.File("read/")},
      {"writable by its group", [&] { MakeFolder(dir.File("group"), 0770); }, dir.File("group"), cache},
      {"open to all", [&] { MakeFolder(dir.File("open"), 0777); }, dir.File("open"), cache},
      {"open to all and sticky", [&] { MakeFolder(dir.File("sticky"), 01777); }, dir.File("sticky"), cache},
      {"a link to a private folder",
       [&] { ASSERT_EQ(::symlink(dir.File("run").c_str(), dir.File("link").c_str()), 0); }, dir.File("link"), cache},
      {"a file", [&] { test::WriteAll(dir.File("file"), ""); }, dir.File("file"), cache},
      {"missing", [] {}, dir.File("gone"), cache},
      {"a relative path", [] {}, std::string("run"), cache},
      {"unset", [] {}, std::nullopt, cache},
      {"in a folder open to all",
       [&] {
         MakeFolder(dir.File("shared"), 0777);
         MakeFolder(dir.File("shared/run"), 0700);
       },
       dir.File("shared/run"), cache},
      {"in a sticky folder open to all",
       [&] {
         MakeFolder(dir.File("tmpish"), 01777);
         MakeFolder(dir.File("tmpish/run"), 0700);
       },
       dir.File("tmpish/run"), dir.File("tmpish/run/")},
      // Links above the folder are resolved, and the path said is the one resolved.
      {"reached through a link above it",
       [&] { ASSERT_EQ(::symlink(dir.File("tmpish").c_str(), dir.File("alias").c_str()), 0); }, dir.File("alias/run"),
       dir.File("tmpish/run/")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    c.Make();
    const ScopedEnv runtime("XDG_RUNTIME_DIR", c.Runtime ? c.Runtime->c_str() : nullptr);
    const LockFolder folder = ChooseLockFolder();
    EXPECT_GE(folder.Fd.Get(), 0) << folder.Why;
    EXPECT_EQ(folder.Path, c.Folder);
    EXPECT_EQ(SingleCopyLockFile("Tarvik"), c.Folder + "Tarvik.lock");
  }
  struct stat st {};
  ASSERT_EQ(::stat(cache.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A runtime folder another user owns, as one kept across `su` is.
  if (!CanGiveAway()) GTEST_SKIP() << "only root can give a folder away";
  MakeFolder(dir.File("theirs"), 0700);
  ASSERT_EQ(::chown(dir.File("theirs").c_str(), 4242, 4242), 0);
  const ScopedEnv runtime("XDG_RUNTIME_DIR", dir.File("theirs").c_str());
  EXPECT_EQ(ChooseLockFolder().Path, cache);
}

// Whatever is in the way of the cache folder, the locks go to the temporary folder; whatever
// another user plants there under the folder's name, they go nowhere.
TEST(LockFolder, WhatIsInTheWayIsPassedBy) {
  const struct {
    const char* What;
    std::function<void(const std::string& folder, const std::string& elsewhere)> Plant;
  } cases[] = {
      {"a link to a folder",
       [](const std::string& folder, const std::string& elsewhere) {
         ASSERT_EQ(::symlink(elsewhere.c_str(), folder.c_str()), 0);
       }},
      {"a file", [](const std::string& folder, const std::string&) { test::WriteAll(folder, ""); }},
      {"a folder open to others", [](const std::string& folder, const std::string&) { MakeFolder(folder, 0777); }},
      {"a folder of another user",
       [](const std::string& folder, const std::string&) {
         MakeFolder(folder, 0700);
         // Others see the case as the open folder above.
         if (CanGiveAway()) {
           ASSERT_EQ(::chown(folder.c_str(), 4242, 4242), 0);
         } else {
           ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
         }
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TempDir dir;
    MakeFolder(dir.File("elsewhere"), 0700);
    MakeFolder(dir.File("cache"), 0700);
    const ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
    const ScopedEnv tmpdir("TMPDIR", dir.Path().c_str());
    const ScopedEnv cache("XDG_CACHE_HOME", dir.File("cache").c_str());
    c.Plant(dir.File("cache/tarvik"), dir.File("elsewhere"));
    const std::string temporary = dir.File("tarvik-") + Uid() + "/";
    EXPECT_EQ(ChooseLockFolder().Path, temporary);
    EXPECT_EQ(SingleCopyLockFile("Tarvik"), temporary + "Tarvik.lock");

    ASSERT_EQ(::rmdir(temporary.c_str()), 0);
    c.Plant(dir.File("tarvik-") + Uid(), dir.File("elsewhere"));
    const LockFolder none = ChooseLockFolder();
    EXPECT_EQ(none.Fd.Get(), -1);
    EXPECT_EQ(SingleCopyLockFile("Tarvik"), "");
  }
}

// The cache folder is made only in a folder nobody else can change: never in another user's
// home kept in HOME, never in a folder open to all.
TEST(LockFolder, TheCacheFolderIsMadeOnlyWhereNobodyElseCanChangeIt) {
  TempDir dir;
  MakeFolder(dir.File("shared"), 0777);
  MakeFolder(dir.File("mine"), 0700);
  const ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
  const ScopedEnv tmpdir("TMPDIR", dir.Path().c_str());
  {
    const ScopedEnv cache("XDG_CACHE_HOME", dir.File("shared/cache").c_str());
    EXPECT_EQ(ChooseLockFolder().Path, dir.File("tarvik-") + Uid() + "/");
    struct stat st {};
    EXPECT_NE(::lstat(dir.File("shared/cache").c_str(), &st), 0);
  }
  const ScopedEnv cache("XDG_CACHE_HOME", dir.File("mine/cache").c_str());
  EXPECT_EQ(ChooseLockFolder().Path, dir.File("mine/cache/tarvik/"));
  for (const std::string& folder : {dir.File("mine/cache"), dir.File("mine/cache/tarvik")}) {
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
  }
}

// With no private folder the run lock says where and what is in the way; with one, it is there.
TEST(LockFolder, WithNoFolderToBeHadTheRunLockSaysWhatIsInTheWay) {
  TempDir dir;
  const ScopedEnv runtime("XDG_RUNTIME_DIR", dir.File("open").c_str());
  const ScopedEnv tmpdir("TMPDIR", dir.Path().c_str());
  const ScopedEnv cache("XDG_CACHE_HOME", dir.File("cache").c_str());
  MakeFolder(dir.File("open"), 0777);
  const std::string temporary = dir.File("tarvik-") + Uid();
  test::WriteAll(temporary, "");
  test::WriteAll(dir.File("cache"), "");
  MakeFolder(dir.File("target"), 0700);
  const std::string expected = "Cannot create file " + dir.File("cache/tarvik/");
  const std::string why = "no private folder for locks: " + dir.File("open") + ": open to others; " +
                          dir.File("cache") + ": not a folder; " + temporary + ": not a folder";
  for (const auto& attempt : std::initializer_list<std::function<void()>>{
           [] { RunLockFolder(); }, [&] { TargetLock lock(dir.File("target/"), "photo"); }}) {
    try {
      attempt();
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), expected);
      EXPECT_EQ(e.Detail(), why);
    }
  }
  EXPECT_EQ(ChooseLockFolder().Why, why);

  ::unlink(temporary.c_str());
  const auto entries = [&] {
    const auto files = std::filesystem::directory_iterator(temporary);
    return std::distance(begin(files), end(files));
  };
  {
    const TargetLock lock(dir.File("target/"), "photo");
    struct stat st {};
    ASSERT_EQ(::stat(temporary.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(entries(), 1);
  }
  // Removed again with the run.
  EXPECT_EQ(entries(), 0);
}

// Without HOME the cache folder is found through the user's passwd entry, not given up.
TEST(LockFolder, WithoutHomeThePasswdEntrysHomeServes) {
  TempDir dir;
  const ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
  const ScopedEnv cache("XDG_CACHE_HOME", nullptr);
  const ScopedEnv tmpdir("TMPDIR", dir.Path().c_str());
  const struct passwd* entry = ::getpwuid(::geteuid());
  ASSERT_NE(entry, nullptr);
  std::string withHome;
  {
    const ScopedEnv home("HOME", entry->pw_dir);
    withHome = ChooseLockFolder().Path;
  }
  for (const char* home : {static_cast<const char*>(nullptr), "", "relative"}) {
    SCOPED_TRACE(home ? home : "unset");
    const ScopedEnv unset("HOME", home);
    EXPECT_EQ(ChooseLockFolder().Path, withHome);
  }
  // Where the passwd home can serve (it is the user's own), it does.
  struct stat st {};
  if (::stat(entry->pw_dir, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 022) == 0) {
    EXPECT_EQ(withHome.rfind(std::string(entry->pw_dir), 0), 0u) << withHome;
  }
}

// A lock file is opened inside its folder, never through a link, and only as a regular file of
// the user's, in a folder nobody else may write.
TEST(LockFolder, ALockFileIsARegularFileOfTheUsersInAPrivateFolder) {
  TempDir dir;
  MakeFolder(dir.File("locks"), 0700);
  MakeFolder(dir.File("open"), 0777);
  MakeFolder(dir.File("elsewhere"), 0700);
  const struct {
    const char* What;
    std::function<void()> Make;
    std::string Path;
    std::string Why;  // empty when the file opens
  } cases[] = {
      {"made", [] {}, dir.File("locks/new.lock"), ""},
      {"there already", [&] { test::WriteAll(dir.File("locks/old.lock"), "x"); }, dir.File("locks/old.lock"), ""},
      {"a link",
       [&] { ASSERT_EQ(::symlink(dir.File("elsewhere/target.lock").c_str(), dir.File("locks/link.lock").c_str()), 0); },
       dir.File("locks/link.lock"), "Too many levels of symbolic links"},
      {"a pipe", [&] { ASSERT_EQ(::mkfifo(dir.File("locks/pipe.lock").c_str(), 0600), 0); },
       dir.File("locks/pipe.lock"), "not a regular file"},
      {"a folder", [&] { MakeFolder(dir.File("locks/folder.lock"), 0700); }, dir.File("locks/folder.lock"),
       "Is a directory"},
      {"in a folder open to others", [] {}, dir.File("open/x.lock"), "its folder is open to others"},
      {"in a missing folder", [] {}, dir.File("gone/x.lock"), "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    c.Make();
    try {
      const UniqueFd fd = OpenLockFile(c.Path);
      EXPECT_EQ(c.Why, "");
      struct stat st {};
      ASSERT_EQ(::fstat(fd.Get(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot create file " + c.Path);
      EXPECT_EQ(e.Detail(), c.Why);
    }
  }
  struct stat st {};
  EXPECT_NE(::lstat(dir.File("elsewhere/target.lock").c_str(), &st), 0) << "made through the link";
  if (!CanGiveAway()) GTEST_SKIP() << "only root can give a file away";
  test::WriteAll(dir.File("locks/theirs.lock"), "");
  ASSERT_EQ(::chown(dir.File("locks/theirs.lock").c_str(), 4242, 4242), 0);
  try {
    OpenLockFile(dir.File("locks/theirs.lock"));
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.Detail(), "owned by another user");
  }
}

}  // namespace
}  // namespace tarvik
