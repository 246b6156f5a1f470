/*
 * Measures vehicle speed per lane by cross-correlating the signals of two sensors placed a known
 * distance apart. load_conf reads the global speed limits and one parameter set for each enabled
 * lane/speed section. In event mode, process_tvu builds each set's two signals from digital pulses
 * or from summed, offset-corrected analogue channels. It can subtract a moving median and an
 * envelope, pads both signals to a power of two, and can replace each with the difference of two
 * smoothings. It then correlates them and turns the peak lag into a speed checked against the
 * limits. Accepted speeds are averaged per lane into the event, and each stage can be stored as a
 * diagnostic channel under the core's name.
 */
#include "workers/tvx_speed_core.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include "tvx/store/tvx_conf_keys.h"
#include "math/FFT.h"
#include "tvx/signals/tvx_acq_digital_data.h"
#include "tvx/events/tvx_event.h"
#include "utils/convert.h"
#include "utils/parseline.h"
#include "utils/vectorutils.h"
#include "workers/tvx_axle_detection.h"
#include "workers/tvx_core_factory.h"
#include "workers/tvx_signal_average.h"

namespace {

namespace ck = conf_keys;

// Origins for the messages this core writes, one per method that reports.
const std::string speed_load_method = "TVX_Speed_Core::load_conf()";
const std::string speed_classes_method = "TVX_Speed_Core::load_vehicle_classes()";
const std::string speed_tvu_method = "TVX_Speed_Core::process_tvu()";
const std::string speed_event_method = "TVX_Speed_Core::process_event_event_mode()";

// The keys of each sensor, SMP1's first.
using Speed_Keys = std::array<const std::string*, 2>;
// Index 0 is SMP1 and 1 is SMP2, matching the k loops below that read each sensor's key as
// *keys[k].
const Speed_Keys speed_ch_keys = {&ck::SMP1_CH, &ck::SMP2_CH};
const Speed_Keys speed_x_keys = {&ck::SMP1_X_M, &ck::SMP2_X_M};
const Speed_Keys speed_above_keys = {&ck::SMP1_TRIGGER_ABOVE_V, &ck::SMP2_TRIGGER_ABOVE_V};
const Speed_Keys speed_below_keys = {&ck::SMP1_TRIGGER_BELOW_V, &ck::SMP2_TRIGGER_BELOW_V};
const Speed_Keys speed_median_keys = {&ck::SMP1_MOVING_AVERAGE_S, &ck::SMP2_MOVING_AVERAGE_S};
const Speed_Keys speed_envelope_keys = {&ck::SMP1_SUBTRACT_ENVELOPE, &ck::SMP2_SUBTRACT_ENVELOPE};
const Speed_Keys speed_filter_keys = {&ck::SMP1_ADVANCED_FILTER, &ck::SMP2_ADVANCED_FILTER};
const Speed_Keys speed_average1_keys = {&ck::SMP1_AVERAGE1_M, &ck::SMP2_AVERAGE1_M};
const Speed_Keys speed_type1_keys = {&ck::SMP1_AVERAGE1_TYPE, &ck::SMP2_AVERAGE1_TYPE};
const Speed_Keys speed_order1_keys = {&ck::SMP1_SG1_ORDER, &ck::SMP2_SG1_ORDER};
const Speed_Keys speed_average2_keys = {&ck::SMP1_AVERAGE2_M, &ck::SMP2_AVERAGE2_M};
const Speed_Keys speed_type2_keys = {&ck::SMP1_AVERAGE2_TYPE, &ck::SMP2_AVERAGE2_TYPE};
const Speed_Keys speed_order2_keys = {&ck::SMP1_SG2_ORDER, &ck::SMP2_SG2_ORDER};

// A required number as the conf getter reads it: a value beyond the float
// range stays the infinity it has always been.  Throws Missing_Value.
float speed_float(const TVX_Conf& c, const std::string& s, const std::string& key)
{
    return tvx_core::required(c, s, key, &TVX_Conf::getFloat);
}

std::string speed_must_be_odd(const std::string& key)
{
    return "Invalid value '" + ck::VEHICLE_MODE + ":" + key + "' in conf, must be odd";
}

}  // namespace

std::set<std::string> TVX_Speed_Core::conf_files(const std::string& name)
{
    // Each instance reads its own conf file plus the shared vehicle classes file.
    return {tvx_core::conf_file(name), ck::FILE_VEHICLE_CLASSES_CONF};
}

int TVX_Speed_Core::refuse(const std::string& text)
{
    // The message sets the unit's error flag, and the -1 lets every loader return it straight
    // through.
    message(LM_ERROR, speed_load_method, text, true);
    return -1;
}

