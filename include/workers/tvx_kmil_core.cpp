/*
 * Fits an IL shape and axle loads to an event's bridge signal. Each event's configured channels
 * are averaged into one signal, the sample intervals holding axles on the bridge are found, and
 * each accepted interval is fitted by Powell minimisation of the squared difference between the
 * detrended signal and the summed per-axle IL contributions. load_conf reads the method flags,
 * per-lane default IL parameters and limits. process_tvu loads the confs and MP factors;
 * process_event then runs check_channels, find_on_bridge_intervals, compute_channel_factors,
 * compute_global_trend, and prepare_interval and fit_interval for each interval. funcs is the
 * objective Powell calls: it reads the interval state left in members, writes axle weights into
 * the event's vehicles, and can store diagnostic blocks in the event.
 */
#include "workers/tvx_kmil_core.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <stdexcept>
#include <utility>

#include "math/Powell.h"
#include "tvx/store/tvx_conf_keys.h"
#include "tvx/events/tvx_event.h"
#include "tvx/objects/tvx_text_objects.h"
#include "tvx/vehicles/tvx_vehicle.h"
#include "utils/convert.h"
#include "utils/vectorutils.h"
#include "workers/tvx_core_factory.h"

namespace {

// Method names used as the source of this core's messages.
const std::string kmil_m_load_conf = "TVX_KMIl_Core::load_conf()";
const std::string kmil_m_load_mp_factors = "TVX_KMIl_Core::load_mp_factors()";
const std::string kmil_m_process_event = "TVX_KMIl_Core::process_event()";
const std::string kmil_m_process_tvu = "TVX_KMIl_Core::process_tvu()";

// Vehicles below this subclass are cars.
constexpr uint32_t kmil_car_limit = 40;
// The IL sampling step passed to TVX_IL, in the same units as the boundaries; fit_interval also
// derives the resampling count from it.
constexpr float kmil_il_step = 0.01f;
// The default for the end derivatives when a lane section gives none.
constexpr float kmil_infinity = std::numeric_limits<float>::infinity();

std::string kmil_float(const float& value) { return Convert::float2str(value, 6); }

}  // namespace

TVX_KMIl_Core::~TVX_KMIl_Core() = default;

std::set<std::string> TVX_KMIl_Core::conf_files(const std::string& name)
{
    using namespace conf_keys;
    return {tvx_core::conf_file(name), FILE_MP_FACTORS_CONF, FILE_MP_TIME_FACTORS_CONF,
            FILE_VEHICLE_CLASSES_CONF};
}

// --- configuration ------------------------------------------------------------

