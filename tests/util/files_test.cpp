/*
 * Exercises path splitting, folder normalizing, probes of files and folders, reading under a size
 * limit, atomic replacement, the budget of open waiting files and the lock on an output target.
 * Tests that make files do so in a TempDir of their own, so they share none. Refusals go through
 * Raised, which turns an Error into a pair of texts to compare, and NamesIn shows what an
 * operation left in a folder. InKilledChild ends a write halfway in a forked process, so the
 * parent can look at what a crash leaves on disk.
 */
#include "util/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "util/error.h"
#include "util/target_lock.h"

namespace tarvik {
namespace {

using test::ReadAll;
using test::TempDir;
using test::WriteAll;

// The extension begins at the last point of the name, not of the path, so "/p.d/noext" has none,
// while ".hidden" is all extension with an empty base. A backslash separates nothing. In each case
// Folder + Name gives back Path, and Base + Ext gives back Name.
TEST(PathParts, SplitAtTheLastSlashAndPoint) {
  struct Case {
    std::string Path, Folder, Name, Ext, Base;
  } cases[] = {
      {"/pics/cat.JPG", "/pics/", "cat.JPG", ".JPG", "cat"}, {"/pics/a.b.jpg", "/pics/", "a.b.jpg", ".jpg", "a.b"},
      {"/pics/noext", "/pics/", "noext", "", "noext"},       {"/p.d/noext", "/p.d/", "noext", "", "noext"},
      {"/p/.hidden", "/p/", ".hidden", ".hidden", ""},       {"c:\\x.bmp", "", "c:\\x.bmp", ".bmp", "c:\\x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FolderPart(c.Path), c.Folder) << c.Path;
    EXPECT_EQ(NamePart(c.Path), c.Name) << c.Path;
    EXPECT_EQ(ExtPart(c.Path), c.Ext) << c.Path;
    EXPECT_EQ(BaseNamePart(c.Path), c.Base) << c.Path;
  }
}

// A relative path gets its slash too, so only the result tells it from an absolute one; a blank
// path becomes empty and still counts as good.
TEST(NormalizeFolder, TrimsAppendsSlashAndKeepsCase) {
  struct Case {
    std::string In, Out;
    bool Result;
  } cases[] = {
      {"   ", "", true},
      {" /home/Фото ", "/home/Фото/", true},
      {"/tmp/", "/tmp/", true},
      {"relative/dir", "relative/dir/", false},
  };
  for (const auto& c : cases) {
    std::string s = c.In;
    EXPECT_EQ(NormalizeFolder(s), c.Result) << c.In;
    EXPECT_EQ(s, c.Out);
  }
}

// Zero covers an empty file, a missing one, a folder and an empty path alike, so the result alone
// can't tell them apart. Spaces around the path are ignored.
TEST(FileSizeOf, GivesSizeOrZero) {
  TempDir dir;
  WriteAll(dir.File("five"), "12345");
  WriteAll(dir.File("empty"), "");
  EXPECT_EQ(FileSizeOf(dir.File("five")), 5);
  EXPECT_EQ(FileSizeOf("  " + dir.File("five") + " "), 5);
  EXPECT_EQ(FileSizeOf(dir.File("empty")), 0);
  EXPECT_EQ(FileSizeOf(dir.File("missing")), 0);
  EXPECT_EQ(FileSizeOf(dir.Path()), 0);
  EXPECT_EQ(FileSizeOf(""), 0);
}

TEST(UniqueFileName, NumbersTakenNames) {
  TempDir dir;
  EXPECT_EQ(UniqueFileName(dir.File("photo.jpg")), dir.File("photo.jpg"));
  WriteAll(dir.File("photo.jpg"), "x");
  WriteAll(dir.File("photo-1.jpg"), "x");
  // The number goes before the extension and is the first one free: with photo.jpg and photo-1.jpg
  // taken, 2 is next.
  EXPECT_EQ(UniqueFileName(dir.File("photo.jpg")), dir.File("photo-2.jpg"));
  WriteAll(dir.File(".hidden"), "x");
  // The base of ".hidden" is empty, so the number comes first.
  EXPECT_EQ(UniqueFileName(dir.File(".hidden")), dir.File("-1.hidden"));
  WriteAll(dir.File("noext"), "x");
  EXPECT_EQ(UniqueFileName(dir.File("noext")), dir.File("noext-1"));
}

TEST(DriveIsWritable, ProbesTheFolderAndLeavesNothing) {
  TempDir dir;
  // The file need not exist; it is its folder that counts.
  EXPECT_TRUE(DriveIsWritable(dir.File("x.ini")));
  EXPECT_TRUE(DriveIsWritable(dir.Path()));
  EXPECT_FALSE(DriveIsWritable("  "));
  EXPECT_FALSE(DriveIsWritable(dir.File("missing/x.ini")));
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
  // Root passes over permission bits, so mode 0555 would not stop it.
  if (::geteuid() != 0) {
    ::chmod(dir.Path().c_str(), 0555);
    EXPECT_FALSE(DriveIsWritable(dir.File("x.ini")));
  }
}

TEST(AtomicFileWriter, ReplacesOnlyOnCommit) {
  TempDir dir;
  const std::string path = dir.File("out.bin");
  WriteAll(path, "old");
  {
    // The inner scope makes the destructor run before the old content is checked.
    AtomicFileWriter writer(path);
    writer.Write("new half");
  }  // dropped without Commit
  EXPECT_EQ(ReadAll(path), "old");
  WriteFileAtomic(path, "new");
  EXPECT_EQ(ReadAll(path), "new");
  // The single entry is out.bin: neither the dropped write nor the committed one left a temporary.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
  EXPECT_THROW(WriteFileAtomic(dir.File("missing/x"), "x"), Error);
  try {
    ReadFileBytes(dir.File("missing.bmp"));
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open file " + dir.File("missing.bmp"));
  }
}

std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  // Directory order is unspecified, and callers compare with sorted lists. A point sorts before
  // letters, so hidden names come first.
  std::sort(names.begin(), names.end());
  return names;
}

// The message and detail of the Error an action raises; empty texts when it raises none.
std::pair<std::string, std::string> Raised(const std::function<void()>& action) {
  // Exceptions of other types pass through and fail the test.
  try {
    action();
  } catch (const Error& e) {
    return {e.what(), e.Detail()};
  }
  return {};
}

TEST(ReadableFile, OpensRegularFilesOnlyAndNeverWaits) {
  TempDir dir;
  WriteAll(dir.File("plain"), "abc");
  // With no writer on the pipe, a blocking open for reading would hang here instead of failing.
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(dir.File("folder").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(dir.File("plain").c_str(), dir.File("link").c_str()), 0);
  struct Case {
    std::string Path;
    bool Opens;
    bool OpensInFolder;  // by its bare name, without following a link
  } cases[] = {
      {dir.File("plain"), true, true},    {dir.File("link"), true, false},     {dir.File("fifo"), false, false},
      {dir.File("folder"), false, false}, {dir.File("missing"), false, false}, {"/dev/zero", false, false},
      {"/dev/null", false, false},
  };
  const int folder = ::open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  for (const auto& c : cases) {
    if (c.Opens) {
      EXPECT_EQ(ReadableFile(c.Path).ReadAll(), "abc") << c.Path;
    } else {
      EXPECT_EQ(Raised([&] { ReadableFile file(c.Path); }).first, "Cannot open file " + c.Path);
    }
    // The /dev cases lie outside the temporary folder, so they have no bare name to open in it.
    if (c.Path.rfind(dir.Path(), 0) != 0) continue;
    // OpenAt answers a refusal with an empty optional, where the constructor throws. The link
    // differs too: its full path opens, its bare name does not.
    EXPECT_EQ(ReadableFile::OpenAt(folder, NamePart(c.Path), c.Path).has_value(), c.OpensInFolder) << c.Path;
  }
  ::close(folder);
  EXPECT_EQ(ReadFileBytes(dir.File("plain")), "abc");
}

TEST(ReadTextFile, RefusesAFileAboveTheLimitNamingIt) {
  TempDir dir;
  const std::string large = dir.File("large.ini");
  WriteAll(large, "[A]\r\nk=1\r\n");
  ASSERT_EQ(::truncate(large.c_str(), static_cast<off_t>(MaxTextFileSize) + 1), 0);  // sparse: no disk
  EXPECT_EQ(Raised([&] { ReadTextFile(large); }),
            std::make_pair("Cannot open file " + large, std::string("the file is larger than 16 MiB")));
  // Cut back by one byte, the file is exactly at the limit, which is still allowed.
  ASSERT_EQ(::truncate(large.c_str(), static_cast<off_t>(MaxTextFileSize)), 0);
  EXPECT_EQ(ReadTextFile(large).size(), MaxTextFileSize);
  // A file whose size says nothing (0 under /proc) is cut off as it is read.
  ReadableFile status("/proc/self/status");
  // The reported size can't trigger the refusal here, so the limit has to hold against the bytes
  // actually read.
  ASSERT_EQ(status.Size(), 0);
  EXPECT_EQ(Raised([&] { status.ReadAll(100); }).second, "the file is larger than 100 bytes");
}

// Renaming over a file needs write permission on its folder, not on the file, and root passes even
// that. The system would therefore let a read-only file be replaced, so the refusal must come from
// a check of the target itself.
TEST(AtomicFileWriter, RefusesTargetsThatMayNotBeReplacedEvenForRoot) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.File("folder").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0644), 0);
  struct Case {
    const char* Name;
    std::optional<mode_t> Mode;  // of a file made here
    // Serves twice: as the answer of ReplaceProblem and as the detail of the Error the write
    // raises. Without a value the write must succeed.
    std::optional<std::string> Problem;
  } cases[] = {
      {"read-only", 0444, "the file is read-only"},
      {"no bits", 0000, "the file is read-only"},
      {"folder", std::nullopt, "is a folder"},
      {"fifo", std::nullopt, "not a regular file"},
      {"writable", 0640, std::nullopt},
      {"missing", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string path = dir.File(c.Name);
    if (c.Mode) {
      WriteAll(path, "old");
      // Set after writing, as modes 0444 and 0000 would keep an ordinary user from filling the
      // file.
      ASSERT_EQ(::chmod(path.c_str(), *c.Mode), 0);
    }
    EXPECT_EQ(ReplaceProblem(path), c.Problem) << c.Name;
    const auto raised = Raised([&] { WriteFileAtomic(path, "new"); });
    if (c.Problem) {
      EXPECT_EQ(raised, std::make_pair("Cannot create file " + path, *c.Problem)) << c.Name;
      continue;
    }
    EXPECT_EQ(raised.first, "") << c.Name;
    EXPECT_EQ(ReadAll(path), "new") << c.Name;
  }
  // A replaced file keeps its mode.
  struct stat st {};
  ASSERT_EQ(::stat(dir.File("writable").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(ReadAll(dir.File("read-only")), "old");
  // The refused writes left no temporaries, and "missing" is there because its write went through.
  EXPECT_EQ(NamesIn(dir.Path()),
            (std::vector<std::string>{"fifo", "folder", "missing", "no bits", "read-only", "writable"}));
}

// Runs `body` in a child process, which body ends with SIGKILL (so no destructor runs).
void InKilledChild(const std::function<void()>& body) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // If the body returns, the child exits normally and the signal check in the parent fails.
    body();
    ::_exit(0);
  }
  int status = 0;
  // Waiting also makes sure the child is dead, its descriptors closed, before the caller lists the
  // folder.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

TEST(AtomicFileWriter, AKilledWriteLeavesNothingOrANamedTemporaryTheNextRunRemoves) {
  TempDir dir;
  const std::string path = dir.File("out.bin");
  WriteAll(path, "old");
  InKilledChild([&] {
    AtomicFileWriter writer(path);
    writer.Write(std::string(1 << 20, 'x'));
    ::raise(SIGKILL);
  });
  // An unnamed file vanishes when its last descriptor closes, which the kernel does for a killed
  // process too.
  EXPECT_EQ(NamesIn(dir.Path()), std::vector<std::string>{"out.bin"});

  // Where no unnamed temporary can be made: a hidden name, removed by whoever owns the target.
  InKilledChild([&] {
    AtomicFileWriter writer(path, TemporaryKind::Named);
    writer.Write("half");
    ::raise(SIGKILL);
  });
  const auto names = NamesIn(dir.Path());
  ASSERT_EQ(names.size(), 2u);
  // Only the prefix is compared, as the end of the name varies.
  EXPECT_EQ(names[0].rfind(".out.bin.tmp-", 0), 0u) << names[0];
  WriteAll(dir.File(".other.tmp-abcdef"), "not ours");
  WriteAll(dir.File("out.bin.tmp-abcdef"), "not hidden");
  // The predicate is given the target's name taken out of the temporary's, here "out.bin". Of the
  // two decoys one belongs to another target and one lacks the leading point, so just one file
  // goes.
  EXPECT_EQ(RemoveStaleTemporaries(dir.Path(), [](std::string_view name) { return name == "out.bin"; }), 1);
  EXPECT_EQ(NamesIn(dir.Path()), (std::vector<std::string>{".other.tmp-abcdef", "out.bin", "out.bin.tmp-abcdef"}));
  EXPECT_EQ(ReadAll(path), "old");

  // Both kinds put the file in place on commit, new or replacing.
  for (const TemporaryKind kind : {TemporaryKind::Unnamed, TemporaryKind::Named}) {
    for (const std::string& target : {path, dir.File("new.bin")}) {
      AtomicFileWriter writer(target, kind);
      EXPECT_EQ(writer.Unnamed(), kind == TemporaryKind::Unnamed);
      writer.Write("done");
      writer.Commit();
      EXPECT_EQ(ReadAll(target), "done");
    }
    // Removed so that the second kind also meets a target that does not exist yet.
    std::filesystem::remove(dir.File("new.bin"));
  }
}

TEST(OpenWaitSlot, AQuarterOfTheDescriptorLimitAtMost1024) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  // A soft limit of 1024 gives 256 slots; from 4096 up it stays at 1024.
  const auto expected = static_cast<std::size_t>(std::min<rlim_t>(1024, limit.rlim_cur / 4));
  EXPECT_EQ(static_cast<std::size_t>(OpenWaitSlot::Budget()), expected);
  std::vector<OpenWaitSlot> taken;
  while (OpenWaitSlot slot = OpenWaitSlot::Take()) taken.push_back(std::move(slot));
  // Take gives an empty slot once the budget is spent, which ends the loop. A slot held elsewhere
  // in the process would make this count fall short.
  EXPECT_EQ(taken.size(), expected);
  // Destroying a slot gives it back, so one more can be taken.
  taken.pop_back();
  EXPECT_TRUE(OpenWaitSlot::Take());
}

