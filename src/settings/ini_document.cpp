/*
 * Reads and edits INI text as a list of lines, each keeping its own text and ending, so setting a
 * value leaves comments, blanks and the order of the other lines alone. Parse turns the bytes into
 * UTF-8 and sorts the lines into sections, keys and the rest; Serialize joins them again for the
 * encoding Parse noted. Lookups compare upper-case names, by scanning the lines or, once
 * BuildIndex has run, through a map of line positions. Those positions go stale when lines are
 * inserted, so an edit that does so must rebuild the map.
 */
#include "settings/ini_document.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "util/encoding.h"
#include "util/files.h"
#include "util/strings.h"

namespace tarvik {
namespace {

constexpr std::string_view Bom = "\xEF\xBB\xBF";
constexpr std::string_view NewLine = "\r\n";

// Names are structure, not data: tabs around them go too.
std::string_view TrimName(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Stored names and the names asked for both go through here, which makes lookups ignore case and
// the blanks around a name.
std::string UpperName(std::string_view text) {
  std::string name(TrimName(text));
  UpCaseStrCyr(name);
  return name;
}

// Cuts UTF-8 text after `count` code points.
void TruncateCodePoints(std::string& text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character and are not counted, so the cut falls on the
    // first byte of the next one. With a count of 2, a text of a 1-byte, a 2-byte and a 1-byte
    // character is cut to 3 bytes.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (seen == count) {
      text.resize(i);
      return;
    }
    ++seen;
  }
}

bool HasHighBytes(std::string_view bytes) {
  for (char c : bytes) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

}  // namespace

// The order of the tests matters: ";a=b" is a comment and "[a=b]" a section, though both contain
// "=". A line that is none of these keeps its text and ending for Serialize but has no name to be
// found by.
IniDocument::Line IniDocument::MakeLine(std::string text, std::string ending) {
  Line line;
  line.Text = std::move(text);
  line.Ending = std::move(ending);
  const std::string_view view = TrimName(line.Text);
  if (view.empty() || view.front() == ';') return line;
  if (view.front() == '[') {
    const auto close = view.find(']');
    line.Kind = LineKind::Section;
    // Text after the bracket is ignored, and a header without a closing one takes the rest of the
    // line: "[Main] x" and "[Main" both name MAIN.
    line.Name = UpperName(view.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    return line;
  }
  // Searched in the full text, not the trimmed view, because ValueStart must be an offset into
  // Text. In "Size =  12" the sign is at 5 and the value starts at 8.
  const auto equals = line.Text.find('=');
  if (equals == std::string::npos) return line;
  std::string name = UpperName(std::string_view(line.Text).substr(0, equals));
  if (name.empty()) return line;
  line.Kind = LineKind::Key;
  line.Name = std::move(name);
  // A write replaces the value only, keeping any blanks the file has after "=".
  line.ValueStart = line.Text.find_first_not_of(' ', equals + 1);
  // Nothing but blanks after "=": the value is empty, and a write appends at the line's end.
  if (line.ValueStart == std::string::npos) line.ValueStart = line.Text.size();
  return line;
}

std::string IniDocument::IndexKey(const std::string& upperSection, const std::string& upperKey) {
  // A name never holds a line break, so this pairs them unambiguously.
  return upperSection + '\n' + upperKey;
}

void IniDocument::BuildIndex() {
  Keys_.clear();
  Keys_.reserve(Lines_.size());
  const std::string* section = nullptr;
  for (std::size_t i = 0; i < Lines_.size(); ++i) {
    const Line& line = Lines_[i];
    if (line.Kind == LineKind::Section) {
      section = &line.Name;
    } else if (line.Kind == LineKind::Key && section != nullptr) {
      // try_emplace keeps the first of repeated keys, the one the scan in FindKey would also
      // return. Keys above the first section header are left out in both.
      Keys_.try_emplace(IndexKey(*section, line.Name), i);
    }
  }
  Indexed_ = true;
}

IniDocument IniDocument::Parse(std::string_view bytes) {
  IniDocument doc;
  // Declared out here because text may view it until the lines are copied.
  std::string converted;
  std::string_view text = bytes;
  if (IsValidUtf8(bytes)) {
    if (bytes.substr(0, Bom.size()) == Bom) {
      doc.Encoding_ = Encoding::Utf8Bom;
      text.remove_prefix(Bom.size());
    } else {
      // Plain ASCII reads the same either way; the choice decides how Serialize encodes letters
      // set later.
      doc.Encoding_ = HasHighBytes(bytes) ? Encoding::Utf8 : Encoding::Cp1251;
    }
  } else {
    doc.Encoding_ = Encoding::Cp1251;
    converted = Cp1251ToUtf8(bytes);
    text = converted;
  }

  doc.Lines_.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = start;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
    if (end == text.size()) {
      doc.Lines_.push_back(MakeLine(std::string(text.substr(start)), {}));
      break;
    }
    // "\r\n", "\n" and a lone "\r" each end a line and are kept as found. "a\r\nb" gives "a" with
    // a two-byte ending and "b" with an empty one; a break at the very end adds no further line.
    const std::size_t endingSize = (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1;
    doc.Lines_.push_back(
        MakeLine(std::string(text.substr(start, end - start)), std::string(text.substr(end, endingSize))));
    start = end + endingSize;
  }
  return doc;
}

IniDocument IniDocument::Load(const std::string& path) {
  try {
    return Parse(ReadTextFile(path));
  } catch (const std::exception&) {
    // A failed read gives a document without lines, so reads from it return their defaults.
    return {};
  }
}

std::optional<std::size_t> IniDocument::FindKey(const std::string& section, const std::string& key) const {
  const std::string upperSection = UpperName(section);
  const std::string upperKey = UpperName(key);
  if (Indexed_) {
    const auto found = Keys_.find(IndexKey(upperSection, upperKey));
    if (found == Keys_.end()) return std::nullopt;
    return found->second;
  }
  // A repeated section is searched too, as the index does.
  bool inSection = false;
  for (std::size_t i = 0; i < Lines_.size(); ++i) {
    const Line& line = Lines_[i];
    if (line.Kind == LineKind::Section) {
      inSection = line.Name == upperSection;
    } else if (inSection && line.Kind == LineKind::Key && line.Name == upperKey) {
      return i;
    }
  }
  return std::nullopt;
}

// Expects a name already passed through UpperName. Of repeated sections it gives the first.
std::optional<std::size_t> IniDocument::FindSection(const std::string& upperSection) const {
  for (std::size_t i = 0; i < Lines_.size(); ++i) {
    if (Lines_[i].Kind == LineKind::Section && Lines_[i].Name == upperSection) return i;
  }
  return std::nullopt;
}

// Names come in upper case and file order, a repeated section once for each header.
std::vector<std::string> IniDocument::SectionNames() const {
  std::vector<std::string> names;
  for (const Line& line : Lines_) {
    if (line.Kind == LineKind::Section) names.push_back(line.Name);
  }
  return names;
}

// No value means the key is absent; a key with nothing after "=" gives an empty string. Trailing
// blanks are kept.
std::optional<std::string> IniDocument::RawValue(const std::string& section, const std::string& key) const {
  const auto index = FindKey(section, key);
  if (!index) return std::nullopt;
  const Line& line = Lines_[*index];
  return line.Text.substr(line.ValueStart);
}

std::string IniDocument::ReadString(const std::string& section, const std::string& key,
                                    const std::string& defaultValue) const {
  // The default stands in for a missing key only, not for an empty value, and is trimmed and cut
  // like a value from the file.
  std::string value = RawValue(section, key).value_or(defaultValue);
  TrimSpaces(value);
  TruncateCodePoints(value, MaxStringLength);
  // The cut can leave a blank at the new end.
  TrimSpaces(value);
  return value;
}

// Text that is not wholly a number, such as "12px", gives the default too.
int IniDocument::ReadInteger(const std::string& section, const std::string& key, int defaultValue) const {
  const auto raw = RawValue(section, key);
  if (!raw) return defaultValue;
  return ParseIniInteger(*raw).value_or(defaultValue);
}

void IniDocument::SetValue(const std::string& section, const std::string& key, const std::string& rawValue) {
  const std::string value = FileNameText(rawValue);
  if (const auto index = FindKey(section, key)) {
    Line& line = Lines_[*index];
    // Keeps the name, the "=" and the blanks after it. No line moves, so the index stays valid
    // without a rebuild.
    line.Text.resize(line.ValueStart);
    line.Text += value;
    return;
  }

  const std::string keyLine = std::string(TrimName(key)) + "=" + value;
  if (const auto header = FindSection(UpperName(section))) {
    // After the section's last key line, so trailing blank lines and comments stay below it.
    std::size_t after = *header;
    // Stops at the next header. A section without keys leaves after at its own header, so the new
    // key goes right below it.
    for (std::size_t i = after + 1; i < Lines_.size() && Lines_[i].Kind != LineKind::Section; ++i) {
      if (Lines_[i].Kind == LineKind::Key) after = i;
    }
    // The file's last line may have no ending, and the new key would otherwise run on from it.
    if (Lines_[after].Ending.empty()) Lines_[after].Ending = NewLine;
    Lines_.insert(Lines_.begin() + static_cast<std::ptrdiff_t>(after + 1), MakeLine(keyLine, std::string(NewLine)));
  } else {
    if (!Lines_.empty()) {
      if (Lines_.back().Ending.empty()) Lines_.back().Ending = NewLine;
      // A blank line parts the new section from what is above, unless one is there already.
      if (!TrimName(Lines_.back().Text).empty()) Lines_.push_back(MakeLine({}, std::string(NewLine)));
    }
    Lines_.push_back(MakeLine("[" + std::string(TrimName(section)) + "]", std::string(NewLine)));
    Lines_.push_back(MakeLine(keyLine, std::string(NewLine)));
  }
  // The insertion shifted the lines below it, and the map holds their old positions.
  if (Indexed_) BuildIndex();
}

std::string IniDocument::Serialize() const {
  std::string text;
  for (const Line& line : Lines_) {
    text += line.Text;
    text += line.Ending;
  }
  switch (Encoding_) {
    case Encoding::Cp1251: return EncodeFileText(text);
    case Encoding::Utf8: return text;
    // Parse took the mark off the text, so it is put back here.
    case Encoding::Utf8Bom: return std::string(Bom) + text;
  }
  return text;
}

// The sign comes before the base prefix, so "-$10" is -16. A bare "$" or "-" gives no value, and
// neither does "0x", which is read as decimal and stops at the "x".
std::optional<int> ParseIniInteger(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (!text.empty() && text.front() == '$') {
    base = 16;
    text.remove_prefix(1);
  } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;

  // Decimal must fit a signed 32-bit number; hex may use all 32 bits, as "$FFFFFFFF" is -1.
  const std::uint64_t limit =
      base == 16 ? 0xFFFFFFFFull : static_cast<std::uint64_t>(std::numeric_limits<int>::max()) + (negative ? 1 : 0);
  std::uint64_t magnitude = 0;
  for (char c : text) {
    int digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    magnitude = magnitude * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    // Checked after each digit: the magnitude is at most 0xFFFFFFFF before the next step, so
    // multiplying by 16 cannot overflow 64 bits however long the text is.
    if (magnitude > limit) return std::nullopt;
  }
  // Negated as unsigned because 2147483648 does not fit an int: "-2147483648" becomes the bits
  // 0x80000000, the smallest int.
  const auto bits = static_cast<std::uint32_t>(negative ? 0u - static_cast<std::uint32_t>(magnitude)
                                                        : static_cast<std::uint32_t>(magnitude));
  return static_cast<int>(bits);
}

}  // namespace tarvik
