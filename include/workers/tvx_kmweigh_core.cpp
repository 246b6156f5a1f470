/*
 * Weighs the vehicles of a bridge event by fitting per-lane influence lines to the averaged,
 * offset-corrected sum of the configured channels. process_event checks the channels and sets up
 * strips, then weighs the detected vehicles once, or weighs each reconstruction trial and keeps
 * the one with the lowest chi-square. weigh_vehicles calls begin_weighing to build the on-bridge
 * intervals, offsets and factors. For each interval it calls prepare_crossing to build groups, fit
 * points, members, a line table and start parameters. fit_crossing then runs Powell over funcs,
 * writes loads, flags and residual shares, and may queue distributions. All of these share event_
 * and the per-crossing member state, so they must run in that order.
 */
#include "workers/tvx_kmweigh_core.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <tuple>

#include "math/Powell.h"
#include "tvx/store/tvx_conf_keys.h"
#include "tvx/events/tvx_event.h"
#include "tvx/signals/tvx_interpolating_vector.h"
#include "utils/convert.h"
#include "utils/vectorutils.h"
#include "workers/tvx_core_factory.h"

namespace {

// Origin strings passed to message(), so each log line names the method that raised it.
const std::string km_process_tvu = "TVX_KMWeigh_Core::process_tvu()";
const std::string km_process_event = "TVX_KMWeigh_Core::process_event()";
const std::string km_load_conf = "TVX_KMWeigh_Core::load_conf()";
const std::string km_load_strip_conf = "TVX_KMWeigh_Core::load_strip_conf()";
const std::string km_weigh_vehicles = "TVX_KMWeigh_Core::weigh_vehicles()";
const std::string km_funcs = "TVX_KMWeigh_Core::funcs()";

// The table of line values is kept only up to this many entries (16 MiB);
// longer crossings read the lines at every evaluation.
constexpr size_t km_table_limit = size_t{1} << 22;

}  // namespace

// --- construction and configuration -----------------------------------------

TVX_KMWeigh_Core::TVX_KMWeigh_Core(const std::string& name, const std::string& program)
    : TVX_Weigh_Core_Base(name, program,
                          // kmweigh has always reported its tables under these
                          // origins, and a refused class table in silence.
                          {"TVX_M1Il_Core::load_mp_factors()",
                           "TVX_M1Il_Core::load_strip_channels()", "", km_load_conf,
                           km_process_tvu},
                          false)
{
}

std::set<std::string> TVX_KMWeigh_Core::conf_files(const std::string& name)
{
    // Lines per lane; none per strip.
    return weigh_conf_files(name, {"(_\\d)"});
}

// Keys of lane_ils_ are zero-based, as store_line writes them, and null means the lane has no line
// of its own, so callers must fall back to the default line.
const TVX_IL* TVX_KMWeigh_Core::lane_il(const unsigned& lane) const
{
    const auto it = lane_ils_.find(lane);
    return it == lane_ils_.end() ? nullptr : it->second.il.get();
}

// Lane 0 becomes the default line. A positive lane with strip 0 is stored under key lane-1. An
// entry with both lane and strip set is dropped, yet true is still returned, so it is never
// reported as refused.
bool TVX_KMWeigh_Core::store_line(const Stored_Line& stored)
{
    // kmweigh has no lines per strip.
    if (stored.lane == 0) {
        set_default_il(std::make_unique<TVX_IL>(stored.il));
    } else if (stored.strip == 0) {
        Lane_Line& entry = lane_ils_[stored.lane - 1];
        entry.il = std::make_unique<TVX_IL>(stored.il);
        // The Line is built from the entry's own TVX_IL just stored, so storing a lane again
        // replaces both together.
        entry.line = std::make_unique<Line>(*entry.il);
    }
    return true;
}

// The local trend window is required only when the trend is enabled. Without strips, a single
// strip with factor 1 is set up here so later code always finds one row and one column. It always
// returns 0.
int TVX_KMWeigh_Core::load_own_conf(const TVX_Conf& conf)
{
    using namespace conf_keys;
    iteration_diags_on_ = conf.getBool(GLOBAL, ITERATION_DIAGS, false);
    iteration_log_ = conf.getBool(GLOBAL, ITERATION_LOG, false);

    local_trend_ = conf.getBool(GLOBAL, SUBTRACT_LOCAL_LINEAR_TREND_ENABLED, false);
    if (local_trend_)
        local_trend_s_ = tvx_core::required_float(conf, GLOBAL, SUBTRACT_LOCAL_LINEAR_TREND_S);

    autostrips_ = conf.getBool(STRIPS, AUTOSTRIPS, false);
    if (!strips_enabled_) {
        n_strips_ = 1;
        strip_factors_.assign(1, std::vector<float>(1, 1.0f));
        single_strip();
    }

    chisqr_ftol_ = conf.getFloat(GLOBAL, CHISQR_FTOL, 0.01f);
    linmin_ftol_ = conf.getFloat(GLOBAL, LINMIN_FTOL, 0.01f);
    optimise_axle_distance_ = conf.getBool(GLOBAL, OPTIMISE_AXLE_DISTANCE, false);
    return 0;
}

// Every strip then covers all configured channels, and every factor row shrinks to one entry of 1.
// At least one row is kept, because single-strip code reads strip_factors_[0].
void TVX_KMWeigh_Core::single_strip()
{
    strip_channels_.reset(channels_);
    for (std::vector<float>& row : strip_factors_)
        row.assign(1, 1.0f);
    if (strip_factors_.empty())
        strip_factors_.assign(1, std::vector<float>(1, 1.0f));
}

