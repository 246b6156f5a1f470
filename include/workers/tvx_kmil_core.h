#ifndef TVX_WORKERS_TVX_KMIL_CORE_H
#define TVX_WORKERS_TVX_KMIL_CORE_H

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "tvx/signals/tvx_acq_data.h"
#include "tvx/store/tvx_conf.h"
#include "tvx/vehicles/tvx_il.h"
#include "tvx/signals/tvx_interpolating_vector.h"
#include "tvx/vehicles/tvx_mp_factors.h"
#include "tvx/vehicles/tvx_vehicle_classes.h"
#include "utils/intervals.h"
#include "workers/tvx_core_base.h"

class TVX_Event;

// Default influence-line layout of one lane.
struct TVX_KMIl_Core_Parameters {
    float left_boundary_m = 0.0f;
    std::set<float> left_support_positions_m;
    float peak_position_m = 0.0f;
    std::set<float> right_support_positions_m;
    float right_boundary_m = 0.0f;
    std::vector<float> opt_points;
    float left_derivative = 0.0f;
    float right_derivative = 0.0f;
};

// The influence-line core "kmil": for every stretch of an event during which
// known vehicles cross the bridge it fits an influence line, together with
// the vehicles' axle loads, to the measured signal, normalises it to unit
// area over its main span and hands it on as an object, a text line or both.
class TVX_KMIl_Core : public TVX_Core_Base {
public:
    using TVX_Core_Base::TVX_Core_Base;
    ~TVX_KMIl_Core() override;

    using TVX_Core_Base::process_tvu;

    static std::set<std::string> conf_files(const std::string& name);

    // 0 accepted, -1 refused (the message is in the unit).
    int load_conf(const TVX_Conf& conf);
    // -1, silently, when the classes do not load; the core is then
    // unconfigured.
    int load_vehicle_classes(const TVX_Conf& conf);
    void load_mp_factors(const TVX_Conf& conf);

    // Powell's objective: the chi-square of the interval's signal against
    // the axle loads and the influence line laid out by p.
    float funcs(const std::vector<float>& p, const int& index);

    // Configuration as read (for inspection).
    const std::set<unsigned>& channels() const { return channels_; }
    uint32_t method_flags() const { return method_flags_; }
    uint32_t interp_method() const { return interp_method_; }
    const std::map<unsigned, TVX_KMIl_Core_Parameters>& default_ils() const { return default_ils_; }
    int lane() const { return lane_; }
    bool allow_MP() const { return allow_MP_; }
    bool fixed_axle_weight_ratio() const { return fixed_axle_weight_ratio_; }
    bool configured() const { return conf_ && vehicle_classes_; }
    unsigned evaluation_count() const { return static_cast<unsigned>(evaluation_count_); }

    // Sets up the fit of one interval without an event's checks, for
    // benchmarks: the signal `signal` at positions first, first + 1, ...,
    // one group per axle of `vehicle`, the line `il` laid out by its last
    // knot_parameters.  `vehicle` must outlive the evaluations; no
    // diagnostics are written.
    void prepare_evaluation(std::vector<TVX_Vehicle>& vehicle, const TVX_IL& il,
                            const float& first, const std::vector<float>& signal,
                            const unsigned& rate);

private:
    // An axle of the vehicle list being used.
    struct Axle_Ref {
        size_t vehicle;
        size_t axle;
    };
    using Group = std::vector<Axle_Ref>;

    int process_tvu() override;
    int process_event();
    // Steps of process_event; each returns false when the event ends.
    bool check_channels();
    bool find_on_bridge_intervals();
    void compute_channel_factors();
    void compute_global_trend();
    // The checks, groups, trend and signal of interval k; false skips it.
    bool prepare_interval(const unsigned& k);
    // Fit, normalisation and output of the prepared interval; -1 ends the
    // event, else the number of lines handed on (0 or 1).
    int fit_interval(const unsigned& k);

    // The trend line through (x1, y1) and (x2, y2), extended beyond.
    TVX_Interpolating_Vector trend_line(const float& y1, const float& x1, const float& y2,
                                        const float& x2) const;
    float trend_at(TVX_Interpolating_Vector& line, const float& x) const;
    // The two window levels, with the maximum-delta rule.
    std::vector<float> window_levels(const Intrvl<float>& w1, const Intrvl<float>& w2,
                                     TVX_Interpolating_Vector* baseline);
    TVX_Axle& axle_of(const Axle_Ref& ref) const;
    const TVX_Vehicle& vehicle_of(const Axle_Ref& ref) const;
    // A new diagnostics block over the event.
    std::unique_ptr<TVX_ACQ_Data> new_diag_block(const bool& final_block) const;
    std::string group_channel_name(const size_t& g) const;

    // Configuration.
    bool allow_cars_ = false;
    float autogroup_m_ = 0.0f;
    std::set<unsigned> channels_;
    float half_thickness_ = 0.0f;
    bool iteration_diags_ = false;
    float max_trend_delta_ = 0.0f;
    bool subtract_local_linear_trend_enabled_ = false;
    float subtract_local_linear_trend_s_ = 0.0f;
    bool subtract_global_linear_trend_enabled_ = false;
    float subtract_global_linear_trend_s_ = 0.0f;
    float min_amplitude_v_ = 0.0f;
    std::set<std::string> axle_groups_;
    bool dump_unused_events_ = false;
    std::unique_ptr<TVX_Conf> conf_;
    TVX_MP_Factors mp_factors_;
    TVX_MP_Time_Factors mp_time_factors_;
    std::unique_ptr<TVX_Vehicle_Classes> vehicle_classes_;
    int lane_ = -1;
    float chisqr_ftol_ = 0.01f;
    float linmin_ftol_ = 0.01f;
    uint32_t method_flags_ = 2;
    uint32_t interp_method_ = 1;
    bool allow_MP_ = false;
    bool optimise_axle_distance_ = false;
    bool fixed_axle_weight_ratio_ = false;
    std::vector<float> axle_weight_ratio_;
    std::map<unsigned, TVX_KMIl_Core_Parameters> default_ils_;
    uint32_t write_text_file_ = 0;
    bool iso_timestamp_ = true;
    bool allow_unclassified_ = false;

    // Per event.
    TVX_Event* event_ = nullptr;
    std::vector<TVX_Vehicle>* vehicles_ = nullptr;
    unsigned rate_ = 0;
    unsigned n_samples_ = 0;
    Intervals<float> on_bridge_intervals_;
    std::vector<float> channel_factors_;
    std::vector<float> signal_;  // averaged, no trend removed
    float range_ = 0.0f;
    bool global_trend_on_ = false;
    TVX_Interpolating_Vector global_trend_;
    bool trend_exceeded_ = false;
    bool first_final_diagnostics_ = true;
    unsigned interval_index_ = 0;

    // Per interval.
    std::unique_ptr<TVX_IL> current_il_;
    std::vector<Group> interval_groups_;
    size_t interval_axles_ = 0;
    std::vector<float> interval_x_;
    std::vector<float> interval_signal_;
    std::set<int32_t> interval_lanes_;
    std::set<size_t> interval_vehicles_;
    std::string interval_axle_groups_;
    bool fixed_ratio_in_use_ = false;
    int evaluation_count_ = 0;
    bool final_evaluation_ = false;
    // Buffers of funcs, kept between evaluations.
    std::vector<float> il_values_;
    std::vector<double> group_sums_;
    // Per axle of the groups: distance = (x - position) * per_sample + offset.
    struct Axle_Term {
        float position;
        float per_sample;
        float offset;
        float load;
    };
    std::vector<Axle_Term> axle_terms_;
};

#endif
