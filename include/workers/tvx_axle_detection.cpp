/*
 * Helpers the axle-detection cores share: clear_results resets an event's stored configuration,
 * axle pulse channels, diagnostic blocks and vehicle lists before a run, and sort_or_refuse turns
 * an empty result into refusal text or sorts the vehicles in place.
 */
#include "workers/tvx_axle_detection.h"

#include "tvx/events/tvx_axle_pulses.h"
#include "tvx/store/tvx_conf.h"
#include "tvx/events/tvx_event.h"

namespace axle_detection {

void clear_results(TVX_Event& event, const std::string& name, const TVX_Conf& conf, const std::string& block)
{
    event.confs[name] = conf;
    event.acq_data.remove_digital(axle_channels);
    event.diag_data.erase(name);
    event.diag_data.erase(block);
    event.detected_vehicles.clear();
    event.weighed_vehicles.clear();
}

const char* sort_or_refuse(std::vector<TVX_Vehicle>& vehicles, const size_t& axles)
{
    if (axles == 0)
        return "No axles on any lane";
    if (vehicles.empty())
        return "No vehicles on any lane";
    ad_sort_vehicles(vehicles.begin(), vehicles.end());
    return nullptr;
}

}  // namespace axle_detection
