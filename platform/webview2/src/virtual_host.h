// Virtual hosts: the https addresses of mapped host names, the engine's own addresses that
// stand for them, and the files they serve.
// Threading: pure functions; any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace webview2::detail {

// The URI scheme under which mapped folders are loaded.
inline constexpr char kVirtualScheme[] = "vhost";

// Lower-cased host -> folder.
using HostMap = std::map<std::string, std::string>;

std::string LowerAscii(std::string_view text);

// "https://<mapped host>[:443]/path?q#f" -> "vhost://<host>/path?q#f"; nothing for any
// other address.
std::optional<std::string> ToEngineUri(std::string_view uri, const HostMap& hosts);
// "vhost://host/path" -> "https://host/path"; any other address unchanged.
std::string ToPublicUri(std::string_view uri);

// The file below folder that a request path names ("/a/b.htm", percent-encoded). Nothing
// when the path leaves the folder ("..", a link pointing outside), holds a backslash or a
// NUL, names a folder, or the file does not exist.
std::optional<std::string> ResolveVirtualPath(const std::string& folder, std::string_view path);

// MIME type by file-name extension; "application/octet-stream" when unknown.
const char* MimeTypeOf(std::string_view file);

}  // namespace webview2::detail
