/*
 * The tests set a fake clock by hand to check a wrapping millisecond counter, the span between two
 * counts, and a sleep, and they also count how often the clock is read.
 */
#include <gtest/gtest.h>

#include "FakeClock.h"
#include "Utilities.h"

namespace {

// The largest count, 1048575999, still fits in a 32-bit int.
TEST(MilliClock, CountKeepsTheLowTwentyBitsOfTheSeconds) {
    struct Case {
        long long seconds;
        unsigned millis;
        int count;
    } cases[] = {
        {0, 0, 0},
        {12, 345, 12345},
        {1048575, 999, 1048575999},
        {1048576, 0, 0},  // the count starts again every 2^20 seconds
        {1798000000LL, 7, (1798000000LL & 0xFFFFF) * 1000 + 7},  // a date in 2026
    };
    for (const Case& c : cases) {
        fakeClock::set(c.seconds, c.millis);
        EXPECT_EQ(getMilliCount(), c.count) << c.seconds;
        // Seconds and milliseconds must come from one reading, or they could belong to different
        // moments.
        EXPECT_EQ(fakeClock::readings(), 1);
    }
}

// A negative difference gets one full period of 1048576000 added: 4000 - 5000 gives 1048575000.
TEST(MilliClock, SpanCountsAcrossOneWrap) {
    struct Case {
        int start, now, span;
    } cases[] = {
        {1000, 1000, 0},
        {1000, 1250, 250},
        {1048575999, 0, 1},
        {1048575000, 500, 1500},
        // A clock set back looks like a long span, not a negative one.
        {5000, 4000, 1048575000},
    };
    for (const Case& c : cases) {
        fakeClock::setCount(c.now);
        EXPECT_EQ(getMilliSpan(c.start), c.span) << c.start << " -> " << c.now;
        EXPECT_EQ(fakeClock::readings(), 1);
    }
}

// Waits of zero or less never reach the system.
TEST(MilliSleep, HandsTheWholeWaitToTheSystemAndReadsNoClock) {
    struct Case {
        int ms;
        int sleeps;
        long long slept;
    } cases[] = {{10, 1, 10}, {1, 1, 1}, {1500, 1, 1500}, {0, 0, 0}, {-5, 0, 0}};
    for (const Case& c : cases) {
        fakeClock::set(100, 0);
        sleepMillis(c.ms);
        EXPECT_EQ(fakeClock::sleeps(), c.sleeps) << c.ms;
        EXPECT_EQ(fakeClock::sleptMs(), c.slept) << c.ms;
        EXPECT_EQ(fakeClock::readings(), 0) << c.ms;
    }
}

}  // namespace
