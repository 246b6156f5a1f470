#ifndef TVX_MATH_LUDCMP_H
#define TVX_MATH_LUDCMP_H

#include <vector>

// LU decomposition of a square float matrix (Crout's method with implicit
// row scaling and partial pivoting) and the matching solve.
class LUdcmp {
public:
    // Decomposes a copy of `a` (n rows of n values).  A row of zeros throws
    // "Singular matrix in LUdcmp"; a zero pivot is replaced by 1e-40 so that a
    // matrix singular in one column still decomposes.
    explicit LUdcmp(const std::vector<std::vector<float> >& a);

    // Solves A x = b; b and x must both hold n values and may be one vector.
    void solve(const std::vector<float>& b, std::vector<float>& x) const;

    int n;
    std::vector<std::vector<float> > lu;   // L below the diagonal (unit diagonal implied), U on and above
    std::vector<unsigned int> pivot_rows;  // for each column k, the row swapped into row k
    double parity;                         // +1 or -1
};

// Least-squares polynomial through the points (x[i], y[i]).  The degree is
// coefficients.size() - 1; it must be at most 5 and below the number of
// points.  Writes the coefficients, lowest power first, and returns 0; returns
// -1 with `coefficients` unchanged when the fit cannot be made.
int polyfit(const std::vector<double>& x, const std::vector<double>& y,
            std::vector<double>& coefficients);

// Sum of coefficients[i] * x^i.
double polyval(const double& x, const std::vector<double>& coefficients);

#endif
