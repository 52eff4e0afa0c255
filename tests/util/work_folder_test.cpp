#include "util/work_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "util/error.h"
#include "util/files.h"

namespace tarvik {
namespace {

using test::ReadAll;
using test::TempDir;
using test::WriteAll;

std::map<std::string, std::string> EntriesIn(const std::string& folder) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    entries[entry.path().filename().string()] = entry.is_directory() ? std::string("<folder>")
                                                                     : ReadAll(entry.path().string());
  }
  return entries;
}

const std::vector<std::string> Names = {"a_1-1.jpg", "a_1-2.jpg", "a_LOG_for_Stick.ini"};
const std::map<std::string, std::string> Old = {{"a_1-1.jpg", "old 1"}, {"a_LOG_for_Stick.ini", "old log"}};
const std::map<std::string, std::string> New = {
    {"a_1-1.jpg", "new 1"}, {"a_1-2.jpg", "new 2"}, {"a_LOG_for_Stick.ini", "new log"}};

void WriteFiles(const std::string& folder, const std::map<std::string, std::string>& files) {
  for (const auto& [name, bytes] : files) WriteAll(folder + name, bytes);
}

TEST(WorkFolder, PlacesAllKeepingModesAndLeavesNothingElse) {
  TempDir dir;
  WriteFiles(dir.Path(), Old);
  ASSERT_EQ(::chmod(dir.File("a_1-1.jpg").c_str(), 0600), 0);
  {
    WorkFolder work(dir.Path(), "a");
    struct stat st {};
    ASSERT_EQ(::stat(work.Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    for (const auto& [name, bytes] : New) {
      AtomicFileWriter file(dir.File(name), TemporaryKind::Unnamed, work.Path());
      file.Write(bytes);
      file.Commit();
    }
    EXPECT_EQ(EntriesIn(dir.Path()).size(), 3u);  // the old files and the work folder
    work.Place(Names);
  }
  EXPECT_EQ(EntriesIn(dir.Path()), New);
  struct stat st {};
  ASSERT_EQ(::stat(dir.File("a_1-1.jpg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A run killed at each step of placing its files: the next run on the target removes its work
// folder, taking back what it had placed, unless it had placed them all.
TEST(RemoveRunLeftovers, TakesBackARunKilledWhilePlacing) {
  for (std::size_t placed = 0; placed <= Names.size(); ++placed) {
    for (const bool journal : {false, true}) {
      if (!journal && placed > 0) continue;
      SCOPED_TRACE(std::to_string(placed) + " placed" + (journal ? "" : ", no journal yet"));
      TempDir dir;
      WriteFiles(dir.Path(), Old);
      const std::string work = dir.File(".tarvik-a.AbC123/");
      std::filesystem::create_directories(work + ".old");
      WriteFiles(work, New);
      if (journal) {
        std::string text;
        for (const std::string& name : Names) text += name + '\0';
        WriteAll(work + ".placing", text);
      }
      // What WorkFolder::Place does for each name, up to the kill.
      for (std::size_t i = 0; i < placed; ++i) {
        const std::string target = dir.File(Names[i]);
        if (std::filesystem::exists(target)) {
          ASSERT_EQ(::link(target.c_str(), (work + ".old/" + Names[i]).c_str()), 0);
        }
        std::filesystem::rename(work + Names[i], target);
      }
      const RunLeftovers found = RemoveRunLeftovers(dir.Path(), "a");
      EXPECT_EQ(found.Removed, 1);
      EXPECT_EQ(found.Restored, placed > 0 && placed < Names.size());
      EXPECT_EQ(EntriesIn(dir.Path()), placed == Names.size() ? New : Old);
    }
  }
}

// Only leftovers of exactly the target's base name are removed, and only folders of the user's.
TEST(RemoveRunLeftovers, TouchesOnlyItsOwnTarget) {
  TempDir dir;
  const std::vector<std::string> ours = {".tarvik-a.AbC123", ".a.jpg.tmp-AbC123", ".a.tmp-AbC123"};
  const std::vector<std::string> others = {".tarvik-a_1-1.AbC123",  ".tarvik-a.b.AbC123",  ".tarvik-a.AbC12",
                                           ".a_1-1.jpg.tmp-AbC123", ".a.b.jpg.tmp-AbC123", ".ab.jpg.tmp-AbC123"};
  for (const auto& name : {ours[0], others[0], others[1], others[2]}) std::filesystem::create_directory(dir.File(name));
  for (const auto& name : {ours[1], ours[2], others[3], others[4], others[5]}) WriteAll(dir.File(name), "x");
  const RunLeftovers found = RemoveRunLeftovers(dir.Path(), "a");
  EXPECT_EQ(found.Removed, 3);
  std::vector<std::string> left;
  for (const auto& [name, bytes] : EntriesIn(dir.Path())) left.push_back(name);
  std::vector<std::string> expected = others;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
}

}  // namespace
}  // namespace tarvik
