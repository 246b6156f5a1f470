// The fit of the weighing core "m1weigh": the basis functions and their
// least-squares solution, and the weighing of an event interval by interval.
#include "workers/tvx_m1weigh_core.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <sstream>

#include "math/SVD.h"
#include "tvx/events/tvx_event.h"
#include "utils/convert.h"

namespace {

// Method name passed as the context of every message from weigh_vehicles and to lane_lacks_strips,
// so their reports name the weighing call.
const std::string m_weigh_vehicles = "TVX_M1Weigh_Core::weigh_vehicles()";

}  // namespace

// --- the fit ------------------------------------------------------------------

const TVX_M1Weigh_Core::Line& TVX_M1Weigh_Core::line_of(const int32_t& lane,
                                                        const unsigned& strip) const
{
    // The table lookup applies only when the lane is non-negative, lies within the rows that
    // build_line_table made and the strip lies within that lane's row. The pointers in the table
    // point into lane_ils_ and lane_strip_ils_, so those maps must not change between building the
    // table and reading it.
    if (lane >= 0 && static_cast<size_t>(lane) < line_table_.size() &&
        strip < line_table_[lane].size())
        return *line_table_[lane][strip];
    // Used for negative lanes, for lanes above the highest lane given to build_line_table and for
    // an empty table. weigh_vehicles returns before any lookup when default_line_ is null.
    return *default_line_;
}

float TVX_M1Weigh_Core::strip_factor(const int32_t& lane, const unsigned& strip) const
{
    // With one summed signal the influence line is used unscaled.
    if (single_strip_)
        return 1.0f;
    // Lanes outside the factor rows were turned into single-strip weighing
    // before the fit; this is the last guard.
    const int64_t row = int64_t{lane} - min_lane_;
    if (row < 0 || row >= static_cast<int64_t>(strip_factors_.size()) ||
        strip >= strip_factors_[row].size())
        return 1.0f;
    return strip_factors_[row][strip];
}

// For each lane 0..highest_lane and each strip, the line is chosen in this order: the lane's line
// for that strip, then the lane's own line, then the default line. A highest_lane of -1 leaves the
// table empty, so line_of then always gives the default line.
void TVX_M1Weigh_Core::build_line_table(const int32_t& highest_lane)
{
    line_table_.clear();
    for (int32_t lane = 0; lane <= highest_lane; ++lane) {
        std::vector<const Line*> row;
        const auto per_lane = lane_ils_.find(lane);
        const auto per_lane_strip = lane_strip_ils_.find(lane);
        for (unsigned j = 0; j < strips(); ++j) {
            const Line* line = default_line_.get();
            if (per_lane_strip != lane_strip_ils_.end()) {
                const auto it = per_lane_strip->second.find(static_cast<int32_t>(j));
                if (it != per_lane_strip->second.end())
                    line = &it->second.second;
                else if (per_lane != lane_ils_.end())
                    line = &per_lane->second.second;
            } else if (per_lane != lane_ils_.end()) {
                line = &per_lane->second.second;
            }
            row.push_back(line);
        }
        line_table_.push_back(std::move(row));
    }
}

