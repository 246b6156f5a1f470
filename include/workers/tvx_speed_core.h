#ifndef TVX_WORKERS_TVX_SPEED_CORE_H
#define TVX_WORKERS_TVX_SPEED_CORE_H

#include <array>
#include <cfloat>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tvx/signals/tvx_acq_data.h"
#include "tvx/store/tvx_conf.h"
#include "tvx/vehicles/tvx_vehicle_classes.h"
#include "utils/intervals.h"
#include "workers/tvx_core_base.h"

class TVX_Event;
class TVX_Vehicle;

// One sensor pair of a lane, from one section "lane<L>_speed<N>".  Fields
// that exist once per sensor are pairs: element 0 for SMP1, element 1 for
// SMP2.  A digital set leaves the fields from trigger_above on as they are
// here; so does a sensor whose advanced filter is off for its averages.
struct TVX_Speed_Core_Parameters {
    std::array<std::vector<unsigned>, 2> ch;  // zero-based channel indexes
    std::array<float, 2> x = {0.0f, 0.0f};  // m, along the road
    bool digital = false;
    float factor = 1.0f;
    bool enabled = true;
    std::array<float, 2> trigger_above = {FLT_MAX, FLT_MAX};  // V; FLT_MAX: not configured
    std::array<float, 2> trigger_below = {-FLT_MAX, -FLT_MAX};  // V; -FLT_MAX: not configured
    std::array<float, 2> moving_average = {0.0f, 0.0f};  // s; 0: no moving median
    std::array<float, 2> subtract_envelope = {0.0f, 0.0f};  // 0 or 1
    float expected_speed = 0.0f;  // m/s
    std::array<bool, 2> advanced_filter = {false, false};
    std::array<float, 2> average1 = {0.0f, 0.0f};  // m
    std::array<unsigned, 2> average1_type = {0, 0};
    std::array<unsigned, 2> sg1_order = {2, 2};
    std::array<float, 2> average2 = {0.0f, 0.0f};  // m
    std::array<unsigned, 2> average2_type = {0, 0};
    std::array<unsigned, 2> sg2_order = {2, 2};
};

// The least-squares line y = intercept + slope x through n >= 2 points,
// with the standard errors of both coefficients (scaled by the residual
// standard deviation, which needs n > 2 and is 0 otherwise).
struct LinearFit {
    LinearFit(const std::vector<float>& x, const std::vector<float>& y);
    unsigned n = 0;
    double intercept = 0.0;
    double slope = 0.0;
    double intercept_error = 0.0;
    double slope_error = 0.0;
    double chi2 = 0.0;
    double q = 1.0;
    double residual_sd = 0.0;
};

// The core "speed": vehicle speeds per lane from the delay between the
// signals of two sensors at known positions along the lane.
class TVX_Speed_Core : public TVX_Core_Base {
public:
    // Lane index -> set index -> set.  Indexes are the configured numbers
    // minus 1, so a number 0 becomes 4294967295 and sorts last.
    using Lane_Parameters = std::map<unsigned, std::map<unsigned, TVX_Speed_Core_Parameters>>;

    using TVX_Core_Base::TVX_Core_Base;
    using TVX_Core_Base::process_tvu;

    // { name up to its last ":" + ".conf", "vehicle_classes.conf" }
    static std::set<std::string> conf_files(const std::string& name);

    // Need a current unit for their messages.  0 when accepted; -1 after a
    // reported failure, which leaves the core unconfigured (without classes).
    int load_conf(const TVX_Conf& conf);
    int load_vehicle_classes(const TVX_Conf& conf);

    // x smoothed over 2w + 1 samples, w = trunc(half_width): type 0 moving
    // average, 1 triangular, 2 Savitzky-Golay of `order` at `rate` Hz (also
    // for w = 0).  Another type throws std::runtime_error "Invalid average
    // type"; a half-width that is no whole number of samples in 0 ..
    // 2147483647 throws std::out_of_range.
    static std::vector<float> average(const std::vector<float>& x, const unsigned& rate, const float& half_width,
                                      const unsigned& type, const unsigned& order);
    // The band-pass of one sensor's signal: its averages over average1 and
    // average2 metres at the expected speed, a1 - a2, at the rate of the
    // event's data.  With a block, a1, a2 and the result are appended to it
    // as prefix + "_avg1", "_avg2" and "_diff".
    static std::vector<float> apply_advanced_filter(const float& average1, const float& average2,
                                                    const float& expected_speed, const unsigned& average1_type,
                                                    const unsigned& sg1_order, const unsigned& average2_type,
                                                    const unsigned& sg2_order, const TVX_Event& event,
                                                    TVX_ACQ_Data* diags, const std::vector<float>& signal,
                                                    const std::string& prefix);

    // ---- Preparing one sensor's signal.  The steps that can report need a
    // current unit; `method` names the mode in the messages' origin.

