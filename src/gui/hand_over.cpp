#include "gui/hand_over.h"

#include <QByteArray>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

namespace tarvik {
namespace {

// A message is one line: "OPEN " and the file's bytes, or "RAISE"; the answer is "OK".
constexpr char OpenPrefix[] = "OPEN ";
constexpr char RaiseMessage[] = "RAISE";
// A file name holds no newline here: the line would end early and the name be cut.
constexpr qsizetype MaxMessage = 64 * 1024;

}  // namespace

std::string HandOverSocket(const std::string& lockFile) { return lockFile + ".socket"; }

bool HandOverToRunningCopy(const std::string& socket, const std::string& file, int timeoutMs) {
  if (file.find('\n') != std::string::npos) return false;
  QLocalSocket client;
  client.connectToServer(QString::fromLocal8Bit(socket.c_str()));
  if (!client.waitForConnected(timeoutMs)) return false;
  QByteArray message = file.empty() ? QByteArray(RaiseMessage)
                                    : QByteArray(OpenPrefix) + QByteArray::fromStdString(file);
  message += '\n';
  client.write(message);
  if (!client.waitForBytesWritten(timeoutMs)) return false;
  while (!client.canReadLine()) {
    if (!client.waitForReadyRead(timeoutMs)) return false;
  }
  return client.readLine().trimmed() == "OK";
}

HandOverServer::HandOverServer(QObject* parent) : QObject(parent), Server_(new QLocalServer(this)) {
  connect(Server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* raw = Server_->nextPendingConnection()) {
      QPointer<QLocalSocket> client(raw);
      connect(raw, &QLocalSocket::disconnected, raw, &QObject::deleteLater);
      const auto read = [this, client] {
        if (!client) return;
        if (!client->canReadLine()) {
          if (client->bytesAvailable() > MaxMessage) client->abort();
          return;
        }
        QByteArray line = client->readLine();
        line.chop(1);
        std::string file;
        if (line.startsWith(OpenPrefix)) {
          file = line.mid(static_cast<qsizetype>(sizeof(OpenPrefix) - 1)).toStdString();
        } else if (line != RaiseMessage) {
          client->abort();
          return;
        }
        client->write("OK\n");
        client->flush();
        // Told after the answer: opening may ask questions, and the second start waits.
        emit Handed(file);
      };
      connect(raw, &QLocalSocket::readyRead, this, read);
      // The line may have come with the connection, before readyRead was connected.
      if (raw->bytesAvailable() > 0) read();
    }
  });
}

bool HandOverServer::Listen(const std::string& socket) {
  const QString name = QString::fromLocal8Bit(socket.c_str());
  QLocalServer::removeServer(name);
  Server_->setSocketOptions(QLocalServer::UserAccessOption);
  return Server_->listen(name);
}

}  // namespace tarvik
