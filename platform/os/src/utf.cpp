/*
 * Converts text between UTF-8, UTF-16 and wide strings one code point at a time. DecodeUtf8 and
 * DecodeUtf16 report bad input by a special value and leave the reaction to their callers: the
 * strict pair throws through BadConversion, Utf16ToWide puts U+FFFD in its place, and
 * Utf8PrefixBytes counts the byte as a character. The little-endian byte functions move code units
 * without decoding them. No state is kept between calls.
 */
#include <stdexcept>

#include "platform/os/os.h"

namespace vantra::os {
namespace {

[[noreturn]] void BadConversion() { throw std::range_error("bad conversion"); }

// Decodes one code point at text[i]; returns its length in bytes, 0 when invalid.
size_t DecodeUtf8(std::string_view text, size_t i, char32_t* out) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char b0 = byte(i);
  size_t len;
  char32_t cp;
  char32_t min;
  if (b0 < 0x80) {
    *out = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of text is invalid; this check also keeps the reads below inside
  // it.
  if (i + len > text.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) return 0;
    // Each following byte adds six bits: E2 82 AC grows from 0x2 through 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  // min rejects overlong forms: C0 80 decodes to 0, which is below 0x80.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  *out = cp;
  return len;
}

// Appends one code point (at most U+10FFFF, no surrogate) as UTF-8.
void AppendUtf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

constexpr char32_t kReplacement = 0xFFFD;

// Decodes the code point at text[*i] and advances *i past it; an unpaired surrogate gives
// kInvalid.
constexpr char32_t kInvalid = 0xFFFFFFFF;
char32_t DecodeUtf16(std::u16string_view text, size_t* i) {
  const char32_t cp = text[(*i)++];
  if (cp < 0xD800 || cp > 0xDFFF) return cp;
  // On failure only the first unit is consumed, so whatever follows a lone high surrogate is
  // decoded on its own.
  if (cp > 0xDBFF || *i >= text.size() || text[*i] < 0xDC00 || text[*i] > 0xDFFF) return kInvalid;
  // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
  return 0x10000 + ((cp - 0xD800) << 10) + (text[(*i)++] - 0xDC00);
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t cp;
    size_t len = DecodeUtf8(text, i, &cp);
    if (len == 0) BadConversion();
    i += len;
    if (cp < 0x10000) {
      out.push_back(static_cast<char16_t>(cp));
    } else {
      // The remaining 20 bits are split in two halves: 0x1F600 leaves 0xF600, which gives D83D and
      // DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const char32_t cp = DecodeUtf16(text, &i);
    if (cp == kInvalid) BadConversion();
    AppendUtf8(cp, out);
  }
  return out;
}

std::wstring Utf16ToWide(std::u16string_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const char32_t cp = DecodeUtf16(text, &i);
    out.push_back(static_cast<wchar_t>(cp == kInvalid ? kReplacement : cp));
  }
  return out;
}

std::string WideToUtf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t wc : text) {
    auto cp = static_cast<char32_t>(wc);
    // A negative wchar_t turns into a huge value and is replaced too. Surrogates are not joined
    // here, so a pair gives two U+FFFD.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
    AppendUtf8(cp, out);
  }
  return out;
}

std::vector<uint8_t> Utf16LeBytes(std::u16string_view text) {
  std::vector<uint8_t> bytes;
  // The extra unit is the closing NUL: "A" becomes 41 00 00 00.
  bytes.reserve((text.size() + 1) * 2);
  for (char16_t c : text) {
    bytes.push_back(static_cast<uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

std::u16string Utf16LeText(std::span<const uint8_t> bytes) {
  std::u16string text;
  // Written as i + 1 < size() because size() - 1 would wrap around for an empty span.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const char16_t c = static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);
    if (c == 0) break;
    text.push_back(c);
  }
  return text;
}

size_t Utf8PrefixBytes(std::string_view text, size_t max_code_points) {
  size_t i = 0;
  for (size_t n = 0; n < max_code_points && i < text.size(); ++n) {
    char32_t cp;
    size_t len = DecodeUtf8(text, i, &cp);
    // One byte past bad input keeps the loop moving. For 61 C3 A9 a limit of 1 gives 1 and a limit
    // of 2 gives 3.
    i += len == 0 ? 1 : len;
  }
  return i;
}

}  // namespace vantra::os
