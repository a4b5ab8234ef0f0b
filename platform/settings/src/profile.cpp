/*
 * Reads and edits INI-style settings files by section and key, going back to the file on each
 * call. A read takes the whole text, splits it into lines, finds the key and falls back to the
 * caller's default when any step finds nothing. A write checks the names first, then hands
 * UpdateFile a callback that turns the old text into the new one and keeps the other lines in
 * place. The parsed lines are views into that text, so the text must outlive them. The outcome of
 * the latest write is kept per thread for LastWriteError.
 */
#include "platform/settings/profile.h"

#include <climits>
#include <optional>
#include <vector>

#include "file_update.h"
#include "platform/os/os.h"

namespace vantra::settings {
namespace {

using detail::EqualsNoCase;

constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::string_view Trim(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// One line of a settings file as the reader sees it.
struct Line {
  enum Kind { kOther = 1, kSection, kKey } kind = kOther;
  std::string_view name;   // section or key name
  std::string_view value;  // key value, trimmed
};

// The views in the result point into raw. A header's name ends at the first ']', so "[ video ] x"
// gives "video"; without a ']' the rest of the line is the name.
Line Classify(std::string_view raw) {
  Line line;
  std::string_view s = Trim(raw);
  if (!s.empty() && s.front() == '[') {
    size_t close = s.find(']');
    line.kind = Line::kSection;
    line.name = Trim(s.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    return line;
  }
  // Only the first '=' separates, so "a=b=c" has the name "a" and the value "b=c".
  size_t eq = s.find('=');
  if (eq != std::string_view::npos) {
    line.kind = Line::kKey;
    line.name = Trim(s.substr(0, eq));
    line.value = Trim(s.substr(eq + 1));
  }
  return line;
}

// The file split into lines (without their line breaks), the BOM set aside.
struct Document {
  bool bom = false;
  bool crlf = false;
  std::vector<std::string_view> lines;
};

Document Split(std::string_view text) {
  Document doc;
  if (text.substr(0, kBom.size()) == kBom) {
    doc.bom = true;
    text.remove_prefix(kBom.size());
  }
  size_t first_break = text.find('\n');
  // The first line break decides for the whole file, and a write then gives every line that
  // ending.
  doc.crlf = first_break != std::string_view::npos && first_break > 0 && text[first_break - 1] == '\r';
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    doc.lines.push_back(line);
    // "a\nb" and "a\nb\n" both give two lines: a final break adds no empty line, so rewriting a
    // file does not make it grow.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return doc;
}

struct Found {
  std::optional<size_t> section;  // index of the section line
  size_t section_end = 0;         // one past the section's last non-blank line
  std::optional<size_t> key;      // index of the key line
};

Found Find(const Document& doc, std::string_view section, std::string_view key) {
  Found f;
  for (size_t i = 0; i < doc.lines.size(); ++i) {
    Line line = Classify(doc.lines[i]);
    if (line.kind == Line::kSection) {
      if (f.section) break;  // the first section of that name is the one used
      if (EqualsNoCase(line.name, section)) {
        f.section = i;
        f.section_end = i + 1;
      }
      continue;
    }
    if (!f.section) continue;
    // Blank lines at the end of a section do not move section_end. In "[a]", "x=1", "", "[b]" it
    // is 2, so a new key lands right below x=1.
    if (!Trim(doc.lines[i]).empty()) f.section_end = i + 1;
    if (!f.key && line.kind == Line::kKey && EqualsNoCase(line.name, key)) f.key = i;
  }
  return f;
}

std::optional<std::string> LookUp(std::string_view section, std::string_view key, const std::string& path) {
  std::optional<std::string> text = detail::ReadWholeFile(path);
  if (!text) return std::nullopt;
  Document doc = Split(*text);
  // Names are matched as the writer stores them: without the blanks around them.
  Found f = Find(doc, Trim(section), Trim(key));
  if (!f.key) return std::nullopt;
  std::string_view value = Classify(doc.lines[*f.key]).value;
  // The size check keeps a lone quote from counting as both the opening and the closing one.
  // Trimming came before this, so blanks inside the quotes survive.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return std::string(value);
}

// Each thread sees the outcome of its own last write; a success stores nullopt and so clears an
// older error.
thread_local std::optional<WriteError> t_last_error;

bool HasBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

int GetPrivateProfileInt(std::string_view section, std::string_view key, int default_value,
                         const std::string& path) {
  std::optional<std::string> value = LookUp(section, key, path);
  if (!value || value->empty()) return default_value;
  std::string_view s = *value;
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  long long n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    n = n * 10 + (c - '0');
    // Capping after each digit keeps n far from overflow however long the number is. The cap is
    // one above INT_MAX so that "-2147483648" still comes out exact; a positive number loses that
    // extra one below.
    if (n > static_cast<long long>(INT_MAX) + 1) n = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) n = -n;
  if (n > INT_MAX) n = INT_MAX;
  return static_cast<int>(n);
}

std::string GetPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view default_value, size_t size_chars,
                                    const std::string& path) {
  // Must come first: size_chars - 1 would wrap around for zero.
  if (size_chars == 0) return {};
  std::optional<std::string> value = LookUp(section, key, path);
  std::string text = value ? std::move(*value) : std::string(Trim(default_value));
  // One of size_chars is set aside for a terminator, so 80 leaves room for 79.
  text.resize(os::Utf8PrefixBytes(text, size_chars - 1));
  return text;
}

bool WritePrivateProfileString(std::string_view section, std::string_view key, std::string_view value,
                               const std::string& path) {
  // Names and values that would read back as other lines are refused: a line break anywhere,
  // '=' in a key, ']' in a section, and a key starting with '[' (a section header).
  if (HasBreak(section) || HasBreak(key) || HasBreak(value) || section.find(']') != std::string_view::npos ||
      key.find('=') != std::string_view::npos || Trim(key).empty() || Trim(key).front() == '[') {
    t_last_error = WriteError{WriteError::Kind::kRefused, "a name or value that would read back as other lines"};
    return false;
  }
  section = Trim(section);
  key = Trim(key);
  // The edit is worked out from the text handed to the callback, not from an earlier read, so keys
  // that other writers have stored by then are kept.
  t_last_error = detail::UpdateFile(path, [&](const std::string& old_text) -> std::optional<std::string> {
    Document doc = Split(old_text);
    Found f = Find(doc, section, key);
    std::string key_line = std::string(key) + "=" + std::string(value);
    std::vector<std::string_view> lines = doc.lines;
    // Declared outside the branches because lines only holds a view of it until out is built.
    std::string section_line;
    if (f.key) {
      // The whole line is replaced, so the key takes the caller's spelling and loses its
      // indentation.
      lines[*f.key] = key_line;
    } else if (f.section) {
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(f.section_end), key_line);
    } else {
      section_line = "[" + std::string(section) + "]";
      lines.push_back(section_line);
      lines.push_back(key_line);
    }
    const char* eol = doc.crlf ? "\r\n" : "\n";
    std::string out = doc.bom ? std::string(kBom) : std::string();
    for (std::string_view line : lines) {
      out.append(line);
      out.append(eol);
    }
    return out;
  }, "");
  return !t_last_error.has_value();
}

std::optional<WriteError> LastWriteError() { return t_last_error; }

// The error goes straight to the caller; LastWriteError does not change.
std::optional<WriteError> PrepareSharedProfile(const std::string& path) { return detail::PrepareFile(path); }

}  // namespace vantra::settings
