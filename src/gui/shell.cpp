#include "gui/shell.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDesktopServices>
#include <QString>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <utility>

#include "gui/questions.h"
#include "util/error.h"
#include "util/files.h"
#include "util/lock_folder.h"
#include "util/strings.h"

namespace tarvik {

SingleInstanceLock::~SingleInstanceLock() { Release(); }

SingleInstanceLock::SingleInstanceLock(SingleInstanceLock&& other) noexcept : Fd_(std::exchange(other.Fd_, -1)) {}

SingleInstanceLock& SingleInstanceLock::operator=(SingleInstanceLock&& other) noexcept {
  if (this != &other) {
    Release();
    Fd_ = std::exchange(other.Fd_, -1);
  }
  return *this;
}

void SingleInstanceLock::Release() {
  if (Fd_ >= 0) ::close(Fd_);  // closing drops the flock
  Fd_ = -1;
}

std::string DefaultLockFile(const std::string& exePath) { return SingleCopyLockFile(BaseNamePart(exePath)); }

bool CheckSingleInstance(RefusalMessages messages, Questions& questions, SingleInstanceLock& lock,
                         const std::string& exePath, const std::string& lockFile) {
  const bool showMessages = messages == RefusalMessages::Show;
  lock.Release();
  // Made relative to its folder, which must be private, never through a link.
  int fd = -1;
  try {
    fd = OpenLockFile(lockFile).Release();
  } catch (const Error& e) {
    // What is in the way: the file named, and why it cannot be opened.
    if (showMessages) questions.Error(ErrorReportText(e));
    return false;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) {
      if (showMessages) questions.Message("Одна копия приложения : \"" + NamePart(exePath) + "\" - уже работает");
    } else if (showMessages) {
      questions.Error(ErrorReportText(Error(FormatMessage("Cannot create file %s", lockFile), std::strerror(error))));
    }
    return false;
  }
  lock.Fd_ = fd;
  return true;
}

bool OpenDocument(bool showMessages, Questions& questions, QWidget* /*owner*/, const std::string& document,
                  int /*showCommand*/) {
  const std::string target = Trimmed(document);
  bool opened = false;
  if (!target.empty()) {
    const QUrl url = QUrl::fromUserInput(QString::fromStdString(target), QString(), QUrl::AssumeLocalFile);
    opened = url.isValid() && QDesktopServices::openUrl(url);
  }
  if (!opened && showMessages) questions.Message("Ошибка при открытии документа : " + document);
  return opened;
}

}  // namespace tarvik
