#include "math/Interp.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace Interp {

namespace {

// An end slope this large stands for "no slope given": a natural end.
bool natural(double slope) { return slope > 9.9e98; }

} // namespace

Base::Base(const std::vector<float>& x, const float* y, int m)
    : n(static_cast<int>(x.size())), points_used(m), xs(x.data()), ys(y)
{
    // Close queries are those within n^(1/4) brackets of the previous one.
    window = std::max(1, static_cast<int>(std::sqrt(std::sqrt(static_cast<double>(n)))));
}

double Base::interp(float x)
{
    const int j = correlated ? hunt(x) : locate(x);
    return rawinterp(j, static_cast<double>(x));
}

void Base::bisect(double x, bool asc, int& jl, int ju) const
{
    while (ju - jl > 1) {
        const int jm = (ju + jl) >> 1;
        // A query on a knot belongs to the bracket that starts there.
        if ((x >= xs[jm]) == asc)
            jl = jm;
        else
            ju = jm;
    }
}

int Base::settle(int jl)
{
    correlated = std::abs(jl - saved_index) <= window ? 1 : 0;
    saved_index = jl;
    return std::max(0, std::min(n - points_used, jl - ((points_used - 2) >> 1)));
}

int Base::locate(double x)
{
    if (n < 2 || points_used < 2 || points_used > n)
        throw std::runtime_error("Base::locate()");
    int jl = 0;
    bisect(x, ascending(), jl, n - 1);
    return settle(jl);
}

int Base::hunt(double x)
{
    if (n < 2 || points_used < 2 || points_used > n)
        throw std::runtime_error("Base::hunt()");
    const bool asc = ascending();
    int jl = saved_index;
    int ju;
    if (jl < 0 || jl > n - 1) {
        jl = 0;
        ju = n - 1;
    } else if ((x >= xs[jl]) == asc) {
        // Step upward with doubling strides until x is passed or the table ends.
        for (int step = 1;; step *= 2) {
            ju = jl + step;
            if (ju >= n - 1) {
                ju = n - 1;
                break;
            }
            if ((x < xs[ju]) == asc)
                break;
            jl = ju;
        }
    } else {
        ju = jl;
        for (int step = 1;; step *= 2) {
            jl = ju - step;
            if (jl <= 0) {
                jl = 0;
                break;
            }
            if ((x >= xs[jl]) == asc)
                break;
            ju = jl;
        }
    }
    bisect(x, asc, jl, ju);
    return settle(jl);
}

Linear::Linear(const std::vector<float>& x, const std::vector<float>& y) : Base(x, y.data(), 2)
{
    if (y.size() < x.size())
        throw std::runtime_error("Linear::Linear()");
}

double Linear::rawinterp(int j, double x)
{
    if (j < 0 || j > n - 2)
        throw std::out_of_range("Linear::rawinterp()");
    const double x0 = xs[j], x1 = xs[j + 1];
    const double y0 = ys[j], y1 = ys[j + 1];
    if (x0 == x1)
        return y0;
    return y0 + (x - x0) / (x1 - x0) * (y1 - y0);
}

Spline::Spline(const std::vector<float>& x, const std::vector<float>& y, double yp1, double ypn)
    : Base(x, y.data(), 2)
{
    // One point fixes no cubic, and fewer ordinates than abscissas would be
    // read past their end.
    if (n < 2 || y.size() < x.size())
        throw std::runtime_error("Spline::Spline()");
    y2.resize(static_cast<std::size_t>(n));
    set_y2(yp1, ypn);
}

// The second derivatives M[i] follow from continuity of the first derivative
// at every inner knot:
//   h[i-1] M[i-1] + 2 (h[i-1] + h[i]) M[i] + h[i] M[i+1] = 6 (d[i] - d[i-1]),
// with h[i] = x[i+1] - x[i] and d[i] = (y[i+1] - y[i]) / h[i].  A natural end
// sets its M to 0; a clamped end matches the given slope s:
//   first:  2 h[0] M[0] + h[0] M[1] = 6 (d[0] - s)
//   last:   h[n-2] M[n-2] + 2 h[n-2] M[n-1] = 6 (s - d[n-2])
// The tridiagonal system is solved by forward elimination, keeping in
// `upper` each row's coefficient of M[i+1] after division by its pivot, and in
// y2 the eliminated right-hand side, then by back substitution.
void Spline::set_y2(double yp1, double ypn)
{
    const int last = n - 1;
    auto h = [this](int i) { return static_cast<double>(xs[i + 1]) - static_cast<double>(xs[i]); };
    auto d = [this, &h](int i) {
        return (static_cast<double>(ys[i + 1]) - static_cast<double>(ys[i])) / h(i);
    };
    std::vector<double> upper(static_cast<std::size_t>(n), 0.0);

    if (natural(yp1)) {
        upper[0] = 0.0;
        y2[0] = 0.0;
    } else {
        const double pivot = 2.0 * h(0);
        upper[0] = h(0) / pivot;
        y2[0] = 6.0 * (d(0) - yp1) / pivot;
    }

    for (int i = 1; i < last; ++i) {
        const double below = h(i - 1);
        const double pivot = 2.0 * (h(i - 1) + h(i)) - below * upper[i - 1];
        upper[i] = h(i) / pivot;
        y2[i] = (6.0 * (d(i) - d(i - 1)) - below * y2[i - 1]) / pivot;
    }

    if (natural(ypn)) {
        y2[last] = 0.0;
    } else {
        const double below = h(last - 1);
        const double pivot = 2.0 * h(last - 1) - below * upper[last - 1];
        y2[last] = (6.0 * (ypn - d(last - 1)) - below * y2[last - 1]) / pivot;
    }

    for (int i = last - 1; i >= 0; --i)
        y2[i] -= upper[i] * y2[i + 1];
}

double Spline::rawinterp(int j, double x)
{
    if (j < 0 || j > n - 2)
        throw std::out_of_range("Spline::rawinterp()");
    const double x0 = xs[j], x1 = xs[j + 1];
    const double h = x1 - x0;
    if (h == 0.0)
        throw std::runtime_error("Spline::rawinterp()");
    // Weights of the two ends, and the cubic correction from the second
    // derivatives, which vanishes at both knots.
    const double a = (x1 - x) / h;
    const double b = (x - x0) / h;
    const double linear = a * ys[j] + b * ys[j + 1];
    const double curve = ((a * a * a - a) * y2[j] + (b * b * b - b) * y2[j + 1]) * h * h / 6.0;
    return linear + curve;
}

} // namespace Interp
