#include "components/SimpleReduction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace simple_reduction_test {

namespace {

struct Point
{
    long double x;
    long double y;
    bool operator==(const Point&) const = default;
};

std::vector<Point> readAll(TSimpleReduction& r)
{
    std::vector<Point> out;
    r.StartRead();
    long double x = 0;
    long double y = 0;
    while (r.Read(x, y))
        out.push_back({x, y});
    return out;
}

TEST(SimpleReduction, EmptyReductionReadsNothingAndKeepsItsStartExtremes)
{
    TSimpleReduction r;
    r.Init(0, 10, 5);
    EXPECT_TRUE(readAll(r).empty());
    EXPECT_EQ(r.YMin(), 2147483647.0L);
    EXPECT_EQ(r.YMax(), -2147483647.0L);
}

TEST(SimpleReduction, BinsYieldFirstMaxMinLastAtTheFirstSamplesX)
{
    TSimpleReduction r;
    r.Init(0, 10, 5);  // bins 2 wide
    r.Add(4.5, 1);      // bin 2
    r.Add(0.5, 7);      // bin 0, alone: four equal points
    r.Add(5.9, -3);     // bin 2
    r.Add(4.0, 9);      // bin 2: later x below the first still keeps the first x
    r.Add(5.0, 2);      // bin 2: last
    const std::vector<Point> want = {
        {0.5L, 7}, {0.5L, 7}, {0.5L, 7}, {0.5L, 7},
        {4.5L, 1}, {4.5L, 9}, {4.5L, -3}, {4.5L, 2},
    };
    EXPECT_EQ(readAll(r), want);
    EXPECT_EQ(r.YMin(), -3);
    EXPECT_EQ(r.YMax(), 9);
    EXPECT_EQ(r.Points(), 5);
}

TEST(SimpleReduction, SamplesOutsideTheRangeGoToTheEndBins)
{
    struct Case
    {
        long double xmin, xmax;
        int bins;
        long double x;
        int bin;  // which bin the sample lands in
    };
    const Case cases[] = {
        {0, 10, 5, 10, 4},   // XMax itself belongs to the last bin
        {0, 10, 5, 1e9, 4},
        {0, 10, 5, -0.1L, 0},
        {0, 10, 5, 9.999999L, 4},
        {5, 5, 3, 5, 2},     // empty range: no division, first or last bin
        {5, 5, 3, 4, 0},
        {5, 5, 3, 6, 2},
        {10, 0, 4, 5, 3},    // reversed range: everything is >= XMax
        {10, 0, 4, -1, 0},   // ... unless it is also below XMin
    };
    for (const Case& c : cases) {
        TSimpleReduction r;
        r.Init(c.xmin, c.xmax, c.bins);
        r.Add(c.x, 1);
        // Mark every other bin with a distinct x so the position shows.
        for (int b = 0; b < c.bins; ++b)
            if (b != c.bin)
                r.AddToBin(b, 100 + b, 0);
        const auto pts = readAll(r);
        ASSERT_EQ(pts.size(), 4u * static_cast<std::size_t>(c.bins));
        EXPECT_EQ(pts[4 * static_cast<std::size_t>(c.bin)].x, c.x)
            << c.xmin << ".." << c.xmax << " x=" << c.x;
    }
}

TEST(SimpleReduction, InitKeepsTheBinMarksUnlessTheCountChangesOnlyResetClears)
{
    TSimpleReduction r;
    r.Init(0, 10, 2);
    r.Add(1, 5);
    r.Init(0, 10, 2);  // same count: the old bin still reads
    EXPECT_EQ(readAll(r), (std::vector<Point>{{1, 5}, {1, 5}, {1, 5}, {1, 5}}));
    EXPECT_EQ(r.Points(), 0);
    EXPECT_EQ(r.YMin(), 2147483647.0L);

    r.Init(0, 10, 4);  // grown: old marks kept, new bins empty
    EXPECT_EQ(readAll(r).size(), 4u);

    r.Reset();
    r.Init(0, 10, 4);
    EXPECT_TRUE(readAll(r).empty());
}

TEST(SimpleReduction, NotANumberIsDroppedAndBinsOutsideAreIgnored)
{
    TSimpleReduction r;
    r.Init(0, 10, 2);
    r.Add(std::numeric_limits<long double>::quiet_NaN(), 1);
    r.AddToBin(-1, 0, 1);
    r.AddToBin(2, 0, 1);
    EXPECT_TRUE(readAll(r).empty());
    EXPECT_EQ(r.Points(), 0);
}

TEST(FloatExtremes, FollowsTheSequentialRuleAtEveryLength)
{
    std::mt19937 gen(7);
    std::uniform_real_distribution<float> d(-1000, 1000);
    for (std::size_t n = 1; n < 40; ++n) {
        std::vector<float> v(n);
        for (auto& x : v)
            x = d(gen);
        float mx = 0;
        float mn = 0;
        FloatExtremes(v.data(), n, mx, mn);
        EXPECT_EQ(mx, *std::max_element(v.begin(), v.end())) << n;
        EXPECT_EQ(mn, *std::min_element(v.begin(), v.end())) << n;
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> v(20, 1.0f);
    v[13] = nan;
    v[5] = 4;
    float mx = 0;
    float mn = 0;
    FloatExtremes(v.data(), v.size(), mx, mn);
    EXPECT_EQ(mx, 4);  // a NaN after the first value never replaces it
    EXPECT_EQ(mn, 1);
    v[0] = nan;
    FloatExtremes(v.data(), v.size(), mx, mn);
    EXPECT_TRUE(std::isnan(mx) && std::isnan(mn));
}

// The fused difference gives the values and extremes of the three passes it
// replaces, to the bit: signed zeros tie in every lane and NaNs sit first,
// inside the lanes and in the tail.
TEST(DifferenceExtremes, EqualsTheDifferenceAndTwoFloatExtremes)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::mt19937 gen(11);
    std::uniform_int_distribution<int> pick(0, 5);
    std::uniform_real_distribution<float> d(-3, 3);
    auto bits = [](float v) {
        std::uint32_t u = 0;
        std::memcpy(&u, &v, sizeof u);
        return u;
    };
    for (int round = 0; round < 20; ++round) {
        for (std::size_t n = 1; n < 41; ++n) {
            std::vector<float> a(n), b(n);
            for (std::size_t i = 0; i < n; ++i) {
                // Mostly zeros of either sign, so that the extremes tie.
                const int k = pick(gen);
                a[i] = k == 0 ? d(gen) : k < 3 ? 0.0f : -0.0f;
                b[i] = k == 5 ? d(gen) : k % 2 ? 0.0f : -0.0f;
            }
            if (round == 1)
                b[0] = nan;
            if (round == 2)
                a[n / 2] = nan;
            if (round == 3)
                b[n - 1] = nan;
            std::vector<float> diff(n);
            for (std::size_t i = 0; i < n; ++i)
                diff[i] = a[i] - b[i];
            float bMax = 0, bMin = 0, dMax = 0, dMin = 0;
            FloatExtremes(b.data(), n, bMax, bMin);
            FloatExtremes(diff.data(), n, dMax, dMin);

            std::vector<float> fused(n);
            float fbMax = 1, fbMin = 1, fdMax = 1, fdMin = 1;
            DifferenceExtremes(a.data(), b.data(), fused.data(), n, fbMax, fbMin, fdMax, fdMin);
            for (std::size_t i = 0; i < n; ++i)
                ASSERT_EQ(bits(fused[i]), bits(diff[i])) << "round " << round << ", n " << n << " at " << i;
            EXPECT_EQ(bits(fbMax), bits(bMax)) << "round " << round << ", n " << n;
            EXPECT_EQ(bits(fbMin), bits(bMin)) << "round " << round << ", n " << n;
            EXPECT_EQ(bits(fdMax), bits(dMax)) << "round " << round << ", n " << n;
            EXPECT_EQ(bits(fdMin), bits(dMin)) << "round " << round << ", n " << n;
        }
    }
}

// The column of a pixel grid of the given origin and factor, clamped to the
// image: what the graph uses for every point.
struct Grid
{
    double xmin;
    double factor;
    int width;
    int operator()(double x) const
    {
        const double p = std::nearbyint((x - xmin) * factor);
        return static_cast<int>(std::clamp(p, 0.0, double(width - 1)));
    }
};

// Every sample's column and the first, max, min and last y of each column,
// written out the slow way.
std::vector<Point> naiveColumns(const Grid& g, double x0, double dx, const std::vector<float>& y)
{
    std::vector<std::vector<std::size_t>> members(static_cast<std::size_t>(g.width));
    for (std::size_t i = 0; i < y.size(); ++i)
        members[static_cast<std::size_t>(g(x0 + static_cast<double>(i) * dx))].push_back(i);
    std::vector<Point> out;
    for (const auto& m : members) {
        if (m.empty())
            continue;
        const long double x = x0 + static_cast<double>(m.front()) * dx;
        float mx = y[m.front()];
        float mn = mx;
        for (std::size_t i : m) {
            mx = std::max(mx, y[i]);
            mn = std::min(mn, y[i]);
        }
        out.push_back({x, y[m.front()]});
        out.push_back({x, mx});
        out.push_back({x, mn});
        out.push_back({x, y[m.back()]});
    }
    return out;
}

std::vector<Point> reduceRun(const Grid& g, double x0, double dx, const std::vector<float>& y)
{
    std::vector<double> xs;
    std::vector<double> ys;
    ReduceRunByColumn(x0, dx, y.data(), y.size(),
                      [&](std::size_t i) { return g(x0 + static_cast<double>(i) * dx); }, xs, ys);
    TSimpleReduction r;
    r.Init(0, g.width, g.width);
    for (std::size_t k = 0; k < xs.size(); ++k)
        r.AddToBin(g(xs[k]), xs[k], ys[k]);
    return readAll(r);
}

TEST(ReduceRunByColumn, MatchesEverySampleBinnedByItsColumn)
{
    std::mt19937 gen(11);
    std::normal_distribution<float> noise(0, 1);
    struct Case
    {
        const char* what;
        Grid grid;
        double x0, dx;
        std::size_t n;
    };
    const Case cases[] = {
        {"many samples a column", {0, 999.0 / 99999.0, 1000}, 0, 1, 100000},
        {"fewer samples than columns", {0, 999.0 / 99.0, 1000}, 0, 1, 100},
        {"run wider than the view", {5000, 299.0 / 2000.0, 300}, 0, 1, 10000},
        {"mirrored axis", {100, -99.0 / 100.0, 100}, 0, 1, 2000},
        {"fractional spacing", {0.25, 1.0 / 0.37, 640}, 0.1, 0.013, 50000},
        {"descending x", {0, 499.0 / 1000.0, 500}, 1000, -0.5, 2001},
    };
    for (const Case& c : cases) {
        std::vector<float> y(c.n);
        for (std::size_t i = 0; i < c.n; ++i)
            y[i] = noise(gen);
        // Spikes one sample wide and a flat run, where a column slip shows.
        for (std::size_t i = 3; i < c.n; i += 997)
            y[i] = (i % 2 ? 50.0f : -50.0f);
        std::fill(y.begin() + static_cast<std::ptrdiff_t>(c.n / 3),
                  y.begin() + static_cast<std::ptrdiff_t>(c.n / 2), 2.5f);
        EXPECT_EQ(reduceRun(c.grid, c.x0, c.dx, y), naiveColumns(c.grid, c.x0, c.dx, y)) << c.what;
    }
}

TEST(ReduceRunByColumn, AppendsFourPointsAColumnWhateverTheSampleCount)
{
    const Grid g{0, 99.0 / 999999.0, 100};
    std::vector<float> y(1000000, 1.0f);
    std::vector<double> xs;
    std::vector<double> ys;
    ReduceRunByColumn(0, 1, y.data(), y.size(),
                      [&](std::size_t i) { return g(static_cast<double>(i)); }, xs, ys);
    EXPECT_EQ(xs.size(), 400u);
    EXPECT_EQ(ys.size(), 400u);
}

}  // namespace

}  // namespace simple_reduction_test