int TVX_KMIl_Core::load_conf(const TVX_Conf& conf)
{
    using namespace conf_keys;
    // Reset first, so that any failure below leaves the core without a conf.
    conf_.reset();
    try {
        // No channel (nothing to average) or channel 0 (there is none
        // before the first) cannot be measured.
        channels_ = tvx_core::conf_channels(conf, GLOBAL, CHANNELS);

        autogroup_m_ = conf.getFloat(GLOBAL, AUTOGROUP_M, 0.0f);
        allow_unclassified_ = conf.getBool(GLOBAL, ALLOW_UNCLASSIFIED, false);

        // The default is 2, and any other value is refused. The 2 stays in the flags, and the
        // switch bits below are OR-ed onto it.
        method_flags_ = conf.getUnsigned(NUMERICAL, CALC_METHOD, 2u);
        interp_method_ = conf.getUnsigned(NUMERICAL, INTERP_METHOD, 1u);
        if (method_flags_ != 2) {
            message(LM_ERROR, kmil_m_load_conf,
                    "Equidistant calculation method is not supported since Engine v5.21.21", true);
            return -1;
        }
        // The only interpolation the fitted lines support.
        interp_method_ = 1;

        // Each of these boolean keys in the numerical section sets one TVX_IL flag bit.
        const std::pair<const std::string*, uint32_t> switches[] = {
            {&MODEL_PEAK, TVX_IL::model_peak},
            {&MODEL_PEAK_EDGE, TVX_IL::model_peak_edge},
            {&MODEL_SUPPORT_WIDTH, TVX_IL::model_support_width},
            {&MULTIPLE_SPLINES, TVX_IL::multiple_splines},
            {&OPTIMISE_LEFT_BOUNDARY_POSITION, TVX_IL::optimise_left_boundary_position},
            {&OPTIMISE_LEFT_SUPPORT_POSITIONS, TVX_IL::optimise_left_support_positions},
            {&OPTIMISE_PEAK_POSITION, TVX_IL::optimise_peak_position},
            {&OPTIMISE_PEAK_WIDTH, TVX_IL::optimise_peak_width},
            {&OPTIMISE_PEAK_HEIGHT, TVX_IL::optimise_peak_height},
            {&OPTIMISE_RIGHT_SUPPORT_POSITIONS, TVX_IL::optimise_right_support_positions},
            {&OPTIMISE_RIGHT_BOUNDARY_POSITION, TVX_IL::optimise_right_boundary_position},
        };
        for (const auto& [key, bit] : switches)
            if (conf.getBool(NUMERICAL, *key, false))
                method_flags_ |= bit;
        // With a modelled peak whose width or height is optimised, a lane may leave its
        // optimisation points empty.
        const bool peak_free = (method_flags_ & TVX_IL::model_peak) &&
                               (method_flags_ & (TVX_IL::optimise_peak_width | TVX_IL::optimise_peak_height));

        // One parameter set is read per section that matches the default-IL-lane pattern.
        for (const std::string& section : conf.sections()) {
            if (!Convert::match(section, RE_DEFAULT_IL_LANEN))
                continue;
            // A missing or invalid support list reads as an empty set.
            const auto float_set = [&](const std::string& key) {
                try {
                    return conf.getFloatSet(section, key);
                } catch (const std::exception&) {
                    return std::set<float>();
                }
            };
            TVX_KMIl_Core_Parameters p;
            // required_float throws Missing_Value, and the outer catch turns that into -1.
            p.left_boundary_m = tvx_core::required_float(conf, section, LEFT_BOUNDARY_M);
            p.left_support_positions_m = float_set(LEFT_SUPPORT_POSITIONS_M);
            p.peak_position_m = conf.getFloat(section, PEAK_POSITION_M, 0.0f);
            p.right_support_positions_m = float_set(RIGHT_SUPPORT_POSITIONS_M);
            p.right_boundary_m = tvx_core::required_float(conf, section, RIGHT_BOUNDARY_M);
            try {
                p.opt_points = conf.getFloatVector(section, OPT_POINTS);
            } catch (const std::exception&) {
                p.opt_points.clear();
            }
            if (p.opt_points.empty() && !peak_free)
                throw tvx_core::Missing_Value(section, OPT_POINTS);
            p.left_derivative = conf.getFloat(section, LEFT_DERIVATIVE, kmil_infinity);
            p.right_derivative = conf.getFloat(section, RIGHT_DERIVATIVE, kmil_infinity);

            // The lane number is parsed from the first digit of the section name on; a section
            // numbered 2 fills key 1.
            const std::string digits = section.substr(section.find_first_of("0123456789"));
            unsigned long number = 0;
            try {
                number = std::stoul(digits);
            } catch (const std::exception&) {
                // An unparsable number becomes the largest value, which the range check below
                // refuses wherever unsigned long is wider than 32 bits.
                number = std::numeric_limits<unsigned long>::max();
            }
            if (number > std::numeric_limits<uint32_t>::max()) {
                message(LM_ERROR, kmil_m_load_conf, "Invalid section name '" + section + "' in conf",
                        true);
                return -1;
            }
            // Lane 0 wraps to a lane no vehicle carries.
            default_ils_[static_cast<uint32_t>(number) - 1u] = p;
        }

        min_amplitude_v_ = tvx_core::required_float(conf, GLOBAL, MIN_AMPLITUDE_V);
        try {
            axle_groups_ = conf.getStringSet(GLOBAL, AXLE_GROUPS);
        } catch (const std::exception&) {
            axle_groups_.clear();
        }
        // Half the bridge thickness, or 0 when it is not given.
        half_thickness_ = conf.getFloat(BRIDGE, THICKNESS_M, 0.0f) * 0.5f;
        allow_cars_ = conf.getBool(GLOBAL, ALLOW_CARS, false);
        iteration_diags_ = conf.getBool(NUMERICAL, ITERATION_DIAGS, false);
        // A percentage turned into a fraction; 0 switches off the trend-delta check in
        // window_levels.
        max_trend_delta_ = conf.getFloat(GLOBAL, SUBTRACT_LINEAR_TREND_MAX_DELTA_PCT, 0.0f) * 0.01f;
        subtract_local_linear_trend_enabled_ =
            conf.getBool(GLOBAL, SUBTRACT_LOCAL_LINEAR_TREND_ENABLED, false);
        if (subtract_local_linear_trend_enabled_)
            subtract_local_linear_trend_s_ = tvx_core::required_float(conf, GLOBAL, SUBTRACT_LOCAL_LINEAR_TREND_S);
        subtract_global_linear_trend_enabled_ =
            conf.getBool(GLOBAL, SUBTRACT_GLOBAL_LINEAR_TREND_ENABLED, false);
        if (subtract_global_linear_trend_enabled_)
            subtract_global_linear_trend_s_ = tvx_core::required_float(conf, GLOBAL, SUBTRACT_GLOBAL_LINEAR_TREND_S);
        dump_unused_events_ = conf.getBool(GLOBAL, DUMP_UNUSED_EVENTS, false);
        // The conf lane counts from 1, and the stored one from 0. The default 0 becomes -1, which
        // prepare_interval treats as any lane.
        lane_ = static_cast<int>(conf.getUnsigned(GLOBAL, LANE, 0u)) - 1;
        allow_MP_ = conf.getBool(GLOBAL, ALLOW_MP, false);
        chisqr_ftol_ = conf.getFloat(NUMERICAL, CHISQR_FTOL, 0.01f);
        linmin_ftol_ = conf.getFloat(NUMERICAL, LINMIN_FTOL, 0.01f);

        optimise_axle_distance_ = conf.getBool(NUMERICAL, OPTIMISE_AXLE_DISTANCE, false);
        // Axle-distance optimisation wins over MP events, and MP is switched off with a notice.
        if (optimise_axle_distance_ && allow_MP_) {
            message(LM_NOTICE, kmil_m_load_conf,
                    "Cannot optimise axle distance in MP events, will switch off '" + ALLOW_MP + "'",
                    false);
            allow_MP_ = false;
        }
        fixed_axle_weight_ratio_ = conf.getBool(GLOBAL, FIXED_AXLE_WEIGHT_RATIO, false);
        if (fixed_axle_weight_ratio_) {
            // The ratio is only usable when it was read and adds up to something other than 0,
            // because funcs divides by that sum.
            bool usable = true;
            try {
                axle_weight_ratio_ = conf.getFloatVector(GLOBAL, AXLE_WEIGHT_RATIO);
                float sum = 0.0f;
                for (const float& r : axle_weight_ratio_)
                    sum += r;
                usable = sum != 0.0f;
            } catch (const std::exception&) {
                usable = false;
            }
            if (!usable) {
                message(LM_NOTICE, kmil_m_load_conf,
                        tvx_core::missing_value(GLOBAL, AXLE_WEIGHT_RATIO) + ", will not fix axle weight ratio",
                        false);
                fixed_axle_weight_ratio_ = false;
            }
        }
        if (fixed_axle_weight_ratio_ && allow_MP_) {
            message(LM_NOTICE, kmil_m_load_conf,
                    "Cannot use fixed axle weight ratio in MP events, will switch off '" + ALLOW_MP + "'",
                    false);
            allow_MP_ = false;
        }
        // fit_interval reads this as: 0 saves the IL object, 1 writes a text line, 2 does both.
        write_text_file_ = conf.getUnsigned(GLOBAL, WRITE_TEXT_FILE, 0u);
        iso_timestamp_ = conf.getBool(GLOBAL, ISO_TIMESTAMP, true);
    } catch (const tvx_core::Missing_Value& missing) {
        message(LM_ERROR, kmil_m_load_conf, missing.text(), true);
        return -1;
    }
    // Kept only when everything above was read; process_event copies it into each event under the
    // core's name.
    conf_ = std::make_unique<TVX_Conf>(conf);
    return 0;
}

