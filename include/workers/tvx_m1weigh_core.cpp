/*
 * Configures and runs the "m1weigh" weighing core. store_line, load_own_conf, load_strip_conf and
 * the MP time-factor loader fill the influence lines and options. For each event, process_event
 * first resets the vehicle lists and the core's diagnostic entries. prepare_event then fixes the
 * rate, the channel weights and the strips, after which weigh_vehicles runs on the detected or
 * saved vehicles. reconstruct_trials may then replace vehicles one at a time with reconstruction
 * alternatives that lower the chi-square enough, re-weighing the list for each trial.
 */
#include "workers/tvx_m1weigh_core.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <functional>
#include <sstream>
#include <stdexcept>

#include "tvx/store/tvx_conf_keys.h"
#include "tvx/events/tvx_event.h"
#include "tvx/objects/tvx_text_objects.h"
#include "utils/convert.h"
#include "workers/tvx_core_factory.h"

namespace {

// Message sources passed to message(); several functions below report under one another's source
// name.
const std::string m1_m_process_tvu = "TVX_M1Weigh_Core::process_tvu()";
const std::string m1_m_process_event = "TVX_M1Weigh_Core::process_event()";
const std::string m1_m_load_conf = "TVX_M1Weigh_Core::load_conf()";
const std::string m1_m_load_strip_conf = "TVX_M1Weigh_Core::load_strip_conf()";

// Joins numbers with ", ", e.g. {3, 5} gives "3, 5" and an empty list gives "".
std::string joined(const std::vector<unsigned>& numbers)
{
    std::string out;
    for (const unsigned n : numbers)
        out += (out.empty() ? "" : ", ") + std::to_string(n);
    return out;
}

}  // namespace

// Two equal abscissas give the constant y0, so the division below never has a zero denominator.
float TVX_M1Weigh_Core::Trend::operator()(const float& x) const
{
    if (x1 == x0)
        return y0;
    // Evaluated in double and cast back; e.g. (0, 1) to (2, 3) read at x = 4 gives 1 + 4 * 2 / 2 =
    // 5, beyond the second point.
    return static_cast<float>(y0 + (static_cast<double>(x) - x0) * (static_cast<double>(y1) - y0) /
                                       (static_cast<double>(x1) - x0));
}

// --- construction and configuration -----------------------------------------

TVX_M1Weigh_Core::TVX_M1Weigh_Core(const std::string& name, const std::string& program)
    : TVX_Weigh_Core_Base(name, program,
                          {"TVX_M1Weigh_Core::load_mp_factors()",
                           "TVX_M1Weigh_Core::load_strip_channels()",
                           "TVX_M1Weigh_Core::load_vehicle_classes()", m1_m_load_conf,
                           m1_m_process_tvu},
                          true)
{
}

std::set<std::string> TVX_M1Weigh_Core::conf_files(const std::string& name)
{
    // Lines per lane and per lane and strip.
    return weigh_conf_files(name, {"_\\d", "_\\d_\\d"});
}

// Refuses the line (false, with an error flagged) unless its span includes position 0.
bool TVX_M1Weigh_Core::store_line(const Stored_Line& stored)
{
    const TVX_IL& il = stored.il;
    // Axles are taken into an interval at their own position, position 0
    // of the line: a line that does not reach it would leave axles
    // unweighed and give their load to the others.
    if (!(il.left_boundary() <= 0.0f && 0.0f <= il.right_boundary())) {
        message(LM_ERROR, m1_m_process_tvu, "Missing or invalid value '" + stored.file + "' in conf",
                true);
        return false;
    }
    // Conf numbers lanes and strips from 1, the maps from 0; lane 0 is the default line, and strip
    // 0 the line for the whole lane.
    const auto lane = static_cast<int32_t>(stored.lane) - 1;
    // insert_or_assign lets a later line for the same lane, or lane and strip, replace an earlier
    // one.
    if (stored.lane == 0)
        set_default_il(std::make_unique<TVX_IL>(il));
    else if (stored.strip == 0)
        lane_ils_.insert_or_assign(lane, std::make_pair(il, Line(il)));
    else
        lane_strip_ils_[lane].insert_or_assign(static_cast<int32_t>(stored.strip) - 1,
                                               std::make_pair(il, Line(il)));
    return true;
}

