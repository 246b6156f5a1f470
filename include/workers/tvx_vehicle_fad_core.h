#ifndef TVX_WORKERS_TVX_VEHICLE_FAD_CORE_H
#define TVX_WORKERS_TVX_VEHICLE_FAD_CORE_H

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tvx/signals/tvx_acq_data.h"
#include "tvx/store/tvx_conf.h"
#include "tvx/vehicles/tvx_vehicle_classes.h"
#include "workers/tvx_axle_detection.h"
#include "workers/tvx_core_base.h"

class TVX_Event;

// One ADMP: bridge channels combined into one signal at a known position
// along a lane, and how axles are looked for in it.  Fields read only under
// a switch keep their initial values while it is off.
struct TVX_Vehicle_Fad_Core_Parameters {
    unsigned lane = 0;  // lane number - 1
    unsigned admp = 0;  // ADMP number - 1
    std::vector<unsigned> ch;
    bool autoshift = false;
    std::map<unsigned, float> channel_factors;
    float comparison_factor = 1.0f;
    float x = 0.0f;  // m
    float correction = 0.0f;  // m
    unsigned ats_cutoff = 0;
    unsigned ats_start = 0;  // %
    unsigned ats_step = 0;  // %
    unsigned ats_stop = 0;  // %
    float average1 = 0.0f;  // m
    unsigned average1_type = 0;
    unsigned sg1_order = 2;
    float average2 = 0.0f;  // m
    unsigned average2_type = 0;
    unsigned sg2_order = 2;
    unsigned difference_type = 0;
    bool qmm_enabled = false;
    float qmm_delta = 0.0f;  // fraction
    float qmm_min_value = 0.0f;  // fraction
    bool use_max_diff = false;
    float trigger_above = 0.0f;  // V
    float trigger_below = 0.0f;  // V
    bool tpt_enabled = false;
    float tpt_threshold = 0.0f;  // %, unscaled
    bool subtract_envelope_enabled = false;
    float subtract_envelope_below = 0.0f;  // fraction
    float subtract_envelope_split = 0.0f;  // m
    bool subtract_global_linear_trend_enabled = false;
    float subtract_global_linear_trend = 0.0f;  // s
};

// The core "vehicle_fad": axles and vehicles of an event from the bridge
// signals of each lane's ADMPs.
class TVX_Vehicle_Fad_Core : public TVX_Core_Base {
public:
    using Lane_Parameters = std::map<unsigned, std::vector<TVX_Vehicle_Fad_Core_Parameters>>;

    using TVX_Core_Base::TVX_Core_Base;
    ~TVX_Vehicle_Fad_Core() override;

    using TVX_Core_Base::process_tvu;

    // The own conf and the vehicle classes.
    static std::set<std::string> conf_files(const std::string& name);

    // Needs a current unit for its messages.  0 when accepted; -1 after a
    // reported failure, which leaves the core unconfigured.
    int load_conf(const TVX_Conf& conf);
    // -1, silently and without classes, when the classes do not build.
    int load_vehicle_classes(const TVX_Conf& conf);
    // The unit's data object as an event; the caller has checked that it
    // is one and that the core is configured and has classes.
    int process_event();

    // x smoothed over half-windows of trunc(half_window) samples: type 0
    // moving average, 1 triangular, 2 Savitzky-Golay of `order` (circular
    // over the next power of two), 3 moving median.  A half-window of 0
    // returns x; another type throws std::runtime_error.
    static std::vector<float> average(const std::vector<float>& x, const unsigned& rate, const float& half_window,
                                      const unsigned& type, const unsigned& order);
    // The difference signal of one ADMP's signal, in which axles are looked
    // for; with a block, every intermediate signal is appended to it.
    static std::vector<float> derive_signals(const TVX_Vehicle_Fad_Core_Parameters& p, const TVX_Event& event,
                                             TVX_ACQ_Data* diags, const std::vector<float>& signal);

    // Alternating extrema of x that swing by more than delta, as (index,
    // is-maximum), and the global maximum when x falls more than delta
    // below it on either side.
    static std::set<std::pair<unsigned, bool>> find_extrema(const std::vector<float>& x, const float& delta);
    // Axle pulses at the high maxima of the difference signal, in a new
    // pulse channel of the event: (axles, channel index).
    std::pair<unsigned, unsigned> find_peaks(const TVX_Vehicle_Fad_Core_Parameters& p, TVX_Event& event,
                                             TVX_ACQ_Data* diags, const std::vector<float>& signal) const;
    // Axle pulses where a ladder of threshold levels votes for the same
    // samples, in a new pulse channel of the event: (axles, channel index).
    std::pair<unsigned, unsigned> detect_axles_threshold(const TVX_Vehicle_Fad_Core_Parameters& p,
                                                         TVX_Event& event, TVX_ACQ_Data* diags,
                                                         const std::vector<float>& signal) const;

    // What the last load stored.
    const Lane_Parameters& params() const { return parameters_; }
    unsigned vote_size() const { return vote_width_; }
    bool configured() const { return conf_ != nullptr; }
    bool has_vehicle_classes() const { return vehicle_classes_ != nullptr; }
    unsigned axle_limit() const { return max_axles_; }
    bool carriage() const { return carriage_mode_; }
    unsigned forced_split() const { return force_split_after_axle_; }
    bool single_axle_split() const { return split_single_axle_; }
    float single_axle_split_distance() const { return split_single_axle_distance_; }
    bool without_diags() const { return no_diags_; }
    bool deletes_duplicates() const { return delete_duplicates_; }
    const std::map<unsigned, std::set<unsigned>>& duplicates() const { return duplicate_lanes_; }
    unsigned duplicate_difference() const { return max_difference_; }
    bool duplicates_unclassified_only() const { return unclassified_only_; }

private:
    template <typename Core>
    friend int axle_detection::process_unit(Core& core, const std::string& method);

    int process_tvu() override;
    // Reports a failure of load_conf; returns -1.
    int refuse(const std::string& text);
    // The ADMP signal of one record: its usable channels' offset-corrected
    // signals, weighted and averaged; false when an unusable channel drops
    // the record.
    bool admp_signal(const TVX_Vehicle_Fad_Core_Parameters& p, const TVX_ACQ_Data& data,
                     std::vector<float>& signal);
    // One ADMP section into `p`; -1 after a reported failure.
    int load_admp(const TVX_Conf& c, const std::string& section, TVX_Vehicle_Fad_Core_Parameters& p);

    Lane_Parameters parameters_;
    unsigned vote_width_ = 1;
    std::unique_ptr<TVX_Conf> conf_;
    std::unique_ptr<TVX_Vehicle_Classes> vehicle_classes_;
    unsigned max_axles_ = 12;
    bool carriage_mode_ = false;
    unsigned force_split_after_axle_ = 0;
    bool split_single_axle_ = false;
    float split_single_axle_distance_ = 0.0f;
    bool no_diags_ = false;
    bool delete_duplicates_ = false;
    std::map<unsigned, std::set<unsigned>> duplicate_lanes_;
    unsigned max_difference_ = 0;
    bool unclassified_only_ = true;
};

#endif
