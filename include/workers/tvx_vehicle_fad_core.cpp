/*
 * Finds an event's axles and vehicles from ADMP records, choosing per lane the one record whose
 * combined analogue signal swings most. load_conf reads global splitting, diagnostic and
 * duplicate-removal options and one record per lane-and-ADMP section through load_admp, keeping a
 * conf copy only when every record loads. For each lane with a non-zero speed, process_event
 * combines each record's channels in admp_signal and picks the best. derive_signals then turns the
 * choice into a difference signal whose peaks become two-sample pulses, by extremum tracking
 * (find_peaks) or by a voting ladder of thresholds (detect_axles_threshold). The pulses feed the
 * shared vehicle builder; duplicates are removed, vehicles grouped and sorted, diagnostics stored
 * and carriages merged last.
 */
#include "workers/tvx_vehicle_fad_core.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <stdexcept>

#include "math/FFT.h"
#include "tvx/events/tvx_axle_pulses.h"
#include "tvx/store/tvx_conf_keys.h"
#include "tvx/events/tvx_event.h"
#include "tvx/signals/tvx_fft_filter.h"
#include "tvx/signals/tvx_histogram.h"
#include "tvx/signals/tvx_interpolating_vector.h"
#include "utils/convert.h"
#include "utils/parseline.h"
#include "utils/vectorutils.h"
#include "workers/tvx_axle_detection.h"
#include "workers/tvx_core_factory.h"
#include "workers/tvx_signal_average.h"

namespace {

namespace ck = conf_keys;
using tvx_core::missing_value;

const std::string fad_load_method = "TVX_Vehicle_Fad_Core::load_conf()";
const std::string fad_tvu_method = "TVX_Vehicle_Fad_Core::process_tvu()";
const std::string fad_event_method = "TVX_Vehicle_Fad_Core::process_event()";
constexpr float largest = std::numeric_limits<float>::max();

}  // namespace


TVX_Vehicle_Fad_Core::~TVX_Vehicle_Fad_Core() = default;

std::set<std::string> TVX_Vehicle_Fad_Core::conf_files(const std::string& name)
{
    return {tvx_core::conf_file(name), conf_keys::FILE_VEHICLE_CLASSES_CONF};
}

// Logs under the load_conf method name with the error flag and returns -1, so callers can write
// return refuse(...).
int TVX_Vehicle_Fad_Core::refuse(const std::string& text)
{
    message(LM_ERROR, fad_load_method, text, true);
    return -1;
}

int TVX_Vehicle_Fad_Core::load_conf(const TVX_Conf& c)
{
    // Cleared first, so any refusal below leaves the core without a conf copy.
    conf_.reset();
    parameters_.clear();

    max_axles_ = c.getUnsigned(ck::GLOBAL, ck::MAX_AXLES, 12u);
    carriage_mode_ = c.getBool(ck::GLOBAL, ck::CARRIAGE_MODE, false);
    force_split_after_axle_ = c.getUnsigned(ck::GLOBAL, ck::FORCE_SPLIT_AFTER_AXLE, 0u);
    split_single_axle_ = c.getBool(ck::GLOBAL, ck::SPLIT_SINGLE_AXLE, false);
    // Whole metres: "2.5" is not a valid value and reads as the default.
    split_single_axle_distance_ =
        static_cast<float>(c.getUnsigned(ck::GLOBAL, ck::SPLIT_SINGLE_AXLE_DISTANCE_M, 0u));
    // The unsigned read yields the default 0 when the key is absent, so enabling the single-axle
    // split without a positive distance refuses the conf.
    if (split_single_axle_ && !(split_single_axle_distance_ > 0))
        return refuse(missing_value(ck::GLOBAL, ck::SPLIT_SINGLE_AXLE_DISTANCE_M));
    no_diags_ = c.getBool(ck::GLOBAL, ck::NO_DIAGS, false);
    // Fixed: each vote covers its centre sample and the 5 after it, 6 samples in all.
    vote_width_ = 5;

    delete_duplicates_ = c.getBool(ck::DELETE_DUPLICATES, ck::ENABLED, false);
    if (delete_duplicates_) {
        for (const std::string& key : c.keys(ck::DELETE_DUPLICATES)) {
            std::vector<std::string> groups;
            // Keys not matching the lane pattern, or capturing no lane number, are skipped
            // silently.
            if (!Convert::match_groups(key, ck::RE_LANEN, groups) || groups.empty())
                continue;
            std::set<unsigned> lanes;
            try {
                // Listed lanes are 1-based and stored zero-based, like the key's lane used as the
                // map key below.
                for (const unsigned& lane : c.getUnsignedSet(ck::DELETE_DUPLICATES, key))
                    lanes.insert(lane - 1);
            } catch (const std::exception&) {
                // A bad list must not leave load_conf as an exception.
                return refuse(missing_value(ck::DELETE_DUPLICATES, key));
            }
            duplicate_lanes_[Convert::str2unsigned(groups[0]) - 1] = lanes;
        }
        max_difference_ = c.getUnsigned(ck::DELETE_DUPLICATES, ck::MAX_DIFFERENCE_MS, 0u);
        unclassified_only_ = c.getBool(ck::DELETE_DUPLICATES, ck::UNCLASSIFIED_ONLY, true);
    }

    for (const std::string& section : c.sections()) {
        if (!Convert::match(section, ck::RE_LANEN_ADMPN))
            continue;
        const ParseLine fields(section, ck::SEP_ADELMNP, 0, true, false, false);
        TVX_Vehicle_Fad_Core_Parameters p;
        p.lane = fields.getUnsigned(0) - 1;
        p.admp = fields.getUnsigned(1) - 1;
        if (load_admp(c, section, p) != 0)
            return -1;
        // A lane's records keep section order, which decides ties when process_event compares
        // them.
        parameters_[p.lane].push_back(p);
    }
    conf_.reset(new TVX_Conf(c));
    return 0;
}

