#ifndef TVX_WORKERS_TVX_AXLE_DETECTION_H
#define TVX_WORKERS_TVX_AXLE_DETECTION_H

// What the two axle-detection cores ("vehicle_ad" and "vehicle_fad") share:
// their unit handling and removing an earlier run's results from an event.

#include <memory>
#include <string>
#include <vector>

#include <ace/Log_Priority.h>

#include "tvx/store/tvx_conf.h"
#include "tvx/store/tvx_conf_keys.h"
#include "tvx/events/tvx_event.h"
#include "workers/tvx_core_base.h"

namespace axle_detection {

// Pulse channels of any axle-detection run.
inline const std::string axle_channels = "^axle\\d+$";

// Makes the event ready for a new run of core `name`: the core's
// configuration copy stored, every axle pulse channel removed, the blocks
// `name` and `block` removed and both vehicle lists cleared.
void clear_results(TVX_Event& event, const std::string& name, const TVX_Conf& conf, const std::string& block);

// After the lanes: with no axle found, "No axles on any lane"; with no
// vehicle kept, "No vehicles on any lane"; otherwise the vehicles sorted by
// time and lane and no text.
const char* sort_or_refuse(std::vector<TVX_Vehicle>& vehicles, const size_t& axles);

// The unit handling of both cores, up to their event processing: nothing
// for the replay flush; the core's own configuration objects, then the
// vehicle classes, loaded in list order; after a failed load, or without an
// event, nothing more; an event is processed only with a configuration and
// vehicle classes, else answered with an error message.  Core is a friend
// of this function (it uses the base's unit helpers).
template <typename Core>
int process_unit(Core& core, const std::string& method)
{
    if (!core.load_unit_confs([&core](const TVX_Conf& c) { core.load_conf(c); },
                              [&core](const TVX_Conf& c) { core.load_vehicle_classes(c); }))
        return 0;
    if (core.tvu()->error() || !core.template data_as<TVX_Event>())
        return 0;
    if (!core.configured())
        return core.conf_not_loaded(method);
    // Without classes the builder has no axle distances and cannot classify.
    if (!core.has_vehicle_classes()) {
        core.message(LM_ERROR, method, "Vehicle classes not loaded", true);
        return 0;
    }
    return core.process_event();
}

}  // namespace axle_detection

#endif
