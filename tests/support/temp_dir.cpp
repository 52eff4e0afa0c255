/*
 * Gives tests a private folder on disk, the paths of their data, and whole-file reading and
 * writing. TempDir creates its folder on construction and removes it on destruction, while the
 * file helpers throw when a stream reports failure.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tarvik::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tarvik-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern holds the real name afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  Path_ = pattern + "/";
}

TempDir::~TempDir() {
  // Errors are collected here and ignored, since a destructor must not throw.
  std::error_code ec;
  // Tests make files read-only; give write access back so removal works for non-root users too.
  for (auto it = std::filesystem::recursive_directory_iterator(Path_, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Access is added before the iterator moves on, because it can enter a folder only once that
    // folder is readable.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  }
  // The iterator visits only what lies below the folder, so the folder itself needs its own call.
  std::filesystem::permissions(Path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(Path_, ec);
}

std::string TestsDir() { return std::string(TARVIK_TESTS_DIR) + "/"; }

std::string TestDataDir() { return TestsDir() + "data/"; }

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace tarvik::test
