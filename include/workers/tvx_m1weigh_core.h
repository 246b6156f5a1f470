#ifndef TVX_WORKERS_TVX_M1WEIGH_CORE_H
#define TVX_WORKERS_TVX_M1WEIGH_CORE_H

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tvx/signals/tvx_acq_data.h"
#include "workers/tvx_weigh_core_base.h"

// The weighing core "m1weigh": fits influence lines shifted to the axle
// positions to the bridge signals by linear least squares, one load per
// group of axles, interval by interval of an event.
class TVX_M1Weigh_Core : public TVX_Weigh_Core_Base {
public:
    TVX_M1Weigh_Core(const std::string& name, const std::string& program);

    static std::set<std::string> conf_files(const std::string& name);

    void load_strip_conf() override;
    // The loader of the time factors beside the shared tables; 0 accepted,
    // -1 refused.
    int load_mp_time_factors(const TVX_Conf& conf);

    // Strips in effect: 1 while the single-strip flag is set.
    unsigned strips() const { return single_strip_ ? 1u : n_strips_; }

protected:
    bool store_line(const Stored_Line& stored) override;
    void load_more_factors(const TVX_Object& object) override;
    int load_own_conf(const TVX_Conf& conf) override;

    // Event preparation that weighing reads: sampling rate, channel checks
    // with per-channel weights and channel factors, strips.  False when the
    // event cannot be weighed (the message is added).
    bool prepare_event();
    int process_event() override;
    void weigh_vehicles(float& chisq, bool& delta_exceeded, bool& negative, const bool& trial);

    // Channels counted out by the last prepare_event, numbered from 1.
    const std::vector<unsigned>& unusable_channels() const { return unusable_; }

private:
    struct Point {
        unsigned strip;
        float x;
    };
    // A straight line through two points, read with linear extension.
    struct Trend {
        float x0 = 0.0f, y0 = 0.0f, x1 = 1.0f, y1 = 0.0f;
        float operator()(const float& x) const;
    };

    // The basis value of every group at a data point; with write_diags_
    // also into the interval's contribution channels.
    void funcs(const Point& point, std::vector<float>& values);
    int svdfit(const std::vector<Point>& points, const std::vector<float>& y,
               const std::vector<float>& sig, std::vector<float>& a,
               std::vector<std::vector<float>>& u, std::vector<std::vector<float>>& v,
               std::vector<float>& w, float& chisq);

    // Appends and names the diagnostic channels of interval K; sets
    // diag_base_.
    void add_interval_channels(const size_t& K, const bool& local_trend);
    // The diagnostic analogue channel at `index`, sample i, when both exist.
    float* diag_sample(const size_t& index, const size_t& i);
    // Distribution files, average contributions and text lines of one
    // weighed interval.
    void distribution_outputs(const Intrvl<float>& interval, const std::set<int32_t>& lanes,
                              const std::set<size_t>& vehicles);
    // The reconstruction trials after the initial weighing (cs0, neg0,
    // initial list); -1 for an illegal rule.
    int reconstruct_trials(TVX_Event& event, const float& cs0, const bool& neg0,
                           const std::vector<TVX_Vehicle>& initial, bool& delta_exceeded);
    // Copies the diagnostic block, when there is one, into the event's
    // diagnostic map under `diag_name`.
    void keep_diags(TVX_Event& event, const std::string& diag_name) const;

    void build_line_table(const int32_t& highest_lane);
    // s_j of every sample of the event, with the compensation for unusable
    // channels.
    void compute_strip_signals(const TVX_ACQ_Data& data);
    // Window means and spreads of a strip over two windows, less `baseline`.
    std::pair<std::vector<float>, std::pair<float, float>> window_means(
        const TVX_ACQ_Data& data, const unsigned& strip, const Intrvl<float>& head,
        const Intrvl<float>& tail, const Trend* baseline) const;
    void trend_line(const std::vector<float>& means, const std::pair<float, float>& spreads,
                    const unsigned& strip, const Intrvl<float>& span, bool& delta_exceeded,
                    Trend& line) const;
    const Line& line_of(const int32_t& lane, const unsigned& strip) const;
    float strip_factor(const int32_t& lane, const unsigned& strip) const;

    // Configuration.
    float mp_autogroup_ = 0.0f;
    bool global_trend_ = false;
    float trend_max_delta_ = 0.0f;
    float global_trend_s_ = 0.0f;
    bool diags_only_ = false;
    bool no_diags_ = false;
    bool auto_timestep_ = false;
    float auto_timestep_length_ = 0.0f;
    bool write_dists_ = false;
    bool write_average_dists_ = true;
    bool write_dists_txt_ = false;
    bool write_rcs_txt_ = true;
    bool iso_timestamp_ = false;
    bool reweigh_vehicles_ = false;
    int32_t min_lane_ = 0;
    float rcs_upper_limit_ = 0.0f;
    float rcs_lower_limit_ = 0.0f;

    // Influence lines per lane, per lane and strip; each with its look-up.
    std::map<int32_t, std::pair<TVX_IL, Line>> lane_ils_;
    std::map<int32_t, std::map<int32_t, std::pair<TVX_IL, Line>>> lane_strip_ils_;

    TVX_MP_Time_Factors mp_time_factors_;
    bool single_strip_ = false;

    // Per event.
    std::vector<float> weights_;
    std::vector<unsigned> unusable_;

    // Per weigh_vehicles call.
    std::vector<std::vector<const Line*>> line_table_;
    std::vector<std::vector<float>> strip_signal_;
    bool strip_signal_ready_ = false;  // for the event of the last prepare_event
    bool strip_signal_single_ = false;
    std::vector<float> range_;                      // per strip, whole event
    std::vector<std::pair<float, float>> spans_;    // per vehicle (lo, hi) in samples
    std::unique_ptr<TVX_ACQ_Data> diags_;
    bool write_diags_ = false;
    size_t diag_base_ = 0;
};

#endif
