// Framing tunables: process-wide named floats that steer the people renderer, with
// built-in defaults, overridable from the "AutoFrame" object of the vision configuration.
//
// Thread safety: none. The values are written only by loadConfig (while a tracker is being
// initialised) and read by renderers; a renderer running during a load may read a mixture
// of old and new values.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <unordered_map>

// X(name, default)
#define AF_FRAMING_TUNABLES(X)          \
    X(kPersonTopRatio, 1.2f)            \
    X(kPersonBottomRatio, 3.0f)         \
    X(kPersonLeftRatio, 1.5f)           \
    X(kPersonRightRatio, 1.5f)          \
    X(kPersonTopRatioMulti, 0.1f)       \
    X(kPersonBottomRatioMulti, 0.3f)    \
    X(kPersonLeftRatioMulti, 0.25f)     \
    X(kPersonRightRatioMulti, 0.25f)    \
    X(kMinEnlargeWidthRatio, 0.35f)     \
    X(kMinEnlargeHeightRatio, 0.35f)    \
    X(kMinResolutionWidth, 960.0f)      \
    X(kMinResolutionHeight, 540.0f)     \
    X(kMinEnlargeWidthRatioMulti, 0.2f) \
    X(kMinEnlargeHeightRatioMulti, 0.2f)\
    X(kPersonTopRatioGroup, 0.2f)       \
    X(kPersonBottomRatioGroup, 0.75f)   \
    X(kPersonLeftRatioGroup, 1.5f)      \
    X(kPersonRightRatioGroup, 1.5f)     \
    X(kMissingSeconds, 6.0f)            \
    X(kPeopleUnStableThresh, 0.5f)      \
    X(kPeopleMinStableSec, 5.0f)        \
    X(kPeopleLoopSec, 12.0f)            \
    X(kPeopleLoopThresh, 0.7f)          \
    X(kPeopleTrackingSpeed1, 0.2f)      \
    X(kPeopleHistorySizeFrames, 15.0f)  \
    X(kPeopleUnStableThresh4RTT, 0.35f) \
    X(kPeopleLoopThresh4RTT, 0.65f)     \
    X(kMovingSeconds, 5.0f)             \
    X(kMovingCenterThreshold, 0.1f)     \
    X(kMovingIouThreshold, 0.1f)        \
    X(kSwitchCheckingCount, 200.0f)     \
    X(kUseMultiPersonJoint, 1.0f)       \
    X(kMPJIntervalSec, 9.0f)            \
    X(kMPJIntervalStep, 3.0f)           \
    X(kMPJExpandHeightRatio, 1.0f)      \
    X(kMPJExpandWidthRatio, 1.25f)      \
    X(kMPJMergeThreshod, 0.9f)          \
    X(kMPJSplitThreshod, 0.0f)

namespace af {

#define AF_DECLARE_TUNABLE(name, value) extern float name;
AF_FRAMING_TUNABLES(AF_DECLARE_TUNABLE)
#undef AF_DECLARE_TUNABLE

// Name (exact, case-sensitive) -> variable; built once, never changed.
const std::unordered_map<std::string, float*>& tunableRegistry();

// Applies the numeric members of config["AutoFrame"] whose keys are registered tunables.
// Prints the outcome to standard output. False when there is no "AutoFrame"; throws the JSON
// library's error when "AutoFrame" is neither an object nor null.
bool loadConfig(const nlohmann::json& config);

// Restores every tunable to its built-in default (tests share one process-wide table).
void resetTunables();

// Range-checked conversions of settable floats. NaN gives 0; values outside the target
// range are clamped to it.
int truncToInt(float value);
uint32_t toCount(float value, uint32_t max_count);

// A duration in seconds as the truncated whole number of milliseconds (float arithmetic).
int64_t secondsToMs(float seconds);
inline int64_t secondsToNs(float seconds) { return secondsToMs(seconds) * 1'000'000; }

}  // namespace af