int TVX_Speed_Core::load_conf(const TVX_Conf& c)
{
    // Cleared first, so a refused conf leaves the core unconfigured (configured() tests conf_) and
    // drops the sets of an earlier load.
    conf_.reset();
    parameters_.clear();

    try {
        max_speed_ = speed_float(c, ck::GLOBAL, ck::MAX_SPEED_M_PER_S);
        min_speed_ = speed_float(c, ck::GLOBAL, ck::MIN_SPEED_M_PER_S);
    } catch (const tvx_core::Missing_Value& e) {
        return refuse(e.text());
    }
    // Defaulted: a text that is not a boolean gives the default too.
    prevent_negative_speeds_ = c.getBool(ck::GLOBAL, ck::PREVENT_NEGATIVE_SPEEDS, false);
    no_diags_ = c.getBool(ck::GLOBAL, ck::NO_DIAGS, false);
    acceleration_mode_enabled_ = c.getBool(ck::GLOBAL, ck::ACCELERATION_MODE_ENABLED, false);
    vehicle_mode_enabled_ = c.getBool(ck::GLOBAL, ck::VEHICLE_MODE_ENABLED, false);
    // Read before the sets, because load_set uses vehicle_mode_enabled_ to decide where a set is
    // stored.
    if (vehicle_mode_enabled_ && load_vehicle_mode(c) != 0)
        return -1;

    // Any section matching the lane/speed pattern is a set. The first refused set refuses the
    // whole conf: sets read before it stay in parameters_, but conf_ stays empty.
    for (const std::string& section : c.sections())
        if (Convert::match(section, ck::RE_LANEN_SPEEDN) && load_set(c, section) != 0)
            return -1;
    // Stored only once everything was accepted; process_event_event_mode copies it into the event.
    conf_ = std::make_unique<TVX_Conf>(c);
    return 0;
}

int TVX_Speed_Core::load_vehicle_mode(const TVX_Conf& c)
{
    const std::string& s = ck::VEHICLE_MODE;
    try {
        xL_ = speed_float(c, s, ck::XL_M);
        xR_ = speed_float(c, s, ck::XR_M);
        speed_error_correction_enabled_ = c.getBool(s, ck::SPEED_ERROR_CORRECTION_ENABLED, false);
        if (speed_error_correction_enabled_) {
            // These two are required only with correction on; with it off, the values of an
            // earlier load are kept.
            speed_error_max_deviation_ = tvx_core::required<unsigned>(c, s, ck::SPEED_ERROR_MAX_DEVIATION_PCT);
            speed_error_average_points_ = tvx_core::required<unsigned>(c, s, ck::SPEED_ERROR_AVERAGE_POINTS);
        }
    } catch (const tvx_core::Missing_Value& e) {
        return refuse(e.text());
    }
    // 0 means off and is allowed. An even count such as 4 has no centre point and is refused,
    // while 5 passes.
    if (speed_error_correction_enabled_ && speed_error_average_points_ != 0 && speed_error_average_points_ % 2 == 0)
        return refuse(speed_must_be_odd(ck::SPEED_ERROR_AVERAGE_POINTS));
    moving_average_points_ = c.getUnsigned(s, ck::MOVING_AVERAGE_POINTS, 0u);
    if (moving_average_points_ != 0 && moving_average_points_ % 2 == 0)
        return refuse(speed_must_be_odd(ck::MOVING_AVERAGE_POINTS));
    write_diags_ = c.getBool(s, ck::WRITE_DIAGS, false);
    return 0;
}

