#ifndef TVX_UTILS_VECTORUTILS_H
#define TVX_UTILS_VECTORUTILS_H

#include <string>
#include <utility>
#include <vector>

#include "utils/intervals.h"

// Helpers on sampled signals and lists of texts.  Inputs are never changed;
// every result is a new value.
namespace vu {

// Middle value of a sorted copy, or the mean of the two middle values.
// NaN sorts above every number.  Throws std::invalid_argument when v is empty.
float median(const std::vector<float>& v);

// Linear interpolation on a strictly rising grid; the end values hold beyond
// the grid.  Made for (X, Y) = (unsigned, float), (float, float),
// (double, float) and (double, double).  Throws std::invalid_argument for an
// empty grid, a grid and values of different lengths, or a grid that does
// not rise strictly.
template <typename X, typename Y>
Y irregular_interpolation(const X& x, const std::vector<X>& xs, const std::vector<Y>& ys);
// The same without checking the grid, in logarithmic time, for a caller
// whose grid is known to be non-empty, strictly rising and as long as its
// values.  Made for (double, float).
template <typename X, typename Y>
Y interpolation_on_grid(const X& x, const std::vector<X>& xs, const std::vector<Y>& ys);

// Moving sum over 2n + 1 samples divided by 2n + 1, in which the samples at
// distance n count 0 and samples beyond either end count 1 as the end value.
// Not a normalised triangle; cores are tuned to exactly this shape.
std::vector<float> triangular_moving_average(const std::vector<float>& v, const int& n);
// Median of the 2n + 1 samples around each index, the ends held beyond v.
std::vector<float> moving_median(const std::vector<float>& v, const int& n);

// Runs of consecutive samples with v[i] - offset < threshold (for
// intervals_above: > threshold), as intervals of inclusive indexes: a run of
// one sample is (i, i).  Linear in the length of v.
Intervals<unsigned int> threshold_intervals(const std::vector<float>& v, const float& threshold,
                                            const float& offset);
Intervals<unsigned int> intervals_above(const std::vector<float>& v, const float& threshold,
                                        const float& offset);

// Smallest value in [from, min(to, size)) and its index (the first of equal
// values); (0, 2147483647) for an empty range.
std::pair<float, int> min_in_range(const std::vector<float>& v, const unsigned& from,
                                   const unsigned& to);
// Smallest value; 0 for an empty v.
float min(const std::vector<float>& v);

// Trapezoid integral of samples dx apart: (inner sum + (first + last) / 2) * dx,
// summed in double; 0 for fewer than two samples.
float trapezoid(const std::vector<float>& v, const float& dx);

// Element-wise sum over the shorter length.
std::vector<float> add(const std::vector<float>& a, const std::vector<float>& b);
// a - b pairwise, after skipping -shift elements of a (shift < 0) or shift
// elements of b (shift > 0).
std::vector<float> diff(const std::vector<float>& a, const std::vector<float>& b,
                        const int& shift);
// a with b added moved by n: r[n + k] += b[k] (n > 0), r[k] += b[-n + k]
// (n < 0), as far as both indexes lie inside; the rest keeps a's values.
std::vector<float> add_shifted(const std::vector<float>& a, const std::vector<float>& b, const int& n);
// The elements with from <= index < to.
std::vector<float> sub_vector(const std::vector<float>& v, const unsigned& from,
                              const unsigned& to);

// v with s added to every element (modulo 2^32), in v's order.
std::vector<unsigned> add_scalar(const std::vector<unsigned>& v, const unsigned& s);

} // namespace vu

// Largest value; 0 for an empty v.
float vector_max(const std::vector<float>& v);
std::vector<float> vector_plus(const std::vector<float>& v, const float& s);
std::vector<float> vector_minus(const std::vector<float>& v, const float& s);

// The items with the separator between them; floats as "%g" would write them,
// whatever the process locale.  Made for std::string, float and unsigned.
template <typename T>
std::string join(const std::vector<T>& items, const std::string& separator);

#endif
