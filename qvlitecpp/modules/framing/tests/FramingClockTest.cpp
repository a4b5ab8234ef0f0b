/*
 * Checks that a thread's own clock overrides the process clock only on that thread and only within
 * its scope, while a thread started meanwhile reads the process clock.
 */
#include "FramingClock.h"

#include <gtest/gtest.h>

#include <future>

namespace af {
namespace {

TEST(FramingClock, ThreadClockServesOnlyItsThreadAheadOfTheProcessClock) {
    FakeClock process(5'000);
    ScopedClock scoped_process(process);
    FakeClock own(7'000);
    {
        ScopedThreadClock scoped_own(own);
        EXPECT_EQ(nowNs(), 7'000);
        own.advanceMs(1);
        EXPECT_EQ(nowNs(), 1'007'000);
        EXPECT_EQ(std::async(std::launch::async, [] { return nowNs(); }).get(), 5'000);
    }
    EXPECT_EQ(nowNs(), 5'000);
}

}  // namespace
}  // namespace af
