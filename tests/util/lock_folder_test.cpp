#include "util/lock_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "util/error.h"

namespace tarvik {
namespace {

using test::ScopedEnv;
using test::TempDir;

// Both locks take the runtime folder when it is an existing folder named by an absolute path,
// else a private folder of their own.
TEST(LockFolder, TheRuntimeFolderOrAPrivateOne) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.File("run").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(dir.File("tmp").c_str(), 0755), 0);
  const ScopedEnv tmpdir("TMPDIR", dir.File("tmp").c_str());
  const std::string privateFolder = dir.File("tmp/tarvik-") + std::to_string(::geteuid()) + "/";
  const struct {
    const char* What;
    std::optional<std::string> Runtime;
    std::string Folder;
  } cases[] = {
      {"an existing folder", dir.File("run"), dir.File("run/")},
      {"with its slash", dir.File("run/"), dir.File("run/")},
      {"a missing folder", dir.File("gone"), privateFolder},
      {"a relative path", std::string("run"), privateFolder},
      {"unset", std::nullopt, privateFolder},
  };
  for (const auto& c : cases) {
    const ScopedEnv runtime("XDG_RUNTIME_DIR", c.Runtime ? c.Runtime->c_str() : nullptr);
    EXPECT_EQ(RunLockFolder(), c.Folder) << c.What;
    EXPECT_EQ(SingleCopyLockFile("Tarvik"), c.Folder + "Tarvik.lock") << c.What;
  }
  struct stat st {};
  ASSERT_EQ(::stat(privateFolder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Whatever another user plants under the private folder's name in a shared temporary folder
// neither blocks the locks nor leads them elsewhere: they move to the user's cache folder.
TEST(LockFolder, WhatIsPlantedInTheSharedFolderIsPassedBy) {
  const struct {
    const char* What;
    std::function<void(const std::string& folder, const std::string& elsewhere)> Plant;
  } cases[] = {
      {"a link to a folder",
       [](const std::string& folder, const std::string& elsewhere) {
         ASSERT_EQ(::symlink(elsewhere.c_str(), folder.c_str()), 0);
       }},
      {"a file", [](const std::string& folder, const std::string&) { test::WriteAll(folder, ""); }},
      {"a folder open to others",
       [](const std::string& folder, const std::string&) {
         ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
         ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
       }},
      {"a folder of another user",
       [](const std::string& folder, const std::string&) {
         ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
         // Only root can give a folder away; others see the case as the open folder above.
         if (::geteuid() == 0) {
           ASSERT_EQ(::chown(folder.c_str(), 4242, 4242), 0);
         } else {
           ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
         }
       }},
  };
  for (const auto& c : cases) {
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.File("elsewhere").c_str(), 0700), 0);
    const ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
    const ScopedEnv tmpdir("TMPDIR", dir.Path().c_str());
    const ScopedEnv cache("XDG_CACHE_HOME", dir.File("cache").c_str());
    c.Plant(dir.File("tarvik-") + std::to_string(::geteuid()), dir.File("elsewhere"));
    EXPECT_EQ(RunLockFolder(), dir.File("cache/tarvik/")) << c.What;
    EXPECT_EQ(SingleCopyLockFile("Tarvik"), dir.File("cache/tarvik/Tarvik.lock")) << c.What;
  }
}

TEST(LockFolder, WithNoFolderToBeHadTheRunLockSaysWhatIsInTheWay) {
  TempDir dir;
  const ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
  const ScopedEnv tmpdir("TMPDIR", dir.Path().c_str());
  const ScopedEnv cache("XDG_CACHE_HOME", dir.File("cache").c_str());
  const std::string folder = dir.File("tarvik-") + std::to_string(::geteuid());
  test::WriteAll(folder, "");
  test::WriteAll(dir.File("cache"), "");
  try {
    RunLockFolder();
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot create file " + folder + "/");
    EXPECT_NE(e.Detail().find("in the way"), std::string::npos) << e.Detail();
  }
  // The single-copy guard is given the name, whose opening then fails with the reason.
  EXPECT_EQ(SingleCopyLockFile("Tarvik"), folder + "/Tarvik.lock");
}

}  // namespace
}  // namespace tarvik
