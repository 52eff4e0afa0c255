#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace tarvik {

// A failure carrying the text the user sees; Detail() keeps the library or system detail apart,
// Path() the file it concerns.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& text, std::string detail = {})
      : std::runtime_error(text), Detail_(std::move(detail)) {}
  const std::string& Detail() const { return Detail_; }
  const std::string& Path() const { return Path_; }
  void SetPath(std::string path) { Path_ = std::move(path); }

 private:
  std::string Detail_;
  std::string Path_;
};

// Runs body; an Error raised inside that names no file yet gets `path`.
template <typename Body>
decltype(auto) NamingFile(const std::string& path, Body&& body) {
  try {
    return std::forward<Body>(body)();
  } catch (Error& e) {
    if (e.Path().empty()) e.SetPath(path);
    throw;
  }
}

// What the error box and the command line show for a failure: its own text first, then the
// file it concerns (unless the text names it already), then the detail, one to a line.
std::string ErrorReportText(const std::exception& error);
// A run refused before it wrote anything: bad input, or another run on the same target. The
// window shows the text as a message; the command line exits with its refusal status.
class RunRefused : public Error {
 public:
  using Error::Error;
};

// Replaces the first "%s" (or "%d") of a message pattern with the argument.
std::string FormatMessage(std::string_view pattern, std::string_view argument);

}  // namespace tarvik