int TVX_Speed_Core::load_set(const TVX_Conf& c, const std::string& s)
{
    // A disabled set is not looked at: its other keys may be anything.
    if (!c.getBool(s, ck::ENABLED, true))
        return 0;

    TVX_Speed_Core_Parameters p;
    for (unsigned k = 0; k < 2; ++k) {
        const std::string& key = *speed_ch_keys[k];
        try {
            // An empty list is a sensor without channels, not an error.
            const ParseLine numbers(tvx_core::required<std::string>(c, s, key), ", ", 0, true, false, false);
            for (unsigned i = 0; i < numbers.size(); ++i)
                if (!numbers[i].empty())
                    p.ch[k].push_back(numbers.getUnsigned(i) - 1);
        } catch (const std::invalid_argument&) {
            // A missing key and a non-numeric entry both arrive here and are reported as a missing
            // value.
            return refuse(tvx_core::missing_value(s, key));
        }
    }
    try {
        for (unsigned k = 0; k < 2; ++k)
            p.x[k] = speed_float(c, s, *speed_x_keys[k]);
    } catch (const tvx_core::Missing_Value& e) {
        return refuse(e.text());
    }
    // Scales every speed of this set; 1 leaves it unchanged.
    p.factor = c.getFloat(s, ck::FACTOR, 1.0f);
    p.digital = c.getBool(s, ck::DIGITAL, false);

    if (!p.digital) {
        // SMP1's pair is checked before SMP2's is read.
        for (unsigned k = 0; k < 2; ++k) {
            // FLT_MAX and -FLT_MAX mark an unset level. At least one level per sensor must be
            // given, or the conf is refused.
            p.trigger_above[k] = c.getFloat(s, *speed_above_keys[k], FLT_MAX);
            p.trigger_below[k] = c.getFloat(s, *speed_below_keys[k], -FLT_MAX);
            if (p.trigger_above[k] == FLT_MAX && p.trigger_below[k] == -FLT_MAX)
                return refuse("Missing or invalid value '" + s + ":" + *speed_above_keys[k] + "' or '" + s + ":" +
                              *speed_below_keys[k] + "' in conf");
        }
        // The moving-median length in seconds; 0 switches that step off for the sensor.
        for (unsigned k = 0; k < 2; ++k)
            p.moving_average[k] = c.getFloat(s, *speed_median_keys[k], 0.0f);
        for (unsigned k = 0; k < 2; ++k) {
            bool on = false;
            try {
                on = tvx_core::required<bool>(c, s, *speed_envelope_keys[k]);
            } catch (const tvx_core::Missing_Value&) {
                continue;  // absent or not a boolean: off, silently
            }
            p.subtract_envelope[k] = on ? 1.0f : 0.0f;
            // The envelope is drawn from the lower level; without one it
            // cannot be, whatever the switch says.
            if (p.trigger_below[k] == -FLT_MAX) {
                message(LM_NOTICE, speed_load_method,
                        tvx_core::missing_value(s, *speed_below_keys[k]) + ", will not subtract envelope", false);
                p.subtract_envelope[k] = 0.0f;
            }
        }
        // A bad filter setting is not fatal: load_advanced_filter only marks the filter unusable
        // for that sensor.
        for (unsigned k = 0; k < 2; ++k)
            if (c.getBool(s, *speed_filter_keys[k], false))
                load_advanced_filter(c, s, k, p);
    }

    // "lane<L>_speed<N>" splits into L and N.
    const ParseLine numbers(s, ck::SEP_ADELNPS, 0, true, false, false);
    unsigned lane = 0;
    unsigned number = 0;
    try {
        lane = numbers.getUnsigned(0);
        number = numbers.getUnsigned(1);
    } catch (const std::logic_error&) {
        // A set number beyond 32 bits names no set.
        return refuse("Invalid value '" + s + "' in conf");
    }
    if (!vehicle_mode_enabled_) {
        // In event mode every enabled set is kept, keyed by lane and then by set.
        parameters_[lane - 1][number - 1] = p;
        return 0;
    }
    // In vehicle mode only flagged sets count, each stored as its lane's set 0.
    if (!c.getBool(s, ck::USE_IN_VEHICLE_MODE, false))
        return 0;
    // Sections are visited in the order c.sections() yields them, so that order decides which
    // flagged set a lane keeps.
    if (parameters_.count(lane - 1) != 0) {
        message(LM_INFO, speed_load_method,
                "Value '" + s + ":" + ck::USE_IN_VEHICLE_MODE + "' can only be used once per lane, ignoring speed" +
                    Convert::unsigned2str(number),
                false);
        return 0;
    }
    parameters_[lane - 1][0] = p;
    return 0;
}

void TVX_Speed_Core::load_advanced_filter(const TVX_Conf& c, const std::string& s, const unsigned& k,
                                          TVX_Speed_Core_Parameters& p)
{
    bool usable = true;
    try {
        // The expected speed is shared by both sensors, so reading it for SMP2 overwrites SMP1's
        // value with the same key.
        p.expected_speed = speed_float(c, s, ck::EXPECTED_SPEED_M_PER_S);
        p.average1[k] = speed_float(c, s, *speed_average1_keys[k]);
        // The kind defaults to 0 (moving average) and the Savitzky-Golay order to 2, for both
        // smoothings.
        p.average1_type[k] = c.getUnsigned(s, *speed_type1_keys[k], 0u);
        p.sg1_order[k] = c.getUnsigned(s, *speed_order1_keys[k], 2u);
        p.average2[k] = speed_float(c, s, *speed_average2_keys[k]);
        p.average2_type[k] = c.getUnsigned(s, *speed_type2_keys[k], 0u);
        p.sg2_order[k] = c.getUnsigned(s, *speed_order2_keys[k], 2u);
    } catch (const tvx_core::Missing_Value&) {
        usable = false;
    }
    // Half-widths are samples over the expected speed: a speed of 0 or
    // below, or a length that is negative or infinite, gives none that is
    // a number of samples; only the kinds 0 to 2 exist.
    const auto length_ok = [](const float& length) { return length >= 0.0f && std::isfinite(length); };
    // A missing required key already made it unusable. Otherwise a non-positive speed, a negative
    // or infinite length, or a kind above 2 does.
    usable = usable && p.expected_speed > 0.0f && length_ok(p.average1[k]) && length_ok(p.average2[k]) &&
             p.average1_type[k] <= 2 && p.average2_type[k] <= 2;
    p.advanced_filter[k] = usable;
    if (!usable)
        message(LM_NOTICE, speed_load_method,
                "At least one missing or invalid value in conf, will not use advanced filter for SMP" +
                    Convert::unsigned2str(k + 1),
                false);
}

