#include "util/work_folder.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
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

// Every slot for open waiting files, taken while it lives: the files that wait then do so
// under names in the hidden folder, as a run of many parts does.
struct SlotsUsedUp {
  std::vector<OpenWaitSlot> Taken;
  SlotsUsedUp() {
    while (OpenWaitSlot slot = OpenWaitSlot::Take()) Taken.push_back(std::move(slot));
  }
};

// Writes the files through the work folder, as a run does.
void Stage(WorkFolder& work, const std::string& folder, const std::map<std::string, std::string>& files) {
  for (const auto& [name, bytes] : files) {
    AtomicFileWriter file(folder + name, TemporaryKind::Unnamed, &work);
    file.Write(bytes);
    file.Commit();
  }
}

// The hook stands in for another user who may write the target folder: the moment the hidden
// folder appears, it is moved aside and a link to a folder of the user's put in its place.
struct SwapOnMaking {
  std::string Moved;  // where the folder made went
  explicit SwapOnMaking(const std::string& precious) {
    WorkFolder::SetMadeHook([this, precious](const std::string& path) {
      Moved = path + ".moved";
      ASSERT_EQ(::rename(path.c_str(), Moved.c_str()), 0);
      ASSERT_EQ(::symlink(precious.c_str(), path.c_str()), 0);
    });
  }
  ~SwapOnMaking() { WorkFolder::SetMadeHook({}); }
};

TEST(WorkFolder, PlacesAllKeepingModesAndLeavesNothingElse) {
  for (const bool usedUp : {false, true}) {
    SCOPED_TRACE(usedUp ? "no open file may wait" : "files wait open");
    TempDir dir;
    WriteFiles(dir.Path(), Old);
    ASSERT_EQ(::chmod(dir.File("a_1-1.jpg").c_str(), 0600), 0);
    {
      std::optional<SlotsUsedUp> slots;
      if (usedUp) slots.emplace();
      WorkFolder work(dir.Path(), "a");
      Stage(work, dir.Path(), New);
      // Waiting open, the files need no folder; else they wait in one only the user may enter.
      EXPECT_EQ(EntriesIn(dir.Path()).size(), usedUp ? 3u : 2u);
      EXPECT_EQ(work.Name().empty(), !usedUp);
      if (usedUp) {
        struct stat st {};
        ASSERT_EQ(::lstat(dir.File(work.Name()).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
      }
      work.Place(Names);
    }
    EXPECT_EQ(EntriesIn(dir.Path()), New);
    struct stat st {};
    ASSERT_EQ(::stat(dir.File("a_1-1.jpg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

// Another user swaps the hidden folder for a link to a folder of the victim's: as it is made,
// the run fails naming the target and writes nothing there; once it is made and held, the
// run goes on in the folder it holds. Either way nothing outside is written or removed.
TEST(WorkFolder, ASwappedFolderRedirectsNothing) {
  for (const bool whileMade : {true, false}) {
    SCOPED_TRACE(whileMade ? "swapped as it is made" : "swapped once held");
    TempDir dir;
    const std::string precious = dir.File("precious/");
    ASSERT_EQ(::mkdir(precious.c_str(), 0700), 0);
    WriteAll(precious + "a_1-1.jpg", "precious 1");
    WriteAll(precious + ".placing", "precious journal");
    const std::string target = dir.File("shared/");
    ASSERT_EQ(::mkdir(target.c_str(), 0770), 0);
    WriteFiles(target, Old);
    std::string moved;
    {
      const SlotsUsedUp slots;  // so the files need the folder at once
      WorkFolder work(target, "a");
      if (whileMade) {
        const SwapOnMaking swap(precious);
        try {
          Stage(work, target, New);
          ADD_FAILURE() << "no error";
        } catch (const Error& e) {
          EXPECT_EQ(std::string(e.what()), "Cannot create file " + target + "a_1-1.jpg");
          EXPECT_EQ(e.Detail(), "the hidden work folder was replaced while it was made");
        }
        moved = swap.Moved;
      } else {
        work.FolderFd(target);
        const std::string made = target + work.Name();
        moved = made + ".moved";
        ASSERT_EQ(::rename(made.c_str(), moved.c_str()), 0);
        ASSERT_EQ(::symlink(precious.c_str(), made.c_str()), 0);
        Stage(work, target, New);
        work.Place(Names);
      }
    }
    EXPECT_EQ(EntriesIn(precious),
              (std::map<std::string, std::string>{{".placing", "precious journal"}, {"a_1-1.jpg", "precious 1"}}));
    // The link is another user's and stays; the folder made, moved aside, is left empty.
    auto entries = EntriesIn(target);
    EXPECT_EQ(entries[NamePart(moved)], "<folder>");
    EXPECT_TRUE(std::filesystem::is_empty(moved));
    std::map<std::string, std::string> files;
    for (const auto& [name, bytes] : entries) {
      if (name[0] != '.') files[name] = bytes;
    }
    EXPECT_EQ(files, whileMade ? Old : New);
    EXPECT_EQ(entries.size(), files.size() + 2);
  }
}

// A folder made but not opened (no descriptor left) is no swap: the system's reason is given
// and the empty folder goes again.
TEST(WorkFolder, OutOfDescriptorsSaysSoAndLeavesNothing) {
  TempDir dir;
  WorkFolder work(dir.Path(), "a");
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lowestFree, 0);
  ::close(lowestFree);
  const rlimit none{static_cast<rlim_t>(lowestFree), limit.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
  std::pair<std::string, std::string> raised;
  try {
    work.FolderFd(dir.File("a_1-1.jpg"));
  } catch (const Error& e) {
    // The sanitizers' runtime needs descriptors of its own to check the call below.
    ::setrlimit(RLIMIT_NOFILE, &limit);
    raised = {e.what(), e.Detail()};
  }
  ::setrlimit(RLIMIT_NOFILE, &limit);
  EXPECT_EQ(raised, std::make_pair("Cannot create file " + dir.File("a_1-1.jpg"), std::string(std::strerror(EMFILE))));
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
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

// What stands under a leftover's name, or inside one, is never followed: only the user's own
// folders go, and only what really lies in them.
TEST(RemoveRunLeftovers, NeverFollowsALink) {
  TempDir dir;
  const std::string precious = dir.File("precious/");
  std::filesystem::create_directories(precious + "inner");
  WriteAll(precious + "keep", "precious");
  ASSERT_EQ(::symlink(precious.c_str(), dir.File(".tarvik-a.AbC123").c_str()), 0);
  const std::string work = dir.File(".tarvik-a.XyZ789/");
  std::filesystem::create_directories(work + "deep/deeper");
  WriteAll(work + "deep/deeper/part", "x");
  for (const char* name : {".old", "deep/link", "a_1-1.jpg"}) {
    ASSERT_EQ(::symlink(precious.c_str(), (work + name).c_str()), 0);
  }
  const RunLeftovers found = RemoveRunLeftovers(dir.Path(), "a");
  EXPECT_EQ(found.Removed, 1);
  EXPECT_EQ(EntriesIn(precious), (std::map<std::string, std::string>{{"inner", "<folder>"}, {"keep", "precious"}}));
  EXPECT_EQ(EntriesIn(dir.Path()).size(), 2u);  // the precious folder and the link
  EXPECT_TRUE(std::filesystem::is_symlink(dir.File(".tarvik-a.AbC123")));
}

}  // namespace
}  // namespace tarvik
