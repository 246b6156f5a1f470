#ifndef TVX_TESTS_WORKERS_M1WEIGH_FIXTURES_H
#define TVX_TESTS_WORKERS_M1WEIGH_FIXTURES_H

// Shared pieces of the weighing-core tests: the configuration of a core
// named "weigh", a minimal vehicle-class scheme, a synthetic bridge whose
// samples fall on whole axle positions (so that the fitted model is exactly
// the signal), and a core that can be run on the preparation and the fit
// alone.

#include <memory>
#include <string>
#include <vector>

#include "support/event_synth.h"
#include "tvx/store/tvx_conf.h"
#include "tvx/objects/tvx_tvu.h"
#include "workers/tvx_core_factory.h"
#include "workers/tvx_m1weigh_core.h"

namespace m1weigh_test {

using event_synth::conf_object;

// The default line from -1 m to 19 m: at 16 m/s (32 samples per metre at
// 512 Hz) every span starts and ends on a sample.
constexpr float xl = -1.0f;
constexpr float xr = 19.0f;

inline std::vector<std::string> weigh_lines(const std::vector<std::string>& global_extra = {},
                                            const std::string& channels = "1, 2")
{
    std::vector<std::string> lines = {"[global]", "channels=" + channels};
    lines.insert(lines.end(), global_extra.begin(), global_extra.end());
    lines.insert(lines.end(), {"[default_il]", "xL__m=-1", "xR__m=19"});
    return lines;
}

inline TVX_Conf* weigh_conf(const std::vector<std::string>& global_extra = {},
                            const std::string& channels = "1, 2")
{
    return conf_object("conf/weigh.conf", weigh_lines(global_extra, channels));
}

inline TVX_Conf* classes_conf()
{
    return conf_object("conf/vehicle_classes.conf",
                       {"[subclass_1]", "category=1", "number_of_axles=1"});
}

// A 10 s bridge at 512 Hz whose model is the core's default line.
inline event_synth::Scenario bridge(const size_t& channels = 2)
{
    event_synth::Scenario scenario;
    scenario.rate = 512;
    scenario.samples = 5120;
    scenario.line = event_synth::line_of(event_synth::default_il(xl, xr - xl));
    scenario.channels = event_synth::channels(channels, {0.5f, -1.25f, 2.0f});
    return scenario;
}

inline event_synth::Vehicle vehicle(const int32_t& lane, const float& speed, const float& t0,
                                    const std::vector<float>& spacings,
                                    const std::vector<float>& loads)
{
    event_synth::Vehicle v;
    v.lane = lane;
    v.speed = speed;
    v.t0 = t0;
    v.spacings = spacings;
    v.loads = loads;
    return v;
}

// A unit for both cores at once, with the switches the desktop program's
// re-weigh sets: a copy of the event, clones of the site's configuration
// objects, in the weighing configuration [global] reweigh_vehicles (or
// diags_only) true, reconstruction_enabled false and no_diags false, and in
// the calibration configuration use_filter written "false".  (The program
// itself, through tvx_reweigh, gives "cf" fresh clones instead.)
inline std::unique_ptr<TVX_TVU> desktop_unit(const TVX_Event& event,
                                             const std::vector<const TVX_Object*>& site,
                                             const bool& diags_only = false,
                                             const std::string& weigh_name = "weigh.conf")
{
    std::vector<TVX_Object*> confs;
    for (const TVX_Object* object : site) {
        TVX_Object* copy = object->clone();
        if (auto* conf = dynamic_cast<TVX_Conf*>(copy); conf && tvx_core::file_name(*conf) == weigh_name) {
            conf->set("global", diags_only ? "diags_only" : "reweigh_vehicles", "true");
            conf->set("global", "reconstruction_enabled", "false");
            conf->set("global", "no_diags", "false");
        }
        if (auto* conf = dynamic_cast<TVX_Conf*>(copy); conf && tvx_core::file_name(*conf) == "cf.conf")
            conf->set("global", "use_filter", "false");
        confs.push_back(copy);
    }
    return event_synth::make_unit(new TVX_Event(event), confs);
}

// A weighing core that, once configured, can run the event preparation and
// weigh_vehicles alone on a unit.
class Probe : public TVX_M1Weigh_Core {
public:
    using TVX_M1Weigh_Core::TVX_M1Weigh_Core;
    using TVX_Core_Base::process_tvu;

    struct Result {
        bool prepared = false;
        float chisq = -1.0f;
        bool delta_exceeded = false;
        bool negative = false;
    };

    // Configures from the objects (the unit has no data).
    void configure(const std::vector<TVX_Object*>& confs, TVX_TVU* keep = nullptr)
    {
        auto unit = event_synth::make_unit(nullptr, confs);
        process_tvu(unit.get());
        if (keep)
            for (const auto& m : unit->messages())
                keep->messages().push_back(m);
    }

    Result weigh(TVX_TVU& unit, const bool& trial = false)
    {
        weigh_only_ = true;
        trial_ = trial;
        result_ = Result();
        process_tvu(&unit);
        weigh_only_ = false;
        return result_;
    }

protected:
    int process_tvu() override
    {
        if (!weigh_only_)
            return TVX_M1Weigh_Core::process_tvu();
        result_.prepared = prepare_event();
        if (result_.prepared)
            weigh_vehicles(result_.chisq, result_.delta_exceeded, result_.negative, trial_);
        return 0;
    }

private:
    bool weigh_only_ = false;
    bool trial_ = false;
    Result result_;
};

}  // namespace m1weigh_test

#endif
