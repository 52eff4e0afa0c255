#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarvik {

// One INI file held in memory as its lines, so that a change of one value writes every other
// byte back as it was: comments, blank lines, unknown lines, order and line endings.
// Section and key names match regardless of letter case; the first occurrence of a key wins.
// Text inside is UTF-8; the file's own encoding is remembered for writing back.
class IniDocument {
 public:
  IniDocument() = default;

  // The bytes of a file: valid UTF-8 reads as UTF-8, anything else as Windows-1251.
  static IniDocument Parse(std::string_view bytes);
  // A missing or unreadable file gives an empty document, as does one that is no regular file
  // or is larger than MaxTextFileSize.
  static IniDocument Load(const std::string& path);

  // The raw text after the key's "=", or empty when the section or key is missing.
  std::optional<std::string> RawValue(const std::string& section, const std::string& key) const;

  // Trimmed, at most MaxStringLength characters; the default (trimmed) when missing.
  std::string ReadString(const std::string& section, const std::string& key, const std::string& defaultValue) const;
  // The default when missing or when the text is no whole number.
  int ReadInteger(const std::string& section, const std::string& key, int defaultValue) const;

  // Replaces the value of an existing key in place; a missing key goes after the last key of
  // its section, a missing section at the end. A value that is not valid UTF-8 (a file name's
  // bytes) is taken as Windows-1251, so the document stays text.
  void SetValue(const std::string& section, const std::string& key, const std::string& value);

  // The names of the sections in file order, upper-cased.
  std::vector<std::string> SectionNames() const;

  // Makes lookups take constant time, for a caller that reads many keys of a large file.
  // A single lookup scans the lines, which costs less than building the index.
  void BuildIndex();

  // The bytes to store. The encoding decided when the file was read is kept: a UTF-8 file
  // stays UTF-8 (a byte-order mark kept where there was one); a Windows-1251 (or plain ASCII)
  // file stays Windows-1251 as long as every character fits and the bytes would not read back
  // as UTF-8 (EncodeFileText), else turns UTF-8 whole. Every value reads back as it was read.
  std::string Serialize() const;

  // Whether the bytes were taken as UTF-8 holding characters beyond ASCII.
  bool ReadAsUtf8() const { return Encoding_ != Encoding::Cp1251; }

  static constexpr std::size_t MaxStringLength = 2047;

 private:
  enum class LineKind { Other, Section, Key };
  struct Line {
    std::string Text;    // without its line ending
    std::string Ending;  // "\r\n", "\n", "\r", or empty for a last line without one
    LineKind Kind = LineKind::Other;
    std::string Name;            // upper-cased section or key name
    std::size_t ValueStart = 0;  // for a key: where its value begins
  };
  enum class Encoding { Cp1251, Utf8, Utf8Bom };

  static Line MakeLine(std::string text, std::string ending);
  static std::string IndexKey(const std::string& upperSection, const std::string& upperKey);
  std::optional<std::size_t> FindKey(const std::string& section, const std::string& key) const;
  std::optional<std::size_t> FindSection(const std::string& upperSection) const;

  std::vector<Line> Lines_;
  Encoding Encoding_ = Encoding::Cp1251;
  // The first line of each section/key pair, once BuildIndex has run.
  bool Indexed_ = false;
  std::unordered_map<std::string, std::size_t> Keys_;
};

// Parses a whole number the way the settings have always been read: the whole text after
// trimming blanks, an optional sign, decimal digits or hex after "$" or "0x"; 32 bits.
std::optional<int> ParseIniInteger(std::string_view text);

}  // namespace tarvik
