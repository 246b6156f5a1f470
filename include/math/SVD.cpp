#include "math/SVD.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

// Householder reduction to bidiagonal form, accumulation of the two
// orthogonal factors, then implicit-shift QR on the bidiagonal matrix.
// Scalars are float; each expression is formed in double and rounded when it
// is stored.

namespace {

using Matrix = std::vector<std::vector<float> >;

// |a| with the sign of b, where b = 0 counts as negative.
float sign(float a, float b) { return b > 0.0f ? std::fabs(a) : -std::fabs(a); }

// A value is dropped only when it is lost against anorm at double precision.
bool negligible(float value, float anorm)
{
    return static_cast<double>(std::fabs(value)) + static_cast<double>(anorm) ==
           static_cast<double>(anorm);
}

bool holds(const Matrix& a, int rows, int cols)
{
    if (a.size() < static_cast<std::size_t>(rows))
        return false;
    for (int i = 0; i < rows; ++i)
        if (a[i].size() < static_cast<std::size_t>(cols))
            return false;
    return true;
}

// The Householder steps reflect columns l..n-1 of rows r0..m-1 at once: the
// sums work[j] = sum_k a[k][i] a[k][j] are taken together in one pass down
// the rows (each still summed in row order), the caller scales them to the
// multiples f_j, and a second pass adds f_j a[k][i] to a[k][j] and scales
// a[k][i], over rows from r1.
void column_products(const Matrix& a, int i, int r0, int m, int l, int n, std::vector<float>& work)
{
    std::fill(work.begin() + l, work.begin() + n, 0.0f);
    for (int k = r0; k < m; ++k) {
        const std::vector<float>& row = a[k];
        const double aki = row[i];
        for (int j = l; j < n; ++j)
            work[j] = static_cast<float>(work[j] + aki * row[j]);
    }
}

void add_column_multiples(Matrix& a, int i, int r1, int m, int l, int n,
                          const std::vector<float>& work, float scale)
{
    for (int k = r1; k < m; ++k) {
        std::vector<float>& row = a[k];
        const double aki = row[i];
        for (int j = l; j < n; ++j)
            row[j] = static_cast<float>(row[j] + static_cast<double>(work[j]) * aki);
        row[i] *= scale;
    }
}

// Reduces a to bidiagonal form: diagonal into w, superdiagonal into rv1 (rv1[0]
// is 0).  The Householder vectors stay in a.  Returns anorm.
float bidiagonalise(Matrix& a, int m, int n, std::vector<float>& w, std::vector<float>& rv1)
{
    std::vector<float> work(static_cast<std::size_t>(n));
    float g = 0.0f, scale = 0.0f, anorm = 0.0f;
    for (int i = 0; i < n; ++i) {
        const int l = i + 1;
        rv1[i] = scale * g;
        g = 0.0f;
        scale = 0.0f;
        float s = 0.0f;
        if (i < m) {
            // Column i, rows i..m-1.
            for (int k = i; k < m; ++k)
                scale += std::fabs(a[k][i]);
            if (scale != 0.0f) {
                for (int k = i; k < m; ++k) {
                    a[k][i] /= scale;
                    s = static_cast<float>(s + static_cast<double>(a[k][i]) * a[k][i]);
                }
                const float f = a[i][i];
                g = -sign(std::sqrt(s), f);
                const float h = static_cast<float>(static_cast<double>(f) * g - s);
                a[i][i] = f - g;
                column_products(a, i, i, m, l, n, work);
                for (int j = l; j < n; ++j)
                    work[j] = work[j] / h;
                add_column_multiples(a, i, i, m, l, n, work, scale);
            }
        }
        w[i] = scale * g;
        g = 0.0f;
        scale = 0.0f;
        s = 0.0f;
        if (i < m && i != n - 1) {
            // Row i, columns l..n-1.
            std::vector<float>& row = a[i];
            for (int k = l; k < n; ++k)
                scale += std::fabs(row[k]);
            if (scale != 0.0f) {
                for (int k = l; k < n; ++k) {
                    row[k] /= scale;
                    s = static_cast<float>(s + static_cast<double>(row[k]) * row[k]);
                }
                const float f = row[l];
                g = -sign(std::sqrt(s), f);
                const float h = static_cast<float>(static_cast<double>(f) * g - s);
                row[l] = f - g;
                for (int k = l; k < n; ++k)
                    rv1[k] = row[k] / h;
                for (int j = l; j < m; ++j) {
                    std::vector<float>& other = a[j];
                    float sum = 0.0f;
                    for (int k = l; k < n; ++k)
                        sum = static_cast<float>(sum + static_cast<double>(other[k]) * row[k]);
                    for (int k = l; k < n; ++k)
                        other[k] = static_cast<float>(other[k] + static_cast<double>(sum) * rv1[k]);
                }
                for (int k = l; k < n; ++k)
                    row[k] *= scale;
            }
        }
        const float size = std::fabs(w[i]) + std::fabs(rv1[i]);
        anorm = anorm > size ? anorm : size;
    }
    return anorm;
}

// Builds V from the row Householder vectors, last one first.
void accumulate_right(const Matrix& a, int n, const std::vector<float>& rv1, Matrix& v)
{
    float g = 0.0f;
    int l = n;
    for (int i = n - 1; i >= 0; --i) {
        if (i < n - 1) {
            if (g != 0.0f) {
                // Two divisions in double keep the quotient from underflowing.
                for (int j = l; j < n; ++j)
                    v[j][i] = static_cast<float>(static_cast<double>(a[i][j]) / a[i][l] / g);
                for (int j = l; j < n; ++j) {
                    float s = 0.0f;
                    for (int k = l; k < n; ++k)
                        s = static_cast<float>(s + static_cast<double>(a[i][k]) * v[k][j]);
                    for (int k = l; k < n; ++k)
                        v[k][j] = static_cast<float>(v[k][j] + static_cast<double>(s) * v[k][i]);
                }
            }
            for (int j = l; j < n; ++j) {
                v[i][j] = 0.0f;
                v[j][i] = 0.0f;
            }
        }
        v[i][i] = 1.0f;
        g = rv1[i];
        l = i;
    }
}

// Turns a into U from the column Householder vectors, last one first.
void accumulate_left(Matrix& a, int m, int n, const std::vector<float>& w)
{
    std::vector<float> work(static_cast<std::size_t>(n));
    for (int i = std::min(m, n) - 1; i >= 0; --i) {
        const int l = i + 1;
        float g = w[i];
        for (int j = l; j < n; ++j)
            a[i][j] = 0.0f;
        if (g != 0.0f) {
            g = 1.0f / g;
            column_products(a, i, l, m, l, n, work);
            for (int j = l; j < n; ++j)
                work[j] = static_cast<float>(static_cast<double>(work[j]) / a[i][i] * g);
            add_column_multiples(a, i, i, m, l, n, work, g);
        } else {
            for (int j = i; j < m; ++j)
                a[j][i] = 0.0f;
        }
        a[i][i] += 1.0f;
    }
}

// Applies the plane rotation (c, s) to columns p and q of the first `rows`
// rows: p' = p c + q s, q' = q c - p s.
void rotate_columns(Matrix& a, int rows, int p, int q, float c, float s)
{
    for (int r = 0; r < rows; ++r) {
        const double y = a[r][p];
        const double z = a[r][q];
        a[r][p] = static_cast<float>(y * c + z * s);
        a[r][q] = static_cast<float>(z * c - y * s);
    }
}

// The same on two contiguous columns; each element pair is independent, so
// this vectorises.  No AVX-512 build: there the compiler fuses the products
// and sums into multiply-adds, and the bits would depend on the processor.
__attribute__((target_clones("avx2", "default"))) void rotate_pair(
    float* __restrict p, float* __restrict q, int rows, float c, float s)
{
    for (int r = 0; r < rows; ++r) {
        const double y = p[r];
        const double z = q[r];
        p[r] = static_cast<float>(y * c + z * s);
        q[r] = static_cast<float>(z * c - y * s);
    }
}

// U by columns, for the QR phase, which only rotates pairs of its columns:
// long rows of separately stored short vectors would be walked once per
// rotation.  Written back to `a` however the phase ends.
class ColumnCopy {
public:
    ColumnCopy(Matrix& a, int m, int n) : a_(a), m_(m), n_(n), data_(std::size_t(m) * n)
    {
        for (int r = 0; r < m; ++r)
            for (int j = 0; j < n; ++j)
                data_[std::size_t(j) * m + r] = a[r][j];
    }
    ~ColumnCopy()
    {
        for (int r = 0; r < m_; ++r)
            for (int j = 0; j < n_; ++j)
                a_[r][j] = data_[std::size_t(j) * m_ + r];
    }
    ColumnCopy(const ColumnCopy&) = delete;
    ColumnCopy& operator=(const ColumnCopy&) = delete;

