/*
 * Tests svdcmp, hypotenuse and svd_solve. svdcmp overwrites an m by n float matrix with U, fills w
 * with singular values and v with V so that a = U diag(w) V^T, and returns a count of at most 30
 * in these tests, or 0 for an empty matrix. svd_solve finds x from those factors and b. Two
 * helpers measure, in double, how far the factors are from a and from orthonormal. Size errors are
 * identified by the function's signature text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "math/SVD.h"
#include "math/test_helpers.h"

namespace svd_test {

namespace {

using Matrix = std::vector<std::vector<float> >;

using test_helpers::error_text;
using test_helpers::random_matrix;

// Largest deviation of U diag(w) V^T from a.
double reconstruction_error(const Matrix& a, const Matrix& u, const std::vector<float>& w, const Matrix& v)
{
    // The sum uses V[j][k], so each column of v is a singular vector. Products are taken in double
    // to keep the check's own rounding small.
    double worst = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        for (std::size_t j = 0; j < w.size(); ++j) {
            double sum = 0;
            for (std::size_t k = 0; k < w.size(); ++k)
                sum += static_cast<double>(u[i][k]) * w[k] * v[j][k];
            worst = std::max(worst, std::fabs(sum - a[i][j]));
        }
    return worst;
}

// Largest deviation of the columns' inner products from the identity.
double orthonormality_error(const Matrix& q, std::size_t rows, std::size_t cols)
{
    double worst = 0;
    // Compares column inner products over the given rows with the identity.
    for (std::size_t c1 = 0; c1 < cols; ++c1)
        for (std::size_t c2 = 0; c2 < cols; ++c2) {
            double dot = 0;
            for (std::size_t r = 0; r < rows; ++r)
                dot += static_cast<double>(q[r][c1]) * q[r][c2];
            worst = std::max(worst, std::fabs(dot - (c1 == c2 ? 1.0 : 0.0)));
        }
    return worst;
}

TEST(Svdcmp, DiagonalMatricesKeepTheirOrder)
{
    struct Case {
        Matrix a;
        std::vector<float> w;
    };
    // The values are not sorted: {2, 3} stays in order, and the sign of -2 is carried by V.
    const Case cases[] = {
        {{{1, 0}, {0, 1}}, {1, 1}},
        {{{2, 0}, {0, 3}}, {2, 3}},
        {{{-2, 0}, {0, 3}}, {2, 3}},  // the sign moves into V
        {{{5}}, {5}},
    };
    for (const Case& c : cases) {
        Matrix u = c.a;
        const std::size_t n = c.a.size();
        std::vector<float> w(n);
        Matrix v(n, std::vector<float>(n));
        // A diagonal matrix needs a single iteration.
        EXPECT_EQ(svdcmp(u, static_cast<int>(n), static_cast<int>(n), w, v), 1);
        EXPECT_EQ(w, c.w);
        EXPECT_LT(reconstruction_error(c.a, u, w, v), 1e-6);
    }
}

TEST(Svdcmp, ReconstructsRectangularMatrices)
{
    struct Shape {
        std::size_t m, n;
    };
    // Tall, square, very tall and wide shapes are all covered.
    for (const Shape& s : {Shape{6, 3}, Shape{3, 3}, Shape{40, 12}, Shape{2000, 5}, Shape{3, 5}, Shape{1, 4}}) {
        const Matrix a = random_matrix(s.m, s.n, static_cast<unsigned>(s.m * 100 + s.n));
        Matrix u = a;
        std::vector<float> w(s.n);
        Matrix v(s.n, std::vector<float>(s.n));
        const int its = svdcmp(u, static_cast<int>(s.m), static_cast<int>(s.n), w, v);
        EXPECT_GE(its, 1) << s.m << "x" << s.n;
        EXPECT_LE(its, 30) << s.m << "x" << s.n;
        for (float value : w)
            EXPECT_GE(value, 0.0f) << s.m << "x" << s.n;
        EXPECT_LT(reconstruction_error(a, u, w, v), 1e-5) << s.m << "x" << s.n;
        EXPECT_LT(orthonormality_error(v, s.n, s.n), 1e-5) << s.m << "x" << s.n;
        // When m < n, at most m columns of U can be orthonormal, so the check is skipped.
        if (s.m >= s.n) {
            EXPECT_LT(orthonormality_error(u, s.m, s.n), 1e-5) << s.m << "x" << s.n;
        }
    }
}

TEST(Svdcmp, RankDeficientMatrixHasAZeroSingularValue)
{
    const Matrix a = {{1, 2, 3}, {2, 4, 6}, {1, 0, 1}, {0, 1, 1}};  // column 3 = column 1 + column 2
    Matrix u = a;
    std::vector<float> w(3);
    Matrix v(3, std::vector<float>(3));
    svdcmp(u, 4, 3, w, v);
    EXPECT_LT(*std::min_element(w.begin(), w.end()), 1e-5f);
    EXPECT_LT(reconstruction_error(a, u, w, v), 1e-5);
}

TEST(Svdcmp, NonFiniteInputEndsInTheIterationLimit)
{
    // NaN makes every negligibility test fail; the split search must still
    // stop at the first row.
    Matrix a = {{1, 2}, {3, std::numeric_limits<float>::quiet_NaN()}};
    std::vector<float> w(2);
    Matrix v(2, std::vector<float>(2));
    EXPECT_EQ(error_text([&] { svdcmp(a, 2, 2, w, v); }), "no convergence in 30 svdcmp iterations");
}

TEST(Svdcmp, BadSizesAreRefused)
{
    const std::string text =
        "int svdcmp(std::vector<std::vector<float> >&, int, int, std::vector<float>&, "
        "std::vector<std::vector<float> >&)";
    Matrix a = random_matrix(4, 3, 1), v3(3, std::vector<float>(3)), v2(2, std::vector<float>(2));
    std::vector<float> w3(3), w2(2);
    // In turn: m above a's rows, n above its columns, w too short, v too small, and a negative m.
    EXPECT_EQ(error_text([&] { svdcmp(a, 5, 3, w3, v3); }), text);
    EXPECT_EQ(error_text([&] { svdcmp(a, 4, 4, w3, v3); }), text);
    EXPECT_EQ(error_text([&] { svdcmp(a, 4, 3, w2, v3); }), text);
    EXPECT_EQ(error_text([&] { svdcmp(a, 4, 3, w3, v2); }), text);
    EXPECT_EQ(error_text([&] { svdcmp(a, -1, 3, w3, v3); }), text);
    Matrix empty;
    std::vector<float> none;
    // An empty 0x0 matrix is valid and returns 0.
    EXPECT_EQ(svdcmp(empty, 0, 0, none, empty), 0);
}

TEST(SvdSolve, LeastSquaresAndDroppedComponents)
{
    // Overdetermined consistent system.
    const Matrix a = random_matrix(10, 4, 5);
    const std::vector<float> truth = {1, -2, 0.5f, 3};
    std::vector<float> b(10);
    for (std::size_t i = 0; i < 10; ++i)
        for (std::size_t j = 0; j < 4; ++j)
            b[i] += a[i][j] * truth[j];
    Matrix u = a;
    std::vector<float> w(4), x(4);
    Matrix v(4, std::vector<float>(4));
    svdcmp(u, 10, 4, w, v);
    // b = a * truth is consistent, so the least-squares answer is truth itself.
    svd_solve(u, w, v, 10, 4, b, x);
    for (std::size_t j = 0; j < 4; ++j)
        EXPECT_NEAR(x[j], truth[j], 1e-4) << j;

    // diag(2, 0): the zero singular value's component is left out.
    const Matrix u2 = {{1, 0}, {0, 1}}, v2 = {{1, 0}, {0, 1}};
    std::vector<float> x2(2, 7.0f);
    // x = V diag(1/w) U^T b: 4 / 2 = 2, and the component whose w is zero gives 0. The 7s in x2
    // are overwritten.
    svd_solve(u2, {2, 0}, v2, 2, 2, {4, 5}, x2);
    EXPECT_EQ(x2, (std::vector<float>{2, 0}));

    const std::string text =
        "void svd_solve(const std::vector<std::vector<float> >&, const std::vector<float>&, "
        "const std::vector<std::vector<float> >&, int, int, const std::vector<float>&, std::vector<float>&)";
    std::vector<float> short_x(1);
    EXPECT_EQ(error_text([&] { svd_solve(u2, {2, 0}, v2, 2, 2, {4, 5}, short_x); }), text);
    EXPECT_EQ(error_text([&] { svd_solve(u2, {2, 0}, v2, 2, 2, {4}, x2); }), text);
    EXPECT_EQ(error_text([&] { svd_solve(u2, {2}, v2, 2, 2, {4, 5}, x2); }), text);
    // m = 3 exceeds u2's two rows.
    EXPECT_EQ(error_text([&] { svd_solve(u2, {2, 0}, v2, 3, 2, {4, 5, 6}, x2); }), text);
}

TEST(Hypotenuse, NoOverflowOrUnderflowOfTheSquares)
{
    struct Case {
        float a, b, expected;
    };
    // Squaring 3e30 would overflow a float and squaring 3e-30 would underflow to zero, so the
    // expected values hold only if no square is formed directly.
    const Case cases[] = {
        {3, 4, 5}, {-3, 4, 5}, {4, -3, 5}, {0, 0, 0}, {0, -2, 2}, {7, 0, 7},
        {3e30f, 4e30f, 5e30f}, {3e-30f, 4e-30f, 5e-30f}, {1e38f, 1e38f, 1.41421356e38f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(hypotenuse(c.a, c.b), c.expected) << c.a << ", " << c.b;
}

}  // namespace

}  // namespace svd_test
