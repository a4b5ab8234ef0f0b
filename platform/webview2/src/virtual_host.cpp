/*
 * Translates https addresses of mapped hosts into the engine's own scheme and back, and finds the
 * file on disk that such an address serves. On the way in, an address is parsed, its scheme and
 * host are lower-cased, the host is looked up in the map, and the path, query and fragment are
 * carried over as written. On the serving side the path is percent-decoded once, joined to the
 * folder segment by segment, and checked again after symbolic links are resolved. No state is kept
 * between calls.
 */
#include "virtual_host.h"

#include <glib.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <memory>
#include <vector>

namespace webview2::detail {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Every '%' needs two hex digits after it or the whole text is refused: "a%20b" gives "a b", while
// "a%2" and "%zz" give nothing. Decoding runs once, so "%252e" becomes the literal text "%2e".
std::optional<std::string> PercentDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = HexValue(text[i + 1]);
    const int lo = HexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

std::string RealPath(const std::string& path) {
  // realpath allocates the result, so it is released with free; a path that does not exist gives
  // null and so an empty string.
  std::unique_ptr<char, decltype(&free)> real(realpath(path.c_str(), nullptr), &free);
  return real ? std::string(real.get()) : std::string();
}

struct ParsedUri {
  std::string scheme;
  std::string host;
  int port = -1;
  std::string rest;  // path, query and fragment as written
};

std::optional<ParsedUri> Parse(std::string_view uri) {
  GError* error = nullptr;
  const std::string text(uri);
  // The ENCODED flag leaves percent escapes as they are, so the address can be put together again
  // unchanged.
  GUri* parsed = g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, &error);
  if (parsed == nullptr) {
    g_clear_error(&error);
    return std::nullopt;
  }
  ParsedUri out;
  out.scheme = LowerAscii(g_uri_get_scheme(parsed));
  if (const char* host = g_uri_get_host(parsed)) out.host = LowerAscii(host);
  out.port = g_uri_get_port(parsed);
  out.rest = g_uri_get_path(parsed);
  if (const char* query = g_uri_get_query(parsed)) out.rest += std::string("?") + query;
  if (const char* fragment = g_uri_get_fragment(parsed)) out.rest += std::string("#") + fragment;
  g_uri_unref(parsed);
  return out;
}

}  // namespace

std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::optional<std::string> ToEngineUri(std::string_view uri, const HostMap& hosts) {
  std::optional<ParsedUri> p = Parse(uri);
  if (!p || p->scheme != "https" || hosts.count(p->host) == 0) return std::nullopt;
  if (p->port != -1 && p->port != 443) return std::nullopt;
  if (p->rest.empty()) p->rest = "/";
  return std::string(kVirtualScheme) + "://" + p->host + p->rest;
}

std::string ToPublicUri(std::string_view uri) {
  const std::string prefix = std::string(kVirtualScheme) + "://";
  if (LowerAscii(uri.substr(0, prefix.size())) != prefix) return std::string(uri);
  return "https://" + std::string(uri.substr(prefix.size()));
}

std::optional<std::string> ResolveVirtualPath(const std::string& folder, std::string_view path) {
  std::optional<std::string> decoded = PercentDecode(path);
  // Checked after decoding, so "%00" and "%5c" are caught too.
  if (!decoded || decoded->find('\0') != std::string::npos || decoded->find('\\') != std::string::npos) {
    return std::nullopt;
  }
  std::string joined = folder;
  size_t start = 0;
  while (start <= decoded->size()) {
    size_t end = decoded->find('/', start);
    if (end == std::string::npos) end = decoded->size();
    const std::string part = decoded->substr(start, end - start);
    // An encoded "%2e%2e" has become ".." by now and is refused as well.
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") joined += "/" + part;
    start = end + 1;
  }
  // Links inside the folder may not lead out of it.
  const std::string root = RealPath(folder);
  const std::string file = RealPath(joined);
  // The slash after root keeps sibling folders out: with root "/srv/app", the file "/srv/app2/x"
  // differs at the ninth character.
  if (root.empty() || file.empty() || file.compare(0, root.size() + 1, root + "/") != 0) return std::nullopt;
  struct stat st{};
  if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return file;
}

const char* MimeTypeOf(std::string_view file) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {".htm", "text/html"},        {".html", "text/html"},         {".css", "text/css"},
      {".js", "text/javascript"},   {".json", "application/json"},  {".txt", "text/plain"},
      {".png", "image/png"},        {".jpg", "image/jpeg"},         {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},        {".svg", "image/svg+xml"},      {".ico", "image/x-icon"},
      {".woff", "font/woff"},       {".woff2", "font/woff2"},
  };
  const size_t dot = file.rfind('.');
  // A slash after the last dot means the dot belongs to a folder: "/a.b/readme" has no extension.
  if (dot == std::string_view::npos || file.find('/', dot) != std::string_view::npos) {
    return "application/octet-stream";
  }
  const std::string ext = LowerAscii(file.substr(dot));
  for (const auto& [suffix, type] : kTypes) {
    if (ext == suffix) return type;
  }
  return "application/octet-stream";
}

}  // namespace webview2::detail