    // The pulses of the first listed digital channel as one 0/1 value per
    // sample; empty (the sensor yields nothing) with fewer than two pulses,
    // no channel listed, or a channel the block lacks (with a notice).
    std::vector<float> digital_signal(const std::vector<unsigned>& ch, const TVX_ACQ_Data& data,
                                      const unsigned& lane, const std::string& method);
    // The offset-corrected sum of the usable listed analogue channels, times
    // the number of channels listed; a channel the block lacks gets a notice
    // and is skipped.  Empty when no channel contributes.
    std::vector<float> analogue_signal(const std::vector<unsigned>& ch, const TVX_ACQ_Data& data,
                                       const unsigned& lane, const std::string& method);
    // Both sensors' signals of a set, SMP1 first (digital or analogue as
    // the set says); false as soon as one yields nothing.
    bool sensor_signals(const TVX_Speed_Core_Parameters& p, const TVX_ACQ_Data& data, const unsigned& lane,
                        const std::string& method, std::array<std::vector<float>, 2>& s);
    // True when the signal reaches the level above or the level below.
    static bool reaches_trigger(const std::vector<float>& s, const float& above, const float& below);
    // Subtracts the moving median over trunc(seconds * 0.5 * rate) samples
    // on each side, keeping the signal before and the median in `original`
    // and `median`.  False, and nothing changed, for a length that is not
    // above 0 or a half-width beyond 2147483647.
    static bool subtract_moving_median(std::vector<float>& s, const float& seconds, const unsigned& rate,
                                       std::vector<float>& original, std::vector<float>& median);
    // Lifts the stretch below `threshold` by the triangle through its ends
    // and the signal's minimum; an information message instead when the
    // minimum lies not strictly inside it.
    void subtract_envelope(std::vector<float>& s, const float& threshold, const unsigned& samples,
                           const unsigned& lane, const std::string& method);
    // The smallest power of two not below `samples`, at least 2.
    static unsigned transform_length(const unsigned& samples);

    // ---- The speed of a pair of prepared signals of length n.

    // "smp" + lane digit + set number + sensor digit + " (channel " + the
    // configured channel numbers + ")"
    static std::string sensor_label(const unsigned& lane, const unsigned& set, const unsigned& sensor,
                                    const std::vector<unsigned>& ch);
    struct Correlation {
        std::vector<float> c;  // SMP2 correlated with SMP1, n values, lags in wrap-around order
        unsigned peak = 0;
        float v = 0.0f;  // m/s, signed along the road axis
        bool accepted = false;
    };
    // Correlates, finds the peak and turns its lag into a speed, checked
    // against the limits; a rejection adds its one information message.
    // `vehicle` (1-based, 0 in event mode) names the vehicle in the texts and
    // rejects an exactly flat correlation.
    Correlation correlation_speed(const std::vector<float>& s1, const std::vector<float>& s2, const unsigned& rate,
                                  const TVX_Speed_Core_Parameters& p, const unsigned& lane, const unsigned& set,
                                  const unsigned& vehicle, const std::string& method);
    // SMP2 correlated with SMP1 over their common length n, n values.
    static std::vector<float> correlation(const std::vector<float>& s1, const std::vector<float>& s2);
    // The peak of r.c, its speed and the checks, as correlation_speed does
    // after correlating; `undetermined` rejects the pair at once.
    void peak_speed(Correlation& r, const unsigned& rate, const TVX_Speed_Core_Parameters& p, const unsigned& lane,
                    const unsigned& set, const unsigned& vehicle, const bool& undetermined,
                    const std::string& method);
    // The magnitude of the speed that a lag of `lag` samples gives.
    static float lag_speed(const unsigned& lag, const unsigned& rate, const TVX_Speed_Core_Parameters& p);
    // The highest positive peak of r.c among the indexes below `end` whose
    // lag gives a speed within the limits, into r.peak; false, and r.peak
    // untouched, when there is none.
    bool in_range_peak(Correlation& r, const unsigned& rate, const TVX_Speed_Core_Parameters& p,
                       const unsigned& end) const;

    // ---- Vehicle mode.

    // A vehicle's measurement windows over one sensor's lane signal: every
    // value outside `windows` (clipped to [0, samples]) becomes 0, and the
    // span from the first window's start to the last one's end is tapered
    // by 1 - q^2, q running from -1 to 1.  False, and s untouched, when no
    // window is left after clipping.
    static bool window_signal(std::vector<float>& s, Intervals<float> windows, const unsigned& samples);

