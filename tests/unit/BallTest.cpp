/*
 * These tests check a disc with a velocity and a spin through free movement, wall bounces, pellet
 * hits and drawing. Most run a table of cases. Each case builds a fresh ball, makes one call and
 * compares the public fields, including the ones the call must leave alone. Exact comparison is
 * used where a value should be stored or kept as it is, and a small tolerance where arithmetic
 * rounds. The drawing test instead reads the recorder's shared call log, which has to be reset
 * before each case.
 */
#include "Ball.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <iomanip>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "Cannon.h"
#include "GLRecorder.h"

namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();
const double pi = 3.141592653589793;

// The world's velocity bounds.
const Vector2d worldMin(-50, -0.2);
// The bounds are lopsided: moving left at -0.4 is within them, while moving right at 0.7 is cut to
// 0.5. Falling stops at 0.2 and rising at 0.5, which is why several cases below end at a vertical
// speed of -0.2.
const Vector2d worldMax(0.5, 0.5);

// The ball arithmetic is plain IEEE doubles; this only absorbs the rounding of decimal inputs.
const double tolerance = 1e-12;

// Fixes the bounds, so that a case gives only what it varies. The angle is not a parameter: it
// starts at 0, and tests that need another value set it afterwards.
Ball worldBall(const Vector2d& center, const Vector2d& velocity, double spin, double radius = 0.1) {
    return Ball(radius, center, velocity, spin, worldMin, worldMax);
}

// Equal bit for bit as far as a value goes: NaN matches NaN, and -0 is not +0.
bool same(double a, double b) {
    // NaN compares unequal even to itself, so it has to be handled before the == below.
    if (std::isnan(a) || std::isnan(b)) {
        return std::isnan(a) && std::isnan(b);
    }
    // == takes -0 and +0 as equal, so the sign bits are compared as well.
    return a == b && std::signbit(a) == std::signbit(b);
}

// For values that must be assigned or left untouched, where even a change in the last bit or in
// the sign of a zero counts as a failure.
testing::AssertionResult sameVector(const Vector2d& actual, const Vector2d& expected) {
    if (same(actual.x, expected.x) && same(actual.y, expected.y)) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << std::setprecision(17) << actual << " is not " << expected;
}

testing::AssertionResult near(const Vector2d& actual, const Vector2d& expected) {
    // A NaN in either vector makes the comparison false, so a result that is not a number fails
    // here rather than slipping through.
    if (std::fabs(actual.x - expected.x) <= tolerance &&
        std::fabs(actual.y - expected.y) <= tolerance) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << std::setprecision(17) << actual << " is not " << expected;
}

using recorder::gl;
using recorder::trace;

TEST(BallTest, ConstructorTakesSpinBeforeTheBoundsAndDoesNotClamp) {
    // The velocity (7, -9) is outside the bounds on both axes. A constructor that clamped would
    // store (0.5, -0.2).
    Ball ball(0.25, {0.5, 0.75}, {7, -9}, 3, worldMin, worldMax);
    EXPECT_EQ(ball.radius, 0.25);
    EXPECT_TRUE(sameVector(ball.center, {0.5, 0.75}));
    EXPECT_EQ(ball.angle, 0.0);
    EXPECT_TRUE(sameVector(ball.velocity, {7, -9}));
    EXPECT_EQ(ball.angularVelocity, 3.0);
    EXPECT_TRUE(sameVector(ball.minVelocity, worldMin));
    EXPECT_TRUE(sameVector(ball.maxVelocity, worldMax));
}

