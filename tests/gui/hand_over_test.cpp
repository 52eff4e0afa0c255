#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>

#include "gui/application.h"
#include "gui/hand_over.h"
#include "gui/shell.h"
#include "support/fake_questions.h"
#include "support/temp_dir.h"

namespace tarvik {
namespace {

using test::FakeQuestions;
using test::TempDir;

// A running copy's listening end on a thread of its own, so a start on this thread can wait for
// its answer; it takes one hand-over and stops.
class RunningCopy {
 public:
  explicit RunningCopy(const std::string& socket)
      : Thread_([this, socket] {
          QEventLoop loop;
          HandOverServer server;
          const bool listening = server.Listen(socket);
          QObject::connect(&server, &HandOverServer::Handed, &loop, [&](const std::string& file) {
            Handed = file;
            loop.quit();
          });
          QTimer::singleShot(10000, &loop, &QEventLoop::quit);
          Ready_ = listening ? 1 : -1;
          if (listening) loop.exec();
        }) {
    while (Ready_ == 0) std::this_thread::yield();
  }
  ~RunningCopy() { Join(); }
  void Join() {
    if (Thread_.joinable()) Thread_.join();
  }
  bool Listening() const { return Ready_ == 1; }

  std::optional<std::string> Handed;

 private:
  std::atomic<int> Ready_{0};
  std::thread Thread_;
};

TEST(HandOverTest, TheFileReachesTheRunningCopyAsItsBytes) {
  TempDir dir;
  const std::string socket = HandOverSocket(dir.File("Tarvik.lock"));
  for (const std::string& file :
       {std::string("/pictures/photo.jpg"), std::string("/p/\xE0\xE1 b.bmp"), std::string()}) {
    SCOPED_TRACE(file);
    RunningCopy copy(socket);
    ASSERT_TRUE(copy.Listening());
    EXPECT_TRUE(HandOverToRunningCopy(socket, file));
    copy.Join();
    EXPECT_EQ(copy.Handed, file);
  }
  // Nobody listens: the start says so at once.
  EXPECT_FALSE(HandOverToRunningCopy(socket, "/pictures/photo.jpg", 500));
}

TEST(HandOverTest, ASecondStartHandsItsFileOverAndEndsWithoutAWord) {
  TempDir dir;
  StartOptions options;
  options.ExePath = dir.File("Tarvik");
  options.LockFile = dir.File("Tarvik.lock");
  FakeQuestions first;
  SingleInstanceLock held;
  ASSERT_TRUE(CheckSingleInstance(RefusalMessages::Show, first, held, options.ExePath, options.LockFile));
  const auto windowsBefore = QApplication::topLevelWidgets().size();
  const struct {
    std::string File;
    std::vector<std::string> Messages;
  } cases[] = {
      {dir.File("photo.jpg"), {}},
      // Without a file the running copy comes to the front and the refusal is said as ever.
      {"", {"Одна копия приложения : \"Tarvik\" - уже работает"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    RunningCopy copy(HandOverSocket(options.LockFile));
    ASSERT_TRUE(copy.Listening());
    FakeQuestions questions;
    options.OpenFile = c.File;
    EXPECT_EQ(RunTarvik(questions, options), 0);
    copy.Join();
    EXPECT_EQ(copy.Handed, c.File);
    EXPECT_EQ(questions.Messages, c.Messages);
    EXPECT_EQ(QApplication::topLevelWidgets().size(), windowsBefore);
  }
}

}  // namespace
}  // namespace tarvik