int TVX_KMIl_Core::load_vehicle_classes(const TVX_Conf& conf)
{
    vehicle_classes_ = read_vehicle_classes(conf);
    return vehicle_classes_ ? 0 : -1;
}

void TVX_KMIl_Core::load_mp_factors(const TVX_Conf& conf)
{
    // The table keeps what its reader stored before the failure.
    try {
        // A failing factors conf is only noted, and the fit runs on whatever factors were stored.
        mp_factors_.load_conf(conf);
    } catch (const std::exception&) {
        message(LM_INFO, kmil_m_load_mp_factors, "Problems in conf, will not use MP factors", false);
    }
}

// --- unit of work -------------------------------------------------------------

int TVX_KMIl_Core::process_tvu()
{
    using namespace conf_keys;
    // A false return leaves nothing to do for this unit; the loaders' results are dropped.
    if (!load_unit_confs([this](const TVX_Conf& c) { load_conf(c); },
                         [this](const TVX_Conf& c) { load_vehicle_classes(c); }))
        return 0;
    // The time factors are not read: every time factor stays 1.  Classes
    // and channel factors do not read each other.
    for (const TVX_Conf* c : confs_named(FILE_MP_FACTORS_CONF))
        load_mp_factors(*c);
    auto* event = data_as<TVX_Event>();
    // Data that is not an event is ignored.
    if (!event)
        return 0;
    if (!configured())
        return conf_not_loaded(kmil_m_process_tvu);

    int result = 0;
    try {
        // An exception in the fit is reported as an error and the unit is left as it is.
        result = process_event();
    } catch (const std::exception& e) {
        message(LM_ERROR, kmil_m_process_tvu, e.what(), true);
        return 0;
    }
    // process_event returns how many ILs it produced. A used event returns that count and keeps
    // its data; an event that gives none is either announced for dumping or has its data objects
    // deleted.
    if (result != 0)
        return result;
    const std::string file = tvx_core::file_name(*event);
    if (dump_unused_events_) {
        message(LM_INFO, kmil_m_process_tvu, "Dumping " + file, true);
    } else {
        message(LM_INFO, kmil_m_process_tvu, "Discarding " + file, false);
        // The unit keeps the event's file name after its data is gone.
        tvu()->set_file_name(file);
        tvu()->delete_objects("data");
    }
    return 0;
}

// --- event preparation --------------------------------------------------------

int TVX_KMIl_Core::process_event()
{
    // All the helpers below work on this member.
    event_ = data_as<TVX_Event>();
    const std::string n = name();
    // Removes diagnostic blocks left by earlier runs whose key matches the core's name.
    for (auto it = event_->diag_data.begin(); it != event_->diag_data.end();)
        it = Convert::match(it->first, n) ? event_->diag_data.erase(it) : std::next(it);
    event_->confs[n] = *conf_;
    trend_exceeded_ = false;

    if (!check_channels())
        return 0;
    // Weighed vehicles are preferred when there are any. vehicles_ points into the event, so the
    // weights funcs writes end up in those vehicles.
    vehicles_ = event_->weighed_vehicles.empty() ? &event_->detected_vehicles
                                                 : &event_->weighed_vehicles;
    rate_ = event_->acq_data.sampling_rate();
    n_samples_ = event_->acq_data.samples();
    // False only when some vehicle's lane has no default IL parameters.
    if (!find_on_bridge_intervals())
        return 0;
    compute_channel_factors();

    // The averaged signal over the channels (all usable by now), and its
    // range with 0 inside it.
    signal_.assign(n_samples_, 0.0f);
    const float share = 1.0f / static_cast<float>(channels_.size());
    for (const unsigned c : channels_) {
        const TVX_ACQ_Analogue_Data& ch = event_->acq_data.analogue_channel(c);
        const float offset = ch.value_in_map(0);
        const float factor = channel_factors_[c];
        const size_t m = std::min<size_t>(n_samples_, ch.size());
        for (size_t i = 0; i < m; ++i)
            signal_[i] += (ch[i] - offset) * factor;
    }
    // hi and lo start at 0, so the range always spans 0. Example: a signal from 0.2 to 0.5 gives a
    // range of 0.5, and one from -0.1 to 0.5 gives 0.6.
    float hi = 0.0f;
    float lo = 0.0f;
    for (float& s : signal_) {
        s *= share;
        hi = std::max(hi, s);
        lo = std::min(lo, s);
    }
    range_ = hi - lo;
    compute_global_trend();

    // Counts the intervals that produced an IL.
    int lines = 0;
    interval_index_ = 0;
    first_final_diagnostics_ = true;
    for (unsigned k = 0; k < on_bridge_intervals_.size(); ++k) {
        interval_index_ = k;
        // prepare_interval writes its own notes when it declines an interval.
        if (!prepare_interval(k))
            continue;
        const int fitted = fit_interval(k);
        if (fitted < 0)
            // Lines of earlier intervals are already with the caller: the
            // event counts as used.
            return lines;
        lines += fitted;
    }
    // Set past the last interval once all are done.
    interval_index_ = on_bridge_intervals_.size();
    if (trend_exceeded_)
        message(LM_INFO, kmil_m_process_event, "One or more subtract linear trend max deltas exceeded",
                false);
    return lines;
}