// Autostrips are allowed only with exactly two strips. If the strip factors fail to load, one
// strip is used, and the count never drops below 1.
void TVX_KMWeigh_Core::load_strip_conf()
{
    unsigned n = strip_count(km_load_strip_conf);
    autostrips_active_ = false;
    if (autostrips_) {
        if (n == 2)
            autostrips_active_ = true;
        else
            message(LM_INFO, km_load_strip_conf,
                    "Autostrips are implemented only for two strips, will not do autostrips", false);
    }
    if (!load_strip_factors(km_load_strip_conf))
        n = 1;
    n_strips_ = std::max(n, 1u);
    if (n_strips_ == 1)
        single_strip();
}

// --- crossing fit -------------------------------------------------------------

const TVX_KMWeigh_Core::Line& TVX_KMWeigh_Core::line_for(const int32_t& lane) const
{
    // Lanes that are negative or beyond lines_by_lane_ use the default line, so vehicles on lanes
    // without a line of their own are still fitted.
    if (lane >= 0 && static_cast<size_t>(lane) < lines_by_lane_.size())
        return *lines_by_lane_[static_cast<size_t>(lane)];
    return *default_line_;
}

bool TVX_KMWeigh_Core::weighable(const TVX_Vehicle& vehicle) const
{
    // A standing vehicle would be on the bridge for ever, and its residual
    // share would divide by 0.
    if (vehicle.v == 0.0f || !std::isfinite(vehicle.v))
        return false;
    // fit_crossing divides each axle's residual share by its own velocity, so a single standing
    // axle is enough to exclude the whole vehicle.
    for (const TVX_Axle& axle : vehicle.axles)
        if (axle.velocity == 0.0f)
            return false;
    return true;
}

// Requiring at least samples() values lets level() index any sample of the event without a bounds
// check.
bool TVX_KMWeigh_Core::channel_usable(const unsigned& c) const
{
    const TVX_ACQ_Data& data = event_->acq_data;
    return c < data.analogue_count() && data.analogue_channel(c).usable(true) &&
           data.analogue_channel(c).size() >= data.samples();
}

// Unusable channels keep factor 0 from begin_weighing and are skipped, so their values are never
// read. A usable channel whose factor is 0 is skipped too.
double TVX_KMWeigh_Core::level(const size_t& i) const
{
    const TVX_ACQ_Data& data = event_->acq_data;
    double sum = 0.0;
    for (const unsigned c : channels_)
        if (factors_[c] != 0.0)
            sum += (data.analogue_channel(c).values()[i] - offsets_[c]) * factors_[c];
    return sum;
}

// Returns false without an event or default line, and weigh_vehicles then leaves every vehicle
// untouched. lines_by_lane_ is rebuilt for lanes 0 up to the highest lane seen, so line_for can
// index it directly.
bool TVX_KMWeigh_Core::begin_weighing()
{
    event_ = data_as<TVX_Event>();
    if (!event_ || !default_line_)
        return false;
    TVX_ACQ_Data& data = event_->acq_data;
    std::vector<TVX_Vehicle>& vehicles = event_->weighed_vehicles;
    int32_t highest_lane = 0;
    for (TVX_Vehicle& vehicle : vehicles) {
        vehicle.spread_over_axles(0.0f);
        highest_lane = std::max(highest_lane, vehicle.lane);
    }
    lines_by_lane_.clear();
    for (int32_t lane = 0; lane <= highest_lane; ++lane) {
        const auto it = lane_ils_.find(static_cast<unsigned>(lane));
        lines_by_lane_.push_back(it != lane_ils_.end() ? it->second.line.get() : default_line_.get());
    }

    const float rate = static_cast<float>(rate_);
    on_bridge_ = Intervals<float>();
    for (const TVX_Vehicle& vehicle : vehicles) {
        if (!weighable(vehicle)) {
            message(LM_NOTICE, km_weigh_vehicles,
                    "Vehicle " + vehicle.ts.to_string("-", true) + " has zero speed, not weighed",
                    false);
            continue;
        }
        const Line& line = line_for(vehicle.lane);
        const float v = vehicle.v;
        // Gives the bridge extent in samples relative to an axle, swapped for negative speed so
        // that lo < hi. For example, left -10, right 30, rate 512 and v 20 give lo -256 and hi
        // 768. With v -20 they give lo -768 and hi 256.
        const float lo = v >= 0.0f ? line.left() * rate / v : line.right() * rate / v;
        const float hi = v >= 0.0f ? line.right() * rate / v : line.left() * rate / v;
        for (const TVX_Axle& axle : vehicle.axles) {
            const float q = axle.reference_position();
            // Each axle adds its own on-bridge interval. weigh_vehicles treats each entry of
            // on_bridge_ as one crossing.
            on_bridge_.insert(Intrvl<float>(q + lo, q + hi));
        }
    }
    // Clipping keeps every fit point on an existing sample.
    on_bridge_.clip(Intrvl<float>(0.0f, static_cast<float>(data.samples())));

    // Indexed by configured channel, also one the data lacks.
    const size_t width =
        std::max(data.analogue_count(), channels_.empty() ? 0 : size_t{*channels_.rbegin()} + 1);
    // Width covers the highest configured channel even when the data has fewer channels. For
    // example, channels {0,5} with 4 data channels give width 6, so factors_[5] exists and stays
    // 0.
    offsets_.assign(width, 0.0);
    factors_.assign(width, 0.0);
    usable_ = 0;
    for (const unsigned c : channels_) {
        if (!channel_usable(c))
            continue;
        ++usable_;
        offsets_[c] = data.analogue_channel(c).value_in_map(0);
        factors_[c] = mp_factors_.factor(c);
    }
    // first_final_ makes the first crossing's final pass create diags_ anew. Clearing sig_ makes
    // funcs rebuild the averaged signal for this event. unclassified_ is reset only per event, not
    // per crossing.
    unclassified_ = false;
    first_final_ = true;
    crossing_ = 0;
    sig_.clear();
    // No crossing must leave another event's diagnostics behind.
    diags_ = TVX_ACQ_Data();
    return true;
}

