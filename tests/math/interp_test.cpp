/*
 * Tests Interp::Linear and Interp::Spline. Both hold their x and y tables by reference, find the
 * bracket around a query, and evaluate inside it. A search bisects the table unless the previous
 * search left the flag that lets it hunt outward from the remembered bracket. The probe structs
 * expose that protected search state and the spline's second derivatives. Descending tables,
 * extrapolation past either end, zero-width brackets, and tables too small to search are each
 * checked.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "math/Interp.h"
#include "support/thrown.h"

namespace interp_test {

namespace {

using V = std::vector<float>;
// Passed as an end slope, it asks for a natural end, with second derivative zero there.
const double inf = std::numeric_limits<double>::infinity();

// Opens the search memory and the second derivatives to the tests.
struct LinearProbe : Interp::Linear {
    using Interp::Linear::Linear;
    // saved() is the bracket found by the last search, corr() is the flag that lets the next
    // search hunt from it, and win() is how far away a bracket may lie and still count as close.
    int saved() const { return saved_index; }
    int corr() const { return correlated; }
    int win() const { return window; }
};

struct SplineProbe : Interp::Spline {
    using Interp::Spline::Spline;
    const std::vector<double>& second() const { return y2; }
};

static_assert(std::is_constructible_v<Interp::Linear, const V&, const V&>);
// The table is kept by address: a temporary would leave it dangling.
static_assert(!std::is_constructible_v<Interp::Linear, V, const V&>);
static_assert(!std::is_constructible_v<Interp::Linear, const V&, V>);
static_assert(!std::is_constructible_v<Interp::Spline, V, V, double, double>);

template <typename Fn>
std::string runtime_text(Fn fn)
{
    // Returns the what() text of a std::runtime_error thrown by fn.
    return thrown_text<std::runtime_error>(fn);
}

TEST(InterpWindow, FourthRootOfTheSizeAtLeastOne)
{
    // The window is the fourth root of the size, rounded down but at least 1: 81 gives 3 and 10000
    // gives 10.
    const std::pair<int, int> cases[] = {{0, 1},  {1, 1},  {2, 1},  {15, 1},
                                         {16, 2}, {80, 2}, {81, 3}, {10000, 10}};
    for (const auto& [n, window] : cases) {
        // Only the sizes matter here, so tables of zeros suffice.
        const V x(static_cast<std::size_t>(n)), y(static_cast<std::size_t>(n));
        EXPECT_EQ(LinearProbe(x, y).win(), window) << n;
    }
}

TEST(InterpLinear, BracketsAndValuesInsideAndOutsideTheTable)
{
    const V x = {0, 1, 3, 6}, y = {0, 2, 2, -4};
    struct Case {
        double q;
        int bracket;
        double value;
    };
    // Outside the table the end bracket is extended as a line. At q = 7 the line through (3, 2)
    // and (6, -4) has slope -2, giving -6. A query on an interior abscissa, q = 1, takes the
    // bracket to its right.
    const Case cases[] = {
        {0, 0, 0},     {0.5, 0, 1}, {1, 1, 2},  {2, 1, 2},  {4.5, 2, -1},
        {6, 2, -4},    {-1, 0, -2}, {7, 2, -6}, {5.99, 2, -3.98},
    };
    for (const Case& c : cases) {
        Interp::Linear lin(x, y);
        EXPECT_EQ(lin.locate(c.q), c.bracket) << c.q;
        // A fresh object, so the value does not depend on the bracket left by locate.
        Interp::Linear fresh(x, y);
        EXPECT_NEAR(fresh.interp(static_cast<float>(c.q)), c.value, 1e-5) << c.q;
    }
    // On the last abscissa the value is the last ordinate, exactly.
    const V x2 = {0.1f, 0.7f, 2.3f}, y2 = {1.3f, -0.7f, 9.1f};
    Interp::Linear lin(x2, y2);
    // Exact equality: at a table point the result equals the ordinate with no interpolation error.
    EXPECT_EQ(lin.interp(2.3f), static_cast<double>(9.1f));
    EXPECT_EQ(lin.interp(0.1f), static_cast<double>(1.3f));
}

TEST(InterpLinear, EqualAbscissasGiveTheLeftOrdinate)
{
    const V x = {0, 1, 1}, y = {0, 5, 7};
    Interp::Linear lin(x, y);
    // The query lies past the end in the zero-width last bracket. The left ordinate is returned,
    // with no division by the zero width.
    EXPECT_EQ(lin.interp(5.0f), 5.0);
    EXPECT_EQ(lin.rawinterp(1, 1.0), 5.0);
}

TEST(InterpBase, TooSmallTablesAreRefused)
{
    for (const V& x : {V{}, V{1.0f}}) {
        LinearProbe lin(x, x);
        EXPECT_EQ(runtime_text([&] { lin.interp(1.0f); }), "Base::locate()");
        EXPECT_EQ(runtime_text([&] { lin.hunt(1.0); }), "Base::hunt()");
        // A refused search leaves the remembered bracket and the hunt flag at 0.
        EXPECT_EQ(lin.saved(), 0);
        EXPECT_EQ(lin.corr(), 0);
        // One point fixes no cubic: refused when built, not when evaluated.
        EXPECT_EQ(runtime_text([&] { Interp::Spline s(x, x, inf, inf); }), "Spline::Spline()");
    }
    // Fewer ordinates than abscissas would be read past their end.
    const V x = {0, 1, 2}, y = {0, 1};
    EXPECT_EQ(runtime_text([&] { Interp::Linear l(x, y); }), "Linear::Linear()");
    EXPECT_EQ(runtime_text([&] { Interp::Spline s(x, y, 0, 0); }), "Spline::Spline()");

    const V full = {0, 1, 2};
    Interp::Linear lin(x, full);
    // With three points the last bracket is 1, so bracket 2 would read past the end, and -1 is
    // below the start.
    EXPECT_THROW(lin.rawinterp(2, 1.0), std::out_of_range);
    EXPECT_THROW(lin.rawinterp(-1, 1.0), std::out_of_range);
}

TEST(InterpSearch, CloseQueriesHuntAndFarJumpsBisect)
{
    V x(16), y(16);
    for (int i = 0; i < 16; ++i) {
        x[static_cast<std::size_t>(i)] = static_cast<float>(i);
        y[static_cast<std::size_t>(i)] = static_cast<float>(i * i);
    }
    LinearProbe lin(x, y);
    // Sixteen points give a window of 2.
    ASSERT_EQ(lin.win(), 2);
    // Stepping through the table: the first query bisects, every later one
    // finds its bracket next to the previous one.
    for (int i = 0; i < 15; ++i) {
        // The midpoint between i^2 and (i+1)^2 is i^2 + i + 0.5, exactly as a double.
        EXPECT_DOUBLE_EQ(lin.interp(static_cast<float>(i) + 0.5f), i * i + i + 0.5) << i;
        EXPECT_EQ(lin.saved(), i);
        EXPECT_EQ(lin.corr(), 1) << i;
    }
    lin.interp(2.5f); // 12 brackets back: too far
    EXPECT_EQ(lin.saved(), 2);
    EXPECT_EQ(lin.corr(), 0);
    lin.interp(4.5f); // within the window again
    EXPECT_EQ(lin.saved(), 4);
    EXPECT_EQ(lin.corr(), 1);
    // From bracket 4 to bracket 7 is three steps, more than the window, so the hunt flag drops
    // again.
    lin.interp(7.5f); // three brackets: beyond a window of 2
    EXPECT_EQ(lin.corr(), 0);
}

// From any remembered bracket, hunting finds the bracket bisection finds.
TEST(InterpSearch, HuntAgreesWithLocateOnMonotonicTables)
{
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> gap(0.01f, 3.0f);
    for (int round = 0; round < 60; ++round) {
        const int n = 2 + static_cast<int>(rng() % 300);
        V x(static_cast<std::size_t>(n)), y(static_cast<std::size_t>(n), 0.0f);
        // Every gap is positive, so the table is strictly increasing; odd rounds reverse it to
        // test descending tables.
        float at = -50.0f;
        for (float& v : x)
            v = (at += gap(rng));
        if (round % 2)
            std::reverse(x.begin(), x.end());
        const float lo = std::min(x.front(), x.back()) - 5.0f;
        const float hi = std::max(x.front(), x.back()) + 5.0f;
        std::uniform_real_distribution<float> query(lo, hi);
        for (int k = 0; k < 200; ++k) {
            // Some starting points and queries are exact abscissas, the ties where hunt and locate
            // could most easily disagree.
            const double before = (k % 5 == 0) ? static_cast<double>(x[rng() % x.size()]) : query(rng);
            const double q = (k % 7 == 0) ? static_cast<double>(x[rng() % x.size()]) : query(rng);
            // Both objects are new and are given the same first search, so they hold the same
            // state before the compared call.
            LinearProbe hunter(x, y), bisector(x, y);
            hunter.locate(before);
            bisector.locate(before);
            const int hunted = hunter.hunt(q);
            const int located = bisector.locate(q);
            ASSERT_EQ(hunted, located) << "n " << n << " from " << before << " to " << q;
            ASSERT_EQ(hunter.saved(), bisector.saved());
            ASSERT_EQ(hunter.corr(), bisector.corr());
        }
    }
}

TEST(InterpSpline, NaturalSplineThroughThreePoints)
{
    const V x = {0, 1, 2}, y = {0, 1, 0};
    SplineProbe s(x, y, inf, inf);
    ASSERT_EQ(s.second().size(), 3u);
    EXPECT_DOUBLE_EQ(s.second()[0], 0.0);
    // With unit spacing: (1/6)y2[0] + (2/3)y2[1] + (1/6)y2[2] = (0 - 1) - (1 - 0) = -2, and with
    // natural ends y2[1] = -3.
    EXPECT_DOUBLE_EQ(s.second()[1], -3.0);
    EXPECT_DOUBLE_EQ(s.second()[2], 0.0);
    // At 0.5 the linear part is 0.5, and the cubic term adds (0.125 - 0.5)/6 * (-3) = 0.1875,
    // giving 0.6875.
    EXPECT_DOUBLE_EQ(s.interp(0.5f), 0.6875);
    EXPECT_DOUBLE_EQ(s.interp(1.5f), 0.6875);
    EXPECT_DOUBLE_EQ(s.interp(1.0f), 1.0);
    EXPECT_DOUBLE_EQ(s.interp(2.0f), 0.0);

    // Any slope above 9.9e98 means natural.
    SplineProbe big(x, y, 1e99, 1e99);
    EXPECT_EQ(big.second(), s.second());
}

TEST(InterpSpline, NaturalEndsAndStraightData)
{
    const V x = {0, 0.5f, 2, 3, 7, 8}, y = {1, 2, 5, 7, 15, 17}; // y = 2x + 1
    SplineProbe s(x, y, inf, inf);
    for (double d : s.second())
        EXPECT_NEAR(d, 0.0, 1e-12);
    // The queries include points past both ends; a spline with zero second derivatives
    // extrapolates along the same line.
    for (float q : {-1.0f, 0.25f, 2.5f, 6.0f, 9.0f})
        EXPECT_NEAR(s.interp(q), 2.0 * q + 1.0, 1e-9) << q;

    const V wx = {0, 1, 2.5f, 3, 5}, wy = {3, -1, 4, 0, 2};
    SplineProbe wavy(wx, wy, inf, inf);
    EXPECT_DOUBLE_EQ(wavy.second().front(), 0.0);
    EXPECT_DOUBLE_EQ(wavy.second().back(), 0.0);
    for (std::size_t i = 0; i < wx.size(); ++i)
        EXPECT_NEAR(wavy.interp(wx[i]), wy[i], 1e-12) << i;
}

TEST(InterpSpline, ClampedEndsFollowTheGivenSlopes)
{
    // f(x) = x^3 - 2x^2 + 3x + 1, with f'(0) = 3 and f'(6) = 87: a spline
    // clamped to the true end slopes is the cubic itself.
    const V x = {0, 1, 3, 4, 6}, y = {1, 3, 19, 45, 163};
    Interp::Spline s(x, y, 3.0, 87.0);
    for (double q = -1.0; q <= 7.0; q += 0.125) {
        const double f = q * q * q - 2 * q * q + 3 * q + 1;
        EXPECT_NEAR(s.interp(static_cast<float>(q)), f, 1e-9) << q;
    }

    // Two points with slope 1 at both ends: 2x^3 - 3x^2 + x.
    const V x2 = {0, 1}, y2 = {0, 0};
    Interp::Spline two(x2, y2, 1.0, 1.0);
    // 2/64 - 3/16 + 1/4 = 0.09375.
    EXPECT_NEAR(two.interp(0.25f), 0.09375, 1e-12);
    EXPECT_NEAR(two.interp(0.5f), 0.0, 1e-12);

    // Flat ends: the slope at both ends is 0.
    const V fx = {0, 1, 2, 4}, fy = {0, 3, 1, 2};
    Interp::Spline flat(fx, fy, 0.0, 0.0);
    const float e = 1.0f / 1024.0f;
    for (float end : {0.0f, 4.0f}) {
        // e is a power of two, so end ± e is exact in float, and the central difference estimates
        // the end slope.
        const double slope = (flat.interp(end + e) - flat.interp(end - e)) / (2.0 * e);
        EXPECT_NEAR(slope, 0.0, 1e-4) << end;
    }
    Interp::Spline natural_end(fx, fy, inf, inf);
    const double natural_slope = (natural_end.interp(e) - natural_end.interp(-e)) / (2.0 * e);
    // Without the clamp the same data leaves a clearly nonzero end slope, so the flat result above
    // comes from the given slopes.
    EXPECT_GT(std::abs(natural_slope), 0.1);
}

TEST(InterpSpline, ZeroWidthBracketThrowsWhenQueried)
{
    const V x = {0, 1, 1}, y = {0, 5, 7};
    Interp::Spline s(x, y, inf, inf);
    // Unlike Linear, the spline refuses a zero-width bracket, but only when a query lands in it.
    EXPECT_EQ(runtime_text([&] { s.interp(5.0f); }), "Spline::rawinterp()");
}

TEST(InterpBoth, DescendingTableGivesTheValuesOfTheReversedTable)
{
    const V x = {0, 0.5f, 2, 3.5f, 4, 9}, y = {2, -1, 0.5f, 3, 3, -2};
    V rx(x.rbegin(), x.rend()), ry(y.rbegin(), y.rend());
    Interp::Linear up(x, y), down(rx, ry);
    // Reversing the table moves the ends, so the end conditions swap places: the slope -1 belongs
    // to x = 9 in both splines.
    Interp::Spline sup(x, y, inf, -1.0), sdown(rx, ry, -1.0, inf);
    for (float q = -2.0f; q <= 11.0f; q += 0.0625f) {
        EXPECT_NEAR(down.interp(q), up.interp(q), 1e-9) << q;
        EXPECT_NEAR(sdown.interp(q), sup.interp(q), 1e-9) << q;
    }
}

} // namespace

}  // namespace interp_test
