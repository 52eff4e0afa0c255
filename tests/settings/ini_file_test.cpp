/*
 * Runs the ini functions against real files in a temporary folder and compares the value returned
 * or the file's exact bytes. A test lays down raw bytes with WriteAll, calls a read or write
 * function with the path, then checks the outcome with ReadAll or another read, so line endings,
 * encodings and untouched text count as much as the values. The functions take the path on every
 * call, so a write is visible to the next read of that path. Failed writes fall into two groups: a
 * target that is read-only, a folder or a special file throws Error, while a folder that takes no
 * new file is passed over silently.
 */
#include "settings/ini_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "settings/ini_document.h"
#include "support/temp_dir.h"
#include "util/error.h"
#include "util/files.h"

namespace tarvik {
namespace {

using test::ReadAll;
using test::TempDir;
using test::WriteAll;

// The parse is all or nothing: blanks around the text are dropped, then an optional sign and
// decimal digits, or hex digits after $ or 0x, have to use up the rest. A tab is no blank, so
// "\t5" gives no value.
TEST(ParseIniInteger, WholeTextDecimalOrHex) {
  struct Case {
    const char* Text;
    // Holds nullopt where the text is no number; IniReadInteger then gives its caller's default.
    std::optional<int> Value;
  } cases[] = {
      {"42", 42},
      {"  -17 ", -17},
      {"+7", 7},
      {"0", 0},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"2147483648", std::nullopt},
      {"$1F", 31},
      {"0x10", 16},
      {"0X1f", 31},
      {"-$10", -16},
      {"$FFFFFFFF", -1},
      {"$100000000", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"-", std::nullopt},
      {"$", std::nullopt},
      {"0x", std::nullopt},
      {"12abc", std::nullopt},
      {"1.5", std::nullopt},
      {"1 2", std::nullopt},
      {"abc", std::nullopt},
      {"\t5", std::nullopt},
      {"1F", std::nullopt},
  };
  // Hex is taken as a 32-bit pattern, so $FFFFFFFF is -1 and a ninth digit is too much, while
  // decimal 2147483648 is one past the largest int and gives nothing. The sign works on hex too:
  // $10 is 16, so -$10 is -16.
  for (const auto& c : cases) EXPECT_EQ(ParseIniInteger(c.Text), c.Value) << '"' << c.Text << '"';
}

TEST(IniRead, MissingFileSectionOrKeyGivesTheDefault) {
  TempDir dir;
  const std::string missing = dir.File("none.ini");
  // The default is trimmed like a stored value, so the blanks around def do not come back.
  EXPECT_EQ(IniReadString(missing, "A", "k", "  def  "), "def");
  EXPECT_EQ(IniReadInteger(missing, "A", "k", -3), -3);
  // Both defaults are tried, as a reader with a fixed answer would pass one of these two lines.
  EXPECT_TRUE(IniReadBool(missing, "A", "k", true));
  EXPECT_FALSE(IniReadBool(missing, "A", "k", false));

  // From here the file exists. Key x is present in A, so finding it under B would mean that the
  // section was ignored.
  const std::string ini = dir.File("a.ini");
  WriteAll(ini, "[A]\r\nx=1\r\n");
  EXPECT_EQ(IniReadString(ini, "B", "x", "d"), "d");
  EXPECT_EQ(IniReadString(ini, "A", "y", "d"), "d");
  // A folder in place of the file reads as missing.
  EXPECT_EQ(IniReadInteger(dir.Path(), "A", "x", 5), 5);
}

TEST(IniRead, ValuesAsStoredInAHandWrittenFile) {
  TempDir dir;
  const std::string ini = dir.File("a.ini");
  // The text mixes LF, CRLF and a lone CR, and holds a key ahead of the first section, a commented
  // key, a key given twice and a section that appears again in lower case.
  WriteAll(ini,
           "stray=before any section\n"
           "; comment=not a key\n"
           "  [ Main ]  \n"
           "Name =   spaced value  \n"
           "Tabbed=\tx\t\n"
           "Empty=\n"
           "Num=  12  \n"
           "Hex=$1F\n"
           "Junk=12abc\n"
           "Flag=7\n"
           "Zero=0\n"
           "Word=yes\n"
           "name=second occurrence\n"
           "[Other]\r\n"
           "Name=other\r"
           "[main]\n"
           "Late=found in a repeated section\n");
  struct Case {
    const char *Section, *Key, *Value;
  } strings[] = {
      {"MAIN", "name", "spaced value"},  // case-insensitive, first occurrence, blanks trimmed
      {"Main", "Tabbed", "\tx\t"},       // only char 32 is a blank
      {"Main", "Empty", ""},
      {"Other", "NAME", "other"},  // a lone CR ends a line
      {"Main", "Late", "found in a repeated section"},
      {"Main", "; comment", "-"},
      {"", "stray", "-"},
  };
  // No stored value is "-", so getting it back proves that the key was not found. A key stored
  // without a value is found all the same and gives empty text, as Empty shows.
  for (const auto& c : strings) EXPECT_EQ(IniReadString(ini, c.Section, c.Key, "-"), c.Value) << c.Key;

  struct IntCase {
    const char* Key;
    int Value;
  } ints[] = {{"Num", 12}, {"Hex", 31}, {"Junk", -1}, {"Empty", -1}, {"Word", -1}, {"Missing", -1}};
  // Hex gives 1 * 16 + 15 = 31. Junk, Empty and Word do exist, but their text is no number, so
  // they end at -1 just like the absent key.
  for (const auto& c : ints) EXPECT_EQ(IniReadInteger(ini, "Main", c.Key, -1), c.Value) << c.Key;

  struct BoolCase {
    const char* Key;
    bool Default, Value;
  } bools[] = {{"Flag", false, true},  {"Num", false, true}, {"Zero", true, false},
               {"Word", false, false}, {"Word", true, true}, {"Empty", true, true}};
  // A switch is read as a number, and whatever is not zero is true: 7 and 12 turn it on, and a
  // stored 0 wins over a default of true. The word yes is no number, so it follows the default
  // both ways.
  for (const auto& c : bools) EXPECT_EQ(IniReadBool(ini, "Main", c.Key, c.Default), c.Value) << c.Key;
}

TEST(IniRead, StringIsCutAt2047Characters) {
  TempDir dir;
  const std::string ini = dir.File("a.ini");
  std::string longValue;
  for (int i = 0; i < 3000; ++i) longValue += "ж";  // two bytes each in UTF-8
  // The value of short has 2046 letters, a blank and a b, 2048 characters in all. The cut at 2047
  // takes the b and leaves the blank at the end, where the second trim removes it.
  WriteAll(ini, "[A]\nk=" + longValue + "\nshort=" + std::string(2046, 'a') + " b\n");
  const std::string value = IniReadString(ini, "A", "k", "");
  // The limit counts characters, not bytes: 2047 characters of two bytes make 4094 bytes, and no
  // character is split.
  EXPECT_EQ(value.size(), 2047u * 2);
  EXPECT_EQ(value, longValue.substr(0, 2047 * 2));
  // Cut at the limit, then trimmed again.
  EXPECT_EQ(IniReadString(ini, "A", "short", ""), std::string(2046, 'a'));
}

TEST(IniWrite, CreatesFileWithCrLfLines) {
  TempDir dir;
  const std::string ini = dir.File("new.ini");
  IniWriteString(ini, "ABOUT", "EXE", "  Tarvik.exe  ");
  IniWriteInteger(ini, "CUT", "dW_prev", -12);
  IniWriteBool(ini, "LOG", "YesLOG_for_Stick", true);
  IniWriteBool(ini, "LOG", "Other", false);
  // Section and key are given in lower case here. The existing line is changed where it stands and
  // keeps its own spelling, so no second section appears.
  IniWriteString(ini, "about", "exe", "Tarvik");
  // Sections stand in the order of their first write, with an empty line before each but the
  // first. Switches are stored as 1 and 0.
  EXPECT_EQ(ReadAll(ini),
            "[ABOUT]\r\nEXE=Tarvik\r\n"
            "\r\n[CUT]\r\ndW_prev=-12\r\n"
            "\r\n[LOG]\r\nYesLOG_for_Stick=1\r\nOther=0\r\n");
  EXPECT_EQ(IniReadInteger(ini, "CUT", "dW_prev", 0), -12);
  EXPECT_TRUE(IniReadBool(ini, "LOG", "YesLOG_for_Stick", false));
}

TEST(IniWrite, KeepsEveryOtherByteOfAHandWrittenFile) {
  // Mixed line endings, stray lines and the missing final line ending are all part of what has to
  // survive; a writer that rebuilt the file from its keys would lose them.
  const std::string original =
      "; settings by hand\n"
      "\n"
      "[CUT]\r\n"
      "dW_prev = 4\r\n"
      "  dH_prev=3\n"
      "unknown line without equals\n"
      "; trailing comment\n"
      "\r\n"
      "\r\n"
      "[JPG]\n"
      "CompressionQuality=90";  // no line ending at the end
  // Expected is the whole file after a single write, so one byte changed elsewhere fails the case.
  struct Case {
    const char *Section, *Key, *Value, *Expected;
  } cases[] = {
      {"cut", "DW_PREV", "10",
       "; settings by hand\n\n[CUT]\r\ndW_prev = 10\r\n  dH_prev=3\nunknown line without equals\n"
       "; trailing comment\n\r\n\r\n[JPG]\nCompressionQuality=90"},
      {"JPG", "CompressionQuality", "75",
       "; settings by hand\n\n[CUT]\r\ndW_prev = 4\r\n  dH_prev=3\nunknown line without equals\n"
       "; trailing comment\n\r\n\r\n[JPG]\nCompressionQuality=75"},
      {"CUT", "New", "x",
       "; settings by hand\n\n[CUT]\r\ndW_prev = 4\r\n  dH_prev=3\nNew=x\r\nunknown line without equals\n"
       "; trailing comment\n\r\n\r\n[JPG]\nCompressionQuality=90"},
      {"JPG", "New", "x",
       "; settings by hand\n\n[CUT]\r\ndW_prev = 4\r\n  dH_prev=3\nunknown line without equals\n"
       "; trailing comment\n\r\n\r\n[JPG]\nCompressionQuality=90\r\nNew=x\r\n"},
      {"STICK", "Delay", "500",
       "; settings by hand\n\n[CUT]\r\ndW_prev = 4\r\n  dH_prev=3\nunknown line without equals\n"
       "; trailing comment\n\r\n\r\n[JPG]\nCompressionQuality=90\r\n\r\n[STICK]\r\nDelay=500\r\n"},
  };
  // Each case starts from the original text in a folder of its own. A changed key keeps its
  // spelling and the blanks around the equals sign. A new key goes below the last key of its
  // section, not at the section's end: New lands under dH_prev=3, ahead of the line without
  // equals. It takes CRLF even where its neighbour ends in LF, and a last line without an ending
  // gets one first.
  for (const auto& c : cases) {
    TempDir dir;
    const std::string ini = dir.File("Tarvik.ini");
    WriteAll(ini, original);
    IniWriteString(ini, c.Section, c.Key, c.Value);
    EXPECT_EQ(ReadAll(ini), c.Expected) << c.Section << "/" << c.Key;
  }
}

TEST(IniWrite, NewKeyInAnEmptySectionFollowsItsHeader) {
  TempDir dir;
  const std::string ini = dir.File("a.ini");
  WriteAll(ini, "[A]\r\n\r\n[B]\r\nx=1\r\n");
  IniWriteString(ini, "A", "k", "v");
  // The empty line that followed the header now follows the new key, so the gap before [B] is
  // kept.
  EXPECT_EQ(ReadAll(ini), "[A]\r\nk=v\r\n\r\n[B]\r\nx=1\r\n");
}

TEST(IniWrite, ReadOnlyFileRefusesAndStaysUnchanged) {
  TempDir dir;
  const std::string ini = dir.File("ro.ini");
  const std::string content = "[CUT]\r\ndW_prev=4\r\n";
  WriteAll(ini, content);
  // This test has no exception for root. Root could open a 0444 file for writing, so under root
  // the refusal holds only if the writer looks at the mode bits.
  ASSERT_EQ(::chmod(ini.c_str(), 0444), 0);
  try {
    IniWriteInteger(ini, "CUT", "dW_prev", 8);
    // Reached when nothing was thrown; FAIL leaves the test at once, so the checks below do not
    // run on a changed file.
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + ini);
  }
  // Adding a section is another kind of edit than changing a key, and has to be refused as well.
  EXPECT_THROW(IniWriteString(ini, "NEW", "k", "v"), Error);
  EXPECT_EQ(ReadAll(ini), content);
  EXPECT_EQ(IniReadInteger(ini, "CUT", "dW_prev", 0), 4);
}

