// Parsing of attribute values: booleans, colours, rectangles, sizes, image descriptions.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "internal.h"

namespace DuiLib::detail {

// Turns markup attribute strings into numbers, colours, rectangles and image descriptions. Decimal
// numbers go through ParseNumber, which clamps them, and ParseRect serves both ParseSize and the
// rectangles inside an image description. Bad input raises no error: a parser falls back to zero
// or false, or keeps what it read before the bad spot.
bool EqualsNoCase(const char* a, const char* b) {
  return a != nullptr && b != nullptr && strcasecmp(a, b) == 0;
}

bool ParseBool(const char* value) { return EqualsNoCase(value, "true"); }

// The digit count decides the alpha: #FF8000 becomes 0xFFFF8000, while the eight digits of
// #80FF8000 keep their own alpha of 0x80.
ARGB ParseColor(const char* value) {
  if (value == nullptr) return 0;
  while (*value == ' ' || *value == '#') ++value;
  if (value[0] == '0' && (value[1] == 'x' || value[1] == 'X')) value += 2;
  size_t len = strlen(value);
  auto color = static_cast<ARGB>(strtoul(value, nullptr, 16));
  // Six digits mean an opaque colour.
  if (len == 6) color |= 0xFF000000u;
  return color;
}

namespace {

// The leading decimal number of p (0 when there is none), held to the markup's range.
long ParseNumber(const char* p, char** end) {
  const long v = strtol(p, end, 10);  // saturates at LONG_MIN/LONG_MAX, never overflows
  return std::clamp(v, -kMarkupNumberLimit, kMarkupNumberLimit);
}

}  // namespace

int ParseInt(const char* value) {
  if (value == nullptr) return 0;
  char* end = nullptr;
  return static_cast<int>(ParseNumber(value, &end));
}

RECT ParseRect(const char* value) {
  long v[4] = {0, 0, 0, 0};
  const char* p = value;
  for (int i = 0; i < 4 && p != nullptr && *p != '\0'; ++i) {
    char* end = nullptr;
    v[i] = ParseNumber(p, &end);
    // No number here: this side and the rest stay 0, so "10,x,5" gives {10, 0, 0, 0}.
    if (end == p) break;
    p = end;
    while (*p == ',' || *p == ' ') ++p;
  }
  return RECT{v[0], v[1], v[2], v[3]};
}

SIZE ParseSize(const char* value) {
  RECT rc = ParseRect(value);
  return SIZE{rc.left, rc.top};
}

// Reads key='value' pairs in either quote style; text without '=' is a bare file name. A malformed
// pair ends the scan but keeps the pairs before it, and the result tells whether a file was named.
bool ParseImageDesc(const std::string& text, ImageDesc* desc) {
  *desc = ImageDesc();
  if (text.empty()) return false;
  if (text.find('=') == std::string::npos) {
    desc->file = text;
    return true;
  }
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    size_t eq = text.find('=', i);
    if (eq == std::string::npos || eq + 1 >= text.size()) break;
    std::string key = text.substr(i, eq - i);
    char quote = text[eq + 1];
    if (quote != '\'' && quote != '"') break;
    size_t end = text.find(quote, eq + 2);
    if (end == std::string::npos) break;
    std::string val = text.substr(eq + 2, end - eq - 2);
    if (key == "file") {
      desc->file = val;
    } else if (key == "source") {
      desc->source = ParseRect(val.c_str());
      desc->has_source = true;
    } else if (key == "dest") {
      desc->dest = ParseRect(val.c_str());
      desc->has_dest = true;
    } else if (key == "corner") {
      desc->corner = ParseRect(val.c_str());
    } else if (key == "fade") {
      desc->fade = ParseInt(val.c_str());
    }
    i = end + 1;
  }
  return !desc->file.empty();
}

}  // namespace DuiLib::detail
