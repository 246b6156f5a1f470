#ifndef TVX_MATH_POWELL_H
#define TVX_MATH_POWELL_H

#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <utility>
#include <vector>

// Minimisation of a function of several float variables without
// derivatives: Powell's direction-set method, each line searched by
// bracketing (golden-ratio steps with parabolic extrapolation) and then
// Brent's method.
//
// T must have a member
//     <number> funcs(const std::vector<float>& point, const int& index)
// returning the objective at `point` (used as float).  `index` is -1 when any
// variable may have changed since the previous call; in coordinate mode it is
// the number of the direction being searched, so an objective whose directions
// are the unit vectors may take it to mean that only that variable changed.
// Whatever funcs throws passes through unchanged.
//
// Only language exceptions leave the minimiser: a hardware fault inside the
// objective (access violation, trap) is a signal on Linux, not an exception,
// and is not caught here.
//
// Scalars are float; each expression is formed in double and rounded when it
// is stored.  One object runs one minimisation at a time.
template <class T>
class Powell {
public:
    // Minimises from p; on return p is the minimum found, fret the objective
    // there and iter the number of iterations used.  xi holds the starting
    // directions as columns (xi[j][i] is component j of direction i); it is
    // taken by value, so the caller's set is not changed.  ftol is the
    // fractional tolerance on the objective, line_tolerance that of every line
    // search.  In coordinate mode the direction set is never updated.
    // Throws "powell exceeding maximum iterations." after 200 iterations.
    void powell(T* core, std::vector<float>& p, std::vector<std::vector<float> > xi,
                const float& ftol, const float& line_tolerance, int& iter, float& fret,
                const bool& coordinate_mode);

    // Minimises along the line from p in direction xi: p moves to the minimum,
    // xi becomes the displacement made, fret the value there.
    void line_minimise(T* core, std::vector<float>& p, std::vector<float>& xi,
                       const float& tolerance, float& fret, const int& index);

    // From ax and bx on the current line, finds ax, bx, cx with f(bx) below
    // f(ax) and f(cx), and those values.
    void bracket_minimum(T* core, float& ax, float& bx, float& cx, float& fa, float& fb,
                         float& fc, const int& index);

    // Minimum of the line function inside the bracket (ax, bx, cx) to the
    // fractional tolerance; xmin receives its abscissa.  Throws "Too many
    // iterations in brent" after 100 iterations, xmin then being the best
    // abscissa so far.
    float brent(T* core, float ax, float bx, float cx, float tolerance, float& xmin,
                const int& index);

    // The objective at origin + x direction.
    float line_value(T* core, float x, const int& index);

    // The current line; filled only during a line minimisation.
    int dimension = 0;
    std::vector<float> origin;
    std::vector<float> direction;
};

namespace powell_detail {

// |a| with the sign of b, where b = 0 counts as negative.
inline float sign(float a, float b) { return b > 0.0f ? std::fabs(a) : -std::fabs(a); }
inline float fmax(float a, float b) { return a > b ? a : b; }
inline double sqr(float a) { return a == 0.0f ? 0.0 : static_cast<double>(a) * a; }

}  // namespace powell_detail

template <class T>
void Powell<T>::powell(T* core, std::vector<float>& p, std::vector<std::vector<float> > xi,
                       const float& ftol, const float& line_tolerance, int& iter, float& fret,
                       const bool& coordinate_mode)
{
    const std::size_t n = p.size();
    bool square = xi.size() == n;
    for (const auto& row : xi)
        square = square && row.size() == n;
    if (!square)
        throw std::runtime_error(
            "void Powell<T>::powell(T*, std::vector<float>&, std::vector<std::vector<float> >, "
            "const float&, const float&, int&, float&, const bool&)");

    std::vector<float> pt(p), ptt(n), xit(n);
    fret = static_cast<float>(core->funcs(p, -1));
    for (iter = 1;; ++iter) {
        const float fp = fret;
        std::size_t ibig = 0;  // 1 + the direction of the largest decrease
        float del = 0.0f;      // that decrease
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < n; ++j)
                xit[j] = xi[j][i];
            const float before = fret;
            const int index = coordinate_mode ? static_cast<int>(i) : -1;
            line_minimise(core, p, xit, line_tolerance, fret, index);
            if (static_cast<double>(before) - fret > del) {
                del = static_cast<float>(static_cast<double>(before) - fret);
                ibig = i + 1;
            }
        }
        if (2.0 * (static_cast<double>(fp) - fret) <=
            ftol * (std::fabs(static_cast<double>(fp)) + std::fabs(static_cast<double>(fret))) +
                1e-25)
            return;
        if (iter == 200)
            throw std::runtime_error("powell exceeding maximum iterations.");
        if (coordinate_mode)
            continue;

        // Try the average direction of this iteration: extrapolate along it
        // and, when worthwhile, search it and let it replace the direction
        // of the largest decrease.
        for (std::size_t j = 0; j < n; ++j) {
            ptt[j] = static_cast<float>(2.0 * p[j] - pt[j]);
            xit[j] = p[j] - pt[j];
            pt[j] = p[j];
        }
        const float fptt = static_cast<float>(core->funcs(ptt, -1));
        if (fptt < fp) {
            using powell_detail::sqr;
            const float t = static_cast<float>(
                2.0 * (static_cast<double>(fp) - 2.0 * fret + fptt) *
                    sqr(static_cast<float>(static_cast<double>(fp) - fret - del)) -
                del * sqr(static_cast<float>(static_cast<double>(fp) - fptt)));
            if (t < 0.0f) {
                line_minimise(core, p, xit, line_tolerance, fret, -1);
                if (ibig > 0)
                    for (std::size_t j = 0; j < n; ++j) {
                        xi[j][ibig - 1] = xi[j][n - 1];
                        xi[j][n - 1] = xit[j];
                    }
            }
        }
    }
}