std::vector<float> TVX_Speed_Core::average(const std::vector<float>& x, const unsigned& rate, const float& half_width,
                                           const unsigned& type, const unsigned& order)
{
    // Checked before the width, so an unknown kind gives the same message smooth would give.
    if (type > 2)
        throw std::runtime_error("Invalid average type");
    // Only widths that fit an int after truncation pass. NaN fails the comparison and is refused
    // too.
    if (!(half_width >= 0.0f && half_width < 2147483648.0f))
        throw std::out_of_range("TVX_Speed_Core::average(): half-width out of range");
    return signal_average::smooth(x, rate, static_cast<int>(half_width), type, order);
}

std::vector<float> TVX_Speed_Core::apply_advanced_filter(const float& average1, const float& average2,
                                                         const float& expected_speed, const unsigned& average1_type,
                                                         const unsigned& sg1_order, const unsigned& average2_type,
                                                         const unsigned& sg2_order, const TVX_Event& event,
                                                         TVX_ACQ_Data* diags, const std::vector<float>& signal,
                                                         const std::string& prefix)
{
    const uint32_t rate = event.acq_data.sampling_rate();
    // Half a window's length in metres, as a time at the expected speed, in
    // samples; formed in extended precision so that whole results stay whole.
    const auto half_width = [&](const float& length) {
        // Worked example: at 1000 Hz, a 2 m window and an expected 10 m/s give 1000 × (0.5 × 2 /
        // 10) = 100 samples.
        const long double w = static_cast<long double>(rate) *
                              (0.5L * static_cast<long double>(length) / static_cast<long double>(expected_speed));
        return static_cast<float>(std::trunc(w));
    };
    const std::vector<float> a1 = average(signal, rate, half_width(average1), average1_type, sg1_order);
    const std::vector<float> a2 = average(signal, rate, half_width(average2), average2_type, sg2_order);
    // The difference of a narrower and a wider smoothing keeps what changes between the two window
    // lengths.
    std::vector<float> d = vu::diff(a1, a2, 0);
    if (diags) {
        // Suffixes for the three channels added in one block: both smoothings and their
        // difference, after the sensor prefix.
        const std::pair<const char*, const std::vector<float>*> out[] = {
            {"_avg1", &a1}, {"_avg2", &a2}, {"_diff", &d}};
        const size_t first = diags->add_analogue_channels(3);
        for (size_t k = 0; k < 3; ++k) {
            TVX_ACQ_Analogue_Data& channel = diags->analogue_channel(first + k);
            channel.set_name(prefix + out[k].first);
            channel.v(*out[k].second);
        }
    }
    return d;
}

std::string TVX_Speed_Core::lane_text(const unsigned& lane) { return "Lane " + Convert::unsigned2str(lane + 1) + ": "; }

std::vector<float> TVX_Speed_Core::digital_signal(const std::vector<unsigned>& ch, const TVX_ACQ_Data& data,
                                                  const unsigned& lane, const std::string& method)
{
    // A digital sensor uses only its first listed channel. An empty result makes sensor_signals
    // skip the whole set.
    if (ch.empty())
        return {};
    if (ch[0] >= data.digital_count()) {
        message(LM_NOTICE, method,
                lane_text(lane) + "SMP channel " + Convert::unsigned2str(ch[0] + 1) +
                    " not present in data, skipping",
                false);
        return {};
    }
    const Intervals<float>& pulses = data.digital_channel(ch[0]).intervals();
    // Fewer than two intervals give no signal, so the set is skipped.
    if (pulses.size() < 2)
        return {};
    std::vector<float> s(data.samples(), 0.0f);
    const double end = static_cast<double>(s.size());
    for (unsigned k = 0; k < pulses.size(); ++k) {
        // Sample p is on when trunc(l) <= p <= r; positions outside the
        // block are left out.
        const double first = std::max(std::trunc(static_cast<double>(pulses[k].l())), 0.0);
        const double last = std::min(static_cast<double>(pulses[k].r()), end - 1.0);
        for (double p = first; p <= last; p += 1.0)
            s[static_cast<size_t>(p)] = 1.0f;
    }
    return s;
}