// On each axis a value below the minimum becomes the minimum, otherwise a value above the maximum
// becomes the maximum. With crossed bounds 0.4 and 0.2, 0.3 becomes 0.4 and is not tested again,
// while 0.4 itself is not below the minimum and so falls to 0.2. NaN fails both comparisons and
// stays.
TEST(BallTest, ClampTestsTheLowerBoundFirstAndStrictly) {
    struct Case {
        const char* what;
        Vector2d min, max, velocity, expected;
    } cases[] = {
        {"both components out", worldMin, worldMax, {0.7, -0.3}, {0.5, -0.2}},
        {"within", worldMin, worldMax, {0.25, -0.125}, {0.25, -0.125}},
        {"on the bounds", worldMin, worldMax, {0.5, -0.2}, {0.5, -0.2}},
        {"on the other bounds", worldMin, worldMax, {-50, 0.5}, {-50, 0.5}},
        // Only a signed zero shows whether a bound equal to the value was assigned.
        {"-0 on a lower bound of 0", {0, 0}, {1, 1}, {-0.0, -0.0}, {-0.0, -0.0}},
        {"-0 on an upper bound of 0", {-1, -1}, {0, 0}, {-0.0, -0.0}, {-0.0, -0.0}},
        {"each axis has its own bounds", {0, -1}, {0.25, 1}, {0.5, 0.5}, {0.25, 0.5}},
        {"each axis has its own bounds, below", {0, -1}, {0.25, 1}, {-0.5, -0.5}, {0, -0.5}},
        {"crossed bounds: the lower wins", {0.4, 0}, {0.2, 0.05}, {0.3, 0.1}, {0.4, 0.05}},
        {"crossed bounds: on the lower is above the upper",
         {0.4, 0},
         {0.2, 0.05},
         {0.4, 0},
         {0.2, 0}},
        {"NaN passes", worldMin, worldMax, {nan, nan}, {nan, nan}},
        {"infinities", worldMin, worldMax, {-inf, inf}, {-50, 0.5}},
    };
    for (const Case& c : cases) {
        Ball ball(0.1, {0.5, 0.5}, c.velocity, 1, c.min, c.max);
        ball.clampVelocity();
        // The comparison must be exact, since a tolerance would hide the signed zeros and reject
        // the NaN case.
        EXPECT_TRUE(sameVector(ball.velocity, c.expected)) << c.what;
    }
}

TEST(BallTest, MoveAppliesGravityThenClampThenPositionThenAngle) {
    struct Case {
        const char* what;
        Vector2d velocity;
        double spin, angle, dt;
        Vector2d expectedCenter, expectedVelocity;
        double expectedAngle;
    } cases[] = {
        {"worked example", {0.1, 0.2}, 1, 0, 0.5, {0.55, 0.575}, {0.1, 0.15}, 0.5},
        {"a step of 0 still clamps", {0.7, -0.3}, 1, 0, 0, {0.5, 0.5}, {0.5, -0.2}, 0},
        // Gravity before the clamp: the ball stays at its lower bound and drops by 0.02.
        {"falling at the lower bound", {0, -0.2}, 1, 0, 0.1, {0.5, 0.48}, {0, -0.2}, 0.1},
        {"the position uses the clamped velocity",
         {0.75, 0},
         -2,
         0,
         1,
         {1.0, 0.4},
         {0.5, -0.1},
         -2},
        {"the position uses the velocity after gravity", {0, 0.1}, 0, 0, 1, {0.5, 0.5}, {0, 0}, 0},
        {"the angle adds up and is not wrapped", {0, 0.1}, 10, 3, 0.5, {0.5, 0.525}, {0, 0.05}, 8},
    };
    for (const Case& c : cases) {
        Ball ball = worldBall({0.5, 0.5}, c.velocity, c.spin);
        // Set after construction, so that the last case starts at 3 and ends at 3 + 10 * 0.5 = 8,
        // past a full turn.
        ball.angle = c.angle;
        ball.move(c.dt);
        EXPECT_TRUE(near(ball.center, c.expectedCenter)) << c.what;
        EXPECT_TRUE(near(ball.velocity, c.expectedVelocity)) << c.what;
        EXPECT_NEAR(ball.angle, c.expectedAngle, tolerance) << c.what;
        // Moving reads the spin to advance the angle but leaves the spin itself alone.
        EXPECT_EQ(ball.angularVelocity, c.spin) << c.what;
    }
}

// The whole call sequence is compared because the order carries meaning: each transform applies
// within the ones before it. The marker is thus placed and sized in the ball's turned and scaled
// frame. For the first case it lies 0.4 * 0.1 = 0.04 above the centre, at (0.25, 0.79).
TEST(BallTest, DrawIssuesTheDiscAndItsMarkerInOneBalancedFrame) {
    struct Case {
        double radius;
        Vector2d center;
        // The ball keeps its angle in radians while glRotatef takes degrees, so 0.5 must arrive as
        // 0.5 * 180 / pi, about 28.65.
        double angle, degrees;
    } cases[] = {
        // At a quarter turn the marker, 0.4 along the ball's own x axis, is above the centre.
        {0.1, {0.25, 0.75}, pi / 2, 90},
        {0.125, {1.2, 0.3}, -pi, -180},
        {0.1, {0.5, 0.5}, 0.5, 28.64788975654116},
    };
    for (const Case& c : cases) {
        // The log is shared by all cases, so without this the calls of the previous case would
        // come first in the trace.
        recorder::reset();
        Ball ball = worldBall(c.center, {0, 0}, 0, c.radius);
        ball.angle = c.angle;
        ball.draw();
        EXPECT_EQ(trace(), (std::vector<std::string>{
                               gl("glPushMatrix", {}),
                               gl("glTranslatef", {c.center.x, c.center.y, 0}),
                               gl("glRotatef", {c.degrees, 0, 0, 1}),
                               gl("glScalef", {c.radius, c.radius, 0}),
                               gl("glColor3f", {0, 0, 1}),
                               "drawCircle(30)",
                               gl("glTranslatef", {0.4, 0, 0}),
                               gl("glScalef", {0.1, 0.1, 0}),
                               gl("glColor3f", {1, 1, 1}),
                               "drawCircle(8)",
                               gl("glPopMatrix", {}),
                           }));
        // The colour is not part of the matrix stack, so the marker's white is still current after
        // the pop.
        EXPECT_EQ(recorder::currentColor(), (std::vector<double>{1, 1, 1}));
        EXPECT_EQ(recorder::matrixDepth(), 0);
    }
}

