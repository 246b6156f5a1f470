/*
 * Tests the LUdcmp factorisation with partial pivoting, along with polyfit and polyval. Each
 * LUdcmp test builds a factorisation from a float matrix. It then checks the public fields n,
 * parity, pivot_rows and lu, or the vector that solve writes. The Polyfit tests sample a
 * polynomial with polyval and check that polyfit either returns 0 and recovers the coefficients,
 * or returns -1 and leaves them untouched. Errors are compared by the text of the
 * std::runtime_error they throw.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "math/LUdcmp.h"
#include "math/test_helpers.h"

namespace ludcmp_test {

namespace {

using Matrix = std::vector<std::vector<float> >;

using test_helpers::error_text;

// Reproducible test matrix from the seed, with entries in [-2, 2).
Matrix lu_random_matrix(std::size_t rows, std::size_t cols, unsigned seed)
{
    return test_helpers::random_matrix(rows, cols, seed, -2.0f, 2.0f);
}

TEST(LUdcmp, SwapsRowsForThePivot)
{
    // The leading zero forces row 1 up at step 0; step 1 keeps row 1, so pivot_rows is {1, 1} and
    // one real swap gives parity -1. This matrix exchanges components, so b = {2, 3} gives x = {3,
    // 2}.
    const LUdcmp lu({{0, 1}, {1, 0}});
    EXPECT_EQ(lu.n, 2);
    EXPECT_EQ(lu.parity, -1.0);
    EXPECT_EQ(lu.pivot_rows, (std::vector<unsigned int>{1, 1}));
    std::vector<float> x(2);
    lu.solve({2, 3}, x);
    EXPECT_EQ(x, (std::vector<float>{3, 2}));
}

TEST(LUdcmp, FactorsReproduceTheRowPermutedMatrix)
{
    // Each size seeds its own matrix, so the four matrices differ.
    for (std::size_t n : {1u, 3u, 6u, 12u}) {
        const Matrix a = lu_random_matrix(n, n, static_cast<unsigned>(n));
        const LUdcmp lu(a);
        // Apply the recorded swaps to a copy of a, then compare with L U.
        Matrix permuted = a;
        // Parity flips only for a step whose pivot row differs from k; a step that keeps its own
        // row leaves it.
        double parity = 1.0;
        for (std::size_t k = 0; k < n; ++k)
            if (lu.pivot_rows[k] != k) {
                // The swaps are replayed in step order because row interchanges do not commute.
                std::swap(permuted[k], permuted[lu.pivot_rows[k]]);
                parity = -parity;
            }
        EXPECT_EQ(lu.parity, parity);
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j) {
                double sum = 0;
                // L has an implicit unit diagonal stored below lu's diagonal, and U sits on and
                // above it. So (L U)[i][j] sums k up to min(i, j), taking 1 for L[i][i].
                for (std::size_t k = 0; k <= std::min(i, j); ++k)
                    sum += (k == i ? 1.0 : lu.lu[i][k]) * lu.lu[k][j];
                EXPECT_NEAR(sum, permuted[i][j], 1e-5) << n << ": " << i << "," << j;
            }
        // Partial pivoting keeps every multiplier at most 1 in size
        // relative to the scaled rows; at least none is wild.
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < i; ++j)
                EXPECT_LT(std::fabs(lu.lu[i][j]), 10.0f);
    }
}

TEST(LUdcmp, SolvesIntoASeparateVectorAndInPlaceAlike)
{
    const std::size_t n = 8;
    const Matrix a = lu_random_matrix(n, n, 77);
    const std::vector<float> truth = {1, -2, 3, 0.5f, 0, -1, 2, 4};
    std::vector<float> b(n);
    // b = a * truth, so the exact solution is known.
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
            b[i] += a[i][j] * truth[j];
    const LUdcmp lu(a);
    std::vector<float> x(n);
    lu.solve(b, x);
    for (std::size_t i = 0; i < n; ++i)
        EXPECT_NEAR(x[i], truth[i], 1e-4) << i;
    std::vector<float> same = b;
    // Input and output are the same vector here, and the result must match the separate-vector
    // solve bit for bit.
    lu.solve(same, same);
    EXPECT_EQ(same, x);
}

TEST(LUdcmp, LeadingZerosOfTheRightHandSideAreHandled)
{
    // Lower-triangular system whose permuted b starts with zeros.
    const LUdcmp lu({{2, 0, 0}, {1, 4, 0}, {3, 5, 8}});
    std::vector<float> x(3);
    // The third row gives 3*0 + 5*0 + 8*1 = 8, so x = {0, 0, 1}.
    lu.solve({0, 0, 8}, x);
    EXPECT_NEAR(x[0], 0.0f, 1e-7);
    EXPECT_NEAR(x[1], 0.0f, 1e-7);
    EXPECT_NEAR(x[2], 1.0f, 1e-7);
}

TEST(LUdcmp, SingularMatrices)
{
    // A zero pivot is replaced by 1e-40 and no error is raised...
    const LUdcmp lu({{1, 2}, {2, 4}});
    // {{1, 2}, {2, 4}} has rank 1, so elimination leaves an exact zero as the second pivot. It is
    // stored as the float nearest 1e-40, a positive subnormal.
    EXPECT_EQ(lu.lu[1][1], static_cast<float>(1e-40));
    EXPECT_GT(lu.lu[1][1], 0.0f);
    // ...but a row of zeros is refused.
    EXPECT_EQ(error_text([] { LUdcmp({{1, 2}, {0, 0}}); }), "Singular matrix in LUdcmp");
    EXPECT_EQ(error_text([] { LUdcmp({{0, 0, 0}, {1, 2, 3}, {4, 5, 6}}); }), "Singular matrix in LUdcmp");
}

TEST(LUdcmp, BadSizes)
{
    const LUdcmp lu({{1, 2}, {3, 4}});
    std::vector<float> x2(2), x3(3);
    // solve needs b and x both of size n; each mismatch is tried.
    EXPECT_EQ(error_text([&] { lu.solve({1, 2, 3}, x2); }), "LUdcmp::solve bad sizes");
    EXPECT_EQ(error_text([&] { lu.solve({1, 2}, x3); }), "LUdcmp::solve bad sizes");
    EXPECT_EQ(error_text([&] { lu.solve({1}, x2); }), "LUdcmp::solve bad sizes");
    // A matrix that is not square would be read past its rows.
    const std::string ctor = "LUdcmp::LUdcmp(const std::vector<std::vector<float> >&)";
    // A 2x3 matrix and a ragged one are both refused with the constructor's signature text.
    EXPECT_EQ(error_text([] { LUdcmp({{1, 2, 3}, {4, 5, 6}}); }), ctor);
    EXPECT_EQ(error_text([] { LUdcmp({{1, 2}, {4}}); }), ctor);
    // The empty matrix is a valid, empty system.
    const LUdcmp empty(Matrix{});
    std::vector<float> none;
    empty.solve(none, none);
    EXPECT_TRUE(none.empty());
}

TEST(Polyfit, ExactPolynomialsAreRecovered)
{
    struct Case {
        std::vector<double> coefficients;
        std::size_t points;
    };
    // Coefficients are listed lowest power first. Each case has at least as many points as
    // coefficients, so the fit is exact.
    const Case cases[] = {
        {{1, 2}, 3},
        {{7}, 1},
        {{-1, 0.5, 2}, 3},
        {{2, -1, 0.25, 0.125}, 9},
        {{1, -1, 1, -1, 1, -1}, 6},
        {{0.5, 0, 0, 0, 0, 0.01}, 20},
    };
    for (const Case& c : cases) {
        std::vector<double> x, y;
        for (std::size_t i = 0; i < c.points; ++i) {
            // The abscissas are -1, -0.5, 0, ..., so they are distinct.
            x.push_back(static_cast<double>(i) * 0.5 - 1.0);
            y.push_back(polyval(x.back(), c.coefficients));
        }
        // The 99s show whether polyfit actually wrote every coefficient.
        std::vector<double> fitted(c.coefficients.size(), 99.0);
        ASSERT_EQ(polyfit(x, y, fitted), 0) << c.coefficients.size() << " coefficients";
        for (std::size_t i = 0; i < fitted.size(); ++i)
            EXPECT_NEAR(fitted[i], c.coefficients[i], 1e-6) << c.coefficients.size() << " at " << i;
    }
}

TEST(Polyfit, LeastSquaresLineThroughScatteredPoints)
{
    // Points (0,0), (1,1), (2,1), (3,3): slope 4.5 / 5 = 0.9 through the
    // means (1.5, 1.25), so intercept 1.25 - 1.35 = -0.1.
    std::vector<double> fitted(2);
    ASSERT_EQ(polyfit({0, 1, 2, 3}, {0, 1, 1, 3}, fitted), 0);
    EXPECT_NEAR(fitted[0], -0.1, 1e-12);
    EXPECT_NEAR(fitted[1], 0.9, 1e-12);
}

TEST(Polyfit, RefusedFitsLeaveTheCoefficients)
{
    struct Case {
        const char* what;
        std::vector<double> x, y;
        std::size_t coefficients;
    };
    const std::vector<double> ten = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Each of these cases returns -1. Seven coefficients are refused even with ten points, while
    // the previous test accepts six. A zero pivot from repeated x is refused too.
    const Case cases[] = {
        {"six coefficients, three points", {0, 1, 2}, {1, 3, 5}, 6},
        {"seven coefficients, ten points", ten, ten, 7},
        {"no coefficients", {0, 1, 2}, {1, 3, 5}, 0},
        {"degree equal to the point count", {0, 1}, {1, 3}, 3},
        {"no points", {}, {}, 1},
        {"coincident abscissas give a zero pivot", {1, 1, 1}, {1, 2, 3}, 2},
        {"fewer ordinates than abscissas", {0, 1, 2}, {1, 3}, 2},
    };
    for (const Case& c : cases) {
        // The 42s prove that a refused fit writes nothing.
        std::vector<double> fitted(c.coefficients, 42.0);
        EXPECT_EQ(polyfit(c.x, c.y, fitted), -1) << c.what;
        EXPECT_EQ(fitted, std::vector<double>(c.coefficients, 42.0)) << c.what;
    }
}

TEST(Polyval, SumsFromTheLowestPower)
{
    // 1 + 2*2 + 3*4 = 17; at -1, 1 - 2 + 3 = 2; no coefficients gives 0; at 0 only the constant
    // term remains.
    EXPECT_EQ(polyval(2, {1, 2, 3}), 17.0);
    EXPECT_EQ(polyval(-1, {1, 2, 3}), 2.0);
    EXPECT_EQ(polyval(5, {}), 0.0);
    EXPECT_EQ(polyval(0, {4, 9}), 4.0);
}

}  // namespace

}  // namespace ludcmp_test
