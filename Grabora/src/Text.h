// UTF-8 to wide-string conversion, and the ASCII case rules of device names.
#pragma once

#include <string>
#include <string_view>

namespace grabora {

std::wstring WideFromUtf8(std::string_view text);
// Lower-cases the ASCII letters A to Z only.
std::wstring AsciiLower(std::wstring text);
// Compares ignoring the case of ASCII letters.
bool EqualsIgnoreCase(std::wstring_view a, std::wstring_view b);

}  // namespace grabora