TEST(IniWrite, FolderInPlaceOfTheFileRefuses) {
  TempDir dir;
  const std::string path = dir.File("sub");
  ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
  // A folder at the path counts as a missing file for a read, but a write to it is an error and
  // not a silent skip.
  try {
    IniWriteString(path, "A", "k", "v");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + path);
  }
}

TEST(IniWrite, KeepsTheFileMode) {
  TempDir dir;
  const std::string ini = dir.File("private.ini");
  WriteAll(ini, "[A]\r\nk=1\r\n");
  ASSERT_EQ(::chmod(ini.c_str(), 0600), 0);
  IniWriteString(ini, "A", "k", "2");
  struct stat st {};
  ASSERT_EQ(::stat(ini.c_str(), &st), 0);
  // The mask 07777 drops the file type and keeps the permission bits with setuid, setgid and
  // sticky. A file replaced by a new one with default permissions would be caught here.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(ReadAll(ini), "[A]\r\nk=2\r\n");
}

TEST(IniWrite, UnwritableFolderSkipsSilently) {
  TempDir dir;
  // A folder that does not exist, and one where nobody may create a file, not even root.
  for (const std::string& path : {dir.File("no/such/folder/a.ini"), std::string("/proc/tarvik_test.ini")}) {
    // Having no place to create the file is not an error for the caller: the value is simply not
    // stored, and the next read gives the default.
    EXPECT_NO_THROW(IniWriteString(path, "A", "k", "v")) << path;
    EXPECT_NO_THROW(IniWriteInteger(path, "A", "k", 1)) << path;
    EXPECT_NO_THROW(IniWriteBool(path, "A", "k", true)) << path;
    EXPECT_FALSE(FileExists(path)) << path;
    EXPECT_EQ(IniReadString(path, "A", "k", "def"), "def");
  }
}

