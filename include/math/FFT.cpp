#include "math/FFT.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <stdexcept>

#include "math/LUdcmp.h"
#include "math/MathCheck.h"

namespace {

// The values of 2 pi and pi the transforms are defined with; spectra are
// compared bit for bit with stored results, so these stay as written.
constexpr double kTwoPi = 6.28318530717959;
constexpr double kPi = 3.141592653589793;

// Spans up to this many complex values are done block by block while the
// block is in cache; larger spans are whole-array passes.
constexpr std::size_t kBlock = 2048;
// Twiddle factors of a large span are made this many at a time.
constexpr std::size_t kChunk = 256;

bool power_of_two(std::size_t v) { return v != 0 && (v & (v - 1)) == 0; }

// e^(i theta t) for t = 0, 1, ... by the recurrence w <- w + w (wpr + i wpi)
// with wpr = cos(theta) - 1 = -2 sin^2(theta/2) and wpi = sin(theta), which
// keeps its accuracy for small theta.  Every transform must see exactly
// these values, so the recurrence is never replaced by direct sines.
struct Twiddle {
    double wr = 1.0, wi = 0.0, wpr, wpi;

    explicit Twiddle(double theta)
    {
        const double s = std::sin(0.5 * theta);
        wpr = -2.0 * s * s;
        wpi = std::sin(theta);
    }
    void next()
    {
        const double old = wr;
        wr = wr * wpr - wi * wpi + wr;
        wi = wi * wpr + old * wpi + wi;
    }
};

// Twiddles of the span of `half` complex values.
Twiddle span_twiddle(int isign, std::size_t half)
{
    return Twiddle(isign * kTwoPi / static_cast<double>(2 * half));
}

// One butterfly: the product w b is rounded to float before it is added to
// and subtracted from a.
inline void butterfly(float* a, float* b, double wr, double wi)
{
    const double br = b[0];
    const double bi = b[1];
    const float tr = static_cast<float>(wr * br - wi * bi);
    const float ti = static_cast<float>(wr * bi + wi * br);
    b[0] = a[0] - tr;
    b[1] = a[1] - ti;
    a[0] += tr;
    a[1] += ti;
}

// `count` butterflies between a[t] and b[t] (complex indexes) with twiddle t.
inline void butterfly_run(float* a, float* b, std::size_t count, const double* wr,
                          const double* wi)
{
    for (std::size_t t = 0; t < count; ++t)
        butterfly(a + 2 * t, b + 2 * t, wr[t], wi[t]);
}

// Reorders nn complex values into bit-reversed index order.
void bit_reverse(float* d, std::size_t nn)
{
    std::size_t j = 0;
    for (std::size_t i = 0; i < nn; ++i) {
        if (i < j) {
            std::swap(d[2 * i], d[2 * j]);
            std::swap(d[2 * i + 1], d[2 * j + 1]);
        }
        std::size_t bit = nn >> 1;
        while (bit != 0 && (j & bit) != 0) {
            j ^= bit;
            bit >>= 1;
        }
        j |= bit;
    }
}

[[noreturn]] void bad_arguments(const char* signature) { throw std::runtime_error(signature); }

const char* const kConvlvSignature =
    "void convlv(const std::vector<float>&, const std::vector<float>&, const int&, const bool&, "
    "std::vector<float>&)";

}  // namespace

