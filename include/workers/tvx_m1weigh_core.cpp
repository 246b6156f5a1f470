#include "workers/tvx_m1weigh_core.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <sstream>
#include <stdexcept>

#include "math/SVD.h"
#include "tvx/tvx_conf_keys.h"
#include "tvx/tvx_event.h"
#include "tvx/tvx_interpolating_vector.h"
#include "tvx/tvx_text_objects.h"
#include "utils/convert.h"
#include "workers/tvx_core_factory.h"

namespace {

const std::string m_process_tvu = "TVX_M1Weigh_Core::process_tvu()";
const std::string m_process_event = "TVX_M1Weigh_Core::process_event()";
const std::string m_load_conf = "TVX_M1Weigh_Core::load_conf()";
const std::string m_load_strip_conf = "TVX_M1Weigh_Core::load_strip_conf()";
const std::string m_weigh_vehicles = "TVX_M1Weigh_Core::weigh_vehicles()";

const std::string il_ext = TVX_IL::static_class_name();

std::string joined(const std::vector<unsigned>& numbers)
{
    std::string out;
    for (const unsigned n : numbers)
        out += (out.empty() ? "" : ", ") + std::to_string(n);
    return out;
}

std::string general(const double& value, const int& digits)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*g", digits, value);
    return buf;
}

}  // namespace

// --- influence-line look-up -------------------------------------------------

TVX_M1Weigh_Core::Line::Line(const TVX_IL& il)
    : left_(il.left_boundary()), right_(il.right_boundary())
{
    const TVX_Interpolating_Vector& o = il.ordinates();
    x_ = o.abscissas();
    y_ = o.data();
    // Splines, and tables that cannot bracket, are read through the line.
    linear_ = o.interp_type() == 0 && x_.size() >= 2 && y_.size() >= x_.size();
    if (!x_.empty()) {
        first_ = x_.front();
        last_ = x_.back();
        step_ = x_.size() > 1 ? (last_ - first_) / static_cast<float>(x_.size() - 1) : 1.0f;
    }
    if (!linear_ && !y_.empty() && o.step() != 0.0f)
        il_ = std::make_shared<TVX_IL>(il);
}

float TVX_M1Weigh_Core::Line::operator()(const float& d) const
{
    if (!linear_)
        return il_ ? il_->value_at(d) : 0.0f;
    if (!(first_ <= d && d <= last_))
        return 0.0f;
    // The bracket the interpolator would find: the last abscissa not above d,
    // at most the last but one.
    const long n = static_cast<long>(x_.size());
    long j = step_ > 0.0f ? static_cast<long>((d - first_) / step_) : 0;
    j = std::clamp(j, 0L, n - 2);
    if (x_[j] > d || (j + 1 < n - 1 && x_[j + 1] <= d)) {
        j = static_cast<long>(std::upper_bound(x_.begin(), x_.end(), d) - x_.begin()) - 1;
        j = std::clamp(j, 0L, n - 2);
    }
    const double x0 = x_[j], x1 = x_[j + 1];
    const double y0 = y_[j], y1 = y_[j + 1];
    if (x0 == x1)
        return static_cast<float>(y0);
    return static_cast<float>(y0 + (d - x0) / (x1 - x0) * (y1 - y0));
}

float TVX_M1Weigh_Core::Trend::operator()(const float& x) const
{
    if (x1 == x0)
        return y0;
    return static_cast<float>(y0 + (static_cast<double>(x) - x0) * (static_cast<double>(y1) - y0) /
                                       (static_cast<double>(x1) - x0));
}

// --- construction and configuration -----------------------------------------

TVX_M1Weigh_Core::TVX_M1Weigh_Core(const std::string& name, const std::string& program)
    : TVX_Core_Base(name, program)
{
}

TVX_M1Weigh_Core::~TVX_M1Weigh_Core() = default;

std::set<std::string> TVX_M1Weigh_Core::conf_files(const std::string& name)
{
    using namespace conf_keys;
    const std::string n = Convert::before_colon(name);
    return {n + "." + FILE_CONF,
            n + "." + TVX_Distributions::static_class_name(),
            n + "." + il_ext,
            n + "_\\d." + il_ext,
            n + "_\\d_\\d." + il_ext,
            FILE_MP_FACTORS_CONF,
            FILE_MP_TIME_FACTORS_CONF,
            n + "_" + FILE_STRIPS_CONF,
            FILE_VEHICLE_CLASSES_CONF,
            FILE_RECONSTRUCT_CONF};
}