// A bounce puts the centre one radius inside the wall, turns the speed across the wall round at
// three quarters of its size and keeps the speed along it. In the first case -0.4 becomes 0.3. The
// new spin comes from the speed along the wall, here 2.5 times it: 0.2 gives 0.5, with the sign
// depending on the wall.
TEST(BallTest, WallBounceRepositionsReversesAndReplacesTheSpin) {
    struct Case {
        const char* what;
        // Dimension 0 is x, and both 1 and 5 act as y. Sides -1 and 0 mean the low wall, 1 and 2
        // the high one.
        int dim, side;
        double wall, radius;
        Vector2d center, velocity;
        Vector2d expectedCenter, expectedVelocity;
        double expectedSpin;
    } cases[] = {
        {"left", 0, -1, 0, 0.1, {0.05, 0.5}, {-0.4, 0.2}, {0.1, 0.5}, {0.3, 0.2}, 0.5},
        {"right", 0, 1, 1.25, 0.1, {1.3, 0.5}, {0.4, 0.1}, {1.15, 0.5}, {-0.3, 0.1}, -0.25},
        {"bottom", 1, -1, 0, 0.1, {0.5, 0.05}, {0.2, -0.4}, {0.5, 0.1}, {0.2, 0.3}, -0.5},
        {"top", 1, 1, 1, 0.1, {0.5, 0.95}, {0.2, 0.2}, {0.5, 0.9}, {0.2, -0.15}, 0.5},
        {"top, the reversed velocity clamped",
         1,
         1,
         1,
         0.1,
         {0.5, 0.95},
         {0, 0.3},
         {0.5, 0.9},
         {0, -0.2},
         0},
        {"left, moving down along it",
         0,
         -1,
         0,
         0.1,
         {0.05, 0.5},
         {-0.4, -0.2},
         {0.1, 0.5},
         {0.3, -0.2},
         -0.5},
        {"a low wall away from 0",
         0,
         -1,
         0.25,
         0.1,
         {0.3, 0.5},
         {-0.2, 0.1},
         {0.35, 0.5},
         {0.15, 0.1},
         0.25},
        {"dim 5 is the y axis",
         5,
         -1,
         0,
         0.1,
         {0.5, 0.05},
         {0.2, -0.4},
         {0.5, 0.1},
         {0.2, 0.3},
         -0.5},
        {"side 0 is a low wall",
         0,
         0,
         0,
         0.1,
         {0.05, 0.5},
         {-0.4, 0.2},
         {0.1, 0.5},
         {0.3, 0.2},
         0.5},
        {"side 2 is a high wall",
         1,
         2,
         1,
         0.1,
         {0.5, 0.95},
         {0.2, 0.2},
         {0.5, 0.9},
         {0.2, -0.15},
         0.5},
    };
    for (const Case& c : cases) {
        // The spin starts at 3 so that replacing it differs from adding to it: the first case must
        // end at 0.5, not 3.5.
        Ball ball = worldBall(c.center, c.velocity, 3, c.radius);
        ball.angle = 1;
        ball.boundaryCollision(c.dim, c.side, c.wall);
        EXPECT_TRUE(near(ball.center, c.expectedCenter)) << c.what;
        // The clamp comes after the reversal: a ball rising at 0.3 turns to -0.225, which is then
        // limited to -0.2.
        EXPECT_TRUE(near(ball.velocity, c.expectedVelocity)) << c.what;
        EXPECT_NEAR(ball.angularVelocity, c.expectedSpin, tolerance) << c.what;
        EXPECT_EQ(ball.angle, 1.0) << c.what;
    }
}

