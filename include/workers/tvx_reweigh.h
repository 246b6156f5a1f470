#ifndef TVX_WORKERS_TVX_REWEIGH_H
#define TVX_WORKERS_TVX_REWEIGH_H

#include <functional>
#include <string>
#include <vector>

class TVX_Conf;
class TVX_Core_Base;
class TVX_Event;
class TVX_TVU;

// An edited event re-weighed as the desktop program does it: a unit of work
// with a copy of the event and clones of the site's cached configuration
// (conf_store), the weighing core with a few switches changed in its clone,
// then the calibration-factor core on fresh clones.  One road for the
// program and for whatever must agree with it, such as the demo site.
namespace tvx_reweigh {

// Makes a core (type, instance name, program), owned by the caller; null for
// a type with none.
using Core_Maker =
    std::function<TVX_Core_Base*(const std::string& type, const std::string& name, const std::string& program)>;

// Who runs the cores: their maker, the data directory's suffix ("", "1" or
// "2") that ends their instance names, the program name they are given, and
// the origin of the message about a core that cannot be made.
struct Runner {
    Core_Maker make;
    std::string suffix;
    std::string program;
    std::string origin;
};

// The unit's configurations named stem + ".conf" for every data-directory
// suffix, not only the runner's.
std::vector<TVX_Conf*> configurations(TVX_TVU& unit, const std::string& stem);

// Makes, runs and deletes the core `type` named stem + suffix; a core that
// cannot be made becomes an error message of the unit, and false.
bool run_core(TVX_TVU& unit, const Runner& runner, const std::string& type, const std::string& stem);

// The site's configuration files (those the cores read) into the cache that
// the re-weigh clones from, in place of what it held.
void reload_site_configuration();

// The unit gets a copy of the event and clones of the cache.
void load(TVX_TVU& unit, const TVX_Event& event);

// "m1weigh" as "weigh" + suffix, then, when it could be made, "cf" as "cf" +
// suffix on fresh clones of the cache with the calibration filter off (so
// the weighing switches set for the first core are gone).
void weigh_and_calibrate(TVX_TVU& unit, const Runner& runner);

// The unit gets a copy of the event and clones of the cache; every weighing
// configuration gets no_diags false and, unless `keep`, diags_only (when
// `diags_only`) or reweigh_vehicles true and reconstruction off.  Then
// weigh_and_calibrate.  The caller reads the result from the unit: its data
// is the processed event unless its error flag is set.
void reweigh(TVX_TVU& unit, const TVX_Event& event, const Runner& runner, const bool& keep, const bool& diags_only);

// The event's diagnostics alone: the unit as reweigh builds it, but every
// weighing configuration gets diags_only true, no_diags false and
// autogroup__m 0, and keeps its reconstruction setting and reweigh_vehicles
// as configured.  Then weigh_and_calibrate.
void diagnose(TVX_TVU& unit, const TVX_Event& event, const Runner& runner);

}  // namespace tvx_reweigh

#endif
