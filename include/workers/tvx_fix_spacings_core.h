#ifndef TVX_WORKERS_TVX_FIX_SPACINGS_CORE_H
#define TVX_WORKERS_TVX_FIX_SPACINGS_CORE_H

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tvx/store/tvx_conf.h"
#include "tvx/vehicles/tvx_vehicle.h"
#include "tvx/vehicles/tvx_vehicle_classes.h"
#include "workers/tvx_core_base.h"

// The core "fix_spacings": corrects an event's detected vehicles against
// lists of axle spacings known at the site (a calibration run's vehicles,
// say).  Within configured limits it scales a vehicle's speed so that its
// spacings add up to the known total, and/or moves its axles so that its
// spacings become the known ones; a corrected vehicle is classified again.
// Axle times are sample positions and axle velocities metres per sample,
// as the axle-detection cores leave them.
class TVX_Fix_Spacings_Core : public TVX_Core_Base {
public:
    using TVX_Core_Base::TVX_Core_Base;
    ~TVX_Fix_Spacings_Core() override;

    using TVX_Core_Base::process_tvu;

    // The own conf and the vehicle classes.
    static std::set<std::string> conf_files(const std::string& name);

    // Needs a current unit for its messages.  Returns 0; a bad limit or
    // spacing list leaves the core unconfigured, with the error flag set.
    int load_conf(const TVX_Conf& conf);
    // -1, silently and without classes, when the classes do not build.
    int load_vehicle_classes(const TVX_Conf& conf);
    // Corrects the vehicles of the unit's event; the caller has checked that
    // the data object is an event and that conf and classes are loaded.
    int process_event();

    // (largest deviation, known list) of the known list of the vehicle's
    // spacing count with the smallest summed deviation; (0, {}) for none.
    std::pair<float, std::vector<float>> best_spacing_match(const TVX_Vehicle& vehicle) const;
    // (true, corrected copy) or (false, default vehicle).  `rate` is the
    // sampling rate that turns the speed into axle velocities.
    std::pair<bool, TVX_Vehicle> fix_speed(const TVX_Vehicle& vehicle, const unsigned& rate) const;
    std::pair<bool, TVX_Vehicle> fix_axle_spacings(const TVX_Vehicle& vehicle) const;
    // The table line of a vehicle from its v_orig field on.
    static std::string table_line(const TVX_Vehicle& before, const TVX_Vehicle& after);

    bool configured() const { return conf_ != nullptr; }
    bool has_vehicle_classes() const { return vehicle_classes_ != nullptr; }

private:
    int process_tvu() override;

    std::unique_ptr<TVX_Conf> conf_;
    std::unique_ptr<TVX_Vehicle_Classes> vehicle_classes_;
    bool spacing_correction_enabled_ = false;
    float max_spacing_correction_ = 0.0f;  // m
    bool speed_correction_enabled_ = false;
    float max_speed_correction_ = 0.0f;    // fraction
    // Entry N - 1 for the key "spacing" N "__m"; metres.
    std::map<uint32_t, std::vector<float>> spacings_;
    bool write_diags_ = false;
};

#endif