void complex_fft(std::vector<float>& data, unsigned nn, int isign)
{
    if (!power_of_two(nn) || data.size() / 2 < nn)
        bad_arguments("void complex_fft(std::vector<float>&, unsigned, int)");
    float* d = data.data();
    const std::size_t count = nn;
    bit_reverse(d, count);

    // Spans below the block size: twiddle tables shared by all blocks, the
    // span of `half` values using entries [half, 2 half).
    const std::size_t block = std::min(count, kBlock);
    std::vector<double> twr(block), twi(block);
    for (std::size_t half = 1; half < block; half *= 2) {
        Twiddle w = span_twiddle(isign, half);
        for (std::size_t t = 0; t < half; ++t) {
            twr[half + t] = w.wr;
            twi[half + t] = w.wi;
            w.next();
        }
    }
    for (std::size_t b0 = 0; b0 < count; b0 += block) {
        float* base = d + 2 * b0;
        for (std::size_t half = 1; half < block; half *= 2)
            for (std::size_t g = 0; g < block; g += 2 * half)
                butterfly_run(base + 2 * g, base + 2 * (g + half), half, &twr[half], &twi[half]);
    }

    // Larger spans: the twiddles are made a chunk at a time and each chunk
    // is applied across all groups before the next is made.
    double cwr[kChunk], cwi[kChunk];
    for (std::size_t half = block; half < count; half *= 2) {
        Twiddle w = span_twiddle(isign, half);
        for (std::size_t t0 = 0; t0 < half; t0 += kChunk) {
            const std::size_t len = std::min(kChunk, half - t0);
            for (std::size_t t = 0; t < len; ++t) {
                cwr[t] = w.wr;
                cwi[t] = w.wi;
                w.next();
            }
            for (std::size_t g = 0; g < count; g += 2 * half)
                butterfly_run(d + 2 * (g + t0), d + 2 * (g + t0 + half), len, cwr, cwi);
        }
    }
}

void real_fft(std::vector<float>& data, unsigned n, int isign)
{
    if (n < 2 || !power_of_two(n) || data.size() < n)
        bad_arguments("void real_fft(std::vector<float>&, unsigned, int)");

    // The n values are transformed as n/2 complex ones, then each pair of
    // frequencies k and n/2 - k is separated into the even and odd parts.
    const unsigned half = n / 2;
    double theta = kPi / static_cast<double>(half);
    float c2;
    if (isign == 1) {
        c2 = -0.5f;
        complex_fft(data, half, 1);
    } else {
        c2 = 0.5f;
        theta = -theta;
    }
    const float c1 = 0.5f;
    Twiddle w(theta);
    w.wr = 1.0 + w.wpr;
    w.wi = w.wpi;
    float* d = data.data();
    const std::size_t size = n;
    for (std::size_t i = 2; i <= size / 4; ++i) {
        const std::size_t i1 = 2 * i - 2, i2 = i1 + 1;
        const std::size_t i3 = size + 2 - 2 * i, i4 = i3 + 1;
        const float h1r = c1 * (d[i1] + d[i3]);
        const float h1i = c1 * (d[i2] - d[i4]);
        const float h2r = -c2 * (d[i2] + d[i4]);
        const float h2i = c2 * (d[i1] - d[i3]);
        d[i1] = static_cast<float>(h1r + w.wr * h2r - w.wi * h2i);
        d[i2] = static_cast<float>(h1i + w.wr * h2i + w.wi * h2r);
        d[i3] = static_cast<float>(h1r - w.wr * h2r + w.wi * h2i);
        d[i4] = static_cast<float>(-h1i + w.wr * h2i + w.wi * h2r);
        w.next();
    }
    const float h1r = d[0];
    if (isign == 1) {
        d[0] = h1r + d[1];
        d[1] = h1r - d[1];
    } else {
        d[0] = c1 * (h1r + d[1]);
        d[1] = c1 * (h1r - d[1]);
        complex_fft(data, half, -1);
    }
}

