/*
 * Checks which path the settings file gets for a given program folder, and that finding it leaves
 * an installed program's folder untouched. The folder is first classed as Writable, ReadOnly or
 * Installed; the class and the two environment values then decide the path. The first table passes
 * both in directly, while later tests set HOME and XDG_CONFIG_HOME and let the one-argument
 * SettingsFileFor class real folders. Choosing a path creates no folder, so MakeSettingsFolder has
 * to run before the first write, or IniWriteString skips it.
 */
#include "settings/settings_location.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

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
  using enum ProgramFolder;
  struct Case {
    ProgramFolder Folder;
    ConfigEnvironment Env;
    // Empty when there is no place for settings: an installed program with no absolute path in
    // either variable.
    std::string Expected;
  } cases[] = {
      {Writable, {"/x/cfg", "/home/u"}, "/opt/tarvik/Tarvik.ini"},
      {Writable, {"", ""}, "/opt/tarvik/Tarvik.ini"},
      {ReadOnly, {"/x/cfg", "/home/u"}, "/x/cfg/tarvik/Tarvik.ini"},
      {ReadOnly, {"/x/cfg/", "/home/u"}, "/x/cfg/tarvik/Tarvik.ini"},
      {ReadOnly, {"", "/home/u"}, "/home/u/.config/tarvik/Tarvik.ini"},
      {ReadOnly, {"", "/home/u/"}, "/home/u/.config/tarvik/Tarvik.ini"},
      {ReadOnly, {"cfg", "/home/u"}, "/home/u/.config/tarvik/Tarvik.ini"},  // relative: ignored
      {ReadOnly, {"", ""}, "/opt/tarvik/Tarvik.ini"},
      {ReadOnly, {"", "relative"}, "/opt/tarvik/Tarvik.ini"},
      {Installed, {"/x/cfg", "/home/u"}, "/x/cfg/tarvik/Tarvik.ini"},
      {Installed, {"", "/root"}, "/root/.config/tarvik/Tarvik.ini"},
      {Installed, {"cfg", "/home/u"}, "/home/u/.config/tarvik/Tarvik.ini"},
      {Installed, {"", ""}, ""},  // never beside an installed program
      {Installed, {"cfg", "relative"}, ""},
  };
  for (const auto& c : cases) {
    // An absolute XDG_CONFIG_HOME comes first, then HOME with .config added. With neither, a
    // read-only program falls back to its own folder, while an installed one gets no path. A slash
    // at the end of either value is not doubled.
    EXPECT_EQ(SettingsFileFor("/opt/tarvik/", c.Folder, c.Env), c.Expected)
        << static_cast<int>(c.Folder) << " [" << c.Env.XdgConfigHome << "] [" << c.Env.Home << "]";
  }
}

