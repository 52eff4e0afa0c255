#pragma once

#include <string>

class QWidget;

namespace tarvik {

class Questions;

// Whether a refused single-copy check says why.
enum class RefusalMessages { Show, Silent };

// The single-copy guard: an exclusive flock on a lock file, held while this object lives
// (for the program, the whole run).
class SingleInstanceLock {
 public:
  SingleInstanceLock() = default;
  ~SingleInstanceLock();
  SingleInstanceLock(SingleInstanceLock&& other) noexcept;
  SingleInstanceLock& operator=(SingleInstanceLock&& other) noexcept;
  SingleInstanceLock(const SingleInstanceLock&) = delete;
  SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

  bool Held() const { return Fd_ >= 0; }
  void Release();

 private:
  friend bool CheckSingleInstance(RefusalMessages, Questions&, SingleInstanceLock&, const std::string&,
                                  const std::string&);
  int Fd_ = -1;
};

// The lock file of an executable, named after it without its extension (SingleCopyLockFile).
std::string DefaultLockFile(const std::string& exePath);

// True when no other copy holds the guard; `lock` then holds it. A refusal shows
// "Одна копия приложения : "<exe name>" - уже работает", a lock that cannot be set up at all an
// error naming the lock file and what is in the way, each only with RefusalMessages::Show.
bool CheckSingleInstance(RefusalMessages messages, Questions& questions, SingleInstanceLock& lock,
                         const std::string& exePath, const std::string& lockFile);

// Opens a document or web address with the system's handler. showCommand is kept for the
// callers' sake; the desktop decides how the window shows. On failure shows
// "Ошибка при открытии документа : <document>" when showMessages is set.
bool OpenDocument(bool showMessages, Questions& questions, QWidget* owner, const std::string& document,
                  int showCommand = 0);

}  // namespace tarvik