// Each strip's signal is the sum over the usable channels of weight × (sample − zero level),
// scaled by the channel's per-cent share of that strip. It is then divided by the number of usable
// channels in the whole set, not in the strip.
void TVX_M1Weigh_Core::compute_strip_signals(const TVX_ACQ_Data& data)
{
    const size_t n = data.samples();
    const unsigned n_strips = strips();
    // A channel must exist, pass usable(true) and hold at least n samples, so every samples[i]
    // read below is in range.
    const auto usable = [&](const unsigned& c) {
        if (c >= data.analogue_count())
            return false;
        const TVX_ACQ_Analogue_Data& ch = data.analogue_channel(c);
        return ch.usable(true) && ch.size() >= n;
    };
    unsigned valid = 0;
    for (const unsigned c : channels_)
        valid += usable(c) ? 1 : 0;
    // Filled with zeros first, so the result always has one row of n samples per strip, even when
    // no channel is usable.
    strip_signal_.assign(n_strips, std::vector<float>(n, 0.0f));
    if (valid == 0)
        return;

    // Channel by channel, so that one channel's samples are in memory at a
    // time; usable flag, offset and weight are taken once per channel.
    std::vector<std::vector<double>> sums(n_strips, std::vector<double>(n, 0.0));
    std::vector<double> total(n_strips, 0.0), present(n_strips, 0.0);
    // total[j] adds the shares of all channels listed for strip j, usable or not. present[j] adds
    // only the usable ones, and the ratio of the two is used at the end.
    if (!single_strip_)
        for (unsigned j = 0; j < n_strips; ++j)
            for (const auto& [c, p] : strip_channels_.strips.at(j))
                total[j] += p / 100.0;
    for (const unsigned c : channels_) {
        if (!usable(c))
            continue;
        const TVX_ACQ_Analogue_Data& ch = data.analogue_channel(c);
        const std::vector<float> samples = ch.samples();
        // The value that value_in_map gives for 0 serves as the channel's zero level and is
        // subtracted from every sample.
        const double offset = ch.value_in_map(0);
        // A channel beyond weights_ counts with weight 1.
        const double weight = c < weights_.size() ? weights_[c] : 1.0;
        for (unsigned j = 0; j < n_strips; ++j) {
            double percentage = 100.0;
            if (!single_strip_) {
                const auto it = strip_channels_.strips.at(j).find(c);
                if (it == strip_channels_.strips.at(j).end())
                    continue;
                percentage = it->second;
                present[j] += percentage / 100.0;
            }
            std::vector<double>& sum = sums[j];
            if (single_strip_)
                for (size_t i = 0; i < n; ++i)
                    sum[i] += weight * (samples[i] - offset);
            else
                for (size_t i = 0; i < n; ++i)
                    sum[i] += percentage * (weight * (samples[i] - offset) * 0.01);
        }
    }
    for (unsigned j = 0; j < n_strips; ++j) {
        // The share of unusable channels is made up by the usable ones.
        const double compensation = !single_strip_ && present[j] != 0.0 ? total[j] / present[j] : 1.0;
        for (size_t i = 0; i < n; ++i)
            strip_signal_[j][i] = static_cast<float>(sums[j][i] * compensation / valid);
    }
}

// For each load group k, the basis value at a point is the sum over the group's axles of strip
// factor × influence line at d, the axle's distance from the point. values must hold at least
// groups_.size() entries. While write_diags_ is set, each value is also written into that group's
// contribution channel for the strip, following the channel layout of add_interval_channels
// (signal, sum, difference, then one channel per group).
void TVX_M1Weigh_Core::funcs(const Point& point, std::vector<float>& values)
{
    const std::vector<TVX_Vehicle>& vehicles = event_->weighed_vehicles;
    const double rate = rate_;
    // The truncated sample index is used only to address the diagnostic sample; the line itself is
    // read at the fractional x.
    const size_t sample = static_cast<size_t>(point.x);
    for (size_t k = 0; k < groups_.size(); ++k) {
        double value = 0.0;
        for (const Axle_Ref& ref : groups_[k]) {
            const TVX_Vehicle& vehicle = vehicles[ref.vehicle];
            const double t = vehicle.axles[ref.axle].reference_position();
            // The sample difference is turned into a distance through the vehicle's speed: with v
            // = 20, x − t = 50 samples and rate 1000, d = 1.0.
            const float d = static_cast<float>(vehicle.v * (point.x - t) / rate);
            value += static_cast<double>(strip_factor(vehicle.lane, point.strip)) *
                     line_of(vehicle.lane, point.strip)(d);
        }
        values[k] = static_cast<float>(value);
        if (write_diags_)
            if (float* s = diag_sample(diag_base_ + (groups_.size() + 3) * point.strip + 3 + k, sample))
                *s = values[k];
    }
}

