// Whole-file replacement shared by the settings stores.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantra::settings::detail {

// Reads the file at path (empty when missing), whole and at once.
std::optional<std::string> ReadWholeFile(const std::string& path);

// Under an exclusive advisory lock on the file, hands its current content to change (empty
// when the file did not exist) and, when change returns a text, replaces the file with it by
// writing a temporary file beside it and renaming it over the old one. Creates the file when
// missing. Returns false when the file cannot be locked or written, or change returned nothing.
bool UpdateFile(const std::string& path,
                const std::function<std::optional<std::string>(const std::string&)>& change);

bool EqualsNoCase(std::string_view a, std::string_view b);

}  // namespace vantra::settings::detail