int TVX_Vehicle_Fad_Core::load_admp(const TVX_Conf& c, const std::string& s, TVX_Vehicle_Fad_Core_Parameters& p)
{
    // Each required key is read in its own step, so that the message names it.
    const auto required = [&](const std::string& key, auto read) {
        // Any exception from read, for an absent key or a bad value alike, becomes a refusal
        // naming key, and the lambda returns false.
        try {
            read();
            return true;
        } catch (const std::exception&) {
            refuse(missing_value(s, key));
            return false;
        }
    };

    // Every listed channel starts with factor 1, so channel_factors needs to name only those that
    // differ.
    if (!required(ck::CH, [&] {
            for (const unsigned& number : c.getUnsignedVector(s, ck::CH)) {
                p.ch.push_back(number - 1);
                p.channel_factors[number - 1] = 1.0f;
            }
        }))
        return -1;
    if (c.has(s, ck::CHANNEL_FACTORS)) {
        try {
            // Each entry must yield a 1-based channel number and a factor; an entry with fewer
            // than two fields or any unreadable number refuses the whole record.
            const ParseLine entries(c.getString(s, ck::CHANNEL_FACTORS), "; ", 0, true, false, false);
            for (unsigned i = 0; i < entries.size(); ++i) {
                const ParseLine entry(entries[i], ", ", 0, true, false, false);
                if (entry.size() < 2)
                    throw std::invalid_argument("channel_factors");
                p.channel_factors[entry.getUnsigned(0) - 1] = entry.getFloat(1);
            }
        } catch (const std::exception&) {
            return refuse("Invalid value '" + s + ":" + ck::CHANNEL_FACTORS + "' in conf");
        }
    }
    p.autoshift = c.getBool(s, ck::AUTOSHIFT, false);
    p.comparison_factor = c.getFloat(s, ck::COMPARISON_FACTOR, 1.0f);
    if (!required(ck::X_M, [&] { p.x = c.getFloat(s, ck::X_M); }))
        return -1;
    p.correction = c.getFloat(s, ck::CORRECTION_M, 0.0f);
    // The defaults of plus and minus largest mean no trigger on that side; only when both stay at
    // their defaults is the record refused.
    p.trigger_above = c.getFloat(s, ck::TRIGGER_ABOVE_V, largest);
    p.trigger_below = c.getFloat(s, ck::TRIGGER_BELOW_V, -largest);
    if (p.trigger_above == largest && p.trigger_below == -largest)
        return refuse("Missing or invalid value '" + s + ":" + ck::TRIGGER_ABOVE_V + "' or '" + s + ":" +
                      ck::TRIGGER_BELOW_V + "' in conf'");

    // The averages are defined for half-windows of 0 or more only.
    const auto length = [&](const std::string& key, float& field) {
        return required(key, [&] {
            field = c.getFloat(s, key);
            // The negated test also rejects NaN.
            if (!(field >= 0))
                throw std::invalid_argument(key);
        });
    };
    if (!length(ck::AVERAGE1_M, p.average1) || !length(ck::AVERAGE2_M, p.average2))
        return -1;
    const auto at_most = [&](const std::string& key, const unsigned& limit, unsigned& field) {
        // An absent key reads as type 0; a value above limit refuses with the missing-value
        // message.
        field = c.getUnsigned(s, key, 0u);
        if (field > limit) {
            refuse(missing_value(s, key));
            return false;
        }
        return true;
    };
    if (!at_most(ck::AVERAGE1_TYPE, 3, p.average1_type) || !at_most(ck::AVERAGE2_TYPE, 3, p.average2_type) ||
        !at_most(ck::DIFFERENCE_TYPE, 1, p.difference_type))
        return -1;
    // The order is read only for type 2, defaulting to 2.
    if (p.average1_type == 2)
        p.sg1_order = c.getUnsigned(s, ck::SG1_ORDER, 2u);
    if (p.average2_type == 2)
        p.sg2_order = c.getUnsigned(s, ck::SG2_ORDER, 2u);

    const auto percent = [&](const std::string& key, float& field) {
        // Percentages are stored as fractions: 15 becomes 0.15.
        return required(key, [&] { field = static_cast<float>(double(c.getFloat(s, key)) * 0.01); });
    };
    const auto whole = [&](const std::string& key, unsigned& field) {
        return required(key, [&] { field = c.getUnsigned(s, key); });
    };
    p.qmm_enabled = c.getBool(s, ck::QMM_ENABLED, false);
    // With qmm the two percentages are required; otherwise the threshold ladder needs all four ats
    // keys as whole numbers.
    if (p.qmm_enabled) {
        if (!percent(ck::QMM_MIN_VALUE_PCT, p.qmm_min_value) || !percent(ck::QMM_DELTA_PCT, p.qmm_delta))
            return -1;
    } else if (!whole(ck::ATS_CUTOFF, p.ats_cutoff) || !whole(ck::ATS_START_PCT, p.ats_start) ||
               !whole(ck::ATS_STEP_PCT, p.ats_step) || !whole(ck::ATS_STOP_PCT, p.ats_stop)) {
        return -1;
    }
    p.use_max_diff = c.getBool(s, ck::USE_MAX_DIFF, false);
    p.tpt_enabled = c.getBool(s, ck::TPT_ENABLED, false);
    if (p.tpt_enabled) {
        unsigned threshold = 0;
        if (!whole(ck::TPT_THRESHOLD_PCT, threshold))
            return -1;
        // A whole-number percentage, kept as a float for detect_axles_threshold.
        p.tpt_threshold = static_cast<float>(threshold);
    }
    p.subtract_envelope_enabled = c.getBool(s, ck::SUBTRACT_ENVELOPE_ENABLED, false);
    if (p.subtract_envelope_enabled) {
        // below is stored as a fraction of the signal minimum; split stays in metres and becomes
        // samples per event in derive_signals.
        if (!required(ck::SUBTRACT_ENVELOPE_BELOW_PCT,
                      [&] { p.subtract_envelope_below = c.getFloat(s, ck::SUBTRACT_ENVELOPE_BELOW_PCT) * 0.01f; }) ||
            !required(ck::SUBTRACT_ENVELOPE_SPLIT_M,
                      [&] { p.subtract_envelope_split = c.getFloat(s, ck::SUBTRACT_ENVELOPE_SPLIT_M); }))
            return -1;
    }
    p.subtract_global_linear_trend_enabled = c.getBool(s, ck::SUBTRACT_GLOBAL_LINEAR_TREND_ENABLED, false);
    // A length in seconds; derive_signals turns it into samples.
    if (p.subtract_global_linear_trend_enabled &&
        !required(ck::SUBTRACT_GLOBAL_LINEAR_TREND_S,
                  [&] { p.subtract_global_linear_trend = c.getFloat(s, ck::SUBTRACT_GLOBAL_LINEAR_TREND_S); }))
        return -1;
    return 0;
}