    void rotate(int p, int q, float c, float s)
    {
        rotate_pair(&data_[std::size_t(p) * m_], &data_[std::size_t(q) * m_], m_, c, s);
    }

private:
    Matrix& a_;
    int m_, n_;
    std::vector<float> data_;
};

}  // namespace

float hypotenuse(float a, float b)
{
    const float A = std::fabs(a);
    const float B = std::fabs(b);
    if (A > B) {
        const float q = B / A;
        const double q2 = q == 0.0f ? 0.0 : static_cast<double>(q) * q;
        return static_cast<float>(A * std::sqrt(1.0 + q2));
    }
    if (B == 0.0f)
        return 0.0f;
    const float q = A / B;
    const double q2 = q == 0.0f ? 0.0 : static_cast<double>(q) * q;
    return static_cast<float>(B * std::sqrt(1.0 + q2));
}

int svdcmp(std::vector<std::vector<float> >& a, int m, int n, std::vector<float>& w,
           std::vector<std::vector<float> >& v)
{
    if (m < 0 || n < 0 || !holds(a, m, n) || w.size() < static_cast<std::size_t>(n) ||
        !holds(v, n, n))
        throw std::runtime_error(
            "int svdcmp(std::vector<std::vector<float> >&, int, int, std::vector<float>&, "
            "std::vector<std::vector<float> >&)");

    std::vector<float> rv1(static_cast<std::size_t>(n));
    const float anorm = bidiagonalise(a, m, n, w, rv1);
    accumulate_right(a, n, rv1, v);
    accumulate_left(a, m, n, w);

    ColumnCopy u(a, m, n);
    int iterations = 0;
    for (int k = n - 1; k >= 0; --k) {
        for (int its = 1;; ++its) {
            // Split point l: rv1[l] negligible (the block l..k is separate), or
            // w[l-1] negligible (rv1[l] is then cancelled by rotations).
            // rv1[0] is always zero.
            bool cancel = true;
            int l = k;
            for (; l >= 0; --l) {
                if (l == 0 || negligible(rv1[l], anorm)) {
                    cancel = false;
                    break;
                }
                if (negligible(w[l - 1], anorm))
                    break;
            }
            if (cancel) {
                const int nm = l - 1;
                float c = 0.0f, s = 1.0f;
                for (int i = l; i <= k; ++i) {
                    const float f = s * rv1[i];
                    rv1[i] = c * rv1[i];
                    if (negligible(f, anorm))
                        break;
                    const float g = w[i];
                    float h = hypotenuse(f, g);
                    w[i] = h;
                    h = 1.0f / h;
                    c = g * h;
                    s = -f * h;
                    u.rotate(nm, i, c, s);
                }
            }
            const float z = w[k];
            if (l == k) {
                if (z < 0.0f) {
                    w[k] = -z;
                    for (int j = 0; j < n; ++j)
                        v[j][k] = -v[j][k];
                }
                iterations = its;
                break;
            }
            if (its == 30)
                throw std::runtime_error("no convergence in 30 svdcmp iterations");

            // Shift from the bottom 2 x 2 minor.
            float x = w[l];
            const int nm = k - 1;
            float y = w[nm];
            float g = rv1[nm];
            float h = rv1[k];
            float f = static_cast<float>(((static_cast<double>(y) - z) * (static_cast<double>(y) + z) +
                                          (static_cast<double>(g) - h) * (static_cast<double>(g) + h)) /
                                         (2.0 * h * y));
            g = hypotenuse(f, 1.0f);
            f = static_cast<float>(((static_cast<double>(x) - z) * (static_cast<double>(x) + z) +
                                    h * (y / (static_cast<double>(f) + sign(g, f)) - h)) /
                                   x);

            // Chase the bulge down with Givens rotations.
            float c = 1.0f, s = 1.0f;
            for (int j = l; j <= nm; ++j) {
                const int i = j + 1;
                g = rv1[i];
                y = w[i];
                h = s * g;
                g = c * g;
                float zz = hypotenuse(f, h);
                rv1[j] = zz;
                c = f / zz;
                s = h / zz;
                f = static_cast<float>(static_cast<double>(x) * c + static_cast<double>(g) * s);
                g = static_cast<float>(static_cast<double>(g) * c - static_cast<double>(x) * s);
                h = y * s;
                y *= c;
                rotate_columns(v, n, j, i, c, s);
                zz = hypotenuse(f, h);
                w[j] = zz;
                if (zz != 0.0f) {
                    zz = 1.0f / zz;
                    c = f * zz;
                    s = h * zz;
                }
                f = static_cast<float>(static_cast<double>(c) * g + static_cast<double>(s) * y);
                x = static_cast<float>(static_cast<double>(c) * y - static_cast<double>(s) * g);
                u.rotate(j, i, c, s);
            }
            rv1[l] = 0.0f;
            rv1[k] = f;
            w[k] = x;
        }
    }
    return iterations;
}