// Only an object that conf_as finds under the MP time factors key is loaded; any other object is
// ignored.
void TVX_M1Weigh_Core::load_more_factors(const TVX_Object& object)
{
    if (const TVX_Conf* c = conf_as<TVX_Conf>(&object, conf_keys::FILE_MP_TIME_FACTORS_CONF))
        load_mp_time_factors(*c);
}

int TVX_M1Weigh_Core::load_own_conf(const TVX_Conf& conf)
{
    using namespace conf_keys;
    // An absent or zero MP autogroup falls back to the general autogroup value.
    mp_autogroup_ = conf.getFloat(GLOBAL, MP_AUTOGROUP_M, 0.0f);
    if (mp_autogroup_ == 0.0f && autogroup_ != 0.0f)
        mp_autogroup_ = autogroup_;

    // This option is always switched off here, with only an info message.
    if (use_only_for_mp_) {
        message(LM_INFO, m1_m_load_strip_conf,
                "Option '" + STRIPS + ":" + USE_ONLY_FOR_MP + "' is not available, ignoring",
                false);
        use_only_for_mp_ = false;
    }
    // Without strips there is one strip over all configured channels with factor 1.
    if (!strips_enabled_) {
        n_strips_ = 1;
        strip_channels_.reset(channels_);
        strip_factors_ = {{1.0f}};
    }

    global_trend_ = conf.getBool(GLOBAL, SUBTRACT_GLOBAL_LINEAR_TREND_ENABLED, false);
    local_trend_ = conf.getBool(GLOBAL, SUBTRACT_LOCAL_LINEAR_TREND_ENABLED, false);
    // Configured in percent and kept as a fraction: 5 becomes 0.05.
    trend_max_delta_ = conf.getFloat(GLOBAL, SUBTRACT_LINEAR_TREND_MAX_DELTA_PCT, 0.0f) / 100.0f;
    if (local_trend_)
        local_trend_s_ = tvx_core::required_float(conf, GLOBAL, SUBTRACT_LOCAL_LINEAR_TREND_S);
    if (global_trend_)
        global_trend_s_ = tvx_core::required_float(conf, GLOBAL, SUBTRACT_GLOBAL_LINEAR_TREND_S);

    diags_only_ = conf.getBool(GLOBAL, DIAGS_ONLY, false);
    no_diags_ = conf.getBool(GLOBAL, NO_DIAGS, false);
    // The two options exclude each other; -1 refuses the whole configuration.
    if (diags_only_ && no_diags_) {
        message(LM_ERROR, m1_m_load_conf,
                "Cannot have both '" + GLOBAL + ":" + DIAGS_ONLY + "' and '" + GLOBAL + ":" +
                    NO_DIAGS + "' in conf",
                true);
        return -1;
    }

    auto_timestep_ = conf.getBool(GLOBAL, AUTO_TIMESTEP_ENABLED, false);
    if (auto_timestep_) {
        try {
            // Any missing, zero, negative or NaN length lands in the catch below, which only
            // disables the option instead of refusing the conf.
            auto_timestep_length_ = tvx_core::required_float(conf, GLOBAL, AUTO_TIMESTEP_LENGTH_M);
            // No distance per sample, no step.
            if (!(auto_timestep_length_ > 0.0f))
                throw tvx_core::Missing_Value(GLOBAL, AUTO_TIMESTEP_LENGTH_M);
        } catch (const tvx_core::Missing_Value&) {
            message(LM_ERROR, m1_m_load_conf,
                    "Missing or invalid value '" + GLOBAL + ":" + AUTO_TIMESTEP_LENGTH_M +
                        "' in conf, disabling auto timestep",
                    true);
            auto_timestep_ = false;
        }
    }

    write_dists_ = conf.getBool(GLOBAL, WRITE_DISTS, false);
    write_average_dists_ = conf.getBool(GLOBAL, WRITE_AVERAGE_DISTS, true);
    write_dists_txt_ = conf.getBool(GLOBAL, WRITE_DISTS_TXT, false);
    write_rcs_txt_ = conf.getBool(GLOBAL, WRITE_RCS_TXT, true);
    iso_timestamp_ = conf.getBool(GLOBAL, ISO_TIMESTAMP, false);
    reweigh_vehicles_ = conf.getBool(GLOBAL, REWEIGH_VEHICLES, false);
    // Conf lanes count from 1, so the default 1 is stored as lane 0.
    min_lane_ = conf.getInt(GLOBAL, MIN_LANE, 1) - 1;
    // Both limits must be non-zero before process_event flags vehicles by their rcs sum.
    rcs_upper_limit_ = conf.getFloat(GLOBAL, RCS_UPPER_LIMIT, 0.0f);
    rcs_lower_limit_ = conf.getFloat(GLOBAL, RCS_LOWER_LIMIT, 0.0f);
    return 0;
}

