/*
 * Holds the scaled real FFT of one channel and edits it in place. fft() pads the samples to a
 * power of two, windows them, scales them by 2/N and stores the packed transform with the input
 * length and the bin spacing. The filters multiply bins by gains through apply() or apply_step(),
 * and ifft() or psd() then read the result. In the packed layout DC sits at index 0, Nyquist at 1,
 * and bin k as real and imaginary parts at 2k and 2k+1. Every filter and psd() throw
 * std::runtime_error while no transform is held.
 */
#include "tvx/signals/tvx_fft_filter.h"

#include <cmath>
#include <stdexcept>
#include <utility>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "math/FFT.h"

namespace {

void apply_window(std::vector<float>& v, TVX_FFT_Filter::Window window)
{
    const size_t n = v.size();
    // x runs from -1 at the first sample towards 1, h being half the length, so the triangular and
    // Welch factors are 0 at the first sample and peak at the middle one.
    const float h = static_cast<float>(n) * 0.5f;
    for (size_t i = 0; i < n; ++i) {
        const float x = (static_cast<float>(i) - h) / h;
        float factor;
        switch (window) {
        case 1:
            factor = 1.0f - std::fabs(x);
            break;
        case 2:
            // Hann takes i / n directly: 0 at the first sample and 1 at i = n/2.
            factor = static_cast<float>((1.0 - std::cos(2.0 * M_PI * static_cast<double>(i) /
                                                        static_cast<double>(n))) * 0.5);
            break;
        case 3:
            factor = 1.0f - x * x;
            break;
        // Any other code returns before touching a sample, so the data stays as it was.
        default:
            return;
        }
        v[i] *= factor;
    }
}

void require_coefficients(const std::vector<float>& c, const char* who)
{
    if (c.empty())
        throw std::runtime_error(who);
}

// Coefficients as fft() leaves them back to the first `length` samples.
void transform_back(std::vector<float>& c, size_t length)
{
    if (c.empty())
        return;
    real_fft(c, static_cast<unsigned>(c.size()), -1);
    // The padding past the input length is cut off: 5 samples padded to 8 come back as 5.
    if (c.size() != length)
        c.resize(length);
}

}  // namespace

void TVX_FFT_Filter::fft(const std::vector<ACE_CDR::Float>& data, const ACE_CDR::ULong& rate,
                         const ACE_CDR::Float& fill, const Window& window,
                         const Window& fill_window)
{
    // One sample has no transform: refused like no samples.
    if (rate == 0 || data.size() < 2)
        throw std::runtime_error(
            "void TVX_FFT_Filter::fft(const std::vector<ACE_CDR::Float>&, const ACE_CDR::ULong&)");
    std::vector<float> c(data);
    const size_t size = c.size();
    // Power-of-two test: size 5 fails it (5 & 4 is 4), so it is padded to 8 with three `fill`
    // values.
    if ((size & (size - 1)) != 0) {
        size_t n = 2;
        while (n < size)
            n *= 2;
        c.resize(n, fill);
        // The fill window runs only when no main window follows, so the data is never windowed
        // twice.
        if (fill_window != 0 && window == 0)
            apply_window(c, fill_window);
    }
    if (window != 0)
        apply_window(c, window);
    const size_t n = c.size();
    const double scale = 2.0 / static_cast<double>(n);
    for (float& v : c)
        v = static_cast<float>(v * scale);
    real_fft(c, static_cast<unsigned>(n), 1);
    coefficients_ = std::move(c);
    // The input length, not the padded one, is kept so the inverse cuts back to it; the spacing is
    // rate / N, e.g. 512 Hz over 1024 points gives 0.5 Hz.
    length_ = static_cast<ACE_CDR::ULong>(size);
    resolution_ = static_cast<float>(rate) / static_cast<float>(n);
}

std::vector<ACE_CDR::Float> TVX_FFT_Filter::ifft() const
{
    std::vector<float> c(coefficients_);
    transform_back(c, length_);
    return c;
}

std::vector<ACE_CDR::Float> TVX_FFT_Filter::ifft_in_place()
{
    std::vector<float> c = std::move(coefficients_);
    // clear() makes the moved-from vector certainly empty, the state that the filters' checks and
    // nyquist() test for.
    coefficients_.clear();
    transform_back(c, length_);
    return c;
}

std::vector<ACE_CDR::Float> TVX_FFT_Filter::psd() const
{
    require_coefficients(coefficients_, "std::vector<ACE_CDR::Float> TVX_FFT_Filter::psd() const");
    const size_t n = coefficients_.size();
    std::vector<float> r(n / 2 + 1);
    const float* c = coefficients_.data();
    r[0] = std::fabs(c[0]);
    r[n / 2] = std::fabs(c[1]);
    size_t i = 2;
#if defined(__SSE2__)
    // Four bins at a time with the same float products, sum and correctly
    // rounded root: the same bits as the plain loop, which the compiler
    // leaves unvectorised for the sake of errno.
    for (; i + 8 <= n; i += 8) {
        const __m128 a = _mm_loadu_ps(c + i);
        const __m128 b = _mm_loadu_ps(c + i + 4);
        // Of eight floats (four re/im pairs), the even positions give the real parts and the odd
        // ones the imaginary parts.
        const __m128 re = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 im = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
        _mm_storeu_ps(&r[i / 2], _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(re, re), _mm_mul_ps(im, im))));
    }