// Collects the axles whose reference position lies in the closed crossing interval, groups them,
// and fills fit points, members, the line table and the start parameters in p. Returns false when
// no axle falls in the crossing.
bool TVX_KMWeigh_Core::prepare_crossing(const Intrvl<float>& crossing, const bool& trial,
                                        std::vector<float>& p)
{
    const TVX_ACQ_Data& data = event_->acq_data;
    std::vector<TVX_Vehicle>& vehicles = event_->weighed_vehicles;
    const float a = crossing.l(), b = crossing.r();
    const double rate = rate_;

    // Axles in position order; two axles within one sample both stay.
    std::map<std::tuple<int64_t, size_t, size_t>, Axle_Ref> axles;
    std::set<int32_t> lanes;
    std::set<size_t> crossing_vehicles;
    for (size_t i = 0; i < vehicles.size(); ++i) {
        const TVX_Vehicle& vehicle = vehicles[i];
        if (!weighable(vehicle))
            continue;
        for (size_t k = 0; k < vehicle.axles.size(); ++k) {
            const float q = vehicle.axles[k].reference_position();
            if (!crossing.contains_closed(q))
                continue;
            // The key sorts by whole sample (truncated), then vehicle index, then axle index.
            // Axles at 100.3 and 100.8 both get position 100 and are ordered by vehicle, then by
            // axle.
            axles[{static_cast<int64_t>(q), i, k}] = Axle_Ref{i, k};
            lanes.insert(vehicle.lane);
            crossing_vehicles.insert(i);
            // Once set, this stays on for later crossings of the same event and stops their
            // distributions from being written.
            if (vehicle_classes_ && vehicle.subclass == vehicle_classes_->unclassified_subclass())
                unclassified_ = true;
        }
    }

    // Strips.
    strips_not_used_ = n_strips_ <= 1 || (use_only_for_mp_ && lanes.size() == 1) ||
                       lane_lacks_strips(lanes, 0, km_weigh_vehicles);
    // Autofit needs strips in use and autostrips active, which load_strip_conf allows only for two
    // strips.
    autofit_ = !strips_not_used_ && autostrips_active_;
    if (autofit_) {
        // The fitted weights of lanes 0 and 1 need their rows.
        if (strip_factors_.size() < 2)
            strip_factors_.resize(2);
        for (std::vector<float>& row : strip_factors_)
            if (row.size() < 2)
                row.resize(2, 0.0f);
    }

    // Groups, lane by lane.
    groups_.clear();
    // Groups are formed per lane in position order, so groups_ runs lane by lane. A new group
    // starts when the distance |v|·Δsamples/rate exceeds autogroup_, or at every axle on trial
    // runs when reconstruction_disables_autogroup_ is set. For example, v 20, a gap of 32 samples
    // and rate 512 give 1.25, which splits the axles if autogroup_ is 1.
    for (const int32_t lane : lanes) {
        Group open;
        int64_t previous = 0;
        for (const auto& [key, ref] : axles) {
            const TVX_Vehicle& vehicle = vehicles[ref.vehicle];
            if (vehicle.lane != lane)
                continue;
            const int64_t position = std::get<0>(key);
            if (!open.empty()) {
                const double d = std::fabs(vehicle.v) * static_cast<double>(position - previous) / rate;
                if (d > autogroup_ || (reconstruction_disables_autogroup_ && trial)) {
                    groups_.push_back(open);
                    open.clear();
                }
            }
            open.push_back(ref);
            previous = position;
        }
        if (!open.empty())
            groups_.push_back(open);
    }
    // No group means nothing to fit. weigh_vehicles still advances crossing_.
    if (groups_.empty())
        return false;

    // Local trend, divided by the nominal window also where it is clipped.
    const float n_samples = static_cast<float>(data.samples());
    std::unique_ptr<TVX_Interpolating_Vector> trend;
    // The baseline runs between the mean level before a and the mean level after b. With rate 512
    // and 0.5 s the window is 256 samples. If a is 100, only samples 0 to 99 are summed, but the
    // sum is still divided by 256.
    if (local_trend_ && local_trend_s_ > 0.0f && a < b) {
        const float window = static_cast<float>(rate) * local_trend_s_;
        double left = 0.0, right = 0.0;
        for (float t = std::max(0.0f, a - window); t < std::min(n_samples, a); t += 1.0f)
            left += level(static_cast<size_t>(t));
        for (float t = std::max(0.0f, b); t < std::min(n_samples, b + window); t += 1.0f)
            right += level(static_cast<size_t>(t));
        trend = std::make_unique<TVX_Interpolating_Vector>(
            std::vector<float>{a, b},
            std::vector<float>{static_cast<float>(left / window), static_cast<float>(right / window)},
            0);
    }

    // Fit points.
    fit_points_.clear();
    fit_values_.clear();
    const unsigned strips = strips_not_used_ ? 1u : n_strips_;
    // One fit point per sample and strip. Each value is the strip's baseline-corrected sum divided
    // by usable_, which is nonzero here because process_event stops before weighing when no
    // channel is usable.
    for (float t = a; t < b; t += 1.0f) {
        const size_t i = static_cast<size_t>(t);
        const double baseline = trend ? trend->y(t, true, false) : 0.0;
        for (unsigned s = 0; s < strips; ++s) {
            double sum = 0.0;
            if (strips_not_used_) {
                sum = level(i);
            } else {
                // Each strip channel is weighted by q scaled by 0.01. Channels beyond factors_ or
                // with factor 0 add nothing.
                for (const auto& [c, q] : strip_channels_.strips[s])
                    if (c < factors_.size() && factors_[c] != 0.0)
                        sum += 0.01 * (data.analogue_channel(c).values()[i] - offsets_[c]) *
                               factors_[c] * q;
            }
            fit_points_.push_back(Fit_Point{s, t});
            fit_values_.push_back(static_cast<float>((sum - baseline) / usable_));
        }
    }

    // Members as funcs reads them.
    members_.clear();
    // Reads the axle's current reference position, so members always follow the vehicle list of
    // this trial.
    const auto position_of = [&](const Axle_Ref& ref) {
        return static_cast<double>(vehicles[ref.vehicle].axles[ref.axle].reference_position());
    };
    const double q0 = position_of(groups_.front().front());
    const double q1 = position_of(groups_.back().back());
    // Each member holds its group, its line, its distance per sample (v/rate), its position and a
    // stretch fraction. With q0 1000, q1 1400 and an axle at 1100, the stretch is 0.25. A crossing
    // whose ends coincide gives stretch 0.
    for (size_t g = 0; g < groups_.size(); ++g)
        for (const Axle_Ref& ref : groups_[g]) {
            const TVX_Vehicle& vehicle = vehicles[ref.vehicle];
            const double q = position_of(ref);
            members_.push_back(Member{g, &line_for(vehicle.lane), vehicle.v / rate, q,
                                      q1 != q0 ? (q - q0) / (q1 - q0) : 0.0,
                                      vehicle.lane >= 0 ? static_cast<size_t>(vehicle.lane) : 0});
        }
    // Cleared first, so a crossing too large for the table cannot reuse the previous crossing's
    // rows.
    table_ready_ = false;
    // Row-major, with one row of M line values per fit point. For example, 2000 points by 10
    // members is 20000 floats. The table assumes no axle-distance shift, so funcs uses it only
    // when delta is 0.
    if (fit_points_.size() * members_.size() <= km_table_limit) {
        table_.resize(fit_points_.size() * members_.size());
        float* row = table_.data();
        for (const Fit_Point& point : fit_points_)
            for (const Member& m : members_)
                *row++ = (*m.line)(static_cast<float>(m.v_by_rate * (point.t - m.q)));
        table_ready_ = true;
    }

    // Parameters.
    const size_t A = autofit_ ? 1 : 0, O = optimise_axle_distance_ ? 1 : 0;
    // Layout: one parameter per group, then two strip weights when autofitting, then the shift
    // when optimising axle distance. With 3 groups and both options, p[3] drives
    // strip_factors_[1][1], p[4] drives strip_factors_[0][0], and p[5] is the shift. Group
    // parameters start at 0, so loads start at 0. Strip weights start at 0.75 within [0,1], and
    // the shift starts at 0 within [-2,2].
    const size_t n = groups_.size() + 2 * A + O;
    p.assign(n, 0.0f);
    if (A) {
        p[n - 1 - O] = Convert::from_interval(0.75f, Intrvl<float>(0.0f, 1.0f));
        p[n - 2 - O] = Convert::from_interval(0.75f, Intrvl<float>(0.0f, 1.0f));
    }
    if (O)
        p[n - 1] = Convert::from_interval(0.0f, Intrvl<float>(-2.0f, 2.0f));
    return true;
}

