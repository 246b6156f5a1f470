// Vehicle mode of "speed", run through the core factory: measured speeds on
// synthesised lanes, the measurement windows read back from the diagnostic
// channels, the channel names and the vehicle shapes that cannot be
// measured.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "support/event_synth_layout.h"
#include "tvx/events/tvx_event.h"
#include "utils/vectorutils.h"
#include "workers/tvx_core_factory.h"
#include "workers/tvx_speed_core.h"

namespace tvx_speed_core_vehicle_test {

namespace {

using Lines = std::vector<std::string>;

// Takes the left list by value, so the caller's list is left alone and the tests can chain config
// sections with `+`.
Lines operator+(Lines a, const Lines& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Any extra lines are appended after the default speed limits of 2 and 40 m/s, so a repeated key
// such as min_speed__m/s=5 comes later in the section than the default.
Lines global(const Lines& extra = {})
{
    return Lines{"[global]", "vehicle_mode_enabled=true", "max_speed__m/s=40", "min_speed__m/s=2"} + extra;
}

// xL and xR are passed as text so each test writes them exactly as they would appear in a config
// file.
Lines windows(const std::string& xl, const std::string& xr) { return {"[vehicle_mode]", "xL__m=" + xl, "xR__m=" + xr}; }

// Builds one lane parameter section naming the two sensor channels and their road positions in
// metres, with both triggers at 0.5 V.
Lines set(const std::string& section, const std::string& ch1, const std::string& ch2, const std::string& x1,
          const std::string& x2, const Lines& extra = {})
{
    // use_in_vehicle_mode=true is always present here; a lane without such a section yields the
    // "Missing parameters" message seen in UnmeasurableVehiclesAndLanes.
    return Lines{"[" + section + "]", "smp1_ch=" + ch1, "smp2_ch=" + ch2, "smp1_x__m=" + x1, "smp2_x__m=" + x2,
                 "smp1_trigger_above__V=0.5", "smp2_trigger_above__V=0.5", "use_in_vehicle_mode=true"} +
           extra;
}

// A block of `samples` samples at 512 Hz whose channels hold `values`
// (one vector per channel, repeated to the block's length).
TVX_Event* block_event(const unsigned samples, const std::vector<std::vector<float>>& values)
{
    // 512 is the sample rate that every test's worked numbers assume, e.g. 16 m/s is 32 samples
    // per metre.
    TVX_ACQ_Data data(512, values.size(), 0, samples, TVX_ACQ_Data::no_block_number);
    for (size_t c = 0; c < values.size(); ++c) {
        std::vector<float> s(samples);
        // Each channel's pattern repeats by index modulo its length, so {1.0f} gives a constant
        // channel and a full-length vector is copied as is.
        for (size_t i = 0; i < s.size(); ++i)
            s[i] = values[c][i % values[c].size()];
        data.analogue_channel(c).v(s);
    }
    return new TVX_Event(data);
}

// `lane` is an index: lane 0 is reported as "Lane 1" in the core's messages. Axle times are in
// samples.
TVX_Vehicle vehicle_at(const int32_t lane, const float v, const std::vector<float>& axles)
{
    TVX_Vehicle vehicle;
    vehicle.lane = lane;
    for (const float& t : axles) {
        TVX_Axle axle;
        axle.time = t;
        vehicle.axles.push_back(axle);
    }
    // The second argument is the sample rate; SynthesisedLanes expects each axle's velocity to
    // equal the vehicle's velocity divided by 512.
    vehicle.set_velocity(v, 512);
    // The fixed timestamp is what appears in the "vehicle ..., smp111" labels of the diagnostic
    // channels.
    vehicle.ts = Timestamp(1338905007, 45000);
    return vehicle;
}

// Keeps the unit alive after `run` returns, so that the diagnostics and messages can still be read
// through `event`.
struct Speed_Run {
    std::unique_ptr<TVX_TVU> unit;
    TVX_Event* event = nullptr;
    std::vector<std::string> texts;
};

Speed_Run run(TVX_Event* event, const Lines& conf)
{
    // A fresh core is made for every run, so no state carries over between runs. It is deleted
    // when `run` returns, while the unit is kept.
    std::unique_ptr<TVX_Core_Base> core(tvx_core::factory("speed", "speed:1", "tolvex_d"));
    Speed_Run r;
    r.unit = event_synth::core_unit(event, "speed", conf, event_synth::vehicle_class_lines());
    r.event = event;
    // EXPECT rather than ASSERT, so that a failing return still lets the test inspect the messages
    // and velocities.
    EXPECT_EQ(core->process_tvu(r.unit.get()), 0);
    // Only the message text is kept, which is the second element of the message's inner pair.
    for (const TVU_Message& m : r.unit->messages())
        r.texts.push_back(m.second.second);
    return r;
}

// Returns null when the event has no "speed_veh" block; the tests rely on this to tell runs with
// no_diags=true apart from runs with diagnostics.
const TVX_ACQ_Data* diagnostics(const Speed_Run& r)
{
    const auto it = r.event->diag_data.find("speed_veh");
    return it == r.event->diag_data.end() ? nullptr : &it->second;
}

std::vector<std::string> channel_names(const Speed_Run& r)
{
    std::vector<std::string> names;
    // Without diagnostics the list of names stays empty.
    if (const TVX_ACQ_Data* d = diagnostics(r))
        for (size_t c = 0; c < d->analogue_count(); ++c)
            names.push_back(d->analogue_channel(c).name());
    return names;
}

// Finds a diagnostic analogue channel by its exact name and returns a reference into the event's
// own data.
const std::vector<float>& channel(const Speed_Run& r, const std::string& name)
{
    const TVX_ACQ_Data* d = diagnostics(r);
    for (size_t c = 0; d && c < d->analogue_count(); ++c)
        if (d->analogue_channel(c).name() == name)
            return d->analogue_channel(c).values();
    // On a missing channel the test records a failure but goes on. A function-static empty vector
    // is returned, so the returned reference stays valid.
    ADD_FAILURE() << "no channel " << name;
    static const std::vector<float> none;
    return none;
}

// The velocities come out in the order of `detected_vehicles`, so the indexes match the vehicles
// the test pushed.
std::vector<float> velocities(const TVX_Event& event)
{
    std::vector<float> v;
    for (const TVX_Vehicle& vehicle : event.detected_vehicles)
        v.push_back(vehicle.velocity());
    return v;
}

// Two lanes with analogue sensors 5 m apart, lane 2 travelling towards
// smaller positions: its first sensor crossed stands at road position 0 and
// the second at -5 m, so the axle times of both lanes are their crossings
// of position 0.  The detected vehicles carry velocities 6 % off the truth.
TEST(SpeedCoreVehicle, SynthesisedLanes)
{
    event_synth::Scenario scenario;
    // 12288 samples is 24 s at 512 Hz.
    scenario.samples = 12288;
    // Axle spacing patterns in metres, cycled by k % 4, so vehicles with one to four spacings (two
    // to five axles) alternate.
    const std::vector<std::vector<float>> kinds = {{2.6f}, {4.2f}, {4.5f, 1.3f}, {3.6f, 5.5f, 1.3f, 1.3f}};
    const std::vector<float> lane1 = {16.0f, 21.5f, 30.0f, 18.2f, 25.0f, 27.7f};
    // Negative speeds mean travel towards smaller positions, matching lane 2's sensors at 0 and -5
    // m.
    const std::vector<float> lane2 = {-19.0f, -28.0f, -16.5f, -23.4f, -30.0f, -17.0f, -24.0f, -20.0f};
    for (const auto& [lane, speeds] : {std::pair{0, lane1}, std::pair{1, lane2}})
        for (size_t k = 0; k < speeds.size(); ++k) {
            event_synth::Vehicle v;
            v.lane = lane;
            v.speed = speeds[k];
            // Vehicles start 1400 apart, and the second lane is offset by 300. For example, lane
            // index 1 with k = 2 starts at 500 + 2800 + 300 = 3600.
            v.t0 = 500.0f + 1400.0f * static_cast<float>(k) + 300.0f * static_cast<float>(lane);
            v.spacings = kinds[k % kinds.size()];
            // One load per axle: a vehicle has one axle more than it has spacings.
            v.loads.assign(v.spacings.size() + 1, 60.0f);
            scenario.vehicles.push_back(v);
        }
    const std::vector<event_synth::Sensor> sensors = {
        {"a1", 0, 0.0f, 1.0f, 0.0f, 1.0f, 0.2f}, {"b1", 0, 5.0f, 1.0f, 0.0f, 1.0f, 0.2f},
        {"a2", 1, 0.0f, 1.0f, 0.0f, 1.0f, 0.2f}, {"b2", 1, 5.0f, 1.0f, 0.0f, 1.0f, 0.2f}};
    auto* event = new TVX_Event(event_synth::make_layout_event(scenario, sensors, {}, false));
    event_synth::add_vehicles(*event, scenario);
    // The 6 % error forces the core to re-measure; an unchanged result would miss the truth for
    // speeds above about 6 m/s.
    for (TVX_Vehicle& v : event->detected_vehicles)
        v.set_velocity(v.velocity() * 1.06f, 512);
    for (const bool diags : {true, false}) {
        SCOPED_TRACE(diags);
        // Each pass works on a fresh copy, so the second pass does not start from velocities that
        // the first pass already corrected.
        auto* copy = new TVX_Event(*event);
        Speed_Run r = run(copy, global({diags ? "no_diags=false" : "no_diags=true", "max_speed__m/s=40",
                                        "min_speed__m/s=5"}) +
                                    windows("-2", "2") + set("lane1_speed1", "1", "2", "0", "5") +
                                    set("lane2_speed1", "3", "4", "0", "-5"));
        EXPECT_EQ(r.texts, Lines());
        ASSERT_EQ(r.event->detected_vehicles.size(), scenario.vehicles.size());
        for (size_t k = 0; k < scenario.vehicles.size(); ++k) {
            const float truth = scenario.vehicles[k].speed;
            const TVX_Vehicle& v = r.event->detected_vehicles[k];
            // The tolerance is one sample of lag over the 5 m base: dv ≈ v²/(5·512). For 30 m/s
            // that is 900/2560 ≈ 0.35, plus 0.05, giving about 0.40 m/s.
            EXPECT_NEAR(v.velocity(), truth, truth * truth / (5.0f * 512.0f) + 0.05f) << k;
            // Per-axle velocity is in metres per sample, i.e. the vehicle's speed divided by 512.
            EXPECT_FLOAT_EQ(v.axles[0].velocity, v.velocity() / 512.0f);
            // Spacings follow the measured speed.
            if (!v.spacings.empty()) {
                EXPECT_NEAR(v.spacings[0], scenario.vehicles[k].spacings[0], 0.1f) << k;
            }
        }
        // Diagnostics exist only when no_diags=false; the speeds above are checked the same way in
        // both modes.
        EXPECT_EQ(diagnostics(r) != nullptr, diags);
        EXPECT_EQ(r.event->confs.count("speed"), 1u);
    }
    // The original event was only ever copied into runs, so the test still owns it here.
    delete event;
}

// Lane signals constant 1: the vehicle's SMP1 channel shows its windows
// and their taper, sensors at 2 m and 6 m, xL -1 m and xR 1 m, 16 m/s and
// axles at samples 1000 and 1040.
TEST(SpeedCoreVehicle, WindowsReadBack)
{
    for (const float v : {16.0f, -16.0f}) {
        SCOPED_TRACE(v);
        // All-ones channels make the windowed signals show the window shape and taper directly.
        TVX_Event* event = block_event(4000, {{1.0f}, {1.0f}});
        event->detected_vehicles.push_back(vehicle_at(0, v, {1000.0f, 1040.0f}));
        // At 16 m/s there are 32 samples per metre. SMP1 at 2 m adds 64 samples to each axle time,
        // and xL/xR of ±1 m widen that by ±32, so the axle at 1000 gives [1032, 1096] and the axle
        // at 1040 gives [1072, 1136].
        Speed_Run r = run(event, global() + windows("-1", "1") + set("lane1_speed1", "1", "2", "2", "6"));
        const std::vector<float>& s1 = channel(r, "001:smp111");
        // 4096 rather than the block's 4000 samples: the diagnostic channels are longer than the
        // block.
        ASSERT_EQ(s1.size(), 4096u);
        const TVX_ACQ_Data& d = *diagnostics(r);
        ASSERT_EQ(d.digital_count(), 1u);
        EXPECT_EQ(d.digital_channel(0).name(), "axle11");
        // Each axle is drawn as a pulse starting at its sample; the first runs from 1000 to 1002.
        const Intervals<float>& pulses = d.digital_channel(0).intervals();
        ASSERT_EQ(pulses.size(), 2u);
        EXPECT_EQ(pulses[0].l(), 1000.0f);
        EXPECT_EQ(pulses[0].r(), 1002.0f);
        EXPECT_EQ(pulses[1].l(), 1040.0f);
        if (v > 0) {
            // W1 = [1032, 1136], tapered from lo 1032 with h = 52.
            for (size_t i = 0; i < s1.size(); ++i)
                if (i < 1032 || i >= 1136) {
                    ASSERT_EQ(s1[i], 0.0f) << i;
                }
            // The union [1032, 1136] is 104 samples wide, so its half-width is 52. The read-back
            // values at lo, lo+26, lo+52 and lo+78 are 1, 0.75, 1 and 0.75.
            EXPECT_EQ(s1[1032], 1.0f);
            EXPECT_FLOAT_EQ(s1[1058], 0.75f);
            EXPECT_FLOAT_EQ(s1[1084], 1.0f);
            EXPECT_FLOAT_EQ(s1[1110], 0.75f);
            // SMP2 at 6 m is 192 samples after the axle, giving 1192 ± 32 and 1232 ± 32, i.e. the
            // span [1160, 1264].
            const std::vector<float>& s2 = channel(r, "001:smp112");
            EXPECT_EQ(s2[1159], 0.0f);
            EXPECT_EQ(s2[1160], 1.0f);
            EXPECT_GT(s2[1263], 0.0f);
            EXPECT_EQ(s2[1264], 0.0f);
            // The lane copy "000:smp111" is the raw block channel, with zeros past sample 4000.
            std::vector<float> lane(4096, 0.0f);
            std::fill(lane.begin(), lane.begin() + 4000, 1.0f);
            EXPECT_EQ(channel(r, "000:smp111"), lane);
            // SMP2's windows are SMP1's 128 samples later: 4 m in 0.25 s.
            EXPECT_EQ(r.texts, Lines());
        } else {
            // SMP1 windows [904, 968] and [944, 1008].
            EXPECT_EQ(s1[903], 0.0f);
            // For -16 m/s the 64-sample offset is subtracted: 936 ± 32 and 976 ± 32.
            EXPECT_EQ(s1[904], 1.0f);
            EXPECT_GT(s1[1007], 0.0f);
            EXPECT_EQ(s1[1008], 0.0f);
            // SMP2 128 samples before SMP1, towards SMP1: rejected.
            EXPECT_EQ(r.texts, Lines{"Lane 1: Xcorr speed between smp111 (channel 1) and smp112 (channel 2) for "
                                     "vehicle 1 is negative: -16 m/s"});
        }
        // The velocity is unchanged in both cases. For +16 m/s the measured lag is 128 samples,
        // and 4 m in 128/512 s gives exactly 16 m/s.
        EXPECT_EQ(r.event->detected_vehicles[0].velocity(), v);
    }
}

// Calls window_signal directly on all-ones signals of 4096 samples with a block length of 4000. It
// checks which window sets it keeps and the values it leaves at chosen indexes.
TEST(SpeedCoreVehicle, WindowSignalTaper)
{
    struct Row {
        std::vector<Intrvl<float>> windows;
        unsigned samples;
        bool kept;
        std::vector<std::pair<size_t, float>> values;  // index, value for an all-ones signal
    };
    // Windows starting at or past the block end, ending at or before 0, of zero width, or an empty
    // set are not kept.
    const std::vector<Row> rows = {
        {{{100.5f, 105.5f}}, 4000, true,
         {{99, 0.0f}, {100, 0.0f}, {101, 0.75f}, {102, 1.0f}, {103, 0.75f}, {104, 0.0f}, {105, -1.25f}, {106, 0.0f}}},
        {{{100.0f, 104.0f}}, 4000, true, {{100, 1.0f}, {101, 0.75f}, {102, 1.0f}, {103, 0.75f}, {104, 0.0f}}},
        {{{3990.0f, 4050.0f}}, 4000, true, {{3989, 0.0f}, {3990, 1.0f}, {3994, 1.0f}, {3999, -0.5625f}, {4000, 0.0f}}},
        {{{-50.0f, 10.0f}}, 4000, true, {{0, 1.0f}, {5, 1.0f}, {9, 0.36f}, {10, 0.0f}}},
        // Two windows that touch are one span: the gap between separate
        // ones is 0, the taper runs over both.
        {{{10.0f, 14.0f}, {14.0f, 18.0f}}, 4000, true, {{10, 1.0f}, {14, 1.0f}, {17, 0.4375f}, {18, 0.0f}}},
        {{{10.0f, 12.0f}, {16.0f, 18.0f}}, 4000, true, {{11, 0.4375f}, {12, 0.0f}, {15, 0.0f}, {16, 0.75f}}},
        // hi = lo + 1: no half-width to taper with, the value stays.
        {{{100.0f, 101.5f}}, 4000, true, {{100, 1.0f}, {101, 1.0f}, {102, 0.0f}}},
        {{{4000.0f, 4010.0f}}, 4000, false, {{3999, 1.0f}}},
        {{{-10.0f, 0.0f}}, 4000, false, {}},
        {{{20.0f, 20.0f}}, 4000, false, {}},
        {{}, 4000, false, {}},
    };
    for (const Row& row : rows) {
        // The trace shows each row's first left bound, or -1 for the row without windows.
        SCOPED_TRACE(row.windows.empty() ? -1.0f : row.windows[0].l());
        Intervals<float> w;
        for (const Intrvl<float>& i : row.windows)
            w.insert(i);
        std::vector<float> s(4096, 1.0f);
        EXPECT_EQ(TVX_Speed_Core::window_signal(s, w, row.samples), row.kept);
        if (!row.kept) {
            // A window set that is not kept leaves the signal untouched.
            EXPECT_EQ(s, std::vector<float>(4096, 1.0f));
        }
        for (const auto& [i, value] : row.values)
            EXPECT_FLOAT_EQ(s[i], value) << i;
    }
}

TEST(SpeedCoreVehicle, ChannelOrderAndNames)
{
    // A bump passing SMP1 at 1000 and SMP2 50 samples later.
    std::vector<float> a(2000, 0.0f), b(2000, 0.0f);
    for (size_t i = 0; i < a.size(); ++i) {
        // Gaussian bumps centred at 1000 and 1050. A 50-sample lag over 2 m gives 2/(50/512) =
        // 20.48 m/s, even though the vehicle arrives with 20.
        a[i] = static_cast<float>(std::exp(-std::pow(static_cast<double>(i) - 1000.0, 2) / 50.0));
        b[i] = static_cast<float>(std::exp(-std::pow(static_cast<double>(i) - 1050.0, 2) / 50.0));
    }
    TVX_Event* event = block_event(2000, {a, b});
    // 50 samples for 2 m: 20.48 m/s.
    event->detected_vehicles.push_back(vehicle_at(0, 20.0f, {1000.0f}));
    // The smp2 filter settings add the intermediate channels (avg1, avg2, diff and their
    // correlation) to the list checked below.
    Speed_Run r = run(event, global() + windows("-1.5", "1.5") +
                                 set("lane1_speed3", "1", "2", "0", "2",
                                     {"smp1_moving_average__s=0.5", "smp2_moving_average__s=0.5",
                                      "smp2_advanced_filter=true", "expected_speed__m/s=10",
                                      "smp2_average1__m=0.1", "smp2_average2__m=1"}));
    EXPECT_EQ(r.texts, Lines());
    // First come the two lane copies under "000:", then the vehicle's channels under "001:", then
    // the filter channels, then the originals and moving averages of both sensors.
    EXPECT_EQ(channel_names(r),
              (Lines{"000:smp111", "000:smp112", "001:smp111", "001:smp112", "smp112_avg1", "smp112_avg2",
                     "smp112_diff", "001:x(smp112_avg2,smp112_diff)", "smp111_orig", "smp111_ma", "smp112_orig",
                     "smp112_ma"}));
    const TVX_ACQ_Data& d = *diagnostics(r);
    // The lane copies and the filter intermediates have empty labels. Channels tied to the vehicle
    // carry its timestamp and channel name.
    EXPECT_EQ(d.analogue_channel(0).label(), "");
    EXPECT_EQ(d.analogue_channel(2).label(), "vehicle 2012-06-05-14-03-27-045, smp111");
    EXPECT_EQ(d.analogue_channel(7).label(), "vehicle 2012-06-05-14-03-27-045, x(smp112_avg2,smp112_diff)");
    EXPECT_EQ(d.analogue_channel(4).label(), "");
    EXPECT_NEAR(r.event->detected_vehicles[0].velocity(), 20.48f, 0.5f);
}

TEST(SpeedCoreVehicle, VehicleNumbers)
{
    // 1000 vehicles of one axle each on a short block; all undetermined
    // with SMP1 at 0, each with its channels.
    TVX_Event* event = block_event(64, {{0.0f}, {1.0f}});
    for (unsigned k = 0; k < 1000; ++k)
        event->detected_vehicles.push_back(vehicle_at(0, 16.0f, {10.0f}));
    Speed_Run r = run(event, global() + windows("-1", "1") + set("lane1_speed1", "1", "2", "0", "1"));
    const Lines names = channel_names(r);
    // Two lane copies plus three channels per vehicle: 2 + 3·1000 = 3002.
    ASSERT_EQ(names.size(), 2u + 3u * 1000u);
    // Vehicle index 11 is numbered 12, zero-padded to three digits. The 1000th vehicle widens to
    // four digits.
    EXPECT_EQ(names[2 + 3 * 11], "012:smp111");
    EXPECT_EQ(names[2 + 3 * 11 + 2], "012:x(012:smp111,012:smp112)");
    EXPECT_EQ(names[2 + 3 * 999], "1000:smp111");
    // One "undetermined" message per vehicle.
    ASSERT_EQ(r.texts.size(), 1000u);
    EXPECT_EQ(r.texts[11], "Lane 1: Xcorr speed between smp111 (channel 1) and smp112 (channel 2) for vehicle 12 "
                           "is undetermined (one of signals is 0)");
}

// Vehicles that cannot be measured keep their velocities; the lanes after
// them are still measured.
TEST(SpeedCoreVehicle, UnmeasurableVehiclesAndLanes)
{
    std::vector<float> a(2000, 0.0f), b(2000, 0.0f);
    for (size_t i = 0; i < a.size(); ++i) {
        a[i] = static_cast<float>(std::exp(-std::pow(static_cast<double>(i) - 1000.0, 2) / 50.0));
        b[i] = static_cast<float>(std::exp(-std::pow(static_cast<double>(i) - 1050.0, 2) / 50.0));
    }
    const std::string undetermined = " is undetermined (one of signals is 0)";
    const std::string lane1 = "Lane 1: Xcorr speed between smp111 (channel 1) and smp112 (channel 2) for vehicle ";
    // Lane 2 also reads channels 1 and 2, so both lanes see the same bumps and measure the same
    // 20.48 m/s.
    const std::string lane2 = "Lane 2: Xcorr speed between smp211 (channel 1) and smp212 (channel 2) for vehicle ";
    struct Row {
        const char* what;
        Lines lane1_conf;
        Lines xlr;
        TVX_Vehicle first;
        Lines texts;
        bool error;
    };
    const Lines plain = set("lane1_speed1", "1", "2", "0", "2");
    // Each row spoils only the first vehicle or lane 1's config. The "xL equal to xR" row makes
    // the windows empty for all three vehicles, including lane 2's.
    const std::vector<Row> rows = {
        {"no axles", plain, windows("-1.5", "1.5"), vehicle_at(0, 20.0f, {}), {lane1 + "1" + undetermined}, false},
        {"windows after the block", plain, windows("-1.5", "1.5"), vehicle_at(0, 20.0f, {5000.0f}),
         {lane1 + "1" + undetermined}, false},
        {"xL equal to xR", plain, windows("1", "1"), vehicle_at(0, 20.0f, {1000.0f}),
         {lane1 + "1" + undetermined, lane1 + "2" + undetermined, lane2 + "1" + undetermined}, false},
        {"velocity 0", plain, windows("-1.5", "1.5"), vehicle_at(0, 0.0f, {1000.0f}), {lane1 + "1" + undetermined},
         false},
        {"a filter savgol refuses",
         set("lane1_speed1", "1", "2", "0", "2",
             {"smp1_advanced_filter=true", "expected_speed__m/s=10", "smp1_average1__m=0.1", "smp1_average1_type=2",
              "smp1_sg1_order=9", "smp1_average2__m=1"}),
         windows("-1.5", "1.5"), vehicle_at(0, 20.0f, {1000.0f}), {"bad args in savgol", "bad args in savgol"}, true},
        {"no parameter set", {}, windows("-1.5", "1.5"), vehicle_at(0, 20.0f, {1000.0f}),
         {"Missing parameters for lane 1, skipping. Perhaps missing use_in_vehicle_mode"}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        for (const bool diags : {true, false}) {
            SCOPED_TRACE(diags);
            TVX_Event* event = block_event(2000, {a, b});
            // The row's vehicle comes first, then a second lane-1 vehicle and a lane-2 vehicle,
            // both at 21 m/s with an axle at 1000.
            event->detected_vehicles = {row.first, vehicle_at(0, 21.0f, {1000.0f}), vehicle_at(1, 21.0f, {1000.0f})};
            Speed_Run r = run(event, global({diags ? "no_diags=false" : "no_diags=true"}) + row.xlr + row.lane1_conf +
                                         set("lane2_speed1", "1", "2", "0", "2"));
            EXPECT_EQ(r.texts, row.texts);
            EXPECT_EQ(r.unit->error(), row.error);
            const std::vector<float> v = velocities(*r.event);
            EXPECT_EQ(v[0], row.first.velocity());
            // xlr[1] is the "xL__m=" line, and only the "xL equal to xR" row sets it to 1.
            const bool measurable = row.xlr[1] != "xL__m=1";
            const bool lane1_measured = measurable && !row.lane1_conf.empty() && !row.error;
            // The second vehicle keeps its 21 m/s exactly when lane 1 was not measured.
            EXPECT_EQ(v[1] == 21.0f, !lane1_measured);
            if (lane1_measured) {
                // The 50-sample lag over 2 m gives 20.48 m/s.
                EXPECT_NEAR(v[1], 20.48f, 0.01f);
            }
            if (measurable) {
                EXPECT_NEAR(v[2], 20.48f, 0.01f);
            }
            EXPECT_EQ(diagnostics(r) != nullptr, diags);
        }
    }
}

// A vehicle whose SMP1 window holds no signal is undetermined with and
// without diagnostics, though its SMP2 window sees the bump.
TEST(SpeedCoreVehicle, UndeterminedAlikeWithoutDiagnostics)
{
    std::vector<float> b(2000, 0.0f);
    // Only SMP2 sees a bump; SMP1 stays zero over its window.
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<float>(std::exp(-std::pow(static_cast<double>(i) - 1050.0, 2) / 50.0));
    for (const bool diags : {true, false}) {
        SCOPED_TRACE(diags);
        TVX_Event* event = block_event(2000, {std::vector<float>(2000, 0.0f), b});
        event->detected_vehicles.push_back(vehicle_at(0, 20.0f, {1000.0f}));
        Speed_Run r = run(event, global({diags ? "no_diags=false" : "no_diags=true"}) + windows("-1.5", "1.5") +
                                     set("lane1_speed1", "1", "2", "0", "2"));
        EXPECT_EQ(r.texts, Lines{"Lane 1: Xcorr speed between smp111 (channel 1) and smp112 (channel 2) for vehicle "
                                 "1 is undetermined (one of signals is 0)"});
        // An undetermined vehicle keeps the velocity it arrived with.
        EXPECT_EQ(r.event->detected_vehicles[0].velocity(), 20.0f);
    }
}

}  // namespace

}  // namespace tvx_speed_core_vehicle_test
