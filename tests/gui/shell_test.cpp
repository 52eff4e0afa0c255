/*
 * Checks that one instance lock can be held at a time, where the default lock path comes from, and
 * what a failed document opening reports. FakeQuestions keeps messages and errors in separate
 * lists, so a refusal can be told from a failed setup. The first test depends on its order:
 * `first` must stay held while `second` is refused, and be released before `second` can succeed.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "gui/shell.h"
#include "support/fake_questions.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace tarvik {
namespace {

using test::FakeQuestions;
using test::TempDir;

TEST(SingleInstanceTest, OneHolderAtATimePerExecutableName) {
  TempDir dir;
  FakeQuestions questions;
  const std::string lockFile = dir.File("Tarvik.lock");

  SingleInstanceLock first;
  ASSERT_TRUE(CheckSingleInstance(RefusalMessages::Show, questions, first, "/opt/a/Tarvik", lockFile));
  EXPECT_TRUE(first.Held());
  EXPECT_TRUE(questions.Messages.empty());

  // Another copy of the same name, from any folder, is refused; the message names the file
  // with its extension when it has one.
  SingleInstanceLock second;
  EXPECT_FALSE(CheckSingleInstance(RefusalMessages::Show, questions, second, "/home/u/Tarvik.exe", lockFile));
  EXPECT_FALSE(second.Held());
  // ASSERT stops the test here, since the next line indexes the list.
  ASSERT_EQ(questions.Messages.size(), 1u);
  EXPECT_EQ(questions.Messages[0], "Одна копия приложения : \"Tarvik.exe\" - уже работает");

  // Without messages the refusal is silent.
  EXPECT_FALSE(CheckSingleInstance(RefusalMessages::Silent, questions, second, "/opt/a/Tarvik", lockFile));
  EXPECT_EQ(questions.Messages.size(), 1u);

  // A copy under another name has a lock of its own.
  SingleInstanceLock other;
  EXPECT_TRUE(CheckSingleInstance(RefusalMessages::Show, questions, other, "/opt/a/Other", dir.File("Other.lock")));

  // When the first copy ends, the next one starts.
  first.Release();
  // `second` was refused twice before this, so a failed attempt must leave the lock object fit for
  // another try.
  EXPECT_TRUE(CheckSingleInstance(RefusalMessages::Show, questions, second, "/opt/a/Tarvik", lockFile));
  EXPECT_EQ(questions.Messages.size(), 1u);
}

TEST(SingleInstanceTest, ALockThatCannotBeSetUpRefusesWithItsMessage) {
  TempDir dir;
  FakeQuestions questions;
  SingleInstanceLock lock;
  // The folder "missing" is not created, so the lock file cannot be either. The result is false,
  // as for a running copy, but the text goes to Errors.
  EXPECT_FALSE(
      CheckSingleInstance(RefusalMessages::Show, questions, lock, "/opt/Tarvik", dir.File("missing/Tarvik.lock")));
  EXPECT_TRUE(questions.Messages.empty());
  ASSERT_EQ(questions.Errors.size(), 1u);
  EXPECT_EQ(questions.Errors[0],
            "Cannot create file " + dir.File("missing/Tarvik.lock") + "\nNo such file or directory");
}

TEST(SingleInstanceTest, DefaultLockFileIsNamedAfterTheExecutable) {
  TempDir dir;
  const test::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.Path().c_str());
  EXPECT_EQ(DefaultLockFile("/opt/x/Tarvik"), dir.File("Tarvik.lock"));
  // The extension is dropped, so "Tarvik" and "Tarvik.bin" compete for the same default lock.
  EXPECT_EQ(DefaultLockFile("/opt/x/Tarvik.bin"), dir.File("Tarvik.lock"));
}

TEST(OpenDocumentTest, AFailureNamesTheDocumentOnlyWhenAsked) {
  FakeQuestions questions;
  const std::string document = "/nonexistent/folder/file.xyz";
  EXPECT_FALSE(OpenDocument(false, questions, nullptr, document, 0));
  EXPECT_TRUE(questions.Messages.empty());
  EXPECT_FALSE(OpenDocument(true, questions, nullptr, document, 5));
  ASSERT_EQ(questions.Messages.size(), 1u);
  EXPECT_EQ(questions.Messages[0], "Ошибка при открытии документа : " + document);
}

}  // namespace
}  // namespace tarvik