bool TVX_KMIl_Core::check_channels()
{
    // analogue_channel throws for a channel the event lacks, which is reported as an error; an
    // unusable channel only gets a notice.
    try {
        for (const unsigned c : channels_)
            if (!event_->acq_data.analogue_channel(c).usable(true)) {
                message(LM_NOTICE, kmil_m_process_event,
                        "IL calculation not allowed with invalid data or missing offset", false);
                return false;
            }
    } catch (const std::exception&) {
        message(LM_ERROR, kmil_m_process_event, "Invalid channel(s) specified in conf", true);
        return false;
    }
    return true;
}

bool TVX_KMIl_Core::find_on_bridge_intervals()
{
    on_bridge_intervals_ = Intervals<float>();
    const float fs = static_cast<float>(rate_);
    for (const TVX_Vehicle& v : *vehicles_) {
        // Negative lanes turn into very large keys and are reported as missing.
        const auto it = default_ils_.find(static_cast<unsigned>(v.lane));
        if (it == default_ils_.end()) {
            message(LM_ERROR, kmil_m_process_event,
                    "Missing default IL parameters for lane " + std::to_string(int64_t{v.lane} + 1),
                    true);
            return false;
        }
        // Without speed a vehicle has no extent in samples; its axles are
        // refused where another vehicle's interval holds them.
        if (v.v == 0.0f)
            continue;
        const TVX_KMIl_Core_Parameters& p = it->second;
        // When a boundary position is optimised, it is widened by 1 m so the fit has room to move
        // it.
        const float left = p.left_boundary_m -
                           ((method_flags_ & TVX_IL::optimise_left_boundary_position) ? 1.0f : 0.0f);
        const float right = p.right_boundary_m +
                            ((method_flags_ & TVX_IL::optimise_right_boundary_position) ? 1.0f : 0.0f);
        // Metres become samples as distance divided by speed, times rate. Example: boundaries at
        // -5 m and 30 m, 20 m/s and 1000 Hz give x -250 and y 1500. The min and max below order
        // them for either direction of travel.
        const float x = left / v.v * fs;
        const float y = right / v.v * fs;
        for (const TVX_Axle& axle : v.axles) {
            const float a = axle.reference_position();
            on_bridge_intervals_.insert(Intrvl<float>(std::min(a + x, a + y), std::max(a + x, a + y)));
        }
    }
    // Clipped to the event's samples.
    on_bridge_intervals_.clip(Intrvl<float>(0.0f, static_cast<float>(n_samples_)));
    return true;
}

void TVX_KMIl_Core::compute_channel_factors()
{
    // channels_ is a set, so rbegin is the highest channel, and that sizes the factor vector;
    // channels not in the conf keep 1.
    const unsigned m = *channels_.rbegin();
    channel_factors_.assign(m + 1, 1.0f);
    // The time factors are asked for only when there are any, so that an
    // event without time entries needs none.
    const bool timed = !mp_time_factors_.factors.empty();
    const Timestamp when = timed ? event_->acq_data.timestamp() : Timestamp();
    for (const unsigned c : channels_)
        channel_factors_[c] = mp_factors_.factor(c) * (timed ? mp_time_factors_.factor(c, when) : 1.0f);
}

TVX_Interpolating_Vector TVX_KMIl_Core::trend_line(const float& y1, const float& x1, const float& y2,
                                                   const float& x2) const
{
    // The line's two values are placed at the ends of the span clipped to the event. Example:
    // windows centred at 50 and 950 give a line from 50 to 950 that runs from y1 to y2.
    Intrvl<float> span(x1, x2);
    span.intersect(Intrvl<float>(0.0f, static_cast<float>(n_samples_)));
    // Both windows centred alike give a level line.
    if (!(span.length() > 0.0f))
        return TVX_Interpolating_Vector({y1, y1}, 1.0f, span.l());
    return TVX_Interpolating_Vector({y1, y2}, span.length(), span.l());
}

float TVX_KMIl_Core::trend_at(TVX_Interpolating_Vector& line, const float& x) const
{
    return line.y(x, true);
}

std::vector<float> TVX_KMIl_Core::window_levels(const Intrvl<float>& w1, const Intrvl<float>& w2,
                                                TVX_Interpolating_Vector* baseline)
{
    std::pair<float, float> ranges;
    // ranges receives the spread of each window, which is tested below.
    std::vector<float> levels =
        event_->acq_data.window_levels(channels_, w1, w2, channel_factors_, ranges, nullptr, baseline);
    // Always two levels, so callers may index both.
    levels.resize(2, 0.0f);
    if (max_trend_delta_ != 0.0f) {
        // A window spreading more than the given fraction of the signal range gets level 0.
        // Example: with 0.1 and a range of 0.6, a spread above 0.06 is dropped and flagged.
        if (ranges.first > max_trend_delta_ * range_) {
            levels[0] = 0.0f;
            trend_exceeded_ = true;
        }
        if (ranges.second > max_trend_delta_ * range_) {
            levels[1] = 0.0f;
            trend_exceeded_ = true;
        }
    }
    return levels;
}

void TVX_KMIl_Core::compute_global_trend()
{
    const float n = static_cast<float>(n_samples_);
    // Needs both the switch and a positive length.
    global_trend_on_ = subtract_global_linear_trend_enabled_ && subtract_global_linear_trend_s_ > 0.0f;
    if (!global_trend_on_) {
        // When off, the trend is a flat zero line over the event, so subtracting it changes
        // nothing.
        global_trend_ = TVX_Interpolating_Vector({0.0f, 0.0f}, n > 0.0f ? n : 1.0f, 0.0f);
        return;
    }
    // Window length in samples: 1000 Hz times 0.5 s gives the first and last 500 samples.
    const float t = static_cast<float>(rate_) * subtract_global_linear_trend_s_;
    const Intrvl<float> whole(0.0f, n);
    const Intrvl<float> w1 = Intrvl<float>::intersection(Intrvl<float>(0.0f, t), whole);
    const Intrvl<float> w2 = Intrvl<float>::intersection(Intrvl<float>(std::max(n - t, 0.0f), n), whole);
    const std::vector<float> levels = window_levels(w1, w2, nullptr);
    global_trend_ = trend_line(levels[0], w1.centre(), levels[1], w2.centre());
}

