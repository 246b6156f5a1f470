#ifndef TVX_MATH_SVD_H
#define TVX_MATH_SVD_H

#include <vector>

// Singular value decomposition A = U W V^T of an m x n float matrix stored by
// rows.  `a` is replaced by U (m x n), `w` (n values) receives the singular
// values, non-negative and in no particular order, and `v` (n rows of n
// values) receives V itself, not its transpose.  Returns the iteration count
// (1 to 30) at which the last singular value, index 0, converged.  Throws
// "no convergence in 30 svdcmp iterations" when one value does not settle,
// leaving a, w and v part transformed.
int svdcmp(std::vector<std::vector<float> >& a, int m, int n, std::vector<float>& w,
           std::vector<std::vector<float> >& v);

// x = V diag(1/w) U^T b, dropping the terms of singular values that are
// exactly 0.  `b` holds m values, `x` n values.
void svd_solve(const std::vector<std::vector<float> >& u, const std::vector<float>& w,
               const std::vector<std::vector<float> >& v, int m, int n,
               const std::vector<float>& b, std::vector<float>& x);

// sqrt(a^2 + b^2) without overflow or underflow of the squares.
float hypotenuse(float a, float b);

#endif
