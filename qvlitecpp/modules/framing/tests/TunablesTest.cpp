/*
 * Checks how numbers from configuration reach the framing code without overflowing or landing in
 * the wrong place. Two sets of variables exist: global tunables, filled by loadConfig from the
 * "AutoFrame" section of a JSON document, and the members of a FramingParams object, changed by
 * name through set(). A name from one set is unknown to the other. The conversion helpers at the
 * end clamp floats before they become integers.
 */
#include "FramingParams.h"
#include "FramingTestSupport.h"
#include "FramingTunables.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace af::test {
namespace {

class Tunables : public FramingTest {};

TEST_F(Tunables, LoadConfigSetsOnlyNumericKnownTunables) {
    // Only kMissingSeconds counts here: kAnimSec belongs to FramingParams, kNoSuchName is unknown
    // and the value of kPersonTopRatio is a string.
    const auto config = nlohmann::json::parse(R"({"AutoFrame": {
        "kMissingSeconds": 8, "kAnimSec": 1.0, "kNoSuchName": 3, "kPersonTopRatio": "2"}})");
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(loadConfig(config));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Successfully set 1 values\n");
    EXPECT_EQ(kMissingSeconds, 8.0f);
    EXPECT_EQ(kPersonTopRatio, 1.2f);
    // An unknown name in the configuration must not add an entry to the registry.
    EXPECT_EQ(tunableRegistry().size(), 38u);

    ::testing::internal::CaptureStdout();
    // A null section is treated as an empty one, so loading succeeds with nothing set.
    EXPECT_TRUE(loadConfig(nlohmann::json::parse(R"({"AutoFrame": null})")));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Successfully set 0 values\n");

    for (const char* text : {R"({"QVLITE": {}})", "[1, 2]", "3"}) {
        ::testing::internal::CaptureStdout();
        EXPECT_FALSE(loadConfig(nlohmann::json::parse(text))) << text;
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "JSON file does not exist AutoFrame variables: \n");
    }
    // A section that is present but neither an object nor null throws, whereas a missing section
    // only returns false.
    EXPECT_THROW(loadConfig(nlohmann::json::parse(R"({"AutoFrame": [1, 2]})")), nlohmann::json::exception);
    EXPECT_THROW(loadConfig(nlohmann::json::parse(R"({"AutoFrame": 4})")), nlohmann::json::exception);

    // Integers, unsigned and floating values all count; the unused names are stored too.
    ::testing::internal::CaptureStdout();
    loadConfig(nlohmann::json::parse(R"({"AutoFrame": {"kMPJSplitThreshod": -2, "kSwitchCheckingCount": 10,
                                         "kPeopleLoopSec": 3.5, "kMovingSeconds": true}})"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Successfully set 3 values\n");
    EXPECT_EQ(kMPJSplitThreshod, -2.0f);
    EXPECT_EQ(kSwitchCheckingCount, 10.0f);
    EXPECT_EQ(kPeopleLoopSec, 3.5f);
    EXPECT_EQ(kMovingSeconds, 5.0f);

    // A number beyond any float keeps the tunable as it was.
    ::testing::internal::CaptureStdout();
    // Both numbers fit a double, so parsing succeeds, but they exceed the largest float of about
    // 3.4e38. The messages come in name order, not text order; nlohmann::json keeps object keys
    // sorted.
    loadConfig(nlohmann::json::parse(R"({"AutoFrame": {"kPersonTopRatio": -1e300, "kPeopleLoopSec": 1e39}})"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "AutoFrame value out of range: kPeopleLoopSec\nAutoFrame value out of range: kPersonTopRatio\n"
              "Successfully set 0 values\n");
    // 3.5 is the value stored by the load before, not a default, so a rejected number leaves the
    // current value alone.
    EXPECT_EQ(kPeopleLoopSec, 3.5f);
    EXPECT_EQ(kPersonTopRatio, 1.2f);
}

TEST(FramingParams, SetTruncatesTheSettingAndRefusesWhatDoesNotFit) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float value;
        bool accepted;
        int stored;
    };
    for (const Case& c : {Case{2.9f, true, 2}, Case{3.0f, true, 3}, Case{-0.5f, true, 0}, Case{0.0f, true, 0},
                          Case{-1.0f, false, 1}, Case{4.0f, false, 1}, Case{1e10f, false, 1},
                          Case{-1e10f, false, 1}, Case{nan, false, 1}}) {
        // Each case starts from a new object, so a refused value must leave the default of 1.
        // Truncation goes towards zero, which is why -0.5 is accepted as 0 while -1 is refused.
        FramingParams params;
        EXPECT_EQ(params.set("kPeople6VertSetting", c.value), c.accepted) << c.value;
        EXPECT_EQ(params.kPeople6VertSetting, c.stored) << c.value;
    }
    FramingParams params;
    EXPECT_TRUE(params.set("kLogoEnabled", 0.99f));
    EXPECT_EQ(params.getFloat("kLogoEnabled"), 0.99f);
    EXPECT_TRUE(params.set("kAnimSec", 2.0f));
    EXPECT_EQ(params.kAnimSec, 2.0f);
    EXPECT_FALSE(params.set("kanimsec", 1.0f));
    EXPECT_FALSE(params.set("kMissingSeconds", 1.0f));
    // The setting is an integer member, so the float getter has no value for it.
    EXPECT_FALSE(params.getFloat("kPeople6VertSetting").has_value());
    EXPECT_EQ(params.getFloat("kPIPRatio"), 0.35f);

    // The tile grid has six cells: larger or invalid group sizes stay drawable.
    for (auto [value, count] : {std::pair{6.0f, 6u}, {7.0f, 6u}, {1e9f, 6u}, {2.7f, 2u}, {-1.0f, 0u}, {nan, 0u}}) {
        // Writing the member directly bypasses set(), so groupCount() has to clamp by itself.
        params.kNumbersToGroup = value;
        EXPECT_EQ(params.groupCount(), count) << value;
    }
}

TEST(RangeChecks, FloatToIntegerConversionsNeverOverflow) {
    const float inf = std::numeric_limits<float>::infinity();
    // Casting NaN or an out-of-range float to int is undefined in C++, so these cases need a fixed
    // result: 0 for NaN and the nearest limit for the rest.
    EXPECT_EQ(truncToInt(std::nanf("")), 0);
    EXPECT_EQ(truncToInt(inf), std::numeric_limits<int>::max());
    EXPECT_EQ(truncToInt(-inf), std::numeric_limits<int>::min());
    EXPECT_EQ(truncToInt(-2.9f), -2);
    EXPECT_EQ(toCount(-3.0f, 10), 0u);
    EXPECT_EQ(toCount(1e20f, 10), 10u);
    // Seconds are truncated to whole milliseconds in float arithmetic.
    EXPECT_EQ(secondsToMs(0.7f), 700);
    EXPECT_EQ(secondsToMs(0.35f), 350);
    EXPECT_EQ(secondsToMs(2.3f), 2300);
    EXPECT_EQ(secondsToMs(5.0f), 5000);
    EXPECT_EQ(secondsToMs(1e30f), std::numeric_limits<int>::max());
}

}  // namespace
}  // namespace af::test
