#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace tarvik {

// A failure carrying the text the user sees; Detail() keeps the library or system detail apart.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& text, std::string detail = {})
      : std::runtime_error(text), Detail_(std::move(detail)) {}
  const std::string& Detail() const { return Detail_; }

 private:
  std::string Detail_;
};

// A run refused before it wrote anything: bad input, or another run on the same target. The
// window shows the text as a message; the command line exits with its refusal status.
class RunRefused : public Error {
 public:
  using Error::Error;
};

// Replaces the first "%s" (or "%d") of a message pattern with the argument.
std::string FormatMessage(std::string_view pattern, std::string_view argument);

}  // namespace tarvik