TEST(IniWrite, FolderWithoutWriteBitsSkipsSilently) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into a folder without write bits";
  TempDir dir;
  const std::string locked = dir.File("locked/");
  ASSERT_EQ(::mkdir(locked.c_str(), 0755), 0);
  const std::string ini = locked + "a.ini";
  WriteAll(ini, "[A]\r\nk=old\r\n");
  // The file itself can still be opened for writing; just its folder has lost the write bits. That
  // alone has to make the write a silent skip.
  ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
  EXPECT_NO_THROW(IniWriteString(ini, "A", "k", "new"));
  ::chmod(locked.c_str(), 0755);
  // The folder's write bits are back by now, because a file cannot be deleted from a folder
  // without them.
  EXPECT_EQ(ReadAll(ini), "[A]\r\nk=old\r\n");
}

TEST(IniEncoding, Windows1251FileReadsAndWritesBackAsItWas) {
  TempDir dir;
  const std::string ini = dir.File("ru.ini");
  // "; Настройки\r\n[ABOUT]\r\nAbout=Резка и склейка\r\nEXE=Tarvik.exe\r\n" in Windows-1251.
  const std::string cp1251 =
      "; \xCD\xE0\xF1\xF2\xF0\xEE\xE9\xEA\xE8\r\n[ABOUT]\r\n"
      "About=\xD0\xE5\xE7\xEA\xE0 \xE8 \xF1\xEA\xEB\xE5\xE9\xEA\xE0\r\nEXE=Tarvik.exe\r\n";
  WriteAll(ini, cp1251);
  // Values come back in UTF-8 whatever the file's encoding.
  EXPECT_EQ(IniReadString(ini, "about", "about", ""), "Резка и склейка");

  // Storing the value that is already there has to give the same bytes, which shows that decoding
  // and encoding the file loses nothing.
  IniWriteString(ini, "ABOUT", "EXE", "Tarvik.exe");
  EXPECT_EQ(ReadAll(ini), cp1251);

  IniWriteString(ini, "ABOUT", "Quit", "Выход");
  // The new text fits the code page, so the file stays Windows-1251 and the five letters take one
  // byte each.
  EXPECT_EQ(ReadAll(ini), cp1251 + "Quit=\xC2\xFB\xF5\xEE\xE4\r\n");
  EXPECT_EQ(IniReadString(ini, "ABOUT", "Quit", ""), "Выход");
}

