/*
 * Keeps, for every combination of six configured lists, a histogram of per-segment channel levels,
 * and writes it out when its period ends. load_conf expands the lists into a map keyed by
 * TVX_Histogram_Parameters, after refusing zero lengths and too many combinations. process_tvu
 * hands each unit's acquired block to write_histograms. That method counts the block, feeds it to
 * every histogram through add_block, and calls write_period for each histogram whose period of
 * dt_min*60 blocks has just ended. blocks_ and histograms_ are reset together on every load, so
 * periods always restart after a new configuration.
 */
#include "workers/tvx_autosplit_core.h"

#include <algorithm>
#include <exception>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <stdexcept>
#include <tuple>

#include "tvx/store/tvx_conf_keys.h"
#include "tvx/store/tvx_fs.h"
#include "utils/convert.h"
#include "workers/tvx_core_factory.h"

TVX_REGISTER_CORE("autosplit", TVX_Autosplit_Core)

namespace {

const std::string autosplit_m_load_conf = "TVX_Autosplit_Core::load_conf()";
const std::string autosplit_m_process_tvu = "TVX_Autosplit_Core::process_tvu()";

// Every written path starts here, followed by variant, scale and the parameters' path.
const std::string autosplit_root = conf_keys::FILE_USR + "/histogram/";

// The offset a segment's level is measured from: that of the segment cut
// out with its offsets re-based, at its first sample.  An entry at or after
// `first` inside the segment wins over the one in force before it.
float autosplit_segment_offset(const TVX_ACQ_Analogue_Data& channel, const unsigned& first,
                               const unsigned& last)
{
    // With offsets {0: 0.1, 100: 0.3}, segment 64..127 takes 0.3 because the entry at 100 lies
    // inside it. Segment 128..191 has no entry inside and falls back to value_in_map(128).
    const auto& offsets = channel.offsets();
    const auto it = offsets.lower_bound(first);
    if (it != offsets.end() && it->first <= last)
        return it->second;
    return channel.value_in_map(first);
}

// Every combination's values joined by tabs behind the period number.
std::string autosplit_line(const std::string& period, const std::vector<float>& values)
{
    // An empty values list still gives the period followed by one tab.
    std::string line = period + "\t";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i)
            line += "\t";
        line += Convert::float2str(values[i], 6);
    }
    return line;
}

void autosplit_commas(std::string& line) { std::replace(line.begin(), line.end(), '.', ','); }

}  // namespace

std::string TVX_Histogram_Parameters::path() const
{
    return mode + "/" + Convert::unsigned2str(dt_min, 2) + "min/" + Convert::unsigned2str(n, 3) + "sam/" +
           Convert::unsigned2str(dv_mv, 3) + "mV/sm" + Convert::unsigned2str(smooth, 2) + "/ch" +
           Convert::unsigned2str(ch, 2);
}

bool TVX_Histogram_Parameters::operator<(const TVX_Histogram_Parameters& other) const
{
    // Every field takes part in the order, so repeated list values give the same key and collapse
    // into one histogram, although max_combinations counts them separately.
    return std::tie(mode, ch, dt_min, n, dv_mv, smooth) <
           std::tie(other.mode, other.ch, other.dt_min, other.n, other.dv_mv, other.smooth);
}

