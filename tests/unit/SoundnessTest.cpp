// The states a player can reach stay sound: the world stays finite, the ball stays on the
// canvas and in the frame, and every key keeps its effect.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "GLRecorder.h"
#include "ShellStart.h"

namespace {

bool finite(const Vector2d& v) { return std::isfinite(v.x) && std::isfinite(v.y); }

// The shell as at program start, with the window at its first size and a clock far from a wrap.
class SoundnessTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetShell();
        fakeClock::set(1798000000LL, 0);
        recorder::reset();
        reshapeWindow(800, 600);
    }

    void TearDown() override { thePellets.clear(); }

    // n idle events, the clock advancing ms before each.
    static void idle(int n, long long ms) {
        for (int i = 0; i < n; ++i) {
            fakeClock::advance(ms);
            myIdle();
        }
        recorder::reset();
    }

    static void press(unsigned char key, int times) {
        for (int i = 0; i < times; ++i) {
            keyboardFn(key, 0, 0);
        }
        recorder::reset();
    }

    // Aims at a window pixel and fires.
    static void aimAndFire(int x, int y) {
        mouseMotionFn(x, y);
        mouseFn(GLUT_LEFT_BUTTON, GLUT_DOWN, x, y);
    }

    // Every part of the ball and of each pellet is a finite number.
    static void expectWorldFinite(const std::string& where) {
        EXPECT_TRUE(std::isfinite(theBall.radius)) << where;
        EXPECT_TRUE(finite(theBall.center)) << where << ": centre " << theBall.center;
        EXPECT_TRUE(std::isfinite(theBall.angle)) << where << ": angle " << theBall.angle;
        EXPECT_TRUE(finite(theBall.velocity)) << where << ": velocity " << theBall.velocity;
        EXPECT_TRUE(std::isfinite(theBall.angularVelocity)) << where;
        EXPECT_TRUE(std::isfinite(theCannon.angle)) << where;
        for (const Pellet& pellet : thePellets) {
            EXPECT_TRUE(finite(pellet.center) && finite(pellet.velocity)) << where;
        }
    }

    // The ball's centre lies on the canvas (which must be wide enough to hold the ball).
    static void expectBallOnCanvas(const std::string& where) {
        EXPECT_GE(theBall.center.x, 0.0) << where;
        EXPECT_LE(theBall.center.x, canvasWidth) << where;
        EXPECT_GE(theBall.center.y, 0.0) << where;
        EXPECT_LE(theBall.center.y, canvasHeight) << where;
    }

    // Draws a frame: every GL argument is finite, and the ball (drawn last, its centre the
    // next-to-last translation) is placed where the ball is, so that it shows.
    static void expectFrameSound(const std::string& where) {
        recorder::reset();
        drawAll();
        for (const recorder::Call& call : recorder::calls) {
            for (double arg : call.args) {
                EXPECT_TRUE(std::isfinite(arg)) << where << ": " << call.name;
            }
        }
        std::vector<recorder::Call> moves = recorder::callsNamed("glTranslatef");
        ASSERT_GE(moves.size(), 2u) << where;
        const recorder::Call& ball = moves[moves.size() - 2];
        EXPECT_EQ(ball.args[0], static_cast<float>(theBall.center.x)) << where;
        EXPECT_EQ(ball.args[1], static_cast<float>(theBall.center.y)) << where;
        EXPECT_EQ(recorder::matrixDepth(), 0) << where;
        recorder::reset();
    }
};

// ---- Speed factor ------------------------------------------------------------------------------

TEST_F(SoundnessTest, SpeedKeysApplyOnlyWhileTheFactorStaysANormalDouble) {
    struct Case {
        double start;
        unsigned char key;
        double expected;
    } cases[] = {
        {1.0, '+', 1.0 * 1.1},
        {1.0, '-', 1.0 * 0.9},
        {DBL_MAX / 1.05, '+', DBL_MAX / 1.05},  // 1.1 times it is infinite
        {DBL_MAX, '-', DBL_MAX * 0.9},
        {DBL_MIN, '-', DBL_MIN},  // 0.9 times it is subnormal
        {DBL_MIN / 0.95, '-', DBL_MIN / 0.95},
        {DBL_MIN, '+', DBL_MIN * 1.1},
    };
    for (const Case& c : cases) {
        speedupFactor = c.start;
        keyboardFn(c.key, 0, 0);
        EXPECT_EQ(speedupFactor, c.expected) << c.start << " " << c.key;
        EXPECT_EQ(recorder::names().back(), "glutPostRedisplay");
        recorder::reset();
    }
}

