// The INI document under fuzzing, with the properties the settings and the cut log rely on.
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_entries.h"
#include "fuzz_support.h"
#include "settings/ini_document.h"
#include "util/encoding.h"
#include "util/strings.h"

namespace tarvik::fuzz {
namespace {

// Names a change may use beside those of the document: the program's own, Cyrillic ones (which
// match regardless of case too), and one with inner blanks.
constexpr std::string_view ExtraNames[] = {"COMMON", "TO", "FILE_1", "Ключ", "ёлка", "a b"};

// Candidate names are taken loosely from the text; the document's own lookups are the oracle.
constexpr std::size_t MaxCandidates = 64;

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string SameName(std::string_view name) {
  std::string upper(TrimBlanks(name));
  UpCaseStrCyr(upper);
  return upper;
}

void AddCandidate(std::vector<std::string>& names, std::string name) {
  if (names.size() >= MaxCandidates) return;
  if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
}

// Every text before an "=" of a line, as the document decodes the bytes.
std::vector<std::string> KeyCandidates(std::string_view bytes) {
  const std::string text = DecodeFileText(bytes);
  std::vector<std::string> keys;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line = std::string_view(text).substr(start, end - start);
    const auto equals = line.find('=');
    if (equals != std::string_view::npos) AddCandidate(keys, std::string(TrimBlanks(line.substr(0, equals))));
    start = end + 1;
  }
  return keys;
}

// A key name a caller may pass: a line "name=value" reads back as that key.
bool UsableKey(std::string_view key) {
  const std::string_view name = TrimBlanks(key);
  return !name.empty() && name.front() != ';' && name.front() != '[' &&
         name.find_first_of(std::string_view("=\r\n\0", 4)) == std::string_view::npos;
}

// A section name a caller may pass: "[name]" reads back as that section.
bool UsableSection(std::string_view section) {
  return section.find_first_of(std::string_view("]\r\n\0", 4)) == std::string_view::npos;
}

using Values = std::vector<std::pair<std::string, std::optional<std::string>>>;

Values ReadAll(const IniDocument& doc, const std::vector<std::string>& sections, const std::vector<std::string>& keys) {
  Values values;
  for (const auto& section : sections) {
    for (const auto& key : keys) values.emplace_back(section + "\n" + key, doc.RawValue(section, key));
  }
  return values;
}

const std::string& Pick(const std::vector<std::string>& names, std::uint8_t choice) {
  return names[choice % names.size()];
}

}  // namespace

void FuzzIniDocument(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto split = input.rfind('\0');
  const std::string_view bytes = split == std::string_view::npos ? input : input.substr(0, split);
  std::string_view change = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

  IniDocument doc = IniDocument::Parse(bytes);
  Require(doc.Serialize() == bytes, "an unchanged document writes back other bytes");

  std::vector<std::string> sections;
  for (std::string& name : doc.SectionNames()) AddCandidate(sections, std::move(name));
  std::vector<std::string> keys = KeyCandidates(bytes);
  for (std::string_view name : ExtraNames) {
    AddCandidate(sections, std::string(name));
    AddCandidate(keys, std::string(name));
  }

  // A lookup scans the lines; after BuildIndex it uses the index: both must agree. Scans cost
  // a pass each, so only the first few names are compared.
  const std::vector<std::string> fewSections(sections.begin(),
                                             sections.begin() + std::min<std::size_t>(sections.size(), 12));
  const std::vector<std::string> fewKeys(keys.begin(), keys.begin() + std::min<std::size_t>(keys.size(), 12));
  const Values scanned = ReadAll(doc, fewSections, fewKeys);
  doc.BuildIndex();
  Require(scanned == ReadAll(doc, fewSections, fewKeys), "the index and the scan read other values");
  const Values before = ReadAll(doc, sections, keys);
  for (const auto& section : sections) {
    for (const auto& key : keys) {
      doc.ReadString(section, key, " default ");
      doc.ReadInteger(section, key, -1);
    }
  }

  // The change: a section and a key (the document's own or new), then the value.
  const std::uint8_t sectionChoice = change.size() > 0 ? static_cast<std::uint8_t>(change[0]) : 0;
  const std::uint8_t keyChoice = change.size() > 1 ? static_cast<std::uint8_t>(change[1]) : 0;
  change.remove_prefix(std::min<std::size_t>(change.size(), 2));
  const std::string& section = Pick(sections, sectionChoice);
  const std::string& key = Pick(keys, keyChoice);
  if (!UsableSection(section) || !UsableKey(key)) return;
  // Values are single-line text; leading blanks are not kept by the format.
  std::string value = IsValidUtf8(change) ? std::string(change) : Cp1251ToUtf8(change);
  std::replace(value.begin(), value.end(), '\r', ' ');
  std::replace(value.begin(), value.end(), '\n', ' ');
  value.erase(0, std::min(value.size(), value.find_first_not_of(' ')));

  doc.SetValue(section, key, value);
  Require(doc.RawValue(section, key) == value, "a value set does not read back");
  const std::string written = doc.Serialize();
  const IniDocument reread = IniDocument::Parse(written);
  Require(reread.RawValue(section, key) == value, "a value set does not read back from the file",
          "[" + section + "] " + key + "=" + value);

  const Values after = ReadAll(reread, sections, keys);
  const std::string changed = SameName(section) + "\n" + SameName(key);
  for (std::size_t i = 0; i < before.size(); ++i) {
    const auto& [name, old] = before[i];
    const auto nl = name.find('\n');
    if (SameName(name.substr(0, nl)) + "\n" + SameName(name.substr(nl + 1)) == changed) continue;
    Require(after[i].second == old, "a write changed another key's value",
            name + ": '" + old.value_or("<none>") + "' -> '" + after[i].second.value_or("<none>") + "'");
  }
}

}  // namespace tarvik::fuzz