// Starts Powell from identity directions, then reads p as the fitted parameters.
void TVX_KMWeigh_Core::fit_crossing(const Intrvl<float>& crossing, const std::vector<float>& p0,
                                    float& total)
{
    std::vector<TVX_Vehicle>& vehicles = event_->weighed_vehicles;
    std::vector<float> p = p0;
    const size_t n = p.size();
    std::vector<std::vector<float>> directions(n, std::vector<float>(n, 0.0f));
    for (size_t i = 0; i < n; ++i)
        directions[i][i] = 1.0f;
    if (iteration_log_)
        message(LM_INFO, km_weigh_vehicles,
                "chisqr_ftol=" + Convert::float2str(chisqr_ftol_, 6) +
                    " linmin_ftol=" + Convert::float2str(linmin_ftol_, 6),
                false);
    iteration_ = 0;
    final_pass_ = false;
    Powell<TVX_KMWeigh_Core> powell;
    int iterations = 0;
    float minimum = 0.0f;
    powell.powell(this, p, directions, chisqr_ftol_, linmin_ftol_, iterations, minimum, false);
    final_pass_ = true;
    // One more evaluation at the fitted p with final_pass_ set. It writes the diagnostics into
    // diags_ and is not logged as an iteration.
    funcs(p, -1);
    final_pass_ = false;
    // total adds the minimum chi-square over all crossings. Reconstruction compares trials by this
    // sum.
    total += minimum;

    // Loads, multiple presence and residual shares.
    double inverse_speeds = 0.0;
    std::set<size_t> crossing_vehicles;
    for (size_t g = 0; g < groups_.size(); ++g)
        for (const Axle_Ref& ref : groups_[g]) {
            TVX_Vehicle& vehicle = vehicles[ref.vehicle];
            // The load is the square of the parameter, so it is never negative.
            vehicle.axles[ref.axle].basic_weight = p[g] * p[g];
            // Summed once per axle, not once per vehicle, so vehicles with more axles weigh more
            // in the shares.
            inverse_speeds += 1.0 / std::fabs(vehicle.v);
            crossing_vehicles.insert(ref.vehicle);
        }
    // Two or more vehicles in one crossing mark each of them as multiple presence.
    if (crossing_vehicles.size() > 1)
        for (const size_t i : crossing_vehicles)
            vehicles[i].flags |= TVX_Vehicle::FLAG_MP;
    for (const Group& group : groups_)
        for (const Axle_Ref& ref : group) {
            TVX_Axle& axle = vehicles[ref.vehicle].axles[ref.axle];
            // By speed, not velocity: a vehicle against its lane's direction
            // must not get a negative share of the residual.
            axle.rcs = static_cast<float>(minimum / std::fabs(axle.velocity) / inverse_speeds);
        }

    std::set<int32_t> lanes;
    for (const size_t i : crossing_vehicles)
        lanes.insert(vehicles[i].lane);
    // Distributions are written only for a single lane, with no unclassified axle so far in the
    // event, and with every configured channel usable.
    if (lanes.size() == 1 && !unclassified_ && usable_ == channels_.size())
        write_distributions(crossing);
}

