#include "gui/hand_over.h"

#include <QApplication>
#include <QByteArray>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <utility>

namespace tarvik {
namespace {

// A message is one line: "OPEN " and the file's bytes, or "RAISE"; the answer is "OK".
constexpr char OpenPrefix[] = "OPEN ";
constexpr char RaiseMessage[] = "RAISE";

// The file a message names, empty for "RAISE"; nothing for a message to refuse. A file is an
// absolute path (a second start makes it so) without NUL, which would end the name the system
// sees early: "OPEN /etc/hostname\0/x.png" must not open /etc/hostname.
std::optional<std::string> ParseMessage(const QByteArray& line) {
  if (line == RaiseMessage) return std::string();
  if (!line.startsWith(OpenPrefix)) return std::nullopt;
  const QByteArray file = line.mid(static_cast<qsizetype>(sizeof(OpenPrefix) - 1));
  if (!file.startsWith('/') || file.contains('\0')) return std::nullopt;
  return file.toStdString();
}

void Refuse(QLocalSocket* client) {
  client->abort();
  client->deleteLater();
}

}  // namespace

std::string HandOverSocket(const std::string& lockFile) { return lockFile + ".socket"; }

bool HandOverToRunningCopy(const std::string& socket, const std::string& file, int timeoutMs) {
  // A file name holding a newline or a NUL cannot be said in one line the other end takes.
  if (file.find('\n') != std::string::npos || file.find('\0') != std::string::npos) return false;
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
      // Closed at once over the cap: idle connections held open must not use up the
      // descriptors, after which the server could not accept anyone again.
      if (Connections_ >= MaxConnections) {
        Refuse(raw);
        continue;
      }
      ++Connections_;
      connect(raw, &QObject::destroyed, this, [this] { --Connections_; });
      connect(raw, &QLocalSocket::disconnected, raw, &QObject::deleteLater);
      raw->setReadBufferSize(MaxMessage + 1);
      QTimer::singleShot(IdleTimeout_, raw, [raw] { Refuse(raw); });
      QPointer<QLocalSocket> client(raw);
      auto answered = std::make_shared<bool>(false);
      const auto read = [this, client, answered] {
        if (!client || *answered) return;
        if (!client->canReadLine()) {
          if (client->bytesAvailable() > MaxMessage) Refuse(client);
          return;
        }
        QByteArray line = client->readLine();
        if (line.endsWith('\n')) line.chop(1);
        const std::optional<std::string> file = line.size() <= MaxMessage ? ParseMessage(line) : std::nullopt;
        if (!file) return Refuse(client);
        // One message a connection: whatever follows is never read.
        *answered = true;
        client->write("OK\n");
        client->flush();
        client->disconnectFromServer();
        // Told after the answer: opening may take a while, and the second start waits.
        emit Handed(*file);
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

NoticeBox::~NoticeBox() { delete Box_.data(); }

void NoticeBox::Say(const std::string& text) {
  if (!Box_) {
    Texts_.clear();
    Box_ = new QMessageBox(QMessageBox::Warning, QApplication::applicationName(), QString(), QMessageBox::Ok, Owner_);
    Box_->setObjectName(QStringLiteral("Notice"));
    Box_->setWindowModality(Qt::NonModal);
    QObject::connect(Box_, &QDialog::finished, Box_, [this] {
      Texts_.clear();
      QMessageBox* box = Box_;
      Box_ = nullptr;
      box->deleteLater();
    });
  }
  Texts_.push_back(text);
  while (Texts_.size() > KeptTexts) Texts_.pop_front();
  QString shown;
  for (const std::string& kept : Texts_) {
    if (!shown.isEmpty()) shown += QStringLiteral("\n\n");
    shown += QString::fromStdString(kept);
  }
  Box_->setText(shown);
  Box_->show();
}

QMessageBox* NoticeBox::Box() const { return Box_ && Box_->isVisible() ? Box_.data() : nullptr; }

HandedStartQueue::HandedStartQueue(std::function<bool()> free, std::function<void(const std::string&)> take,
                                   QObject* parent)
    : QObject(parent), Free_(std::move(free)), Take_(std::move(take)), Retry_(new QTimer(this)) {
  Retry_->setInterval(RetryInterval);
  connect(Retry_, &QTimer::timeout, this, &HandedStartQueue::TakeNext);
}

void HandedStartQueue::Push(const std::string& file) {
  // Whatever is taken brings the window to the front.
  if (!Waiting_.empty() && (file.empty() || Waiting_.back() == file)) return;
  if (Waiting_.size() == MaxWaiting) Waiting_.pop_front();
  Waiting_.push_back(file);
  TakeNext();
}

void HandedStartQueue::TakeNext() {
  if (Taking_) return;
  while (!Waiting_.empty() && Free_()) {
    const std::string file = std::move(Waiting_.front());
    Waiting_.pop_front();
    Taking_ = true;
    Take_(file);
    Taking_ = false;
  }
  if (Waiting_.empty()) {
    Retry_->stop();
  } else if (!Retry_->isActive()) {
    Retry_->start();
  }
}

}  // namespace tarvik