TEST(IniEncoding, Utf8WhereWindows1251CannotHoldTheText) {
  TempDir dir;
  // A Windows-1251 file takes a value beyond its code page: the whole file turns UTF-8.
  const std::string ini = dir.File("a.ini");
  WriteAll(ini, "[A]\r\nk=\xC4\xE0\r\n");  // "Да"
  IniWriteString(ini, "A", "j", "日本");
  // The untouched key is converted along with the new one, from two bytes to four. Left as it was,
  // it would sit as Windows-1251 bytes inside a UTF-8 file.
  EXPECT_EQ(ReadAll(ini), "[A]\r\nk=Да\r\nj=日本\r\n");
  EXPECT_EQ(IniReadString(ini, "A", "k", ""), "Да");

  // A UTF-8 file stays UTF-8, its byte-order mark too.
  const std::string bom = dir.File("bom.ini");
  WriteAll(bom, "\xEF\xBB\xBF[A]\r\nk=日本\r\n");
  IniWriteString(bom, "A", "n", "Нет");
  // The mark stays at the very start and does not hide the section header that follows it on the
  // same line.
  EXPECT_EQ(ReadAll(bom), "\xEF\xBB\xBF[A]\r\nk=日本\r\nn=Нет\r\n");
  EXPECT_EQ(IniReadString(bom, "a", "K", ""), "日本");
}