void TVX_M1Weigh_Core::load_strip_conf()
{
    // A strip count above 1 whose factors fail to load falls back to one strip; a count of 0 also
    // becomes 1.
    unsigned n = strip_count(m1_m_load_strip_conf);
    if (n > 1 && !load_strip_factors(m1_m_load_strip_conf))
        n = 1;
    if (n <= 1) {
        n = 1;
        strip_channels_.reset(channels_);
        strip_factors_ = {{1.0f}};
    }
    n_strips_ = n;
}

int TVX_M1Weigh_Core::load_mp_time_factors(const TVX_Conf& conf)
{
    // The lambda parses the table; load_table supplies the 0 or -1 result and the messages.
    return load_table("TVX_M1Weigh_Core::load_mp_time_factors()", "MP time factors",
                      [&] { mp_time_factors_.conf(conf); });
}

// --- event preparation --------------------------------------------------------

bool TVX_M1Weigh_Core::prepare_event()
{
    // The unusable list and the strip-signal flag are reset before the event check, so a call
    // without an event leaves no state from the previous one.
    event_ = data_as<TVX_Event>();
    unusable_.clear();
    strip_signal_ready_ = false;
    if (!event_)
        return false;
    TVX_ACQ_Data& data = event_->acq_data;
    rate_ = data.sampling_rate();

    // Every analogue channel starts with weight 1; only configured channels get factors below.
    weights_.assign(data.analogue_count(), 1.0f);
    for (const unsigned c : channels_) {
        // A configured channel the data does not have stops weighing of the whole event.
        if (c >= data.analogue_count()) {
            message(LM_ERROR, m1_m_process_event,
                    "Mismatched channels in conf and data, cannot weigh vehicles", true);
            return false;
        }
        TVX_ACQ_Analogue_Data& channel = data.analogue_channel(c);
        // Unusable channels are recorded numbered from 1 for messages, yet still get their weight
        // and factor.
        if (!channel.usable(true))
            unusable_.push_back(c + 1);
        // The MP factor, multiplied by the time factor at the first sample's timestamp when the
        // channel has one.
        float weight = mp_factors_.factor(c);
        if (mp_time_factors_.factors.count(c))
            weight *= mp_time_factors_.factor(c, data.timestamp(0));
        weights_[c] = weight;
        channel.set_factor(weight);
    }
    if (!unusable_.empty()) {
        // When the count of unusable channels equals the count of configured channels, nothing is
        // left to compensate with.
        if (unusable_.size() == channels_.size()) {
            message(LM_NOTICE, m1_m_process_event,
                    "Invalid data or missing offset in too many channels (" + joined(unusable_) +
                        "), cannot weigh vehicles",
                    true);
            return false;
        }
        message(LM_NOTICE, m1_m_process_event,
                "Invalid data or missing offset in channel(s) " + joined(unusable_) +
                    ", will compensate",
                false);
    }
    // Strips need the distributions object; without it the single-strip flag makes strips() report
    // 1.
    if (strips_enabled_) {
        if (dists_) {
            load_strip_conf();
        } else {
            message(LM_INFO, m1_m_process_event,
                    "Missing " + name() + "." + TVX_Distributions::static_class_name() +
                        ", will not use strips",
                    false);
            single_strip_ = true;
        }
    }
    return true;
}

