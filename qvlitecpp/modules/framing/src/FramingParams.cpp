/*
 * Looks up float variables through one table of member pointers, shared by set and getFloat, so a
 * new float variable needs only a table entry to be reachable by name. The integer
 * kPeople6VertSetting is handled before the table because it needs a range check.
 */
#include "FramingParams.h"

#include "FramingTunables.h"

#include <unordered_map>

namespace {

using FloatField = float FramingParams::*;

const std::unordered_map<std::string, FloatField>& floatFields() {
    static const std::unordered_map<std::string, FloatField> fields{
        {"kNumbersToGroup", &FramingParams::kNumbersToGroup},
        {"kPIPRatio", &FramingParams::kPIPRatio},
        {"kMinModeTransitionSec", &FramingParams::kMinModeTransitionSec},
        {"kAnimSec", &FramingParams::kAnimSec},
        {"kLogoEnabled", &FramingParams::kLogoEnabled},
    };
    return fields;
}

// The tile grid has six cells.
constexpr uint32_t kMaxTiles = 6;

}  // namespace

bool FramingParams::set(const std::string& name, float value) {
    if (name == "kPeople6VertSetting") {
        // Truncation toward zero must land in 0..3; checked before converting.
        if (!(value > -1.0f && value < 4.0f)) return false;
        // Here 3.9 stores 3 and -0.5 stores 0, while NaN has already failed the comparison above.
        kPeople6VertSetting = static_cast<int32_t>(value);
        return true;
    }
    auto found = floatFields().find(name);
    if (found == floatFields().end()) return false;
    // Floats are stored unchecked; groupCount limits its own when read, so 2.7 gives 2 and 9 gives
    // 6.
    this->*(found->second) = value;
    return true;
}

std::optional<float> FramingParams::getFloat(const std::string& name) const {
    auto found = floatFields().find(name);
    if (found == floatFields().end()) return std::nullopt;
    return this->*(found->second);
}

uint32_t FramingParams::groupCount() const { return af::toCount(kNumbersToGroup, kMaxTiles); }
