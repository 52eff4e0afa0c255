/*
 * A read loads the whole file into an IniDocument and looks up one key; a write loads it, changes
 * the values and stores the whole file again, with nothing kept between calls. The writers ask
 * DriveIsWritable first, then hand their values as trimmed or formatted text to WriteValues, which
 * turns its failures into one error through FailWrite. Values that belong together go through
 * IniWriteValues, since separate calls would each rewrite the file.
 */
#include "settings/ini_file.h"

#include "settings/ini_document.h"
#include "util/error.h"
#include "util/files.h"
#include "util/strings.h"

namespace tarvik {
namespace {

[[noreturn]] void FailWrite(const std::string& path, std::string detail) {
  throw Error(FormatMessage("Unable to write to %s", path), std::move(detail));
}

// The plain write, without the writability probe.
void WriteValues(const std::string& path, const std::vector<IniValue>& values) {
  if (auto problem = ReplaceProblem(path)) FailWrite(path, *problem);
  IniDocument doc;
  if (FileExists(path)) {
    // An existing file that cannot be read must not be replaced by a file holding one key.
    try {
      // IniDocument::Load would give an empty document for an unreadable or oversized file, and
      // saving that would lose every other key.
      doc = IniDocument::Parse(ReadTextFile(path));
    } catch (const Error& e) {
      FailWrite(path, e.Detail());
    }
  }
  // Applied in order to one document, so of two entries for the same key the later value stays.
  for (const IniValue& value : values) doc.SetValue(value.Section, value.Key, value.Value);
  try {
    WriteFileAtomic(path, doc.Serialize());
  } catch (const Error& e) {
    FailWrite(path, e.Detail());
  }
}

}  // namespace

std::string IniReadString(const std::string& path, const std::string& section, const std::string& key,
                          const std::string& defaultValue) {
  return IniDocument::Load(path).ReadString(section, key, defaultValue);
}

int IniReadInteger(const std::string& path, const std::string& section, const std::string& key, int defaultValue) {
  return IniDocument::Load(path).ReadInteger(section, key, defaultValue);
}

bool IniReadBool(const std::string& path, const std::string& section, const std::string& key, bool defaultValue) {
  // A number other than 0 is true, so 2 and -1 are too; text that is no number gives the default.
  return IniReadInteger(path, section, key, defaultValue ? 1 : 0) != 0;
}

void IniWriteString(const std::string& path, const std::string& section, const std::string& key,
                    const std::string& value) {
  if (!DriveIsWritable(path)) return;
  WriteValues(path, {{section, key, Trimmed(value)}});
}

void IniWriteInteger(const std::string& path, const std::string& section, const std::string& key, int value) {
  if (!DriveIsWritable(path)) return;
  WriteValues(path, {{section, key, IntToStr(value)}});
}

void IniWriteBool(const std::string& path, const std::string& section, const std::string& key, bool value) {
  if (!DriveIsWritable(path)) return;
  WriteValues(path, {{section, key, value ? "1" : "0"}});
}

void IniWriteValues(const std::string& path, const std::vector<IniValue>& values) {
  if (!DriveIsWritable(path)) return;
  std::vector<IniValue> trimmed = values;
  for (IniValue& value : trimmed) value.Value = Trimmed(value.Value);
  WriteValues(path, trimmed);
}

}  // namespace tarvik
