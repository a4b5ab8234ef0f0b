// Whole-file replacement shared by the settings stores.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantra::settings::detail {

// Settings files hold a few lines; a larger file, or anything but a regular file (a link, a
// FIFO, a device), is not read: others may have put it there.
inline constexpr size_t kMaxFileBytes = 1 << 20;

// Reads the regular file at path whole and at once; nothing when it is missing, is no
// regular file or holds more than kMaxFileBytes.
std::optional<std::string> ReadWholeFile(const std::string& path);

// Under an exclusive advisory lock on the file, hands its current content to change (empty
// when the file did not exist) and, when change returns a text, replaces the file with it by
// writing a temporary file beside it and renaming it over the old one. Creates the file when
// missing. In a folder its group may write, the file is left 0660 with the folder's group.
// Returns false when the file cannot be locked, read or written, or change returned nothing.
bool UpdateFile(const std::string& path,
                const std::function<std::optional<std::string>(const std::string&)>& change);

bool EqualsNoCase(std::string_view a, std::string_view b);

}  // namespace vantra::settings::detail
