/*
 * These tests cover the pellet's straight flight, edge test and drawing, and the cannon's sliding,
 * aiming, firing and drawing. The cannon's angle, in degrees, links its parts: aiming sets it, the
 * direction is derived from it, and the muzzle and the fired pellet follow from that direction.
 * Results that pass through trigonometry are compared with a tolerance, while clamped or untouched
 * values must match exactly. Drawing is checked against the recorder's shared log, reset before
 * each case.
 */
#include "Cannon.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "GLRecorder.h"

namespace {

// cos, sin and atan2 come from the platform's library, which may differ in the last bits.
const double libm = 1e-15;
// Degrees are atan2 times 180/pi: the same last-bit freedom, scaled up.
const double degreeTolerance = 1e-12;

// The width of a canvas of height 1 in a window of 4 to 3. It has no exact binary form, so the
// edge cases reuse this constant rather than a rounded decimal.
const double canvasWidth = 4.0 / 3;

testing::AssertionResult near(const Vector2d& actual, const Vector2d& expected,
                              double tolerance = libm) {
    if (std::fabs(actual.x - expected.x) <= tolerance &&
        std::fabs(actual.y - expected.y) <= tolerance) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << std::setprecision(17) << actual << " is not " << expected;
}

// Plain equality: unlike a bitwise comparison it takes -0 and +0 as the same, and it fails on NaN.
testing::AssertionResult equal(const Vector2d& actual, const Vector2d& expected) {
    if (actual.x == expected.x && actual.y == expected.y) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << std::setprecision(17) << actual << " is not " << expected;
}

using recorder::gl;
using recorder::trace;

// The new centre is the old one plus velocity times step, with no gravity: (0.25, 0.5) at (-0.5,
// 0.25) for 0.5 reaches (0, 0.625).
TEST(PelletTest, MoveIsOneStepAtConstantVelocity) {
    struct Case {
        Vector2d center, velocity;
        double dt;
        Vector2d expected;
    } cases[] = {
        {{0.5, 0.1}, {0, 0.5}, 2, {0.5, 1.1}},
        {{0.5, 0.1}, {0, 0.5}, 0, {0.5, 0.1}},
        {{0.25, 0.5}, {-0.5, 0.25}, 0.5, {0, 0.625}},
    };
    for (const Case& c : cases) {
        Pellet pellet(c.center, 0.005, c.velocity);
        pellet.move(c.dt);
        EXPECT_TRUE(near(pellet.center, c.expected, 1e-15)) << c.dt;
        EXPECT_TRUE(equal(pellet.velocity, c.velocity));
        EXPECT_EQ(pellet.radius, 0.005);
    }
}

// The edges themselves count as outside, and the pellet's radius plays no part. The neighbouring
// doubles from nextafter pin the limit to the last bit. The second rectangle has different x and y
// limits, so mixing up the axes shows: y = 0.2 is inside although it is less than the lower x of
// 0.25.
TEST(PelletTest, CentreOnOrBeyondAnEdgeCollidesAndInsideDoesNot) {
    const Vector2d origin(0, 0);
    const Vector2d canvas(canvasWidth, 1);
    const Vector2d low(0.25, 0.125);
    const Vector2d high(0.75, 0.875);
    struct Case {
        const char* what;
        Vector2d lower, upper, center;
        bool expected;
    } cases[] = {
        {"on the left edge", origin, canvas, {0, 0.5}, true},
        {"on the right edge", origin, canvas, {canvasWidth, 0.5}, true},
        {"on the bottom edge", origin, canvas, {0.5, 0}, true},
        {"on the top edge", origin, canvas, {0.5, 1}, true},
        // The pellet's disc straddles the edge here; only the centre counts.
        {"least inside the left", origin, canvas, {std::nextafter(0.0, 1.0), 0.5}, false},
        {"least inside the right", origin, canvas, {std::nextafter(canvasWidth, 0.0), 0.5}, false},
        {"least inside the bottom", origin, canvas, {0.5, std::nextafter(0.0, 1.0)}, false},
        {"least inside the top", origin, canvas, {0.5, std::nextafter(1.0, 0.0)}, false},
        {"the middle", origin, canvas, {canvasWidth / 2, 0.5}, false},
        {"above the top", origin, canvas, {0.5, 1.2}, true},
        {"beyond the left", origin, canvas, {-0.1, 0.5}, true},
        {"beyond the right", origin, canvas, {2, 0.5}, true},
        {"below the bottom", origin, canvas, {0.5, -0.1}, true},
        {"on an edge of another rectangle: left", low, high, {0.25, 0.5}, true},
        {"right", low, high, {0.75, 0.5}, true},
        {"bottom", low, high, {0.5, 0.125}, true},
        {"top", low, high, {0.5, 0.875}, true},
        {"inside it, y below lower.x", low, high, {0.5, 0.2}, false},
        {"inside it, y above upper.x", low, high, {0.3, 0.8}, false},
    };
    for (const Case& c : cases) {
        Pellet pellet(c.center, 0.005, {0.25, -0.5});
        EXPECT_EQ(pellet.boundaryCollision(c.lower, c.upper), c.expected) << c.what;
        // The test only answers. It neither pushes the pellet back nor turns it, so removing it is
        // left to the caller.
        EXPECT_TRUE(equal(pellet.center, c.center)) << c.what;
        EXPECT_TRUE(equal(pellet.velocity, {0.25, -0.5})) << c.what;
    }
}

// The colour is set before the matrix is pushed and is not restored by the pop, so green is still
// current at the end.
TEST(PelletTest, DrawIssuesAGreenDiscInOneBalancedFrame) {
    struct Case {
        Vector2d center;
        double radius;
    } cases[] = {{{0.3, 0.7}, 0.005}, {{1.25, 0.125}, 0.25}};
    for (const Case& c : cases) {
        recorder::reset();
        Pellet(c.center, c.radius, {0, 0.5}).draw();
        EXPECT_EQ(trace(), (std::vector<std::string>{
                               gl("glColor3f", {0, 1, 0}),
                               gl("glPushMatrix", {}),
                               gl("glTranslatef", {c.center.x, c.center.y, 0}),
                               gl("glScalef", {c.radius, c.radius, 0}),
                               "drawCircle(8)",
                               gl("glPopMatrix", {}),
                           }));
        EXPECT_EQ(recorder::currentColor(), (std::vector<double>{0, 1, 0}));
        EXPECT_EQ(recorder::matrixDepth(), 0);
    }
}

TEST(CannonTest, MoveKeepsThePivotWithinZeroAndMaxX) {
    struct Case {
        const char* what;
        // Expected values are written as sums, such as 0.5 + 0.02, so that they round just as the
        // cannon's own addition does and can be compared exactly.
        double x, dx, maxX, expected;
    } cases[] = {
        {"an ordinary step", 0.5, 0.02, 1, 0.5 + 0.02},
        {"past 0", 0.01, -0.02, 1, 0},
        {"at 0, pushed further", 0, -0.02, 1, 0},
        {"past maxX", canvasWidth - 0.01, 0.02, canvasWidth, canvasWidth},
        {"at maxX, no step", canvasWidth, 0, canvasWidth, canvasWidth},
        {"onto 0", 0.5, -0.5, 1, 0},
        {"onto maxX", 0.5, 0.5, 1, 1},
        // A canvas narrower than the pivot's x: the next move puts it on maxX either way.
        {"beyond maxX, moved left", 0.5, -0.02, 0.4, 0.4},
        {"beyond maxX, moved right", 0.5, 0.02, 0.4, 0.4},
        {"beyond maxX, moved back inside", 0.5, -0.02, 0.49, 0.5 - 0.02},
        {"the low end is tested first", 0.5, -1, -1, 0},
    };
    for (const Case& c : cases) {
        Cannon cannon({c.x, 0.125}, 0.1, 0.025, 33);
        cannon.move(c.dx, c.maxX);
        EXPECT_EQ(cannon.center.x, c.expected) << c.what;
        EXPECT_EQ(cannon.center.y, 0.125) << c.what;
        EXPECT_EQ(cannon.angle, 33.0) << c.what;
    }
}

// The angle is kept only when the target is less than 0.000001 from the pivot on both axes. A
// difference of exactly that size on one axis already aims. Elsewhere the result is the atan2
// angle in degrees, so down and to the left is -135 rather than 225.
TEST(CannonTest, SetAngleAimsAtTheTargetOutsideTheDeadZone) {
    struct Case {
        const char* what;
        Vector2d pivot, target;
        double expected;
    } cases[] = {
        // The x difference is 0 here, inside the dead zone: one coordinate alone is not enough.
        {"straight up", {0.5, 0}, {0.5, 0.5}, 90},
        {"up and right", {0.5, 0}, {0.8, 0.3}, 45},
        {"level to the left", {0.5, 0}, {0.2, 0}, 180},
        {"straight down", {0.5, 0}, {0.5, -0.5}, -90},
        {"down and left", {0.5, 0}, {0.2, -0.3}, -135},
        {"within the dead zone", {0.5, 0.25}, {0.5000005, 0.2500005}, 33},
        {"within it, the other way", {0, 0}, {-0.0000005, 0.0000005}, 33},
        {"at the threshold right", {0, 0}, {0.000001, 0}, 0},
        {"at the threshold up", {0, 0}, {0, 0.000001}, 90},
        {"at the threshold left", {0, 0}, {-0.000001, 0}, 180},
        {"at the threshold down", {0, 0}, {0, -0.000001}, -90},
    };
    for (const Case& c : cases) {
        // The starting angle of 33 is not the direction of any target in the table, so finding it
        // afterwards means that the angle was left alone.
        Cannon cannon(c.pivot, 0.1, 0.025, 33);
        cannon.setAngle(c.target);
        EXPECT_NEAR(cannon.angle, c.expected, degreeTolerance) << c.what;
        EXPECT_TRUE(equal(cannon.center, c.pivot)) << c.what;
    }
}

// The direction is the cosine and sine of the angle. The muzzle lies one barrel length along it
// from the pivot, and the pellet starts there with the direction times its speed. At 0 degrees
// that puts the muzzle at (0.75, 0.125) and gives a velocity of (2, 0).
TEST(CannonTest, DirectionMuzzleAndShotFollowTheBarrel) {
    struct Case {
        // The tiny values at quarter turns are what the functions return for a rounded pi. The
        // angle of 450 checks that more than a full turn is accepted.
        double angle, cos, sin;
    } cases[] = {
        {0, 1, 0},
        {90, 6.123233995736766e-17, 1},
        {180, -1, 1.2246467991473532e-16},
        {-90, 6.123233995736766e-17, -1},
        {45, 0.7071067811865476, 0.7071067811865475},
        {30, 0.8660254037844387, 0.49999999999999994},
        {-135, -0.7071067811865475, -0.7071067811865476},
        {450, 3.061616997868383e-16, 1},
    };
    const Vector2d pivot(0.25, 0.125);
    for (const Case& c : cases) {
        const Cannon cannon(pivot, 0.5, 0.025, c.angle);
        Vector2d along(c.cos, c.sin);
        EXPECT_TRUE(near(cannon.direction(), along)) << c.angle;
        EXPECT_TRUE(near(cannon.firingPoint(), pivot + along * 0.5)) << c.angle;
        Pellet pellet = cannon.shoot(0.005, 2);
        EXPECT_TRUE(near(pellet.center, pivot + along * 0.5)) << c.angle;
        EXPECT_EQ(pellet.radius, 0.005) << c.angle;
        // Multiplying by the speed of 2 doubles any error in the direction, so the tolerance is
        // doubled as well.
        EXPECT_TRUE(near(pellet.velocity, along * 2, 2 * libm)) << c.angle;
        EXPECT_TRUE(equal(cannon.center, pivot)) << c.angle;
        // Firing leaves the cannon as it was, so one cannon can shoot repeatedly.
        EXPECT_EQ(cannon.angle, c.angle);
    }
}

TEST(CannonTest, TheWorldsCannonFiresFromItsMuzzleStraightUp) {
    const Cannon cannon({0.5, 0}, 0.1, 0.025, 90);
    // Not exactly (0, 1): 90 degrees in radians is not exactly pi/2.
    Vector2d d = cannon.direction();
    EXPECT_NEAR(d.x, 6.123233995736766e-17, libm);
    // The tolerance above is wider than the value itself and would accept 0, so this line is what
    // rules it out.
    EXPECT_NE(d.x, 0.0);
    EXPECT_EQ(d.y, 1.0);
    // The muzzle and the pellet's vertical speed come out exact.
    EXPECT_TRUE(equal(cannon.firingPoint(), {0.5, 0.1}));
    // The sideways offset at the muzzle, about 6e-18, is lost when added to 0.5. The pellet's
    // sideways speed has nothing to be added to, so about 3e-17 of it remains.
    Pellet pellet = cannon.shoot(0.005, 0.5);
    EXPECT_TRUE(equal(pellet.center, {0.5, 0.1}));
    EXPECT_EQ(pellet.radius, 0.005);
    EXPECT_NEAR(pellet.velocity.x, 3.061616997868383e-17, libm);
    EXPECT_EQ(pellet.velocity.y, 0.5);
}

// The translation comes before the rotation, so the barrel turns about its pivot. The rectangle
// starts at the pivot and is centred on the barrel's axis: a width of 0.025 spans -0.0125 to
// 0.0125. The angle is passed on unconverted, as it is already in degrees.
TEST(CannonTest, DrawIssuesARedBarrelInOneBalancedFrame) {
    struct Case {
        Vector2d center;
        double length, width, angle;
    } cases[] = {
        {{0.5, 0}, 0.1, 0.025, 90},
        {{1.25, 0.125}, 0.2, 0.05, -37.5},
    };
    for (const Case& c : cases) {
        recorder::reset();
        Cannon(c.center, c.length, c.width, c.angle).draw();
        EXPECT_EQ(trace(), (std::vector<std::string>{
                               gl("glColor3f", {1, 0, 0}),
                               gl("glPushMatrix", {}),
                               gl("glTranslatef", {c.center.x, c.center.y, 0}),
                               gl("glRotatef", {c.angle, 0, 0, 1}),
                               gl("glRectf", {0, -c.width / 2, c.length, c.width / 2}),
                               gl("glPopMatrix", {}),
                           }));
        EXPECT_EQ(recorder::currentColor(), (std::vector<double>{1, 0, 0}));
        EXPECT_EQ(recorder::matrixDepth(), 0);
    }
}

}  // namespace