int TVX_M1Weigh_Core::process_tvu()
{
    using namespace conf_keys;
    if (flush_requested())
        return 0;
    const std::string n = name();
    const TVU_Vector confs = (*tvu())["conf"];

    // Pass 1: influence lines.
    const std::string lane_re = "(" + n + ")_(\\d+)\\." + il_ext;
    const std::string lane_strip_re = "(" + n + ")_(\\d+)_(\\d+)\\." + il_ext;
    bool refused_line = false;
    for (const TVX_Object* object : confs) {
        if (!object || object->class_name() != il_ext)
            continue;
        const auto* il = dynamic_cast<const TVX_IL*>(object);
        if (!il)
            continue;
        const std::string file = tvx_core::file_name(*object);
        std::vector<std::string> g;
        // Axles are taken into an interval at their own position, position
        // 0 of the line: a line that does not reach it would leave axles
        // unweighed and give their load to the others.
        const auto accepted = [&] {
            if (il->left_boundary() <= 0.0f && 0.0f <= il->right_boundary())
                return true;
            message(LM_ERROR, m_process_tvu, "Missing or invalid value '" + file + "' in conf", true);
            refused_line = true;
            return false;
        };
        try {
            if (file == n + "." + il_ext) {
                if (accepted()) {
                    default_il_ = std::make_unique<TVX_IL>(*il);
                    default_line_ = std::make_unique<Line>(*il);
                }
            } else if (Convert::match_groups(file, lane_strip_re, g) && g.size() == 3) {
                const unsigned lane = Convert::str2unsigned(g[1]);
                const unsigned strip = Convert::str2unsigned(g[2]);
                if (lane > 0 && strip > 0 && accepted())
                    lane_strip_ils_[static_cast<int32_t>(lane - 1)].insert_or_assign(
                        static_cast<int32_t>(strip - 1), std::make_pair(*il, Line(*il)));
            } else if (Convert::match_groups(file, lane_re, g) && g.size() == 2) {
                const unsigned lane = Convert::str2unsigned(g[1]);
                if (lane > 0 && accepted())
                    lane_ils_.insert_or_assign(static_cast<int32_t>(lane - 1),
                                               std::make_pair(*il, Line(*il)));
            }
        } catch (const std::invalid_argument&) {
            // A number beyond any lane names no line of ours.
        } catch (const std::out_of_range&) {
        }
    }

    const auto is_conf = [&](const TVX_Object* object, const std::string& file) {
        return conf_as<TVX_Conf>(object, file);
    };
    // Passes 2 and 3: channel factors, then channel time factors.
    for (const TVX_Object* object : confs)
        if (const TVX_Conf* c = is_conf(object, FILE_MP_FACTORS_CONF))
            load_mp_factors(*c);
    for (const TVX_Object* object : confs)
        if (const TVX_Conf* c = is_conf(object, FILE_MP_TIME_FACTORS_CONF))
            load_mp_time_factors(*c);
    // Pass 4: classes, reconstruction rules, distributions and strips.
    for (const TVX_Object* object : confs) {
        if (const TVX_Conf* c = is_conf(object, FILE_VEHICLE_CLASSES_CONF))
            load_vehicle_classes(*c);
        else if (const TVX_Conf* c = is_conf(object, FILE_RECONSTRUCT_CONF))
            load_reconstruct(*c);
        else if (const auto* d = conf_as<TVX_Distributions>(
                     object, n + "." + TVX_Distributions::static_class_name()))
            load_dists(*d);
        else if (const TVX_Conf* c = is_conf(object, n + "_" + FILE_STRIPS_CONF))
            load_strip_channels(*c);
    }
    // Pass 5: the core's own configuration.
    for (const TVX_Object* object : confs)
        if (const TVX_Conf* c = is_conf(object, n + "." + FILE_CONF))
            load_conf(*c);
    // Weighing on with another lane's line in place of a refused one would
    // give loads that look sound.
    if (refused_line)
        conf_.reset();

    TVX_Object* data = tvu()->data();
    if (!data || data->class_name() != TVX_Event::static_class_name())
        return 0;
    if (!conf_ || !classes_)
        return conf_not_loaded(m_process_tvu);
    return process_event();
}