// --- event processing ---------------------------------------------------------

namespace {

// The vehicles' axle-group strings joined by single spaces, for log lines.
std::string axle_groups(const std::vector<TVX_Vehicle>& vehicles)
{
    std::string out;
    for (size_t i = 0; i < vehicles.size(); ++i)
        out += (i ? " " : "") + vehicles[i].axle_groups;
    return out;
}

// A percentage truncated toward zero, held within the integers.
int truncated_percent(const float& fraction_times_100)
{
    // NaN gives 0, values at or below -2^31 give INT32_MIN; 2147483520 is the largest float below
    // 2^31, so the cast below never overflows.
    if (!(fraction_times_100 > -2147483648.0f))
        return fraction_times_100 < 0.0f ? INT32_MIN : 0;
    if (!(fraction_times_100 < 2147483520.0f))
        return INT32_MAX;
    return static_cast<int>(fraction_times_100);
}

// trunc(100 * (x - base) / base), 0 for a base of 0 (a perfect fit).
int percent_change(const float& x, const float& base)
{
    // e.g. x = 90 and base = 100 give -10; x = 250 and base = 100 give 150.
    if (base == 0.0f)
        return 0;
    return truncated_percent((x - base) * 100.0f / base);
}

// Order matters: the same vehicles in another order are not the same.
bool same_vehicles(const std::vector<TVX_Vehicle>& a, const std::vector<TVX_Vehicle>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i]))
            return false;
    return true;
}

}  // namespace

