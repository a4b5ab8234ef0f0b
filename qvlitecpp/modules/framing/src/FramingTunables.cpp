/*
 * Expands one list of names and defaults three times: to define the global floats, to map each
 * name to its address and to restore the defaults. An entry added to the list therefore gets all
 * three. loadConfig writes straight through the registry's pointers, and the conversion helpers
 * below turn such floats into integers without overflow.
 */
#include "FramingTunables.h"

#include <nlohmann/json.hpp>

#include <cfloat>
#include <climits>
#include <cmath>
#include <iostream>

namespace af {

#define AF_DEFINE_TUNABLE(name, value) float name = value;
AF_FRAMING_TUNABLES(AF_DEFINE_TUNABLE)
#undef AF_DEFINE_TUNABLE

const std::unordered_map<std::string, float*>& tunableRegistry() {
#define AF_REGISTER_TUNABLE(name, value) {#name, &name},
    static const std::unordered_map<std::string, float*> registry{
        AF_FRAMING_TUNABLES(AF_REGISTER_TUNABLE)};
#undef AF_REGISTER_TUNABLE
    return registry;
}

void resetTunables() {
#define AF_RESET_TUNABLE(name, value) name = value;
    AF_FRAMING_TUNABLES(AF_RESET_TUNABLE)
#undef AF_RESET_TUNABLE
}

bool loadConfig(const nlohmann::json& config) {
    if (!config.is_object() || !config.contains("AutoFrame")) {
        std::cout << "JSON file does not exist AutoFrame variables: " << std::endl;
        return false;
    }
    const nlohmann::json& section = config.at("AutoFrame");
    const auto& registry = tunableRegistry();
    int count = 0;
    // key() throws for an array or a single value, as asking a non-object for names should.
    for (auto it = section.begin(); it != section.end(); ++it) {
        const std::string& key = it.key();
        // Entries that are not numbers and names not in the registry are passed over without
        // failing the load, and do not count as set.
        if (!it->is_number()) continue;
        auto found = registry.find(key);
        if (found == registry.end()) continue;
        // A number no float can hold keeps the tunable's value instead of becoming infinite.
        const double value = it->get<double>();
        // The negated comparison also catches NaN, which a plain greater-than test would let
        // through.
        if (!(std::fabs(value) <= static_cast<double>(FLT_MAX))) {
            std::cout << "AutoFrame value out of range: " << key << std::endl;
            continue;
        }
        *found->second = static_cast<float>(value);
        ++count;
    }
    std::cout << "Successfully set " << count << " values" << std::endl;
    // True means that the section was found, even if no value in it was used.
    return true;
}

// Converting a float outside the int range is undefined behaviour, so NaN and both ends are
// settled before the cast.
int truncToInt(float value) {
    if (std::isnan(value)) return 0;
    if (value <= static_cast<float>(INT_MIN)) return INT_MIN;
    // 2^31 is the first float above INT_MAX.
    if (value >= 2147483648.0f) return INT_MAX;
    return static_cast<int>(value);
}

uint32_t toCount(float value, uint32_t max_count) {
    if (!(value > 0.0f)) return 0;  // also NaN
    if (value >= static_cast<float>(max_count)) return max_count;
    return static_cast<uint32_t>(value);
}

// 1.2345 seconds gives 1234 ms. The result saturates at INT_MAX ms, about 24.8 days, despite the
// wider return type.
int64_t secondsToMs(float seconds) { return truncToInt(seconds * 1000.0f); }

}  // namespace af
