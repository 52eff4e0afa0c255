#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gui/application.h"
#include "gui/form1.h"
#include "gui/hand_over.h"
#include "gui/shell.h"
#include "support/fake_questions.h"
#include "support/temp_dir.h"
#include "util/files.h"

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

// Lets the event loop run until `done`; false when it has not come after a long while, which
// only a hang takes.
bool PumpUntil(const std::function<bool()>& done) {
  QElapsedTimer guard;
  guard.start();
  while (!done()) {
    if (guard.elapsed() > 30000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A client that speaks to the socket as any program could, byte for byte, without waiting on
// the server this thread runs.
class RawClient {
 public:
  explicit RawClient(const std::string& socket)
      : Fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    PumpUntil([&] {
      if (::connect(Fd_.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
      return errno != EAGAIN;
    });
  }

  // Sends what the server takes; stops when it has closed the connection.
  void Send(const std::string& bytes) {
    std::size_t sent = 0;
    PumpUntil([&] {
      const ssize_t n = ::send(Fd_.Get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<std::size_t>(n);
      return sent == bytes.size() || (n < 0 && errno != EAGAIN);
    });
  }
  // What the server answers before it closes the connection.
  std::string Answer() {
    std::string answer;
    PumpUntil([&] {
      char buffer[256];
      const ssize_t n = ::recv(Fd_.Get(), buffer, sizeof buffer, 0);
      if (n > 0) answer.append(buffer, static_cast<std::size_t>(n));
      return n == 0 || (n < 0 && errno != EAGAIN);
    });
    return answer;
  }
  bool Closed() const {
    char byte = 0;
    const ssize_t n = ::recv(Fd_.Get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN);
  }
  void Close() { Fd_ = UniqueFd(); }

 private:
  UniqueFd Fd_;
};

// The rules of a message: one line, "OPEN " and an absolute path without NUL, or "RAISE", at
// most 64 KiB, one a connection; anything else is closed without an answer or a start.
TEST(HandOverServerTest, OnlyWellFormedMessagesAreTaken) {
  TempDir dir;
  const std::string socket = HandOverSocket(dir.File("Tarvik.lock"));
  HandOverServer server;
  ASSERT_TRUE(server.Listen(socket));
  std::vector<std::string> handed;
  QObject::connect(&server, &HandOverServer::Handed, [&](const std::string& file) { handed.push_back(file); });
  using namespace std::string_literals;
  const std::string longName(70000, 'a');
  const struct {
    const char* What;
    std::string Sent;
    std::string Answer;
    std::vector<std::string> Handed;
  } cases[] = {
      {"a file", "OPEN /pictures/a.png\n", "OK\n", {"/pictures/a.png"}},
      {"its bytes as they are", "OPEN /p/\xE0\xE1 b.bmp\n", "OK\n", {"/p/\xE0\xE1 b.bmp"}},
      {"come to the front", "RAISE\n", "OK\n", {""}},
      {"one message a connection", "OPEN /a.png\nOPEN /b.png\nRAISE\n", "OK\n", {"/a.png"}},
      {"a NUL in the path", "OPEN /etc/hostname\0/x.png\n"s, "", {}},
      {"a relative path", "OPEN pictures/a.png\n", "", {}},
      {"no path", "OPEN \n", "", {}},
      {"an unknown message", "SHOW /a.png\n", "", {}},
      {"a line over the cap", "OPEN /" + longName + "\n", "", {}},
      {"no end of line within the cap", "OPEN /" + longName, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    handed.clear();
    RawClient client(socket);
    client.Send(c.Sent);
    EXPECT_EQ(client.Answer(), c.Answer);
    EXPECT_EQ(handed, c.Handed);
  }
  EXPECT_TRUE(PumpUntil([&] { return server.Connections() == 0; }));
}

// Idle connections never take the server down: over the cap they are closed at once, and each
// is closed after the idle timeout; the server answers a good client afterwards.
TEST(HandOverServerTest, AFloodOfConnectionsLeavesTheServerAnswering) {
  TempDir dir;
  const std::string socket = HandOverSocket(dir.File("Tarvik.lock"));
  HandOverServer server;
  server.SetIdleTimeout(std::chrono::hours(1));
  ASSERT_TRUE(server.Listen(socket));
  std::vector<std::string> handed;
  QObject::connect(&server, &HandOverServer::Handed, [&](const std::string& file) { handed.push_back(file); });
  const auto goodClientIsAnswered = [&] {
    std::atomic<bool> done{false};
    bool answered = false;
    std::thread start([&] {
      answered = HandOverToRunningCopy(socket, "/pictures/photo.jpg");
      done = true;
    });
    EXPECT_TRUE(PumpUntil([&] { return done.load(); }));
    start.join();
    return answered;
  };

  std::vector<std::unique_ptr<RawClient>> flood;
  for (int i = 0; i < 100; ++i) flood.push_back(std::make_unique<RawClient>(socket));
  const auto closedCount = [&] {
    int closed = 0;
    for (const auto& client : flood) closed += client->Closed() ? 1 : 0;
    return closed;
  };
  ASSERT_TRUE(PumpUntil([&] { return closedCount() == 100 - HandOverServer::MaxConnections; }));
  EXPECT_EQ(server.Connections(), HandOverServer::MaxConnections);
  // The held ones are let go by their clients: the server takes new ones again.
  flood.clear();
  ASSERT_TRUE(PumpUntil([&] { return server.Connections() == 0; }));
  EXPECT_TRUE(goodClientIsAnswered());
  EXPECT_EQ(handed, std::vector<std::string>{"/pictures/photo.jpg"});

  // Clients that never finish their line are closed by the server.
  server.SetIdleTimeout(std::chrono::milliseconds(20));
  for (int i = 0; i < HandOverServer::MaxConnections + 4; ++i) {
    flood.push_back(std::make_unique<RawClient>(socket));
    flood.back()->Send("OPEN /half");
  }
  ASSERT_TRUE(PumpUntil([&] { return closedCount() == static_cast<int>(flood.size()); }));
  ASSERT_TRUE(PumpUntil([&] { return server.Connections() == 0; }));
  EXPECT_TRUE(goodClientIsAnswered());
  EXPECT_EQ(handed.size(), 2u);
}

// Starts wait while the window cannot take them and are taken one at a time; a flood keeps
// only the last few, the last always.
TEST(HandedStartQueueTest, StartsAreTakenOneAtATimeOnceTheWindowIsFree) {
  bool free = false;
  int depth = 0;
  int deepest = 0;
  std::vector<std::string> taken;
  std::unique_ptr<HandedStartQueue> queue;
  queue = std::make_unique<HandedStartQueue>([&] { return free; },
                                             [&](const std::string& file) {
                                               deepest = std::max(deepest, ++depth);
                                               taken.push_back(file);
                                               // What comes while one is taken waits its turn.
                                               if (taken.size() == 1) queue->Push("/during.png");
                                               free = false;  // its open has started
                                               --depth;
                                             });
  for (int i = 0; i < 100; ++i) queue->Push("/p/" + std::to_string(i) + ".png");
  queue->Push("/p/99.png");
  queue->Push("");
  EXPECT_TRUE(taken.empty());
  EXPECT_EQ(queue->Waiting(), (std::deque<std::string>{"/p/96.png", "/p/97.png", "/p/98.png", "/p/99.png"}));
  for (std::size_t n = 1; n <= 5; ++n) {
    free = true;
    ASSERT_TRUE(PumpUntil([&] { return taken.size() == n; }));
  }
  EXPECT_EQ(taken, (std::vector<std::string>{"/p/96.png", "/p/97.png", "/p/98.png", "/p/99.png", "/during.png"}));
  EXPECT_EQ(deepest, 1);
  EXPECT_TRUE(queue->Waiting().empty());
  // With the window free, a start is taken at once; a bare "come to the front" too.
  free = true;
  queue->Push("");
  EXPECT_EQ(taken.size(), 6u);
  EXPECT_EQ(taken.back(), "");
}

// The main window under a flood of files that cannot be opened: no error box, none nested;
// their errors go to one box that does not hold the window, and the last file asked for is
// the last one tried.
TEST(HandOverTest, AFloodOfMissingFilesOpensNoBox) {
  TempDir dir;
  StartOptions options;
  options.ExePath = dir.File("Tarvik");
  options.LockFile = dir.File("Tarvik.lock");
  const std::string socket = HandOverSocket(options.LockFile);
  FakeQuestions questions;
  int depth = 0;
  int deepest = 0;
  // A box runs a message loop of its own while it is up.
  questions.OnError = questions.OnMessage = [&](const std::string&) {
    deepest = std::max(deepest, ++depth);
    QCoreApplication::processEvents();
    --depth;
  };
  constexpr int Sent = 300;
  const std::string last = dir.File("missing-" + std::to_string(Sent - 1) + ".png");
  std::atomic<int> answered{0};
  std::thread sender;
  QList<QMessageBox*> notices;
  QString noticeText;
  bool noticeModal = true;
  QTimer poll;
  QTimer::singleShot(0, [&] {
    sender = std::thread([&] {
      for (int i = 0; i < Sent; ++i) {
        answered += HandOverToRunningCopy(socket, dir.File("missing-" + std::to_string(i) + ".png")) ? 1 : 0;
      }
    });
    poll.start(5);
  });
  QObject::connect(&poll, &QTimer::timeout, [&] {
    TForm1* form = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (auto* candidate = qobject_cast<TForm1*>(window)) form = candidate;
    }
    if (!form) return;
    notices = form->findChildren<QMessageBox*>(QStringLiteral("Notice"));
    if (answered < Sent || notices.size() != 1 || !notices[0]->text().contains(QString::fromStdString(last))) return;
    poll.stop();
    noticeText = notices[0]->text();
    noticeModal = notices[0]->isModal() || notices[0]->windowModality() != Qt::NonModal;
    form->close();
  });
  EXPECT_EQ(RunTarvik(questions, options), 0);
  sender.join();
  EXPECT_EQ(answered, Sent);
  EXPECT_TRUE(questions.Errors.empty()) << questions.Errors.size() << " error boxes";
  EXPECT_TRUE(questions.Messages.empty());
  EXPECT_EQ(deepest, 0);
  EXPECT_EQ(notices.size(), 1);
  EXPECT_FALSE(noticeModal);
  EXPECT_TRUE(noticeText.startsWith(QStringLiteral("Cannot open file "))) << noticeText.toStdString();
  EXPECT_LE(noticeText.count(QStringLiteral("Cannot open file ")), static_cast<qsizetype>(NoticeBox::KeptTexts));
}

// A file handed over while a box is up waits until it is closed, then opens.
TEST(HandOverTest, AFileHandedOverWhileABoxIsUpOpensOnceItCloses) {
  TempDir dir;
  StartOptions options;
  options.ExePath = dir.File("Tarvik");
  options.LockFile = dir.File("Tarvik.lock");
  options.OpenFile = dir.File("missing.jpg");
  const std::string handedFile = test::TestDataDir() + "jpeg/good/testorig.jpg";
  FakeQuestions questions;
  TForm1* form = nullptr;
  bool takenWhileUp = true;
  questions.OnError = [&](const std::string&) {
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (auto* candidate = qobject_cast<TForm1*>(window)) form = candidate;
    }
    std::atomic<bool> done{false};
    std::thread start([&] {
      HandOverToRunningCopy(HandOverSocket(options.LockFile), handedFile);
      done = true;
    });
    EXPECT_TRUE(PumpUntil([&] { return done.load(); }));
    start.join();
    QCoreApplication::processEvents();
    takenWhileUp = form->Opening() || form->ImagePath() == handedFile;
  };
  QTimer poll;
  poll.start(5);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (form && !form->Opening() && form->ImagePath() == handedFile) {
      poll.stop();
      form->close();
    }
  });
  EXPECT_EQ(RunTarvik(questions, options), 0);
  ASSERT_EQ(questions.Errors.size(), 1u);
  EXPECT_EQ(questions.Errors[0], "Cannot open file " + dir.File("missing.jpg") + "\nнет такого файла или папки");
  EXPECT_FALSE(takenWhileUp);
}

}  // namespace
}  // namespace tarvik
