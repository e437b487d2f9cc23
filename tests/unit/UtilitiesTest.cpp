/*
 * Checks the clock, sleep, drawing and error-reporting functions of Utilities.h. Timing is
 * measured against std::chrono's steady clock, drawing and GL errors go through the recorder, and
 * messages are read back from captured stderr. The recorder's call list and its queue of pending
 * errors are global, so the fixture clears them before each test, and tests that loop over drawing
 * or error cases clear them again for each case.
 */
#include "Utilities.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/time.h>
#endif

#include <chrono>
#include <cmath>
#include <string>

#include "GLRecorder.h"

namespace {

class UtilitiesTest : public ::testing::Test {
protected:
    void SetUp() override { recorder::reset(); }
};

TEST_F(UtilitiesTest, MilliCountLiesWithinTheWrapPeriodAndSpansAreSmall) {
    for (int i = 0; i < 1000; ++i) {
        int count = getMilliCount();
        ASSERT_GE(count, 0);
        // The largest count allowed is 1048576 * 1000 - 1, which fits a 32-bit int.
        ASSERT_LE(count, 1048575999);
        int span = getMilliSpan(count);
        // Straight after the reading only a moment can have passed.
        ASSERT_GE(span, 0);
        ASSERT_LT(span, 1000);
    }
}

TEST_F(UtilitiesTest, SleepWaitsAtLeastTheTimeAskedFor) {
    auto before = std::chrono::steady_clock::now();
    sleepMillis(20);
    auto waited = std::chrono::steady_clock::now() - before;
    // A millisecond's grace for clocks that tick in whole milliseconds.
    EXPECT_GE(waited, std::chrono::milliseconds(19));
}

#ifndef _WIN32
// A handler may interrupt the program at any instruction; volatile sig_atomic_t is the type that
// it can write and the test can read.
volatile sig_atomic_t alarms = 0;
void countAlarm(int) { alarms = alarms + 1; }

TEST_F(UtilitiesTest, SleepWaitsTheWholeTimeThroughSignals) {
    // A handler without SA_RESTART, so that each signal cuts the system's wait short, and a
    // timer that rings every 5 ms through a wait of 100.
    struct sigaction action = {}, before;
    action.sa_handler = countAlarm;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGALRM, &action, &before), 0);
    // The first pair is the repeat interval and the second the delay to the first ring, each as
    // seconds and microseconds: 5000 is 5 ms. The all-zero value disarms the timer.
    struct itimerval every5ms = {{0, 5000}, {0, 5000}}, off = {}, old;
    alarms = 0;
    ASSERT_EQ(setitimer(ITIMER_REAL, &every5ms, &old), 0);
    auto start = std::chrono::steady_clock::now();
    sleepMillis(100);
    auto waited = std::chrono::steady_clock::now() - start;
    int during = alarms;
    // The timer stops before the old handler returns: a late SIGALRM under the default action
    // would end the whole test process.
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &before, nullptr);
    // Without at least one signal the length of the wait would prove nothing about interruptions.
    EXPECT_GT(during, 0) << "no signal came during the wait";
    EXPECT_GE(waited, std::chrono::milliseconds(99)) << during << " signals";
}
#endif

TEST_F(UtilitiesTest, DrawCircleEmitsOneClosedCounterClockwiseFan) {
    struct Case {
        int segments;
        // The centre, one rim vertex per segment and the closing one: 8 segments give 1 + 8 + 1 =
        // 10.
        size_t vertices;
    } cases[] = {{8, 10}, {30, 32}, {3, 5}};
    for (const Case& c : cases) {
        recorder::reset();
        drawCircle(c.segments);
        std::vector<std::string> names = recorder::names();
        // The two extra calls are glBegin and glEnd. This check is fatal because the lines below
        // index into the list.
        ASSERT_EQ(names.size(), c.vertices + 2);
        EXPECT_EQ(names.front(), "glBegin");
        EXPECT_EQ(recorder::calls.front().args[0], GL_TRIANGLE_FAN);
        EXPECT_EQ(names.back(), "glEnd");
        std::vector<recorder::Call> v = recorder::callsNamed("glVertex3f");
        ASSERT_EQ(v.size(), c.vertices);
        EXPECT_EQ(v[0].args, (std::vector<double>{0, 0, 0}));
        EXPECT_EQ(v[1].args, (std::vector<double>{1, 0, 0}));
        for (size_t i = 1; i < v.size(); ++i) {
            // Vertex 0 is the centre, so the rim starts at i = 1 with angle 0. With 8 segments, i
            // = 3 gives 2 * 2 * pi / 8, a quarter turn, at (0, 1): growing angles run
            // counterclockwise.
            double theta = (i - 1) * 2 * M_PI / c.segments;
            EXPECT_NEAR(v[i].args[0], std::cos(theta), 1e-6) << c.segments << " " << i;
            EXPECT_NEAR(v[i].args[1], std::sin(theta), 1e-6) << c.segments << " " << i;
            EXPECT_EQ(v[i].args[2], 0.0);
        }
        // The last rim vertex closes the fan on the first.
        EXPECT_NEAR(v.back().args[0], 1.0, 1e-6);
        EXPECT_NEAR(v.back().args[1], 0.0, 1e-6);
    }
}

TEST_F(UtilitiesTest, DrawCircleWithNoSegmentsLeavesTheCentreAlone) {
    for (int n : {0, -1, -30}) {
        recorder::reset();
        drawCircle(n);
        EXPECT_EQ(recorder::names(), (std::vector<std::string>{"glBegin", "glVertex3f", "glEnd"}))
            << n;
        // Call 1 is the lone vertex, between glBegin and glEnd.
        for (double a : recorder::calls[1].args) {
            EXPECT_EQ(a, 0.0);
        }
    }
}

TEST_F(UtilitiesTest, DrawCircleChangesNoColourNorMatrix) {
    drawCircle(30);
    for (const std::string& name : recorder::names()) {
        EXPECT_TRUE(name == "glBegin" || name == "glVertex3f" || name == "glEnd") << name;
    }
}

TEST_F(UtilitiesTest, CheckGLerrorReportsEveryPendingErrorAndDrainsThem) {
    struct Case {
        std::deque<unsigned> pending;
        std::string expected;
    } cases[] = {
        {{}, ""},
        {{GL_INVALID_ENUM, GL_OUT_OF_MEMORY},
         "OpenGL Error at after drawing: invalid enumerant\n"
         "OpenGL Error at after drawing: out of memory\n"},
        // A code GLU has no text for still gets its line, with the number.
        {{0x9999}, "OpenGL Error at after drawing: 39321\n"},
    };
    for (const Case& c : cases) {
        recorder::reset();
        recorder::pendingErrors = c.pending;
        testing::internal::CaptureStderr();
        checkGLerror("after drawing");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected);
        EXPECT_TRUE(recorder::pendingErrors.empty());
        // One read more than there are errors, since only a read that finds none ends the
        // draining: two pending errors take three calls.
        EXPECT_EQ(recorder::callsNamed("glGetError").size(), c.pending.size() + 1);
    }
}

TEST_F(UtilitiesTest, WarningReturnsAfterOneLine) {
    testing::internal::CaptureStderr();
    error("low on pellets", false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: low on pellets\n");
}

TEST_F(UtilitiesTest, FatalErrorExitsWithStatusOne) {
    // EXPECT_EXIT runs the statement in a child process, so the exit doesn't end the test run, and
    // matches the pattern against the child's stderr.
    EXPECT_EXIT(error("no window", true), testing::ExitedWithCode(1), "^Error: no window\n$");
}

}  // namespace
