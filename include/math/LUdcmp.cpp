/*
 * Decomposes a square float matrix into LU factors with row-scaled partial pivoting, solves linear
 * systems with those factors, and fits and evaluates least-squares polynomials of degree up to 5.
 * The constructor fills lu, pivot_rows and parity once and solve only reads them, so one
 * decomposition serves any number of right-hand sides. polyfit forms the normal equations from
 * power sums and inverts them by Gauss-Jordan in fixed-size arrays, and polyval evaluates the
 * result lowest power first.
 */
#include "math/LUdcmp.h"

#include <cmath>
#include <stdexcept>

LUdcmp::LUdcmp(const std::vector<std::vector<float> >& a)
    : n(static_cast<int>(a.size())), lu(a), pivot_rows(a.size()), parity(1.0)
{
    for (const auto& row : a)
        if (row.size() != a.size())
            throw std::runtime_error("LUdcmp::LUdcmp(const std::vector<std::vector<float> >&)");

    const std::size_t size = a.size();
    std::vector<double> scale(size);
    for (std::size_t i = 0; i < size; ++i) {
        double big = 0.0;
        for (float v : lu[i])
            if (std::fabs(v) > big)
                big = std::fabs(v);
        if (big == 0.0)
            throw std::runtime_error("Singular matrix in LUdcmp");
        // Each row's reciprocal largest magnitude lets the pivot search compare entries relative
        // to their own row; for example, row {2, -8} gets scale 0.125.
        scale[i] = 1.0 / big;
    }

    for (std::size_t k = 0; k < size; ++k) {
        double best = 0.0;
        std::size_t imax = k;
        // When every candidate in column k is zero, best stays 0 and imax stays k, so no swap
        // happens and the tiny-pivot substitute below applies.
        for (std::size_t i = k; i < size; ++i) {
            const double t = scale[i] * std::fabs(lu[i][k]);
            if (t > best) {
                best = t;
                imax = i;
            }
        }
        if (imax != k) {
            lu[imax].swap(lu[k]);
            parity = -parity;
            // The row that was at k now sits at imax, so its scale moves with it; scale[k] is
            // never read again.
            scale[imax] = scale[k];
        }
        // solve replays these swaps in the same order, so pivot_rows must record each column's
        // choice as it is made.
        pivot_rows[k] = static_cast<unsigned int>(imax);
        // A tiny pivot instead of zero lets a matrix singular in this column
        // decompose; the solve then shows the singularity as huge values.
        if (lu[k][k] == 0.0f)
            lu[k][k] = static_cast<float>(1e-40);
        const std::vector<float>& pivot = lu[k];
        for (std::size_t i = k + 1; i < size; ++i) {
            std::vector<float>& row = lu[i];
            // The multiplier is stored where the eliminated entry was; this is the L part, with
            // its unit diagonal implied.
            row[k] /= pivot[k];
            const double factor = row[k];
            for (std::size_t j = k + 1; j < size; ++j)
                row[j] = static_cast<float>(row[j] - factor * pivot[j]);
        }
    }
}

void LUdcmp::solve(const std::vector<float>& b, std::vector<float>& x) const
{
    const std::size_t size = lu.size();
    if (b.size() != size || x.size() != size)
        throw std::runtime_error("LUdcmp::solve bad sizes");
    if (&x != &b)
        x = b;

    // Forward substitution; leading zeros of the permuted b are skipped.
    std::size_t first = 0;  // 1 + index of the first non-zero, 0 while none
    for (std::size_t i = 0; i < size; ++i) {
        // The permutation is applied to x during the forward pass: the pivot row's value is taken,
        // and x[i] moves into the slot it leaves.
        const std::size_t ip = pivot_rows[i];
        double sum = x[ip];
        x[ip] = x[i];
        if (first != 0) {
            for (std::size_t j = first - 1; j < i; ++j)
                sum -= lu[i][j] * static_cast<double>(x[j]);
        } else if (sum != 0.0) {
            first = i + 1;
        }
        x[i] = static_cast<float>(sum);
    }
    // Back substitution with U, from the last row upward.
    for (std::size_t i = size; i-- > 0;) {
        double sum = x[i];
        for (std::size_t j = i + 1; j < size; ++j)
            sum -= lu[i][j] * static_cast<double>(x[j]);
        x[i] = static_cast<float>(sum / lu[i][i]);
    }
}

int polyfit(const std::vector<double>& x, const std::vector<double>& y,
            std::vector<double>& coefficients)
{
    const std::size_t points = x.size();
    const std::size_t K = coefficients.size();
    // Compared as unsigned, so an empty coefficient vector fails too.
    if (K - 1 >= points || K - 1 > 5)
        return -1;
    if (y.size() != points)
        return -1;

    double rhs[6] = {};
    double sums[13] = {};
    double m[6][12] = {};
    sums[0] = static_cast<double>(points);
    for (std::size_t p = 0; p < points; ++p) {
        double power = 1.0;
        // Accumulates power sums of x into sums[1..2K] (sums[0] is the count) and the sums of y
        // times x^i into rhs[0..K-1]; for K = 2 this gives M = [[N, Σx], [Σx, Σx²]] and rhs = [Σy,
        // Σxy].
        for (std::size_t i = 0; i <= 2 * K; ++i) {
            if (i < K)
                rhs[i] += y[p] * power;
            if (i > 0)
                sums[i] += power;
            power *= x[p];
        }
    }
    for (std::size_t r = 0; r < K; ++r) {
        for (std::size_t c = 0; c < K; ++c)
            m[r][c] = sums[r + c];
        // After elimination, the right half of m holds M's inverse.
        m[r][K + r] = 1.0;
    }

    // Gauss-Jordan on [M | I]; the normal matrix of distinct abscissas is
    // positive definite, so no pivoting is needed.
    for (std::size_t q = 0; q < K; ++q) {
        const double pivot = m[q][q];
        // coefficients is written only after elimination succeeds, so this early return leaves it
        // unchanged.
        if (pivot == 0.0)
            return -1;
        for (std::size_t c = 0; c < 2 * K; ++c)
            m[q][c] /= pivot;
        for (std::size_t r = 0; r < K; ++r) {
            if (r == q)
                continue;
            const double factor = m[r][q];
            for (std::size_t c = 0; c < 2 * K; ++c)
                m[r][c] -= factor * m[q][c];
        }
    }
    for (std::size_t q = 0; q < K; ++q) {
        double sum = 0.0;
        for (std::size_t j = 0; j < K; ++j)
            sum += m[q][K + j] * rhs[j];
        coefficients[q] = sum;
    }
    return 0;
}

double polyval(const double& x, const std::vector<double>& coefficients)
{
    double sum = 0.0;
    double power = 1.0;
    // An empty coefficient vector gives 0.
    for (double c : coefficients) {
        sum += c * power;
        power *= x;
    }
    return sum;
}