// A bounce needs both a real overlap and movement towards the wall. A ball that overlaps but is
// already leaving must keep its course, or it would be turned back into the wall. The touching
// cases use radii and positions that binary doubles hold exactly, so the distance equals the
// radius with no rounding to tip it.
TEST(BallTest, WallWithoutContactOnlyClamps) {
    struct Case {
        const char* what;
        int dim, side;
        double wall, radius;
        Vector2d center, velocity, expectedVelocity;
    } cases[] = {
        {"left, moving away", 0, -1, 0, 0.1, {0.05, 0.5}, {0.3, 0.1}, {0.3, 0.1}},
        {"left, not moving across", 0, -1, 0, 0.1, {0.05, 0.5}, {0, 0.1}, {0, 0.1}},
        {"right, moving away", 0, 1, 1.25, 0.1, {1.2, 0.5}, {-0.3, 0.1}, {-0.3, 0.1}},
        {"bottom, moving away", 1, -1, 0, 0.1, {0.5, 0.05}, {0.2, 0.1}, {0.2, 0.1}},
        {"top, not moving across", 1, 1, 1, 0.1, {0.5, 0.95}, {0.2, 0}, {0.2, 0}},
        {"left, just touching", 0, -1, 0, 0.125, {0.125, 0.5}, {-0.25, 0.375}, {-0.25, 0.375}},
        {"right, just touching", 0, 1, 1.25, 0.125, {1.125, 0.5}, {0.25, 0.375}, {0.25, 0.375}},
        {"bottom, just touching", 1, -1, 0, 0.125, {0.5, 0.125}, {0.25, -0.125}, {0.25, -0.125}},
        {"top, just touching", 1, 1, 1, 0.125, {0.5, 0.875}, {0.25, 0.125}, {0.25, 0.125}},
        {"far from the wall, out of bounds", 1, -1, 0, 0.1, {0.5, 0.5}, {0.7, -0.3}, {0.5, -0.2}},
    };
    for (const Case& c : cases) {
        Ball ball = worldBall(c.center, c.velocity, 3, c.radius);
        ball.boundaryCollision(c.dim, c.side, c.wall);
        EXPECT_TRUE(sameVector(ball.center, c.center)) << c.what;
        // The last case shows that the clamp runs even without contact: (0.7, -0.3) becomes (0.5,
        // -0.2) far from the wall.
        EXPECT_TRUE(sameVector(ball.velocity, c.expectedVelocity)) << c.what;
        // A bounce would have replaced this spin, so the untouched 3 shows that none took place.
        EXPECT_EQ(ball.angularVelocity, 3.0) << c.what;
    }
}

TEST(BallTest, CornerBouncesOffBothWallsAndKeepsTheFloorsSpin) {
    // The ball overlaps the left wall and the floor at once and moves towards both.
    Ball ball = worldBall({0.05, 0.05}, {-0.3, -0.1}, 7);
    // The world's order: left, right, bottom, top.
    ball.boundaryCollision(0, -1, 0);
    // The right wall is far away, so this call changes nothing.
    ball.boundaryCollision(0, 1, 4.0 / 3);
    // The left wall has already turned the horizontal speed from -0.3 to 0.225, and the floor
    // takes its spin from that: -2.5 * 0.225 = -0.5625. This replaces the -0.25 left by the first
    // bounce, so the order of the calls decides the final spin.
    ball.boundaryCollision(1, -1, 0);
    ball.boundaryCollision(1, 1, 1);
    EXPECT_TRUE(near(ball.center, {0.1, 0.1}));
    EXPECT_TRUE(near(ball.velocity, {0.225, 0.075}));
    EXPECT_NEAR(ball.angularVelocity, -0.5625, tolerance);
}

