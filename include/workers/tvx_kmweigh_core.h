#ifndef TVX_WORKERS_TVX_KMWEIGH_CORE_H
#define TVX_WORKERS_TVX_KMWEIGH_CORE_H

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tvx/signals/tvx_acq_data.h"
#include "utils/intervals.h"
#include "workers/tvx_weigh_core_base.h"

// The weighing core "kmweigh": fits the loads of the axle groups of each
// crossing of an event (optionally strip weights and an axle-distance
// stretch) by Powell minimisation of the squared difference between the
// bridge signal and the loads times the influence lines of their lanes.
class TVX_KMWeigh_Core : public TVX_Weigh_Core_Base {
public:
    TVX_KMWeigh_Core(const std::string& name, const std::string& program);

    static std::set<std::string> conf_files(const std::string& name);

    void load_strip_conf() override;

    // The objective of the crossing being fitted; `index` is the
    // minimiser's and not used.
    float funcs(const std::vector<float>& p, const int& index);

    // Every combination of the vehicles' reconstruction alternatives, the
    // first vehicle's varying slowest.
    std::vector<std::vector<TVX_Vehicle>> reconstruction_trials(const std::vector<TVX_Vehicle>& vehicles);

    const std::set<unsigned>& channels() const { return channels_; }
    float reconstruction_min_improvement() const { return reconstruction_min_improvement_; }
    unsigned strips() const { return n_strips_; }
    bool autostrips_active() const { return autostrips_active_; }
    const TVX_Strip_Channels& strip_channels() const { return strip_channels_; }
    const std::vector<std::vector<float>>& strip_factors() const { return strip_factors_; }
    const TVX_IL* default_il() const { return default_il_.get(); }
    const TVX_IL* lane_il(const unsigned& lane) const;
    void set_sampling_rate(const unsigned& rate) { rate_ = rate; }

protected:
    struct Fit_Point {
        unsigned strip;
        float t;
    };

    bool store_line(const Stored_Line& stored) override;
    int load_own_conf(const TVX_Conf& conf) override;
    int process_event() override;
    void weigh_vehicles(float& total, const bool& trial);

    // The parts of weigh_vehicles: the set-up of a call (false when no
    // event), and the preparation of one crossing up to the initial
    // parameters (false when it has no axles).
    bool begin_weighing();
    bool prepare_crossing(const Intrvl<float>& crossing, const bool& trial, std::vector<float>& p);
    const Intervals<float>& crossings() const { return on_bridge_; }

private:
    struct Lane_Line {
        std::unique_ptr<TVX_IL> il;
        std::unique_ptr<Line> line;
    };
    // What funcs needs of one group member, fixed for the crossing.
    struct Member {
        size_t group;
        const Line* line;
        double v_by_rate;  // m per sample, signed
        double q;          // reference position
        double stretch;    // (q - q0) / (q1 - q0), 0 when q1 = q0
        size_t lane;
    };

    const Line& line_for(const int32_t& lane) const;
    bool weighable(const TVX_Vehicle& vehicle) const;
    bool channel_usable(const unsigned& c) const;
    // The offset-corrected, factored sum over usable configured channels.
    double level(const size_t& i) const;
    void single_strip();
    void fit_crossing(const Intrvl<float>& crossing, const std::vector<float>& p0, float& total);
    void make_diag_block(TVX_ACQ_Data& block, const bool& final_block) const;
    void write_distributions(const Intrvl<float>& crossing);
    std::string iteration_name() const;

    // Configuration.
    std::map<unsigned, Lane_Line> lane_ils_;
    std::vector<const Line*> lines_by_lane_;
    std::map<std::string, TVX_ACQ_Data> iteration_diags_;
    TVX_ACQ_Data diags_;
    bool autostrips_ = false;
    bool autostrips_active_ = false;
    bool strips_not_used_ = true;
    std::vector<Fit_Point> fit_points_;
    std::vector<float> fit_values_;
    int iteration_ = 0;
    unsigned crossing_ = 0;
    bool iteration_diags_on_ = false;
    bool iteration_log_ = false;
    bool final_pass_ = false;
    bool first_final_ = true;
    float chisqr_ftol_ = 0.01f;
    float linmin_ftol_ = 0.01f;
    Intervals<float> on_bridge_;
    bool optimise_axle_distance_ = false;

    // Per weigh_vehicles call and crossing.
    unsigned usable_ = 0;
    bool unclassified_ = false;
    bool autofit_ = false;  // strip weights fitted in this crossing
    std::vector<double> offsets_;   // per channel, at sample 0
    std::vector<double> factors_;   // per channel, MP factor; 0 when unusable
    std::vector<float> sig_;        // the "sig" channel, made on first need
    std::vector<Member> members_;
    // Line values per fit point and member, valid while the stretch is 0.
    std::vector<float> table_;
    bool table_ready_ = false;
    std::vector<float> model_;
    std::vector<double> group_sums_;
    std::vector<double> loads_;  // per member: its group's load
};

#endif