std::vector<float> TVX_Speed_Core::analogue_signal(const std::vector<unsigned>& ch, const TVX_ACQ_Data& data,
                                                   const unsigned& lane, const std::string& method)
{
    std::vector<float> sum;
    bool started = false;
    for (const unsigned& c : ch) {
        // A channel absent from the block is reported and skipped. One that is not usable is
        // skipped silently.
        if (c >= data.analogue_count()) {
            message(LM_NOTICE, method,
                    lane_text(lane) + "SMP channel " + Convert::unsigned2str(c + 1) +
                        " not present in data, skipping",
                    false);
            continue;
        }
        const TVX_ACQ_Analogue_Data& channel = data.analogue_channel(c);
        if (!channel.usable(false))
            continue;
        std::vector<float> x = channel.samples(false);
        // The first entry of the channel's offset map is subtracted whenever it is not exactly
        // zero, NaN included.
        const float offset = channel.has_offsets() ? channel.value_in_map(0) : 0.0f;
        if (offset != 0.0f || std::isnan(offset))
            for (float& value : x)
                value -= offset;
        if (!started) {
            sum = std::move(x);
            started = true;
        } else {
            sum = vu::add(sum, x);
        }
    }
    if (!started)
        return {};
    // Multiplied, not divided, by the number listed: the levels of the
    // triggers are set for this scale.
    const float count = static_cast<float>(static_cast<unsigned>(ch.size()));
    for (float& value : sum)
        value *= count;
    return sum;
}

bool TVX_Speed_Core::sensor_signals(const TVX_Speed_Core_Parameters& p, const TVX_ACQ_Data& data,
                                    const unsigned& lane, const std::string& method,
                                    std::array<std::vector<float>, 2>& s)
{
    for (unsigned k = 0; k < 2; ++k) {
        // SMP1 is built first, and an empty SMP1 ends the check without building SMP2.
        s[k] = p.digital ? digital_signal(p.ch[k], data, lane, method) : analogue_signal(p.ch[k], data, lane, method);
        if (s[k].empty())
            return false;
    }
    return true;
}

bool TVX_Speed_Core::reaches_trigger(const std::vector<float>& s, const float& above, const float& below)
{
    // Passes when the signal rises to the upper level or falls to the lower one anywhere. An unset
    // level at ±FLT_MAX can never be reached, so only the other level decides.
    return !(vector_max(s) < above && vu::min(s) > below);
}

bool TVX_Speed_Core::subtract_moving_median(std::vector<float>& s, const float& seconds, const unsigned& rate,
                                            std::vector<float>& original, std::vector<float>& median)
{
    // Worked example: 0.5 s at 1000 Hz gives a half-width of trunc(250) = 250 samples.
    const double h = std::trunc(static_cast<double>(seconds) * 0.5 * static_cast<double>(rate));
    // A length of 0 or below switches the step off; so does one whose
    // half-width is no number of samples.
    if (!(seconds > 0.0f) || !(h < 2147483648.0))
        return false;
    // The signal before subtraction and the median are kept for the diagnostic channels.
    median = vu::moving_median(s, static_cast<int>(h));
    original = s;
    s = vu::diff(original, median, 0);
    return true;
}

void TVX_Speed_Core::subtract_envelope(std::vector<float>& s, const float& threshold, const unsigned& samples,
                                       const unsigned& lane, const std::string& method)
{
    const Intervals<unsigned> below = vu::threshold_intervals(s, threshold, 0.0f);
    // Without a stretch below the threshold the whole block stands in.
    const unsigned left = below.size() == 0 ? 0u : below[0].l();
    const unsigned right = below.size() == 0 ? samples : below[below.size() - 1].r();
    // This is the minimum of the whole signal, not only of the stretches below the threshold.
    const auto [vmin, at] = vu::min_in_range(s, 0, 2147483647u);
    const double imin = static_cast<double>(at);
    // The triangle needs its apex strictly between its ends; a minimum at or outside them leaves
    // the signal unchanged.
    if (!(static_cast<double>(left) < imin && imin < static_cast<double>(right))) {
        message(LM_INFO, method, lane_text(lane) + "Minimum not found within negative interval", false);
        return;
    }
    // Zero at both ends and vmin − threshold at the minimum. For example, threshold −1 and minimum
    // −3 give an apex of −2, so subtracting it lifts the minimum to −1 and the change tapers
    // linearly to nothing at the ends.
    const std::vector<double> xs = {static_cast<double>(left), imin, static_cast<double>(right)};
    const std::vector<float> ys = {0.0f, vmin - threshold, 0.0f};
    // right may be the sample count itself, one past the last index, so it is clamped.
    const size_t last = std::min(static_cast<size_t>(right), s.size() - 1);
    for (size_t i = left; i <= last; ++i)
        s[i] -= vu::irregular_interpolation(static_cast<double>(i), xs, ys);
}

unsigned TVX_Speed_Core::transform_length(const unsigned& samples)
{
    // 2^31 is the largest power of two an unsigned holds, so a larger count could not be reached
    // by doubling. For example, 1000 samples give 1024, and 0 to 2 samples give 2.
    if (samples > 2147483648u)
        throw std::length_error("TVX_Speed_Core::transform_length(): too many samples");
    unsigned n = 2;
    while (n < samples)
        n *= 2;
    return n;
}

