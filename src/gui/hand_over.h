#pragma once

#include <string>

#include <QObject>

class QLocalServer;

namespace tarvik {

// A second start hands its file to the copy that runs, over a local socket beside the
// single-copy lock file (in the user's private run-time folder), and ends.

// The socket of the copy holding this lock file.
std::string HandOverSocket(const std::string& lockFile);

// Tells the running copy to come to the front and, when file is not empty, to open it. True
// once that copy has confirmed; false when none listens or it did not answer in time.
bool HandOverToRunningCopy(const std::string& socket, const std::string& file, int timeoutMs = 3000);

// The running copy's end: listens while it lives and reports every start handed over.
class HandOverServer : public QObject {
  Q_OBJECT

 public:
  explicit HandOverServer(QObject* parent = nullptr);
  // Listens on socket, which the caller's single-copy lock makes its own: a socket left by a
  // copy that was killed is replaced. False when it cannot listen.
  bool Listen(const std::string& socket);

 signals:
  // The file a second start named (its bytes as given), empty when it named none.
  void Handed(const std::string& file);

 private:
  QLocalServer* Server_ = nullptr;
};

}  // namespace tarvik