TEST_F(SoundnessTest, ThousandsOfPlusPressesLeaveAWorldThatPlaysAndComesBack) {
    // 1.1 to the 7448th power is past the largest double.
    press('+', 10000);
    ASSERT_TRUE(std::isfinite(speedupFactor));
    EXPECT_GT(speedupFactor, 1e300);

    for (int i = 0; i < 40; ++i) {
        aimAndFire(100 + 15 * i, 100 + 10 * i);
        idle(50, 10);
        expectWorldFinite("fast, step " + std::to_string(i));
        expectBallOnCanvas("fast, step " + std::to_string(i));
    }
    expectFrameSound("fast");
    // At these speeds every pellet leaves the canvas in its first step.
    EXPECT_TRUE(thePellets.empty());

    // Minus brings the factor back, and the game plays at its ordinary pace again.
    int presses = 0;
    while (speedupFactor > 1.0 && presses < 10000) {
        keyboardFn('-', 0, 0);
        ++presses;
    }
    EXPECT_LE(speedupFactor, 1.0);
    keyboardFn('r', 0, 0);
    idle(11, 10);
    EXPECT_NEAR(theBall.center.x, 0.5, 0.05);
    EXPECT_NEAR(theBall.center.y, 0.5, 0.05);
    expectFrameSound("back to normal");
}

TEST_F(SoundnessTest, ThousandsOfMinusPressesFreezeTheWorldUntilPlusBringsItBack) {
    press('-', 10000);
    EXPECT_TRUE(std::isnormal(speedupFactor)) << speedupFactor;
    EXPECT_LT(speedupFactor, 1e-300);

    aimAndFire(500, 200);
    idle(100, 10);
    EXPECT_EQ(theBall.center.x, 0.5);
    EXPECT_EQ(theBall.center.y, 0.5);
    expectWorldFinite("frozen");
    expectFrameSound("frozen");

    // - then + returns: the factor goes up again from wherever minus left it.
    double lowest = speedupFactor;
    keyboardFn('+', 0, 0);
    EXPECT_EQ(speedupFactor, lowest * 1.1);
    int presses = 1;
    while (speedupFactor < 1.0 && presses < 10000) {
        keyboardFn('+', 0, 0);
        ++presses;
    }
    EXPECT_GE(speedupFactor, 1.0);
    idle(100, 10);
    EXPECT_GT(theBall.center.x, 0.5);
    expectWorldFinite("thawed");
}

TEST_F(SoundnessTest, HugeStepsKeepTheBallFiniteOnTheCanvasAndInTheFrame) {
    // The step is capped at the clock's wrap, so one step turns the ball by that many seconds.
    estTimeStep = 1.0;
    speedupFactor = DBL_MAX;
    theBall.angularVelocity = 1.0;
    moveAll();
    EXPECT_EQ(theBall.angle, 1048576.0);

    struct Case {
        double factor;
        long long msPerEvent;
    } cases[] = {
        {DBL_MAX, 10}, {DBL_MAX, 3000},  // a stalled machine makes the estimate itself large
        {1e300, 1},    {1e10, 10},      {1e3, 10},
    };
    for (const Case& c : cases) {
        std::string where = std::to_string(c.factor) + " at " + std::to_string(c.msPerEvent);
        speedupFactor = 1.0;
        reshapeWindow(800, 600);
        speedupFactor = c.factor;
        for (int i = 0; i < 20; ++i) {
            // Pellets aimed straight at the ball, and some at a bare wall.
            aimAndFire(static_cast<int>(theBall.center.x * 600),
                       600 - static_cast<int>(theBall.center.y * 600));
            aimAndFire(799, 590);
            idle(25, c.msPerEvent);
            expectWorldFinite(where);
            expectBallOnCanvas(where);
        }
        expectFrameSound(where);
        keyboardFn('-', 0, 0);
        EXPECT_EQ(speedupFactor, c.factor * 0.9) << where;
    }
}

// ---- Contacts and window sizes -----------------------------------------------------------------

TEST_F(SoundnessTest, PelletOnTheBallsCentrePushesAlongItsPathWithoutSpin) {
    for (double angle : {90.0, 30.0, 150.0, 0.0, 180.0}) {
        std::string where = "cannon at " + std::to_string(angle);
        reshapeWindow(800, 600);
        theCannon.angle = angle;
        // The pellet appears at the muzzle; the first step after a reset with a still clock
        // moves nothing, so both centres are the same point when the hit is tested.
        theBall.center = theCannon.firingPoint();
        Vector2d before = theBall.velocity;
        double spin = theBall.angularVelocity;
        mouseFn(GLUT_LEFT_BUTTON, GLUT_DOWN, 0, 0);
        Vector2d push = thePellets.back().velocity * 0.2;
        myIdle();

        EXPECT_TRUE(thePellets.empty()) << where;
        Ball expected = theBall;
        expected.velocity = before + push;
        expected.clampVelocity();
        EXPECT_DOUBLE_EQ(theBall.velocity.x, expected.velocity.x) << where;
        EXPECT_DOUBLE_EQ(theBall.velocity.y, expected.velocity.y) << where;
        EXPECT_EQ(theBall.angularVelocity, spin) << where;
        idle(200, 10);
        expectWorldFinite(where);
        expectBallOnCanvas(where);
        expectFrameSound(where);
    }
}