// The match is on whole folder names from the root: /usrx/bin/ and /optical/ merely begin with the
// same letters as /usr/ and /opt/, and the relative usr/bin/ does not count.
TEST(IsInstalledProgram, SystemFoldersAreInstalledBuildTreesAndPortableCopiesAreNot) {
  const struct {
    const char* AppDir;
    bool Installed;
  } cases[] = {
      {"/usr/bin/", true},
      {"/usr/local/bin/", true},
      {"/usr/games/", true},
      {"/bin/", true},
      {"/sbin/", true},
      {"/opt/tarvik/bin/", true},
      {"/home/u/tarvik/build/src/app/", false},
      {"/media/u/STICK/Tarvik/", false},
      {"/mnt/usb/", false},
      {"/tmp/", false},
      {"/usrx/bin/", false},
      {"/optical/", false},
      {"usr/bin/", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsInstalledProgram(c.AppDir), c.Installed) << c.AppDir;
}

TEST(IsInstalledProgram, AnyFolderWithTheInstallsMarkerBesideItIsInstalled) {
  TempDir prefix;
  ASSERT_EQ(::mkdir(prefix.File("bin").c_str(), 0755), 0);
  EXPECT_FALSE(IsInstalledProgram(prefix.File("bin/")));
  EXPECT_FALSE(IsInstalledProgram(prefix.Path()));

  ASSERT_EQ(::mkdir(prefix.File("share").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(prefix.File("share/tarvik").c_str(), 0755), 0);
  EXPECT_FALSE(IsInstalledProgram(prefix.File("bin/")));  // the folder alone is no marker
  // The marker is an empty file; its presence is what counts.
  test::WriteAll(prefix.File("share/tarvik/installed"), "");
  EXPECT_TRUE(IsInstalledProgram(prefix.File("bin/")));
  EXPECT_FALSE(IsInstalledProgram(prefix.Path()));  // the marker lies one level up from bin/
}

// As root /usr/bin takes writes; an installed program still keeps out of it.
TEST(SettingsFileFor, AnInstalledProgramUsesTheConfigFolderWhoeverRunsIt) {
  TempDir home;
  ScopedEnv homeVar("HOME", home.Path().c_str());
  // Without XDG_CONFIG_HOME the path has to come from HOME, which points at a folder of this test
  // and not at the user's own.
  ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
  EXPECT_EQ(ProgramFolderOf("/usr/bin/"), ProgramFolder::Installed);
  EXPECT_EQ(SettingsFileFor("/usr/bin/"), home.File(".config/tarvik/Tarvik.ini"));
  EXPECT_EQ(SettingsFileFor("/usr/local/bin/"), home.File(".config/tarvik/Tarvik.ini"));
}

// A probe file made and deleted leaves the folder's modification time behind it, so a time set
// long ago shows whether anything was made there.
TEST(SettingsFileFor, AnInstalledProgramsFolderIsNeverProbedEvenWhenItTakesWrites) {
  TempDir prefix;
  TempDir config;
  ScopedEnv xdg("XDG_CONFIG_HOME", config.Path().c_str());
  for (const char* folder : {"bin", "share", "share/tarvik"}) ASSERT_EQ(::mkdir(prefix.File(folder).c_str(), 0755), 0);
  test::WriteAll(prefix.File("share/tarvik/installed"), "");
  const std::string bin = prefix.File("bin/");
  // The first time is the access time, the second the modification time.
  const timespec longAgo[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, bin.c_str(), longAgo, 0), 0);

  EXPECT_EQ(ProgramFolderOf(bin), ProgramFolder::Installed);
  const std::string settings = SettingsFileFor(bin);
  EXPECT_EQ(settings, config.File("tarvik/Tarvik.ini"));
  // Making the folder, writing and reading all happen before bin is examined, so the check covers
  // real use of the settings and not just the choice of path.
  MakeSettingsFolder(settings);
  IniWriteString(settings, "ABOUT", "Exec", "kept");
  EXPECT_EQ(IniReadString(settings, "ABOUT", "Exec", ""), "kept");

  struct stat st {};
  ASSERT_EQ(::stat(bin.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
  EXPECT_TRUE(std::filesystem::is_empty(bin));

  // The same folder without the marker is a portable copy, and is probed.
  ::unlink(prefix.File("share/tarvik/installed").c_str());
  // The class changes as soon as the marker is gone, so an earlier answer for the same folder must
  // not be remembered.
  EXPECT_EQ(ProgramFolderOf(bin), ProgramFolder::Writable);
  ASSERT_EQ(::stat(bin.c_str(), &st), 0);
  // This is the counterpart of the check above: probing does move the time, so the unchanged time
  // there really meant that no probe was made.
  EXPECT_NE(st.st_mtim.tv_sec, 1000000000);
  EXPECT_EQ(SettingsFileFor(bin), bin + "Tarvik.ini");
}

TEST(SettingsFileFor, AWritableProgramFolderKeepsThePortableFile) {
  TempDir program;
  TempDir config;
  ScopedEnv xdg("XDG_CONFIG_HOME", config.Path().c_str());
  // A usable config folder is on offer here, and the program's own folder still wins.
  EXPECT_EQ(SettingsFileFor(program.Path()), program.File("Tarvik.ini"));
}

// /proc takes no new files, for root too, so it stands in for /usr/bin.
TEST(SettingsFileFor, AnUnwritableProgramFolderWritesIntoAFolderMadeOnTheFirstWrite) {
  TempDir home;
  ScopedEnv homeVar("HOME", home.Path().c_str());
  ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
  const std::string settings = SettingsFileFor("/proc/");
  ASSERT_EQ(settings, home.File(".config/tarvik/Tarvik.ini"));
  // Asking for the path must not leave folders behind in the user's home.
  EXPECT_FALSE(FolderExists(home.File(".config")));

  IniWriteString(settings, "ABOUT", "Exec", "skipped");  // a plain write still needs the folder
  EXPECT_FALSE(FileExists(settings));

  MakeSettingsFolder(settings);
  IniWriteString(settings, "ABOUT", "Exec", "kept");
  EXPECT_EQ(IniReadString(settings, "ABOUT", "Exec", ""), "kept");
  struct stat st {};
  ASSERT_EQ(::stat(home.File(".config/tarvik").c_str(), &st), 0);
  // The folder is for its owner alone, with no access for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  MakeSettingsFolder(settings);  // again: nothing changes
  EXPECT_EQ(IniReadString(settings, "ABOUT", "Exec", ""), "kept");
}

}  // namespace
}  // namespace tarvik