std::string TVX_Speed_Core::sensor_label(const unsigned& lane, const unsigned& set, const unsigned& sensor,
                                         const std::vector<unsigned>& ch)
{
    // Worked example: lane 0, set 2, sensor 1 with 0-based channels {4, 5} gives "smp121 (channel
    // 5,6)".
    return "smp" + Convert::unsigned2str(lane + 1) + Convert::unsigned2str(set) + Convert::unsigned2str(sensor) +
           " (channel " + join(vu::add_scalar(ch, 1), ",") + ")";
}

std::vector<float> TVX_Speed_Core::correlation(const std::vector<float>& s1, const std::vector<float>& s2)
{
    const unsigned n = static_cast<unsigned>(s1.size());
    // correlate writes into a buffer of twice the length. Only the first n entries are kept, one
    // per circular lag: index i below n/2 is lag i, and larger indices are lag i − n.
    std::vector<float> c(2 * static_cast<size_t>(n), 0.0f);
    correlate(s2, s1, n, c);
    c.resize(n);
    return c;
}

TVX_Speed_Core::Correlation TVX_Speed_Core::correlation_speed(const std::vector<float>& s1,
                                                              const std::vector<float>& s2, const unsigned& rate,
                                                              const TVX_Speed_Core_Parameters& p,
                                                              const unsigned& lane, const unsigned& set,
                                                              const unsigned& vehicle, const std::string& method)
{
    Correlation r;
    r.c = correlation(s1, s2);
    // A flat correlation counts as undetermined only for a vehicle. In event mode (vehicle 0) it
    // goes on to the peak search.
    const bool flat = vehicle != 0 && vector_max(r.c) - vu::min(r.c) == 0.0f;
    peak_speed(r, rate, p, lane, set, vehicle, flat, method);
    return r;
}

float TVX_Speed_Core::lag_speed(const unsigned& lag, const unsigned& rate, const TVX_Speed_Core_Parameters& p)
{
    // As the checks form it, so that a lag found in range passes them.
    const long double delay = static_cast<long double>(lag) / static_cast<long double>(rate);
    // Worked example: sensors at 0 m and 2 m, factor 1, 1000 Hz and lag 200 give a delay of 0.2 s
    // and a speed of 10 m/s.
    return static_cast<float>(std::fabs(static_cast<long double>(p.factor)) *
                              (std::fabs(static_cast<long double>(p.x[1]) - static_cast<long double>(p.x[0])) /
                               delay));
}

bool TVX_Speed_Core::in_range_peak(Correlation& r, const unsigned& rate, const TVX_Speed_Core_Parameters& p,
                                   const unsigned& end) const
{
    const unsigned n = static_cast<unsigned>(r.c.size());
    // Fewer than four entries, or a zero rate, leave no lag range to search.
    if (n < 4 || rate == 0)
        return false;
    // The lags whose speed passes both limits; the speed falls as the lag
    // grows.  Without a positive lower limit every lag up to n/2 is slow
    // enough.
    unsigned low = 1;
    // The lag that is still too fast rises until its speed falls to the maximum.
    while (low <= n / 2 && lag_speed(low, rate, p) > max_speed_)
        ++low;
    unsigned high = n / 2;
    // The lag that is too slow falls until its speed reaches the minimum, but never below low.
    if (min_speed_ > 0.0f)
        while (high >= low && lag_speed(high, rate, p) < min_speed_)
            --high;
    if (low > high)
        return false;
    // Rounding residue of the transform is no correlation, and a slope
    // that climbs on towards an impossible lag is no peak of the range.
    float largest = 0.0f;
    for (const float v : r.c)
        largest = std::max(largest, std::fabs(v));
    // Worked example: a largest magnitude of 500 means only values above 0.05 can be a peak.
    float best = largest * 1e-4f;
    bool found = false;
    const auto consider = [&](const unsigned i) {
        const float v = r.c[i];
        // A peak must not be lower than either circular neighbour and must exceed the best found
        // so far.
        if (v > best && v >= r.c[(i + n - 1) % n] && v >= r.c[(i + 1) % n]) {
            best = v;
            r.peak = i;
            found = true;
        }
    };
    // In index order, as the search over all lags goes: the first of equal
    // maxima wins.
    for (unsigned i = low; i <= high && i < n / 2 && i < end; ++i)
        consider(i);
    // Indices n − high to n − low are lags −high to −low. With end at n/2, none of them passes i <
    // end, so negative lags are never searched.
    for (unsigned i = std::max(n - high, n / 2); i <= n - low && i < end; ++i)
        consider(i);
    return found;
}

