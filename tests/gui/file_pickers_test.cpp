/*
 * Checks the file and folder pickers without a real dialog. FakeQuestions records each request the
 * pickers make and hands back queued answers; with nothing queued, the user counts as having
 * cancelled. So a test queues its answers before the call, then reads both the recorded request
 * and the string passed in by reference. The folder tests work on real folders below a TempDir,
 * because that picker looks at the disk.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "gui/file_pickers.h"
#include "support/fake_questions.h"
#include "support/temp_dir.h"
#include "util/error.h"
#include "util/files.h"

namespace tarvik {
namespace {

using test::FakeQuestions;
using test::TempDir;

TEST(PickFileToOpenTest, BuildsTheDialogAsTheArgumentsSay) {
  struct Case {
    std::string Folder;
    std::string Name;
    std::string Filter;
    std::string Title;
    std::string WantFolder;
    std::string WantName;
    std::string WantFilter;
    std::string WantTitle;
  };
  // Row two: with no folder given, "/x/run.log" supplies the start folder "/x/" and its extension
  // the filter. Row four: a given folder wins, so the name loses its own directory, and blanks
  // around the arguments go. A filter passed in gains a closing "|".
  const Case cases[] = {
      {"/data", "", "INI-файлы|*.ini|Все файлы|*.*", "Выберите LOG-файл", "/data", "", "INI-файлы|*.ini|Все файлы|*.*|",
       "Выберите LOG-файл"},
      {"", "/x/run.log", "", "", "/x/", "/x/run.log", "Файлы типа *.log|*.log|", ""},
      {"", "", "", "", "", "", "Все файлы|*.*", ""},
      {"  /data  ", "/other/dir/name.txt", " A|*.a| ", "  T ", "/data", "name.txt", "A|*.a|", "T"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.WantFilter);
    FakeQuestions questions;
    // Starts non-empty, so the check below proves that a cancel clears the result rather than
    // leaving it alone.
    std::string result = "stale";
    PickFileToOpen(questions, c.Folder, c.Name, c.Filter, c.Title, result);
    EXPECT_EQ(result, "");  // cancelled
    ASSERT_EQ(questions.OpenFileRequests.size(), 1u);
    const auto& request = questions.OpenFileRequests[0];
    EXPECT_EQ(request.InitialFolder, c.WantFolder);
    EXPECT_EQ(request.FileName, c.WantName);
    EXPECT_EQ(request.Filter, c.WantFilter);
    EXPECT_EQ(request.FilterIndex, 1);
    EXPECT_EQ(request.Title, c.WantTitle);
  }
}

TEST(PickFileToOpenTest, TheChosenPathComesBackTrimmed) {
  FakeQuestions questions;
  questions.OpenFileAnswers.push_back("  /data/cut_LOG_for_Stick.ini ");
  std::string result;
  PickFileToOpen(questions, "/data", "", "", "", result);
  EXPECT_EQ(result, "/data/cut_LOG_for_Stick.ini");
}

TEST(PickFolderTest, SeedsWithExistingFoldersOnlyAndNormalisesTheAnswer) {
  TempDir dir;
  test::WriteAll(dir.File("file.txt"), "x");
  struct Case {
    std::string Seed;
    std::string WantStart;
  };
  // Only a seed that names an existing folder survives, trimmed. A file or a missing path becomes
  // an empty start, and the caller's variable is emptied with it even though the dialog is
  // cancelled.
  const Case cases[] = {
      {" " + dir.Path() + " ", dir.Path()},
      {dir.File("file.txt"), ""},
      {dir.File("missing"), ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Seed);
    FakeQuestions questions;
    std::string folder = c.Seed;
    EXPECT_FALSE(PickFolder(questions, folder));  // cancelled
    ASSERT_EQ(questions.FolderRequests.size(), 1u);
    EXPECT_EQ(questions.FolderRequests[0], c.WantStart);
    EXPECT_EQ(folder, c.WantStart);
  }

  FakeQuestions questions;
  std::filesystem::create_directory(dir.File("Фото"));
  questions.FolderAnswers.push_back(dir.File("Фото"));
  std::string folder;
  EXPECT_TRUE(PickFolder(questions, folder));
  EXPECT_EQ(folder, dir.File("Фото/"));  // case kept: Linux names are case-sensitive
}

TEST(PickFolderTest, ATypedNewFolderIsMadeWithItsParentsOrNamedInTheError) {
  TempDir dir;
  FakeQuestions questions;
  questions.FolderAnswers.push_back(dir.File("a/b/c"));
  std::string folder;
  EXPECT_TRUE(PickFolder(questions, folder));
  EXPECT_EQ(folder, dir.File("a/b/c/"));
  EXPECT_TRUE(FolderExists(dir.File("a/b/c")));

  // Under a file no folder can be made: the error names the folder and the reason.
  test::WriteAll(dir.File("plain"), "x");
  // A plain file in the middle of the path makes creation fail whatever rights the user has, so
  // this holds for root too.
  questions.FolderAnswers.push_back(dir.File("plain/sub/deeper"));
  try {
    PickFolder(questions, folder);
    // Reached only if nothing was thrown; without it a silent success would pass.
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(ErrorReportText(e), "Cannot create file " + dir.File("plain/sub/deeper/") + "\nNot a directory");
  }
  EXPECT_FALSE(std::filesystem::exists(dir.File("plain/sub")));
}

}  // namespace
}  // namespace tarvik