int TVX_M1Weigh_Core::process_event()
{
    // The core's configuration is copied into the event under the core's name before any check.
    TVX_Event& event = *data_as<TVX_Event>();
    const std::string n = name();
    event.confs[n] = *conf_;
    // The previous weighing, restored as the input of a diagnostics-only run.
    const std::vector<TVX_Vehicle> saved = event.weighed_vehicles;
    if (reweigh_vehicles_) {
        event.detected_vehicles = event.weighed_vehicles;
        // The weighing adds its strip sums to what a vehicle holds: the last
        // weighing's would be counted again at every re-weigh.
        for (TVX_Vehicle& vehicle : event.detected_vehicles) {
            vehicle.flags &= ~(TVX_Vehicle::FLAG_NEG | TVX_Vehicle::FLAG_MP | TVX_Vehicle::FLAG_CMP);
            vehicle.strips.clear();
        }
    }
    // When preparation fails below, the event is left with no weighed vehicles.
    event.weighed_vehicles.clear();
    // Erasing while iterating: erase returns the next element, so each entry is visited once.
    for (auto it = event.diag_data.begin(); it != event.diag_data.end();)
        it = Convert::match(it->first, n) ? event.diag_data.erase(it) : std::next(it);
    if (!prepare_event())
        return 0;

    // Both reconstruction tables are needed; the two checks are separate, so both messages can
    // appear.
    bool reconstruct = reconstruction_enabled_;
    if (reconstruct && !reconstruct_) {
        message(LM_INFO, m1_m_process_event, "Missing reconstruct.conf, will not reconstruct", false);
        reconstruct = false;
    }
    if (reconstruction_enabled_ && !vehicle_classes_) {
        message(LM_INFO, m1_m_process_event, "Missing vehicle_classes.conf, will not reconstruct", false);
        reconstruct = false;
    }

    float cs0 = 0.0f;
    bool delta_exceeded = false, neg0 = false;
    // A diagnostics-only run weighs the saved list and skips reconstruction, rcs output and rcs
    // flags.
    if (diags_only_) {
        event.weighed_vehicles = saved;
        weigh_vehicles(cs0, delta_exceeded, neg0, false);
        keep_diags(event, n);
    } else {
        event.weighed_vehicles = event.detected_vehicles;
        weigh_vehicles(cs0, delta_exceeded, neg0, false);
        // Kept so that reconstruct_trials can restore this result when no alternative is chosen.
        const std::vector<TVX_Vehicle> initial = event.weighed_vehicles;
        keep_diags(event, n);
        if (reconstruct && reconstruct_trials(event, cs0, neg0, initial, delta_exceeded) < 0)
            return -1;

        const std::vector<TVX_Vehicle>& detected = event.detected_vehicles;
        // Vehicles are compared by index; a changed axle-group string marks a reconstructed
        // vehicle.
        for (size_t i = 0; i < event.weighed_vehicles.size() && i < detected.size(); ++i)
            if (event.weighed_vehicles[i].axle_groups != detected[i].axle_groups)
                event.weighed_vehicles[i].flags |= TVX_Vehicle::FLAG_RCN;
        // One line per weighed vehicle, its rcs sum with 4 decimals, appended under "append_lines"
        // of the unit.
        if (write_rcs_txt_) {
            std::vector<std::string> lines;
            for (const TVX_Vehicle& vehicle : event.weighed_vehicles)
                lines.push_back(Convert::double2str(vehicle.rcs_sum(), 4));
            auto* rcs = new TVX_TXT(lines);
            rcs->set_file_name(conf_keys::FILE_RCS_TXT);
            (*tvu())["append_lines"].push_back(rcs);
        }
        if (rcs_upper_limit_ != 0.0f && rcs_lower_limit_ != 0.0f)
            for (TVX_Vehicle& vehicle : event.weighed_vehicles) {
                const float r = vehicle.rcs_sum();
                // Three distinct flag values; the above-upper value holds the bits of both others.
                vehicle.flags |= r < rcs_lower_limit_   ? 0x4000000u
                                 : r > rcs_upper_limit_ ? 0xC000000u
                                                        : 0x8000000u;
            }
    }
    // Any compensated channel marks every weighed vehicle.
    if (!unusable_.empty())
        for (TVX_Vehicle& vehicle : event.weighed_vehicles)
            vehicle.flags |= TVX_Vehicle::FLAG_CMP;
    if (delta_exceeded)
        message(LM_INFO, m1_m_process_event, "One or more subtract linear trend max deltas exceeded",
                false);
    return 0;
}