TVX_Axle& TVX_KMIl_Core::axle_of(const Axle_Ref& ref) const
{
    return (*vehicles_)[ref.vehicle].axles[ref.axle];
}

const TVX_Vehicle& TVX_KMIl_Core::vehicle_of(const Axle_Ref& ref) const
{
    return (*vehicles_)[ref.vehicle];
}

bool TVX_KMIl_Core::prepare_interval(const unsigned& k)
{
    // The interval is in samples.
    const Intrvl<float> interval = on_bridge_intervals_[k];
    const std::string number = std::to_string(k + 1);
    const auto note = [&](const std::string& text) {
        message(LM_INFO, kmil_m_process_tvu, text + number, false);
    };
    // Keyed by position, vehicle and axle, so that two axles within one
    // sample are both kept.
    std::map<std::tuple<int64_t, size_t, size_t>, Axle_Ref> axles;
    interval_lanes_.clear();
    interval_vehicles_.clear();
    interval_axle_groups_.clear();
    bool rejected = false;
    // Vehicles of this subclass count as unclassified.
    const uint32_t unclassified = vehicle_classes_->unclassified_subclass();
    for (size_t vi = 0; vi < vehicles_->size(); ++vi) {
        const TVX_Vehicle& v = (*vehicles_)[vi];
        for (size_t ai = 0; ai < v.axles.size(); ++ai) {
            const float a = v.axles[ai].reference_position();
            // Only axles whose reference position lies inside the interval, ends included, take
            // part.
            if (!(interval.l() <= a && a <= interval.r()))
                continue;
            axles[{static_cast<int64_t>(a), vi, ai}] = Axle_Ref{vi, ai};
            if (!axle_groups_.empty() && axle_groups_.count(v.axle_groups) == 0) {
                note("Invalid axle groups in interval ");
                rejected = true;
                // The first three checks stop only this vehicle's axle loop. The car and lane
                // checks just mark the rejection, so each later axle repeats their note.
                break;
            }
            if (v.subclass == unclassified && !allow_unclassified_) {
                note("Unclassified vehicle in interval ");
                rejected = true;
                break;
            }
            if (v.v == 0.0f) {
                note("Vehicle without speed in interval ");
                rejected = true;
                break;
            }
            if (!allow_cars_ && v.subclass < kmil_car_limit) {
                note("Cars not allowed in interval ");
                rejected = true;
            }
            if (lane_ >= 0 && v.lane != lane_) {
                note("Wrong lane in interval ");
                rejected = true;
            }
            // The axle groups of the last accepted vehicle go into the text line.
            interval_axle_groups_ = v.axle_groups;
            interval_lanes_.insert(v.lane);
            interval_vehicles_.insert(vi);
        }
    }
    if (rejected || axles.empty())
        return false;
    // More than one vehicle or lane makes an MP interval, which needs allow_MP_.
    if ((interval_lanes_.size() > 1 || interval_vehicles_.size() > 1) && !allow_MP_) {
        note("MP not allowed in interval ");
        return false;
    }

    // Axles further apart than the grouping distance start a new group.
    const float fs = static_cast<float>(rate_);
    interval_groups_.clear();
    Group open;
    int64_t previous = 0;
    for (const auto& [key, ref] : axles) {
        const int64_t position = std::get<0>(key);
        if (!open.empty()) {
            const float spacing =
                std::fabs(vehicle_of(ref).v) * static_cast<float>(position - previous) / fs;
            if (spacing > autogroup_m_) {
                interval_groups_.push_back(open);
                open.clear();
            }
        }
        open.push_back(ref);
        previous = position;
    }
    interval_groups_.push_back(open);
    // funcs uses this count to seed the load shares.
    interval_axles_ = axles.size();

    // Local trend from windows beside the interval, clear of its neighbours.
    const float n = static_cast<float>(n_samples_);
    TVX_Interpolating_Vector local({0.0f, 0.0f}, n > 0.0f ? n : 1.0f, 0.0f);
    if (subtract_local_linear_trend_enabled_ && subtract_local_linear_trend_s_ > 0.0f) {
        const float t = fs * subtract_local_linear_trend_s_;
        Intrvl<float> left;
        // Starts with the window before interval k and, while it overlaps the interval before,
        // moves on to the window before that one. The window ends clear of neighbours or before
        // the first interval.
        for (unsigned j = k + 1; j-- > 0;) {
            const Intrvl<float> in = on_bridge_intervals_[j];
            left = Intrvl<float>(std::max(in.l() - t, 0.0f), std::max(in.l(), 0.0f));
            if (j == 0 || !left.overlaps(on_bridge_intervals_[j - 1]))
                break;
        }
        Intrvl<float> right;
        // Mirrors the left search, moving to later intervals.
        const unsigned last = on_bridge_intervals_.size() - 1;
        for (unsigned j = k; j <= last; ++j) {
            const Intrvl<float> in = on_bridge_intervals_[j];
            right = Intrvl<float>(std::min(in.r(), n), std::min(in.r() + t, n));
            if (j == last || !right.overlaps(on_bridge_intervals_[j + 1]))
                break;
        }
        // The local levels are measured with the global trend already subtracted.
        const std::vector<float> levels = window_levels(left, right, &global_trend_);
        local = trend_line(levels[0], left.centre(), levels[1], right.centre());
    }

    interval_x_.clear();
    interval_signal_.clear();
    // Bounded as well: far out, adding 1 to a float no longer moves it.
    const size_t most = static_cast<size_t>(interval.length()) + 2;
    // One point per sample from the left end, reading the signal at the truncated index and 0
    // beyond its end.
    for (float x = interval.l(); x < interval.r() && interval_x_.size() < most; x += 1.0f) {
        const size_t i = static_cast<size_t>(x);
        const float s = i < signal_.size() ? signal_[i] : 0.0f;
        interval_x_.push_back(x);
        // Both trends are removed, so the fit sees only the part that belongs to the interval.
        interval_signal_.push_back(s - trend_at(global_trend_, x) - trend_at(local, x));
    }
    const float top = vector_max(interval_signal_);
    // An interval whose peak is below the minimum amplitude is skipped.
    if (interval_signal_.empty() || top < min_amplitude_v_) {
        message(LM_INFO, kmil_m_process_tvu,
                "Insufficient signal in interval " + number + ", " + kmil_float(top) + " < " +
                    kmil_float(min_amplitude_v_),
                false);
        return false;
    }
    return true;
}