TEST(IniEncoding, AWriteNeverChangesHowAnotherKeyReads) {
  struct Case {
    const char* What;
    std::string Before;  // the file's bytes
    std::string Key, Value;
    std::string After;
  } cases[] = {
      // Windows-1251 whose only bytes that are not UTF-8 go: "ВЁ" (C2 A8) alone would read as UTF-8.
      {"last non-UTF-8 byte replaced", "[A]\r\nk=\xC2\xA8\r\nj=caf\xE9\r\n", "j", "cafe", "[A]\r\nk=ВЁ\r\nj=cafe\r\n"},
      {"new file", "", "k", "ВЁ", "[A]\r\nk=ВЁ\r\n"},
      {"Windows-1251 kept", "[A]\r\nk=\xC4\xE0\r\n", "j", "cafe", "[A]\r\nk=\xC4\xE0\r\nj=cafe\r\n"},
      // A value of file-name bytes that are not UTF-8 is their Windows-1251 reading.
      {"name bytes into UTF-8", "[A]\r\nk=日本\r\n", "j", "caf\xE9", "[A]\r\nk=日本\r\nj=cafй\r\n"},
      {"name bytes into Windows-1251", "[A]\r\nk=\xC4\xE0\r\n", "j", "caf\xE9", "[A]\r\nk=\xC4\xE0\r\nj=caf\xE9\r\n"},
  };
  // An edit can change which encoding the remaining bytes look like. In the first case \xE9 makes
  // the file Windows-1251; once it is gone, C2 A8 would pass for UTF-8, so the file is written as
  // UTF-8 and k still reads as the same two letters.
  for (const auto& c : cases) {
    TempDir dir;
    const std::string ini = dir.File("a.ini");
    // An empty Before means that there is no file at all, not an empty one.
    if (!c.Before.empty()) WriteAll(ini, c.Before);
    // Read ahead of the write as the reference for k. Where k is itself the key written, the
    // comparison below is left out.
    const std::string otherBefore = IniReadString(ini, "A", "k", "");
    IniWriteString(ini, "A", c.Key, c.Value);
    EXPECT_EQ(ReadAll(ini), c.After) << c.What;
    if (c.Key != "k") {
      EXPECT_EQ(IniReadString(ini, "A", "k", ""), otherBefore) << c.What;
    }
  }
}

TEST(IniFile, SpecialFilesReadAsDefaultsAndRefuseWrites) {
  TempDir dir;
  // Opening a FIFO for reading normally waits for a writer, so a reader that opened it without
  // looking at its type would hang here.
  ASSERT_EQ(::mkfifo(dir.File("fifo.ini").c_str(), 0644), 0);
  const std::string large = dir.File("large.ini");
  WriteAll(large, "[CUT]\r\ndW_prev=4\r\n");
  // Growing the file with truncate fills it with zero bytes up to one byte past the limit. The
  // valid dW_prev=4 at its start must still not be read.
  ASSERT_EQ(::truncate(large.c_str(), static_cast<off_t>(MaxTextFileSize) + 1), 0);
  EXPECT_EQ(IniReadInteger("/dev/zero", "CUT", "dW_prev", 7), 7);
  for (const std::string& path : {dir.File("fifo.ini"), large}) {
    EXPECT_EQ(IniReadInteger(path, "CUT", "dW_prev", 7), 7) << path;
    try {
      IniWriteInteger(path, "CUT", "dW_prev", 8);
      // ADD_FAILURE does not leave the test, unlike FAIL, so the second path is still tried.
      ADD_FAILURE() << path << ": no error";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), "Unable to write to " + path);
    }
  }
  struct stat st {};
  ASSERT_EQ(::stat(large.c_str(), &st), 0);
  // The size is unchanged, so the refused write neither cut nor replaced the file.
  EXPECT_EQ(st.st_size, static_cast<off_t>(MaxTextFileSize) + 1);
}

}  // namespace
}  // namespace tarvik