template <class T>
void Powell<T>::line_minimise(T* core, std::vector<float>& p, std::vector<float>& xi,
                              const float& tolerance, float& fret, const int& index)
{
    if (xi.size() != p.size())
        throw std::runtime_error(
            "void Powell<T>::line_minimise(T*, std::vector<float>&, std::vector<float>&, "
            "const float&, float&, const int&)");

    // The line is member state for line_value; it is cleared however the
    // search ends.
    struct Clear {
        Powell& owner;
        ~Clear()
        {
            owner.origin.clear();
            owner.direction.clear();
        }
    } clear{*this};
    dimension = static_cast<int>(p.size());
    origin = p;
    direction = xi;

    float ax = 0.0f, xx = 1.0f, bx = 0.0f, fa = 0.0f, fx = 0.0f, fb = 0.0f;
    bracket_minimum(core, ax, xx, bx, fa, fx, fb, index);
    float xmin = 0.0f;
    fret = brent(core, ax, xx, bx, tolerance, xmin, index);
    for (std::size_t j = 0; j < p.size(); ++j) {
        xi[j] *= xmin;
        p[j] += xi[j];
    }
}

template <class T>
void Powell<T>::bracket_minimum(T* core, float& ax, float& bx, float& cx, float& fa, float& fb,
                                float& fc, const int& index)
{
    using powell_detail::fmax;
    using powell_detail::sign;
    constexpr double gold = 1.618034;  // default ratio of successive steps
    constexpr double glimit = 100.0;   // largest parabolic step, in steps
    constexpr float tiny = 1e-20f;     // keeps the parabola's divisor off zero

    fa = line_value(core, ax, index);
    fb = line_value(core, bx, index);
    if (fb > fa) {
        std::swap(ax, bx);
        std::swap(fa, fb);
    }
    cx = static_cast<float>(bx + gold * (static_cast<double>(bx) - ax));
    fc = line_value(core, cx, index);
    while (fb > fc) {
        // Parabola through a, b, c; its vertex u.
        const float r = static_cast<float>((static_cast<double>(bx) - ax) * (static_cast<double>(fb) - fc));
        const float q = static_cast<float>((static_cast<double>(bx) - cx) * (static_cast<double>(fb) - fa));
        const float qr = static_cast<float>(static_cast<double>(q) - r);
        float u = static_cast<float>(
            bx - ((static_cast<double>(bx) - cx) * q - (static_cast<double>(bx) - ax) * r) /
                     (2.0 * sign(fmax(std::fabs(qr), tiny), qr)));
        const float ulim = static_cast<float>(bx + glimit * (static_cast<double>(cx) - bx));
        float fu;
        if ((static_cast<double>(bx) - u) * (static_cast<double>(u) - cx) > 0.0) {
            // u between b and c.
            fu = line_value(core, u, index);
            if (fu < fc) {
                ax = bx;
                bx = u;
                fa = fb;
                fb = fu;
                return;
            }
            if (fu > fb) {
                cx = u;
                fc = fu;
                return;
            }
            u = static_cast<float>(cx + gold * (static_cast<double>(cx) - bx));
            fu = line_value(core, u, index);
        } else if ((static_cast<double>(cx) - u) * (static_cast<double>(u) - ulim) > 0.0) {
            // u between c and the limit.
            fu = line_value(core, u, index);
            if (fu < fc) {
                bx = cx;
                cx = u;
                u = static_cast<float>(cx + gold * (static_cast<double>(cx) - bx));
                fb = fc;
                fc = fu;
                fu = line_value(core, u, index);
            }
        } else if ((static_cast<double>(u) - ulim) * (static_cast<double>(ulim) - cx) >= 0.0) {
            u = ulim;
            fu = line_value(core, u, index);
        } else {
            u = static_cast<float>(cx + gold * (static_cast<double>(cx) - bx));
            fu = line_value(core, u, index);
        }
        ax = bx;
        bx = cx;
        cx = u;
        fa = fb;
        fb = fc;
        fc = fu;
    }
}

