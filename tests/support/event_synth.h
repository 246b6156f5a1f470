#ifndef TVX_TESTS_SUPPORT_EVENT_SYNTH_H
#define TVX_TESTS_SUPPORT_EVENT_SYNTH_H

// Events synthesised from an influence-line model, for the tests and
// benchmarks of the weighing and calibration cores and for the demo site.
// Channel c carries
//
//   offset_c + drift_c * x / rate + noise + gain_c * lane_gain_c(lane)
//            * sum over vehicles and axles of load * line_lane(v * (x - t) / rate)
//
// with x the sample index, v the vehicle's signed speed [m/s] and t the
// axle's reference sample position: the first axle stands at position 0 at
// sample `t0`, later axles follow at their spacings.  A test states the
// scenario, builds the event and computes its expectations from the same scenario
// (model_at, axle_positions), never from the core under test.
//
// Header-only and free of GoogleTest, so that bench/ and tools/ can use it
// too (each puts tools/ on its include path).  Other
// helpers extend it by adding channels to a built event (add_channels) or by
// adding their own channels beside these.

#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tvx/store/tvx_conf.h"
#include "tvx/events/tvx_event.h"
#include "tvx/vehicles/tvx_il.h"
#include "tvx/objects/tvx_tvu.h"
#include "tvx/vehicles/tvx_vehicle.h"
#include "utils/intervals.h"
#include "utils/timestamp.h"

namespace event_synth {

// Ordinate of an influence line at d metres.
using Line = std::function<float(float)>;

// A TVX_IL as a model line (a copy: value_at is not const).
inline Line line_of(const TVX_IL& il)
{
    auto copy = std::make_shared<TVX_IL>(il);
    return [copy](float d) { return copy->value_at(d); };
}

// The weighing core's default line: the unit-area triangle over
// [left, left + length] metres, sampled like the core samples it.
inline TVX_IL default_il(const float& left, const float& length)
{
    return TVX_IL(left, length, 0.01f, 1, 0);
}

struct Channel {
    std::string name;
    float offset = 0.0f;
    float gain = 1.0f;
    // Per lane (0-based) a further factor; lanes beyond the list take 1.
    std::vector<float> lane_gains;
    float drift = 0.0f;  // signal units per second, 0 at sample 0
    float noise = 0.0f;  // standard deviation of Gaussian noise
    // Whether the channel gets an offset entry at sample 0 (the weighing
    // core refuses channels without one).
    bool with_offset = true;

    float lane_gain(const int32_t& lane) const
    {
        return lane >= 0 && static_cast<size_t>(lane) < lane_gains.size() ? lane_gains[lane] : 1.0f;
    }
};

struct Vehicle {
    int32_t lane = 0;               // 0-based
    float speed = 20.0f;            // m/s, negative against the lane's direction
    float t0 = 0.0f;                // sample position of the first axle at position 0
    std::vector<float> spacings;    // m, one fewer than loads
    std::vector<float> loads;       // kN per axle
    uint32_t subclass = 140;
    std::string axle_groups;
};

struct Scenario {
    uint32_t rate = 512;            // Hz
    uint32_t samples = 5120;
    Timestamp start{1700000000, 0}; // time of sample 0
    int32_t tz_bias = 3600;
    Line line;                      // model line of every lane without its own
    std::map<int32_t, Line> lane_lines;
    std::vector<Channel> channels;
    std::vector<Vehicle> vehicles;
    uint32_t seed = 1;              // noise of channel c is seeded with seed + c