    // Event mode: one speed per set over the whole event, each lane's
    // accepted speeds and their mean into the event's speed object, and the
    // diagnostic block under the core's name.  The caller has checked that
    // the data object is an event and the core is configured.
    int process_event_event_mode();
    // Vehicle mode: one speed per detected vehicle from the lane's signals
    // inside the windows of its axles, written into the vehicles, which are
    // then classified again; diagnostics under the core's name + "_veh".
    // Same preconditions, and the vehicle classes loaded.
    int process_event_vehicle_mode();
    // Acceleration mode, after vehicle mode: one line per vehicle into the
    // text "acceleration" of "append_lines" (with write_diags).  No stage
    // measures axles yet, so a vehicle with axles stops it with an error.
    int process_event_acceleration_mode();

    // What the last load stored.
    const Lane_Parameters& params() const { return parameters_; }
    bool configured() const { return conf_ != nullptr; }
    bool has_vehicle_classes() const { return vehicle_classes_conf_ != nullptr; }
    const TVX_Vehicle_Classes& classes() const { return vehicle_classes_; }
    float speed_limit_high() const { return max_speed_; }
    float speed_limit_low() const { return min_speed_; }
    bool vehicle_mode() const { return vehicle_mode_enabled_; }
    bool acceleration_mode() const { return acceleration_mode_enabled_; }
    float window_left() const { return xL_; }
    float window_right() const { return xR_; }
    bool corrects_speed_errors() const { return speed_error_correction_enabled_; }
    unsigned speed_error_deviation() const { return speed_error_max_deviation_; }
    unsigned speed_error_points() const { return speed_error_average_points_; }
    unsigned moving_average_width() const { return moving_average_points_; }
    bool writes_diags() const { return write_diags_; }
    bool positive_speeds_only() const { return prevent_negative_speeds_; }
    bool without_diags() const { return no_diags_; }

private:
    int process_tvu() override;
    // Reports a rejection of load_conf; returns -1.
    int refuse(const std::string& text);
    // The "vehicle_mode" section; -1 after a reported rejection.
    int load_vehicle_mode(const TVX_Conf& c);
    // One "lane<L>_speed<N>" section, stored unless it is disabled or, in
    // vehicle mode, not chosen; -1 after a reported rejection.
    int load_set(const TVX_Conf& c, const std::string& section);
    // Sensor k's advanced-filter keys into p; switched off with a notice
    // when one is missing or would give no usable half-width.
    // "Lane " + L + ": "
    static std::string lane_text(const unsigned& lane);
    // Appends a channel of the block's length: `values`, zero-padded.
    static TVX_ACQ_Analogue_Data& add_channel(TVX_ACQ_Data& block, const std::string& name,
                                              std::vector<float> values);
    // Largest minus smallest value.
    static float range(const std::vector<float>& v);
    // The vehicle-side modes' set-up: the configuration copy into the event
    // and the blocks of the core's name and of name + `suffix` removed.
    // Returns the detected vehicles by lane, in list order.
    std::map<unsigned, std::vector<TVX_Vehicle*>> vehicle_lanes(TVX_Event& event, const std::string& suffix);
    // One record of a lane in vehicle mode: the vehicle and its speed.
    struct Vehicle_Record {
        TVX_Vehicle* vehicle = nullptr;
        float speed = 0.0f;  // m/s, signed
    };
    // The lane signals of vehicle mode, padded to n, with their indexes in
    // the diagnostics block (when there is one).
    struct Vehicle_Lane {
        unsigned lane = 0;
        unsigned set = 1;  // the S of names and texts
        const TVX_Speed_Core_Parameters* p = nullptr;
        std::array<std::vector<float>, 2> s;
        size_t axle_channel = 0;
    };
    // Measures the vehicle at position `position` of the lane into `record`.
    void measure_vehicle(const Vehicle_Lane& lane, const unsigned& position, Vehicle_Record& record,
                         const TVX_Event& event, TVX_ACQ_Data* diags);
    // The lane's speeds corrected and smoothed as configured, one row each
    // into `table`, then written into the vehicles, which are classified.
    void finish_vehicle_lane(std::vector<Vehicle_Record>& records, const unsigned& lane, const unsigned& rate,
                             std::vector<std::string>& table);
    void load_advanced_filter(const TVX_Conf& c, const std::string& section, const unsigned& k,
                              TVX_Speed_Core_Parameters& p);

    Lane_Parameters parameters_;
    float max_speed_ = 0.0f;  // m/s
    float min_speed_ = 0.0f;  // m/s
    std::unique_ptr<TVX_Conf> conf_;
    bool vehicle_mode_enabled_ = false;
    bool acceleration_mode_enabled_ = false;
    float xL_ = 0.0f;  // m
    float xR_ = 0.0f;  // m
    bool speed_error_correction_enabled_ = false;
    unsigned speed_error_max_deviation_ = 0;  // %
    unsigned speed_error_average_points_ = 0;
    unsigned moving_average_points_ = 0;
    bool write_diags_ = false;
    TVX_Vehicle_Classes vehicle_classes_;
    std::unique_ptr<TVX_Conf> vehicle_classes_conf_;
    bool prevent_negative_speeds_ = false;
    bool no_diags_ = false;
};

#endif
