/*
 * Tests how an error becomes the text shown to the user, and how NamingFile attaches a path to
 * errors passing through it. The first test runs a table of exceptions through ErrorReportText;
 * the second looks at the path an error carries once it has left one or two NamingFile calls.
 */
#include "util/error.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace tarvik {
namespace {

Error Named(const std::string& text, const std::string& detail, const std::string& path) {
  Error error(text, detail);
  error.SetPath(path);
  return error;
}

TEST(ErrorReportText, TheMessageFirstThenTheFileThenTheDetail) {
  struct Case {
    const char* Name;
    // An exception_ptr keeps the thrown type, so one table can mix Error with other exceptions.
    // The loop catches them as std::exception, and the file and detail must still be found.
    std::exception_ptr Error;
    std::string Text;
  };
  const Case cases[] = {
      {"another exception", std::make_exception_ptr(std::runtime_error("plain")), "plain"},
      {"message only", std::make_exception_ptr(Error("Out of memory")), "Out of memory"},
      {"file and detail", std::make_exception_ptr(Named("JPEG error #53", "Premature end", "/p/a_1-2.jpg")),
       "JPEG error #53\nФайл: /p/a_1-2.jpg\nPremature end"},
      {"a message that names the file already",
       std::make_exception_ptr(Named("Cannot create file /o/x.bmp", "Permission denied", "/o/x.bmp")),
       "Cannot create file /o/x.bmp\nPermission denied"},
      {"detail without a file", std::make_exception_ptr(Error("Unable to write to /s.ini", "is a folder")),
       "Unable to write to /s.ini\nis a folder"},
  };
  for (const Case& c : cases) {
    try {
      std::rethrow_exception(c.Error);
    } catch (const std::exception& e) {
      EXPECT_EQ(ErrorReportText(e), c.Text) << c.Name;
    }
  }
}

TEST(NamingFile, GivesItsPathOnlyToAnErrorThatNamesNoFile) {
  const auto path = [](const std::function<void()>& body) {
    try {
      NamingFile("/outer", body);
    } catch (const Error& e) {
      return e.Path();
    }
    // Spelled as std::string so that both returns of the lambda deduce the same type.
    return std::string("no error");
  };
  EXPECT_EQ(path([] { throw Error("x"); }), "/outer");
  // The inner call names the file first, and the outer one must not overwrite it.
  EXPECT_EQ(path([] { NamingFile("/inner", [] { throw Error("x"); }); }), "/inner");
  EXPECT_EQ(path([] {}), "no error");
  // Without an error, the body's own return value comes through.
  EXPECT_EQ(NamingFile("/f", [] { return 7; }), 7);
}

}  // namespace
}  // namespace tarvik
