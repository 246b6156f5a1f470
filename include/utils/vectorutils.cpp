/*
 * Numeric helpers over float vectors: medians and moving filters, threshold runs turned into index
 * intervals, linear interpolation over a sorted grid, shifted element-wise arithmetic, range
 * minima and trapezoid sums, plus text joining. The sorting-based helpers order floats with
 * less_nan_last, so a NaN cannot break the strict weak order the standard algorithms need. The
 * templates are instantiated explicitly after their definitions, so other files can use only the
 * listed type combinations. Most helpers return a new vector and work over the overlap when
 * lengths differ.
 */
#include "utils/vectorutils.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <set>
#include <stdexcept>
#include <type_traits>

#include "utils/convert.h"

namespace {

// A strict weak order on floats with NaN above every number.  The plain "<"
// is not one once a NaN is present, and the standard sorts may then read
// outside the range.
bool less_nan_last(float a, float b)
{
    // NaN is never less than anything, and every number is less than NaN, so all NaNs sort as
    // equal at the end.
    if (std::isnan(a))
        return false;
    if (std::isnan(b))
        return true;
    return a < b;
}

// The median of `values`, which it reorders.  `values` is not empty.
float median_in_place(std::vector<float>& values)
{
    const std::size_t n = values.size();
    // For n = 4, mid is element 2 of the sorted order and the lower middle is the largest of
    // elements 0 and 1; for n = 5, mid is the median itself.
    const auto mid = values.begin() + static_cast<std::ptrdiff_t>(n / 2);
    std::nth_element(values.begin(), mid, values.end(), less_nan_last);
    if (n % 2 == 1)
        return *mid;
    // Everything in front of mid is at or below it; the largest of those is
    // the other middle value of the sorted order.
    const float below = *std::max_element(values.begin(), mid, less_nan_last);
    return (below + *mid) * 0.5f;
}

// Runs of samples for which inside(v[i] - offset) holds.  A run ends at the
// first sample for which outside() holds after one for which inside() held,
// and starts the other way round; each run is appended, as (first, last).
template <typename Inside, typename Outside>
Intervals<unsigned int> runs(const std::vector<float>& v, const float& offset, Inside inside_of,
                             Outside outside_of)
{
    Intervals<unsigned int> out;
    if (v.empty())
        return out;
    // The state starts from the first sample alone; each later step looks at the previous and the
    // current sample.
    bool inside = inside_of(v[0] - offset);
    unsigned int start = 0;
    const unsigned int size = static_cast<unsigned int>(v.size());
    for (unsigned int i = 1; i < size; ++i) {
        const float p = v[i - 1] - offset;
        const float c = v[i] - offset;
        if (inside) {
            // A run closes only on an inside-to-outside step; threshold_intervals over [5, 1, 1,
            // 5] with threshold 3 opens a run at index 1 and closes it as (1, 2).
            if (inside_of(p) && outside_of(c)) {
                out.insert(Intrvl<unsigned int>(start, i - 1));
                inside = false;
            }
        } else if (outside_of(p) && inside_of(c)) {
            inside = true;
            start = i;
        }
    }
    // A run still open at the end closes at the last sample.
    if (inside)
        out.insert(Intrvl<unsigned int>(start, size - 1));
    return out;
}

std::string item_text(const std::string& s) { return s; }
// Floats go through Convert::float2str with the argument 6.
std::string item_text(const float& f) { return Convert::float2str(f, 6); }
std::string item_text(const unsigned& u) { return Convert::unsigned2str(u); }

} // namespace