void TVX_Speed_Core::peak_speed(Correlation& r, const unsigned& rate, const TVX_Speed_Core_Parameters& p,
                                const unsigned& lane, const unsigned& set, const unsigned& vehicle,
                                const bool& undetermined, const std::string& method)
{
    const unsigned n = static_cast<unsigned>(r.c.size());
    r.peak = 0;
    r.v = 0.0f;
    r.accepted = false;
    const auto reject = [&](const std::string& ending) {
        std::string text = lane_text(lane) + "Xcorr speed between " + sensor_label(lane, set, 1, p.ch[0]) +
                           " and " + sensor_label(lane, set, 2, p.ch[1]);
        if (vehicle != 0)
            text += " for vehicle " + Convert::unsigned2str(vehicle);
        message(LM_INFO, method, text + ending, false);
    };
    if (undetermined)
        return reject(" is undetermined (one of signals is 0)");

    // With negative speeds prevented, only the first half, the positive lags, is searched.
    const unsigned end = prevent_negative_speeds_ ? n / 2 : n;
    // Without a peak in range, the plain maximum over the searched indices is taken. Its speed can
    // then fail the limit checks below.
    if (!in_range_peak(r, rate, p, end)) {
        float best = r.c[0];
        for (unsigned i = 1; i < end; ++i)
            if (r.c[i] > best) {
                best = r.c[i];
                r.peak = i;
            }
    }
    const bool ahead = r.peak < n / 2;
    // Worked example: with n 1024 and peak 1000, the lag is 24 and the sign is negative.
    const unsigned lag = ahead ? r.peak : n - r.peak;
    // A zero lag would divide by zero and gives no speed.
    if (lag == 0)
        return reject(" is 0 m/s");
    const long double sign = ahead ? 1.0L : -1.0L;
    const long double delay = static_cast<long double>(lag) / static_cast<long double>(rate);
    r.v = static_cast<float>(static_cast<long double>(p.factor) *
                             ((static_cast<long double>(p.x[1]) - static_cast<long double>(p.x[0])) * sign / delay));
    // The limits hold for the direction from SMP1 towards SMP2.
    const float u = (p.x[1] - p.x[0] > 0.0f ? 1.0f : -1.0f) * r.v;
    if (u > max_speed_)
        return reject(" is too high: " + Convert::float2str(u, 4) + " m/s");
    // Checked after the upper limit, so a negative speed is reported as negative even when
    // min_speed_ is 0.
    if (u <= 0.0f)
        return reject(" is negative: " + Convert::float2str(u, 4) + " m/s");
    if (u < min_speed_)
        return reject(" is too low: " + Convert::float2str(u, 4) + " m/s");
    r.accepted = true;
}

int TVX_Speed_Core::load_vehicle_classes(const TVX_Conf& c)
{
    // A refused file leaves the core without classes until a good one comes.
    vehicle_classes_conf_.reset();
    // Read through read_vehicle_classes, which reports its own errors; a refusal leaves the core
    // without classes.
    auto classes = read_vehicle_classes(c, speed_classes_method);
    if (!classes)
        return -1;
    vehicle_classes_ = std::move(*classes);
    vehicle_classes_conf_ = std::make_unique<TVX_Conf>(c);
    return 0;
}

int TVX_Speed_Core::process_tvu()
{
    // An instance named vehicle_classes loads its one file as both.
    if (!load_unit_confs([this](const TVX_Conf& c) { load_conf(c); },
                         [this](const TVX_Conf& c) { load_vehicle_classes(c); }))
        return 0;
    // A unit whose data is not an event is left untouched.
    if (!data_as<TVX_Event>())
        return 0;
    if (!configured())
        return conf_not_loaded(speed_tvu_method);
    if (vehicle_mode_enabled_ && !has_vehicle_classes()) {
        message(LM_ERROR, speed_tvu_method, "Vehicle classes not loaded", true);
        return 0;
    }
    if (!vehicle_mode_enabled_)
        return process_event_event_mode();
    const int result = process_event_vehicle_mode();
    // Acceleration mode runs only after vehicle mode returned 0.
    if (result == 0 && acceleration_mode_enabled_)
        return process_event_acceleration_mode();
    return result;
}

TVX_ACQ_Analogue_Data& TVX_Speed_Core::add_channel(TVX_ACQ_Data& block, const std::string& name,
                                                   std::vector<float> values)
{
    // Padded with zeros or cut to the block's length, so every diagnostic channel matches the
    // block.
    values.resize(block.samples(), 0.0f);
    TVX_ACQ_Analogue_Data& channel = block.analogue_channel(block.add_analogue_channels(1));
    channel.set_name(name);
    channel.v(values);
    return channel;
}

float TVX_Speed_Core::range(const std::vector<float>& v) { return vector_max(v) - vu::min(v); }

