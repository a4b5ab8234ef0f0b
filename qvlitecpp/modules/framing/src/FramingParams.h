// Framing variables: the small per-renderer block that callers change at run time through
// the attribute keys "AutoFrame::<method>::<name>".
//
// Thread safety: none; the render stage serialises set and render per renderer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct FramingParams {
    int32_t kPeople6VertSetting = 1;  // 0 people, 1 combined, 2 group, 3 tiles in arrival order
    float kNumbersToGroup = 6.0f;
    float kPIPRatio = 0.35f;  // settable, read by no renderer
    float kMinModeTransitionSec = 5.0f;
    float kAnimSec = 0.5f;
    float kLogoEnabled = 1.0f;

    // Stores a value by exact name. "kPeople6VertSetting" is truncated toward zero and
    // accepted only as 0..3; any other value (NaN and values that do not fit included)
    // is refused and nothing changes. Unknown names are refused.
    bool set(const std::string& name, float value);

    // The float variables by name ("kPeople6VertSetting" is not among them).
    std::optional<float> getFloat(const std::string& name) const;

    // Person tiles at most, as a count the tile grid can draw (0..6).
    uint32_t groupCount() const;
};
