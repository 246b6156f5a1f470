#ifndef TVX_WORKERS_TVX_CF_CORE_H
#define TVX_WORKERS_TVX_CF_CORE_H

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tvx/vehicles/tvx_cf.h"
#include "tvx/store/tvx_conf.h"
#include "tvx/objects/tvx_text_objects.h"
#include "tvx/vehicles/tvx_vehicle_classes.h"
#include "utils/timestamp.h"
#include "workers/tvx_acf_base.h"
#include "workers/tvx_core_base.h"

class TVX_Event;
class TVX_Vehicle;

// The calibration-factor core "cf": scales the weighed vehicles of an event
// by calibration factors chosen by lane and subclass, reclassifies them and
// checks them for overloads, optionally divides by an automatic calibration
// factor, can drop vehicles missing from a list of expected passages, and
// hands the vehicles on as one NTVD object per day.
class TVX_CF_Core : public TVX_Core_Base {
public:
    // Lane of a filter entry that matches every lane.
    static constexpr uint32_t any_lane = 2147483647u;

    using TVX_Core_Base::TVX_Core_Base;
    ~TVX_CF_Core() override;

    using TVX_Core_Base::process_tvu;

    static std::set<std::string> conf_files(const std::string& name);

    // 0 configured, -1 failed (the message is in the unit).
    int load_conf(const TVX_Conf& conf);
    // 0, or -1 with the earlier classes kept.
    int load_vehicle_classes(const TVX_Conf& conf);
    // Rebuilds the filter entries from the filter; throws on a bad line and
    // then leaves the entries as they were.
    void load_filter(const float& fuzziness);
    // True when the first entry of the lane (or of any lane) holds the time,
    // ends included to the microsecond; true without entries.
    bool passes_filter(const uint32_t& lane, const Timestamp& time) const;

    // TVX_NTVD::add_ntvd with, when `filter` is given, only the vehicles
    // passing its filter.
    static int add_ntvd(TVX_TVU& unit, const std::vector<TVX_Vehicle>& vehicles,
                        const TVX_Event* event, const bool& write_light,
                        const TVX_CF_Core* filter);

    bool configured() const { return conf_ != nullptr; }

private:
    int process_tvu() override;
    int process_event();
    // The factor set of the vehicle applied, with its flag and
    // reclassification; false when the lane has no factors.
    bool calibrate(TVX_Vehicle& vehicle, bool& missing_temperature, bool& limit_reached,
                   bool& heavy);

    std::map<uint32_t, TVX_CF> lane_default_cfs_;
    std::map<uint32_t, std::vector<std::pair<TVX_CF, std::set<unsigned>>>> lane_subclass_cfs_;
    std::string use_temperature_ = "Ti";
    bool allow_negative_weights_ = false;
    uint32_t write_cars_ = 2;
    std::unique_ptr<TVX_Conf> conf_;
    TVX_Vehicle_Classes vehicle_classes_;
    TVX_Filter filter_;
    std::vector<std::pair<uint32_t, std::pair<Timestamp, Timestamp>>> filter_entries_;
    uint32_t use_filter_ = 0;
    float filter_fuzziness_ = 0.5f;
    bool acf_enabled_ = false;
    uint32_t acf_mode_ = 0;
    std::unique_ptr<TVX_ACF_Base> acf_;
};

#endif