int TVX_Autosplit_Core::load_conf(const TVX_Conf& conf)
{
    using conf_keys::GLOBAL;
    // Reset before parsing: a refused load leaves no histograms, a zero block count and
    // configured() false.
    blocks_ = 0;
    histograms_.clear();
    conf_.reset();
    try {
        // A missing or unparsable list throws, and the catch below turns that into -1.
        const std::vector<std::string> modes = conf.getStringVector(GLOBAL, conf_keys::MODE, ", ");
        const std::vector<unsigned> chs = conf.getUnsignedVector(GLOBAL, conf_keys::CH, ", ");
        const std::vector<unsigned> dts = conf.getUnsignedVector(GLOBAL, conf_keys::DT_MIN, ", ");
        const std::vector<unsigned> ns = conf.getUnsignedVector(GLOBAL, conf_keys::N_2, ", ");
        const std::vector<unsigned> dvs = conf.getUnsignedVector(GLOBAL, conf_keys::DV_MV, ", ");
        const std::vector<unsigned> smooths = conf.getUnsignedVector(GLOBAL, conf_keys::SMOOTH, ", ");
        // Periods, segments and bins of no length would divide by zero.
        for (const auto* list : {&dts, &ns, &dvs})
            if (std::find(list->begin(), list->end(), 0u) != list->end())
                throw std::invalid_argument("0");
        // The moving average takes its half-width as an int.
        for (const unsigned& w : smooths)
            if (w > static_cast<unsigned>(std::numeric_limits<int>::max()))
                throw std::invalid_argument("smooth");
        // Refused before anything is made: a few hundred bytes of lists
        // would otherwise ask for millions of histograms.
        const std::initializer_list<size_t> sizes = {modes.size(), chs.size(),  dts.size(),
                                                     ns.size(),    dvs.size(), smooths.size()};
        // An empty list means a product of zero: the check is skipped, the loops make no
        // histogram, and the configuration is still accepted.
        if (std::find(sizes.begin(), sizes.end(), 0u) == sizes.end()) {
            unsigned long long combinations = 1;
            for (const size_t size : sizes) {
                // The product is tested after each step, so it stays bounded and cannot overflow.
                // Sizes 3,2,4,8,10,10 give 3, 6, 24, 192, 1920, then 19200, which throws.
                combinations *= size;
                if (combinations > max_combinations)
                    throw std::length_error("combinations");
            }
        }
        // The map is built locally and moved in only once every combination is valid, so a bad
        // mode found halfway leaves histograms_ empty.
        Histograms made;
        for (const std::string& mode : modes)
            for (const unsigned& ch : chs)
                for (const unsigned& dt : dts)
                    for (const unsigned& n : ns)
                        for (const unsigned& dv : dvs)
                            for (const unsigned& smooth : smooths) {
                                // A mode is checked only when a combination is made, so a bad mode
                                // goes unnoticed if another list is empty.
                                if (mode != "avg" && mode != "dif" && mode != "max")
                                    throw std::invalid_argument(mode);
                                // A dv_mv of 10 gives a bin width of 0.01.
                                const double width = dv * 0.001;
                                made[{mode, ch, dt, n, dv, smooth}] = TVX_Histogram(static_cast<float>(width));
                            }
        histograms_ = std::move(made);
        // Set last, because conf_ is what configured() and process_tvu test.
        conf_ = std::make_unique<TVX_Conf>(conf);
    } catch (const std::exception&) {
        histograms_.clear();
        message(LM_ERROR, autosplit_m_load_conf, "Missing or invalid value in conf", true);
        return -1;
    }
    try {
        // Read after the histograms are committed, so a refused percentiles value does not undo
        // the configuration.
        percentages_ = conf.getFloatVector(GLOBAL, conf_keys::PERCENTILES, ", ");
    } catch (const std::exception&) {
        message(LM_ERROR, autosplit_m_load_conf,
                tvx_core::missing_value(GLOBAL, conf_keys::PERCENTILES) + ", won't generate pdc.txt",
                false);
    }
    return 0;
}

void TVX_Autosplit_Core::add_block(const TVX_ACQ_Data& block, const TVX_Histogram_Parameters& p,
                                   TVX_Histogram& h) const
{
    // A channel the block does not have counts as unusable.
    if (p.ch == 0 || p.ch > block.analogue_count())
        return;
    const TVX_ACQ_Analogue_Data& channel = block.analogue_channel(p.ch - 1);
    if (!channel.usable(true))
        return;
    const std::vector<float>& samples = channel.values();
    // Integer division: a rate of 1000 with n of 512 gives one segment, and the remaining 488
    // samples are not counted.
    const uint64_t segments = block.sampling_rate() / p.n;
    for (uint64_t s = 0; s < segments; ++s) {
        const uint64_t first = s * p.n;
        const uint64_t end = first + p.n;
        // Only segments wholly inside the samples: a short block gives fewer.
        if (end > samples.size())
            break;
        // The sum is kept in long double, so adding n floats loses little precision.
        long double sum = 0.0L;
        float hi = samples[first];
        float lo = samples[first];
        for (uint64_t i = first; i < end; ++i) {
            const float x = samples[i];
            sum += x;
            hi = std::max(hi, x);
            lo = std::min(lo, x);
        }
        long double value = 0.0L;
        // Peak-to-peak needs no offset, since it would cancel. "avg" takes the mean and "max"
        // takes the highest sample, each less the segment's offset.
        if (p.mode == "dif") {
            value = static_cast<long double>(hi) - lo;
        } else {
            const long double offset = autosplit_segment_offset(channel, static_cast<unsigned>(first),
                                                                static_cast<unsigned>(end - 1));
            value = (p.mode == "avg" ? sum / p.n : static_cast<long double>(hi)) - offset;
        }
        h.add(static_cast<float>(value), false);
    }
}

