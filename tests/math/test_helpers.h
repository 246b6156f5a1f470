/*
 * Shared test helpers: error_text turns a thrown std::runtime_error into its text, and
 * random_floats and random_matrix give reproducible uniform values from a seed.
 */
#ifndef TVX_TESTS_MATH_TEST_HELPERS_H
#define TVX_TESTS_MATH_TEST_HELPERS_H

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/thrown.h"

namespace test_helpers {

// The text of the std::runtime_error fn throws, or "no exception".
template <typename Fn>
std::string error_text(Fn fn)
{
    return thrown_text<std::runtime_error>(fn);
}

// Reproducible uniform values in [lo, hi).
inline std::vector<float> random_floats(std::size_t n, unsigned seed, float lo = -1.0f, float hi = 1.0f)
{
    // The same seed yields the same values on each run with the same standard library.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(lo, hi);
    std::vector<float> v(n);
    for (auto& x : v)
        x = dist(rng);
    return v;
}

inline std::vector<std::vector<float> > random_matrix(std::size_t rows, std::size_t cols, unsigned seed,
                                                      float lo = -1.0f, float hi = 1.0f)
{
    // One draw of rows * cols values, split row by row: row r takes values [r*cols, (r+1)*cols).
    const std::vector<float> values = random_floats(rows * cols, seed, lo, hi);
    std::vector<std::vector<float> > a(rows);
    for (std::size_t r = 0; r < rows; ++r)
        a[r].assign(values.begin() + static_cast<std::ptrdiff_t>(r * cols),
                    values.begin() + static_cast<std::ptrdiff_t>((r + 1) * cols));
    return a;
}

}  // namespace test_helpers

#endif
