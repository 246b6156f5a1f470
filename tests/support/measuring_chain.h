#ifndef TVX_TESTS_SUPPORT_MEASURING_CHAIN_H
#define TVX_TESTS_SUPPORT_MEASURING_CHAIN_H

// The measuring system's chain on a synthesised stream: every block goes
// through "offset" and "tsplit" (trigger mode); every event that tsplit cuts
// goes on through "speed" (event mode, the tape pairs), "vehicle_ad",
// "speed" (vehicle mode), "m1weigh" and "cf", each core made by the core
// factory and configured by a unit of configuration objects first, as the
// measuring system does.
// The found vehicles are then matched against the stream's truth by lane
// and first-axle time.

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/event_synth_layout.h"
#include "support/stream_synth.h"
#include "tvx/events/tvx_event.h"
#include "tvx/objects/tvx_tvu.h"
#include "workers/tvx_core_base.h"
#include "workers/tvx_core_factory.h"

namespace measuring_chain {

using Lines = std::vector<std::string>;

// (type, instance name, configuration lines) of every core, in chain order.
struct Core_Conf {
    std::string type;
    std::string name;
    Lines lines;
};

inline std::vector<Core_Conf> confs(const uint32_t& lanes, const float& tape_spacing)
{
    const std::string x2 = "smp2_x__m=" + std::to_string(tape_spacing);
    Lines event_speed = {"[global]", "max_speed__m/s=50", "min_speed__m/s=3", "prevent_negative_speeds=true"};
    Lines vehicle_speed = {"[global]",      "vehicle_mode_enabled=true", "max_speed__m/s=50",
                           "min_speed__m/s=3", "[vehicle_mode]",         "xL__m=-3",
                           "xR__m=3"};
    Lines ad;
    for (uint32_t lane = 0; lane < lanes; ++lane) {
        const std::string l = std::to_string(lane + 1);
        const std::string t1 = std::to_string(stream_synth::tape_channel(lane, 0) + 1);
        const std::string t2 = std::to_string(stream_synth::tape_channel(lane, 1) + 1);
        const Lines set = {"[lane" + l + "_speed1]", "smp1_ch=" + t1, "smp2_ch=" + t2, "smp1_x__m=0", x2,
                           "digital=true"};
        event_speed.insert(event_speed.end(), set.begin(), set.end());
        vehicle_speed.insert(vehicle_speed.end(), set.begin(), set.end());
        vehicle_speed.push_back("use_in_vehicle_mode=true");
        ad.insert(ad.end(), {"[lane" + l + "_ad1]", "x__m=0", "ch=" + t1});
    }
    Lines cf = {"[global]"};
    for (uint32_t lane = 0; lane < lanes; ++lane)
        cf.insert(cf.end(), {"[lane" + std::to_string(lane + 1) + "_dcf]", "cf=1.0"});
    return {
        {"offset", "offset", {"[global]", "max_delta__V=0.1", "subinterval_length__s=0.5", "hold=true"}},
        {"tsplit", "tsplit",
         {"[global]", "min_idle_time__s=1", "max_event_length__s=120", "[trigger_above__V]", "ch1=0.25",
          "[conditions]", "condition1=1"}},
        {"speed", "speed", event_speed},
        {"vehicle_ad", "vehicle_ad", ad},
        {"speed", "vspeed", vehicle_speed},
        {"m1weigh", "weigh", {"[global]", "channels=1, 2, 3, 4", "[default_il]", "xL__m=-1", "xR__m=19"}},
        {"cf", "cf", cf},
    };
}

// What the chain left: every event's weighed vehicles and its messages.
struct Result {
    std::vector<TVX_Vehicle> vehicles;
    size_t events = 0;
    size_t flagged_events = 0;        // units of events that end with the error flag
    size_t unbuilt_warnings = 0;      // lanes whose pulses were left for want of a speed
    std::vector<std::string> errors;  // texts of messages above warning priority
};

class Chain {
public:
    Chain(const uint32_t& lanes, const float& tape_spacing)
    {
        for (const Core_Conf& c : confs(lanes, tape_spacing)) {
            cores_.emplace_back(tvx_core::factory(c.type, c.name, "tolvex_d"));
            conf_objects_.push_back(event_synth::conf_object("../conf/" + c.name + ".conf", c.lines));
        }
        conf_objects_.push_back(
            event_synth::conf_object("../conf/vehicle_classes.conf", event_synth::vehicle_class_lines()));
        // The configuration reaches every core before the stream does, as
        // a unit without data.
        std::vector<TVX_Object*> confs;
        for (const TVX_Object* o : conf_objects_)
            confs.push_back(o->clone());
        auto unit = event_synth::make_unit(nullptr, confs);
        for (const auto& core : cores_)
            core->process_tvu(unit.get());
        for (const TVU_Message& m : unit->messages())
            conf_messages_.push_back(m.second.first + ": " + m.second.second);
    }
    ~Chain()
    {
        for (TVX_Object* o : conf_objects_)
            delete o;
    }
    Chain(const Chain&) = delete;
    Chain& operator=(const Chain&) = delete;