int TVX_Speed_Core::process_event_event_mode()
{
    TVX_Event& event = *data_as<TVX_Event>();
    const std::string core_name = name();
    // Records the conf used under the core's name, beside its output.
    event.confs[core_name] = *conf_;
    // Earlier speeds and diagnostics of this core are discarded, so running it again replaces them
    // instead of adding to them.
    event.speed = TVX_Speed();
    event.diag_data.erase(core_name);
    const TVX_ACQ_Data& data = event.acq_data;
    // Both signals are zero-padded to n, a power of two at least the block length, before
    // correlating.
    const unsigned n = transform_length(data.samples());
    const uint32_t rate = data.sampling_rate();
    std::unique_ptr<TVX_ACQ_Data> diags;
    bool no_speed = true;

    for (const auto& [lane, sets] : parameters_) {
        for (const auto& [index, p] : sets) {
            // One set's failure, such as an advanced filter that savgol
            // refuses, costs that set alone: the event stays whole.
            try {
                const std::string prefix = "smp" + Convert::unsigned2str(lane + 1) + Convert::unsigned2str(index + 1);
                std::array<std::vector<float>, 2> s;
                std::array<std::vector<float>, 2> original, median;
                if (!sensor_signals(p, data, lane, speed_event_method, s))
                    continue;
                if (!p.digital) {
                    if (!reaches_trigger(s[0], p.trigger_above[0], p.trigger_below[0]) ||
                        !reaches_trigger(s[1], p.trigger_above[1], p.trigger_below[1]))
                        continue;
                    // The moving median is removed before the envelope, so the envelope works on
                    // the median-free signal.
                    for (unsigned k = 0; k < 2; ++k)
                        if (p.moving_average[k] != 0.0f)
                            subtract_moving_median(s[k], p.moving_average[k], rate, original[k], median[k]);
                    for (unsigned k = 0; k < 2; ++k)
                        if (p.subtract_envelope[k] != 0.0f)
                            subtract_envelope(s[k], p.trigger_below[k], data.samples(), lane, speed_event_method);
                }
                for (std::vector<float>& signal : s)
                    signal.resize(n, 0.0f);
                // The diagnostic block is made on the first set that gets this far, and only when
                // diagnostics are wanted.
                if (!diags && !no_diags_)
                    diags = std::make_unique<TVX_ACQ_Data>(rate, 0, 0, n, TVX_ACQ_Data::no_block_number);
                if (diags)
                    for (unsigned k = 0; k < 2; ++k)
                        add_channel(*diags, prefix + Convert::unsigned2str(k + 1), s[k]);
                if (!p.digital)
                    for (unsigned k = 0; k < 2; ++k)
                        if (p.advanced_filter[k])
                            s[k] = apply_advanced_filter(p.average1[k], p.average2[k], p.expected_speed,
                                                         p.average1_type[k], p.sg1_order[k], p.average2_type[k],
                                                         p.sg2_order[k], event, diags.get(), s[k],
                                                         prefix + Convert::unsigned2str(k + 1));
                Correlation r = correlation_speed(s[0], s[1], rate, p, lane, index + 1, 0, speed_event_method);
                if (diags) {
                    const size_t count = diags->analogue_count();
                    // Named after the two channels added last, which are the advanced filter's
                    // channels when SMP2's filter is on.
                    const std::string name = "x(" + diags->analogue_channel(count - 2).name() + "," +
                                             diags->analogue_channel(count - 1).name() + ")";
                    // An all-equal correlation has no range to scale to.
                    const float rc = range(r.c);
                    // Worked example: a correlation range of 50 and a largest signal range of 2
                    // give a scale of 0.04, so the shown correlation spans 2.
                    const float scale = rc == 0.0f ? 0.0f : std::max(range(s[0]), range(s[1])) / rc;
                    std::vector<float> shown(r.c);
                    for (float& value : shown)
                        value *= scale;
                    add_channel(*diags, name, shown);
                    if (!p.digital)
                        for (unsigned k = 0; k < 2; ++k)
                            if (p.moving_average[k] != 0.0f) {
                                add_channel(*diags, prefix + Convert::unsigned2str(k + 1) + "_orig", original[k]);
                                add_channel(*diags, prefix + Convert::unsigned2str(k + 1) + "_ma", median[k]);
                            }
                }
                // Only accepted speeds are stored, and any one of them on any lane is enough to
                // avoid the message below.
                if (r.accepted) {
                    event.speed.measurements(lane).insert(r.v);
                    no_speed = false;
                }
            } catch (const std::exception& e) {
                message(LM_ERROR, speed_event_method, e.what(), true);
            }
        }
        TVX_Speed::Lane& result = event.speed[lane];
        if (!result.second.empty()) {
            float sum = 0.0f;
            for (const float& v : result.second)
                sum += v;
            // The lane's speed is the mean of its accepted measurements; a lane without any keeps
            // its default.
            result.first = sum / static_cast<float>(result.second.size());
        }
    }
    if (diags)
        event.diag_data[core_name] = std::move(*diags);
    if (no_speed)
        message(LM_INFO, speed_event_method, "No speed on any lane", true);
    return 0;
}

// Makes this core available from the core factory under the type "speed".
TVX_REGISTER_CORE("speed", TVX_Speed_Core)