int TVX_M1Weigh_Core::load_conf(const TVX_Conf& conf)
{
    using namespace conf_keys;
    conf_.reset();
    try {
        channels_.clear();
        channels_ = tvx_core::conf_channels(conf, GLOBAL, CHANNELS);

        autogroup_ = conf.getFloat(GLOBAL, AUTOGROUP_M, 0.0f);
        mp_autogroup_ = conf.getFloat(GLOBAL, MP_AUTOGROUP_M, 0.0f);
        if (mp_autogroup_ == 0.0f && autogroup_ != 0.0f)
            mp_autogroup_ = autogroup_;

        if (!default_il_) {
            const float xl = tvx_core::required_float(conf, DEFAULT_IL, XL_M);
            const float xr = tvx_core::required_float(conf, DEFAULT_IL, XR_M);
            std::unique_ptr<TVX_IL> line;
            try {
                line = std::make_unique<TVX_IL>(xl, xr - xl, 0.01f, 1, 0);
            } catch (const std::invalid_argument&) {
                // Ends out of order leave no line to weigh with.
                throw tvx_core::Missing_Value{DEFAULT_IL, XR_M};
            }
            // The line must reach the axles' own position, as a stored one must.
            if (xl > 0.0f)
                throw tvx_core::Missing_Value{DEFAULT_IL, XL_M};
            if (xr < 0.0f)
                throw tvx_core::Missing_Value{DEFAULT_IL, XR_M};
            default_il_ = std::move(line);
            default_line_ = std::make_unique<Line>(*default_il_);
        }

        reconstruction_enabled_ = conf.getBool(GLOBAL, RECONSTRUCTION_ENABLED, false);
        reconstruction_diags_ = conf.getBool(GLOBAL, RECONSTRUCTION_DIAGS, false);
        reconstruction_disables_autogroup_ =
            conf.getBool(GLOBAL, RECONSTRUCTION_DISABLES_AUTOGROUP, false);
        reconstruction_min_improvement_ =
            conf.getFloat(GLOBAL, RECONSTRUCTION_MIN_CS_IMPROVEMENT_PCT, 0.0f) / 100.0f;

        strips_enabled_ = conf.getBool(STRIPS, ENABLED, false);
        use_only_for_mp_ = conf.getBool(STRIPS, USE_ONLY_FOR_MP, false);
        if (use_only_for_mp_) {
            message(LM_INFO, m_load_strip_conf,
                    "Option '" + STRIPS + ":" + USE_ONLY_FOR_MP + "' is not available, ignoring",
                    false);
            use_only_for_mp_ = false;
        }
        if (!strips_enabled_) {
            n_strips_ = 1;
            strip_channels_.reset(channels_);
            strip_factors_ = {{1.0f}};
        }

        global_trend_ = conf.getBool(GLOBAL, SUBTRACT_GLOBAL_LINEAR_TREND_ENABLED, false);
        local_trend_ = conf.getBool(GLOBAL, SUBTRACT_LOCAL_LINEAR_TREND_ENABLED, false);
        trend_max_delta_ = conf.getFloat(GLOBAL, SUBTRACT_LINEAR_TREND_MAX_DELTA_PCT, 0.0f) / 100.0f;
        if (local_trend_)
            local_trend_s_ = tvx_core::required_float(conf, GLOBAL, SUBTRACT_LOCAL_LINEAR_TREND_S);
        if (global_trend_)
            global_trend_s_ = tvx_core::required_float(conf, GLOBAL, SUBTRACT_GLOBAL_LINEAR_TREND_S);

        diags_only_ = conf.getBool(GLOBAL, DIAGS_ONLY, false);
        no_diags_ = conf.getBool(GLOBAL, NO_DIAGS, false);
        if (diags_only_ && no_diags_) {
            message(LM_ERROR, m_load_conf,
                    "Cannot have both '" + GLOBAL + ":" + DIAGS_ONLY + "' and '" + GLOBAL + ":" +
                        NO_DIAGS + "' in conf",
                    true);
            return -1;
        }

        auto_timestep_ = conf.getBool(GLOBAL, AUTO_TIMESTEP_ENABLED, false);
        if (auto_timestep_) {
            try {
                auto_timestep_length_ = tvx_core::required_float(conf, GLOBAL, AUTO_TIMESTEP_LENGTH_M);
                // No distance per sample, no step.
                if (!(auto_timestep_length_ > 0.0f))
                    throw tvx_core::Missing_Value{GLOBAL, AUTO_TIMESTEP_LENGTH_M};
            } catch (const tvx_core::Missing_Value&) {
                message(LM_ERROR, m_load_conf,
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
        min_lane_ = conf.getInt(GLOBAL, MIN_LANE, 1) - 1;
        rcs_upper_limit_ = conf.getFloat(GLOBAL, RCS_UPPER_LIMIT, 0.0f);
        rcs_lower_limit_ = conf.getFloat(GLOBAL, RCS_LOWER_LIMIT, 0.0f);
    } catch (const tvx_core::Missing_Value& missing) {
        message(LM_ERROR, m_load_conf,
                missing.text(),
                true);
        return -1;
    }
    conf_ = std::make_unique<TVX_Conf>(conf);
    return 0;
}

int TVX_M1Weigh_Core::load_strip_conf()
{
    unsigned n = static_cast<unsigned>(strip_channels_.strips.size());
    if (strip_channels_.channels() != channels_) {
        message(LM_INFO, m_load_strip_conf,
                "Mismatched channels for strips and no strips in conf, will not use strips", false);
        n = 1;
    }
    if (n > 1) {
        try {
            if (!dists_)
                throw std::invalid_argument("no distributions");
            strip_factors_ = dists_->strip_factors(strip_channels_, mp_factors_, false);
        } catch (const std::exception&) {
            message(LM_INFO, m_load_strip_conf,
                    "Missing distribution for at least one lane, will not use strips", false);
            n = 1;
        }
    }
    if (n <= 1) {
        n = 1;
        strip_channels_.reset(channels_);
        strip_factors_ = {{1.0f}};
    }
    n_strips_ = n;
    return 0;
}

int TVX_M1Weigh_Core::load_table(const std::string& method, const std::string& what,
                                 const std::function<void()>& load)
{
    // The table keeps what its loader stored before the failure.
    try {
        load();
    } catch (const std::exception&) {
        message(LM_INFO, method, "Problems in conf, will not use " + what, false);
    }
    return 0;
}

int TVX_M1Weigh_Core::load_mp_factors(const TVX_Conf& conf)
{
    return load_table("TVX_M1Weigh_Core::load_mp_factors()", "MP factors",
                      [&] { mp_factors_.load_conf(conf); });
}

int TVX_M1Weigh_Core::load_mp_time_factors(const TVX_Conf& conf)
{
    return load_table("TVX_M1Weigh_Core::load_mp_time_factors()", "MP time factors",
                      [&] { mp_time_factors_.conf(conf); });
}

int TVX_M1Weigh_Core::load_strip_channels(const TVX_Conf& conf)
{
    return load_table("TVX_M1Weigh_Core::load_strip_channels()", "strips factors",
                      [&] { strip_channels_.load_conf(conf); });
}

int TVX_M1Weigh_Core::load_vehicle_classes(const TVX_Conf& conf)
{
    classes_.reset();
    try {
        classes_ = std::make_unique<TVX_Vehicle_Classes>(conf);
    } catch (const std::exception&) {
        // A configuration problem, reported like every other; without
        // classes events are answered "Conf not loaded".
        message(LM_ERROR, "TVX_M1Weigh_Core::load_vehicle_classes()",
                "Missing or invalid value in conf", true);
        return -1;
    }
    return 0;
}

int TVX_M1Weigh_Core::load_reconstruct(const TVX_Conf& conf)
{
    reconstruct_.reset();
    try {
        reconstruct_ = std::make_unique<TVX_Reconstruct>(conf);
    } catch (const std::exception&) {
        // Without rules the core simply does not reconstruct.
    }
    return 0;
}

void TVX_M1Weigh_Core::load_dists(const TVX_Distributions& dists)
{
    dists_ = std::make_unique<TVX_Distributions>(dists);
}

// --- event preparation --------------------------------------------------------

bool TVX_M1Weigh_Core::prepare_event()
{
    event_ = data_as<TVX_Event>();
    unusable_.clear();
    strip_signal_ready_ = false;
    if (!event_)
        return false;
    TVX_ACQ_Data& data = event_->acq_data;
    rate_ = data.sampling_rate();

    weights_.assign(data.analogue_count(), 1.0f);
    for (const unsigned c : channels_) {
        if (c >= data.analogue_count()) {
            message(LM_ERROR, m_process_event,
                    "Mismatched channels in conf and data, cannot weigh vehicles", true);
            return false;
        }
        TVX_ACQ_Analogue_Data& channel = data.analogue_channel(c);
        if (!channel.usable(true))
            unusable_.push_back(c + 1);
        float weight = mp_factors_.factor(c);
        if (mp_time_factors_.factors.count(c))
            weight *= mp_time_factors_.factor(c, data.timestamp(0));
        weights_[c] = weight;
        channel.set_factor(weight);
    }
    if (!unusable_.empty()) {
        if (unusable_.size() == channels_.size()) {
            message(LM_NOTICE, m_process_event,
                    "Invalid data or missing offset in too many channels (" + joined(unusable_) +
                        "), cannot weigh vehicles",
                    true);
            return false;
        }
        message(LM_NOTICE, m_process_event,
                "Invalid data or missing offset in channel(s) " + joined(unusable_) +
                    ", will compensate",
                false);
    }
    if (strips_enabled_) {
        if (dists_) {
            load_strip_conf();
        } else {
            message(LM_INFO, m_process_event,
                    "Missing " + name() + "." + TVX_Distributions::static_class_name() +
                        ", will not use strips",
                    false);
            single_strip_ = true;
        }
    }
    return true;
}

// --- the fit ------------------------------------------------------------------

const TVX_M1Weigh_Core::Line& TVX_M1Weigh_Core::line_of(const int32_t& lane,
                                                        const unsigned& strip) const
{
    if (lane >= 0 && static_cast<size_t>(lane) < line_table_.size() &&
        strip < line_table_[lane].size())
        return *line_table_[lane][strip];
    return *default_line_;
}

float TVX_M1Weigh_Core::strip_factor(const int32_t& lane, const unsigned& strip) const
{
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

void TVX_M1Weigh_Core::compute_strip_signals(const TVX_ACQ_Data& data)
{
    const size_t n = data.samples();
    const unsigned n_strips = strips();
    const auto usable = [&](const unsigned& c) {
        if (c >= data.analogue_count())
            return false;
        const TVX_ACQ_Analogue_Data& ch = data.analogue_channel(c);
        return ch.usable(true) && ch.size() >= n;
    };
    unsigned valid = 0;
    for (const unsigned c : channels_)
        valid += usable(c) ? 1 : 0;
    strip_signal_.assign(n_strips, std::vector<float>(n, 0.0f));
    if (valid == 0)
        return;

    // Channel by channel, so that one channel's samples are in memory at a
    // time; usable flag, offset and weight are taken once per channel.
    std::vector<std::vector<double>> sums(n_strips, std::vector<double>(n, 0.0));
    std::vector<double> total(n_strips, 0.0), present(n_strips, 0.0);
    if (!single_strip_)
        for (unsigned j = 0; j < n_strips; ++j)
            for (const auto& [c, p] : strip_channels_.strips.at(j))
                total[j] += p / 100.0;
    for (const unsigned c : channels_) {
        if (!usable(c))
            continue;
        const TVX_ACQ_Analogue_Data& ch = data.analogue_channel(c);
        const std::vector<float> samples = ch.samples();
        const double offset = ch.value_in_map(0);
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

void TVX_M1Weigh_Core::funcs(const Point& point, std::vector<float>& values)
{
    const std::vector<TVX_Vehicle>& vehicles = event_->weighed_vehicles;
    const double rate = rate_;
    const size_t sample = static_cast<size_t>(point.x);
    for (size_t k = 0; k < groups_.size(); ++k) {
        double value = 0.0;
        for (const Axle_Ref& ref : groups_[k]) {
            const TVX_Vehicle& vehicle = vehicles[ref.vehicle];
            const double t = vehicle.axles[ref.axle].reference_position();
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
    for (auto& row : u)
        row.assign(m, 0.0f);
    std::vector<float> b(rows, 0.0f);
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
    if (m == 0)
        return 0;
    const int status = svdcmp(u, static_cast<int>(rows), static_cast<int>(m), w, v);
    float wmax = 0.0f;
    for (const float& wk : w)
        if (wk > wmax)
            wmax = wk;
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
        const double r = (y[i] - model) / sig[i];
        sum += r * r;
    }
    chisq = static_cast<float>(sum);
    return status;
}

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
        const float hi = std::max({static_cast<float>(data.samples()), head.r(), tail.r(), lo + 1.0f});
        line = std::make_unique<TVX_Interpolating_Vector>(
            std::vector<float>{lo, hi}, std::vector<float>{(*baseline)(lo), (*baseline)(hi)}, 0);
    }
    std::pair<float, float> spreads;
    std::vector<float> means =
        data.window_levels(channels_, head, tail, weights_, spreads, list, line.get());
    return {means, spreads};
}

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
    chisq = 0.0f;
    delta_exceeded = false;
    negative = false;
    diags_.reset();
    write_diags_ = false;
    event_ = data_as<TVX_Event>();
    if (!event_ || !default_line_)
        return;
    TVX_ACQ_Data& data = event_->acq_data;
    if (!no_diags_) {
        diags_ = std::make_unique<TVX_ACQ_Data>(data.sampling_rate(), 1, 0, data.samples(),
                                                TVX_ACQ_Data::no_block_number);
        diags_->set_timestamps(data.timestamps());
    }
    std::vector<TVX_Vehicle>& vehicles = event_->weighed_vehicles;
    const float rate = static_cast<float>(rate_);
    const float n_samples = static_cast<float>(data.samples());
    if (weights_.size() < data.analogue_count())
        weights_.resize(data.analogue_count(), 1.0f);

    // Lanes of the vehicles that can be weighed; residual shares start at 0.
    std::set<int32_t> lanes;
    int32_t highest_lane = -1;
    for (TVX_Vehicle& vehicle : vehicles) {
        for (TVX_Axle& axle : vehicle.axles)
            axle.rcs = 0.0f;
        if (vehicle.v == 0.0f)
            continue;
        lanes.insert(vehicle.lane);
        highest_lane = std::max(highest_lane, vehicle.lane);
    }

    // Strips: a lane without its distribution or its row of strip factors
    // makes the whole call single-strip.
    single_strip_ = n_strips_ <= 1;
    for (const int32_t lane : lanes) {
        const int64_t row = int64_t{lane} - min_lane_;
        const bool have = dists_ && lane >= 0 &&
                          dists_->distributions.count(static_cast<ACE_CDR::ULong>(lane)) != 0 &&
                          row >= 0 && row < static_cast<int64_t>(strip_factors_.size()) &&
                          strip_factors_[row].size() >= n_strips_;
        if (have || single_strip_)
            continue;
        single_strip_ = true;
        message(LM_INFO, m_weigh_vehicles,
                "Missing data for lane " + std::to_string(int64_t{lane} + 1) +
                    " distribution, will not use strips",
                false);
    }
    const unsigned n_strips = strips();

    // Influence-line table and lane extents.
    build_line_table(highest_lane);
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
        vehicle.flags &= ~TVX_Vehicle::FLAG_M1WEIGH;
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
        const float lo = v >= 0.0f ? rate * x_min / v : rate * x_max / v;
        const float hi = v >= 0.0f ? rate * x_max / v : rate * x_min / v;
        spans_[i] = {lo, hi};
        for (const TVX_Axle& axle : vehicle.axles) {
            const float t = axle.reference_position();
            on_bridge.insert(Intrvl<float>(t + lo, t + hi));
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
        const float group_distance = interval_vehicles.size() > 1 ? mp_autogroup_ : autogroup_;
        for (const int32_t lane : interval_lanes) {
            Group current;
            const std::pair<int32_t, float>* previous = nullptr;
            for (auto it = axle_map.lower_bound({lane, -FLT_MAX});
                 it != axle_map.end() && it->first.first == lane; ++it) {
                if (previous) {
                    const TVX_Vehicle& vehicle = vehicles[it->second.vehicle];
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
        if (groups_.empty())
            continue;
        if (diags_)
            add_interval_channels(K + 1, local_enabled);

        // Local trend.
        std::vector<Trend> local(n_strips);
        {
            Intrvl<float> span(0.0f, n_samples);
            const bool enabled = local_enabled;
            Intrvl<float> head, tail;
            if (enabled) {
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
                const auto [means, spreads] = window_means(data, j, head, tail, &global[j]);
                trend_line(means, spreads, j, span, delta_exceeded, local[j]);
            }
        }

        // Timestep.
        unsigned timestep = 1;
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
                    "Auto timestep is " + general(ms, 6) + "ms (" + std::to_string(timestep) +
                        " samples)",
                    false);
        }

        // Data points; every timestep-th sample is fitted.
        std::vector<Point> fitted;
        std::vector<float> y, sig;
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
                const float value = measured - (global[j](x) + local[j](x));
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
        v.assign(m, std::vector<float>(m, 0.0f));
        float interval_chisq = 0.0f;
        if (!diags_only_)
            svdfit(fitted, y, sig, a, u, v, w, interval_chisq);
        total_chisq += interval_chisq;

        // Basis values at every data point, and the axles used.
        if (diags_) {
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
                if (diags_only_) {
                    a[k] = axle.basic_weight;
                } else {
                    axle.basic_weight = a[k];
                    inverse_speeds += 1.0 / std::fabs(vehicle.v);
                }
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
                axle.rcs = static_cast<float>(interval_chisq / std::fabs(vehicle.v) / inverse_speeds);
                const float t = axle.reference_position();
                const Intrvl<float> span(t + spans_[ref.vehicle].first, t + spans_[ref.vehicle].second);
                auto first = std::lower_bound(fitted.begin(), fitted.end(), span.l(),
                                              [](const Point& p, const float& x) { return p.x < x; });
                for (auto p = first; p != fitted.end() && p->x <= span.r(); ++p)
                    vehicle.strips[p->strip] += y[static_cast<size_t>(p - fitted.begin())] / rate;
            }
        }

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
        if (vehicle.axles.empty())
            continue;
        double shares = 0.0;
        for (const TVX_Axle& axle : vehicle.axles)
            shares += axle.rcs;
        const float each = static_cast<float>(std::fabs(vehicle.v) * shares / vehicle.axles.size());
        for (TVX_Axle& axle : vehicle.axles)
            axle.rcs = each;
    }
    chisq = static_cast<float>(total_chisq);
}

// --- diagnostics and distribution outputs -----------------------------------

float* TVX_M1Weigh_Core::diag_sample(const size_t& index, const size_t& i)
{
    if (!diags_ || index >= diags_->analogue_count())
        return nullptr;
    TVX_ACQ_Analogue_Data& channel = diags_->analogue_channel(index);
    return i < channel.size() ? &channel[i] : nullptr;
}

void TVX_M1Weigh_Core::add_interval_channels(const size_t& K, const bool& local_trend)
{
    const size_t m = groups_.size();
    const unsigned n_strips = strips();
    diag_base_ = diags_->add_analogue_channels(n_strips * (m + 3));
    const std::string k = std::to_string(K);
    for (unsigned j = 0; j < n_strips; ++j) {
        const std::string s1 = n_strips == 1 ? "" : "." + std::to_string(j + 1);
        const std::string s2 = n_strips == 1 ? "" : ", strip " + std::to_string(j + 1);
        const size_t base = diag_base_ + (m + 3) * j;
        const auto set = [&](const size_t& offset, const std::string& name,
                             const std::string& label) {
            diags_->analogue_channel(base + offset).set_name(k + s1 + name);
            diags_->analogue_channel(base + offset).set_label(label);
        };
        set(0, local_trend ? "sig'" : "sig",
            "Signal for interval " + k + s2 + (local_trend ? " without local linear trend" : ""));
        set(1, "sum", "Sum of ILs for interval " + k + s2);
        set(2, "diff", "Difference between sum of ILs and signal for interval " + k + s2);
        for (size_t g = 0; g < m; ++g) {
            const bool single = groups_[g].size() < 2;
            const std::string n = std::to_string(g + 1);
            set(3 + g, (single ? "ax" : "gr") + n,
                "Contribution of " + std::string(single ? "axle" : "group") + " " + n +
                    " for interval " + k + s2);
        }
    }
}

void TVX_M1Weigh_Core::distribution_outputs(const Intrvl<float>& interval,
                                            const std::set<int32_t>& lanes,
                                            const std::set<size_t>& vehicles)
{
    const TVX_ACQ_Data& data = event_->acq_data;
    for (const unsigned c : channels_)
        if (c >= data.analogue_count() || !data.analogue_channel(c).usable(true))
            return;

    // Mean absolute level per channel over the interval's samples.
    const size_t first = static_cast<size_t>(interval.l());
    const float end = interval.r() - 1.0f;
    const size_t last = end < 0.0f ? 0 : static_cast<size_t>(end);
    const double rate = rate_;
    const double duration = (static_cast<double>(interval.r()) - interval.l()) / rate;
    std::map<ACE_CDR::ULong, ACE_CDR::Float> levels;
    for (const unsigned c : channels_) {
        const TVX_ACQ_Analogue_Data& channel = data.analogue_channel(c);
        const double offset = channel.value_in_map(0);
        double integral = 0.0;
        for (size_t i = first; i < last && i + 1 < channel.size(); ++i)
            integral += (std::fabs(channel[i] - offset) + std::fabs(channel[i + 1] - offset)) / 2.0 / rate;
        levels[c] = static_cast<float>(duration > 0.0 ? integral / duration : 0.0);
    }

    if (lanes.size() == 1) {
        const ACE_CDR::ULong lane = static_cast<ACE_CDR::ULong>(*lanes.begin());
        TVX_Distributions dists;
        dists.distributions[lane].shares = levels;
        if (write_dists_) {
            const Timestamp time = data.has_time_entries() ? data.timestamp(first) : event_->timestamp();
            auto* saved = new TVX_Distributions(dists);
            saved->set_file_name(time.to_string("-", true) + "." + TVX_Distributions::static_class_name());
            (*tvu())["save"].push_back(saved);
        }
        if (write_average_dists_) {
            auto* average = new TVX_Distributions(dists);
            average->set_file_name("average." + TVX_Distributions::static_class_name());
            (*tvu())["add_to_average"].push_back(average);
        }
    }
    if (!write_dists_txt_)
        return;
    double sum = 0.0;
    std::ostringstream values;
    for (const auto& [c, level] : levels) {
        sum += level;
        values << "\t" << level;
    }
    for (const size_t i : vehicles) {
        const TVX_Vehicle& vehicle = event_->weighed_vehicles[i];
        const std::string time = iso_timestamp_ ? vehicle.ts.to_string("-", "T", ":", true, ".") + "Z"
                                                : vehicle.ts.to_string(",", ",", ",", true, ",");
        const std::string line = time + "\t" + std::to_string(lanes.size() - 1) + "\t" +
                                 std::to_string(int64_t{vehicle.lane} + 1) + "\t" +
                                 general(sum, 6) + values.str();
        auto* text = new TVX_TXT(line);
        text->set_file_name("dists");
        (*tvu())["append_lines"].push_back(text);
        if (lanes.size() == 1) {
            auto* lane_text = static_cast<TVX_TXT*>(text->clone());
            lane_text->set_file_name("dists_lane" + std::to_string(int64_t{vehicle.lane} + 1));
            (*tvu())["append_lines"].push_back(lane_text);
        }
    }
}

void TVX_M1Weigh_Core::keep_diags(TVX_Event& event, const std::string& diag_name) const
{
    if (diags_)
        event.diag_data[diag_name] = *diags_;
}

// --- event processing ---------------------------------------------------------

namespace {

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
    if (!(fraction_times_100 > -2147483648.0f))
        return fraction_times_100 < 0.0f ? INT32_MIN : 0;
    if (!(fraction_times_100 < 2147483520.0f))
        return INT32_MAX;
    return static_cast<int>(fraction_times_100);
}

// trunc(100 * (x - base) / base), 0 for a base of 0 (a perfect fit).
int percent_change(const float& x, const float& base)
{
    if (base == 0.0f)
        return 0;
    return truncated_percent((x - base) * 100.0f / base);
}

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
    TVX_Event& event = *data_as<TVX_Event>();
    const std::string n = name();
    event.confs[n] = *conf_;
    const std::vector<TVX_Vehicle> saved = event.weighed_vehicles;
    if (reweigh_vehicles_) {
        event.detected_vehicles = event.weighed_vehicles;
        for (TVX_Vehicle& vehicle : event.detected_vehicles)
            vehicle.flags &= ~(TVX_Vehicle::FLAG_NEG | TVX_Vehicle::FLAG_MP | TVX_Vehicle::FLAG_CMP);
    }
    event.weighed_vehicles.clear();
    for (auto it = event.diag_data.begin(); it != event.diag_data.end();)
        it = Convert::match(it->first, n) ? event.diag_data.erase(it) : std::next(it);
    if (!prepare_event())
        return 0;

    bool reconstruct = reconstruction_enabled_;
    if (reconstruct && !reconstruct_) {
        message(LM_INFO, m_process_event, "Missing reconstruct.conf, will not reconstruct", false);
        reconstruct = false;
    }
    if (reconstruction_enabled_ && !classes_) {
        message(LM_INFO, m_process_event, "Missing vehicle_classes.conf, will not reconstruct", false);
        reconstruct = false;
    }

    float cs0 = 0.0f;
    bool delta_exceeded = false, neg0 = false;
    if (diags_only_) {
        event.weighed_vehicles = saved;
        weigh_vehicles(cs0, delta_exceeded, neg0, false);
        keep_diags(event, n);
    } else {
        event.weighed_vehicles = event.detected_vehicles;
        weigh_vehicles(cs0, delta_exceeded, neg0, false);
        const std::vector<TVX_Vehicle> initial = event.weighed_vehicles;
        keep_diags(event, n);
        if (reconstruct && reconstruct_trials(event, cs0, neg0, initial, delta_exceeded) < 0)
            return -1;

        const std::vector<TVX_Vehicle>& detected = event.detected_vehicles;
        for (size_t i = 0; i < event.weighed_vehicles.size() && i < detected.size(); ++i)
            if (event.weighed_vehicles[i].axle_groups != detected[i].axle_groups)
                event.weighed_vehicles[i].flags |= TVX_Vehicle::FLAG_RCN;
        if (write_rcs_txt_) {
            std::vector<std::string> lines;
            for (const TVX_Vehicle& vehicle : event.weighed_vehicles)
                lines.push_back(general(vehicle.rcs_sum(), 4));
            auto* rcs = new TVX_TXT(lines);
            rcs->set_file_name(conf_keys::FILE_RCS_TXT);
            (*tvu())["append_lines"].push_back(rcs);
        }
        if (rcs_upper_limit_ != 0.0f && rcs_lower_limit_ != 0.0f)
            for (TVX_Vehicle& vehicle : event.weighed_vehicles) {
                const float r = vehicle.rcs_sum();
                vehicle.flags |= r < rcs_lower_limit_   ? 0x4000000u
                                 : r > rcs_upper_limit_ ? 0xC000000u
                                                        : 0x8000000u;
            }
    }
    if (!unusable_.empty())
        for (TVX_Vehicle& vehicle : event.weighed_vehicles)
            vehicle.flags |= TVX_Vehicle::FLAG_CMP;
    if (delta_exceeded)
        message(LM_INFO, m_process_event, "One or more subtract linear trend max deltas exceeded",
                false);
    return 0;
}

int TVX_M1Weigh_Core::reconstruct_trials(TVX_Event& event, const float& cs0, const bool& neg0,
                                         const std::vector<TVX_Vehicle>& initial,
                                         bool& delta_exceeded)
{
    const std::string n = name();
    const auto numbered = [&](const unsigned& b) {
        return n + "." + (b < 10 ? "0" : "") + std::to_string(b);
    };
    const std::vector<TVX_Vehicle> detected = event.detected_vehicles;
    std::vector<TVX_Vehicle> final_list, trial_list;
    unsigned b = 0;
    float c = cs0;
    for (size_t vi = 0; vi < detected.size(); ++vi) {
        const TVX_Vehicle& vehicle = detected[vi];
        const TVX_Reconstruct::Result result =
            reconstruct_->reconstruct(vehicle, *classes_, rate_, false);
        const std::vector<TVX_Vehicle>& candidates = result.first;
        const bool forced = result.second.first;
        if (result.second.second) {
            message(LM_ERROR, m_process_event,
                    "Illegal rule in one of reconstruction items or forced in more than one vehicle",
                    true);
            return -1;
        }
        if (candidates.empty()) {
            final_list.push_back(vehicle);
            continue;
        }
        if (b == 0) {
            keep_diags(event, numbered(0));
            message(LM_INFO, m_process_event,
                    "Reconstruction: initial,  grp " + axle_groups(detected) + ", cs " +
                        general(cs0, 4),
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
            bool accepted = cs < best && reconstruction_min_improvement_ != 0.0f &&
                            cs < (1.0f - reconstruction_min_improvement_) * c;
            const bool got_negative = negative && !neg0;
            if (got_negative)
                accepted = false;
            if (forced)
                accepted = true;
            if (accepted) {
                best = cs;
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
            message(LM_INFO, m_process_event,
                    "Reconstruction: trial " + std::to_string(b) + ", grp " +
                        axle_groups(event.weighed_vehicles) + ", cs " + general(cs, 4) + " = " +
                        std::to_string(percent_change(cs, c)) + "%" + verdict,
                    false);
        }
        if (best_candidate) {
            final_list.push_back(*best_candidate);
            c = best;
        } else {
            final_list.push_back(vehicle);
        }
    }

    if (same_vehicles(final_list, detected)) {
        event.weighed_vehicles = initial;
        return 0;
    }
    if (!same_vehicles(trial_list, final_list)) {
        event.weighed_vehicles = final_list;
        bool negative = false;
        weigh_vehicles(c, delta_exceeded, negative, true);
    }
    keep_diags(event, n);
    message(LM_INFO, m_process_event,
            "Reconstruction: final,   grp " + axle_groups(event.weighed_vehicles) + ", cs " +
                general(c, 4) + " = " + std::to_string(percent_change(c, cs0)) + "%",
            false);
    event.update_axle_channels(true);
    return 0;
}

TVX_REGISTER_CORE("m1weigh", TVX_M1Weigh_Core)