#endif
    for (; i < n; i += 2)
        r[i / 2] = std::sqrt(c[i] * c[i] + c[i + 1] * c[i + 1]);
    return r;
}

ACE_CDR::Float TVX_FFT_Filter::nyquist() const
{
    // N times rate / N, halved: half the sampling rate, up to float rounding, once a transform is
    // held.
    return coefficients_.empty()
               ? 0.0f
               : static_cast<float>(coefficients_.size()) * resolution_ * 0.5f;
}

template <typename Gain>
void TVX_FFT_Filter::apply(Gain gain)
{
    const size_t n = coefficients_.size();
    coefficients_[0] *= gain(0.0f, true, false);
    coefficients_[1] *= gain(nyquist(), false, true);
    for (size_t i = 2; i < n; i += 2) {
        // Index i holds bin i/2, so its frequency is i/2 times the resolution.
        const float g = gain(static_cast<float>(i) * resolution_ * 0.5f, false, false);
        coefficients_[i] *= g;
        coefficients_[i + 1] *= g;
    }
}

template <typename Pass>
void TVX_FFT_Filter::apply_step(Pass pass)
{
    const size_t n = coefficients_.size();
    coefficients_[0] *= pass(0.0f) ? 1.0f : 0.0f;
    coefficients_[1] *= pass(nyquist()) ? 1.0f : 0.0f;
    const size_t bins = n / 2;  // bins 1 .. bins-1 sit at i = 2 * bin
    if (bins < 2)
        return;
    // The bin frequency, as apply() forms it, never falls as i rises, so the
    // bins of the first bin's gain are a prefix: found by halving instead of
    // a test per bin, and the gain-1 side is left as it is (x * 1 is x).
    auto frequency = [this](size_t bin) { return static_cast<float>(2 * bin) * resolution_ * 0.5f; };
    // With N 8, resolution 1 and a low pass at 2.5, bins 1 to 3 sit at 1, 2 and 3 Hz: first is
    // true, the halving ends with hi 3, and only indexes 6 and 7 are zeroed. If pass never
    // changes, hi stays at bins: every bin is kept when the first passes and every bin is zeroed
    // when it fails.
    const bool first = pass(frequency(1));
    size_t lo = 1, hi = bins;  // the change lies in (lo, hi]
    while (hi - lo > 1) {
        const size_t mid = lo + (hi - lo) / 2;
        if (pass(frequency(mid)) == first)
            lo = mid;
        else
            hi = mid;
    }
    float* c = coefficients_.data();
    const size_t from = first ? 2 * hi : 2;
    const size_t to = first ? n : 2 * hi;
    for (size_t i = from; i < to; ++i)
        c[i] *= 0.0f;
}

void TVX_FFT_Filter::low_pass(const ACE_CDR::Float& cutoff, const ACE_CDR::Float& width,
                              const ACE_CDR::Float& floor)
{
    require_coefficients(coefficients_, "void TVX_FFT_Filter::low_pass(const ACE_CDR::Float&)");
    if (width == 0.0f) {
        // Width 0 is a plain step: bins below the cut-off are kept and the rest are zeroed.
        apply_step([&](float f) { return f < cutoff; });
        return;
    }
    apply([&](float f, bool, bool) -> float {
        if (f <= cutoff - width)
            return 1.0f;
        if (f > cutoff + width)
            return floor;
        // The gain is halfway down at the cut-off: floor 0, cutoff 10 and width 2 give 0.5 at 10
        // Hz and 0.25 at 11 Hz.
        return floor + (1.0f - floor) * 0.5f * (1.0f - (f - cutoff) / width);
    });
}

void TVX_FFT_Filter::high_pass(const ACE_CDR::Float& cutoff)
{
    require_coefficients(coefficients_, "void TVX_FFT_Filter::high_pass(const ACE_CDR::Float&)");
    apply_step([&](float f) { return f > cutoff; });
}

void TVX_FFT_Filter::notch(const std::pair<ACE_CDR::Float, ACE_CDR::Float>& band)
{
    require_coefficients(
        coefficients_,
        "void TVX_FFT_Filter::notch(const std::pair<ACE_CDR::Float, ACE_CDR::Float>&)");
    const float ny = nyquist();
    apply([&](float f, bool dc, bool nyq) -> float {
        // DC is kept when the band starts at or above 0, and Nyquist when it lies above the band's
        // upper end; other bins are removed inside the band, ends included.
        if (dc)
            return band.first >= 0.0f ? 1.0f : 0.0f;
        if (nyq)
            return ny > band.second ? 1.0f : 0.0f;
        return (f < band.first || f > band.second) ? 1.0f : 0.0f;
    });
}

void TVX_FFT_Filter::convolve(const std::vector<ACE_CDR::Float>& _respns)
{
    require_coefficients(
        coefficients_,
        "void TVX_FFT_Filter::convolve(const std::vector<ACE_CDR::Float>& _respns)");
    const unsigned half = static_cast<unsigned>(coefficients_.size() / 2);
    // Multiplying by N/2 cancels the 2/N applied in fft() before convlv() combines the data with
    // the response.
    std::vector<float> data(coefficients_);
    for (float& v : data)
        v *= static_cast<float>(half);
    std::vector<float> result(coefficients_.size());
    convlv(data, _respns, 1, true, result);
    coefficients_ = std::move(result);
}