// --- fit ----------------------------------------------------------------------

int TVX_KMIl_Core::fit_interval(const unsigned& k)
{
    // The lowest lane of the interval decides which defaults are used, including for MP intervals.
    const TVX_KMIl_Core_Parameters& p = default_ils_.at(static_cast<unsigned>(*interval_lanes_.begin()));
    current_il_ = std::make_unique<TVX_IL>(
        p.left_boundary_m, p.left_support_positions_m, p.peak_position_m,
        p.right_support_positions_m, p.right_boundary_m, kmil_il_step, half_thickness_,
        method_flags_, interp_method_, p.left_derivative, p.right_derivative);
    // Only each parameter's first member is used below, as the starting value.
    const std::vector<TVX_IL::Parameter> parameters =
        current_il_->knot_parameters(method_flags_, p.opt_points);

    const size_t groups = interval_groups_.size();
    const TVX_Vehicle& first_vehicle = vehicle_of(interval_groups_.front().front());
    // The fixed ratio is used only when its length matches the first vehicle's axle count.
    fixed_ratio_in_use_ =
        fixed_axle_weight_ratio_ && axle_weight_ratio_.size() == first_vehicle.axles.size();
    // Layout of P: P[0] is squared by funcs into the total load, so the load cannot go negative.
    // Then come one share per group but the last, mapped from (0, 1) and seeded at 1 / axles, then
    // the IL shape values, then an optional stretch mapped from (-2, 2) and seeded at 0.
    std::vector<float> P{1.0f};
    if (!fixed_ratio_in_use_)
        for (size_t g = 0; g + 1 < groups; ++g)
            P.push_back(Convert::from_interval(1.0f / static_cast<float>(interval_axles_),
                                               Intrvl<float>(0.0f, 1.0f)));
    for (const TVX_IL::Parameter& parameter : parameters)
        P.push_back(parameter.first);
    if (optimise_axle_distance_)
        P.push_back(Convert::from_interval(0.0f, Intrvl<float>(-2.0f, 2.0f)));

    // The identity matrix gives the first search direction along each parameter.
    std::vector<std::vector<float>> xi(P.size(), std::vector<float>(P.size(), 0.0f));
    for (size_t i = 0; i < P.size(); ++i)
        xi[i][i] = 1.0f;
    evaluation_count_ = 0;
    final_evaluation_ = false;
    try {
        int iterations = 0;
        float minimum = 0.0f;
        // Powell calls funcs on this core. An exception ends the interval with -1, which also
        // stops process_event.
        Powell<TVX_KMIl_Core>().powell(this, P, xi, chisqr_ftol_, linmin_ftol_, iterations, minimum,
                                       false);
    } catch (const std::exception& e) {
        message(LM_ERROR, kmil_m_process_event, std::string("Error in calculation: ") + e.what(), true);
        return -1;
    }
    final_evaluation_ = true;
    // One more call at the minimum, with index -1, writes the final weights and diagnostics.
    funcs(P, -1);

    // Unit area over the main span, between the innermost supports.
    const float a = p.left_support_positions_m.empty() ? p.left_boundary_m
                                                         : *p.left_support_positions_m.rbegin();
    const float b = p.right_support_positions_m.empty() ? p.right_boundary_m
                                                          : *p.right_support_positions_m.begin();
    // Example: a 35-unit span at step 0.01 gives 3502 points.
    current_il_->resample(
        static_cast<unsigned>((p.right_boundary_m - p.left_boundary_m) / kmil_il_step + 2.0f));
    const float norm = current_il_->integral(true, Intrvl<float>(a, b));
    // Also refuses a NaN norm.
    if (!(norm > 0.0f)) {
        message(LM_NOTICE, kmil_m_process_event, "Negative IL norm, IL not normalised", false);
        return -1;
    }
    current_il_->normalise(1.0f, true, Intrvl<float>(a, b));

    // The set keeps each vehicle once and copies it after its weights were scaled.
    std::set<TVX_Vehicle> vehicles;
    for (const Group& group : interval_groups_)
        for (const Axle_Ref& ref : group) {
            // Scaling each weight by the norm keeps weight times IL as fitted once the IL is
            // scaled to unit area.
            axle_of(ref).basic_weight *= norm;
        }
    for (const Group& group : interval_groups_)
        for (const Axle_Ref& ref : group)
            vehicles.insert(vehicle_of(ref));
    current_il_->set_timestamp(event_->timestamp());
    current_il_->set_interval(k);
    current_il_->set_vehicles(std::vector<TVX_Vehicle>(vehicles.begin(), vehicles.end()));
    std::set<int32_t> lanes;
    for (const TVX_Vehicle& v : vehicles)
        lanes.insert(v.lane);
    // The lane is set only when every vehicle shares it.
    if (lanes.size() == 1)
        current_il_->set_lane(*lanes.begin());

    if (write_text_file_ == 1 || write_text_file_ == 2) {
        // The fields are the label, a separator, the axle groups, six temperature readings, the
        // speed (0 for more than one vehicle) and the IL ordinates, joined by tabs.
        std::string line = current_il_->label(iso_timestamp_) + (iso_timestamp_ ? "\t" : ",") +
                           interval_axle_groups_ + "\t";
        const TVX_Temp_And_Volt& readings = event_->acq_data.temp_and_volt();
        for (const char* t : {"T1", "T2", "T3", "T4", "T5", "Ti"})
            line += kmil_float(readings.temp(t)) + "\t";
        const std::vector<TVX_Vehicle>& used = current_il_->vehicles();
        line += (used.size() == 1 ? kmil_float(used.begin()->v) : std::string("0")) + "\t";
        line += join(current_il_->ordinate_values(), "\t");
        auto* text = new TVX_TXT(line);
        text->set_file_name("IL");
        (*tvu())["append_lines"].push_back(text);
    }
    if (write_text_file_ == 0 || write_text_file_ == 2)
        (*tvu())["save"].push_back(current_il_.release());
    return 1;
}

