/*
 * Exercises the vector helpers on float signals. It covers the median and its moving form,
 * interpolation on irregular grids, the triangular average, threshold runs as inclusive index
 * intervals, range minima and extremes, and element-wise arithmetic with shifts. It also covers
 * slicing, join's text form, add_shifted and trapezoid integration. The helpers here turn thrown
 * invalid_argument texts and interval sets into plain values, so the expectations compare
 * directly. NaN handling, empty input and out-of-range shifts are checked next to the ordinary
 * cases.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cmath>
#include <limits>
#include <locale>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "utils/vectorutils.h"
#include "support/thrown.h"

namespace vectorutils_test {

namespace {

using V = std::vector<float>;
using Runs = std::vector<std::pair<unsigned, unsigned> >;

const float nan_f = std::numeric_limits<float>::quiet_NaN();

// Returns the what() text of the invalid_argument that fn throws; the helpers name themselves in
// that text.
template <typename Fn>
std::string vu_invalid_text(Fn fn)
{
    return thrown_text<std::invalid_argument>(fn);
}

// Flattens an interval set into (l, r) pairs so that whole sets compare with EXPECT_EQ.
Runs runs_of(const Intervals<unsigned>& s)
{
    Runs out;
    for (unsigned k = 0; k < s.size(); ++k)
        out.emplace_back(s[k].l(), s[k].r());
    return out;
}

void expect_floats(const V& got, const V& want, const std::string& what)
{
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t k = 0; k < want.size(); ++k) {
        // A NaN can't equal itself, so an expected NaN only requires a NaN in the result.
        if (std::isnan(want[k]))
            EXPECT_TRUE(std::isnan(got[k])) << what << " at " << k;
        else
            EXPECT_FLOAT_EQ(got[k], want[k]) << what << " at " << k;
    }
}

TEST(VuMedian, MiddleValueOrMeanOfTheTwoMiddleValues)
{
    EXPECT_EQ(vu::median({3, 1, 2}), 2.0f);
    EXPECT_EQ(vu::median({4, 1, 3, 2}), 2.5f);
    EXPECT_EQ(vu::median({5}), 5.0f);
    // An even count takes the mean of the two middle values: (-1 + 7) / 2 is 3.
    EXPECT_EQ(vu::median({-1, 7}), 3.0f);
    EXPECT_EQ(vu::median({9, 9, 1, 9, 1}), 9.0f);
    // NaN sorts above every number instead of breaking the sort.
    EXPECT_EQ(vu::median({nan_f, 3, 1}), 3.0f);
    // Sorted, this is 1, 2, 3, NaN, so the middle pair is 2 and 3 and the median is 2.5.
    EXPECT_EQ(vu::median({nan_f, 1, 3, 2}), 2.5f);
    EXPECT_EQ(vu_invalid_text([] { vu::median({}); }), "vu::median()");
}

TEST(VuIrregularInterpolation, LinearBetweenPointsAndHeldBeyondThem)
{
    const std::vector<float> xs = {0, 10, 20};
    const V ys = {0, 1, 4};
    const std::pair<float, float> cases[] = {
        {5, 0.5f}, {15, 2.5f}, {10, 1}, {0, 0}, {20, 4}, {25, 4}, {-1, 0}};
    for (const auto& [x, want] : cases)
        EXPECT_FLOAT_EQ(vu::irregular_interpolation(x, xs, ys), want) << x;

    const std::vector<unsigned> uxs = {0, 10, 20};
    EXPECT_FLOAT_EQ(vu::irregular_interpolation(5u, uxs, ys), 0.5f);
    EXPECT_FLOAT_EQ(vu::irregular_interpolation(25u, uxs, ys), 4.0f);
    // Sample indexes beyond 2^24 interpolate exactly.
    const std::vector<unsigned> far = {4294967000u, 4294967295u};
    // Near the top of unsigned, the query is 100 past the first point of a 295-wide span whose ys
    // rise by 295, so the result is exactly 100.
    EXPECT_EQ(vu::irregular_interpolation(4294967100u, far, V{0, 295}), 100.0f);

    // Times in seconds need the double grid.
    const std::vector<double> times = {1.7e9, 1.7e9 + 10};
    EXPECT_EQ(vu::irregular_interpolation(1.7e9 + 2.5, times, V{20, 30}), 22.5f);
    EXPECT_EQ(vu::irregular_interpolation(1.7e9 + 2.5, times, std::vector<double>{20, 30}), 22.5);

    // One point gives its value wherever the query lies.
    EXPECT_EQ(vu::irregular_interpolation(99.0f, std::vector<float>{3}, V{7}), 7.0f);
}

TEST(VuIrregularInterpolation, RefusesBadGrids)
{
    // In order, the cases are: an empty grid, fewer ys than xs, more ys than xs, a repeated x, a
    // decreasing x and a NaN x.
    const std::pair<std::vector<float>, V> bad[] = {
        {{}, {}},
        {{0, 1}, {1}},
        {{0}, {1, 2}},
        {{0, 10, 10}, {0, 1, 2}},
        {{0, 10, 5}, {0, 1, 2}},
        {{0, nan_f, 5}, {0, 1, 2}},
    };
    for (const auto& [xs, ys] : bad)
        EXPECT_EQ(vu_invalid_text([&] { vu::irregular_interpolation(1.0f, xs, ys); }),
                  "vu::irregular_interpolation()")
            << xs.size() << " " << ys.size();
}

TEST(VuTriangularMovingAverage, InnerSamplesOnlyAndEndsHeldWithFullWeight)
{
    // Expected values for the flat and ramp signals are pinned as computed by the helper; n=0
    // returns the input unchanged.
    expect_floats(vu::triangular_moving_average({1, 1, 1, 1, 1}, 2), {0.8f, 0.8f, 0.6f, 0.8f, 0.8f},
                  "flat n=2");
    expect_floats(vu::triangular_moving_average({1, 2, 3, 4, 5}, 1),
                  {2.0f / 3, 2.0f / 3, 1.0f, 4.0f / 3, 10.0f / 3}, "ramp n=1");
    expect_floats(vu::triangular_moving_average({1, 2, 3, 4, 5}, 0), {1, 2, 3, 4, 5}, "n=0");
    // Beyond the ends every sample counts, so one sample keeps its value.
    expect_floats(vu::triangular_moving_average({2}, 3), {2}, "one sample");
    EXPECT_TRUE(vu::triangular_moving_average({}, 2).empty());
    // A negative half-width is refused rather than treated as zero.
    EXPECT_EQ(vu_invalid_text([] { vu::triangular_moving_average({1, 2}, -1); }),
              "vu::triangular_moving_average()");
}

TEST(VuMovingMedian, MedianOfTheWindowWithEndsHeld)
{
    // Windows clamp to the ends. At i=0 the window {1, 1, 9} gives 1, at i=2 {9, 2, 8} gives 8,
    // and at i=4 {8, 3, 3} gives 3.
    expect_floats(vu::moving_median({1, 9, 2, 8, 3}, 1), {1, 2, 8, 3, 3}, "n=1");
    expect_floats(vu::moving_median({1, 9, 2, 8, 3}, 2), {1, 2, 3, 3, 3}, "n=2");
    expect_floats(vu::moving_median({1, 9, 2, 8, 3}, 0), {1, 9, 2, 8, 3}, "n=0");
    // At i=0 the window is {NaN, NaN, 1}, which sorts to 1, NaN, NaN, so its median is NaN.
    expect_floats(vu::moving_median({nan_f, 1, 2}, 1), {nan_f, 2, 2}, "NaN sorts last");
    EXPECT_TRUE(vu::moving_median({}, 3).empty());
    EXPECT_EQ(vu_invalid_text([] { vu::moving_median({1, 2}, -2); }), "vu::moving_median()");
}

// The sliding window against a sort of every window, on values with many
// ties, NaNs among them, and windows wider than the signal.
TEST(VuMovingMedian, SameAsSortingEachWindow)
{
    // A fixed-seed linear congruential generator, so every run tests the same signals.
    uint32_t state = 12345;
    const auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return state >> 16;
    };
    for (const size_t size : {1u, 2u, 7u, 200u}) {
        std::vector<float> v(size);
        for (float& x : v)
            x = next() % 13 == 0 ? nan_f : static_cast<float>(next() % 9) - 4.0f;
        // Half-widths of 40 and 250 exceed most sizes, so windows repeat the end samples many
        // times.
        for (const int n : {1, 2, 5, 40, 250}) {
            std::vector<float> expected(size);
            for (size_t i = 0; i < size; ++i) {
                std::vector<float> w;
                for (long j = static_cast<long>(i) - n; j <= static_cast<long>(i) + n; ++j)
                    w.push_back(v[static_cast<size_t>(std::clamp(j, 0L, static_cast<long>(size) - 1))]);
                // This ordering puts every NaN after every number, as the median tests expect.
                std::sort(w.begin(), w.end(), [](float a, float b) { return !std::isnan(a) && (std::isnan(b) || a < b); });
                // A window always has 2n+1 samples, so the middle element is the median with no
                // averaging.
                expected[i] = w[w.size() / 2];
            }
            expect_floats(vu::moving_median(v, n), expected, "size " + std::to_string(size) + ", n " + std::to_string(n));
        }
    }
}

TEST(VuThresholdIntervals, RunsAsInclusiveIndexIntervals)
{
    struct Case {
        V v;
        float threshold, offset;
        Runs below, above;
    };
    // Each case lists the runs below and above the threshold. Values are compared after
    // subtracting offset, so the case {10, 10, 15} with offset 10 becomes 0, 0, 5.
    const Case cases[] = {
        {{5, 0, 0, 5, 0, 5}, 1, 0, {{1, 2}, {4, 4}}, {{0, 0}, {3, 3}, {5, 5}}},
        {{0, 5, 5}, 1, 0, {{0, 0}}, {{1, 2}}},
        {{0, 0, 0}, 1, 0, {{0, 2}}, {}},
        {{1, 0, 1}, 1, 0, {{1, 1}}, {}},
        {{10, 10, 15}, 1, 10, {{0, 1}}, {{2, 2}}},
        {{}, 1, 0, {}, {}},
        {{7}, 1, 0, {}, {{0, 0}}},
    };
    for (const Case& c : cases) {
        const Intervals<unsigned> below = vu::threshold_intervals(c.v, c.threshold, c.offset);
        const Intervals<unsigned> above = vu::intervals_above(c.v, c.threshold, c.offset);
        EXPECT_EQ(runs_of(below), c.below) << c.v.size() << " samples, threshold " << c.threshold;
        EXPECT_EQ(runs_of(above), c.above) << c.v.size() << " samples, threshold " << c.threshold;
    }
    // A one-sample run is an empty interval by the interval tests, yet it
    // stays in the set as an element.
    const Intervals<unsigned> r = vu::threshold_intervals({5, 0, 0, 5, 0, 5}, 1, 0);
    EXPECT_TRUE(r[1].empty());
    EXPECT_EQ(r[0].length(), 1u);
}

TEST(VuMinInRange, FirstSmallestOrSentinel)
{
    const V v = {3, 1, 1};
    // The scan is over the half-open range from 0 to 3 and returns the first of equal minima, here
    // index 1.
    EXPECT_EQ(vu::min_in_range(v, 0, 3), std::make_pair(1.0f, 1));
    // An empty range yields value 0 and index INT_MAX.
    EXPECT_EQ(vu::min_in_range(v, 2, 2), std::make_pair(0.0f, 2147483647));
    // The end is clamped to the vector's size.
    EXPECT_EQ(vu::min_in_range(v, 2, 100), std::make_pair(1.0f, 2));
    EXPECT_EQ(vu::min_in_range(v, 0, 1), std::make_pair(3.0f, 0));
    // A start past the end counts as an empty range, not as a reversed one.
    EXPECT_EQ(vu::min_in_range(v, 3, 1), std::make_pair(0.0f, 2147483647));
    EXPECT_EQ(vu::min_in_range({}, 0, 5), std::make_pair(0.0f, 2147483647));
}

TEST(VuExtremes, FirstOfEqualExtremesAndZeroWhenEmpty)
{
    EXPECT_EQ(vu::min({3, -1, 7, -1}), -1.0f);
    EXPECT_EQ(vector_max({3, -1, 7, 7}), 7.0f);
    // Empty input gives 0 rather than throwing.
    EXPECT_EQ(vu::min({}), 0.0f);
    EXPECT_EQ(vector_max({}), 0.0f);
    EXPECT_EQ(vu::min({4}), 4.0f);
    EXPECT_EQ(vector_max({-4, -2}), -2.0f);
}

TEST(VuArithmetic, ElementWiseOverTheCommonLength)
{
    // The result has the length of the shorter input.
    EXPECT_EQ(vu::add({1, 2, 3}, {10, 20}), (V{11, 22}));
    EXPECT_EQ(vu::add({}, {1}), V{});
    EXPECT_EQ(vector_plus({1, -2}, 0.5f), (V{1.5f, -1.5f}));
    EXPECT_EQ(vector_minus({1, -2}, 0.5f), (V{0.5f, -2.5f}));

    const V a = {1, 2, 3}, b = {1, 1, 1};
    // A negative shift subtracts b[k] from a[k - shift], and a positive one subtracts b[k + shift]
    // from a[k]. For shift -1 that gives 2-1 and 3-1. Shifts of the full length or more, including
    // the int extremes, give an empty result.
    const std::pair<int, V> shifts[] = {
        {-1, {1, 2}}, {1, {0, 1}}, {0, {0, 1, 2}}, {2, {0}}, {3, {}}, {-3, {}}, {-5, {}},
        {INT_MIN, {}}, {INT_MAX, {}}};
    for (const auto& [shift, want] : shifts)
        EXPECT_EQ(vu::diff(a, b, shift), want) << shift;
    // The length is bounded by b as well: after shifting, only two pairs remain, 6-1 and 7-2.
    EXPECT_EQ(vu::diff({5, 6, 7, 8}, {1, 2}, -1), (V{5, 5}));
}

TEST(VuSubVector, ElementsOfTheHalfOpenIndexRange)
{
    const V v = {0, 1, 2, 3, 4};
    EXPECT_EQ(vu::sub_vector(v, 1, 3), (V{1, 2}));
    EXPECT_EQ(vu::sub_vector(v, 3, 10), (V{3, 4}));
    EXPECT_EQ(vu::sub_vector(v, 0, 5), v);
    // A reversed or out-of-range range gives an empty vector, not an exception.
    EXPECT_EQ(vu::sub_vector(v, 4, 2), V{});
    EXPECT_EQ(vu::sub_vector(v, 7, 9), V{});
}

TEST(Join, SeparatorBetweenItemsAndPercentGFloats)
{
    EXPECT_EQ(join(std::vector<std::string>{"a", "b", "c"}, ", "), "a, b, c");
    EXPECT_EQ(join(std::vector<std::string>{"x"}, ", "), "x");
    EXPECT_EQ(join(std::vector<std::string>{}, ", "), "");
    // Two empty items still get one separator between them.
    EXPECT_EQ(join(std::vector<std::string>{"", ""}, "|"), "|");
    // Floats print in %g style with six significant digits, so 1234567 becomes 1.23457e+06.
    EXPECT_EQ(join(V{1.5e6f, 0.5f, -3, 1234567, 1e-5f}, "\t"),
              "1.5e+06\t0.5\t-3\t1.23457e+06\t1e-05");
    EXPECT_EQ(join(V{}, ","), "");
}

// The text of numbers is the same whatever locale the program runs in.
TEST(Join, FloatsIgnoreADecimalCommaLocale)
{
    std::locale previous;
    try {
        // locale::global returns the locale it replaces, so it can be restored. If the named
        // locale isn't installed, its constructor throws and the test is skipped.
        previous = std::locale::global(std::locale("de_DE.utf8"));
    } catch (const std::runtime_error&) {
        GTEST_SKIP() << "no decimal-comma locale installed";
    }
    const std::string text = join(V{2.5f, 1234.5f}, ";");
    // The global locale is restored before the check, so a failure doesn't leak the decimal comma
    // into later tests.
    std::locale::global(previous);
    EXPECT_EQ(text, "2.5;1234.5");
}

TEST(VuAddShifted, MovesTheAddedVectorAndKeepsTheLength)
{
    struct Case {
        std::vector<float> a, b;
        int shift;
        std::vector<float> want;
    };
    const std::vector<float> ones = {1, 1, 1, 1};
    const std::vector<float> b = {5, 6, 7, 8};
    // The output keeps a's length, and b[k] is added at k + shift; with shift 2, a[2] gets b[0]
    // and a[3] gets b[1].
    const std::vector<Case> cases = {
        {ones, b, 2, {1, 1, 6, 7}},
        {ones, b, -2, {8, 9, 1, 1}},
        {ones, b, 0, {6, 7, 8, 9}},
        {ones, {5, 6}, 0, {6, 7, 1, 1}},
        {ones, {5, 6}, -1, {7, 1, 1, 1}},
        {ones, b, 3, {1, 1, 1, 6}},
        // A shift of the whole length or more adds nothing.
        {ones, b, 4, ones},
        {ones, b, -4, ones},
        {ones, b, 2147483647, ones},
        {ones, b, -2147483647 - 1, ones},
        {{}, b, 1, {}},
        {ones, {}, -1, ones},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shift);
        EXPECT_EQ(vu::add_shifted(c.a, c.b, c.shift), c.want);
    }
}

} // namespace

TEST(VuTrapezoid, InnerSamplesOnceAndEndsHalf)
{
    EXPECT_EQ(vu::trapezoid({}, 0.5f), 0.0f);
    // Fewer than two samples have no span, so the integral is 0.
    EXPECT_EQ(vu::trapezoid({4.0f}, 0.5f), 0.0f);
    // Two samples give one trapezoid, (1 + 3) / 2 * 0.5.
    EXPECT_FLOAT_EQ(vu::trapezoid({1.0f, 3.0f}, 0.5f), 1.0f);
    // (2 + 5 + (1 + 7) / 2) * 0.25
    EXPECT_FLOAT_EQ(vu::trapezoid({1.0f, 2.0f, 5.0f, 7.0f}, 0.25f), 2.75f);
}
}  // namespace vectorutils_test