    // What the cores said about their configuration.
    const std::vector<std::string>& conf_messages() const { return conf_messages_; }

    // One block through the chain; the events it completes add to `result`.
    void process(TVX_ACQ_Data block, Result& result)
    {
        auto unit = event_synth::make_unit(new TVX_ACQ_Data(std::move(block)));
        cores_[0]->process_tvu(unit.get());
        cores_[1]->process_tvu(unit.get());
        collect(*unit, result);
        auto* event = dynamic_cast<TVX_Event*>(unit->data());
        if (!event)
            return;
        auto on = event_synth::make_unit(event->clone());
        for (size_t k = 2; k < cores_.size(); ++k)
            cores_[k]->process_tvu(on.get());
        ++result.events;
        if (on->error())
            ++result.flagged_events;
        collect(*on, result);
        const auto* done = dynamic_cast<const TVX_Event*>(on->data());
        if (done)
            result.vehicles.insert(result.vehicles.end(), done->weighed_vehicles.begin(),
                                   done->weighed_vehicles.end());
    }

private:
    static void collect(const TVX_TVU& unit, Result& result)
    {
        for (const TVU_Message& m : unit.messages()) {
            if (m.first == LM_WARNING && m.second.second.find("without a lane speed") != std::string::npos)
                ++result.unbuilt_warnings;
            if (m.first > LM_WARNING)
                result.errors.push_back(m.second.first + ": " + m.second.second);
        }
    }

    std::vector<std::unique_ptr<TVX_Core_Base>> cores_;
    std::vector<TVX_Object*> conf_objects_;
    std::vector<std::string> conf_messages_;
};

// The truth against the found vehicles: for each true vehicle the found ones
// of its lane whose time lies within `tolerance` seconds of its first axle
// at the first tape.
struct Match {
    size_t missed = 0;
    size_t doubled = 0;
    size_t ghosts = 0;                 // found vehicles that match no true one
    std::vector<int> found;            // per true vehicle: index into the found list, -1 when missed
};

inline Match match(const std::vector<stream_synth::Truth>& truth, const std::vector<TVX_Vehicle>& found,
                   const stream_synth::Layout& layout, const double& tolerance = 0.05)
{
    Match m;
    std::vector<bool> used(found.size(), false);
    for (const stream_synth::Truth& t : truth) {
        const double at = layout.start.to_double() + t.first_axle / layout.rate;
        int hit = -1;
        size_t hits = 0;
        for (size_t i = 0; i < found.size(); ++i)
            if (found[i].lane == t.vehicle.lane && std::fabs(found[i].ts.to_double() - at) <= tolerance) {
                if (hit < 0)
                    hit = static_cast<int>(i);
                used[i] = true;
                ++hits;
            }
        m.found.push_back(hit);
        if (hits == 0)
            ++m.missed;
        if (hits > 1)
            ++m.doubled;
    }
    for (const bool u : used)
        if (!u)
            ++m.ghosts;
    return m;
}

// Gross weight of a weighed vehicle: its corrected axle weights.
inline double gross(const TVX_Vehicle& v)
{
    double sum = 0.0;
    for (const TVX_Axle& a : v.axles)
        sum += a.corrected_weight;
    return sum;
}

}  // namespace measuring_chain

#endif