std::unique_ptr<TVX_ACQ_Data> TVX_KMIl_Core::new_diag_block(const bool& final_block) const
{
    const size_t groups = interval_groups_.size();
    const size_t gt = global_trend_on_ ? 1 : 0;
    // Channel layout: 0 signal, then the signal without the global trend when that is on, then
    // diff, then this interval's signal and sum, then one channel per group.
    auto block = std::make_unique<TVX_ACQ_Data>(rate_, groups + 4 + gt, 2, n_samples_,
                                                TVX_ACQ_Data::no_block_number);
    block->set_timestamps(event_->acq_data.timestamps());
    block->analogue_channel(0).v(signal_);
    block->analogue_channel(0).set_name("sig");
    block->analogue_channel(0).set_label("signal");
    if (gt) {
        std::vector<float> flat(signal_);
        TVX_Interpolating_Vector trend(global_trend_);
        for (size_t i = 0; i < flat.size(); ++i)
            flat[i] -= trend.y(static_cast<float>(i), true);
        block->analogue_channel(1).v(flat);
        block->analogue_channel(1).set_name("sig'");
        block->analogue_channel(1).set_label("Sum of all signals without global linear trend");
    }
    block->analogue_channel(1 + gt).set_name("diff");
    block->analogue_channel(1 + gt).set_label("difference between signal and ILs");
    const size_t b = 2 + gt;
    if (final_block) {
        block->analogue_channel(b).set_name("1sig");
        block->analogue_channel(b).set_label("signal for IL1");
        block->analogue_channel(b + 1).set_name("1sum");
        block->analogue_channel(b + 1).set_label("sum of ILs for IL1");
    } else {
        for (const size_t c : {b, b + 1}) {
            block->analogue_channel(c).set_name("sum");
            block->analogue_channel(c).set_label("sum of ILs");
        }
    }
    block->digital_channel(0).set_name("on");
    block->digital_channel(0).set_description("on bridge");
    block->digital_channel(1).set_name("ax");
    block->digital_channel(1).set_description("axles used");
    return block;
}

// Example: in the final evaluation of interval 2, group 3 of two axles is named "2gr3".
std::string TVX_KMIl_Core::group_channel_name(const size_t& g) const
{
    const std::string prefix = final_evaluation_ ? std::to_string(interval_index_ + 1) : std::string();
    return prefix + (interval_groups_[g].size() == 1 ? "ax" : "gr") + std::to_string(g + 1);
}