int TVX_Vehicle_Fad_Core::load_vehicle_classes(const TVX_Conf& c)
{
    vehicle_classes_ = read_vehicle_classes(c);
    return vehicle_classes_ ? 0 : -1;
}

int TVX_Vehicle_Fad_Core::process_tvu()
{
    return axle_detection::process_unit(*this, fad_tvu_method);
}

std::vector<float> TVX_Vehicle_Fad_Core::average(const std::vector<float>& x, const unsigned& rate,
                                                 const float& half_window, const unsigned& type,
                                                 const unsigned& order)
{
    // load_admp already limits the configured types to 0..3.
    if (type > 3)
        throw std::runtime_error("Invalid average type");
    // A window of billions of samples (a crawling speed) has no whole-number
    // half-width to convert to.
    if (!(half_window < 2147483648.0f))
        throw std::out_of_range("TVX_Vehicle_Fad_Core::average(): half-window too long");
    // NaN has already thrown above; half-windows below one sample, 0 included, return the signal
    // unchanged.
    if (!(half_window >= 1.0f))
        return x;
    // Truncated: 7.9 becomes 7.
    const int w = static_cast<int>(half_window);
    // savgol and convlv refuse a window longer than the padded signal.
    return type == 3 ? vu::moving_median(x, w) : signal_average::smooth(x, rate, w, type, order);
}