void two_real_fft(const std::vector<float>& data1, const std::vector<float>& data2,
                  std::vector<float>& fft1, std::vector<float>& fft2, unsigned n)
{
    const std::size_t size = n;
    if (!power_of_two(size) || data1.size() < size || data2.size() < size ||
        fft1.size() / 2 < size || fft2.size() / 2 < size)
        bad_arguments(
            "void two_real_fft(const std::vector<float>&, const std::vector<float>&, "
            "std::vector<float>&, std::vector<float>&, unsigned)");

    // One complex transform of data1 + i data2; the two spectra are its
    // conjugate-even and conjugate-odd parts.
    for (std::size_t j = 0; j < size; ++j) {
        fft1[2 * j] = data1[j];
        fft1[2 * j + 1] = data2[j];
    }
    complex_fft(fft1, n, 1);
    float* f1 = fft1.data();
    float* f2 = fft2.data();
    f2[0] = f1[1];
    f1[1] = 0.0f;
    f2[1] = 0.0f;
    for (std::size_t k = 1; k <= size / 2; ++k) {
        const std::size_t j = 2 * k, r = 2 * (size - k);
        const float rep = 0.5f * (f1[j] + f1[r]);
        const float rem = 0.5f * (f1[j] - f1[r]);
        const float aip = 0.5f * (f1[j + 1] + f1[r + 1]);
        const float aim = 0.5f * (f1[j + 1] - f1[r + 1]);
        f1[j] = rep;
        f1[j + 1] = aim;
        f1[r] = rep;
        f1[r + 1] = -aim;
        f2[j] = aip;
        f2[j + 1] = -rem;
        f2[r] = aip;
        f2[r + 1] = rem;
    }
}

void correlate(const std::vector<float>& data1, const std::vector<float>& data2, unsigned n,
               std::vector<float>& ans)
{
    const std::size_t size = n;
    if (size < 2 || !power_of_two(size) || data1.size() < size || data2.size() < size ||
        ans.size() / 2 < size)
        bad_arguments(
            "void correlate(const std::vector<float>&, const std::vector<float>&, unsigned, "
            "std::vector<float>&)");

    std::vector<float> work(2 * size);
    two_real_fft(data1, data2, work, ans, n);
    const double half = static_cast<double>(size / 2);
    for (std::size_t i = 0; i <= size; i += 2) {
        // First spectrum times the conjugate of the second, scaled by 2/n.
        const double re = ans[i];
        const double im = ans[i + 1];
        ans[i] = static_cast<float>((work[i] * re + work[i + 1] * im) / half);
        ans[i + 1] = static_cast<float>((work[i + 1] * re - work[i] * im) / half);
    }
    ans[1] = ans[size];
    real_fft(ans, n, -1);
}

int max_correlation_lag(const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size())
        throw std::runtime_error("Unequal lenghts");
    std::size_t padded = 2;
    while (padded < a.size())
        padded *= 2;
    if (padded > (std::size_t(1) << 30))
        bad_arguments("int max_correlation_lag(const std::vector<float>&, const std::vector<float>&)");

    std::vector<float> pa(a), pb(b);
    pa.resize(padded, 0.0f);
    pb.resize(padded, 0.0f);
    std::vector<float> ans(2 * padded);
    correlate(pb, pa, static_cast<unsigned>(padded), ans);
    ans.resize(padded);
    const int index = fft_peak(ans, 0, INT_MAX).second;
    const int n = static_cast<int>(padded);
    return index < n / 2 ? index : index - n;
}

std::pair<float, int> fft_peak(const std::vector<float>& values, int from, int to)
{
    const std::size_t lo = from < 0 ? 0 : static_cast<std::size_t>(from);
    const std::size_t hi = to < 0 ? 0 : std::min(values.size(), static_cast<std::size_t>(to));
    if (lo >= hi)
        bad_arguments("std::pair<float, int> fft_peak(const std::vector<float>&, int, int)");
    std::size_t best = lo;
    for (std::size_t i = lo + 1; i < hi; ++i)
        if (values[i] > values[best])
            best = i;
    return {values[best], static_cast<int>(best)};
}

