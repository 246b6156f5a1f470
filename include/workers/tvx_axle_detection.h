#ifndef TVX_WORKERS_TVX_AXLE_DETECTION_H
#define TVX_WORKERS_TVX_AXLE_DETECTION_H

// What the two axle-detection cores ("vehicle_ad" and "vehicle_fad") share:
// their second configuration file, the text of a bad key, loading the
// vehicle classes and removing an earlier run's results from an event.

#include <memory>
#include <string>

class TVX_Conf;
class TVX_Event;
class TVX_Vehicle_Classes;

namespace axle_detection {

inline const std::string classes_file = "vehicle_classes.conf";
// Pulse channels of any axle-detection run.
inline const std::string axle_channels = "^axle\\d+$";

// "Missing or invalid value '<section>:<key>' in conf"
std::string missing(const std::string& section, const std::string& key);

// The classes of `conf`, or null when they do not build.
std::unique_ptr<TVX_Vehicle_Classes> load_classes(const TVX_Conf& conf);

// Makes the event ready for a new run of core `name`: the core's
// configuration copy stored, every axle pulse channel removed, the blocks
// `name` and `block` removed and both vehicle lists cleared.
void clear_results(TVX_Event& event, const std::string& name, const TVX_Conf& conf, const std::string& block);

}  // namespace axle_detection

#endif
