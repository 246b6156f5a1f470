/*
 * Reads, evaluates and serialises trigger definitions: thresholds on channels, measured from each
 * channel's first value, and numbered conditions listing channels that must trigger together.
 * load_conf rebuilds the three maps from configuration, turning 1-based channel numbers into
 * indices and any unreadable key into a single invalid_argument. evaluate collects each usable
 * channel's intervals beyond its threshold, intersects them per condition and joins the
 * conditions' results. marshal and demarshal carry the same three maps in the same order.
 */
#include "workers/tvx_tsplit_triggers.h"

#include <cmath>
#include <exception>
#include <stdexcept>

#include "tvx/store/tvx_conf_keys.h"
#include "tvx/objects/tvx_marshal_demarshal.h"
#include "utils/convert.h"
#include "utils/vectorutils.h"

namespace {

[[noreturn]] void tsplit_bad_key(const TVX_Conf& conf, const std::string& section, const std::string& key)
{
    // The system's text has no closing quote; the core appends " in conf".
    throw std::invalid_argument("Invalid key or value '" + section + ":" + key + "=" +
                                conf.getString(section, key, std::string()));
}

// The number after the first `skip` characters of a key.  Channel numbers
// count from 1; channel 0 wraps to an index that names no channel.
unsigned tsplit_key_number(const std::string& key, const size_t& skip)
{
    // A key shorter than the prefix is refused here, before substr would throw out_of_range.
    if (key.size() < skip)
        throw std::invalid_argument("short key");
    return Convert::str2unsigned(key.substr(skip));
}

void tsplit_read_thresholds(const TVX_Conf& conf, const std::string& section,
                            std::map<unsigned, float>& out)
{
    if (!conf.sections().count(section))
        return;
    for (const std::string& key : conf.keys(section)) {
        try {
            // A key whose number part is 3 stores its threshold under index 2; any failure in
            // parsing or reading the value becomes the one invalid_argument naming the key.
            const unsigned channel = tsplit_key_number(key, 2) - 1u;
            out[channel] = conf.getFloat(section, key);
        } catch (const std::exception&) {
            tsplit_bad_key(conf, section, key);
        }
    }
}

}  // namespace

void TVX_Triggers::clear()
{
    above_.clear();
    below_.clear();
    conditions_.clear();
}

void TVX_Triggers::load_conf(const TVX_Conf& conf)
{
    using namespace conf_keys;
    // Clearing first means a load that throws part-way keeps only what was read so far, not the
    // earlier definitions.
    clear();
    tsplit_read_thresholds(conf, TRIGGER_ABOVE_V, above_);
    tsplit_read_thresholds(conf, TRIGGER_BELOW_V, below_);
    if (!conf.sections().count(CONDITIONS))
        return;
    for (const std::string& key : conf.keys(CONDITIONS)) {
        try {
            // Listed channels are 1-based; a listed 0 wraps to an index that never appears in the
            // per-channel runs, so that condition can never fire.
            const unsigned number = tsplit_key_number(key, CONDITION.size());
            std::vector<unsigned> list = conf.getUnsignedVector(CONDITIONS, key, ", ");
            for (unsigned& c : list)
                c -= 1u;
            conditions_[number] = std::move(list);
        } catch (const std::exception&) {
            tsplit_bad_key(conf, CONDITIONS, key);
        }
    }
}

Intervals<unsigned> TVX_Triggers::evaluate(const TVX_ACQ_Data& data, Channel_Sets* channels,
                                           Channel_Sets* conds, std::set<unsigned>* invalid,
                                           std::set<unsigned>* drifted, const bool& ignore_drift) const
{
    Channel_Sets per_channel;
    Channel_Sets per_condition;
    std::set<unsigned> bad;
    std::set<unsigned> moved;
    Intervals<unsigned> result;
    bool triggered = false;

    // Thresholds whose channel index the data lacks are skipped silently; unusable channels are
    // reported as invalid unless disabled.
    const auto run = [&](const std::map<unsigned, float>& thresholds, const bool& up) {
        for (const auto& [c, t] : thresholds) {
            if (c >= data.analogue_count())
                continue;
            const TVX_ACQ_Analogue_Data& ch = data.analogue_channel(c);
            if (!ch.usable(true)) {
                if (!ch.disabled())
                    bad.insert(c);
                continue;
            }
            const float first = ch.value_in_map(0);
            if (!ignore_drift) {
                const float last = ch.value_in_map(static_cast<unsigned>(ch.size() - 1));
                // For an above threshold t=0.5 with first 0.1, a last value of 0.7 exceeds 0.6, so
                // the channel counts as drifted and yields no runs.
                if (up ? last > t + first : last < t + first) {
                    moved.insert(c);
                    continue;
                }
            }
            const Intervals<unsigned> runs = up ? vu::intervals_above(ch.values(), t, first)
                                                : vu::threshold_intervals(ch.values(), t, first);
            if (!runs.empty()) {
                // A channel with both an above and a below threshold gathers the runs of both.
                per_channel[c] += runs;
                triggered = true;
            }
        }
    };
    run(above_, true);
    run(below_, false);

    // invalid and drifted are filled even when nothing triggered; channels and conds are written
    // only after the early return, so on no trigger they keep what the caller passed.
    if (invalid)
        *invalid = bad;
    if (drifted)
        *drifted = moved;
    if (!triggered)
        return result;

    // Each condition needs runs on every listed channel; their runs are intersected, e.g. [10,50]
    // and [30,80] give [30,50]. An empty list leaves the intersection empty, so it never fires.
    for (const auto& [m, list] : conditions_) {
        bool all = true;
        bool found = false;
        Intervals<unsigned> inter;
        for (const unsigned c : list) {
            const auto it = per_channel.find(c);
            if (it == per_channel.end()) {
                all = false;
                continue;
            }
            if (!found)
                inter = it->second;
            else
                inter.intersect(it->second);
            found = true;
        }
        if (all && !inter.empty()) {
            per_condition[m] = inter;
            result += inter;
        }
    }
    if (channels)
        *channels = per_channel;
    if (conds)
        *conds = per_condition;
    return result;
}

bool TVX_Triggers::marshal(ACE_OutputCDR& cdr) const
{
    ::marshal(cdr, above_);
    ::marshal(cdr, below_);
    return ::marshal(cdr, conditions_);
}

void TVX_Triggers::demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool&)
{
    // Read aside: a broken stream leaves no half of a definition set.
    std::map<unsigned, float> above;
    std::map<unsigned, float> below;
    std::map<unsigned, std::vector<unsigned>> conditions;
    try {
        ::demarshal(cdr, above, version);
        ::demarshal(cdr, below, version);
        ::demarshal(cdr, conditions, version);
    } catch (...) {
        // A throwing stream clears every definition before passing the exception on; a stream that
        // merely fails clears and returns.
        clear();
        throw;
    }
    if (!cdr.good_bit()) {
        clear();
        return;
    }
    // A whole payload with a threshold the text reader refuses is refused
    // as a whole: the definitions held before stay in force.
    for (const auto* thresholds : {&above, &below})
        for (const auto& entry : *thresholds)
            if (std::isnan(entry.second)) {
                tvx_cdr::fail(cdr);
                return;
            }
    // Swapping all three only after every check commits the new definitions together.
    above_.swap(above);
    below_.swap(below);
    conditions_.swap(conditions);
}