// Least-squares solution by singular value decomposition. Row i of u is funcs at point i divided
// by sig[i], and b[i] is y[i]/sig[i]. m, the number of unknowns, is taken from a.size(), so the
// caller sizes a (and v and w) before the call. The return value is svdcmp's status, and chisq is
// the weighted sum of squared residuals.
int TVX_M1Weigh_Core::svdfit(const std::vector<Point>& points, const std::vector<float>& y,
                             const std::vector<float>& sig, std::vector<float>& a,
                             std::vector<std::vector<float>>& u,
                             std::vector<std::vector<float>>& v, std::vector<float>& w,
                             float& chisq)
{
    const size_t n = points.size();
    const size_t m = a.size();
    // Zero rows change no solution; they let an interval with fewer points
    // than loads reach the decomposition with at least as many rows as
    // columns.
    const size_t rows = std::max(n, m);
    // Rows kept from an earlier interval keep their storage.
    u.resize(rows);
    // Every row, including rows beyond n, is zeroed, since leftover values from an earlier
    // interval would count as equations.
    for (auto& row : u)
        row.assign(m, 0.0f);
    std::vector<float> b(rows, 0.0f);
    // Row-major n × m copy of the unscaled basis values (entry i*m + k), read again by the
    // residual sum below.
    std::vector<float> phi(n * m);
    std::vector<float> values(m);
    for (size_t i = 0; i < n; ++i) {
        funcs(points[i], values);
        std::copy(values.begin(), values.end(), phi.begin() + static_cast<std::ptrdiff_t>(i * m));
        for (size_t k = 0; k < m; ++k)
            u[i][k] = static_cast<float>(static_cast<double>(values[k]) / sig[i]);
        b[i] = static_cast<float>(static_cast<double>(y[i]) / sig[i]);
    }
    chisq = 0.0f;
    // With no unknowns, a is left as it is and chisq stays 0.
    if (m == 0)
        return 0;
    const int status = svdcmp(u, static_cast<int>(rows), static_cast<int>(m), w, v);
    float wmax = 0.0f;
    for (const float& wk : w)
        if (wk > wmax)
            wmax = wk;
    // The cut-off is relative: with wmax = 2000, singular values below 0.02 are set to 0 before
    // the solve, which limits the effect of nearly dependent basis columns, such as two groups
    // whose lines nearly coincide.
    const float threshold = 1.0e-5f * wmax;
    for (float& wk : w)
        if (wk < threshold)
            wk = 0.0f;
    svd_solve(u, w, v, static_cast<int>(rows), static_cast<int>(m), b, a);
    // The basis values are what funcs gives again for every point.
    double sum = 0.0;
    for (size_t i = 0; i < n; ++i) {
        double model = 0.0;
        for (size_t k = 0; k < m; ++k)
            model += static_cast<double>(a[k]) * phi[i * m + k];
        // With sig all 1, as weigh_vehicles passes, this is the plain squared difference between
        // signal and model.
        const double r = (y[i] - model) / sig[i];
        sum += r * r;
    }
    chisq = static_cast<float>(sum);
    return status;
}

// Returns the levels of the head and tail windows from window_levels for one strip, together with
// their spreads. Only the strip's channel map is passed unless the weighing is single-strip. When
// a baseline is given, it is handed on as an interpolating vector through its values at two end
// points.
std::pair<std::vector<float>, std::pair<float, float>> TVX_M1Weigh_Core::window_means(
    const TVX_ACQ_Data& data, const unsigned& strip, const Intrvl<float>& head,
    const Intrvl<float>& tail, const Trend* baseline) const
{
    const std::map<unsigned, unsigned>* list =
        single_strip_ ? nullptr : &strip_channels_.strips.at(strip);
    std::unique_ptr<TVX_Interpolating_Vector> line;
    if (baseline) {
        // The line over the whole data, so that the windows read it extended.
        const float lo = std::min(0.0f, std::min(head.l(), tail.l()));
        // hi is at least lo + 1, so the two end points of the interpolating vector never coincide.
        const float hi = std::max({static_cast<float>(data.samples()), head.r(), tail.r(), lo + 1.0f});
        line = std::make_unique<TVX_Interpolating_Vector>(
            std::vector<float>{lo, hi}, std::vector<float>{(*baseline)(lo), (*baseline)(hi)}, 0);
    }
    std::pair<float, float> spreads;
    std::vector<float> means =
        data.window_levels(channels_, head, tail, weights_, spreads, list, line.get());
    return {means, spreads};
}

// Builds the trend line through (span.l(), head level) and (span.r(), tail level). A missing mean
// counts as 0. When trend_max_delta_ is non-zero, an end whose spread exceeds range_[strip] ×
// trend_max_delta_ is set to 0 and delta_exceeded is raised. Example: a range of 500 and a maximum
// delta of 0.1 reject a spread above 50. range_ must already hold the strip's range, and
// delta_exceeded is only ever set here, never cleared.
void TVX_M1Weigh_Core::trend_line(const std::vector<float>& means,
                                  const std::pair<float, float>& spreads, const unsigned& strip,
                                  const Intrvl<float>& span, bool& delta_exceeded,
                                  Trend& line) const
{
    float head = means.size() > 0 ? means[0] : 0.0f;
    float tail = means.size() > 1 ? means[1] : 0.0f;
    if (trend_max_delta_ != 0.0f) {
        if (range_[strip] * trend_max_delta_ < spreads.first) {
            head = 0.0f;
            delta_exceeded = true;
        }
        if (range_[strip] * trend_max_delta_ < spreads.second) {
            tail = 0.0f;
            delta_exceeded = true;
        }
    }
    line = Trend{span.l(), head, span.r(), tail};
}

// --- weighing by interval -----------------------------------------------------