    const Line& line_for(const int32_t& lane) const
    {
        const auto it = lane_lines.find(lane);
        return it == lane_lines.end() ? line : it->second;
    }
};

// Reference sample positions of a vehicle's axles.
inline std::vector<float> axle_positions(const Vehicle& v, const uint32_t& rate)
{
    std::vector<float> t;
    double along = 0.0;
    for (size_t a = 0; a < v.loads.size(); ++a) {
        if (a > 0 && a - 1 < v.spacings.size())
            along += v.spacings[a - 1];
        const double speed = std::fabs(v.speed);
        t.push_back(static_cast<float>(v.t0 + (speed == 0.0 ? 0.0 : along * rate / speed)));
    }
    return t;
}

// The noiseless, driftless load response of a channel at sample position x
// (gain and lane gains included, offset left out).
inline double model_at(const Scenario& scenario, const Channel& channel, const double& x)
{
    double sum = 0.0;
    for (const Vehicle& v : scenario.vehicles) {
        const Line& line = scenario.line_for(v.lane);
        if (!line)
            continue;
        const std::vector<float> t = axle_positions(v, scenario.rate);
        double lane_sum = 0.0;
        for (size_t a = 0; a < t.size(); ++a) {
            const double d = v.speed * (x - t[a]) / scenario.rate;
            lane_sum += v.loads[a] * line(static_cast<float>(d));
        }
        sum += channel.lane_gain(v.lane) * lane_sum;
    }
    return channel.gain * sum;
}

// Seeded standard normal deviates (Box-Muller over a fixed generator, so a
// seed gives the same signal with every standard library).
class Gauss {
public:
    explicit Gauss(const uint32_t& seed) : state_(seed * 2654435761u + 1u) {}
    double operator()()
    {
        if (has_spare_) {
            has_spare_ = false;
            return spare_;
        }
        double u1 = uniform();
        while (u1 <= 0.0)
            u1 = uniform();
        const double u2 = uniform();
        const double r = std::sqrt(-2.0 * std::log(u1));
        spare_ = r * std::sin(2.0 * M_PI * u2);
        has_spare_ = true;
        return r * std::cos(2.0 * M_PI * u2);
    }

private:
    double uniform()
    {
        // xorshift64*
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return static_cast<double>((state_ * 2685821657736338717ull) >> 11) * 0x1.0p-53;
    }
    uint64_t state_;
    double spare_ = 0.0;
    bool has_spare_ = false;
};

// The samples of one channel of the scenario; `index` seeds its noise.
inline std::vector<float> channel_samples(const Scenario& scenario, const Channel& channel, const size_t& index)
{
    std::vector<float> s(scenario.samples);
    Gauss gauss(scenario.seed + static_cast<uint32_t>(index));
    for (uint32_t i = 0; i < scenario.samples; ++i) {
        double value = channel.offset + model_at(scenario, channel, i);
        value += static_cast<double>(channel.drift) * i / scenario.rate;
        if (channel.noise != 0.0f)
            value += channel.noise * gauss();
        s[i] = static_cast<float>(value);
    }
    return s;
}

// Appends the channels to the event's data (which must already cover
// scenario.samples samples); returns the index of the first.
inline size_t add_channels(TVX_Event& event, const Scenario& scenario, const std::vector<Channel>& channels)
{
    const size_t first = event.acq_data.add_analogue_channels(channels.size());
    for (size_t c = 0; c < channels.size(); ++c) {
        TVX_ACQ_Analogue_Data& ch = event.acq_data.analogue_channel(first + c);
        ch.v(channel_samples(scenario, channels[c], first + c));
        ch.set_name(channels[c].name.empty() ? "ch" + std::to_string(first + c + 1) : channels[c].name);
        if (channels[c].with_offset)
            ch.set_offset(0, channels[c].offset);
    }
    return first;
}

// The vehicle as detection leaves it in an event: lane, speed, axle times
// and velocities, time and spacings; no loads.
inline TVX_Vehicle make_vehicle(const Scenario& scenario, const Vehicle& v)
{
    TVX_Vehicle vehicle;
    vehicle.lane = v.lane;
    vehicle.subclass = v.subclass;
    vehicle.axle_groups = v.axle_groups;
    vehicle.spacings = v.spacings;
    vehicle.spacings.resize(v.loads.empty() ? 0 : v.loads.size() - 1, 0.0f);
    for (const float& t : axle_positions(v, scenario.rate)) {
        TVX_Axle axle;
        axle.time = t;
        vehicle.axles.push_back(axle);
    }
    vehicle.set_velocity(v.speed, scenario.rate);
    vehicle.ts = scenario.start + Timestamp(static_cast<double>(v.t0) / scenario.rate);
    vehicle.ts = vehicle.ts.round_to_msec();
    vehicle.set_tz_bias(scenario.tz_bias);
    return vehicle;
}

// Appends the scenario's vehicles to both vehicle lists.
inline void add_vehicles(TVX_Event& event, const Scenario& scenario)
{
    for (const Vehicle& v : scenario.vehicles) {
        const TVX_Vehicle vehicle = make_vehicle(scenario, v);
        event.detected_vehicles.push_back(vehicle);
        event.weighed_vehicles.push_back(vehicle);
    }
}

// --- acquired-data blocks ------------------------------------------------

// One analogue channel of a built block.  Its samples come from `values`
// (as many as the block has) or, when that is empty, from `at` (sample
// index to value); with neither they are 0.
struct Block_Channel {
    std::string name;
    std::vector<float> values;
    std::function<float(size_t)> at;
    std::map<unsigned int, float> offsets;
    Intervals<unsigned int> invalid;
    bool disabled = false;
};

// One digital channel: its pulses in sample positions.
struct Pulse_Channel {
    std::string name;
    Intervals<float> pulses;
};

// A block of acquired samples as an acquisition module hands it on.
struct Block {
    uint32_t rate = 512;            // Hz
    uint32_t samples = 2048;
    int32_t number = 1;
    Timestamp start{1700000000, 0}; // time of sample 0
    int32_t tz_bias = 3600;
    std::vector<Block_Channel> analogue;
    std::vector<Pulse_Channel> digital;
    // Temperatures ("T1" ... "T5", "Ti") and the voltage ("Ub").
    std::map<std::string, float> readings;
};

// The block: a time entry at sample 0, the channels in order (unnamed ones
// "ch1", "ch2", ... by position, digital ones "d1", ...) and the readings.
// `values` of another length than the block throws std::runtime_error.
inline TVX_ACQ_Data make_block(const Block& spec)
{
    TVX_ACQ_Data block(spec.rate, spec.analogue.size(), spec.digital.size(), spec.samples, spec.number);
    block.set_timestamp(0, spec.start, spec.tz_bias);
    for (size_t c = 0; c < spec.analogue.size(); ++c) {
        const Block_Channel& in = spec.analogue[c];
        TVX_ACQ_Analogue_Data& ch = block.analogue_channel(c);
        if (!in.values.empty()) {
            ch.v(in.values);
        } else if (in.at) {
            std::vector<float> s(spec.samples);
            for (size_t i = 0; i < s.size(); ++i)
                s[i] = in.at(i);
            ch.v(s);
        }
        ch.set_name(in.name.empty() ? "ch" + std::to_string(c + 1) : in.name);
        ch.offsets() = in.offsets;
        ch.invalid_intervals() = in.invalid;
        ch.set_disabled(in.disabled);
    }
    for (size_t d = 0; d < spec.digital.size(); ++d) {
        block.digital_channel(d).set_name(spec.digital[d].name.empty() ? "d" + std::to_string(d + 1)
                                                                       : spec.digital[d].name);
        block.digital_channel(d).set_intervals(spec.digital[d].pulses);
    }
    for (const auto& [name, value] : spec.readings)
        block.temp_and_volt().set(name, value);
    return block;
}

// An event holding `block`, followed by the scenario's channels and
// vehicles, with the block's rate, length and time of sample 0 in place of
// the scenario's.
inline TVX_Event make_event(TVX_ACQ_Data block, Scenario scenario)
{
    scenario.rate = block.sampling_rate();
    scenario.samples = block.samples();
    if (block.has_time_entries()) {
        scenario.start = block.timestamp(0);
        scenario.tz_bias = block.tz_bias();
    }
    TVX_Event event(std::move(block));
    add_channels(event, scenario, scenario.channels);
    add_vehicles(event, scenario);
    return event;
}

// An event of scenario.samples samples at scenario.rate with the scenario's channels and
// vehicles and a time entry at sample 0.
inline TVX_Event make_event(const Scenario& scenario)
{
    TVX_ACQ_Data block(scenario.rate, 0, 0, scenario.samples, 1);
    block.set_timestamp(0, scenario.start, scenario.tz_bias);
    return make_event(std::move(block), scenario);
}

// The diagnostic block a weighing core leaves in an event, for the cores that
// read it: the summed signal "sig", one model channel per interval numbered
// from 1 in the weighing core's naming (1sum, 2sum, ...), the intervals as
// the digital channel "on" and a pulse [t, t + 1] at every axle of the
// scenario's vehicles as "ax"; rate, length and time entry of the scenario.
inline TVX_ACQ_Data weigh_block(const Scenario& scenario, const std::vector<float>& sig,
                                const std::vector<std::vector<float>>& sums,
                                const Intervals<float>& on)
{
    TVX_ACQ_Data block(scenario.rate, 0, 0, scenario.samples, 1);
    block.set_timestamp(0, scenario.start, scenario.tz_bias);
    const size_t a = block.add_analogue_channels(1 + sums.size());
    block.analogue_channel(a).v(sig);
    block.analogue_channel(a).set_name("sig");
    for (size_t k = 0; k < sums.size(); ++k) {
        block.analogue_channel(a + 1 + k).v(sums[k]);
        block.analogue_channel(a + 1 + k).set_name(std::to_string(k + 1) + "sum");
    }
    const size_t d = block.add_digital_channels(2);
    block.digital_channel(d).set_intervals(on);
    block.digital_channel(d).set_name("on");
    Intervals<float> axles;
    for (const Vehicle& v : scenario.vehicles)
        for (const float& t : axle_positions(v, scenario.rate))
            axles.insert(Intrvl<float>(t, t + 1.0f));
    block.digital_channel(d + 1).set_intervals(axles);
    block.digital_channel(d + 1).set_name("ax");
    return block;
}

// The scenario's loads as the weighing core leaves them in the weighed
// vehicles: every axle's basic and corrected weight, one strip value (the
// gross weight) and rcs shares of 0.
inline void set_weighed_loads(TVX_Event& event, const Scenario& scenario)
{
    for (size_t i = 0; i < event.weighed_vehicles.size() && i < scenario.vehicles.size(); ++i) {
        TVX_Vehicle& vehicle = event.weighed_vehicles[i];
        float gross = 0.0f;
        for (size_t a = 0; a < vehicle.axles.size() && a < scenario.vehicles[i].loads.size(); ++a) {
            vehicle.axles[a].basic_weight = scenario.vehicles[i].loads[a];
            vehicle.axles[a].corrected_weight = scenario.vehicles[i].loads[a];
            gross += scenario.vehicles[i].loads[a];
        }
        vehicle.strips = {gross};
    }
}

// n channels named "ch1" ... with the given offsets and gains cycled.
inline std::vector<Channel> channels(const size_t& n, const std::vector<float>& offsets = {0.0f},
                                     const std::vector<float>& gains = {1.0f})
{
    std::vector<Channel> list(n);
    for (size_t c = 0; c < n; ++c) {
        list[c].name = "ch" + std::to_string(c + 1);
        list[c].offset = offsets[c % offsets.size()];
        list[c].gain = gains[c % gains.size()];
    }
    return list;
}

// An object of class T filled from text lines and stored under `path`, as
// the configuration cache hands configuration files to the cores.
template <typename T = TVX_Conf>
T* conf_object(const std::string& path, const std::vector<std::string>& lines)
{
    auto* object = new T;
    object->object_lines(lines);
    object->set_path(path);
    return object;
}

// An object stored under `path` (influence lines and other objects built in
// code).
template <typename T>
T* named(T* object, const std::string& path)
{
    object->set_path(path);
    return object;
}

// A unit of work that owns `data` and the configuration objects.
inline std::unique_ptr<TVX_TVU> make_unit(TVX_Object* data, const std::vector<TVX_Object*>& confs = {})
{
    auto unit = std::make_unique<TVX_TVU>(data);
    (*unit)["conf"];
    for (TVX_Object* c : confs)
        (*unit)["conf"].push_back(c);
    return unit;
}

// A unit of work around `data` carrying "<name>.conf" (from `lines`, left
// out when empty) and "vehicle_classes.conf" only when `classes` are given,
// stored as the configuration cache stores them.
inline std::unique_ptr<TVX_TVU> core_unit(TVX_Object* data, const std::string& name,
                                          const std::vector<std::string>& lines,
                                          const std::vector<std::string>& classes = {})
{
    std::vector<TVX_Object*> confs;
    if (!lines.empty())
        confs.push_back(conf_object("../conf/" + name + ".conf", lines));
    if (!classes.empty())
        confs.push_back(conf_object("../conf/vehicle_classes.conf", classes));
    return make_unit(data, confs);
}

// --- messages ------------------------------------------------------------

// One message of a unit as a row of a table: priority (8 for LM_INFO, 128
// for LM_ERROR, ...), origin and text.
struct Message_Row {
    unsigned priority = 0;
    std::string origin;
    std::string text;
    bool operator==(const Message_Row&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Message_Row& row)
{
    return out << "{" << row.priority << ", \"" << row.origin << "\", \"" << row.text << "\"}";
}

// The unit's messages in order and its error flag.
struct Unit_Messages {
    std::vector<Message_Row> rows;
    bool error = false;
    bool operator==(const Unit_Messages&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Unit_Messages& messages)
{
    out << "{";
    for (const Message_Row& row : messages.rows)
        out << row << ", ";
    return out << "error " << (messages.error ? "set" : "clear") << "}";
}

inline Unit_Messages messages_of(const TVX_TVU& unit)
{
    Unit_Messages out;
    for (const TVU_Message& m : unit.messages())
        out.rows.push_back({static_cast<unsigned>(m.first), m.second.first, m.second.second});
    out.error = unit.error();
    return out;
}

}  // namespace event_synth

#endif
