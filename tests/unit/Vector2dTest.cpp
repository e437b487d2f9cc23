/*
 * Pins down the arithmetic, projection, normalization and printing of Vector2d, including the
 * results for zero vectors and NaN. Most tests run a table of inputs with the expected components
 * written out. Exact comparison is used where the results have no rounding, and EXPECT_DOUBLE_EQ
 * where a few last-place units may differ.
 */
#include "Vector2d.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

namespace {

// NaN equals nothing, itself included, so the tests look for it with std::isnan and not EXPECT_EQ.
const double NaN = std::numeric_limits<double>::quiet_NaN();

TEST(Vector2d, ConstructsZeroOrGivenComponents) {
    Vector2d zero;
    EXPECT_EQ(zero.x, 0.0);
    EXPECT_EQ(zero.y, 0.0);
    Vector2d v(2.5, -3);
    Vector2d copy(v);
    EXPECT_EQ(copy.x, 2.5);
    EXPECT_EQ(copy.y, -3.0);
}

TEST(Vector2d, ArithmeticOperators) {
    Vector2d a(1, 2), b(3, -5);
    struct Case {
        Vector2d got;
        double x, y;
    } cases[] = {
        {a + b, 4, -3}, {a - b, -2, 7}, {-a, -1, -2}, {a * 3, 3, 6}, {b / 2, 1.5, -2.5},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.got.x, c.x);
        EXPECT_EQ(c.got.y, c.y);
    }
    // The value operators leave their operands alone.
    EXPECT_EQ(a.x, 1);
    EXPECT_EQ(b.y, -5);
}

TEST(Vector2d, CompoundAssignmentsReturnTheVectorItself) {
    Vector2d v(1, 2);
    // Comparing addresses shows that each operator returns a reference to v and not a copy, which
    // the chain further down relies on.
    EXPECT_EQ(&(v += Vector2d(1, 1)), &v);
    EXPECT_EQ(&(v -= Vector2d(0, 1)), &v);
    EXPECT_EQ(&(v *= 3), &v);
    EXPECT_EQ(&(v /= 2), &v);
    // From (1, 2) the steps give (2, 3), (2, 2), (6, 6) and (3, 3).
    EXPECT_EQ(v.x, 3.0);
    EXPECT_EQ(v.y, 3.0);
    // A chain changes the one vector.
    (v *= 2) += Vector2d(1, 0);
    EXPECT_EQ(v.x, 7.0);
    EXPECT_EQ(v.y, 6.0);
    Vector2d w;
    EXPECT_EQ(&(w = v), &w);
    EXPECT_EQ(w.x, 7.0);
}

TEST(Vector2d, LengthAndDot) {
    EXPECT_EQ(Vector2d(3, 4).length(), 5.0);
    EXPECT_EQ(Vector2d::dot(Vector2d(1, 2), Vector2d(3, 4)), 11.0);
}

TEST(Vector2d, DivisionByZeroFollowsIeee) {
    // 1 / 0.0 is infinite, while 0 / 0.0 is NaN.
    Vector2d v = Vector2d(1, 0) / 0.0;
    EXPECT_TRUE(std::isinf(v.x));
    EXPECT_TRUE(std::isnan(v.y));
}

TEST(Vector2d, Projections) {
    struct Case {
        // In each row par + orth gives back u. For (1, 0) on (1, 1) the factor is dot(u, v) /
        // dot(v, v) = 1 / 2, hence (0.5, 0.5). In the last row v points the opposite way, which
        // leaves the projection unchanged.
        Vector2d u, v, par, orth;
    } cases[] = {
        {{2, 3}, {5, 0}, {2, 0}, {0, 3}},
        {{1, 0}, {1, 1}, {0.5, 0.5}, {0.5, -0.5}},
        {{0, 2}, {0, -7}, {0, 2}, {0, 0}},
    };
    for (const Case& c : cases) {
        Vector2d par = Vector2d::parProject(c.u, c.v);
        Vector2d orth = Vector2d::orthProject(c.u, c.v);
        EXPECT_DOUBLE_EQ(par.x, c.par.x);
        EXPECT_DOUBLE_EQ(par.y, c.par.y);
        EXPECT_DOUBLE_EQ(orth.x, c.orth.x);
        EXPECT_DOUBLE_EQ(orth.y, c.orth.y);
    }
}

TEST(Vector2d, ProjectionOnZeroVectorIsNaN) {
    Vector2d par = Vector2d::parProject(Vector2d(1, 2), Vector2d(0, 0));
    Vector2d orth = Vector2d::orthProject(Vector2d(1, 2), Vector2d(0, 0));
    EXPECT_TRUE(std::isnan(par.x) && std::isnan(par.y));
    EXPECT_TRUE(std::isnan(orth.x) && std::isnan(orth.y));
}

TEST(Vector2d, NormalizeBothForms) {
    struct Case {
        // A zero vector has no direction and becomes (1, 0), also when a zero is negative, as -0.0
        // == 0. Otherwise both components are divided by the length: (3, -4) / 5.
        Vector2d in;
        double x, y;
    } cases[] = {
        {{3, -4}, 0.6, -0.8},
        {{0, 0}, 1, 0},
        {{-0.0, 0}, 1, 0},
        {{0, -2}, 0, -1},
    };
    for (const Case& c : cases) {
        Vector2d copy = Vector2d::normalize(c.in);
        EXPECT_DOUBLE_EQ(copy.x, c.x);
        EXPECT_DOUBLE_EQ(copy.y, c.y);
        Vector2d inPlace = c.in;
        inPlace.normalize();
        // The static and the in-place form must agree exactly, not just within rounding.
        EXPECT_EQ(inPlace.x, copy.x);
        EXPECT_EQ(inPlace.y, copy.y);
    }
    Vector2d arg(3, -4);
    Vector2d::normalize(arg);
    EXPECT_EQ(arg.x, 3.0);
    EXPECT_EQ(arg.y, -4.0);
}

TEST(Vector2d, NormalizeOfNaNIsNaNNotTheDefaultDirection) {
    // One NaN component makes the length NaN, so both results are NaN; the fallback (1, 0) is for
    // zero vectors alone.
    Vector2d copy = Vector2d::normalize(Vector2d(NaN, 1));
    EXPECT_TRUE(std::isnan(copy.x) && std::isnan(copy.y));
    Vector2d v(1, NaN);
    v.normalize();
    EXPECT_TRUE(std::isnan(v.x) && std::isnan(v.y));
}

TEST(Vector2d, StreamOutput) {
    std::ostringstream out;
    out << Vector2d(0.5, -2);
    EXPECT_EQ(out.str(), "(0.5, -2)");
    std::ostringstream third;
    // A stream prints six significant digits by default.
    third << Vector2d(1.0 / 3, 0);
    EXPECT_EQ(third.str(), "(0.333333, 0)");
    // The stream's own settings apply; the operator sets none.
    std::ostringstream precise;
    precise.precision(3);
    precise << Vector2d(1.0 / 3, 2) << "|";
    EXPECT_EQ(precise.str(), "(0.333, 2)|");
}

}  // namespace
