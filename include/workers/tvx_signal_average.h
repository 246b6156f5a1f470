#ifndef TVX_WORKERS_TVX_SIGNAL_AVERAGE_H
#define TVX_WORKERS_TVX_SIGNAL_AVERAGE_H

#include <vector>

namespace signal_average {

// x smoothed over the 2w + 1 samples around each sample: kind 0 moving
// average, 1 triangular moving average, 2 Savitzky-Golay of `order`
// (circular over the next power of two, at `rate` Hz; savgol is called for
// every w, 0 included).  Another kind throws std::runtime_error "Invalid
// average type".  The cores that smooth their signals share it; each adds
// its own handling of the half-width and of further kinds.
std::vector<float> smooth(const std::vector<float>& x, const unsigned& rate, const int& w, const unsigned& type,
                          const unsigned& order);

}  // namespace signal_average

#endif
