/*
 * Checks that Convert::to_interval squeezes any float into a bounded interval along an arctangent:
 * zero lands at the midpoint, and large values of either sign approach the bounds without reaching
 * them. Convert::from_interval undoes the mapping, and it throws std::invalid_argument when the
 * bounds have no width.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "utils/convert.h"
#include "utils/intervals.h"

namespace convert_interval_test {

namespace {

using Bounds = Intrvl<float>;

TEST(ConvertInterval, MapsTheRealLineIntoTheBounds)
{
    const Bounds b{0.0f, 10.0f};
    // Zero maps to the midpoint because (atan(0) + pi/2) / pi is one half of the width, here 0 +
    // 0.5 * 10.
    EXPECT_EQ(Convert::to_interval(0.0f, b), 5.0f);
    // atan(1) = pi/4, three quarters of the way.
    EXPECT_EQ(Convert::to_interval(1.0f, b), 7.5f);
    EXPECT_EQ(Convert::to_interval(-1.0f, Bounds(-4.0f, 4.0f)), -2.0f);
    float previous = 5.0f;
    // The curve flattens toward the upper bound, so each larger input must still give a larger
    // result that stays below 10.
    for (float x : {10.0f, 100.0f, 1000.0f, 10000.0f}) {
        const float y = Convert::to_interval(x, b);
        EXPECT_GT(y, previous) << x;
        EXPECT_LT(y, 10.0f) << x;
        previous = y;
    }
    for (float x : {-10.0f, -1000.0f, -10000.0f}) {
        const float y = Convert::to_interval(x, b);
        EXPECT_GT(y, 0.0f) << x;
        EXPECT_LT(y, 5.0f) << x;
    }
}

TEST(ConvertInterval, UsesItsOwnConstantsForPi)
{
    // With full-precision pi, atan(-1e30) + pi/2 is 0 and the result 0; the
    // stored constants leave (1.570796327 - pi/2) / 3.141592654 of the width.
    const double expected = (1.570796327 - 1.5707963267948966) / 3.141592654 * 1e6;
    // An input this far down gives atan close to -pi/2, so the result depends on how closely the
    // stored half-pi matches full-precision pi/2.
    EXPECT_NEAR(Convert::to_interval(-1e30f, Bounds(0.0f, 1e6f)), expected, 1e-9);
    EXPECT_GT(expected, 6.5e-5);
}

TEST(ConvertInterval, FromIntervalIsTheInverse)
{
    const Bounds b{0.0f, 10.0f};
    EXPECT_EQ(Convert::from_interval(5.0f, b), 0.0f);
    EXPECT_NEAR(Convert::from_interval(7.5f, b), 1.0f, 1e-6);
    const Bounds w{-3.0f, 12.0f};
    for (float x : {-20.0f, -2.0f, -0.3f, 0.0f, 0.7f, 4.0f, 15.0f}) {
        const float y = Convert::to_interval(x, w);
        // The tolerance grows with 1 + x*x because dy/dx = width / (pi * (1 + x*x)). A small float
        // error in y becomes a larger error in x further out; at x = 20 the allowance is about
        // 4e-3.
        EXPECT_NEAR(Convert::from_interval(y, w), x, 1e-5 * (1 + x * x)) << x;
    }
}

TEST(ConvertInterval, EmptyBoundsCannotBeInverted)
{
    // With zero width, to_interval returns the lower bound. Only the inverse, which divides by the
    // width, refuses it.
    EXPECT_EQ(Convert::to_interval(3.0f, Bounds(2.0f, 2.0f)), 2.0f);
    try {
        Convert::from_interval(2.0f, Bounds(2.0f, 2.0f));
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "float Convert::from_interval(const float&, const Intrvl<float>&)");
    }
}

}  // namespace

}  // namespace convert_interval_test
