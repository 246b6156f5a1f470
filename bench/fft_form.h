#ifndef TVX_BENCH_FFT_FORM_H
#define TVX_BENCH_FFT_FORM_H

// The FFT form's benchmarks: one shown form and the channel sum it is given.

#include "frames/tolvex_f_fft_filter.h"
#include "ui_bench_app.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr std::uint32_t kFftRate = 512;

// n samples at kFftRate of two sines, at 2.5 Hz and 11 Hz, and repeatable
// noise.
inline std::vector<float> fftBenchSum(std::size_t n)
{
    std::vector<float> s(n);
    BenchNoise noise(12345u);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / kFftRate;
        s[i] = static_cast<float>(3 * std::sin(2 * M_PI * 2.5 * t) + std::sin(2 * M_PI * 11 * t) +
                                  static_cast<double>(noise.next()));
    }
    return s;
}

// One form for the whole benchmark program, shown at 900 x 500.
inline TframeFFTFilter& fftBenchForm()
{
    static TframeFFTFilter* f = newShownWidget<TframeFFTFilter>(900, 500);
    return *f;
}

#endif
