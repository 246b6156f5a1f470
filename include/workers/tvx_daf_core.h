#ifndef TVX_WORKERS_TVX_DAF_CORE_H
#define TVX_WORKERS_TVX_DAF_CORE_H

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tvx/signals/tvx_acq_data.h"
#include "tvx/store/tvx_conf.h"
#include "tvx/vehicles/tvx_vehicle_classes.h"
#include "utils/intervals.h"
#include "utils/timestamp.h"
#include "workers/tvx_core_base.h"

class TVX_Event;

// The dynamic-amplification core "daf": splits the weighing signal that the
// weighing core left in an event into a low-passed static part and the
// dynamic rest, relates their peaks per vehicle interval, stores the factor
// in every vehicle of the interval and hands result lines on for statistics.
// The low-pass can be configured or fitted per event so that the static part
// matches the weighing model.
class TVX_DAF_Core : public TVX_Core_Base {
public:
    using TVX_Core_Base::TVX_Core_Base;
    using TVX_Core_Base::process_tvu;

    static std::set<std::string> conf_files(const std::string& name);

    // 0 accepted, -1 refused (the message is in the unit).
    int load_conf(const TVX_Conf& conf);
    int load_vehicle_classes(const TVX_Conf& conf);

    // Powell's objective: the chi-square of the low-passed measured signal
    // against the model over the used intervals, for the low-pass parameters
    // in p (cutoff, then width and height as they are fitted).
    float funcs(const std::vector<float>& p, const int& index);
    // The same for a cutoff alone (no width, no height).
    float chisq_at(const float& cutoff);

    // Of the last event analysed.
    const TVX_ACQ_Data* diagnostics() const { return diags_.get(); }
    float resolution() const { return resolution_; }
    unsigned evaluations() const { return evaluations_; }
    bool ready() const { return vehicle_classes_conf_ != nullptr; }

private:
    int process_tvu() override;
    int process_event();

    // The measured samples low-passed with (f, w, h); sets the resolution.
    std::vector<float> low_passed(const float& f, const float& w, const float& h);
    float chisq(const float& f, const float& w, const float& h);
    // Minimum of chisq_at inside (0, F) by golden sections.
    float golden_section(const float& upper);
    std::string time_text(const Timestamp& time) const;

    // Configuration.
    TVX_Vehicle_Classes vehicle_classes_;
    std::unique_ptr<TVX_Conf> vehicle_classes_conf_;
    bool short_name_ = true;
    bool optimise_ = false;
    float cutoff_ = 0.0f;
    float width_ = 0.0f;
    float height_ = 0.0f;
    bool use_commas_for_timestamp_ = false;
    int max_vehicles_ = 0;
    bool iso_timestamp_ = true;
    float chisqr_ftol_ = 0.01f;
    float linmin_ftol_ = 0.01f;
    bool clear_unused_events_ = false;
    bool allow_negative_weights_ = true;
    bool allow_incomplete_weigh_signals_ = false;
    unsigned optimised_variables_ = 0;
    std::string run_stamp_;

    // Per event.
    std::unique_ptr<TVX_ACQ_Data> diags_;
    unsigned rate_ = 0;
    std::vector<float> measured_;
    std::vector<float> model_;
    float frequency_under_test_ = 0.0f;
    float resolution_ = 0.0f;
    unsigned evaluations_ = 0;
    Intervals<float> intervals_;
    std::set<unsigned> used_intervals_;
};

#endif