// For each channel, the trapezoid area of |sample − offset| over the crossing with step 1/rate.
// Each call queues one object, named by time, to the "save" list and a clone to "add_to_average".
// The lists hold the raw pointers, and process_event takes them back during reconstruction.
void TVX_KMWeigh_Core::write_distributions(const Intrvl<float>& crossing)
{
    const TVX_ACQ_Data& data = event_->acq_data;
    if (data.samples() == 0)
        return;
    const size_t first = static_cast<size_t>(crossing.l());
    // A crossing that runs to the end of the data ends on the last sample.
    const size_t last = std::min(static_cast<size_t>(crossing.r()), size_t{data.samples()} - 1);
    const TVX_ACQ_Data slice = data.slice(first, last);
    // The lane is taken from the first axle of the first group. The caller has already checked
    // that the crossing holds a single lane.
    const int32_t lane = event_->weighed_vehicles[groups_.front().front().vehicle].lane;
    std::map<ACE_CDR::ULong, ACE_CDR::Float> areas;
    for (const unsigned c : channels_) {
        const std::vector<float> samples = slice.analogue_channel(c).samples();
        std::vector<float> magnitudes(samples.size());
        const float offset = data.analogue_channel(c).value_in_map(0);
        for (size_t i = 0; i < samples.size(); ++i)
            magnitudes[i] = std::fabs(samples[i] - offset);
        areas[c] = vu::trapezoid(magnitudes, 1.0f / static_cast<float>(rate_));
    }
    auto* saved = new TVX_Distributions;
    saved->distributions[static_cast<ACE_CDR::ULong>(lane)].shares = areas;
    const Timestamp time = data.has_time_entries() ? data.timestamp(first) : event_->timestamp();
    saved->set_file_name(time.to_string("-", true) + "." + TVX_Distributions::static_class_name());
    (*tvu())["save"].push_back(saved);
    auto* average = static_cast<TVX_Distributions*>(saved->clone());
    average->set_file_name("average." + TVX_Distributions::static_class_name());
    (*tvu())["add_to_average"].push_back(average);
}

// Each interval of on_bridge_ is one crossing. crossing_ counts every interval, fitted or not, so
// diagnostics names follow the interval index. Afterwards each vehicle gets spread_over_axles(|v|
// · its residual share sum).
void TVX_KMWeigh_Core::weigh_vehicles(float& total, const bool& trial)
{
    total = 0.0f;
    if (!begin_weighing())
        return;
    for (size_t k = 0; k < on_bridge_.size(); ++k) {
        const Intrvl<float> crossing = on_bridge_[k];
        std::vector<float> p;
        if (prepare_crossing(crossing, trial, p))
            fit_crossing(crossing, p, total);
        ++crossing_;
    }
    for (TVX_Vehicle& vehicle : event_->weighed_vehicles)
        vehicle.spread_over_axles(std::fabs(vehicle.v) * vehicle.rcs_sum());
}

// Produces "crossing|iteration" with the iteration padded to three digits: crossing_ 0 and
// iteration_ 7 give "1|007", and iteration_ 123 gives "1|123".
std::string TVX_KMWeigh_Core::iteration_name() const
{
    const std::string counter = std::to_string(iteration_);
    return std::to_string(crossing_ + 1) + "|" + (iteration_ < 100 ? "0" : "") +
           (iteration_ < 10 ? "0" : "") + counter;
}

// Channels are 0 signal, 1 residual, 2 sum, and then one per group. Final blocks prefix the
// crossing number, as in "1ax1" or "1gr2". The two digital channels mark the fitted span and the
// axles used.
void TVX_KMWeigh_Core::make_diag_block(TVX_ACQ_Data& block, const bool& final_block) const
{
    const TVX_ACQ_Data& data = event_->acq_data;
    const size_t G = groups_.size();
    block = TVX_ACQ_Data(data.sampling_rate(), G + 3, 2, static_cast<uint32_t>(data.samples()),
                         TVX_ACQ_Data::no_block_number);
    block.set_timestamps(data.timestamps());
    const std::string prefix = final_block ? std::to_string(crossing_ + 1) : "";
    TVX_ACQ_Analogue_Data& sig = block.analogue_channel(0);
    sig.set_name("sig");
    sig.set_label("signal");
    sig.v(sig_);
    block.analogue_channel(1).set_name("diff");
    block.analogue_channel(1).set_label("difference between signal and ILs");
    block.analogue_channel(2).set_name(final_block ? "1sum" : "sum");
    block.analogue_channel(2).set_label(final_block ? "sum of ILs for IL1" : "sum of ILs");
    for (size_t g = 0; g < G; ++g)
        block.analogue_channel(3 + g).set_name(prefix + (groups_[g].size() == 1 ? "ax" : "gr") +
                                               std::to_string(g + 1));
    block.digital_channel(0).set_name("on");
    block.digital_channel(0).set_description("on bridge");
    block.digital_channel(1).set_name("ax");
    block.digital_channel(1).set_description("axles used");
}

