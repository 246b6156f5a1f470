/*
 * Checks the FFT routines in math/FFT.h in two ways: against direct sums computed in double within
 * a tolerance, and bit for bit against reference versions written out in this file. The bit tests
 * run complex_fft once for each butterfly build that use_butterflies can actually select on this
 * processor. After those loops they ask for avx512 again. Argument errors are checked through
 * error_text, which returns the text of the thrown exception. For most routines that text is the
 * function's own signature, so every bad case of one routine shares a single expected string.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "math/FFT.h"
#include "math/test_helpers.h"

namespace fft_test {

namespace {

using test_helpers::error_text;

// Callers pass a seed built from the size, so each size gets its own data and a failure can be
// reproduced from its size alone.
std::vector<float> random_signal(std::size_t n, unsigned seed) { return test_helpers::random_floats(n, seed); }

// Direct DFT of interleaved complex values: sum_j z_j e^(isign 2 pi i jk/n).
std::vector<double> direct_dft(const std::vector<float>& z, std::size_t n, int isign)
{
    // The result is interleaved re/im in double, so the test tolerance covers only float error in
    // the routine under test.
    std::vector<double> out(2 * n);
    const double pi = std::acos(-1.0);
    for (std::size_t k = 0; k < n; ++k) {
        double re = 0, im = 0;
        for (std::size_t j = 0; j < n; ++j) {
            // Reducing j*k modulo n keeps the angle below 2 pi before the cosine is taken; for
            // example n = 8, j = 3, k = 5 gives 15 % 8 = 7, the same angle as 15 but computed with
            // less error.
            const double a = isign * 2 * pi * static_cast<double>((j * k) % n) / static_cast<double>(n);
            // The two sums are the real and imaginary parts of z_j times e^(ia).
            re += z[2 * j] * std::cos(a) - z[2 * j + 1] * std::sin(a);
            im += z[2 * j] * std::sin(a) + z[2 * j + 1] * std::cos(a);
        }
        out[2 * k] = re;
        out[2 * k + 1] = im;
    }
    return out;
}

// The transform as defined, written plainly: bit reversal, then for every span
// each twiddle applied to all groups, twiddles from the recurrence.  The
// library reorders the loops for the cache; the bits must not change.
void reference_fft(std::vector<float>& d, std::size_t nn, int isign, double two_pi)
{
    // n counts floats, two per complex value, so every index below steps by 2.
    const std::size_t n = 2 * nn;
    // j is the bit-reversed partner of i, counted in floats. For nn = 4 (n = 8), j runs 0, 4, 2, 6
    // as i runs 0, 2, 4, 6, so only the pair at floats 2 and 4 is swapped.
    std::size_t j = 0;
    for (std::size_t i = 0; i < n; i += 2) {
        // Swapping only when j > i exchanges each pair once; a second swap would undo the first.
        if (j > i) {
            std::swap(d[j], d[i]);
            std::swap(d[j + 1], d[i + 1]);
        }
        std::size_t m = nn;
        // Carries the reversed increment: it clears the high bits that are set, from the top down,
        // then sets the first clear one.
        while (m >= 2 && j >= m) {
            j -= m;
            m >>= 1;
        }
        j += m;
    }
    // mmax is the half-span in floats, 2, 4, 8 and so on; one butterfly stage runs per doubling
    // while it is below n.
    for (std::size_t mmax = 2; n > mmax; mmax *= 2) {
        const std::size_t istep = 2 * mmax;
        const double theta = isign * two_pi / static_cast<double>(mmax);
        // wpr = -2 sin^2(theta/2) = cos(theta) - 1. The recurrence adds to w rather than
        // multiplying it, which keeps the error small over many steps.
        const double wtemp = std::sin(0.5 * theta);
        const double wpr = -2.0 * wtemp * wtemp;
        const double wpi = std::sin(theta);
        double wr = 1.0, wi = 0.0;
        for (std::size_t m = 0; m < mmax; m += 2) {
            // The outer loop fixes one twiddle and the inner loop applies it to every group of
            // this span. That is the order the bit tests hold the library to.
            for (std::size_t i = m; i < n; i += istep) {
                const std::size_t k = i + mmax;
                // Each product wr*d[k] and wi*d[k+1] is formed in double and summed in double
                // before the single rounding to float. The FMA test depends on exactly this.
                const float tr = static_cast<float>(wr * d[k] - wi * d[k + 1]);
                const float ti = static_cast<float>(wr * d[k + 1] + wi * d[k]);
                d[k] = d[i] - tr;
                d[k + 1] = d[i + 1] - ti;
                d[i] += tr;
                d[i + 1] += ti;
            }
            // wr is saved because the update of wi needs its value from before the update.
            const double old = wr;
            wr = wr * wpr - wi * wpi + wr;
            wi = wi * wpr + old * wpi + wi;
        }
    }
}

// real_fft as defined: the complex transform of the n/2 pairs, then the
// split step with its own recurrence (theta = pi / (n/2), started one step
// in), the end terms last; the inverse runs it backwards.
void reference_real_fft(std::vector<float>& d, std::size_t n, int isign)
{
    // Uses its own literal for pi and the reference 2 pi literal below, as the library does; the
    // bit comparison would fail with other constants.
    double theta = 3.141592653589793 / static_cast<double>(n / 2);
    // c2 selects the direction: -0.5 splits a forward transform and +0.5 prepares an inverse one.
    float c2 = 0.5f;
    if (isign == 1) {
        c2 = -0.5f;
        reference_fft(d, n / 2, 1, 6.28318530717959);
    } else {
        theta = -theta;
    }
    const float c1 = 0.5f;
    const double wtemp = std::sin(0.5 * theta);
    const double wpr = -2.0 * wtemp * wtemp;
    const double wpi = std::sin(theta);
    // Starting one step in gives w = e^(i theta), because frequency 0 is handled apart as an end
    // term.
    double wr = 1.0 + wpr, wi = wpi;
    // Each pass pairs frequency i-1 with its mirror n/2-(i-1). For n = 8, the only pass is i = 2,
    // which pairs floats 2,3 with 6,7. For n = 2 or 4 the loop does not run at all.
    for (std::size_t i = 2; i <= n / 4; ++i) {
        const std::size_t i1 = 2 * i - 2, i2 = i1 + 1, i3 = n + 2 - 2 * i, i4 = i3 + 1;
        const float h1r = c1 * (d[i1] + d[i3]);
        const float h1i = c1 * (d[i2] - d[i4]);
        const float h2r = -c2 * (d[i2] + d[i4]);
        const float h2i = c2 * (d[i1] - d[i3]);
        d[i1] = static_cast<float>(h1r + wr * h2r - wi * h2i);
        d[i2] = static_cast<float>(h1i + wr * h2i + wi * h2r);
        d[i3] = static_cast<float>(h1r - wr * h2r + wi * h2i);
        d[i4] = static_cast<float>(-h1i + wr * h2i + wi * h2r);
        const double old = wr;
        wr = wr * wpr - wi * wpi + wr;
        wi = wi * wpr + old * wpi + wi;
    }
    // Frequency 0 and frequency n/2 are both real, so they share the first complex slot as the sum
    // and difference of its two floats.
    const float h1r = d[0];
    if (isign == 1) {
        d[0] = h1r + d[1];
        d[1] = h1r - d[1];
    } else {
        // The inverse halves the end terms too, then runs the complex transform last, undoing the
        // forward order.
        d[0] = c1 * (h1r + d[1]);
        d[1] = c1 * (h1r - d[1]);
        reference_fft(d, n / 2, -1, 6.28318530717959);
    }
}

// Compares bytes rather than values, so -0 and +0 differ, and NaNs with equal bits count as equal;
// == would do neither.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(ComplexFft, MatchesTheDirectTransformForBothSigns)
{
    // nn = 1 is the trivial transform, and the tolerance grows with nn as the sums get longer.
    for (std::size_t nn : {1u, 2u, 4u, 8u, 16u, 64u}) {
        for (int isign : {1, -1}) {
            std::vector<float> data = random_signal(2 * nn, static_cast<unsigned>(nn));
            const std::vector<double> expected = direct_dft(data, nn, isign);
            complex_fft(data, static_cast<unsigned>(nn), isign);
            for (std::size_t i = 0; i < 2 * nn; ++i)
                EXPECT_NEAR(data[i], expected[i], 1e-5 * static_cast<double>(nn))
                    << "nn " << nn << " isign " << isign << " element " << i;
        }
    }
}

// Neither direction divides by the length, so a round trip of 8 complex points multiplies every
// float by 8.
TEST(ComplexFft, ForwardThenBackwardScalesByTheLength)
{
    const std::vector<float> input = random_signal(16, 3);
    std::vector<float> data = input;
    complex_fft(data, 8, 1);
    complex_fft(data, 8, -1);
    for (std::size_t i = 0; i < input.size(); ++i)
        EXPECT_NEAR(data[i], 8.0f * input[i], 1e-5) << i;
}

TEST(ComplexFft, BitsFollowTheDefinedArithmetic)
{
    // Both builds of the butterflies; sizes below, at and far above the
    // block size of the library's loops.
    using fft_detail::Butterflies;
    // use_butterflies returns the build it actually selected, which may differ from the one
    // requested.
    for (Butterflies build : {Butterflies::plain, Butterflies::avx, Butterflies::avx512}) {
        const Butterflies vector = fft_detail::use_butterflies(build);
        if (vector != build)
            continue;  // the processor lacks it
        // nn 1 to 4 cover spans shorter than any vector width. The large sizes go past the
        // library's block size, where its loop order differs most from the reference.
        for (std::size_t nn : {1u, 2u, 4u, 256u, 2048u, 4096u, 65536u}) {
            for (int isign : {1, -1}) {
                const std::vector<float> input = random_signal(2 * nn, static_cast<unsigned>(nn + 7));
                std::vector<float> got = input, want = input;
                complex_fft(got, static_cast<unsigned>(nn), isign);
                reference_fft(want, nn, isign, 6.28318530717959);
                EXPECT_TRUE(same_bits(got, want))
                    << "nn " << nn << " isign " << isign << " build " << static_cast<int>(vector);
            }
        }
    }
    // Restores the avx512 request so later tests do not run with whatever build the loop selected
    // last.
    fft_detail::use_butterflies(Butterflies::avx512);
}

TEST(ComplexFft, EveryBuildRoundsEachProductBeforeSumming)
{
    // A value at index 1 of eight meets the twiddle e^(+-i pi/4) in the last
    // span.  For these (found by search) one part of that product lies so
    // close to a float rounding boundary that a fused multiply-add, which
    // skips rounding wr br or wi bi to double, gives another float.
    struct Case {
        int isign;
        uint32_t re_bits, im_bits;
    };
    // The bit patterns are used exactly as stored; memcpy puts them into the floats unchanged.
    const Case cases[] = {{1, 0x3f6e0a20u, 0x3f692464u}, {-1, 0x3f672cc9u, 0x3f52aff3u}};
    using fft_detail::Butterflies;
    for (Butterflies build : {Butterflies::plain, Butterflies::avx, Butterflies::avx512}) {
        if (fft_detail::use_butterflies(build) != build)
            continue;
        for (const Case& c : cases) {
            // Only complex index 1 (floats 2 and 3) is nonzero, so the output depends on that
            // single product with the twiddle.
            std::vector<float> input(16, 0.0f);
            std::memcpy(&input[2], &c.re_bits, sizeof(float));
            std::memcpy(&input[3], &c.im_bits, sizeof(float));
            std::vector<float> got = input, want = input;
            complex_fft(got, 8, c.isign);
            reference_fft(want, 8, c.isign, 6.28318530717959);
            EXPECT_TRUE(same_bits(got, want)) << "isign " << c.isign << " build " << static_cast<int>(build);
        }
    }
    // Restores the request as above.
    fft_detail::use_butterflies(Butterflies::avx512);
}

TEST(ComplexFft, UsesItsOwnLiteralForTwoPi)
{
    // The literal moves a float result only rarely; this input (found by
    // search) is one where full-precision 2 pi gives other bits.
    const std::vector<float> input = random_signal(2 * 4096, 336);
    std::vector<float> got = input, want = input, with_exact_pi = input;
    complex_fft(got, 4096, -1);
    reference_fft(want, 4096, -1, 6.28318530717959);
    reference_fft(with_exact_pi, 4096, -1, 2.0 * std::acos(-1.0));
    // Guards the premise: if the two reference results ever agree, the check below proves nothing
    // about the literal.
    ASSERT_FALSE(same_bits(want, with_exact_pi)) << "the input no longer tells the two apart";
    EXPECT_TRUE(same_bits(got, want));
}

TEST(ComplexFft, TouchesOnlyTheFirstTwoNnFloats)
{
    // 20 floats for nn = 8 leaves floats 16 to 19 as a guard zone that the transform must not
    // write.
    std::vector<float> data = random_signal(20, 5);
    const std::vector<float> before = data;
    complex_fft(data, 8, 1);
    for (std::size_t i = 16; i < 20; ++i)
        EXPECT_EQ(data[i], before[i]);
}

TEST(RealFft, PackedLayoutOfThePositiveFrequencies)
{
    // [0] frequency 0, [1] frequency n/2, then re/im of 1..n/2-1, with the
    // sign convention of complex_fft(+1).
    for (std::size_t n : {2u, 4u, 8u, 32u}) {
        const std::vector<float> x = random_signal(n, static_cast<unsigned>(n));
        // The real input is placed as complex values with zero imaginary parts, so direct_dft
        // gives its full spectrum to compare against.
        std::vector<float> z(2 * n, 0.0f);
        for (std::size_t i = 0; i < n; ++i)
            z[2 * i] = x[i];
        const std::vector<double> full = direct_dft(z, n, 1);
        std::vector<float> data = x;
        real_fft(data, static_cast<unsigned>(n), 1);
        EXPECT_NEAR(data[0], full[0], 1e-5) << n;
        // full[n] is the real part of frequency n/2, at float 2*(n/2). For n = 8 that is full[8].
        EXPECT_NEAR(data[1], full[n], 1e-5) << n;
        for (std::size_t k = 1; k < n / 2; ++k) {
            EXPECT_NEAR(data[2 * k], full[2 * k], 1e-5) << n << " k " << k;
            EXPECT_NEAR(data[2 * k + 1], full[2 * k + 1], 1e-5) << n << " k " << k;
        }
    }
}

TEST(RealFft, BitsFollowTheDefinedArithmetic)
{
    // Sizes with the split factors from tables and beyond them.
    for (std::size_t n : {2u, 4u, 8u, 1024u, 4096u, 1u << 19}) {
        for (int isign : {1, -1}) {
            const std::vector<float> input = random_signal(n, static_cast<unsigned>(n + 3));
            std::vector<float> got = input, want = input;
            real_fft(got, static_cast<unsigned>(n), isign);
            reference_real_fft(want, n, isign);
            EXPECT_TRUE(same_bits(got, want)) << "n " << n << " isign " << isign;
        }
    }
}

TEST(RealFft, ConstantSignalAndRoundTrip)
{
    std::vector<float> ones(8, 1.0f);
    // A constant input has only frequency 0: the sum 8 lands in [0], and every other float must be
    // exactly zero.
    real_fft(ones, 8, 1);
    EXPECT_EQ(ones[0], 8.0f);
    for (std::size_t i = 1; i < 8; ++i)
        EXPECT_EQ(ones[i], 0.0f) << i;

    // The inverse multiplies by n/2, so 16 points come back times 8.
    for (int isign : {-1, 0, 2}) {  // any sign other than 1 is the inverse
        const std::vector<float> input = random_signal(16, 11);
        std::vector<float> data = input;
        real_fft(data, 16, 1);
        real_fft(data, 16, isign);
        for (std::size_t i = 0; i < 16; ++i)
            EXPECT_NEAR(data[i], 8.0f * input[i], 1e-5) << "isign " << isign << " at " << i;
    }
}

TEST(TwoRealFft, BothSpectraInFullComplexLayout)
{
    // two_real_fft writes 2n floats per spectrum, negative frequencies included, unlike the packed
    // layout of real_fft.
    for (std::size_t n : {1u, 2u, 8u, 32u}) {
        const std::vector<float> a = random_signal(n, 1), b = random_signal(n, 2);
        std::vector<float> fa(2 * n), fb(2 * n);
        two_real_fft(a, b, fa, fb, static_cast<unsigned>(n));
        for (const auto& [signal, spectrum] : {std::pair{&a, &fa}, std::pair{&b, &fb}}) {
            std::vector<float> z(2 * n, 0.0f);
            for (std::size_t i = 0; i < n; ++i)
                z[2 * i] = (*signal)[i];
            const std::vector<double> expected = direct_dft(z, n, 1);
            for (std::size_t i = 0; i < 2 * n; ++i)
                EXPECT_NEAR((*spectrum)[i], expected[i], 1e-5) << "n " << n << " element " << i;
        }
    }
}

TEST(Correlate, WrapAroundOrderOfTheCircularCorrelation)
{
    const std::size_t n = 16;
    const std::vector<float> a = random_signal(n, 21), b = random_signal(n, 22);
    std::vector<float> ans(2 * n);
    correlate(a, b, static_cast<unsigned>(n), ans);
    // Lags run from -n/2+1 to n/2, one full period. For n = 16 that is -7 to 8.
    for (int lag = -static_cast<int>(n) / 2 + 1; lag <= static_cast<int>(n) / 2; ++lag) {
        double expected = 0;
        for (std::size_t k = 0; k < n; ++k)
            expected += a[(k + n + lag) % n] * b[k];
        // Negative lags sit at the top of ans: lag -3 with n = 16 is element 13.
        const std::size_t element = lag >= 0 ? static_cast<std::size_t>(lag) : n + lag;
        EXPECT_NEAR(ans[element], expected, 1e-4) << "lag " << lag;
    }
}

TEST(Correlate, ASignalWithItselfPeaksAtLagZero)
{
    const std::vector<float> a = random_signal(32, 4);
    // The value at lag zero is the sum of squares. By Cauchy–Schwarz no circular lag can exceed
    // it, which the loop checks.
    double squares = 0;
    for (float v : a)
        squares += v * v;
    std::vector<float> ans(64);
    correlate(a, a, 32, ans);
    EXPECT_NEAR(ans[0], squares, 1e-4);
    for (std::size_t i = 1; i < 32; ++i)
        EXPECT_LE(ans[i], ans[0]) << i;
}

TEST(MaxCorrelationLag, PositiveWhenTheSecondTrails)
{
    struct Case {
        std::size_t length, one_in_a, one_in_b;
        int lag;
    };
    // In {8, 1, 4, 3} the pulse in b is three places after the one in a, giving lag +3. Swapping
    // the pulses, as in {8, 4, 1, -3}, gives the negative. In {100, 60, 20, -40} the circular lag
    // could also be read as +60; the expected value is -40.
    const Case cases[] = {{8, 1, 4, 3}, {8, 4, 1, -3}, {5, 0, 2, 2}, {5, 3, 1, -2},
                          {1, 0, 0, 0}, {100, 10, 37, 27}, {100, 60, 20, -40}};
    for (const Case& c : cases) {
        std::vector<float> a(c.length, 0.0f), b(c.length, 0.0f);
        a[c.one_in_a] = 1.0f;
        b[c.one_in_b] = 1.0f;
        EXPECT_EQ(max_correlation_lag(a, b), c.lag) << c.length << " " << c.one_in_a << " " << c.one_in_b;
    }
    // Empty inputs give lag 0 rather than throwing.
    EXPECT_EQ(max_correlation_lag({}, {}), 0);

    // A delayed copy of a longer signal.
    const std::vector<float> a = random_signal(1000, 9);
    std::vector<float> b(1000, 0.0f);
    // b is a shifted by 17 with zeros in front. The correlation still peaks at 17 though the tail
    // of a is missing from b.
    for (std::size_t k = 17; k < 1000; ++k)
        b[k] = a[k - 17];
    EXPECT_EQ(max_correlation_lag(a, b), 17);
    EXPECT_EQ(max_correlation_lag(b, a), -17);
}

TEST(MaxCorrelationLag, UnequalLengthsAreRefused)
{
    EXPECT_EQ(error_text([] { max_correlation_lag(std::vector<float>(10), std::vector<float>(11)); }),
              "Unequal lenghts");
}

TEST(FftPeak, FirstOfEqualMaximaInsideTheClampedRange)
{
    const std::vector<float> v = {1, 5, 2, 5, 7, 7, 0};
    struct Case {
        int from, to;
        float value;
        int index;
    };
    // The cases show that `to` is exclusive and clamped to the size, and `from` is clamped to 0.
    // {-5, 4} searches indices 0 to 3 and returns the first 5, at index 1. {2, 4} finds the later
    // 5, at index 3.
    const Case cases[] = {{0, INT_MAX, 7, 4}, {-5, 4, 5, 1}, {2, 4, 5, 3}, {5, 100, 7, 5}, {6, 7, 0, 6}};
    for (const Case& c : cases) {
        const auto [value, index] = fft_peak(v, c.from, c.to);
        EXPECT_EQ(value, c.value) << c.from << ".." << c.to;
        EXPECT_EQ(index, c.index) << c.from << ".." << c.to;
    }
    const std::string text = "std::pair<float, int> fft_peak(const std::vector<float>&, int, int)";
    // Refused ranges: one empty after the from-to check (3..3), one starting at the end (7..10),
    // and an empty vector.
    EXPECT_EQ(error_text([&] { fft_peak(v, 3, 3); }), text);
    EXPECT_EQ(error_text([&] { fft_peak(v, 7, 10); }), text);
    EXPECT_EQ(error_text([&] { fft_peak({}, 0, INT_MAX); }), text);
}

// Circular convolution with a response in wrap-around order.
std::vector<double> direct_convolution(const std::vector<float>& data, const std::vector<float>& respns)
{
    const std::size_t n = data.size(), m = respns.size();
    std::vector<double> out(n, 0.0);
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t r = 0; r < m; ++r) {
            // Entries up to (m-1)/2 are nonnegative lags and the rest wrap to negative ones. For m
            // = 5, r = 0, 1, 2, 3, 4 are lags 0, 1, 2, -2, -1.
            const long lag = r <= (m - 1) / 2 ? static_cast<long>(r) : static_cast<long>(r) - static_cast<long>(m);
            // Adding n before subtracting the lag keeps the index in range for any lag from -n to
            // n.
            out[j] += respns[r] * data[(j + n - lag) % n];
        }
    return out;
}

TEST(Convlv, ConvolvesAndDeconvolvesCircularly)
{
    const std::vector<float> data = random_signal(32, 31);
    const std::vector<float> respns = {0.5f, 0.2f, 0.1f, -0.05f, 0.15f};  // lags 0, 1, 2, -2, -1
    std::vector<float> ans(32);
    convlv(data, respns, 1, false, ans);
    const std::vector<double> expected = direct_convolution(data, respns);
    for (std::size_t i = 0; i < 32; ++i)
        EXPECT_NEAR(ans[i], expected[i], 1e-5) << i;

    std::vector<float> back(32);
    // Deconvolving the convolved signal with the same response should return the input, to a
    // looser tolerance than the forward check.
    convlv(ans, respns, -1, false, back);
    for (std::size_t i = 0; i < 32; ++i)
        EXPECT_NEAR(back[i], data[i], 1e-4) << i;
}

TEST(Convlv, UnitResponseLeavesTheDataAndIsignIsChecked)
{
    const std::vector<float> data = random_signal(16, 41);
    for (int isign : {1, -1}) {
        std::vector<float> ans(16);
        convlv(data, {1.0f}, isign, false, ans);
        for (std::size_t i = 0; i < 16; ++i)
            EXPECT_NEAR(ans[i], data[i], 1e-6) << "isign " << isign << " at " << i;
    }
    std::vector<float> ans(16);
    // The zero isign is refused only after the transform has been written to ans, which the
    // following lines show bit for bit.
    EXPECT_EQ(error_text([&] { convlv(data, {1.0f}, 0, false, ans); }), "No meaning for isign in convlv");
    // ans then holds the transform of data.
    std::vector<float> spectrum = data;
    real_fft(spectrum, 16, 1);
    EXPECT_TRUE(same_bits(ans, spectrum));
}

TEST(Convlv, FrequencyDomainResultIsTheTransformOverHalfTheLength)
{
    const std::vector<float> data = random_signal(64, 51);
    const std::vector<float> respns = {0.25f, 0.5f, 0.125f};
    std::vector<float> time_domain(64);
    // Computed in the time domain first, as the reference for the frequency-domain call below.
    convlv(data, respns, 1, false, time_domain);

    std::vector<float> spectrum = data;
    real_fft(spectrum, 64, 1);
    std::vector<float> ans(70, -1.0f);  // longer is allowed here
    // With the frequency flag set, data is taken as an already packed spectrum, and ans may be
    // longer than data. Float 64 must stay untouched.
    convlv(spectrum, respns, 1, true, ans);
    EXPECT_EQ(ans[64], -1.0f);
    ans.resize(64);
    // The inverse real_fft multiplies by n/2. Bit equality with the time-domain result therefore
    // shows that the frequency output is already divided by 32.
    real_fft(ans, 64, -1);
    EXPECT_TRUE(same_bits(ans, time_domain));
}

TEST(Convlv, DeconvolvingAtAZeroOfTheResponseThrows)
{
    const std::vector<float> data = random_signal(8, 61);
    std::vector<float> ans(8);
    // {0.5, 0.25, 0.25}: the response at frequency n/2 is 0.5 - 0.25 - 0.25 = 0.
    EXPECT_EQ(error_text([&] { convlv(data, {0.5f, 0.25f, 0.25f}, -1, false, ans); }),
              "Deconvolving at response zero in convlv");
    // {0, 0.5, 0.5} vanishes at n/4 inside the loop.
    EXPECT_EQ(error_text([&] { convlv(data, {0.0f, 0.5f, 0.5f}, -1, false, ans); }),
              "Deconvolving at response zero in convlv");
}

TEST(FftArguments, BadSizesAreRefusedBeforeMemoryIsTouched)
{
    const std::string cfft = "void complex_fft(std::vector<float>&, unsigned, int)";
    const std::string rfft = "void real_fft(std::vector<float>&, unsigned, int)";
    const std::string twofft =
        "void two_real_fft(const std::vector<float>&, const std::vector<float>&, std::vector<float>&, "
        "std::vector<float>&, unsigned)";
    const std::string corr =
        "void correlate(const std::vector<float>&, const std::vector<float>&, unsigned, std::vector<float>&)";
    const std::string conv =
        "void convlv(const std::vector<float>&, const std::vector<float>&, const int&, const bool&, "
        "std::vector<float>&)";

    // Each vector is sized to sit just off a valid size, so each call fails on exactly one
    // condition.
    std::vector<float> v12(12), v16(16), v15(15), v32(32), v31(31), v8(8), v6(6);
    struct Case {
        const char* what;
        std::function<void()> call;
        // A reference suffices because the strings outlive the array within this test.
        const std::string& text;
    };
    const Case cases[] = {
        {"cfft length 6", [&] { complex_fft(v12, 6, 1); }, cfft},
        {"cfft length 0", [&] { complex_fft(v12, 0, 1); }, cfft},
        {"cfft short vector", [&] { complex_fft(v15, 8, 1); }, cfft},
        {"cfft 2^31 wraps", [&] { complex_fft(v16, 0x80000000u, 1); }, cfft},
        {"rfft length 12", [&] { real_fft(v12, 12, 1); }, rfft},
        {"rfft length 1", [&] { real_fft(v12, 1, 1); }, rfft},
        {"rfft short vector", [&] { real_fft(v15, 16, -1); }, rfft},
        {"twofft length 6", [&] { two_real_fft(v8, v8, v12, v12, 6); }, twofft},
        {"twofft short output", [&] { two_real_fft(v8, v8, v16, v15, 8); }, twofft},
        {"twofft short input", [&] { two_real_fft(v8, v6, v16, v16, 8); }, twofft},
        {"correlate length 12", [&] { correlate(v16, v16, 12, v32); }, corr},
        {"correlate length 1", [&] { correlate(v16, v16, 1, v32); }, corr},
        {"correlate short ans", [&] { correlate(v16, v16, 16, v31); }, corr},
        {"correlate short data", [&] { correlate(v15, v16, 16, v32); }, corr},
        {"convlv length 12", [&] { convlv(v12, {1.0f}, 1, false, v12); }, conv},
        {"convlv even response", [&] { convlv(v8, {1.0f, 0.0f}, 1, false, v8); }, conv},
        {"convlv empty response", [&] { convlv(v8, {}, 1, false, v8); }, conv},
        {"convlv response too long", [&] { convlv(v8, std::vector<float>(9), 1, false, v8); }, conv},
        {"convlv ans longer", [&] { convlv(v8, {1.0f}, 1, false, v16); }, conv},
        {"convlv ans shorter", [&] { convlv(v8, {1.0f}, 1, true, v6); }, conv},
    };
    for (const Case& c : cases)
        EXPECT_EQ(error_text(c.call), c.text) << c.what;
}

TEST(Savgol, CoefficientsInWrapAroundOrder)
{
    struct Case {
        int nl, nr, ld, m;
        std::vector<double> c;
    };
    // Index r holds the weight of the point r places to the left, up to nl, and right-hand points
    // wrap to the end. In {2, 0, 0, 1}, index 0 weights the point itself with 5/6, index 1 the
    // point at -1 with 2/6, and index 2 the point at -2 with -1/6.
    const Case cases[] = {
        // Quadratic over five points: -3, 12, 17, 12, -3 (over 35).
        {2, 2, 0, 2, {17.0 / 35, 12.0 / 35, -3.0 / 35, -3.0 / 35, 12.0 / 35}},
        // Straight line over three points: the moving average.
        {1, 1, 0, 1, {1.0 / 3, 1.0 / 3, 1.0 / 3}},
        // Its slope: (y[1] - y[-1]) / 2.
        {1, 1, 1, 1, {0.0, -0.5, 0.5}},
        // Line through k = -2, -1, 0 read at 0: (5 + 3k) / 6.
        {2, 0, 0, 1, {5.0 / 6, 2.0 / 6, -1.0 / 6}},
        // Constant fit over one point.
        {0, 0, 0, 0, {1.0}},
    };
    for (const Case& c : cases) {
        // The vector starts with one stale element, so the test also shows that savgol sets the
        // size itself.
        std::vector<float> coefficients = {42.0f};
        savgol(coefficients, c.nl, c.nr, c.ld, c.m);
        ASSERT_EQ(coefficients.size(), c.c.size()) << c.nl << " " << c.nr << " " << c.ld << " " << c.m;
        for (std::size_t i = 0; i < c.c.size(); ++i)
            EXPECT_NEAR(coefficients[i], c.c[i], 1e-6) << c.nl << " " << c.nr << " " << c.ld << " " << c.m
                                                       << " at " << i;
    }
}

TEST(Savgol, SmoothingLeavesAPolynomialOfTheFitDegreeAlone)
{
    std::vector<float> c;
    // A cubic fit over nine points must reproduce any cubic exactly, so smoothing should leave
    // this sampled cubic unchanged.
    savgol(c, 4, 4, 0, 3);
    std::vector<float> data(64);
    for (std::size_t i = 0; i < 64; ++i) {
        const double x = (static_cast<double>(i) - 32.0) / 16.0;
        data[i] = static_cast<float>(1 + x - 2 * x * x + 0.5 * x * x * x);
    }
    std::vector<float> smooth(64);
    convlv(data, c, 1, false, smooth);
    // The first and last four outputs mix in samples from the other end through the circular
    // convolution, so they are skipped.
    for (std::size_t i = 4; i < 60; ++i)  // away from the circular wrap
        EXPECT_NEAR(smooth[i], data[i], 1e-4) << i;
}

TEST(Savgol, BadArgumentsLeaveTheVectorAlone)
{
    struct Case {
        int nl, nr, ld, m;
    };
    // The cases are fewer points than the degree needs, a derivative order above the degree,
    // negative sizes, a negative order, and sizes whose sum overflows int.
    const Case cases[] = {{1, 0, 0, 2},  {2, 2, 3, 2},  {-1, 3, 0, 2}, {3, -1, 0, 2},
                          {2, 2, -1, 2}, {2, 2, -2, -1}, {INT_MAX, INT_MAX, 0, 2}};
    for (const Case& c : cases) {
        std::vector<float> coefficients = {1.0f, 2.0f};
        EXPECT_EQ(error_text([&] { savgol(coefficients, c.nl, c.nr, c.ld, c.m); }), "bad args in savgol")
            << c.nl << " " << c.nr << " " << c.ld << " " << c.m;
        EXPECT_EQ(coefficients, (std::vector<float>{1.0f, 2.0f}));
    }
}

}  // namespace

}  // namespace fft_test
