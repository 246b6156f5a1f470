/*
 * Maps a smoothing kind to its implementation. The Savitzky-Golay kind builds coefficients with
 * savgol and applies them by convolution through TVX_FFT_Filter, so its output is what
 * ifft_in_place returns rather than a sample-by-sample window.
 */
#include "workers/tvx_signal_average.h"

#include <stdexcept>

#include "math/FFT.h"
#include "tvx/signals/tvx_fft_filter.h"
#include "tvx/signals/tvx_histogram.h"
#include "utils/vectorutils.h"

namespace signal_average {

std::vector<float> smooth(const std::vector<float>& x, const unsigned& rate, const int& w, const unsigned& type,
                          const unsigned& order)
{
    switch (type) {
    case 0:
        return moving_average(x, w, false);
    case 1:
        return vu::triangular_moving_average(x, w);
    case 2: {
        std::vector<float> c;
        // The same w on both sides keeps the window centred on each sample.
        savgol(c, w, w, 0, static_cast<int>(order));
        TVX_FFT_Filter filter;
        filter.fft(x, rate, 0.0f, 0, 0);
        filter.convolve(c);
        return filter.ifft_in_place();
    }
    default:
        throw std::runtime_error("Invalid average type");
    }
}

}  // namespace signal_average