namespace {

// The mean of s over the positions start, start + 1, ... below end, each
// truncated to an index, summed in single precision; 0 without samples.
float window_mean(const std::vector<float>& s, const double& start, const double& end)
{
    float sum = 0.0f;
    unsigned count = 0;
    // Positions step by whole samples from start, so start 2.5 and end 5 read indexes 2, 3 and 4;
    // end must not exceed s.size().
    for (double p = start; p < end; p += 1.0) {
        sum += s[static_cast<size_t>(p)];
        ++count;
    }
    return count == 0 ? 0.0f : sum / static_cast<float>(count);
}

void subtract_trend(std::vector<float>& s, const float& length)
{
    const size_t n = s.size();
    if (n == 0)
        return;
    const double L = length;
    // With n 1000 and length 100, a is the mean of samples 0..99 and b of 900..999; a length of n
    // or more makes both the whole-signal mean, so a constant is removed.
    const float a = window_mean(s, 0.0, std::min(L, double(n)));
    const float b = window_mean(s, std::max(double(n) - L, 0.0), double(n));
    // Built from the two means over length n; its y at each index is subtracted.
    TVX_Interpolating_Vector line({a, b}, static_cast<float>(n), 0.0f);
    for (size_t i = 0; i < n; ++i)
        s[i] -= line.y(static_cast<float>(i));
}

// Lowers the runs well below zero (below smin * below) to a line through
// each group's minimum, so that a long dip does not hide the axles in it.
void subtract_envelope(std::vector<float>& s, const float& below, const double& split)
{
    if (s.empty())
        return;
    const float smin = vu::min_in_range(s, 0, static_cast<unsigned>(s.size())).first;
    const Intervals<unsigned> runs = vu::threshold_intervals(s, smin * below, 0.0f);
    // With no runs, or only single-sample runs, spread is 0 and s is left unchanged.
    unsigned long long spread = 0;
    for (unsigned k = 0; k < runs.size(); ++k)
        spread += runs[k].r() - runs[k].l();
    if (spread == 0)
        return;

    std::vector<unsigned> xs;
    std::vector<float> ys;
    const auto add_group = [&](const unsigned& a, const unsigned& b) {
        // Each group contributes a zero at its start and end with its minimum between, so between
        // groups the subtracted line is zero.
        xs.push_back(a);
        ys.push_back(0.0f);
        // A group of one sample has no minimum of its own to search.
        if (a == b)
            return;
        const auto [gmin, m] = vu::min_in_range(s, a, b);
        // Skipped when the minimum lies at the group's start, so xs never repeats a position.
        if (static_cast<unsigned>(m) != a) {
            xs.push_back(static_cast<unsigned>(m));
            // With gmin -2 and below 0.2 the point is -1.6, so subtracting it lifts that sample to
            // -0.4.
            ys.push_back(gmin - gmin * below);
        }
        xs.push_back(b);
        ys.push_back(0.0f);
    };
    unsigned first = runs[0].l();
    for (unsigned k = 1; k < runs.size(); ++k)
        if (static_cast<double>(runs[k].l() - runs[k - 1].r()) > split) {
            add_group(first, runs[k - 1].r());
            first = runs[k].l();
        }
    add_group(first, runs[runs.size() - 1].r());
    for (size_t i = 0; i < s.size(); ++i)
        s[i] -= vu::irregular_interpolation(static_cast<unsigned>(i), xs, ys);
}

// The lane-and-ADMP prefix of diagnostic and pulse channel names.
std::string prefix_of(const TVX_Vehicle_Fad_Core_Parameters& p)
{
    // Lane 0 and ADMP 1 give "12".
    return Convert::unsigned2str(p.lane + 1) + Convert::unsigned2str(p.admp + 1);
}

// Samples of a length in metres at the lane's speed, truncated.
float samples_of(const unsigned& fs, const float& metres, const float& v)
{
    // fs 1000, 1 m and v 20 give 50 samples.
    return static_cast<float>(std::trunc(static_cast<long double>(fs) * (metres / static_cast<long double>(v))));
}

}  // namespace

