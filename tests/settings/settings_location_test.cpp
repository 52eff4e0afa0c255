#include "settings/settings_location.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "settings/ini_file.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "util/files.h"

namespace tarvik {
namespace {

using test::ScopedEnv;
using test::TempDir;

TEST(SettingsFileFor, BesideAWritableProgramElseInTheUsersConfigFolder) {
  struct Case {
    bool Writable;
    ConfigEnvironment Env;
    std::string Expected;
  } cases[] = {
      {true, {"/x/cfg", "/home/u"}, "/opt/tarvik/Tarvik.ini"},
      {true, {"", ""}, "/opt/tarvik/Tarvik.ini"},
      {false, {"/x/cfg", "/home/u"}, "/x/cfg/tarvik/Tarvik.ini"},
      {false, {"/x/cfg/", "/home/u"}, "/x/cfg/tarvik/Tarvik.ini"},
      {false, {"", "/home/u"}, "/home/u/.config/tarvik/Tarvik.ini"},
      {false, {"", "/home/u/"}, "/home/u/.config/tarvik/Tarvik.ini"},
      {false, {"cfg", "/home/u"}, "/home/u/.config/tarvik/Tarvik.ini"},  // relative: ignored
      {false, {"", ""}, "/opt/tarvik/Tarvik.ini"},
      {false, {"", "relative"}, "/opt/tarvik/Tarvik.ini"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SettingsFileFor("/opt/tarvik/", c.Writable, c.Env), c.Expected)
        << c.Writable << " [" << c.Env.XdgConfigHome << "] [" << c.Env.Home << "]";
  }
}

TEST(SettingsFileFor, AWritableProgramFolderKeepsThePortableFile) {
  TempDir program;
  TempDir config;
  ScopedEnv xdg("XDG_CONFIG_HOME", config.Path().c_str());
  EXPECT_EQ(SettingsFileFor(program.Path()), program.File("Tarvik.ini"));
}

// /proc takes no new files, for root too, so it stands in for /usr/bin.
TEST(SettingsFileFor, AnUnwritableProgramFolderWritesIntoAFolderMadeOnTheFirstWrite) {
  TempDir home;
  ScopedEnv homeVar("HOME", home.Path().c_str());
  ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
  const std::string settings = SettingsFileFor("/proc/");
  ASSERT_EQ(settings, home.File(".config/tarvik/Tarvik.ini"));
  EXPECT_FALSE(FolderExists(home.File(".config")));

  IniWriteString(settings, "ABOUT", "Exec", "skipped");  // a plain write still needs the folder
  EXPECT_FALSE(FileExists(settings));

  MakeSettingsFolder(settings);
  IniWriteString(settings, "ABOUT", "Exec", "kept");
  EXPECT_EQ(IniReadString(settings, "ABOUT", "Exec", ""), "kept");
  struct stat st {};
  ASSERT_EQ(::stat(home.File(".config/tarvik").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  MakeSettingsFolder(settings);  // again: nothing changes
  EXPECT_EQ(IniReadString(settings, "ABOUT", "Exec", ""), "kept");
}

}  // namespace
}  // namespace tarvik
