/*
 * Re-weighs an edited event with the same cores the desktop program runs. load fills the unit with
 * a copy of the event and clones from conf_store, and configurations picks the unit's clones for a
 * file stem. weigh_with changes switches on the weighing clones, and weigh_and_calibrate then runs
 * the weighing core and, on newly copied clones, the calibration-factor core. run_core owns each
 * core only while its process_tvu runs. The unit is the only state passed between the steps, so
 * load must run before any core.
 */
#include "workers/tvx_reweigh.h"

#include "tvx/events/tvx_event.h"
#include "tvx/objects/tvx_tvu.h"
#include "tvx/store/tvx_conf.h"
#include "tvx/store/tvx_conf_keys.h"
#include "tvx/store/tvx_conf_store.h"
#include "workers/tvx_core_base.h"
#include "workers/tvx_core_factory.h"

#include <memory>

namespace tvx_reweigh {

namespace ck = conf_keys;

// For stem "cf" the files cf.conf, cf1.conf and cf2.conf all match. The break stops at the first
// matching suffix, so each object is pushed at most once. Null objects and objects of another
// class are skipped.
std::vector<TVX_Conf*> configurations(TVX_TVU& unit, const std::string& stem) {
    std::vector<TVX_Conf*> out;
    for (TVX_Object* object : unit["conf"]) {
        if (!object || object->class_name() != TVX_Conf::static_class_name()) continue;
        const std::string file = tvx_core::file_name(*object);
        for (const char* suffix : {"", "1", "2"})
            if (file == stem + suffix + "." + ck::FILE_CONF) {
                if (auto* conf = dynamic_cast<TVX_Conf*>(object)) out.push_back(conf);
                break;
            }
    }
    return out;
}

void reload_site_configuration() {
    // Replaces what the cache held with the files whose path matches this pattern, built from the
    // core factory's conf-file regex.
    conf_store::reload("/conf#.*\\." + tvx_core::conf_file_regex(), TVX_Conf());
}

void load(TVX_TVU& unit, const TVX_Event& event) {
    // The unit gets its own heap copy, so the caller's event is never changed by the cores.
    unit["data"].push_back(new TVX_Event(event));
    conf_store::copy_to(unit, nullptr);
}

bool run_core(TVX_TVU& unit, const Runner& runner, const std::string& type, const std::string& stem) {
    const std::string name = stem + runner.suffix;
    // A runner without a maker is treated like a maker that returns null: both end in the error
    // message below.
    std::unique_ptr<TVX_Core_Base> core(runner.make ? runner.make(type, name, runner.program) : nullptr);
    if (!core) {
        unit.add_message(LM_ERROR, runner.origin.c_str(), "Cannot create core '" + name + "' of type '" + type + "'",
                         true);
        return false;
    }
    // The core is destroyed when `core` leaves scope, after it has finished with the unit.
    core->process_tvu(&unit);
    return true;
}

void weigh_and_calibrate(TVX_TVU& unit, const Runner& runner) {
    if (!run_core(unit, runner, "m1weigh", "weigh")) return;
    conf_store::copy_to(unit, nullptr);
    // Only the calibration configurations are changed, with the filter off for every suffix's
    // file.
    for (TVX_Conf* conf : configurations(unit, "cf")) conf->setBool(ck::GLOBAL, ck::USE_FILTER, false);
    // Its result is not checked: a calibration core that cannot be made leaves only its error
    // message on the unit.
    run_core(unit, runner, "cf", "cf");
}

namespace {

// The unit loaded, `set` applied to every weighing configuration, then
// weigh_and_calibrate: what reweigh and diagnose differ in is `set` alone.
template <typename Set>
void weigh_with(TVX_TVU& unit, const TVX_Event& event, const Runner& runner, const Set& set) {
    load(unit, event);
    for (TVX_Conf* conf : configurations(unit, "weigh")) {
        set(*conf);
        // Set after `set`, so no `set` can leave the weighing diagnostics switched off.
        conf->setBool(ck::GLOBAL, ck::NO_DIAGS, false);
    }
    weigh_and_calibrate(unit, runner);
}

}  // namespace

void reweigh(TVX_TVU& unit, const TVX_Event& event, const Runner& runner, const bool& keep, const bool& diags_only) {
    weigh_with(unit, event, runner, [&](TVX_Conf& conf) {
        // With keep, the weighing configurations stay as loaded except for no_diags.
        if (keep) return;
        conf.setBool(ck::GLOBAL, diags_only ? ck::DIAGS_ONLY : ck::REWEIGH_VEHICLES, true);
        conf.setBool(ck::GLOBAL, ck::RECONSTRUCTION_ENABLED, false);
    });
}

void diagnose(TVX_TVU& unit, const TVX_Event& event, const Runner& runner) {
    weigh_with(unit, event, runner, [](TVX_Conf& conf) {
        conf.setBool(ck::GLOBAL, ck::DIAGS_ONLY, true);
        conf.setInt(ck::GLOBAL, ck::AUTOGROUP_M, 0);
    });
}

}  // namespace tvx_reweigh
