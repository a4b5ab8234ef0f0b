// Process-wide framing tunables, overridable through the configuration's "AutoFrame" object.
#pragma once

#include <nlohmann/json.hpp>

namespace af {

// Applies the "AutoFrame" object of the configuration root; false when it cannot.
bool loadConfig(const nlohmann::json& config);

}  // namespace af