template <class T>
float Powell<T>::brent(T* core, float ax, float bx, float cx, float tolerance, float& xmin,
                       const int& index)
{
    using powell_detail::sign;
    constexpr double cgold = 0.3819660;  // golden-section fraction
    constexpr double zeps = 1e-10;       // absolute tolerance near zero

    float a = ax < cx ? ax : cx;
    float b = ax > cx ? ax : cx;
    float x = bx, w = bx, v = bx;  // best, second best, previous second best
    float fx = line_value(core, x, index);
    float fw = fx, fv = fx;
    float e = 0.0f;  // distance moved on the step before last
    float d = 0.0f;
    for (int iteration = 1; iteration <= 100; ++iteration) {
        const float xm = static_cast<float>(0.5 * (static_cast<double>(a) + b));
        const float tol1 = static_cast<float>(tolerance * std::fabs(static_cast<double>(x)) + zeps);
        const float tol2 = 2.0f * tol1;
        if (std::fabs(static_cast<double>(x) - xm) <= tol2 - 0.5 * (static_cast<double>(b) - a)) {
            xmin = x;
            return fx;
        }
        bool golden = true;
        if (std::fabs(e) > tol1) {
            // Parabola through x, w and v.
            const float r = static_cast<float>((static_cast<double>(x) - w) * (static_cast<double>(fx) - fv));
            float q = static_cast<float>((static_cast<double>(x) - v) * (static_cast<double>(fx) - fw));
            float p = static_cast<float>((static_cast<double>(x) - v) * q - (static_cast<double>(x) - w) * r);
            q = static_cast<float>(2.0 * (static_cast<double>(q) - r));
            if (q > 0.0f)
                p = -p;
            q = std::fabs(q);
            const float etemp = e;
            e = d;
            // The step must be less than half the one before last and land
            // inside (a, b).
            if (!(std::fabs(static_cast<double>(p)) >= std::fabs(0.5 * q * etemp) ||
                  p <= static_cast<double>(q) * (static_cast<double>(a) - x) ||
                  p >= static_cast<double>(q) * (static_cast<double>(b) - x))) {
                golden = false;
                d = p / q;
                const float u = x + d;
                if (static_cast<double>(u) - a < tol2 || static_cast<double>(b) - u < tol2)
                    d = sign(tol1, static_cast<float>(static_cast<double>(xm) - x));
            }
        }
        if (golden) {
            e = x >= xm ? a - x : b - x;
            d = static_cast<float>(cgold * e);
        }
        const float u = std::fabs(d) >= tol1 ? x + d : x + sign(tol1, d);
        const float fu = line_value(core, u, index);
        if (fu <= fx) {
            if (u >= x)
                a = x;
            else
                b = x;
            v = w;
            w = x;
            x = u;
            fv = fw;
            fw = fx;
            fx = fu;
        } else {
            if (u < x)
                a = u;
            else
                b = u;
            if (fu <= fw || w == x) {
                v = w;
                w = u;
                fv = fw;
                fw = fu;
            } else if (fu <= fv || v == x || v == w) {
                v = u;
                fv = fu;
            }
        }
    }
    xmin = x;
    throw std::runtime_error("Too many iterations in brent");
}

template <class T>
float Powell<T>::line_value(T* core, float x, const int& index)
{
    const std::size_t size = dimension < 0 ? 0 : static_cast<std::size_t>(dimension);
    if (origin.size() < size || direction.size() < size)
        throw std::runtime_error("float Powell<T>::line_value(T*, float, const int&)");
    std::vector<float> point(size);
    for (std::size_t j = 0; j < point.size(); ++j)
        point[j] = static_cast<float>(origin[j] + static_cast<double>(x) * direction[j]);
    return static_cast<float>(core->funcs(point, index));
}

#endif
