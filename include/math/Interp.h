#ifndef TVX_MATH_INTERP_H
#define TVX_MATH_INTERP_H

#include <vector>

// Interpolation in a monotonic (ascending or descending) table of floats.
//
// An interpolator works on the caller's vectors without copying them: they
// must outlive it and keep their size, and any change to the table needs a
// new interpolator.  Evaluation updates a search memory (the last bracket and
// whether queries have been close together), so it is not const and one
// interpolator must not be evaluated from two threads at once.
namespace Interp {

class Base {
public:
    // m: the number of consecutive points the formula needs around a query.
    Base(const std::vector<float>& x, const float* y, int m);
    virtual ~Base() = default;
    Base(const Base&) = delete;
    Base& operator=(const Base&) = delete;

    // The table's value at x.  Close successive queries hunt outward from the
    // previous bracket instead of bisecting the whole table.
    double interp(float x);

    // Lower index of the bracket for x, clamped so that the formula's points
    // lie in the table; queries outside the table get the end bracket.
    // Both throw std::runtime_error for a table too small for the formula.
    int locate(double x);
    int hunt(double x);

    // The value from the bracket whose lower index is j (0 <= j <= n - 2).
    virtual double rawinterp(int j, double x) = 0;

protected:
    int n;
    int points_used;
    int saved_index = 0;
    int correlated = 0;
    int window;
    const float* xs;
    const float* ys;

private:
    bool ascending() const { return xs[n - 1] >= xs[0]; }
    void bisect(double x, bool asc, int& jl, int ju) const;
    int settle(int jl);
};

// Piecewise linear; outside the table the end segment is extended.
class Linear : public Base {
public:
    // y must have at least as many elements as x (std::runtime_error).
    Linear(const std::vector<float>& x, const std::vector<float>& y);
    // The table is kept by address, so temporaries are refused.
    Linear(const std::vector<float>&&, const std::vector<float>&) = delete;
    Linear(const std::vector<float>&, const std::vector<float>&&) = delete;
    Linear(const std::vector<float>&&, const std::vector<float>&&) = delete;

    // Two equal abscissas give the left ordinate.
    double rawinterp(int j, double x) override;
};

// Cubic spline through every point, with a continuous second derivative.
// yp1 and ypn are the first derivatives at the first and the last point; a
// value above 9.9e98 (positive infinity in practice) makes that end natural
// (zero second derivative).  Outside the table the end cubic is extended.
class Spline : public Base {
public:
    // Needs at least two points and as many ordinates (std::runtime_error).
    Spline(const std::vector<float>& x, const std::vector<float>& y, double yp1, double ypn);
    Spline(const std::vector<float>&&, const std::vector<float>&, double, double) = delete;
    Spline(const std::vector<float>&, const std::vector<float>&&, double, double) = delete;
    Spline(const std::vector<float>&&, const std::vector<float>&&, double, double) = delete;

    // A bracket of zero width throws std::runtime_error.
    double rawinterp(int j, double x) override;

protected:
    std::vector<double> y2; // second derivative at each point

private:
    void set_y2(double yp1, double ypn);
};

} // namespace Interp

#endif