void convlv(const std::vector<float>& data, const std::vector<float>& respns, const int& isign,
            const bool& in_frequency_domain, std::vector<float>& ans)
{
    const std::size_t n = data.size();
    const std::size_t m = respns.size();
    if (n < 2 || !power_of_two(n) || n > UINT_MAX || m % 2 == 0 || m > n || ans.size() < n ||
        (!in_frequency_domain && ans.size() != n))
        bad_arguments(kConvlvSignature);

    // The response in wrap-around order, spread over n samples.
    std::vector<float> work(n, 0.0f);
    work[0] = respns[0];
    for (std::size_t i = 1; i < (m + 1) / 2; ++i) {
        work[i] = respns[i];
        work[n - i] = respns[m - i];
    }
    std::copy(data.begin(), data.end(), ans.begin());
    const unsigned size = static_cast<unsigned>(n);
    if (!in_frequency_domain)
        real_fft(ans, size, 1);
    real_fft(work, size, 1);

    const double half = static_cast<double>(n / 2);
    if (isign == 1) {
        for (std::size_t i = 2; i < n; i += 2) {
            const double re = ans[i];
            const double im = ans[i + 1];
            ans[i] = static_cast<float>((re * work[i] - im * work[i + 1]) / half);
            ans[i + 1] = static_cast<float>((im * work[i] + re * work[i + 1]) / half);
        }
        ans[0] = static_cast<float>(static_cast<double>(ans[0]) * work[0] / half);
        ans[1] = static_cast<float>(static_cast<double>(ans[1]) * work[1] / half);
    } else if (isign == -1) {
        for (std::size_t i = 2; i < n; i += 2) {
            const double mag2 = static_cast<double>(work[i]) * work[i] +
                                static_cast<double>(work[i + 1]) * work[i + 1];
            if (mag2 == 0.0)
                throw std::runtime_error("Deconvolving at response zero in convlv");
            const double re = ans[i];
            const double im = ans[i + 1];
            ans[i] = static_cast<float>((re * work[i] + im * work[i + 1]) / mag2 / half);
            ans[i + 1] = static_cast<float>((im * work[i] - re * work[i + 1]) / mag2 / half);
        }
        if (work[0] == 0.0f || work[1] == 0.0f)
            throw std::runtime_error("Deconvolving at response zero in convlv");
        ans[0] = static_cast<float>(static_cast<double>(ans[0]) / work[0] / half);
        ans[1] = static_cast<float>(static_cast<double>(ans[1]) / work[1] / half);
    } else {
        throw std::runtime_error("No meaning for isign in convlv");
    }
    if (!in_frequency_domain)
        real_fft(ans, size, -1);
}

void savgol(std::vector<float>& c, const int& nl, const int& nr, const int& ld, const int& m)
{
    if (nl < 0 || nr < 0 || ld > m || ld < 0 || m < 0 ||
        static_cast<long long>(nl) + nr < m || static_cast<long long>(nl) + nr >= INT_MAX)
        throw std::runtime_error("bad args in savgol");

    // Normal equations of the fit: element (i, j) is the sum of k^(i+j) over
    // the window; it depends on i + j only.
    const std::size_t order = static_cast<std::size_t>(m) + 1;
    std::vector<std::vector<float> > normal(order, std::vector<float>(order));
    for (std::size_t ipj = 0; ipj <= 2 * static_cast<std::size_t>(m); ++ipj) {
        double sum = 0.0;
        for (int k = -nl; k <= nr; ++k)
            sum += mathcheck::pow(static_cast<double>(k), static_cast<double>(ipj));
        const float value = static_cast<float>(sum);
        for (std::size_t i = ipj > static_cast<std::size_t>(m) ? ipj - m : 0; i <= ipj && i < order; ++i)
            normal[i][ipj - i] = value;
    }
    const LUdcmp lu(normal);
    std::vector<float> b(order, 0.0f);
    b[static_cast<std::size_t>(ld)] = 1.0f;
    lu.solve(b, b);

    // Coefficient of point k is the fitted polynomial's ld-th coefficient
    // contribution, stored at (np - k) mod np.
    const std::size_t np = static_cast<std::size_t>(nl) + static_cast<std::size_t>(nr) + 1;
    std::vector<float> coefficients(np);
    for (int k = -nl; k <= nr; ++k) {
        double sum = b[0];
        double power = 1.0;
        for (std::size_t j = 1; j < order; ++j) {
            power *= k;
            sum += b[j] * power;
        }
        coefficients[k <= 0 ? static_cast<std::size_t>(-static_cast<long long>(k)) : np - k] =
            static_cast<float>(sum);
    }
    c.swap(coefficients);
}