// Objective for Powell: the sum of squared differences between the fit values and the model Σ
// load·line(x). The index argument is ignored.
float TVX_KMWeigh_Core::funcs(const std::vector<float>& p, const int& /*index*/)
{
    const size_t n = p.size();
    const size_t G = groups_.size();
    const size_t O = optimise_axle_distance_ ? 1 : 0;
    // Maps the two parameters into [0,1] and sets complementary weights, so each lane's row sums
    // to 1. For example, 0.75 for [0][0] gives 0.25 for [0][1].
    if (autofit_) {
        const Intrvl<float> unit(0.0f, 1.0f);
        strip_factors_[0][0] = Convert::to_interval(p[n - 1 - O], unit);
        strip_factors_[0][1] = 1.0f - strip_factors_[0][0];
        strip_factors_[1][1] = Convert::to_interval(p[n - 2 - O], unit);
        strip_factors_[1][0] = 1.0f - strip_factors_[1][1];
    }

    // Diagnostics: a new block per evaluation, or the core's own at the
    // final pass (replaced at the first crossing, extended at later ones).
    const bool diagnostics = final_pass_ || iteration_diags_on_;
    TVX_ACQ_Data iteration_block;
    TVX_ACQ_Data* block = nullptr;
    size_t sum_channel = 2, group_channel = 3;
    if (diagnostics) {
        // Built once per event, as level/usable_ over every sample, and shared by all blocks.
        if (sig_.empty()) {
            const size_t N = event_->acq_data.samples();
            sig_.assign(N, 0.0f);
            if (usable_ > 0)
                for (size_t i = 0; i < N; ++i)
                    sig_[i] = static_cast<float>(level(i) / usable_);
        }
        if (!final_pass_) {
            make_diag_block(iteration_block, false);
            block = &iteration_block;
        } else if (first_final_) {
            make_diag_block(diags_, true);
            block = &diags_;
        } else {
            block = &diags_;
            // Later crossings add G+1 channels for a sum and the groups. add_analogue_channels
            // returns the first new index, and this crossing's values go there.
            sum_channel = diags_.add_analogue_channels(G + 1);
            group_channel = sum_channel + 1;
            const std::string k = std::to_string(crossing_ + 1);
            diags_.analogue_channel(sum_channel).set_name(k + "sum");
            diags_.analogue_channel(sum_channel).set_label("sum of ILs for IL" + k);
            for (size_t g = 0; g < G; ++g)
                diags_.analogue_channel(group_channel + g)
                    .set_name(k + (groups_[g].size() == 1 ? "ax" : "gr") + std::to_string(g + 1));
        }
        // The "on" interval runs from the first fit point to the last.
        if (!fit_points_.empty())
            block->digital_channel(0).intervals().insert(
                Intrvl<float>(fit_points_.front().t, fit_points_.back().t));
        // Each member adds a one-sample interval at its position.
        if (fit_points_.size() > 1)
            for (const Member& m : members_) {
                const float q = static_cast<float>(m.q);
                block->digital_channel(1).intervals().insert(Intrvl<float>(q, q + 1.0f));
            }
    }

    double delta = 0.0;
    if (O)
        delta = Convert::to_interval(p[n - 1], Intrvl<float>(-2.0f, 2.0f));
    model_.resize(G);
    for (size_t g = 0; g < G; ++g)
        model_[g] = static_cast<double>(p[g]) * p[g];
    // The table was built without a shift, so any nonzero shift forces the lines to be evaluated
    // directly.
    const bool from_table = table_ready_ && delta == 0.0;
    const size_t M = members_.size();
    loads_.resize(M);
    for (size_t k = 0; k < M; ++k)
        loads_[k] = model_[members_[k].group];

    double chisq = 0.0;
    // The fast path needs the table, no strips and no diagnostics. Each fit point's row is dotted
    // with the loads.
    if (from_table && strips_not_used_ && !diagnostics) {
        // The common case: a weighted sum of the table's rows.
        const float* row = table_.data();
        for (size_t i = 0; i < fit_points_.size(); ++i, row += M) {
            double model = 0.0;
            for (size_t k = 0; k < M; ++k)
                model += loads_[k] * row[k];
            const double r = fit_values_[i] - model;
            chisq += r * r;
        }
    } else {
        const float* row = table_.data();
        // The row pointer advances only when the table is read.
        for (size_t i = 0; i < fit_points_.size(); ++i, row += from_table ? M : 0) {
            const Fit_Point& point = fit_points_[i];
            double model = 0.0, plain = 0.0;
            if (diagnostics)
                group_sums_.assign(G, 0.0);
            for (size_t k = 0; k < M; ++k) {
                const Member& m = members_[k];
                float line;
                if (from_table) {
                    line = row[k];
                } else {
                    // x is the axle's distance from the sample, plus the shift scaled by stretch.
                    // With v_by_rate 0.04, t 1100 and q 1000, x is 4. With stretch 0.5 and delta
                    // 1, x is 4.5.
                    const double x = m.v_by_rate * (point.t - m.q) + delta * m.stretch;
                    line = (*m.line)(static_cast<float>(x));
                }
                const double c = loads_[k] * line;
                // The strip-weighted sum is what is fitted. plain is the unweighted sum shown in
                // the diagnostics.
                model += strips_not_used_ ? c : c * strip_factors_[m.lane][point.strip];
                plain += c;
                if (diagnostics)
                    group_sums_[m.group] += c;
            }
            const double r = fit_values_[i] - model;
            chisq += r * r;
            if (diagnostics) {
                const size_t s = static_cast<size_t>(point.t);
                // Only samples inside the block are written.
                if (s < block->samples()) {
                    block->analogue_channel(1)[s] = static_cast<float>(r);
                    block->analogue_channel(sum_channel)[s] = static_cast<float>(plain);
                    for (size_t g = 0; g < G; ++g)
                        block->analogue_channel(group_channel + g)[s] = static_cast<float>(group_sums_[g]);
                }
            }
        }
    }

    // Ordinary evaluations are stored and logged as iterations. The final pass clears
    // first_final_, so later crossings append to diags_ instead of replacing it.
    if (!final_pass_) {
        if (iteration_diags_on_)
            iteration_diags_[iteration_name()] = std::move(iteration_block);
        if (iteration_log_) {
            std::string text;
            if (autofit_) {
                std::vector<float> squares;
                // Logs the squares of the leading n-2 parameters, followed by the two fitted strip
                // weights.
                for (size_t j = 0; j + 2 < n; ++j)
                    squares.push_back(p[j] * p[j]);
                text = join(squares, " ") + " " + Convert::float2str(strip_factors_[0][0], 6) + " " +
                       Convert::float2str(strip_factors_[1][1], 6);
            } else {
                std::vector<float> squares;
                for (const float& x : p)
                    squares.push_back(x * x);
                text = join(squares, " ");
            }
            message(LM_INFO, km_funcs, "Iteration " + iteration_name() + ": " + text, false);
        }
    } else {
        first_final_ = false;
    }
    // Counts every evaluation, including the final pass.
    ++iteration_;
    return static_cast<float>(chisq);
}

