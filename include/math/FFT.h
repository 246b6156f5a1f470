#ifndef TVX_MATH_FFT_H
#define TVX_MATH_FFT_H

#include <utility>
#include <vector>

// Radix-2 FFTs of single-precision signals and what is built on them.
// Transform lengths must be powers of two and vectors must be at least as
// long as stated; anything else throws std::runtime_error before memory is
// touched.  Work values are double, stored results float.

// In-place transform of nn complex values stored re, im, re, im, ... (at least
// 2 nn floats).  isign 1: value k becomes sum_j value_j e^(+2 pi i jk/nn);
// isign -1: the same with e^(-...), i.e. nn times the inverse transform.
void complex_fft(std::vector<float>& data, unsigned nn, int isign);

// In-place transform of n real values (n >= 2).  isign 1 leaves the positive
// frequencies packed: [0] frequency 0, [1] frequency n/2 (both real), [2k],
// [2k+1] real and imaginary part of frequency k, k = 1..n/2-1.  Any other
// isign takes that layout back to n/2 times the real values.
void real_fft(std::vector<float>& data, unsigned n, int isign);

// Transforms (isign 1) of two real signals of n values with one complex FFT;
// fft1 and fft2 receive all n complex values each (2n floats).
void two_real_fft(const std::vector<float>& data1, const std::vector<float>& data2,
                  std::vector<float>& fft1, std::vector<float>& fft2, unsigned n);

// Circular correlation sum_k data1[(k + L) mod n] data2[k] for every lag L,
// in wrap-around order in ans[0..n-1]: [0] lag 0, [j] lag j for j < n/2, lag
// j - n for j > n/2.  ans must hold 2n floats (it is the work area); n >= 2.
void correlate(const std::vector<float>& data1, const std::vector<float>& data2, unsigned n,
               std::vector<float>& ans);

// Lag in whole samples by which b trails a (b[k] = a[k - d] gives d), from
// their circular correlation over the next power of two.  Throws "Unequal
// lenghts" when the lengths differ.
int max_correlation_lag(const std::vector<float>& a, const std::vector<float>& b);

// Largest value over the indexes max(0, from) up to min(size, to) and its
// index, the first of equal maxima winning.  An empty range throws.
std::pair<float, int> fft_peak(const std::vector<float>& values, int from, int to);

// Circular convolution (isign 1) or deconvolution (isign -1) of data (n, a
// power of two) with an odd-length response in wrap-around order (m <= n),
// into ans (exactly n values).  With in_frequency_domain, data is already a
// real_fft transform and ans (at least n values) is left as a transform,
// divided by n/2.
void convlv(const std::vector<float>& data, const std::vector<float>& respns, const int& isign,
            const bool& in_frequency_domain, std::vector<float>& ans);

// Savitzky-Golay coefficients: least-squares polynomial of degree m over nl
// points left and nr points right, giving its derivative of order ld (0: the
// smoothed value).  c is resized to nl + nr + 1 and holds the coefficients in
// the wrap-around order convlv takes.  Throws "bad args in savgol".
void savgol(std::vector<float>& c, const int& nl, const int& nr, const int& ld, const int& m);

namespace fft_detail {

// The butterflies come in builds that give the same bits; the best one the
// processor runs is used.  use_butterflies selects the best build up to
// `wanted` and returns the one selected.  For tests and benchmarks; it
// affects all threads.
enum class Butterflies { plain, avx, avx512 };
Butterflies use_butterflies(Butterflies wanted);

}  // namespace fft_detail

#endif
