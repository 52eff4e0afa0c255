#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include <QObject>
#include <QPointer>

#include "gui/questions.h"

class QLocalServer;
class QMessageBox;
class QTimer;
class QWidget;

namespace tarvik {

// A second start hands its file to the copy that runs, over a local socket beside the
// single-copy lock file (in the user's private lock folder), and ends.

// The socket of the copy holding this lock file.
std::string HandOverSocket(const std::string& lockFile);

// Tells the running copy to come to the front and, when file is not empty, to open it. True
// once that copy has confirmed; false when none listens or it did not answer in time.
bool HandOverToRunningCopy(const std::string& socket, const std::string& file, int timeoutMs = 3000);

// The running copy's end: listens while it lives and reports every start handed over. Anything
// on the socket may come from a confused or hostile program of the same user, so: one message
// a connection, answered and closed; a connection that has not sent its line within the idle
// timeout is closed; at most MaxConnections at once, a further one closed at once while the
// server listens on; a line over MaxMessage bytes, an unknown message, and an OPEN whose file
// is not an absolute path or holds a NUL are refused by closing without an answer.
class HandOverServer : public QObject {
  Q_OBJECT

 public:
  static constexpr int MaxConnections = 16;
  static constexpr qsizetype MaxMessage = 64 * 1024;

  explicit HandOverServer(QObject* parent = nullptr);
  // Listens on socket, which the caller's single-copy lock makes its own: a socket left by a
  // copy that was killed is replaced. False when it cannot listen.
  bool Listen(const std::string& socket);
  // Applies to connections made from now on.
  void SetIdleTimeout(std::chrono::milliseconds timeout) { IdleTimeout_ = timeout; }
  // Connections open now.
  int Connections() const { return Connections_; }

 signals:
  // The file a second start named (its bytes as given), empty when it named none.
  void Handed(const std::string& file);

 private:
  QLocalServer* Server_ = nullptr;
  std::chrono::milliseconds IdleTimeout_{5000};
  int Connections_ = 0;
};

// What a handed-over start has to say, in one box that does not hold the window: a text that
// comes while the box is up is added to it, so a flood of failures adds lines, never boxes, and
// never a nested message loop. As a Questions it says messages, errors and warnings so and
// answers every question "cancel".
class NoticeBox final : public Questions {
 public:
  // The box shows the last this many texts.
  static constexpr std::size_t KeptTexts = 10;

  explicit NoticeBox(QWidget* owner = nullptr) : Owner_(owner) {}
  ~NoticeBox() override;
  NoticeBox(const NoticeBox&) = delete;
  NoticeBox& operator=(const NoticeBox&) = delete;

  void SetOwner(QWidget* owner) { Owner_ = owner; }
  void Say(const std::string& text);
  // The box while it is up, else nullptr.
  QMessageBox* Box() const;

  std::optional<std::string> OpenFile(const OpenFileRequest&) override { return std::nullopt; }
  std::optional<std::string> ChooseFolder(const std::string&) override { return std::nullopt; }
  std::optional<std::string> SaveFile(const SaveFileRequest&) override { return std::nullopt; }
  void Message(const std::string& text) override { Say(text); }
  void Error(const std::string& text) override { Say(text); }
  void Warning(const std::string& text) override { Say(text); }
  bool Confirm(const std::string&) override { return false; }

 private:
  QPointer<QWidget> Owner_;
  QPointer<QMessageBox> Box_;
  std::deque<std::string> Texts_;
};

// Starts handed over, taken one at a time: a start waits while the window cannot take it (a
// run, a picture being read, a dialog up: `free` says so) and is given to `take` once it can.
// At most MaxWaiting wait; when more come, the oldest waiting is dropped, so the file asked for
// last is the one the window ends on. A start repeating the last waiting one, or a bare "come to
// the front" while others wait, adds nothing. `take` must not raise (the window runs it guarded).
class HandedStartQueue : public QObject {
  Q_OBJECT

 public:
  static constexpr std::size_t MaxWaiting = 4;
  // How often a waiting start asks again whether the window is free.
  static constexpr std::chrono::milliseconds RetryInterval{100};

  HandedStartQueue(std::function<bool()> free, std::function<void(const std::string&)> take, QObject* parent = nullptr);

  void Push(const std::string& file);
  const std::deque<std::string>& Waiting() const { return Waiting_; }

 private:
  void TakeNext();

  std::function<bool()> Free_;
  std::function<void(const std::string&)> Take_;
  std::deque<std::string> Waiting_;
  QTimer* Retry_ = nullptr;
  bool Taking_ = false;
};

}  // namespace tarvik