float TVX_KMIl_Core::funcs(const std::vector<float>& p, const int& index)
{
    const size_t groups = interval_groups_.size();
    const bool gt = global_trend_on_;
    // Without an event (benchmark set-up) there is nowhere to keep a block.
    const bool diags = event_ && ((iteration_diags_ && !final_evaluation_) ||
                                  (final_evaluation_ && first_final_diagnostics_));
    std::unique_ptr<TVX_ACQ_Data> own_block;
    TVX_ACQ_Data* block = nullptr;
    size_t b = 2 + (gt ? 1 : 0);
    const size_t d = 1 + (gt ? 1 : 0);
    if (diags) {
        own_block = new_diag_block(final_evaluation_);
        block = own_block.get();
    } else if (final_evaluation_ && event_) {
        block = &event_->diag_data[name()];
        // The returned index of the first new channel replaces b; the groups' channels follow at b
        // + 2.
        b = block->add_analogue_channels(groups + 2);
        const std::string k1 = std::to_string(interval_index_ + 1);
        block->analogue_channel(b).set_name("sig" + k1);
        block->analogue_channel(b).set_label("signal for IL" + k1);
        block->analogue_channel(b + 1).set_name("sum" + k1);
        block->analogue_channel(b + 1).set_label("sum of ILs for IL" + k1);
    }
    if (block && !interval_x_.empty())
        block->digital_channel(0).intervals().insert(
            Intrvl<float>(interval_x_.front(), interval_x_.back()));

    // Loads.
    const double w_total = static_cast<double>(p[0]) * p[0];
    size_t next = 1;
    if (fixed_ratio_in_use_) {
        // Example: ratio {1, 3} with a total of 8 gives weights 2 and 6.
        TVX_Vehicle& v = (*vehicles_)[interval_groups_.front().front().vehicle];
        float sum = 0.0f;
        for (const float& r : axle_weight_ratio_)
            sum += r;
        for (size_t j = 0; j < v.axles.size(); ++j)
            v.axles[j].basic_weight = static_cast<float>(w_total * axle_weight_ratio_[j] / sum);
    } else {
        // Each group but the last gets a share in (0, 1) per axle, and the last group's axles
        // split what remains. Example: group sizes 2 and 1 with r 0.3 give shared 0.6, so the last
        // axle gets 0.4.
        double shared = 0.0;
        for (size_t g = 0; g < groups; ++g) {
            double r = 0.0;
            if (g + 1 < groups) {
                r = Convert::to_interval(p[next++], Intrvl<float>(0.0f, 1.0f));
                shared += static_cast<double>(interval_groups_[g].size()) * r;
            } else {
                r = (1.0 - shared) / static_cast<double>(interval_groups_[g].size());
            }
            for (const Axle_Ref& ref : interval_groups_[g])
                axle_of(ref).basic_weight = static_cast<float>(w_total * r);
        }
    }

    // Shape.
    const size_t k_count = current_il_->n_parameters();
    il_values_.assign(p.begin() + static_cast<std::ptrdiff_t>(next),
                      p.begin() + static_cast<std::ptrdiff_t>(next + k_count));
    current_il_->apply_parameters(il_values_);
    // The offset grows linearly from 0 at the first axle to the stretch at the last, in IL
    // coordinates.
    const float stretch =
        optimise_axle_distance_ ? Convert::to_interval(p.back(), Intrvl<float>(-2.0f, 2.0f)) : 0.0f;

    const Axle_Ref& first_ref = interval_groups_.front().front();
    const Axle_Ref& last_ref = interval_groups_.back().back();
    const float a_first = axle_of(first_ref).reference_position();
    const float a_last = axle_of(last_ref).reference_position();
    const float fs = static_cast<float>(rate_);

    // The distance of each axle from the sample position, set up once per
    // evaluation.
    axle_terms_.clear();
    for (const Group& group : interval_groups_)
        for (const Axle_Ref& ref : group) {
            const TVX_Axle& axle = axle_of(ref);
            const float a = axle.reference_position();
            const float per_sample = vehicle_of(ref).v / fs;
            const float offset =
                a_last != a_first ? stretch * (a - a_first) / (a_last - a_first) : 0.0f;
            axle_terms_.push_back(Axle_Term{a, per_sample, offset, axle.basic_weight});
        }

    double chisq = 0.0;
    group_sums_.assign(groups, 0.0);
    // All but the last sample position are evaluated.
    const size_t n_eval = interval_x_.empty() ? 0 : interval_x_.size() - 1;
    for (size_t i = 0; i < n_eval; ++i) {
        const float x = interval_x_[i];
        double model = 0.0;
        const Axle_Term* term = axle_terms_.data();
        for (size_t g = 0; g < groups; ++g) {
            double sum = 0.0;
            for (size_t n = interval_groups_[g].size(); n > 0; --n, ++term)
                sum += static_cast<double>(current_il_->value_at((x - term->position) * term->per_sample +
                                                                     term->offset)) *
                       term->load;
            group_sums_[g] = sum;
            model += sum;
        }
        const double e = interval_signal_[i] - model;
        chisq += e * e;
        if (block) {
            const size_t j = static_cast<size_t>(x);
            // Samples beyond the event still count in chisq but are not written to the block.
            if (j >= n_samples_)
                continue;
            for (size_t g = 0; g < groups; ++g) {
                TVX_ACQ_Analogue_Data& ch = block->analogue_channel(b + 2 + g);
                if (i == 0)
                    ch.set_name(group_channel_name(g));
                ch[j] = static_cast<float>(group_sums_[g]);
            }
            block->analogue_channel(b)[j] = interval_signal_[i];
            block->analogue_channel(d)[j] = static_cast<float>(e);
            block->analogue_channel(b + 1)[j] = static_cast<float>(model);
        }
    }
    // Marks each axle as a one-sample interval on the second digital channel.
    if (block && n_eval > 1)
        for (const Group& group : interval_groups_)
            for (const Axle_Ref& ref : group) {
                const float a = axle_of(ref).reference_position();
                block->digital_channel(1).intervals().insert(Intrvl<float>(a, a + 1.0f));
            }

    if (block) {
        // IL model points mapped onto samples as position divided by speed, times rate, plus the
        // axle position, with heights times the axle weight.
        const auto curve = [&](const Axle_Ref& ref, const size_t& channel) {
            const TVX_Axle& axle = axle_of(ref);
            const float v = vehicle_of(ref).v;
            const float a = axle.reference_position();
            std::vector<std::pair<float, float>> points;
            for (const TVX_IL::Point& m : current_il_->model_point_pairs())
                points.emplace_back(m.first / v * fs + a, m.second * axle.basic_weight);
            block->analogue_channel(channel).set_curve(points);
        };
        curve(first_ref, b + 2);
        if (final_evaluation_) {
            curve(last_ref, b + 2 + groups - 1);
            // A fresh final block replaces the event's block under the core's name.
            if (own_block)
                event_->diag_data[name()] = std::move(*own_block);
        } else {
            char count[16];
            // Example: for interval 2, evaluation 17 and index 2, the key ends in ".2.0017:3".
            std::snprintf(count, sizeof count, "%04d", evaluation_count_);
            event_->diag_data[name() + "." + std::to_string(interval_index_ + 1) + "." + count + ":" +
                              std::to_string(index + 1)] = std::move(*own_block);
        }
    }
    // Only the first final evaluation of an event gets a fresh block.
    if (final_evaluation_)
        first_final_diagnostics_ = false;
    ++evaluation_count_;
    return static_cast<float>(chisq);
}

// Sets up the state funcs needs without an event: every axle is its own group, the sample
// positions start at `first`, and event_ is null, which switches off funcs' diagnostics.
void TVX_KMIl_Core::prepare_evaluation(std::vector<TVX_Vehicle>& vehicle, const TVX_IL& il,
                                       const float& first, const std::vector<float>& signal,
                                       const unsigned& rate)
{
    vehicles_ = &vehicle;
    event_ = nullptr;
    rate_ = rate;
    n_samples_ = static_cast<unsigned>(first + static_cast<float>(signal.size()));
    current_il_ = std::make_unique<TVX_IL>(il);
    interval_groups_.clear();
    interval_axles_ = 0;
    for (size_t v = 0; v < vehicle.size(); ++v)
        for (size_t a = 0; a < vehicle[v].axles.size(); ++a) {
            interval_groups_.push_back({Axle_Ref{v, a}});
            ++interval_axles_;
        }
    interval_x_.clear();
    for (size_t i = 0; i < signal.size(); ++i)
        interval_x_.push_back(first + static_cast<float>(i));
    interval_signal_ = signal;
    fixed_ratio_in_use_ = false;
    final_evaluation_ = false;
    evaluation_count_ = 0;
}

// Registers the core under "kmil".
TVX_REGISTER_CORE("kmil", TVX_KMIl_Core)
