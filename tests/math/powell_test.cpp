/*
 * Tests the Powell template, which minimises an objective's funcs(point, index) over float vectors
 * from a start point and a set of directions. powell writes the best point into p, the iteration
 * count into iter and the final value into fret. The tests also call the line-search members
 * bracket_minimum, brent, line_minimise and line_value directly, after setting dimension, origin
 * and direction by hand. The members origin and direction must be empty again after every powell
 * call, even one that throws. Objectives record each call so that tests can check which points and
 * indexes were evaluated.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "math/Powell.h"

namespace powell_test {

namespace {

using Directions = std::vector<std::vector<float> >;

// Row i has a single 1 at column i, giving one starting direction per coordinate.
Directions unit_directions(std::size_t n)
{
    Directions xi(n, std::vector<float>(n, 0.0f));
    for (std::size_t i = 0; i < n; ++i)
        xi[i][i] = 1.0f;
    return xi;
}

// An objective with a call log; the misfit is given as a function.
template <class F>
struct Objective {
    // The misfit itself; points and indexes log every call in order.
    F f;
    std::vector<std::vector<float> > points;
    std::vector<int> indexes;

    // Powell calls this with the trial point and an index: -1, or, in coordinate mode, the
    // variable being moved.
    double funcs(const std::vector<float>& p, const int& index)
    {
        points.push_back(p);
        indexes.push_back(index);
        return f(p);
    }
};
template <class F>
Objective<F> objective(F f)
{
    // The helper deduces the lambda's type and starts with empty logs.
    return Objective<F>{f, {}, {}};
}

TEST(Powell, SeparableQuadraticFromTheOrigin)
{
    auto obj = objective([](const std::vector<float>& p) {
        return (p[0] - 1.0) * (p[0] - 1.0) + (p[1] + 2.0) * (p[1] + 2.0);
    });
    Powell<decltype(obj)> minimiser;
    std::vector<float> p = {0.0f, 0.0f};
    int iter = 0;
    float fret = -1.0f;
    // The final false leaves coordinate mode off.
    minimiser.powell(&obj, p, unit_directions(2), 1e-6f, 2e-4f, iter, fret, false);
    EXPECT_NEAR(p[0], 1.0f, 2e-4);
    EXPECT_NEAR(p[1], -2.0f, 2e-4);
    EXPECT_LT(fret, 1e-7f);
    // With unit directions, a separable quadratic is solved by the first sweep, so few iterations
    // follow.
    EXPECT_LE(iter, 3);
    // The first extrapolated point, 2 p - start, lies near (2, -4) and is no
    // better than the start, so the directions stay the unit vectors: every
    // line evaluation of the first iteration moves one coordinate only.
    bool extrapolated = false;
    // With p ending at (1, -2) and starting at (0, 0), 2 p - start is (2, -4); some call must have
    // evaluated it.
    for (const auto& q : obj.points)
        extrapolated = extrapolated || (std::fabs(q[0] - 2.0f) < 1e-3 && std::fabs(q[1] + 4.0f) < 1e-3);
    EXPECT_TRUE(extrapolated);
    // Line state is cleared once powell returns.
    EXPECT_TRUE(minimiser.origin.empty());
    EXPECT_TRUE(minimiser.direction.empty());
}

TEST(Powell, RosenbrockValleyAndTheCallersDirectionsUnchanged)
{
    auto obj = objective([](const std::vector<float>& p) {
        const double a = 1.0 - p[0], b = p[1] - static_cast<double>(p[0]) * p[0];
        return a * a + 100.0 * b * b;
    });
    Powell<decltype(obj)> minimiser;
    std::vector<float> p = {-1.2f, 1.0f};
    const Directions xi = unit_directions(2);
    int iter = 0;
    float fret = 0.0f;
    minimiser.powell(&obj, p, xi, 1e-8f, 1e-5f, iter, fret, false);
    EXPECT_NEAR(p[0], 1.0f, 1e-2);
    EXPECT_NEAR(p[1], 1.0f, 2e-2);
    EXPECT_LT(fret, 1e-4f);
    EXPECT_GT(iter, 2);  // the valley needs direction updates
    // powell takes the directions by value, so the caller's set is unchanged.
    EXPECT_EQ(xi, unit_directions(2));
    // Some line was searched along a direction that is not a unit vector.
    bool diagonal_step = false;
    // Two consecutive points that differ in both coordinates can only lie on a mixed direction.
    for (std::size_t k = 1; k < obj.points.size(); ++k)
        diagonal_step = diagonal_step || (obj.points[k][0] != obj.points[k - 1][0] &&
                                          obj.points[k][1] != obj.points[k - 1][1]);
    EXPECT_TRUE(diagonal_step);
}

TEST(Powell, CoupledQuadraticInTenVariables)
{
    // f = sum_i (i+1) (p_i - c_i)^2 + 0.5 sum_i (p_i - p_{i+1})^2: neighbours
    // are coupled, so unit directions alone converge slowly.  At the minimum
    // the gradient vanishes.
    const std::vector<double> c = {1, -1, 2, 0.5, -2, 3, 0, 1.5, -0.5, 2.5};
    auto f = [c](const std::vector<float>& p) {
        double s = 0;
        for (std::size_t i = 0; i < 10; ++i) {
            s += static_cast<double>(i + 1) * (p[i] - c[i]) * (p[i] - c[i]);
            if (i + 1 < 10)
                s += 0.5 * (p[i] - p[i + 1]) * (p[i] - p[i + 1]);
        }
        return s;
    };
    auto obj = objective(f);
    Powell<decltype(obj)> minimiser;
    std::vector<float> p(10, 0.0f);
    int iter = 0;
    float fret = 0.0f;
    minimiser.powell(&obj, p, unit_directions(10), 1e-7f, 1e-4f, iter, fret, false);
    for (std::size_t i = 0; i < 10; ++i) {
        // The gradient is df/dp_i = 2 (i+1) (p_i - c_i) + (p_i - p_{i-1}) + (p_i - p_{i+1}),
        // dropping the neighbour terms at the ends.
        double g = 2.0 * static_cast<double>(i + 1) * (p[i] - c[i]);
        if (i > 0)
            g += p[i] - p[i - 1];
        if (i + 1 < 10)
            g += p[i] - p[i + 1];
        EXPECT_NEAR(g, 0.0, 5e-3) << i;
    }
    // fret must be the objective's value at the returned point.
    EXPECT_NEAR(fret, f(p), 1e-6);
}

TEST(Powell, CoordinateModePassesTheMovedVariable)
{
    auto obj = objective([](const std::vector<float>& p) {
        return (p[0] - 3.0) * (p[0] - 3.0) + 2.0 * (p[1] + 1.0) * (p[1] + 1.0) + (p[2] - 0.5) * (p[2] - 0.5);
    });
    Powell<decltype(obj)> minimiser;
    std::vector<float> p = {0.0f, 0.0f, 0.0f};
    int iter = 0;
    float fret = 0.0f;
    // true turns on coordinate mode.
    minimiser.powell(&obj, p, unit_directions(3), 1e-6f, 2e-4f, iter, fret, true);
    EXPECT_NEAR(p[0], 3.0f, 1e-3);
    EXPECT_NEAR(p[1], -1.0f, 1e-3);
    EXPECT_NEAR(p[2], 0.5f, 1e-3);

    // -1 only for the first call; then runs of 0, 1, 2, 0, 1, 2, ... and no
    // extrapolated point.
    ASSERT_FALSE(obj.indexes.empty());
    // The first call evaluates the start point with index -1.
    EXPECT_EQ(obj.indexes[0], -1);
    int expected = 0, runs = 0;
    for (std::size_t k = 1; k < obj.indexes.size(); ++k) {
        // Each new run of equal indexes must name the next variable, cycling 0, 1, 2. The case k
        // == 1 makes sure the first run is checked.
        if (obj.indexes[k] != obj.indexes[k - 1] || k == 1) {
            EXPECT_EQ(obj.indexes[k], expected) << "call " << k;
            expected = (expected + 1) % 3;
            ++runs;
        }
        // Only the searched variable moves away from the line's origin.
        for (int v = 0; v < 3; ++v) {
            // Inside a run, only the indexed variable may change from one point to the next.
            if (v != obj.indexes[k] && k > 1 && obj.indexes[k] == obj.indexes[k - 1]) {
                EXPECT_EQ(obj.points[k][v], obj.points[k - 1][v]) << "call " << k;
            }
        }
    }
    // One run per variable per iteration means no extra line along an extrapolated direction was
    // searched.
    EXPECT_EQ(runs, 3 * iter);
}

TEST(Powell, ConstantObjectiveStopsAfterOneIteration)
{
    // A constant gives no decrease, so the first iteration ends the search with fret equal to the
    // constant.
    auto obj = objective([](const std::vector<float>&) { return 4.0; });
    Powell<decltype(obj)> minimiser;
    std::vector<float> p = {1.0f, 2.0f};
    int iter = 0;
    float fret = 0.0f;
    minimiser.powell(&obj, p, unit_directions(2), 1e-6f, 2e-4f, iter, fret, false);
    EXPECT_EQ(iter, 1);
    EXPECT_EQ(fret, 4.0f);
}

TEST(Powell, BracketSearchesDownhill)
{
    // Along x: f = (x + 3)^2, so f(1) > f(0) and the minimum lies at -3.
    auto obj = objective([](const std::vector<float>& p) { return (p[0] + 3.0) * (p[0] + 3.0); });
    Powell<decltype(obj)> minimiser;
    minimiser.dimension = 1;
    minimiser.origin = {0.0f};
    // Set by hand, since powell keeps this line state only during a line minimisation.
    minimiser.direction = {1.0f};
    float ax = 0.0f, bx = 1.0f, cx = 0.0f, fa = 0.0f, fb = 0.0f, fc = 0.0f;
    // From ax = 0, bx = 1 the value rises, so the bracket must grow toward negative x.
    minimiser.bracket_minimum(&obj, ax, bx, cx, fa, fb, fc, -1);
    EXPECT_LT(cx, 0.0f);
    EXPECT_LT(fb, fa);
    EXPECT_LT(fb, fc);
    // A negative product means -3 lies strictly between ax and cx.
    EXPECT_TRUE((ax - -3.0f) * (cx - -3.0f) < 0) << ax << " " << bx << " " << cx;
    // fa and fc must be the line's values at the bracket's ends.
    EXPECT_EQ(fa, minimiser.line_value(&obj, ax, -1));
    EXPECT_EQ(fc, minimiser.line_value(&obj, cx, -1));

    float xmin = 0.0f;
    const float fmin = minimiser.brent(&obj, ax, bx, cx, 1e-4f, xmin, -1);
    EXPECT_NEAR(xmin, -3.0f, 1e-3);
    EXPECT_LT(fmin, 1e-6f);
}

TEST(Powell, IterationLimitsAndTheirTexts)
{
    // Brent cannot reach a tolerance finer than float resolution.
    auto bowl = objective([](const std::vector<float>& p) { return (p[0] - 1.0) * (p[0] - 1.0); });
    Powell<decltype(bowl)> minimiser;
    minimiser.dimension = 1;
    minimiser.origin = {0.0f};
    minimiser.direction = {1.0f};
    float xmin = 0.0f;
    try {
        // Zero tolerance cannot be met in float. Even so, xmin must hold the best point, near 1,
        // when the error is thrown.
        minimiser.brent(&bowl, 0.0f, 0.5f, 3.0f, 0.0f, xmin, -1);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Too many iterations in brent");
        EXPECT_NEAR(xmin, 1.0f, 1e-5);
    }

    // A value that drifts down with every call never meets the test.
    int calls = 0;
    auto drifting = objective([&calls](const std::vector<float>& p) {
        // Each call subtracts 0.01 more, so the value keeps falling and the stopping test never
        // passes.
        return 1000.0 * p[0] * p[0] - 0.01 * ++calls;
    });
    Powell<decltype(drifting)> drifter;
    std::vector<float> p = {0.5f};
    int iter = 0;
    float fret = 0.0f;
    try {
        drifter.powell(&drifting, p, unit_directions(1), 1e-6f, 2e-4f, iter, fret, false);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "powell exceeding maximum iterations.");
        EXPECT_EQ(iter, 200);
        // fret below -1 shows that more than 100 calls were made.
        EXPECT_LT(fret, -1.0f);
        EXPECT_NE(p[0], 0.5f);
    }

    // Line state is cleared even after powell throws.
    EXPECT_TRUE(drifter.origin.empty());
}

TEST(Powell, ObjectiveExceptionsPassThroughAndSizesAreChecked)
{
    struct Failing {
        int calls = 0;
        float funcs(const std::vector<float>&, const int&)
        {
            // The values 1, 1/2, 1/3, ... keep falling, so the search is still running at the
            // fifth call.
            if (++calls == 5)
                throw std::out_of_range("model outside its table");
            return 1.0f / static_cast<float>(calls);
        }
    } failing;
    Powell<Failing> minimiser;
    std::vector<float> p = {0.0f, 0.0f};
    int iter = 0;
    float fret = 0.0f;
    EXPECT_THROW(
        {
            try {
                minimiser.powell(&failing, p, unit_directions(2), 1e-6f, 2e-4f, iter, fret, false);
            } catch (const std::out_of_range& e) {
                EXPECT_STREQ(e.what(), "model outside its table");
                throw;
            }
        },
        std::out_of_range);
    // An exception from the objective also leaves the line state cleared.
    EXPECT_TRUE(minimiser.origin.empty());

    const std::string powell_text =
        "void Powell<T>::powell(T*, std::vector<float>&, std::vector<std::vector<float> >, const float&, "
        "const float&, int&, float&, const bool&)";
    Failing never;
    // For a two-element p, a 3x3 set, a ragged set and a single row are each refused with powell's
    // signature text.
    for (const Directions& xi : {unit_directions(3), Directions{{1, 0}, {0}}, Directions{{1, 0}}}) {
        try {
            minimiser.powell(&never, p, xi, 1e-6f, 2e-4f, iter, fret, false);
            FAIL() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), powell_text);
        }
    }
    std::vector<float> short_direction = {1.0f};
    try {
        // A direction of size 1 against a two-element point is refused.
        minimiser.line_minimise(&never, p, short_direction, 1e-4f, fret, -1);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "void Powell<T>::line_minimise(T*, std::vector<float>&, std::vector<float>&, const float&, "
                     "float&, const int&)");
    }
    // Outside a line minimisation there is no line to evaluate.
    minimiser.dimension = 2;
    try {
        minimiser.line_value(&never, 0.5f, -1);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "float Powell<T>::line_value(T*, float, const int&)");
    }
}

}  // namespace

}  // namespace powell_test