std::vector<float> TVX_Vehicle_Fad_Core::derive_signals(const TVX_Vehicle_Fad_Core_Parameters& p,
                                                        const TVX_Event& event, TVX_ACQ_Data* diags,
                                                        const std::vector<float>& signal)
{
    const float v = event.speed.speed(p.lane);
    const unsigned fs = event.acq_data.sampling_rate();
    // average1 and average2 are full lengths, halved here: 2 m at fs 1000 and v 20 gives a
    // half-window of 50 samples.
    const float w1 = samples_of(fs, 0.5f * p.average1, v);
    const float w2 = samples_of(fs, 0.5f * p.average2, v);

    std::vector<float> s1 = signal;
    if (p.subtract_global_linear_trend_enabled && p.subtract_global_linear_trend > 0)
        subtract_trend(s1, static_cast<float>(static_cast<long double>(fs) * p.subtract_global_linear_trend));
    // s1 is kept apart from s2 so both stages remain available for the diagnostics.
    std::vector<float> s2 = s1;
    if (p.subtract_envelope_enabled)
        subtract_envelope(s2, p.subtract_envelope_below, samples_of(fs, p.subtract_envelope_split, v));

    const std::vector<float> avg1 = average(s2, fs, w1, p.average1_type, p.sg1_order);
    std::vector<float> d1, avg2;
    // Type 0 differences two smoothings of s2; type 1 first differences s2 against avg1, smooths
    // that, and differences again.
    if (p.difference_type == 0) {
        avg2 = average(s2, fs, w2, p.average2_type, p.sg2_order);
    } else {
        d1 = vu::diff(s2, avg1, 0);
        avg2 = average(d1, fs, w2, p.average2_type, p.sg2_order);
    }
    std::vector<float> diff = vu::diff(p.difference_type == 0 ? avg1 : d1, avg2, 0);

    // Only the stages actually computed are written, each as an analogue channel named prefix plus
    // label; the pointers are used before the locals go out of scope.
    if (diags) {
        std::vector<std::pair<const char*, const std::vector<float>*>> out = {{"admp", &signal}};
        if (p.subtract_global_linear_trend_enabled)
            out.push_back({"admp'", &s1});
        if (p.subtract_envelope_enabled)
            out.push_back({"admp''", &s2});
        out.push_back({"avg1", &avg1});
        if (p.difference_type != 0)
            out.push_back({"diff'", &d1});
        out.push_back({"avg2", &avg2});
        out.push_back({"diff", &diff});
        const std::string prefix = prefix_of(p);
        const size_t first = diags->add_analogue_channels(out.size());
        for (size_t k = 0; k < out.size(); ++k) {
            TVX_ACQ_Analogue_Data& channel = diags->analogue_channel(first + k);
            channel.set_name(prefix + out[k].first);
            channel.v(*out[k].second);
        }
    }
    return diff;
}

namespace {

// The ADMP's pulse channel "axle" + lane + ADMP, appended to the event.
unsigned add_pulse_channel(TVX_Event& event, const TVX_Vehicle_Fad_Core_Parameters& p)
{
    // The returned index is where detection writes its pulses and where the vehicle builder reads
    // them.
    const size_t index = event.acq_data.add_digital_channels(1);
    TVX_ACQ_Digital_Data& channel = event.acq_data.digital_channel(index);
    const std::string name = "axle" + prefix_of(p);
    channel.set_name(name);
    channel.set_description(name);
    return static_cast<unsigned>(index);
}

// Walks the indexes `from`, from + step, ... up to and including `to`,
// recording each extremum that the signal leaves by more than delta.
void track(const std::vector<float>& x, const float& delta, const long long& from, const long long& to,
           const int& step, std::set<std::pair<unsigned, bool>>& out)
{
    // c follows the current candidate, starting in minimum mode: with delta 0.2, a minimum at 1.0
    // is recorded (false) once the signal exceeds 1.2, then the maximum is followed until the
    // signal drops more than 0.2 below it and is recorded (true).
    long long c = from;
    bool minimum = true;
    // The end test depends on the direction, so to is included from either side; a candidate still
    // being followed at the end is not recorded.
    for (long long i = from; step > 0 ? i <= to : i >= to; i += step) {
        if (minimum) {
            if (x[i] <= x[c]) {
                c = i;
            } else if (x[i] > x[c] + delta) {
                out.insert({static_cast<unsigned>(c), false});
                c = i;
                minimum = false;
            }
        } else if (x[i] >= x[c]) {
            c = i;
        } else if (x[i] + delta < x[c]) {
            out.insert({static_cast<unsigned>(c), true});
            c = i;
            minimum = true;
        }
    }
}

// The parts of the stretches that lie in the closed segment [l, r]; a
// one-sample stretch counts.
Intervals<float> within(const Intervals<float>& stretches, const float& l, const float& r)
{
    Intervals<float> out;
    for (unsigned k = 0; k < stretches.size(); ++k)
        if (!(stretches[k].r() < l) && !(stretches[k].l() > r))
            out.insert(Intrvl<float>(std::max(stretches[k].l(), l), std::min(stretches[k].r(), r)));
    return out;
}

}  // namespace