void svd_solve(const std::vector<std::vector<float> >& u, const std::vector<float>& w,
               const std::vector<std::vector<float> >& v, int m, int n,
               const std::vector<float>& b, std::vector<float>& x)
{
    if (m < 0 || n < 0 || !holds(u, m, n) || w.size() < static_cast<std::size_t>(n) ||
        !holds(v, n, n) || b.size() < static_cast<std::size_t>(m) ||
        x.size() < static_cast<std::size_t>(n))
        throw std::runtime_error(
            "void svd_solve(const std::vector<std::vector<float> >&, const std::vector<float>&, "
            "const std::vector<std::vector<float> >&, int, int, const std::vector<float>&, "
            "std::vector<float>&)");

    std::vector<float> tmp(static_cast<std::size_t>(n));
    for (int j = 0; j < n; ++j) {
        float s = 0.0f;
        if (w[j] != 0.0f) {
            for (int i = 0; i < m; ++i)
                s = static_cast<float>(s + static_cast<double>(u[i][j]) * b[i]);
            s /= w[j];
        }
        tmp[j] = s;
    }
    for (int j = 0; j < n; ++j) {
        float s = 0.0f;
        for (int jj = 0; jj < n; ++jj)
            s = static_cast<float>(s + static_cast<double>(v[j][jj]) * tmp[jj]);
        x[j] = s;
    }
}