TEST_F(SoundnessTest, WindowZeroOrOnePixelHighPlaysOnAndRestores) {
    struct Case {
        int w, h;
    } cases[] = {{800, 1}, {1, 1}, {800, 0}, {1, 600}, {0, 0}};
    for (const Case& c : cases) {
        std::string where = std::to_string(c.w) + "x" + std::to_string(c.h);
        reshapeWindow(c.w, c.h);
        std::vector<double> ortho = recorder::callsNamed("gluOrtho2D").back().args;
        EXPECT_LT(ortho[0], ortho[1]) << where;
        EXPECT_LT(ortho[2], ortho[3]) << where;
        // Pointer over, on the edge of and outside the tiny window.
        int points[][2] = {{0, 0}, {c.w, c.h}, {c.w / 2, 0}, {c.w + 40, -30}, {-5, c.h + 9}};
        for (const auto& p : points) {
            aimAndFire(p[0], p[1]);
            idle(200, 10);
            expectWorldFinite(where);
        }
        keyboardFn('z', 0, 0);
        keyboardFn('x', 0, 0);
        expectFrameSound(where);

        // Restored: the canvas rules hold again, the ball restarts, and pellets left beyond the
        // new edges go in the next step.
        reshapeWindow(800, 600);
        EXPECT_DOUBLE_EQ(canvasWidth, 800.0 / 600.0) << where;
        EXPECT_EQ(theBall.center.x, 0.5) << where;
        idle(1, 10);
        for (const Pellet& pellet : thePellets) {
            EXPECT_FALSE(Pellet(pellet).boundaryCollision(Vector2d(), Vector2d(canvasWidth, 1.0)))
                << where;
        }
        idle(300, 10);
        expectWorldFinite(where + " restored");
        expectBallOnCanvas(where + " restored");
        expectFrameSound(where + " restored");
        thePellets.clear();
    }
}

// ---- Long runs and the clock -------------------------------------------------------------------

TEST_F(SoundnessTest, LongRunPastTheFrozenEstimateStaysSound) {
    // About eight minutes of play at 60 events a second, a shot at the ball every 50 events.
    double frozen = 0.0;
    for (int i = 1; i <= 600; ++i) {
        aimAndFire(static_cast<int>(theBall.center.x * 600),
                   600 - static_cast<int>(theBall.center.y * 600));
        idle(50, 16);
        if (nIdleEvents == 10000 && frozen == 0.0) {
            frozen = estTimeStep;
        }
        if (i % 50 == 0) {
            expectWorldFinite("event " + std::to_string(50 * i));
            expectBallOnCanvas("event " + std::to_string(50 * i));
            // Pellets leave at the edges or on the ball; they do not pile up.
            EXPECT_LT(thePellets.size(), 20u);
        }
    }
    EXPECT_EQ(nIdleEvents, 10000);
    EXPECT_DOUBLE_EQ(frozen, 0.016 * 9999 / 10000);
    EXPECT_EQ(estTimeStep, frozen);
    expectFrameSound("long run");
}

TEST_F(SoundnessTest, EstimateStaysRightAcrossTheClocksWrap) {
    // Two seconds before the count wraps from 1048575999 back to 0.
    fakeClock::set((1798000000LL & ~0xFFFFFLL) + 0xFFFFE, 0);
    reshapeWindow(800, 600);
    double flown = 0.0;
    for (int n = 1; n <= 400; ++n) {
        fakeClock::advance(10);
        myIdle();
        ASSERT_DOUBLE_EQ(estTimeStep, 0.010 * (n - 1) / n) << "event " << n;
        flown += estTimeStep;
    }
    expectWorldFinite("across the wrap");
    expectBallOnCanvas("across the wrap");
    // The ball flew on at its steady sideways speed, with no jump at the wrap.
    EXPECT_NEAR(theBall.center.x, 0.5 + 0.1 * flown, 1e-9);

    // A reset after the wrap starts again from the new count.
    keyboardFn('r', 0, 0);
    idle(101, 10);
    EXPECT_DOUBLE_EQ(estTimeStep, 1.0 / 101);
}

}  // namespace