std::set<std::pair<unsigned, bool>> TVX_Vehicle_Fad_Core::find_extrema(const std::vector<float>& x,
                                                                       const float& delta)
{
    std::set<std::pair<unsigned, bool>> out;
    if (x.empty())
        return out;
    const long long n = static_cast<long long>(x.size());
    // Ties do not move g, so it is the first index of the global maximum.
    long long g = 0;
    for (long long i = 1; i < n; ++i)
        if (x[i] > x[g])
            g = i;
    const float M = x[g];

    bool dropped = false;
    // The first sample after g lying more than delta below M starts a forward walk to the end,
    // beginning in minimum mode.
    for (long long s = g; s < n; ++s)
        if (x[s] + delta < M) {
            dropped = true;
            track(x, delta, s, n - 1, 1, out);
            break;
        }
    // The backward search stops at index 1 and the walk goes down to 1, so sample 0 is never
    // examined on this side.
    for (long long j = g; j != 0; --j)
        if (x[j] + delta < M) {
            dropped = true;
            track(x, delta, j, 1, -1, out);
            break;
        }
    // The global maximum counts only if the signal drops more than delta below it on some side, so
    // a flat signal yields nothing; the set orders by index and merges a repeat of g.
    if (dropped)
        out.insert({static_cast<unsigned>(g), true});
    return out;
}

std::pair<unsigned, unsigned> TVX_Vehicle_Fad_Core::find_peaks(const TVX_Vehicle_Fad_Core_Parameters& p,
                                                               TVX_Event& event, TVX_ACQ_Data* diags,
                                                               const std::vector<float>& signal) const
{
    // Appended before detection, so the channel exists, empty, even when no peak is found.
    const unsigned index = add_pulse_channel(event, p);
    const std::vector<float> d = derive_signals(p, event, diags, signal);
    const float m = vector_max(d);
    // Both limits scale with the largest difference value: with m 2 and qmm_delta 0.1, extrema
    // must be left by 0.2.
    const float delta = p.qmm_delta * m;
    const float min_value = p.qmm_min_value * m;
    Intervals<float>& pulses = event.acq_data.digital_channel(index).intervals();
    unsigned count = 0;
    for (const auto& [i, maximum] : find_extrema(d, delta))
        if (maximum && d[i] >= min_value) {
            pulses.insert(Intrvl<float>(static_cast<float>(i), static_cast<float>(i) + 2.0f));
            ++count;
        }
    // The pulse count and the pulse channel's index.
    return {count, index};
}