namespace vu {

float median(const std::vector<float>& v)
{
    if (v.empty())
        throw std::invalid_argument("vu::median()");
    // Works on a copy so the caller's order is kept.
    std::vector<float> copy(v);
    return median_in_place(copy);
}

template <typename X, typename Y>
Y irregular_interpolation(const X& x, const std::vector<X>& xs, const std::vector<Y>& ys)
{
    if (xs.empty() || xs.size() != ys.size())
        throw std::invalid_argument("vu::irregular_interpolation()");
    // The grid must be strictly increasing; equal neighbours or a NaN also throw, which keeps
    // every segment width above zero.
    for (std::size_t i = 1; i < xs.size(); ++i)
        if (!(xs[i - 1] < xs[i]))
            throw std::invalid_argument("vu::irregular_interpolation()");
    return interpolation_on_grid(x, xs, ys);
}

template <typename X, typename Y>
Y interpolation_on_grid(const X& x, const std::vector<X>& xs, const std::vector<Y>& ys)
{
    const std::size_t n = xs.size();
    // A single point gives its value everywhere; outside the grid the nearest end value is
    // returned, with no extrapolation.
    if (n == 1)
        return ys[0];
    if (x < xs[0])
        return ys[0];
    if (x > xs[n - 1])
        return ys[n - 1];
    // First segment whose right end is at or above x, so a query on an inner
    // grid point belongs to the segment that ends there.
    std::size_t i = static_cast<std::size_t>(std::lower_bound(xs.begin(), xs.end(), x) - xs.begin());
    // With xs [0, 10, 20] and ys [0, 1, 4], x = 10 finds index 1 and uses segment 0, giving 1; x =
    // 15 finds index 2, uses segment 1 and gives 1 + 3 * 0.5 = 2.5.
    i = (i == 0) ? 0 : i - 1;
    // Keeps i + 1 below n.
    i = std::min(i, n - 2);
    double dx, h;
    if constexpr (std::is_unsigned_v<X>) {
        // Exact differences: indexes beyond 2^24 would lose digits in a float.
        dx = static_cast<double>(x - xs[i]);
        h = static_cast<double>(xs[i + 1] - xs[i]);
    } else {
        dx = static_cast<double>(x) - static_cast<double>(xs[i]);
        h = static_cast<double>(xs[i + 1]) - static_cast<double>(xs[i]);
    }
    const double y0 = ys[i];
    const double y1 = ys[i + 1];
    // Interpolated in double and converted to Y only at the end.
    return static_cast<Y>(y0 + (y1 - y0) * dx / h);
}

// Only these type combinations are instantiated; the first uses the exact unsigned difference
// branch.
template float irregular_interpolation<unsigned int, float>(const unsigned int&,
                                                            const std::vector<unsigned int>&,
                                                            const std::vector<float>&);
template float irregular_interpolation<float, float>(const float&, const std::vector<float>&,
                                                     const std::vector<float>&);
template float irregular_interpolation<double, float>(const double&, const std::vector<double>&,
                                                      const std::vector<float>&);
template double irregular_interpolation<double, double>(const double&, const std::vector<double>&,
                                                        const std::vector<double>&);
template float interpolation_on_grid<double, float>(const double&, const std::vector<double>&,
                                                    const std::vector<float>&);

std::vector<float> triangular_moving_average(const std::vector<float>& v, const int& n)
{
    if (n < 0)
        throw std::invalid_argument("vu::triangular_moving_average()");
    std::vector<float> out(v.size());
    if (v.empty())
        return out;
    const int64_t size = static_cast<int64_t>(v.size());
    // Each output is the sum over 2n + 1 window positions divided by 2n + 1. Positions before the
    // start or past the end add the first or last sample at full weight, and inside the vector
    // only positions nearer than n count. With n = 0, each output equals its input.
    const int64_t half = n;
    const float divisor = static_cast<float>(2 * half + 1);
    for (int64_t i = 0; i < size; ++i) {
        float sum = 0.0f;
        for (int64_t j = i - half; j <= i + half; ++j) {
            if (j < 0) {
                sum += v[0];
            } else if (j > size - 1) {
                sum += v[static_cast<std::size_t>(size - 1)];
            } else {
                // Weight 1 - (|j - i| div n): 1 inside, 0 at distance n.
                const int64_t dist = j > i ? j - i : i - j;
                const float w = (half == 0 || dist < half) ? 1.0f : 0.0f;
                sum += v[static_cast<std::size_t>(j)] * w;
            }
        }
        out[static_cast<std::size_t>(i)] = sum / divisor;
    }
    return out;
}

std::vector<float> moving_median(const std::vector<float>& v, const int& n)
{
    if (n < 0)
        throw std::invalid_argument("vu::moving_median()");
    // Returns the input unchanged for a zero width or an empty vector; the loop below needs at
    // least one sample.
    if (n == 0 || v.empty())
        return v;
    // The window slides over v with its end values repeated n times on each
    // side; an ordered multiset keeps it sorted and an iterator on its middle
    // element, so that each step costs O(log n) rather than a selection.
    const int64_t size = static_cast<int64_t>(v.size());
    const int64_t half = n;
    // Indices outside the vector are clamped to its ends, which repeats the end values.
    const auto at = [&](const int64_t& j) { return v[static_cast<std::size_t>(std::clamp<int64_t>(j, 0, size - 1))]; };
    std::multiset<float, bool (*)(float, float)> window(less_nan_last);
    for (int64_t j = -half; j <= half; ++j)
        window.insert(at(j));
    // The window holds 2n + 1 values, so the median has n values before it.
    auto mid = std::next(window.begin(), static_cast<std::ptrdiff_t>(half));
    std::vector<float> out(v.size());
    for (int64_t i = 0;; ++i) {
        out[static_cast<std::size_t>(i)] = *mid;
        if (i + 1 == size)
            break;
        const float in = at(i + half + 1);
        const float gone = at(i - half);
        // Equal values go in after the existing ones, so only a smaller one
        // moves the middle's rank.
        window.insert(in);
        if (less_nan_last(in, *mid))
            --mid;
        // Removing a value at or below the middle lowers the middle's rank by one. Stepping mid
        // forward before the erase keeps it at rank n and off the node being erased, which
        // lower_bound finds first among equal values.
        if (!less_nan_last(*mid, gone))
            ++mid;
        window.erase(window.lower_bound(gone));
    }
    return out;
}

Intervals<unsigned int> threshold_intervals(const std::vector<float>& v, const float& threshold,
                                            const float& offset)
{
    const float t = threshold;
    // Runs below the threshold after the offset is subtracted; a value equal to the threshold
    // counts as outside.
    return runs(v, offset, [t](float d) { return d < t; }, [t](float d) { return d >= t; });
}

Intervals<unsigned int> intervals_above(const std::vector<float>& v, const float& threshold,
                                        const float& offset)
{
    const float t = threshold;
    // Runs strictly above the threshold; a value equal to it counts as outside.
    return runs(v, offset, [t](float d) { return d > t; }, [t](float d) { return d <= t; });
}

std::pair<float, int> min_in_range(const std::vector<float>& v, const unsigned& from,
                                   const unsigned& to)
{
    // Returned when the range holds no samples: value 0 and index 2147483647.
    std::pair<float, int> best(0.0f, 2147483647);
    // to is exclusive and clamped to the vector size; a from at or past it gives the empty result.
    const std::size_t end = std::min<std::size_t>(to, v.size());
    bool found = false;
    for (std::size_t i = from; i < end; ++i) {
        // Strict less keeps the first of equal minima: [3, 1, 1] from 0 to 3 gives (1, 1).
        if (!found || v[i] < best.first) {
            best = {v[i], static_cast<int>(i)};
            found = true;
        }
    }
    return best;
}

float min(const std::vector<float>& v)
{
    // An empty vector gives 0 rather than dereferencing an end iterator.
    if (v.empty())
        return 0.0f;
    return *std::min_element(v.begin(), v.end());
}

float trapezoid(const std::vector<float>& v, const float& dx)
{
    if (v.size() < 2)
        return 0.0f;
    // Accumulated in double: [1, 2, 3] with dx 1 gives 2 + (1 + 3) / 2 = 4; fewer than two samples
    // give 0.
    double inner = 0.0;
    for (std::size_t k = 1; k + 1 < v.size(); ++k)
        inner += v[k];
    return static_cast<float>((inner + (double{v.front()} + v.back()) / 2.0) * dx);
}

std::vector<float> add(const std::vector<float>& a, const std::vector<float>& b)
{
    // Only the common length is summed; extra elements of the longer vector are dropped.
    const std::size_t n = std::min(a.size(), b.size());
    std::vector<float> out(n);
    for (std::size_t k = 0; k < n; ++k)
        out[k] = a[k] + b[k];
    return out;
}

std::vector<float> add_shifted(const std::vector<float>& a, const std::vector<float>& b, const int& n)
{
    std::vector<float> r(a);
    const int64_t s = n;
    // A positive n adds b starting at r[n], and a negative n skips b's first -n elements. With a
    // of size 5, b of size 3 and n = 2, r[2..4] gain b[0..2]; elements of a outside the overlap
    // are kept as they are.
    const std::size_t skip_r = s > 0 ? static_cast<std::size_t>(s) : 0;
    const std::size_t skip_b = s < 0 ? static_cast<std::size_t>(-s) : 0;
    for (std::size_t k = 0; skip_r + k < r.size() && skip_b + k < b.size(); ++k)
        r[skip_r + k] += b[skip_b + k];
    return r;
}

std::vector<float> diff(const std::vector<float>& a, const std::vector<float>& b, const int& shift)
{
    const int64_t s = shift;
    // A positive shift pairs a[k] with b[k + shift], and a negative one pairs a[k - shift] with
    // b[k]; a shift reaching past either vector's end gives an empty result.
    const std::size_t skip_a = s < 0 ? static_cast<std::size_t>(-s) : 0;
    const std::size_t skip_b = s > 0 ? static_cast<std::size_t>(s) : 0;
    if (skip_a >= a.size() || skip_b >= b.size())
        return {};
    const std::size_t n = std::min(a.size() - skip_a, b.size() - skip_b);
    std::vector<float> out(n);
    for (std::size_t k = 0; k < n; ++k)
        out[k] = a[skip_a + k] - b[skip_b + k];
    return out;
}

std::vector<float> sub_vector(const std::vector<float>& v, const unsigned& from, const unsigned& to)
{
    const std::size_t end = std::min<std::size_t>(to, v.size());
    // from is inclusive and to exclusive, with to clamped to the size.
    if (from >= end)
        return {};
    return std::vector<float>(v.begin() + from, v.begin() + static_cast<std::ptrdiff_t>(end));
}

std::vector<unsigned> add_scalar(const std::vector<unsigned>& v, const unsigned& s)
{
    std::vector<unsigned> out(v.size());
    for (std::size_t k = 0; k < v.size(); ++k)
        out[k] = v[k] + s;
    return out;
}

} // namespace vu

float vector_max(const std::vector<float>& v)
{
    // Empty input gives 0, as vu::min does.
    if (v.empty())
        return 0.0f;
    return *std::max_element(v.begin(), v.end());
}

std::vector<float> vector_plus(const std::vector<float>& v, const float& s)
{
    std::vector<float> out(v.size());
    for (std::size_t k = 0; k < v.size(); ++k)
        out[k] = v[k] + s;
    return out;
}

std::vector<float> vector_minus(const std::vector<float>& v, const float& s)
{
    // Subtraction is addition of -s.
    return vector_plus(v, -s);
}

template <typename T>
std::string join(const std::vector<T>& items, const std::string& separator)
{
    std::string out;
    for (std::size_t k = 0; k < items.size(); ++k) {
        // The separator goes only between items, so an empty list gives an empty string and a
        // single item gets no separator.
        if (k)
            out += separator;
        out += item_text(items[k]);
    }
    return out;
}

// Only these element types are instantiated, matching the item_text overloads.
template std::string join<std::string>(const std::vector<std::string>&, const std::string&);
template std::string join<float>(const std::vector<float>&, const std::string&);
template std::string join<unsigned>(const std::vector<unsigned>&, const std::string&);