// --- event processing ---------------------------------------------------------

std::vector<std::vector<TVX_Vehicle>> TVX_KMWeigh_Core::reconstruction_trials(
    const std::vector<TVX_Vehicle>& vehicles)
{
    // Returns the Cartesian product of the alternatives of each detected vehicle, built
    // recursively over the tail of the list. Two vehicles with 3 and 2 alternatives give 6 trials,
    // with the first vehicle varying slowest. A vehicle with no alternative keeps its original.
    // Disabled reconstruction or an empty list yields no trials.
    if (!reconstruct_ || !vehicle_classes_ || vehicles.empty())
        return {};
    std::vector<TVX_Vehicle> alternatives =
        reconstruct_->reconstruct(TVX_Vehicle(vehicles.front()), *vehicle_classes_, rate_, false).first;
    if (alternatives.empty())
        alternatives.push_back(vehicles.front());
    std::vector<std::vector<TVX_Vehicle>> trials;
    if (vehicles.size() == 1) {
        for (const TVX_Vehicle& alternative : alternatives)
            trials.push_back({alternative});
        return trials;
    }
    const std::vector<std::vector<TVX_Vehicle>> rest =
        reconstruction_trials(std::vector<TVX_Vehicle>(vehicles.begin() + 1, vehicles.end()));
    for (const TVX_Vehicle& alternative : alternatives)
        for (const std::vector<TVX_Vehicle>& tail : rest) {
            std::vector<TVX_Vehicle> trial;
            trial.reserve(tail.size() + 1);
            trial.push_back(alternative);
            trial.insert(trial.end(), tail.begin(), tail.end());
            trials.push_back(std::move(trial));
        }
    return trials;
}