std::pair<unsigned, unsigned> TVX_Vehicle_Fad_Core::detect_axles_threshold(
    const TVX_Vehicle_Fad_Core_Parameters& p, TVX_Event& event, TVX_ACQ_Data* diags,
    const std::vector<float>& signal) const
{
    const unsigned index = add_pulse_channel(event, p);
    const std::vector<float> d = derive_signals(p, event, diags, signal);
    const long long n = static_cast<long long>(d.size());
    const float G = vector_max(d);
    const std::string prefix = prefix_of(p);

    // Closed segments; long stretches above the pre-split level part them.
    std::vector<std::pair<long long, long long>> segments;
    std::vector<long long> splits;
    if (p.tpt_enabled) {
        // The pre-split level is tpt_threshold percent of the global maximum G of d.
        const float level0 = static_cast<float>(double(0.01f) * p.tpt_threshold * G);
        const Intervals<float> above = TVX_ACQ_Data::threshold_intervals(d, level0, 0.0f);
        if (diags) {
            TVX_ACQ_Digital_Data& c = diags->digital_channel(diags->add_digital_channels(1));
            c.set_name(prefix + "thre0");
            c.set_description(prefix + "thre0(" + Convert::unsigned2str(static_cast<unsigned>(p.tpt_threshold)) + "%");
            c.set_intervals(above);
        }
        // L10 is 10 m of road in samples, truncated: 10 / 20 * 1000 gives 500; a stretch above
        // level0 longer than that splits at its middle sample.
        const double L10 = std::trunc(10.0 / event.speed.speed(p.lane) * event.acq_data.sampling_rate());
        for (unsigned k = 0; k < above.size(); ++k)
            if (above[k].length() > L10)
                splits.push_back(static_cast<long long>((above[k].l() + above[k].r()) * 0.5f));
    }
    long long start = 0;
    // A split sample belongs to no segment: n 1000 with a split at 400 gives [0, 399] and [401,
    // 999].
    for (const long long& m : splits) {
        segments.push_back({start, m - 1});
        start = m + 1;
    }
    segments.push_back({start, n - 1});

    Intervals<float>& pulses = event.acq_data.digital_channel(index).intervals();
    unsigned count = 0;
    for (const auto& [sl, sr] : segments) {
        // A split at a signal end leaves a segment without samples.
        if (sl > sr)
            continue;
        // S is the segment's own maximum, so each ladder is relative to that segment's strongest
        // part.
        const float S = vector_max(vu::sub_vector(d, static_cast<unsigned>(sl), static_cast<unsigned>(sr)));
        // Votes restart for every segment, and only stretches clipped to it vote.
        std::vector<float> votes(d.size(), 0.0f);
        unsigned k = 0;
        // With ats_start 20, ats_step 20 and ats_stop 80 the levels are 20, 40, 60 and 80 % of S;
        // a start above the stop runs no level.
        for (unsigned percent = p.ats_start; percent <= p.ats_stop;) {
            const float level = static_cast<float>(percent * 0.01 * S);
            // Thresholded over the whole of d, then clipped, so a stretch crossing a segment end
            // is cut there.
            const Intervals<float> stretches = within(TVX_ACQ_Data::threshold_intervals(d, level, 0.0f),
                                                      static_cast<float>(sl), static_cast<float>(sr));
            if (diags) {
                TVX_ACQ_Digital_Data& c = diags->digital_channel(diags->add_digital_channels(1));
                // k restarts per segment, so these diagnostic names repeat for each segment.
                c.set_name(prefix + "thre" + Convert::unsigned2str(++k));
                c.set_description(prefix + "thre(" + Convert::unsigned2str(percent) + "% = " +
                                  Convert::float2str(level, 2) + "V)");
                c.set_intervals(stretches);
            }
            for (unsigned s = 0; s < stretches.size(); ++s) {
                const Intrvl<float> stretch = stretches[s];
                // The vote centre is the stretch's middle, or with use_max_diff the first sample
                // holding its largest d value.
                long long g = static_cast<long long>((stretch.l() + stretch.r()) * 0.5f);
                if (p.use_max_diff) {
                    g = static_cast<long long>(stretch.l());
                    for (long long i = g + 1; i <= static_cast<long long>(stretch.r()); ++i)
                        if (d[i] > d[g])
                            g = i;
                }
                // Each stretch votes for g and the vote_width_ samples after it; positions outside
                // 1 to n - 1 get nothing.
                for (unsigned i = 0; i <= vote_width_; ++i) {
                    const long long h = g + i;
                    if (h > 0 && h < n)
                        votes[h] += 1.0f;
                }
            }
            // A step of 0 would never leave the ladder, and one past the
            // largest percentage would wrap to its start.
            if (p.ats_step == 0 || percent > std::numeric_limits<unsigned>::max() - p.ats_step)
                break;
            percent += p.ats_step;
        }
        if (diags) {
            std::vector<float> sum(votes.size());
            // The diagnostic sum maps votes back to a level: 3 votes with step 20 and start 20
            // show 0.8.
            const float scale = static_cast<float>(p.ats_step) * 0.01f;
            const float base = static_cast<float>(p.ats_start) * 0.01f;
            for (size_t i = 0; i < votes.size(); ++i)
                sum[i] = votes[i] * scale + base;
            TVX_ACQ_Analogue_Data& c = diags->analogue_channel(diags->add_analogue_channels(1));
            c.set_name(prefix + "sum");
            c.v(sum);
        }
        // Runs of votes above ats_cutoff - 1 become pulses, each two samples long from the run's
        // left end.
        const Intervals<unsigned> runs = vu::intervals_above(votes, static_cast<float>(p.ats_cutoff) - 1.0f, 0.0f);
        for (unsigned r = 0; r < runs.size(); ++r) {
            const float a = static_cast<float>(runs[r].l());
            pulses.insert(Intrvl<float>(a, a + 2.0f));
            ++count;
        }
    }
    return {count, index};
}

bool TVX_Vehicle_Fad_Core::admp_signal(const TVX_Vehicle_Fad_Core_Parameters& p, const TVX_ACQ_Data& data,
                                       std::vector<float>& signal)
{
    const std::string lane = "Lane " + Convert::unsigned2str(p.lane + 1) + ": ADMP channel ";
    std::vector<std::vector<float>> kept;
    float factor_sum = 0.0f;
    for (const unsigned& c : p.ch) {
        // A channel beyond the data is skipped with a notice; the others still count.
        if (c >= data.analogue_count()) {
            message(LM_NOTICE, fad_event_method, lane + Convert::unsigned2str(c + 1) + " not present in data, skipping",
                    false);
            continue;
        }
        const TVX_ACQ_Analogue_Data& channel = data.analogue_channel(c);
        // A usable channel contributes (sample - offset) * factor, the offset being the first map
        // value when offsets exist, else 0.
        if (channel.usable(false)) {
            const auto f = p.channel_factors.find(c);
            const float factor = f == p.channel_factors.end() ? 1.0f : f->second;
            const float offset = channel.has_offsets() ? channel.value_in_map(0) : 0.0f;
            std::vector<float> s = channel.samples();
            for (float& v : s)
                v = (v - offset) * factor;
            kept.push_back(std::move(s));
            factor_sum += factor;
        } else if (!channel.disabled()) {
            message(LM_NOTICE, fad_event_method,
                    lane + Convert::unsigned2str(c + 1) + " is invalid or has missing offset, skipping this ADMP",
                    false);
            return false;
        }
    }
    signal.clear();
    // With every channel skipped the signal stays empty and true is still returned; process_event
    // then passes over the ADMP.
    if (kept.empty())
        return true;
    signal = kept.front();
    for (size_t k = 1; k < kept.size(); ++k)
        signal = p.autoshift ? vu::add_shifted(signal, kept[k], -max_correlation_lag(kept.front(), kept[k]))
                             : vu::add(signal, kept[k]);
    // A weighted mean: factors 1 and 3 with offset-free values 2 and 1 give (2 + 3) / 4 = 1.25; a
    // zero factor sum gives all zeros.
    const float scale = factor_sum == 0.0f ? 0.0f : 1.0f / factor_sum;
    for (float& v : signal)
        v *= scale;
    return true;
}