int TVX_M1Weigh_Core::reconstruct_trials(TVX_Event& event, const float& cs0, const bool& neg0,
                                         const std::vector<TVX_Vehicle>& initial,
                                         bool& delta_exceeded)
{
    const std::string n = name();
    // Two-digit trial names: trial 3 is "<name>.03", trial 12 "<name>.12".
    const auto numbered = [&](const unsigned& b) {
        return n + "." + (b < 10 ? "0" : "") + std::to_string(b);
    };
    const std::vector<TVX_Vehicle> detected = event.detected_vehicles;
    std::vector<TVX_Vehicle> final_list, trial_list;
    unsigned b = 0;
    float c = cs0;
    // Greedy, vehicle by vehicle: earlier vehicles keep their chosen version, later ones their
    // detected version, and c is the chi-square each trial must beat.
    for (size_t vi = 0; vi < detected.size(); ++vi) {
        const TVX_Vehicle& vehicle = detected[vi];
        const TVX_Reconstruct::Result result =
            reconstruct_->reconstruct(vehicle, *vehicle_classes_, rate_, false);
        const std::vector<TVX_Vehicle>& candidates = result.first;
        const bool forced = result.second.first;
        if (result.second.second) {
            message(LM_ERROR, m1_m_process_event,
                    "Illegal rule in one of reconstruction items or forced in more than one vehicle",
                    true);
            return -1;
        }
        // A vehicle without alternatives is kept as detected and costs no trial.
        if (candidates.empty()) {
            final_list.push_back(vehicle);
            continue;
        }
        // Before the first trial of the event only: the initial diagnostics become ".00" and the
        // initial fit is logged once.
        if (b == 0) {
            keep_diags(event, numbered(0));
            message(LM_INFO, m1_m_process_event,
                    "Reconstruction: initial,  grp " + axle_groups(detected) + ", cs " +
                        Convert::double2str(cs0, 4),
                    false);
        }
        float best = FLT_MAX;
        float rel = -reconstruction_min_improvement_;
        const TVX_Vehicle* best_candidate = nullptr;
        for (const TVX_Vehicle& candidate : candidates) {
            trial_list.clear();
            for (size_t p = 0; p < detected.size(); ++p)
                trial_list.push_back(p < vi ? final_list[p] : p == vi ? candidate : detected[p]);
            event.weighed_vehicles = trial_list;
            float cs = 0.0f;
            bool negative = false;
            weigh_vehicles(cs, delta_exceeded, negative, true);
            ++b;
            // With min improvement m = 0.1 and c = 10, cs must be below 9 and below every accepted
            // cs; m = 0 accepts nothing unless forced.
            bool accepted = cs < best && reconstruction_min_improvement_ != 0.0f &&
                            cs < (1.0f - reconstruction_min_improvement_) * c;
            // Negative loads count against a trial only when the initial weighing had none.
            const bool got_negative = negative && !neg0;
            if (got_negative)
                accepted = false;
            // Forcing overrides all tests, so with several forced candidates the last one tried
            // wins.
            if (forced)
                accepted = true;
            if (accepted) {
                best = cs;
                // The relative change of the accepted trial; it stands in the "need more than"
                // message, starting at -m before any acceptance.
                rel = c == 0.0f ? 0.0f : (cs - c) / c;
                best_candidate = &candidate;
            }
            if (reconstruction_diags_)
                keep_diags(event, numbered(b));
            std::string verdict;
            if (accepted)
                verdict = forced ? ", forcing" : ", considering";
            else if (got_negative)
                verdict = ", discarding (got negative loads)";
            else
                verdict = ", discarding (need more than " +
                          std::to_string(truncated_percent(rel * 100.0f)) + "%)";
            message(LM_INFO, m1_m_process_event,
                    "Reconstruction: trial " + std::to_string(b) + ", grp " +
                        axle_groups(event.weighed_vehicles) + ", cs " + Convert::double2str(cs, 4) + " = " +
                        std::to_string(percent_change(cs, c)) + "%" + verdict,
                    false);
        }
        // An accepted alternative's chi-square becomes the reference for the following vehicles.
        if (best_candidate) {
            final_list.push_back(*best_candidate);
            c = best;
        } else {
            final_list.push_back(vehicle);
        }
    }

    // Nothing replaced: the trials overwrote the weighed list, so the initial result is put back.
    if (same_vehicles(final_list, detected)) {
        event.weighed_vehicles = initial;
        return 0;
    }
    // The last trial already weighed exactly this list, so only a different final list is weighed
    // again; c then takes its chi-square.
    if (!same_vehicles(trial_list, final_list)) {
        event.weighed_vehicles = final_list;
        bool negative = false;
        weigh_vehicles(c, delta_exceeded, negative, true);
    }
    keep_diags(event, n);
    message(LM_INFO, m1_m_process_event,
            "Reconstruction: final,   grp " + axle_groups(event.weighed_vehicles) + ", cs " +
                Convert::double2str(c, 4) + " = " + std::to_string(percent_change(c, cs0)) + "%",
            false);
    // Called only when the final list differs from the detected one.
    event.update_axle_channels(true);
    return 0;
}

// Makes the core available under the name "m1weigh".
TVX_REGISTER_CORE("m1weigh", TVX_M1Weigh_Core)