int TVX_KMWeigh_Core::process_event()
{
    TVX_Event& event = *data_as<TVX_Event>();
    event_ = &event;
    rate_ = event.acq_data.sampling_rate();
    const std::string n = name();
    // The configuration is stored under the core's name. Earlier diagnostics whose keys match that
    // name under Convert::match are erased, so this event's entries replace them.
    event.confs[n] = *conf_;
    event.weighed_vehicles.clear();
    for (auto it = event.diag_data.begin(); it != event.diag_data.end();)
        it = Convert::match(it->first, n) ? event.diag_data.erase(it) : std::next(it);

    std::vector<unsigned> unusable;
    for (const unsigned c : channels_) {
        if (!channel_usable(c)) {
            // Stored one-based, for the message only.
            unusable.push_back(c + 1);
            continue;
        }
        event.acq_data.analogue_channel(c).set_factor(mp_factors_.factor(c));
    }
    // With no usable channel nothing is weighed, and weighed_vehicles stays empty.
    if (unusable.size() == channels_.size()) {
        message(LM_NOTICE, km_process_event,
                "Invalid data or missing offset in too many channels, cannot weigh vehicles", true);
        return 0;
    }
    if (!unusable.empty()) {
        std::string numbers;
        for (const unsigned c : unusable)
            numbers += (numbers.empty() ? "" : ", ") + std::to_string(c);
        message(LM_NOTICE, km_process_event,
                "Invalid data or missing offset in channel(s) " + numbers + ", will compensate",
                false);
    }

    // Without distributions and without autostrips, strips are turned off for this event.
    if (strips_enabled_) {
        if (!dists_ && !autostrips_) {
            message(LM_INFO, km_process_event,
                    "Missing " + n + "." + TVX_Distributions::static_class_name() +
                        " and autostrips not enabled, will not use strips",
                    false);
            n_strips_ = 1;
            single_strip();
        } else {
            load_strip_conf();
        }
    }

    bool reconstruct = reconstruction_enabled_ && reconstruct_;
    if (reconstruction_enabled_ && !reconstruct_)
        message(LM_INFO, km_process_event, "Missing reconstruct.conf, will not reconstruct", false);

    // Without reconstruction, the detected vehicles are weighed once, and the core and iteration
    // diagnostics are stored under the core's name.
    if (!reconstruct) {
        iteration_diags_.clear();
        event.weighed_vehicles = event.detected_vehicles;
        float cs = 0.0f;
        weigh_vehicles(cs, false);
        event.diag_data[n] = diags_;
        for (const auto& [key, block] : iteration_diags_)
            event.diag_data[n + "." + key] = block;
        iteration_diags_.clear();
    } else {
        const std::vector<std::vector<TVX_Vehicle>> trials =
            reconstruction_trials(event.detected_vehicles);
        const size_t T = trials.size();
        float first = FLT_MAX, best = FLT_MAX;
        std::vector<TVX_Vehicle> best_vehicles;
        TVX_ACQ_Data best_block;
        std::map<std::string, TVX_ACQ_Data> best_map;
        size_t k = 0;
        // Every trial writes the distributions of its crossings; only the
        // kept trial's stay, so that a crossing counts once in the average.
        using Outputs = std::vector<std::unique_ptr<TVX_Object>>;
        // Each trial's new entries in these lists are moved into owners and the lists are
        // truncated. An accepted trial's objects replace the kept ones, which frees the previous
        // set. Only the kept set is handed back to the lists at the end.
        const std::vector<std::string> output_lists = {"save", "add_to_average"};
        std::vector<Outputs> best_outputs(output_lists.size());
        for (const std::vector<TVX_Vehicle>& trial : trials) {
            iteration_diags_.clear();
            event.weighed_vehicles = trial;
            std::vector<size_t> before;
            for (const std::string& list : output_lists)
                before.push_back((*tvu())[list].size());
            float cs = 0.0f;
            // Trial runs are marked only when there is a real choice, which can disable
            // autogrouping.
            weigh_vehicles(cs, T > 1);
            std::vector<Outputs> outputs(output_lists.size());
            for (size_t l = 0; l < output_lists.size(); ++l) {
                TVU_Vector& list = (*tvu())[output_lists[l]];
                for (size_t i = before[l]; i < list.size(); ++i)
                    outputs[l].emplace_back(list[i]);
                list.resize(before[l]);
            }
            // The first trial is the reference and is always kept at first.
            const bool first_trial = first == FLT_MAX;
            if (first_trial) {
                first = cs;
                best_map = iteration_diags_;
            }
            // A later trial must beat the best so far and, with a minimum improvement set, also
            // the first by that fraction. For example, first 100 and 0.1 require cs below 90.
            const bool accepted =
                T == 1 || first_trial ||
                (cs < best && (reconstruction_min_improvement_ == 0.0f ||
                               cs < (1.0f - reconstruction_min_improvement_) * first));
            if (accepted) {
                best_outputs = std::move(outputs);
                best = cs;
                best_vehicles = event.weighed_vehicles;
                best_block = diags_;
                best_map = iteration_diags_;
            }
            if (reconstruction_diags_ && T > 1) {
                // Trial diagnostics are keyed by a two-digit index, such as name.03.
                const std::string trial_name = n + "." + (k < 10 ? "0" : "") + std::to_string(k);
                event.diag_data[trial_name] = diags_;
                for (const auto& [key, block] : iteration_diags_)
                    event.diag_data[trial_name + "|" + key] = block;
            }
            // A single trial is no choice: nothing to report.
            if (T < 2)
                continue;
            ++k;
            std::string groups;
            for (const TVX_Vehicle& vehicle : event.weighed_vehicles)
                groups += (groups.empty() ? "" : " ") + vehicle.axle_groups;
            std::string text = "Trial " + std::to_string(k - 1) + "/" + std::to_string(T - 1) +
                               ", grp " + groups + ", cs " + Convert::float2str(cs, 4);
            // Change relative to the first trial: first 100 and cs 85 give -15%. The clamp keeps
            // the conversion to long long in range.
            if (cs != first) {
                // A perfect first fit leaves nothing to compare with.
                const double change = first == 0.0f ? 0.0 : (cs - double{first}) * 100.0 / first;
                text += " = " + std::to_string(static_cast<long long>(
                                    std::clamp(change, -9.0e18, 9.0e18))) + "%";
            }
            // Any trial whose cs equals the first is reported as initial.
            text += cs == first ? ", initial" : accepted ? ", using" : ", discarding";
            message(LM_INFO, km_process_event, text, false);
        }
        for (size_t l = 0; l < output_lists.size(); ++l)
            for (std::unique_ptr<TVX_Object>& object : best_outputs[l])
                (*tvu())[output_lists[l]].push_back(object.release());
        event.weighed_vehicles = best_vehicles;
        event.diag_data[n] = best_block;
        if (!reconstruction_diags_)
            for (const auto& [key, block] : best_map)
                event.diag_data[n + "|" + key] = block;
        // Vehicles whose axle count changed from the detected one are marked as reconstructed,
        // matched by index.
        for (size_t i = 0; i < event.detected_vehicles.size() && i < event.weighed_vehicles.size(); ++i)
            if (event.detected_vehicles[i].axles.size() != event.weighed_vehicles[i].axles.size())
                event.weighed_vehicles[i].flags |= TVX_Vehicle::FLAG_RCN;
        iteration_diags_.clear();
        best_map.clear();
    }

    // Any unusable channel marks every weighed vehicle as compensated.
    if (!unusable.empty())
        for (TVX_Vehicle& vehicle : event.weighed_vehicles)
            vehicle.flags |= TVX_Vehicle::FLAG_CMP;
    event.update_axle_channels(true);
    return 0;
}

// Registers the core under "kmweigh", so the core factory can create it by that name.
TVX_REGISTER_CORE("kmweigh", TVX_KMWeigh_Core)