int TVX_Vehicle_Fad_Core::process_event()
{
    TVX_Event& event = *data_as<TVX_Event>();
    axle_detection::clear_results(event, name(), *conf_, "axle_fad");
    const TVX_ACQ_Data& data = event.acq_data;
    std::unique_ptr<TVX_ACQ_Data> diags;
    // Diagnostics share the event's sampling rate, sample count and timestamps, so their channels
    // line up with the data.
    if (!no_diags_) {
        diags = std::make_unique<TVX_ACQ_Data>(data.sampling_rate(), 0, 0, data.samples(),
                                               TVX_ACQ_Data::no_block_number);
        diags->set_timestamps(data.timestamps());
    }

    unsigned axles = 0;
    for (const auto& [lane, records] : parameters_) {
        // A lane without a speed, or with speed 0, is skipped, since samples_of divides by it.
        if (!event.speed.has(lane) || event.speed.speed(lane) == 0)
            continue;
        const TVX_Vehicle_Fad_Core_Parameters* best = nullptr;
        float best_metric = -largest;
        std::vector<float> chosen, signal;
        for (const TVX_Vehicle_Fad_Core_Parameters& p : records) {
            // An ADMP whose channels are all excluded has nothing to search.
            if (!admp_signal(p, data, signal) || signal.empty())
                continue;
            const float max = vector_max(signal);
            const float min = vu::min(signal);
            // A record is a candidate only when its signal reaches trigger_above or trigger_below;
            // an unset side at plus or minus largest is never reached.
            if (max < p.trigger_above && min > p.trigger_below)
                continue;
            // The largest weighted swing wins: factor 1 with range 0.8 beats factor 0.5 with range
            // 1.4 (0.8 against 0.7); on a tie the earlier record stays, as the test is strict.
            const float metric = p.comparison_factor * (max - min);
            if (metric > best_metric) {
                best = &p;
                best_metric = metric;
                // swap moves the winner's samples into chosen without copying them.
                chosen.swap(signal);
            }
        }
        if (!best)
            continue;

        std::pair<unsigned, unsigned> found(0, 0);
        try {
            // qmm_enabled picks extremum tracking; otherwise the threshold ladder runs.
            found = best->qmm_enabled ? find_peaks(*best, event, diags.get(), chosen)
                                      : detect_axles_threshold(*best, event, diags.get(), chosen);
        } catch (const std::exception&) {
            // An exception, such as one of average's range errors, counts as no axles and the lane
            // builds no vehicles.
            found.first = 0;
            message(LM_NOTICE, fad_event_method, "An exception occurred while processing data. Please check parameters",
                    false);
        }
        if (found.first == 0)
            continue;
        axles += found.first;
        auto [vehicles, texts] =
            ad_build_vehicles(event, found.second, best->lane, best->x, best->correction, *vehicle_classes_,
                              max_axles_, force_split_after_axle_ != 0, split_single_axle_, split_single_axle_distance_);
        for (const AD_Message& text : texts)
            message(text.first, fad_event_method, text.second, false);
        event.detected_vehicles.insert(event.detected_vehicles.end(), vehicles.begin(), vehicles.end());
    }

    // Duplicates are removed before grouping, sorting and carriage merging.
    if (delete_duplicates_)
        ad_remove_vehicles(event.detected_vehicles, duplicate_lanes_, max_difference_, unclassified_only_);
    ad_group_by_time(event.detected_vehicles);
    // Stored under the core's name only when some diagnostic channel was written.
    if (diags && diags->channel_count() != 0)
        event.diag_data[name()] = *diags;
    // The total axle count of all lanes goes with the vehicles; a non-null text is logged with the
    // error flag.
    if (const char* text = axle_detection::sort_or_refuse(event.detected_vehicles, axles))
        message(LM_INFO, fad_event_method, text, true);
    // Carriages are merged last, after sorting.
    if (carriage_mode_)
        event.detected_vehicles = ad_merge_vehicles(event.detected_vehicles, *vehicle_classes_);
    return 0;
}

TVX_REGISTER_CORE("vehicle_fad", TVX_Vehicle_Fad_Core)
