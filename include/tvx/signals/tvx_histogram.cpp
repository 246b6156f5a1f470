/*
 * Smooths float sequences with a moving average and keeps a sparse histogram of counts per bin,
 * with CDR transport and analyses over a dense view of it. The bins live in a map from bin index
 * to count, so only filled bins take memory. counts() expands them into a vector from bin 0 to the
 * highest filled bin and smooths it, and valley() and text_lines() both start from that vector.
 * Bin index times width turns a bin back into the value it stands for.
 */
#include "tvx/signals/tvx_histogram.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "tvx/objects/tvx_marshal_demarshal.h"
#include "utils/convert.h"

// Each output is the mean of the window around i, with indexes before 0 or past the end clamped to
// the first or last value. For example, v = {1, 2, 6} with half window 1 gives out[0] = (1 + 1 +
// 2) / 3 = 4/3, out[1] = 3 and out[2] = 14/3. With exclude_centre the divisor is 2w and i itself
// is skipped, so out[1] becomes (1 + 6) / 2 = 3.5.
std::vector<float> moving_average(const std::vector<float>& v, const int& half_window,
                                  const bool& exclude_centre)
{
    if (half_window < 0)
        throw std::invalid_argument("moving_average(): negative half window");
    if (half_window == 0 || v.empty())
        return v;
    // Signed 64-bit indexes let j run below 0 before it is clamped.
    const int64_t n = static_cast<int64_t>(v.size());
    const int64_t w = half_window;
    const float d = static_cast<float>(exclude_centre ? 2 * w : 2 * w + 1);
    std::vector<float> out(v.size());
    for (int64_t i = 0; i < n; ++i) {
        float sum = 0.0f;
        for (int64_t j = i - w; j <= i + w; ++j) {
            if (exclude_centre && j == i)
                continue;
            sum += v[static_cast<size_t>(std::clamp<int64_t>(j, 0, n - 1))];
        }
        out[static_cast<size_t>(i)] = sum / d;
    }
    return out;
}

bool TVX_Histogram::marshal(ACE_OutputCDR& cdr) const
{
    ::marshal(cdr, width_);
    return ::marshal(cdr, bins_);
}

void TVX_Histogram::demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool&)
{
    // Reading into locals and swapping only after the check leaves the current histogram untouched
    // when the highest bin is refused.
    ACE_CDR::Float width = 0;
    std::map<ACE_CDR::ULong, ACE_CDR::ULong> bins;
    ::demarshal(cdr, width, version);
    ::demarshal(cdr, bins, version);
    // counts() is dense up to the highest bin: a damaged index must not make
    // it allocate gigabytes (or wrap bin_count to 0).
    if (!bins.empty() && bins.rbegin()->first >= tvx_cdr::max_length)
        tvx_cdr::throw_length_exceeded();
    width_ = width;
    bins_.swap(bins);
}

ACE_CDR::ULong TVX_Histogram::bin_count() const
{
    // One past the highest filled bin, with the empty bins in between counted: bins {2: 5, 7: 1}
    // give 8.
    return bins_.empty() ? 0 : bins_.rbegin()->first + 1;
}

ACE_CDR::Float TVX_Histogram::count(const ACE_CDR::ULong& bin) const
{
    auto it = bins_.find(bin);
    return it == bins_.end() ? 0.0f : static_cast<float>(it->second);
}

ACE_CDR::ULong TVX_Histogram::total() const
{
    ACE_CDR::ULong sum = 0;
    for (const auto& [bin, n] : bins_)
        sum += n;
    return sum;
}

std::vector<float> TVX_Histogram::counts(const int& half_window) const
{
    const ACE_CDR::ULong n = bin_count();
    if (n == 0)
        return {};
    // The vector is dense from bin 0: bins {2: 5, 7: 1} give {0, 0, 5, 0, 0, 0, 0, 1} before
    // smoothing.
    std::vector<float> c(n, 0.0f);
    for (const auto& [bin, k] : bins_)
        c[bin] = static_cast<float>(k);
    return moving_average(c, half_window, false);
}

std::vector<float> TVX_Histogram::percentiles(const std::vector<float>& percentages) const
{
    const double t = total();
    std::vector<float> out;
    out.reserve(percentages.size());
    for (float p : percentages) {
        // The walk adds bins until the running count exceeds p% of the total and reports the bin
        // after the crossing one, or bin_count() at the end. For example, bins {0: 2, 1: 2, 3: 6}
        // with p = 10 stop at bin 1 and give 1 * width, while p = 50 runs off the end and gives 4
        // * width. An empty histogram gives 0.
        const double threshold = p * 0.01 * t;
        double running = 0;
        auto it = bins_.begin();
        while (it != bins_.end() && running <= threshold) {
            running += it->second;
            ++it;
        }
        const ACE_CDR::ULong at = it == bins_.end() ? bin_count() : it->first;
        out.push_back(static_cast<float>(at) * width_);
    }
    return out;
}

std::vector<float> TVX_Histogram::valley(const int& half_window) const
{
    const std::vector<float> c = counts(half_window);
    const size_t n = c.size();
    const std::vector<float> none = {0.0f, 0.0f, 0.0f};
    size_t i = 0;
    while (i < n && c[i] == 0.0f)
        ++i;
    if (i == n)
        return none;
    size_t j = i;
    while (j + 1 < n && c[j] > c[j + 1])
        ++j;
    if (j + 1 >= n)
        return none;

    // Peak k is the highest smoothed count after the falling run, taking the later bin on ties.
    // Valley l is the lowest count from i up to k, and r is the bin with the largest truncated
    // rise c[b+1] - c[b-1]. For example, c = {0, 5, 3, 1, 2, 4, 6, 4} gives i = 1, j = 3, k = 6, l
    // = 3 and r = 4.
    size_t k = 0;
    float best = 0.0f;
    for (size_t q = n; q-- > j + 1;)
        if (c[q] > best) {
            best = c[q];
            k = q;
        }
    size_t l = 0;
    float lowest = 2147483648.0f;
    for (size_t q = i; q < k; ++q)
        if (c[q] < lowest) {
            lowest = c[q];
            l = q;
        }
    size_t r = 0;
    int64_t best_rise = 0;
    for (size_t b = i + 1; b + 1 < k; ++b) {
        const int64_t rise = static_cast<int64_t>(c[b + 1] - c[b - 1]);
        if (rise > best_rise) {
            best_rise = rise;
            r = b;
        }
    }
    return {static_cast<float>(l) * width_, static_cast<float>(r) * width_,
            static_cast<float>(k) * width_};
}

std::vector<std::string> TVX_Histogram::text_lines(const bool& logarithmic,
                                                   const bool& decimal_comma,
                                                   const int& half_window) const
{
    const std::vector<float> c = counts(half_window);
    std::vector<std::string> lines;
    lines.reserve(c.size());
    for (size_t i = 0; i < c.size(); ++i) {
        // In logarithmic mode counts of 1 or less print as 0.
        const float value = !logarithmic ? c[i] : (c[i] <= 1.0f ? 0.0f : std::log10(c[i]));
        std::string line = Convert::float2str(static_cast<float>(i) * width_, 6) + "\t" +
                           Convert::float2str(value, 6);
        if (decimal_comma)
            std::replace(line.begin(), line.end(), '.', ',');
        lines.push_back(std::move(line));
    }
    return lines;
}
