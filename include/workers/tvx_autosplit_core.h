#ifndef TVX_WORKERS_TVX_AUTOSPLIT_CORE_H
#define TVX_WORKERS_TVX_AUTOSPLIT_CORE_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tvx/signals/tvx_acq_data.h"
#include "tvx/store/tvx_conf.h"
#include "tvx/signals/tvx_histogram.h"
#include "workers/tvx_core_base.h"

// One combination of the level-histogram core's lists: the key of one
// histogram.
struct TVX_Histogram_Parameters {
    std::string mode;         // "avg", "dif" or "max"
    unsigned ch = 0;          // one-based analogue channel
    unsigned dt_min = 0;     // period
    unsigned n = 0;           // samples per segment
    unsigned dv_mv = 0;      // bin width
    unsigned smooth = 0;      // half-width of the written counts' moving average

    // mode/05min/512sam/010mV/sm03/ch01: the directory of its files.
    std::string path() const;
    // By mode, ch, dt_min, n, dv_mv and smooth, in that order.
    bool operator<(const TVX_Histogram_Parameters& other) const;
};

// The level-histogram core "autosplit": for every combination of statistic,
// channel, period, segment length, bin width and smoothing it counts the
// per-segment level of a channel over a stream of blocks, and at the end of
// each period writes the histogram below the site's "/usr/histogram/" with
// its valley, rise, peak and percentile levels, then starts it afresh.  It
// leaves the unit's data as it is: its only products are files.
class TVX_Autosplit_Core : public TVX_Core_Base {
public:
    using Histograms = std::map<TVX_Histogram_Parameters, TVX_Histogram>;

    // Most combinations one configuration may make (the product of its list
    // lengths, repeated values counted): every one costs a histogram, a
    // pass over each block and twelve files per period.
    static constexpr unsigned long long max_combinations = 4096;

    using TVX_Core_Base::TVX_Core_Base;
    using TVX_Core_Base::process_tvu;

    // 0 configured (also after a refused percentiles value), -1 refused;
    // either way every histogram starts empty and the period count anew.
    int load_conf(const TVX_Conf& conf);
    // Adds the block to every histogram and writes those whose period ends;
    // returns 0.  File-store errors are thrown.
    int write_histograms(const TVX_ACQ_Data& block);

    bool configured() const { return conf_ != nullptr; }
    unsigned block_count() const { return blocks_; }
    const std::vector<float>& percentile_list() const { return percentages_; }
    const Histograms& histograms() const { return histograms_; }

private:
    int process_tvu() override;
    void add_block(const TVX_ACQ_Data& block, const TVX_Histogram_Parameters& p, TVX_Histogram& h) const;
    void write_period(const TVX_Histogram_Parameters& p, TVX_Histogram& h, const unsigned& period) const;

    std::unique_ptr<TVX_Conf> conf_;
    unsigned blocks_ = 0;
    std::vector<float> percentages_;
    Histograms histograms_;
};

#endif