TEST(BallTest, PelletHitPushesAlongTheLineOfCentresAndSpinsAcrossIt) {
    struct Case {
        const char* what;
        Vector2d pelletCenter, pelletVelocity, ballVelocity;
        double ballSpin;
        Vector2d expectedVelocity;
        double expectedSpin;
    } cases[] = {
        {"below, moving right: spin only", {0.5, 0.41}, {0.5, 0}, {0, 0}, 0, {0, 0}, 0.45},
        {"below, moving up: push only", {0.5, 0.41}, {0, 0.5}, {0, 0}, 0, {0, 0.1}, 0},
        {"below, moving away: pull", {0.5, 0.41}, {0, -0.5}, {0, 0}, 0, {0, -0.1}, 0},
        {"left, moving up", {0.41, 0.5}, {0, 0.5}, {0, 0}, 0, {0, 0}, -0.45},
        {"left, moving right", {0.41, 0.5}, {0.5, 0}, {0, 0}, 0, {0.1, 0}, 0},
        {"above, moving left", {0.5, 0.59}, {-0.5, 0}, {0, 0}, 0, {0, 0}, 0.45},
        {"right, moving up", {0.59, 0.5}, {0, 0.5}, {0, 0}, 0, {0, 0}, 0.45},
        // d = (0.06, 0.08): the pellet's (0.5, 0) splits into (0.18, 0.24) along, the rest across.
        {"oblique", {0.44, 0.42}, {0.5, 0}, {0, 0}, 0, {0.036, 0.048}, 0.4},
        {"the spin adds up", {0.5, 0.41}, {0.5, 0}, {0.125, -0.125}, 1, {0.125, -0.125}, 1.45},
        {"the push is clamped", {0.5, 0.41}, {0, 0.5}, {0, 0.45}, 0, {0, 0.5}, 0},
        // No line of centres: pushed along the pellet's own path, no spin.
        {"coincident centres", {0.5, 0.5}, {0.25, -0.5}, {0, 0}, 2, {0.05, -0.1}, 2},
        {"coincident centres, clamped", {0.5, 0.5}, {5, 0}, {0, 0}, 0, {0.5, 0}, 0},
    };
    for (const Case& c : cases) {
        Ball ball = worldBall({0.5, 0.5}, c.ballVelocity, c.ballSpin);
        ball.angle = 1;
        // The radii add up to 0.105 and the centres are at most 0.1 apart, so every case is a hit.
        Pellet pellet(c.pelletCenter, 0.005, c.pelletVelocity);
        EXPECT_TRUE(ball.hitByPellet(pellet)) << c.what;
        // With coincident centres the distance is 0, and dividing by it would give NaN or
        // infinity.
        EXPECT_TRUE(std::isfinite(ball.velocity.x) && std::isfinite(ball.velocity.y) &&
                    std::isfinite(ball.angularVelocity))
            << c.what;
        EXPECT_TRUE(near(ball.velocity, c.expectedVelocity)) << c.what;
        EXPECT_NEAR(ball.angularVelocity, c.expectedSpin, tolerance) << c.what;
        // A hit changes only velocity and spin. The ball is not moved out of the pellet.
        EXPECT_TRUE(sameVector(ball.center, {0.5, 0.5})) << c.what;
        EXPECT_EQ(ball.angle, 1.0) << c.what;
    }
}

// Contact is strict: centres exactly as far apart as the sum of the radii do not count. Both
// touching cases use exact binary fractions, such as 0.125 + 0.125 = 0.25, so the test sits right
// on the limit.
TEST(BallTest, PelletThatOnlyTouchesOrIsFarAwayChangesNothing) {
    struct Case {
        const char* what;
        double ballRadius;
        Vector2d pelletCenter;
        double pelletRadius;
    } cases[] = {
        {"touching", 0.125, {0.5, 0.25}, 0.125},
        {"touching sideways", 0.125, {0.875, 0.5}, 0.25},
        {"far away", 0.1, {0.9, 0.9}, 0.005},
    };
    for (const Case& c : cases) {
        // Out of bounds on purpose: a miss must not even clamp.
        Ball ball(c.ballRadius, {0.5, 0.5}, {0.7, 0.1}, 2, worldMin, worldMax);
        EXPECT_FALSE(ball.hitByPellet(Pellet(c.pelletCenter, c.pelletRadius, {0, 0.5}))) << c.what;
        EXPECT_TRUE(sameVector(ball.center, {0.5, 0.5})) << c.what;
        // A clamp would have cut the 0.7 to 0.5.
        EXPECT_TRUE(sameVector(ball.velocity, {0.7, 0.1})) << c.what;
        EXPECT_EQ(ball.angularVelocity, 2.0) << c.what;
    }
    // The least overlap beyond touching is a hit.
    Ball ball(0.125, {0.5, 0.5}, {0, 0}, 0, worldMin, worldMax);
    // One representable step above 0.25 brings the pellet's centre just closer than the 0.25 the
    // radii add up to.
    EXPECT_TRUE(ball.hitByPellet(Pellet({0.5, std::nextafter(0.25, 1.0)}, 0.125, {0, 0.5})));
}

}  // namespace
