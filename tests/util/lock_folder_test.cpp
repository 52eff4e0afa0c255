#include "util/lock_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "util/error.h"

namespace tarvik {
namespace {

using test::ScopedEnv;
using test::TempDir;

// The run lock trusts only an absolute runtime folder that exists; the single-copy guard takes
// any runtime folder that is set.
TEST(LockFolder, EachLockReadsTheRuntimeFolderByItsOwnRule) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.File("run").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(dir.File("tmp").c_str(), 0755), 0);
  const ScopedEnv tmpdir("TMPDIR", dir.File("tmp").c_str());
  const std::string uid = std::to_string(::getuid());
  const std::string privateFolder = dir.File("tmp/tarvik-") + uid + "/";
  const struct {
    const char* What;
    std::optional<std::string> Runtime;
    std::string RunFolder;
    std::string SingleCopyFile;
  } cases[] = {
      {"an existing folder", dir.File("run"), dir.File("run/"), dir.File("run/Tarvik.lock")},
      {"with its slash", dir.File("run/"), dir.File("run/"), dir.File("run/Tarvik.lock")},
      {"a missing folder", dir.File("gone"), privateFolder, dir.File("gone/Tarvik.lock")},
      {"a relative path", std::string("run"), privateFolder, "run/Tarvik.lock"},
      {"unset", std::nullopt, privateFolder, dir.File("tmp/Tarvik-") + uid + ".lock"},
  };
  for (const auto& c : cases) {
    const ScopedEnv runtime("XDG_RUNTIME_DIR", c.Runtime ? c.Runtime->c_str() : nullptr);
    EXPECT_EQ(RunLockFolder(), c.RunFolder) << c.What;
    EXPECT_EQ(SingleCopyLockFile("Tarvik"), c.SingleCopyFile) << c.What;
  }
  struct stat st {};
  ASSERT_EQ(::stat(privateFolder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(LockFolder, APrivateFolderOpenToOthersIsRefused) {
  TempDir dir;
  const ScopedEnv tmpdir("TMPDIR", dir.Path().c_str());
  const ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
  const std::string folder = dir.File("tarvik-") + std::to_string(::getuid()) + "/";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  try {
    RunLockFolder();
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot create file " + folder);
  }
}

}  // namespace
}  // namespace tarvik