void TVX_M1Weigh_Core::weigh_vehicles(float& chisq, bool& delta_exceeded, bool& negative,
                                      const bool& trial)
{
    // The outputs are zeroed before the early return, so a call without an event or without a
    // default line reports chisq 0 and no flags.
    chisq = 0.0f;
    delta_exceeded = false;
    negative = false;
    // Diagnostics never carry over from an earlier call, and funcs writes none until the
    // diagnostic pass sets write_diags_.
    diags_.reset();
    write_diags_ = false;
    event_ = data_as<TVX_Event>();
    if (!event_ || !default_line_)
        return;
    TVX_ACQ_Data& data = event_->acq_data;
    if (!no_diags_) {
        // Its analogue channel 0 becomes "sig". Digital and per-interval channels are appended
        // below.
        diags_ = std::make_unique<TVX_ACQ_Data>(data.sampling_rate(), 1, 0, data.samples(),
                                                TVX_ACQ_Data::no_block_number);
        diags_->set_timestamps(data.timestamps());
    }
    std::vector<TVX_Vehicle>& vehicles = event_->weighed_vehicles;
    const float rate = static_cast<float>(rate_);
    const float n_samples = static_cast<float>(data.samples());
    // New channels get weight 1, so that every channel index of this data has a weight.
    if (weights_.size() < data.analogue_count())
        weights_.resize(data.analogue_count(), 1.0f);

    // Lanes of the vehicles that can be weighed; residual shares start at 0.
    std::set<int32_t> lanes;
    int32_t highest_lane = -1;
    for (TVX_Vehicle& vehicle : vehicles) {
        // Every axle's residual share is reset, zero-speed vehicles included, so no value from an
        // earlier call or trial remains.
        for (TVX_Axle& axle : vehicle.axles)
            axle.rcs = 0.0f;
        if (vehicle.v == 0.0f)
            continue;
        lanes.insert(vehicle.lane);
        highest_lane = std::max(highest_lane, vehicle.lane);
    }

    // Strips: a lane without its distribution or its row of strip factors
    // makes the whole call single-strip.
    single_strip_ = n_strips_ <= 1 || lane_lacks_strips(lanes, min_lane_, m_weigh_vehicles);
    const unsigned n_strips = strips();

    // Influence-line table and lane extents.
    build_line_table(highest_lane);
    // The smallest left end and the largest right end over the lane's influence lines for all
    // strips give the distances over which an axle affects any strip.
    const auto extent = [&](const int32_t& lane) {
        float lo = FLT_MAX, hi = -FLT_MAX;
        for (unsigned j = 0; j < n_strips; ++j) {
            lo = std::min(lo, line_of(lane, j).left());
            hi = std::max(hi, line_of(lane, j).right());
        }
        return std::make_pair(lo, hi);
    };

    // On-bridge spans.
    Intervals<float> on_bridge;
    spans_.assign(vehicles.size(), {0.0f, 0.0f});
    for (size_t i = 0; i < vehicles.size(); ++i) {
        TVX_Vehicle& vehicle = vehicles[i];
        // The flag is cleared first and set again below when any axle's span leaves the data.
        vehicle.flags &= ~TVX_Vehicle::FLAG_M1WEIGH;
        // Grown so that the strip sums at the end can index every strip.
        if (vehicle.strips.size() < n_strips)
            vehicle.strips.resize(n_strips, 0.0f);
        if (vehicle.v == 0.0f) {
            // Its span would be infinite and its residual share 0/0.
            message(LM_NOTICE, m_weigh_vehicles,
                    "Vehicle " + vehicle.ts.to_string("-", true) + " has zero speed, not weighed",
                    false);
            continue;
        }
        const auto [x_min, x_max] = extent(vehicle.lane);
        const float v = vehicle.v;
        // The span is turned from distance into samples, and a negative speed swaps the ends. With
        // x_min −10, x_max 30 and rate 100: for v = 20 the span is [−50, 150]; for v = −20 it is
        // [−150, 50].
        const float lo = v >= 0.0f ? rate * x_min / v : rate * x_max / v;
        const float hi = v >= 0.0f ? rate * x_max / v : rate * x_min / v;
        spans_[i] = {lo, hi};
        for (const TVX_Axle& axle : vehicle.axles) {
            const float t = axle.reference_position();
            on_bridge.insert(Intrvl<float>(t + lo, t + hi));
            // The flag marks a vehicle with an axle whose span reaches before the first sample or
            // beyond the last, so that part of its crossing is not recorded.
            if (t + lo < 0.0f || t + lo > n_samples || t + hi < 0.0f || t + hi > n_samples)
                vehicle.flags |= TVX_Vehicle::FLAG_M1WEIGH;
        }
    }
    on_bridge.clip(Intrvl<float>(0.0f, n_samples));
    if (diags_) {
        diags_->add_digital_channels(2);
        diags_->digital_channel(0).set_intervals(on_bridge);
        diags_->digital_channel(0).set_name("on");
        diags_->digital_channel(0).set_description("On bridge");
        diags_->digital_channel(1).set_name("ax");
        diags_->digital_channel(1).set_description("Axles used");
        diags_->analogue_channel(0).set_name("sig");
        diags_->analogue_channel(0).set_label("Sum of all signals");
    }

    // Strip signals, and their extremes over the whole event.
    // The signals depend on the channels and the strips only: trials of one
    // event reuse them.
    if (!strip_signal_ready_ || strip_signal_.size() != n_strips ||
        strip_signal_single_ != single_strip_) {
        compute_strip_signals(data);
        strip_signal_ready_ = true;
        strip_signal_single_ = single_strip_;
    }
    // Both extremes start at 0, so each range includes zero: a signal between 100 and 400 gives a
    // range of 400, not 300.
    std::vector<float> maximum(n_strips, 0.0f), minimum(n_strips, 0.0f);
    range_.assign(n_strips, 0.0f);
    for (unsigned j = 0; j < n_strips; ++j) {
        for (const float& s : strip_signal_[j]) {
            maximum[j] = std::max(maximum[j], s);
            minimum[j] = std::min(minimum[j], s);
        }
        range_[j] = maximum[j] - minimum[j];
    }
    // Sums of the strips at every sample: without and with the global line.
    const auto strip_sums = [&](const size_t& channel, const std::vector<Trend>* lines) {
        std::vector<float> sum(data.samples(), 0.0f);
        for (unsigned j = 0; j < n_strips; ++j)
            for (size_t i = 0; i < sum.size(); ++i)
                sum[i] += lines ? strip_signal_[j][i] - (*lines)[j](static_cast<float>(i))
                                : strip_signal_[j][i];
        diags_->analogue_channel(channel).v(sum);
    };
    if (diags_)
        strip_sums(0, nullptr);

    // Global trend.
    std::vector<Trend> global(n_strips);
    {
        // The head and tail windows are the first and last global_trend_s_ seconds, and the line
        // runs between their centres. Example: rate 100, 2 s and 1000 samples give head [0, 200],
        // tail [800, 1000] and span [100, 900]. When disabled, every line is 0.
        Intrvl<float> span(0.0f, n_samples);
        const bool enabled = global_trend_ && global_trend_s_ > 0.0f;
        Intrvl<float> head, tail;
        if (enabled) {
            const Intrvl<float> all(0.0f, n_samples);
            head = Intrvl<float>::intersection(Intrvl<float>(0.0f, rate * global_trend_s_), all);
            tail = Intrvl<float>::intersection(
                Intrvl<float>(std::max(n_samples - rate * global_trend_s_, 0.0f), n_samples), all);
            span.intersect(Intrvl<float>(head.centre(), tail.centre()));
        }
        for (unsigned j = 0; j < n_strips; ++j) {
            if (!enabled) {
                global[j] = Trend{span.l(), 0.0f, span.r(), 0.0f};
                continue;
            }
            const auto [means, spreads] = window_means(data, j, head, tail, nullptr);
            trend_line(means, spreads, j, span, delta_exceeded, global[j]);
        }
        if (diags_ && enabled) {
            const size_t c = diags_->add_analogue_channels(1);
            diags_->analogue_channel(c).set_name("sig'");
            diags_->analogue_channel(c).set_label("Sum of all signals without global linear trend");
            strip_sums(c, &global);
        }
    }
    const bool local_enabled = local_trend_ && local_trend_s_ > 0.0f;

    const Intervals<float>& intervals = on_bridge;
    double total_chisq = 0.0;
    // Axles that some interval took in; the others are reported at the end.
    std::vector<std::vector<bool>> entered(vehicles.size());
    for (size_t i = 0; i < vehicles.size(); ++i)
        entered[i].assign(vehicles[i].axles.size(), false);
    std::vector<std::vector<float>> u, v;
    for (size_t K = 0; K < intervals.size(); ++K) {
        const Intrvl<float> I = intervals[K];

        // Axles on the bridge, by lane and position.
        std::map<std::pair<int32_t, float>, Axle_Ref> axle_map;
        std::set<int32_t> interval_lanes;
        std::set<size_t> interval_vehicles;
        float largest_speed = -FLT_MAX;
        for (size_t i = 0; i < vehicles.size(); ++i) {
            const TVX_Vehicle& vehicle = vehicles[i];
            if (vehicle.v == 0.0f)
                continue;
            for (size_t a = 0; a < vehicle.axles.size(); ++a) {
                const float t = vehicle.axles[a].reference_position();
                // An axle exactly on an interval end belongs to it.
                if (!I.contains_closed(t))
                    continue;
                axle_map[{vehicle.lane, t}] = Axle_Ref{i, a};
                entered[i][a] = true;
                interval_lanes.insert(vehicle.lane);
                interval_vehicles.insert(i);
                largest_speed = std::max(largest_speed, std::fabs(vehicle.v));
            }
        }

        // Groups: axles closer than the grouping distance share one load.
        groups_.clear();
        // Two different distances apply: mp_autogroup_ when more than one vehicle is in the
        // interval, autogroup_ otherwise.
        const float group_distance = interval_vehicles.size() > 1 ? mp_autogroup_ : autogroup_;
        for (const int32_t lane : interval_lanes) {
            Group current;
            const std::pair<int32_t, float>* previous = nullptr;
            // Starts at the lane's first axle and stops at the next lane, so no group spans two
            // lanes.
            for (auto it = axle_map.lower_bound({lane, -FLT_MAX});
                 it != axle_map.end() && it->first.first == lane; ++it) {
                if (previous) {
                    const TVX_Vehicle& vehicle = vehicles[it->second.vehicle];
                    // The gap is measured with the later axle's speed. Example: v = 20, positions
                    // 1000 and 1060, rate 1000 give d = 1.2, which with a grouping distance of 1.5
                    // keeps both axles under one load. In a trial with
                    // reconstruction_disables_autogroup_, every axle gets its own load.
                    const float d = std::fabs(vehicle.v) * (it->first.second - previous->second) / rate;
                    if (d > group_distance || (reconstruction_disables_autogroup_ && trial)) {
                        groups_.push_back(current);
                        current.clear();
                    }
                }
                current.push_back(it->second);
                previous = &it->first;
            }
            if (!current.empty())
                groups_.push_back(current);
        }
        // An interval with no axle gets no diagnostic channels and no fit.
        if (groups_.empty())
            continue;
        // Intervals are numbered from 1 in the channel names. The channels must exist before funcs
        // or the sample writes address them through diag_base_.
        if (diags_)
            add_interval_channels(K + 1, local_enabled);

        // Local trend.
        std::vector<Trend> local(n_strips);
        {
            Intrvl<float> span(0.0f, n_samples);
            const bool enabled = local_enabled;
            Intrvl<float> head, tail;
            if (enabled) {
                // The head window is the local_trend_s_ seconds before the interval. While an
                // earlier interval overlaps that window, it is moved back before that interval, so
                // it lies clear of every interval linked to this one. The tail window is found the
                // same way going forward. The n == 0 and n + 1 == size tests stop the walk before
                // the index leaves the list.
                const float length = rate * local_trend_s_;
                for (size_t n = K;; --n) {
                    head = Intrvl<float>(std::max(intervals[n].l() - length, 0.0f),
                                         std::max(intervals[n].l(), 0.0f));
                    if (n == 0 || !intervals[n - 1].overlaps(head))
                        break;
                }
                for (size_t n = K;; ++n) {
                    tail = Intrvl<float>(std::min(intervals[n].r(), n_samples),
                                         std::min(intervals[n].r() + length, n_samples));
                    if (n + 1 == intervals.size() || !intervals[n + 1].overlaps(tail))
                        break;
                }
                span.intersect(Intrvl<float>(head.centre(), tail.centre()));
            }
            for (unsigned j = 0; j < n_strips; ++j) {
                if (!enabled) {
                    local[j] = Trend{span.l(), 0.0f, span.r(), 0.0f};
                    continue;
                }
                // The strip's global line is passed as the baseline for these window levels.
                const auto [means, spreads] = window_means(data, j, head, tail, &global[j]);
                trend_line(means, spreads, j, span, delta_exceeded, local[j]);
            }
        }

        // Timestep.
        unsigned timestep = 1;
        // The step is the number of samples the fastest axle in the interval takes to travel
        // auto_timestep_length_. Example: rate 1000, length 0.5 and speed 25 give 20, so every
        // 20th sample is fitted. Without a positive speed the step stays 1.
        if (auto_timestep_) {
            if (largest_speed > 0.0f) {
                // 0 samples means every sample; beyond the counter, one step.
                const double step = std::min(
                    std::trunc(static_cast<double>(rate) * auto_timestep_length_ / largest_speed),
                    4294967295.0);
                timestep = step >= 1.0 ? static_cast<unsigned>(step) : 1u;
            }
            const float ms = largest_speed > 0.0f ? auto_timestep_length_ * 1000.0f / largest_speed
                                                  : 0.0f;
            message(LM_INFO, m_weigh_vehicles,
                    "Auto timestep is " + Convert::double2str(ms, 6) + "ms (" + std::to_string(timestep) +
                        " samples)",
                    false);
        }

        // Data points; every timestep-th sample is fitted.
        std::vector<Point> fitted;
        std::vector<float> y, sig;
        // x steps by whole samples from the interval's left end and may be fractional. The fit
        // test uses the truncated absolute sample index, not the offset within the interval.
        for (float x = I.l(); x < I.r(); x += 1.0f) {
            const size_t i = static_cast<size_t>(x);
            const bool fit = i % timestep == 0;
            const float fraction = x - static_cast<float>(i);
            for (unsigned j = 0; j < n_strips; ++j) {
                // The model is read at x, so the signal is too: between the
                // samples around it when x falls between them.
                const std::vector<float>& s = strip_signal_[j];
                float measured = s[i];
                if (fraction != 0.0f && i + 1 < s.size())
                    measured = static_cast<float>(s[i] + static_cast<double>(fraction) *
                                                             (static_cast<double>(s[i + 1]) - s[i]));
                // The value fitted is the strip signal minus both trend lines at x. Points are
                // appended in order of x and then strip, so fitted stays sorted by x, which the
                // lower_bound in the strip sums needs.
                const float value = measured - (global[j](x) + local[j](x));
                // Every sample of the interval is written to the strip's signal channel, fitted or
                // not.
                if (float* s = diags_ ? diag_sample(diag_base_ + (groups_.size() + 3) * j, i) : nullptr)
                    *s = value;
                if (fit) {
                    fitted.push_back(Point{j, x});
                    y.push_back(value);
                    sig.push_back(1.0f);
                }
            }
        }

        // Fit.
        const size_t m = groups_.size();
        std::vector<float> a(m, 0.0f), w(m, 0.0f);
        // v is resized to m × m for svdfit, and a starts at 0, where it stays when diags_only_
        // skips the fit.
        v.assign(m, std::vector<float>(m, 0.0f));
        float interval_chisq = 0.0f;
        if (!diags_only_)
            svdfit(fitted, y, sig, a, u, v, w, interval_chisq);
        total_chisq += interval_chisq;

        // Basis values at every data point, and the axles used.
        if (diags_) {
            // Only this pass writes basis values into the contribution channels. It covers every
            // sample and strip of the interval, not just the fitted points.
            write_diags_ = true;
            std::vector<float> values(m);
            for (float x = I.l(); x < I.r(); x += 1.0f)
                for (unsigned j = 0; j < n_strips; ++j)
                    funcs(Point{j, x}, values);
            write_diags_ = false;
            Intervals<float>& used = diags_->digital_channel(1).intervals();
            for (const Group& group : groups_)
                for (const Axle_Ref& ref : group) {
                    const float t = vehicles[ref.vehicle].axles[ref.axle].reference_position();
                    // Each axle used is marked one sample wide in the "ax" channel.
                    used.insert(Intrvl<float>(t, t + 1.0f));
                }
        }

        // Loads.
        double inverse_speeds = 0.0;
        bool interval_negative = false;
        for (size_t k = 0; k < m; ++k) {
            for (const Axle_Ref& ref : groups_[k]) {
                TVX_Vehicle& vehicle = vehicles[ref.vehicle];
                TVX_Axle& axle = vehicle.axles[ref.axle];
                // Without a fit, the stored axle load is shown instead; in a group, the last
                // axle's load is the one taken. Otherwise every axle of a group gets the group's
                // load.
                if (diags_only_) {
                    a[k] = axle.basic_weight;
                } else {
                    axle.basic_weight = a[k];
                    // The sum of 1/|v| over every fitted axle of the interval, used to divide the
                    // residual below.
                    inverse_speeds += 1.0 / std::fabs(vehicle.v);
                }
                // A negative load flags the vehicle and marks the interval, which keeps the
                // interval out of the distribution outputs.
                if (a[k] < 0.0f) {
                    negative = true;
                    interval_negative = true;
                    vehicle.flags |= TVX_Vehicle::FLAG_NEG;
                }
            }
        }
        if (interval_vehicles.size() > 1)
            for (const size_t i : interval_vehicles)
                vehicles[i].flags |= TVX_Vehicle::FLAG_MP;

        // Contributions, model and difference.
        if (diags_) {
            // The contribution channels hold basis values, which are scaled here by the loads. The
            // model channel then adds all contributions at each sample, and the difference channel
            // is signal minus model.
            for (unsigned j = 0; j < n_strips; ++j) {
                const size_t base = diag_base_ + (m + 3) * j;
                for (size_t k = 0; k < m; ++k) {
                    TVX_ACQ_Analogue_Data& c = diags_->analogue_channel(base + 3 + k);
                    std::vector<float> contribution = c.samples();
                    for (float& value : contribution)
                        value *= a[k];
                    c.v(contribution);
                }
                for (float x = I.l(); x < I.r(); x += 1.0f) {
                    const size_t i = static_cast<size_t>(x);
                    float* model = diag_sample(base + 1, i);
                    float* signal = diag_sample(base, i);
                    float* difference = diag_sample(base + 2, i);
                    // Samples beyond a channel's length are skipped.
                    if (!model || !signal || !difference)
                        continue;
                    double sum = *model;
                    for (size_t k = 0; k < m; ++k)
                        sum += *diag_sample(base + 3 + k, i);
                    *model = static_cast<float>(sum);
                    *difference = *signal - *model;
                }
            }
        }
        if (diags_only_)
            continue;

        // Residual shares and strip sums.
        for (const Group& group : groups_) {
            for (const Axle_Ref& ref : group) {
                TVX_Vehicle& vehicle = vehicles[ref.vehicle];
                TVX_Axle& axle = vehicle.axles[ref.axle];
                // Each axle's share is the interval chisq weighted by 1/|v|, so the shares of the
                // interval add up to its chisq. Example: speeds 10 and 20 with chisq 3 give
                // inverse_speeds 0.15 and shares 2 and 1.
                axle.rcs = static_cast<float>(interval_chisq / std::fabs(vehicle.v) / inverse_speeds);
                const float t = axle.reference_position();
                // Within the axle's span, the vehicle's strip sums add y/rate of the fitted
                // points. The search starts at the first fitted point at or after the span's left
                // end.
                const Intrvl<float> span(t + spans_[ref.vehicle].first, t + spans_[ref.vehicle].second);
                auto first = std::lower_bound(fitted.begin(), fitted.end(), span.l(),
                                              [](const Point& p, const float& x) { return p.x < x; });
                for (auto p = first; p != fitted.end() && p->x <= span.r(); ++p)
                    vehicle.strips[p->strip] += y[static_cast<size_t>(p - fitted.begin())] / rate;
            }
        }

        // Only a final call writes distributions, only for an interval without a negative load,
        // and only when one of the three outputs is enabled.
        if (!trial && !interval_negative &&
            (write_dists_ || write_average_dists_ || write_dists_txt_))
            distribution_outputs(I, interval_lanes, interval_vehicles);
    }

    // An axle outside every interval got no load of its own: its load went
    // to its neighbours.  Trials would repeat the notice for every trial.
    if (!trial && !diags_only_)
        for (size_t i = 0; i < vehicles.size(); ++i) {
            const TVX_Vehicle& vehicle = vehicles[i];
            if (vehicle.v == 0.0f)
                continue;
            for (size_t a = 0; a < vehicle.axles.size(); ++a)
                if (!entered[i][a])
                    message(LM_WARNING, m_weigh_vehicles,
                            "Axle " + std::to_string(a + 1) + " of vehicle " +
                                vehicle.ts.to_string("-", true) + " in lane " +
                                std::to_string(int64_t{vehicle.lane} + 1) +
                                " lies in no on-bridge interval, not weighed",
                            false);
        }

    // Residual per vehicle, spread evenly over its axles.
    for (TVX_Vehicle& vehicle : vehicles) {
        // A vehicle's axle shares are summed, multiplied by |v| and spread evenly: shares 0.5, 0.3
        // and 0.1 at v = 20 give 6.0 on each of the three axles. Vehicles with zero speed end with
        // 0.
        if (vehicle.axles.empty())
            continue;
        double shares = 0.0;
        for (const TVX_Axle& axle : vehicle.axles)
            shares += axle.rcs;
        const float each = static_cast<float>(std::fabs(vehicle.v) * shares / vehicle.axles.size());
        for (TVX_Axle& axle : vehicle.axles)
            axle.rcs = each;
    }
    // The sum of the interval chisq values; intervals skipped as empty add nothing.
    chisq = static_cast<float>(total_chisq);
}
