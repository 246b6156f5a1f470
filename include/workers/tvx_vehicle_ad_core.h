#ifndef TVX_WORKERS_TVX_VEHICLE_AD_CORE_H
#define TVX_WORKERS_TVX_VEHICLE_AD_CORE_H

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tvx/store/tvx_conf.h"
#include "tvx/vehicles/tvx_vehicle_classes.h"
#include "workers/tvx_axle_detection.h"
#include "workers/tvx_core_base.h"

// One dedicated axle detector: the digital channel its pulses arrive on and
// where it lies along its lane.
struct TVX_Vehicle_Ad_Core_Parameters {
    unsigned lane = 0;        // lane number - 1
    unsigned ad = 0;          // detector number - 1; 0 in every accepted record
    float x = 0;              // m along the lane
    float correction = 0;     // m, added to x for the axles' offset
    unsigned ch = 0;          // zero-based digital channel index
    float tube_length = 0;    // m of tube between road and detector
};

// The core "vehicle_ad": axles and vehicles of an event from one dedicated
// axle detector per lane.  Each detector's pulses are moved back by the
// tube's travel time into a new channel "axle<lane><detector>", from which
// the shared pulse builder makes the event's detected vehicles.
class TVX_Vehicle_Ad_Core : public TVX_Core_Base {
public:
    using TVX_Core_Base::TVX_Core_Base;
    ~TVX_Vehicle_Ad_Core() override;

    using TVX_Core_Base::process_tvu;

    // The own conf and the vehicle classes.
    static std::set<std::string> conf_files(const std::string& name);

    // Needs a current unit for its messages.  Returns 0; a missing x__m or
    // ch leaves the core unconfigured, with the error flag set.
    int load_conf(const TVX_Conf& conf);
    // -1, silently and without classes, when the classes do not build.
    int load_vehicle_classes(const TVX_Conf& conf);
    // The unit's data object as an event; the caller has checked that it
    // is one and that the core is configured and has classes.
    int process_event();

    const std::vector<TVX_Vehicle_Ad_Core_Parameters>& params() const { return parameters_; }
    bool configured() const { return conf_ != nullptr; }
    bool has_vehicle_classes() const { return vehicle_classes_ != nullptr; }
    unsigned axle_limit() const { return max_axles_; }

private:
    template <typename Core>
    friend int axle_detection::process_unit(Core& core, const std::string& method);

    int process_tvu() override;

    std::vector<TVX_Vehicle_Ad_Core_Parameters> parameters_;
    // The section of each record, for the messages about it.
    std::vector<std::string> sections_;
    std::unique_ptr<TVX_Conf> conf_;
    std::unique_ptr<TVX_Vehicle_Classes> vehicle_classes_;
    unsigned max_axles_ = 12;
};

#endif
