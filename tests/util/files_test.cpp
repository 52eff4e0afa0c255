#include "util/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "util/error.h"

namespace tarvik {
namespace {

using test::TempDir;
using test::WriteAll;
using test::ReadAll;

TEST(PathParts, SplitAtTheLastSlashAndPoint) {
  struct Case {
    std::string Path, Folder, Name, Ext, Base;
  } cases[] = {
      {"/pics/cat.JPG", "/pics/", "cat.JPG", ".JPG", "cat"},
      {"/pics/a.b.jpg", "/pics/", "a.b.jpg", ".jpg", "a.b"},
      {"/pics/noext", "/pics/", "noext", "", "noext"},
      {"/p.d/noext", "/p.d/", "noext", "", "noext"},
      {"/p/.hidden", "/p/", ".hidden", ".hidden", ""},
      {"c:\\x.bmp", "", "c:\\x.bmp", ".bmp", "c:\\x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FolderPart(c.Path), c.Folder) << c.Path;
    EXPECT_EQ(NamePart(c.Path), c.Name) << c.Path;
    EXPECT_EQ(ExtPart(c.Path), c.Ext) << c.Path;
    EXPECT_EQ(BaseNamePart(c.Path), c.Base) << c.Path;
  }
}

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
  EXPECT_EQ(UniqueFileName(dir.File("photo.jpg")), dir.File("photo-2.jpg"));
  WriteAll(dir.File(".hidden"), "x");
  EXPECT_EQ(UniqueFileName(dir.File(".hidden")), dir.File("-1.hidden"));
  WriteAll(dir.File("noext"), "x");
  EXPECT_EQ(UniqueFileName(dir.File("noext")), dir.File("noext-1"));
}

TEST(DriveIsWritable, ProbesTheFolderAndLeavesNothing) {
  TempDir dir;
  EXPECT_TRUE(DriveIsWritable(dir.File("x.ini")));
  EXPECT_TRUE(DriveIsWritable(dir.Path()));
  EXPECT_FALSE(DriveIsWritable("  "));
  EXPECT_FALSE(DriveIsWritable(dir.File("missing/x.ini")));
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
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
    AtomicFileWriter writer(path);
    writer.Write("new half");
  }  // dropped without Commit
  EXPECT_EQ(ReadAll(path), "old");
  WriteFileAtomic(path, "new");
  EXPECT_EQ(ReadAll(path), "new");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
  EXPECT_THROW(WriteFileAtomic(dir.File("missing/x"), "x"), Error);
  try {
    ReadFileBytes(dir.File("missing.bmp"));
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open file " + dir.File("missing.bmp"));
  }
}

}  // namespace
}  // namespace tarvik