void TVX_Autosplit_Core::write_period(const TVX_Histogram_Parameters& p, TVX_Histogram& h,
                                      const unsigned& period) const
{
    const TVX_FS fs(false);
    // Period 7 becomes "007", which is both the file name and the line label.
    const std::string k = Convert::unsigned2str(period, 3);
    // Computed once before the loop. "pnt" must come first: the "cma" pass rewrites these strings
    // in place.
    std::string mdc = autosplit_line(k, h.valley(static_cast<int>(p.smooth)));
    std::string pdc = autosplit_line(k, h.percentiles(percentages_));
    for (const std::string variant : {"pnt", "cma"}) {
        const bool comma = variant == "cma";
        if (comma) {
            autosplit_commas(mdc);
            autosplit_commas(pdc);
        }
        // Two variants times two scales give four directories, each getting the period file,
        // mdc.txt and pdc.txt.
        for (const std::string scale : {"lin", "log"}) {
            const std::string dir = autosplit_root + variant + "/" + scale + "/" + p.path() + "/";
            const std::vector<std::string> lines = h.text_lines(scale == "log", comma, static_cast<int>(p.smooth));
            const std::string file = dir + k + ".txt";
            if (!lines.empty()) {
                fs.write_lines(file, lines);
            } else {
                // The file store writes nothing for no lines; an empty period
                // still gets its (empty) file, so that no file of an earlier
                // configuration's period of that number stands in for it.
                if (fs.check_dir(file, true).empty())
                    throw file_error("TVX_FS::my_write_lines() cannot check/create directory '" + dir + "'");
                std::ofstream out(fs.full_path(file), std::ios::binary | std::ios::trunc);
                if (!out)
                    throw file_error("TVX_FS::my_write_lines(), cannot open '" + fs.full_path(file) + "'");
            }
            // Appended, so mdc.txt and pdc.txt gain one line per period over the run.
            fs.append_line(dir + "mdc.txt", mdc);
            fs.append_line(dir + "pdc.txt", pdc);
        }
    }
    // The bins are cleared only after all four writes, so every variant sees the same counts. A
    // file-store throw propagates with the bins still full.
    h.bins().clear();
}

int TVX_Autosplit_Core::write_histograms(const TVX_ACQ_Data& block)
{
    // The count is incremented before the test, so the first period ends at block dt_min*60 and is
    // numbered 1.
    ++blocks_;
    // Every histogram takes the block before any is written.
    for (auto& [p, h] : histograms_)
        add_block(block, p, h);
    for (auto& [p, h] : histograms_) {
        // The product is formed in 64 bits, so a large dt_min cannot overflow. With dt_min 5 the
        // period is 300 blocks, and block 600 writes period 2.
        const uint64_t period = uint64_t{p.dt_min} * 60u;
        if (blocks_ % period == 0)
            write_period(p, h, static_cast<unsigned>(blocks_ / period));
    }
    return 0;
}

int TVX_Autosplit_Core::process_tvu()
{
    // The loader's return value is dropped: whether the unit proceeds rests on conf_, which only a
    // successful load sets.
    if (!begin_unit([this](const TVX_Conf& c) { load_conf(c); }, [this] { return conf_ != nullptr; },
                    autosplit_m_process_tvu))
        return 0;
    // A unit without acquired data leaves the block count and the periods unchanged.
    if (const TVX_ACQ_Data* block = acq_data())
        write_histograms(*block);
    return 0;
}
