#ifndef TVX_WORKERS_TVX_WEIGH_CORE_BASE_H
#define TVX_WORKERS_TVX_WEIGH_CORE_BASE_H

#include <cstdint>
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

class TVX_Event;

// What the weighing cores "m1weigh" and "kmweigh" share: the unit handling,
// the tables they load from the unit's "conf" list, in the same passes, and
// the frame of their load_conf.  Message texts and origins stay each core's
// own: the origins are handed in at construction.
class TVX_Weigh_Core_Base : public TVX_Core_Base {
public:
    using Line = TVX_Weigh_Line;

    ~TVX_Weigh_Core_Base() override;

    using TVX_Core_Base::process_tvu;

    // The files of a weighing core `name`: its conf, distributions, strips
    // and default line, the shared tables, and its lane lines, one pattern
    // "<name><suffix>.il" per entry of `line_suffixes`.
    static std::set<std::string> weigh_conf_files(const std::string& name,
                                                  const std::set<std::string>& line_suffixes);

    // The shared start (load_common_conf), then the core's own part; 0
    // after success, -1 after a failure message, which leaves the core
    // unconfigured.
    int load_conf(const TVX_Conf& conf);
    // The strip set-up before an event: strips, their factors, and one
    // strip where they cannot be used.
    virtual void load_strip_conf() = 0;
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
        std::string load_conf;
        std::string process_tvu;
    };
    // With `reach_axles`, a default line that misses position 0 is refused.
    TVX_Weigh_Core_Base(const std::string& name, const std::string& program, Origins origins,
                        const bool& reach_axles);

    // An axle of the event's weighed list.
    struct Axle_Ref {
        size_t vehicle;
        size_t axle;
    };
    using Group = std::vector<Axle_Ref>;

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
    // The configuration passes, then an event weighed only with a
    // configuration and classes, else answered "Conf not loaded".
    int process_tvu() override;
    // The core's part of the passes: keeps one influence line, or refuses
    // it (false, after its message; the core is then unconfigured, as
    // weighing with another lane's line would give loads that look sound).
    virtual bool store_line(const Stored_Line& stored) = 0;
    // Any "conf" object, for a core's further factor tables.
    virtual void load_more_factors(const TVX_Object& object);
    // The core's part of load_conf, after load_common_conf: -1 after its
    // own message; throws tvx_core::Missing_Value.
    virtual int load_own_conf(const TVX_Conf& conf) = 0;
    virtual int process_event() = 0;

    // The configuration passes of a unit, in their order: influence lines,
    // channel factors, further factor tables, classes, reconstruction
    // rules, distributions and strips, and last the core's own file.  False
    // when a line was refused.
    bool load_passes();

    // The start of load_conf: channels, autogroup, the default line when
    // the unit brought none, reconstruction and strip switches.  Throws
    // tvx_core::Missing_Value.
    void load_common_conf(const TVX_Conf& conf);

    // The strips of the strip channels, or 1 after a notice at `method`
    // when their channels are not the core's.
    unsigned strip_count(const std::string& method);
    // The strip factors from the distributions; false after a notice at
    // `method` when a lane has none (the factors then stay).
    bool load_strip_factors(const std::string& method);
    // True when a lane of `lanes` lacks its distribution or its row of
    // strip factors (the row of lane `first_row` is row 0); the first such
    // lane is reported at `method`.
    bool lane_lacks_strips(const std::set<int32_t>& lanes, const int32_t& first_row,
                           const std::string& method);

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
    // The local linear trend and its window (s), read by each core's own
    // part of load_conf.
    bool local_trend_ = false;
    float local_trend_s_ = 0.0f;

    std::unique_ptr<TVX_IL> default_il_;
    std::unique_ptr<Line> default_line_;
    std::unique_ptr<TVX_Distributions> dists_;
    TVX_Strip_Channels strip_channels_;
    std::unique_ptr<TVX_Reconstruct> reconstruct_;
    std::unique_ptr<TVX_Vehicle_Classes> vehicle_classes_;
    TVX_MP_Factors mp_factors_;
    unsigned n_strips_ = 1;
    std::vector<std::vector<float>> strip_factors_{{1.0f}};

    // Per event.
    unsigned rate_ = 512;
    TVX_Event* event_ = nullptr;
    std::vector<Group> groups_;

private:
    Origins origins_;
    bool reach_axles_;
};

#endif
