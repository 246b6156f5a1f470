#ifndef TVX_WORKERS_TVX_WEIGH_CORE_BASE_H
#define TVX_WORKERS_TVX_WEIGH_CORE_BASE_H

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tvx/store/tvx_conf.h"
#include "tvx/vehicles/tvx_distributions.h"
#include "tvx/vehicles/tvx_il.h"
#include "tvx/vehicles/tvx_mp_factors.h"
#include "tvx/vehicles/tvx_reconstruct.h"
#include "tvx/vehicles/tvx_strip_channels.h"
#include "tvx/vehicles/tvx_vehicle_classes.h"
#include "workers/tvx_core_base.h"
#include "workers/tvx_weigh_line.h"

// What the weighing cores "m1weigh" and "kmweigh" share: the tables they load
// from the unit's "conf" list, in the same passes, and the start of their
// load_conf.  Message texts and origins stay each core's own: the origins
// are handed in at construction.
class TVX_Weigh_Core_Base : public TVX_Core_Base {
public:
    using Line = TVX_Weigh_Line;

    ~TVX_Weigh_Core_Base() override;

    // Table loaders of the configuration passes; 0 accepted, -1 refused.
    int load_mp_factors(const TVX_Conf& conf);
    int load_strip_channels(const TVX_Conf& conf);
    int load_vehicle_classes(const TVX_Conf& conf);
    int load_reconstruct(const TVX_Conf& conf);
    void load_dists(const TVX_Distributions& dists);

    bool configured() const { return conf_ != nullptr; }

protected:
    // The origins of the loaders' messages.  A refused class table is
    // reported only when `vehicle_classes` is not empty.
    struct Origins {
        std::string mp_factors;
        std::string strip_channels;
        std::string vehicle_classes;
    };
    TVX_Weigh_Core_Base(const std::string& name, const std::string& program, Origins origins);

    // An influence line of the unit, named "<name>.il" (lane 0), a lane's
    // "<name>_<lane>.il" or a lane and strip's "<name>_<lane>_<strip>.il"
    // (strip 0 for the first two); lanes and strips count from 1, and
    // names with a 0 or a number beyond 32 bits are no line of ours.
    struct Stored_Line {
        const TVX_IL& il;
        std::string file;
        unsigned lane;
        unsigned strip;
    };
    // The configuration passes of a unit, in their order: influence lines,
    // channel factors, `more_factors` (a core's further factor tables),
    // classes, reconstruction rules, distributions and strips, and last the
    // core's own file.
    void load_passes(const std::function<void(const Stored_Line&)>& line,
                     const std::function<void(const TVX_Object&)>& more_factors,
                     const std::function<void(const TVX_Conf&)>& own_conf);

    // The start of load_conf: channels, autogroup, the default line when
    // the unit brought none, reconstruction and strip switches.  With
    // `reach_axles`, a default line that misses position 0 is refused.
    // Throws tvx_core::Missing_Value.
    void load_common_conf(const TVX_Conf& conf, const bool& reach_axles);

    // Runs a table loader; a failure is the notice "Problems in conf, will
    // not use " + what.  The table keeps what it stored before the failure.
    int load_table(const std::string& method, const std::string& what,
                   const std::function<void()>& load);

    void set_default_il(std::unique_ptr<TVX_IL> il);

    std::unique_ptr<TVX_Conf> conf_;
    std::set<unsigned> channels_;
    float autogroup_ = 0.0f;
    bool reconstruction_enabled_ = false;
    bool reconstruction_diags_ = false;
    bool reconstruction_disables_autogroup_ = false;
    float reconstruction_min_improvement_ = 0.0f;
    bool strips_enabled_ = false;
    bool use_only_for_mp_ = false;

    std::unique_ptr<TVX_IL> default_il_;
    std::unique_ptr<Line> default_line_;
    std::unique_ptr<TVX_Distributions> dists_;
    TVX_Strip_Channels strip_channels_;
    std::unique_ptr<TVX_Reconstruct> reconstruct_;
    std::unique_ptr<TVX_Vehicle_Classes> classes_;
    TVX_MP_Factors mp_factors_;

private:
    Origins origins_;
};

#endif