TEST(TargetLock, ASecondRunOnTheSameTargetIsRefusedAtOnce) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.File("parts").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(dir.File("parts").c_str(), dir.File("alias").c_str()), 0);
  {
    const TargetLock held(dir.File("parts/"), "photo");
    // Another spelling of the folder is the same target.
    EXPECT_EQ(Raised([&] { TargetLock again(dir.File("alias/"), "photo"); }).first,
              "Другая нарезка или склейка уже пишет файлы " + dir.File("alias/") + "photo ...");
    EXPECT_THROW(TargetLock(dir.File("parts/"), "photo"), RunRefused);
    // Another base name, or another folder, is another target.
    EXPECT_NO_THROW(TargetLock(dir.File("parts/"), "photo2"));
    // Each lock made inside these macros is a temporary, released at the end of its statement;
    // only `held` lasts for the whole block.
    EXPECT_NO_THROW(TargetLock(dir.Path(), "photo"));
  }
  // Free again, since `held` was destroyed with its block.
  EXPECT_NO_THROW(TargetLock(dir.File("parts/"), "photo"));
  EXPECT_EQ(Raised([&] { TargetLock missing(dir.File("missing/"), "photo"); }).first,
            "Cannot create file " + dir.File("missing/"));
  // Nothing is left in the target folder.
  EXPECT_TRUE(std::filesystem::is_empty(dir.File("parts")));
}

}  // namespace
}  // namespace tarvik
