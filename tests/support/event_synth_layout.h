#ifndef TVX_TESTS_SUPPORT_EVENT_SYNTH_LAYOUT_H
#define TVX_TESTS_SUPPORT_EVENT_SYNTH_LAYOUT_H

// Events laid out along the lanes, for the axle-detection, speed and
// splitting tests: analogue sensors at positions along a lane (each with a
// triangular influence line about its position), dedicated axle detectors
// (a pulse per axle crossing, optionally delayed by a tube), the lanes'
// speeds and the vehicle classes a core's unit may carry (core_unit).
// Built on event_synth.h: the vehicles, noise and sample model are its own.
//
// Axle a of a vehicle is at distance 0 at axle_positions()[a] and crosses a
// sensor x metres along its lane x * rate / |speed| samples later, whatever
// the speed's sign.

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/event_synth.h"

namespace event_synth {

// Unit height at d = x, falling to 0 at half_length metres either side.
inline Line triangle_at(const float& x, const float& half_length)
{
    return [x, half_length](float d) {
        const float u = std::fabs(d - x) / half_length;
        return u < 1.0f ? 1.0f - u : 0.0f;
    };
}

// An analogue channel that sees the vehicles of one lane.
struct Sensor {
    std::string name;
    int32_t lane = 0;
    float x = 0.0f;            // m along the lane
    float half_length = 1.0f;  // m, the triangle's half base
    float offset = 0.0f;
    float gain = 1.0f;
    float noise = 0.0f;        // standard deviation
    bool with_offset = true;
};

// A dedicated axle detector: one digital channel for one lane.
struct Detector {
    std::string name;
    int32_t lane = 0;
    float x = 0.0f;            // m along the lane
    float tube_length = 0.0f;  // m
    float width = 2.0f;        // samples per pulse
};

// Sample position at which axle `axle` of `v` crosses x metres.
inline double crossing(const Scenario& scenario, const Vehicle& v, const size_t& axle, const float& x)
{
    const double speed = std::fabs(v.speed);
    return axle_positions(v, scenario.rate).at(axle) + (speed == 0.0 ? 0.0 : x * double(scenario.rate) / speed);
}

// Samples the pulses travel along a tube at 340 m/s.
inline double tube_delay(const float& tube_length, const uint32_t& rate)
{
    return tube_length / 340.0 * rate;
}

// The scenario's vehicles of one lane.
inline std::vector<Vehicle> lane_vehicles(const Scenario& scenario, const int32_t& lane)
{
    std::vector<Vehicle> out;
    for (const Vehicle& v : scenario.vehicles)
        if (v.lane == lane)
            out.push_back(v);
    return out;
}

// Appends one analogue channel per sensor; returns the index of the first.
inline size_t add_sensors(TVX_Event& event, const Scenario& scenario, const std::vector<Sensor>& sensors)
{
    const size_t first = event.acq_data.analogue_count();
    for (size_t i = 0; i < sensors.size(); ++i) {
        const Sensor& s = sensors[i];
        // Distances are counted along the direction of travel.
        Scenario own = scenario;
        own.vehicles = lane_vehicles(scenario, s.lane);
        for (Vehicle& v : own.vehicles)
            v.speed = std::fabs(v.speed);
        own.line = triangle_at(s.x, s.half_length);
        own.lane_lines.clear();
        Channel c;
        c.name = s.name.empty() ? "ch" + std::to_string(first + i + 1) : s.name;
        c.offset = s.offset;
        c.gain = s.gain;
        c.noise = s.noise;
        c.with_offset = s.with_offset;
        add_channels(event, own, {c});
    }
    return first;
}

// Appends one digital channel per detector with a pulse of `width` samples
// at every axle crossing, delayed by the tube; returns the first index.
inline size_t add_detectors(TVX_Event& event, const Scenario& scenario, const std::vector<Detector>& detectors)
{
    const size_t first = event.acq_data.add_digital_channels(detectors.size());
    for (size_t i = 0; i < detectors.size(); ++i) {
        const Detector& d = detectors[i];
        TVX_ACQ_Digital_Data& channel = event.acq_data.digital_channel(first + i);
        channel.set_name(d.name.empty() ? "ad" + std::to_string(first + i + 1) : d.name);
        const double delay = tube_delay(d.tube_length, scenario.rate);
        for (const Vehicle& v : lane_vehicles(scenario, d.lane))
            for (size_t a = 0; a < v.loads.size(); ++a) {
                const float l = static_cast<float>(crossing(scenario, v, a, d.x) + delay);
                channel.intervals().insert(Intrvl<float>(l, l + d.width));
            }
    }
    return first;
}

// The lane's speed as the speed core leaves it: one measurement, its value.
inline void set_lane_speed(TVX_Event& event, const uint32_t& lane, const float& speed)
{
    event.speed[lane].first = speed;
    event.speed.measurements(lane).insert(speed);
}

// An event with the scenario's channels, the sensors and detectors, the lanes'
// speeds from their first vehicles (unless `with_speeds` is false), and no
// vehicles yet.
inline TVX_Event make_layout_event(const Scenario& scenario, const std::vector<Sensor>& sensors,
                                   const std::vector<Detector>& detectors, const bool& with_speeds = true)
{
    Scenario bare = scenario;
    bare.vehicles.clear();
    TVX_Event event = make_event(bare);
    add_sensors(event, scenario, sensors);
    add_detectors(event, scenario, detectors);
    if (with_speeds)
        for (const Vehicle& v : scenario.vehicles)
            if (!event.speed.has(static_cast<uint32_t>(v.lane)))
                set_lane_speed(event, static_cast<uint32_t>(v.lane), v.speed);
    return event;
}

// Cars (10: 2 axles 1.5 to 3.5 m), vans (20: 2 axles 3.5 to 5 m), rigid
// lorries (30: 3 axles) and articulated lorries (50: 5 axles); axles
// closer than 0.8 m are one, gaps over 8 m part vehicles.
inline const std::vector<std::string>& vehicle_class_lines()
{
    static const std::vector<std::string> lines = {
        "[classes]",
        "country_code=at",
        "min_axle_distance__m=0.8",
        "max_axle_distance__m=8.0",
        "[subclass_10]",
        "category=1",
        "number_of_axles=2",
        "min_axle_distance__m=1.5",
        "max_axle_distance__m=3.5",
        "[subclass_20]",
        "category=2",
        "number_of_axles=2",
        "min_axle_distance__m=3.5",
        "max_axle_distance__m=5.0",
        "[subclass_30]",
        "category=3",
        "number_of_axles=3",
        "min_axle_distance__m=3.0,1.0",
        "max_axle_distance__m=6.0,1.6",
        "[subclass_50]",
        "category=4",
        "number_of_axles=5",
        "min_axle_distance__m=3.0,4.0,1.0,1.0",
        "max_axle_distance__m=4.5,7.0,1.6,1.6",
    };
    return lines;
}

}  // namespace event_synth

#endif
