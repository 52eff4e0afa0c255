#pragma once

#include <string>

namespace tarvik::test {

// A fresh folder for one test, removed with everything in it when the test ends.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder, ending with "/".
  const std::string& Path() const { return Path_; }
  std::string File(const std::string& name) const { return Path_ + name; }

 private:
  std::string Path_;
};

// The folder of the project's test images, ending with "/".
// The tests' source folder, ending with "/": the fuzz corpora lie under it.
std::string TestsDir();
// Its data/ folder: real good and damaged pictures with a manifest.
std::string TestDataDir();

std::string ReadAll(const std::string& path);
void WriteAll(const std::string& path, const std::string& bytes);

}  // namespace tarvik::test
