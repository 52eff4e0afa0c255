/*
 * Tests how command-line words become an action, a file and an error text, first by calling
 * ParseStartArguments directly, then by running the built program through the shell. The second
 * half compares exit status and output with StartUsage under different locale settings.
 */
#include "gui/start_arguments.h"

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tarvik {
namespace {

using Action = StartArguments::Action;

TEST(StartArguments, AFileHelpVersionOrARefusal) {
  // Relative names come back absolute and normalised: "pics/../a.jpg" is expected as the current
  // folder plus "a.jpg".
  const std::string cwd = std::filesystem::current_path().string() + "/";
  struct Case {
    std::vector<std::string> Args;
    Action Do;
    std::string File;
    std::string Error;
  } cases[] = {
      {{}, Action::Run, "", ""},
      {{"pics/../a.jpg"}, Action::Run, cwd + "a.jpg", ""},
      {{"/x/y z.BMP"}, Action::Run, "/x/y z.BMP", ""},
      {{"--help"}, Action::Help, "", ""},
      {{"-h"}, Action::Help, "", ""},
      {{"a.jpg", "--version"}, Action::Version, "", ""},
      {{"--bogus", "--help"}, Action::Help, "", ""},
      {{"--", "--help"}, Action::Run, cwd + "--help", ""},
      {{"--bogus"}, Action::Refused, "", "unknown option --bogus"},
      {{"a.jpg", "b.jpg"}, Action::Refused, "", "only one file can be opened"},
  };
  for (const auto& c : cases) {
    // Joins the row's arguments so that a failure names its case.
    std::string shown;
    for (const auto& a : c.Args) shown += a + " ";
    const StartArguments parsed = ParseStartArguments(c.Args, HelpLanguage::English);
    EXPECT_EQ(parsed.Do, c.Do) << shown;
    EXPECT_EQ(parsed.File, c.File) << shown;
    EXPECT_EQ(parsed.Error, c.Error) << shown;
  }
  EXPECT_EQ(ParseStartArguments({"--bogus"}, HelpLanguage::Russian).Error, "неизвестный ключ --bogus");
}

struct Outcome {
  int Status = -1;
  std::string Out;
  std::string Err;
};

// `environment` lands between env's own options and the program, so it may hold "-u NAME" as well
// as "NAME=value", with the -u options first. The locale variables are cleared beforehand, so the
// caller's shell cannot change the language.
Outcome RunTarvikProgram(const std::string& environment, const std::string& args) {
  test::TempDir dir;
  const std::string command = "env -u LC_ALL -u LC_MESSAGES -u LANG " + environment + " '" + TARVIK_GUI_PATH + "' " +
                              args + " > '" + dir.File("out") + "' 2> '" + dir.File("err") + "'";
  // This is a wait status, not the exit code: it needs unpacking below, and an abnormal end
  // becomes -1.
  const int raw = std::system(command.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, test::ReadAll(dir.File("out")), test::ReadAll(dir.File("err"))};
}

// Without a display the toolkit could not start, so these answer before it does.
TEST(StartArguments, HelpAndVersionPrintAndExitWithoutADisplay) {
  const std::string noDisplay = "-u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb";
  const Outcome version = RunTarvikProgram(noDisplay, "--version");
  EXPECT_EQ(version.Status, 0) << version.Err;
  EXPECT_EQ(version.Out, "Tarvik 1.02\n");

  const Outcome english = RunTarvikProgram(noDisplay + " LANG=C.UTF-8", "--help");
  EXPECT_EQ(english.Status, 0);
  EXPECT_EQ(english.Out, StartUsage(HelpLanguage::English));
  // rfind from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(english.Out.rfind("Cut and stick graphics files\n", 0), 0u);
  // The last row has LC_ALL=ru_RU against an English LC_MESSAGES and still expects Russian: LC_ALL
  // wins, then LC_MESSAGES, then LANG.
  for (const std::string locale :
       {"LANG=ru_RU.UTF-8", "LC_MESSAGES=ru_RU.UTF-8 LANG=en_US.UTF-8", "LC_ALL=ru_RU LC_MESSAGES=en_GB"}) {
    const Outcome russian = RunTarvikProgram(noDisplay + " " + locale, "-h");
    EXPECT_EQ(russian.Out, StartUsage(HelpLanguage::Russian)) << locale;
  }
  EXPECT_EQ(RunTarvikProgram(noDisplay + " LC_ALL=C LANG=ru_RU.UTF-8", "--help").Out,
            StartUsage(HelpLanguage::English));

  // The offscreen platform lets Qt start without a display.
  const Outcome refused = RunTarvikProgram("QT_QPA_PLATFORM=offscreen LANG=C", "--bogus");
  EXPECT_EQ(refused.Status, 2);
  // Qt may warn about its environment first.
  const std::string expected = "Tarvik: unknown option --bogus\n\n" + StartUsage(HelpLanguage::English);
  EXPECT_TRUE(refused.Err.ends_with(expected)) << refused.Err;
}

}  // namespace
}  // namespace tarvik
