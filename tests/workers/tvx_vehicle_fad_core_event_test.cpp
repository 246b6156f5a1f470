// "vehicle_fad" on whole events: synthesised traffic on several lanes, and
// the event-processing rules one by one.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/event_synth_layout.h"
#include "tvx/transport/tvx_msg_engine.h"
#include "support/payload_fixture.h"
#include "workers/tvx_core_factory.h"
#include "workers/tvx_vehicle_fad_core.h"

namespace tvx_vehicle_fad_core_event_test {

namespace {

using namespace event_synth;
using Lines = std::vector<std::string>;

// Joins line lists in order, so sections built later follow, and can override, earlier ones.
Lines operator+(Lines a, const Lines& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One ADMP section over channels `ch` (numbers from 1) at x metres.
Lines admp_section(unsigned lane, unsigned admp, const std::string& ch, float x, bool qmm, const Lines& extra = {})
{
    // Lane and ADMP numbers in the header count from 1. std::to_string writes x with six decimals,
    // for example "10.000000".
    Lines l = {"[lane" + std::to_string(lane) + "_admp" + std::to_string(admp) + "]",
               "ch=" + ch,
               "x__m=" + std::to_string(x),
               "trigger_above__V=5",
               "average1__m=0.2",
               "average2__m=2"};
    // qmm needs its own three keys, while a threshold ADMP needs the four ats keys instead.
    l = l + (qmm ? Lines{"qmm_enabled=true", "qmm_delta__%=10", "qmm_min_value__%=30"}
                 : Lines{"ats_cutoff=4", "ats_start__%=20", "ats_step__%=10", "ats_stop__%=80"});
    // `extra` comes last so that it overrides any of the keys above.
    return l + extra;
}

struct Traffic {
    Scenario scenario;
    std::vector<Sensor> sensors;
    Lines conf(bool qmm) const
    {
        Lines l = {"[global]", "max_axles=9"};
        for (unsigned lane = 1; lane <= 3; ++lane) {
            // Each lane uses four consecutive channels. For example, lane 2 has c = 4, so ADMP 1
            // uses "5,6" at 10 m and ADMP 2 uses "7,8" at 20 m. This matches the lane, ADMP,
            // channel order in which traffic() pushes the sensors.
            const unsigned c = (lane - 1) * 4;
            l = l + admp_section(lane, 1, std::to_string(c + 1) + "," + std::to_string(c + 2), 10.0f, qmm) +
                admp_section(lane, 2, std::to_string(c + 3) + "," + std::to_string(c + 4), 20.0f, qmm);
        }
        return l;
    }
};

// Three lanes at 20, -15 and 30 m/s; cars, vans, rigid and articulated
// lorries.  Each lane has two ADMPs of two channels; the first swings twice
// as much as the second.
Traffic traffic()
{
    Traffic t;
    t.scenario.rate = 512;
    t.scenario.samples = 4096;
    // Each vehicle row lists one more load than spacings, one load per axle. For example, the
    // articulated lorry has four spacings and five loads.
    const std::vector<float> car = {2.6f}, van = {4.2f}, rigid = {4.5f, 1.3f}, artic = {3.6f, 5.5f, 1.3f, 1.3f};
    t.scenario.vehicles = {
        {0, 20.0f, 200, car, {40, 50}, 10, ""},
        {0, 20.0f, 1500, artic, {60, 80, 70, 75, 70}, 50, ""},
        {0, 20.0f, 3000, van, {50, 60}, 20, ""},
        {1, -15.0f, 400, rigid, {70, 80, 80}, 30, ""},
        {1, -15.0f, 2200, car, {45, 45}, 10, ""},
        {2, 30.0f, 900, van, {55, 60}, 20, ""},
        {2, 30.0f, 2000, artic, {60, 80, 75, 75, 75}, 50, ""},
    };
    // The sensor index is lane*4 + admp*2 + k, matching the channel numbers that conf() writes.
    // The gain of 0.1 against 0.05 is what makes the first ADMP swing twice as much.
    for (int32_t lane = 0; lane < 3; ++lane)
        for (int admp = 0; admp < 2; ++admp)
            for (int k = 0; k < 2; ++k) {
                Sensor s;
                s.lane = lane;
                s.x = admp == 0 ? 10.0f : 20.0f;
                s.half_length = 0.6f;
                s.offset = 0.25f * (k + 1);
                s.gain = admp == 0 ? 0.1f : 0.05f;
                s.noise = 0.02f;
                t.sensors.push_back(s);
            }
    return t;
}

TEST(VehicleFadCoreEvent, SynthesisedTrafficOnThreeLanes)
{
    const Traffic t = traffic();
    for (bool qmm : {true, false}) {
        SCOPED_TRACE(qmm ? "qmm" : "threshold");
        TVX_Event* input = new TVX_Event(make_layout_event(t.scenario, t.sensors, {}, false));
        // These lane speeds match the vehicle rows. Lane 1 is negative, like its vehicles.
        set_lane_speed(*input, 0, 20.0f);
        set_lane_speed(*input, 1, -15.0f);
        set_lane_speed(*input, 2, 30.0f);
        std::unique_ptr<TVX_Core_Base> core(tvx_core::factory("vehicle_fad", "vehicle_fad", "tolvex_d"));
        ASSERT_NE(core, nullptr);
        auto unit = core_unit(input, "vehicle_fad", t.conf(qmm), vehicle_class_lines());
        EXPECT_EQ(core->process_tvu(unit.get()), 0);
        EXPECT_FALSE(unit->error());
        // Any message at all fails the test, printing its text.
        for (const TVU_Message& m : unit->messages())
            ADD_FAILURE() << m.second.second;
        const TVX_Event& event = *dynamic_cast<TVX_Event*>(unit->data());

        // Truth in the order the core sorts: time, then lane.
        std::vector<const Vehicle*> truth;
        for (const Vehicle& v : t.scenario.vehicles)
            truth.push_back(&v);
        const auto first_crossing = [&](const Vehicle& v) { return crossing(t.scenario, v, 0, 10.0f); };
        // The truth is ordered by the sample at which each vehicle crosses 10 m, so it lines up
        // with detected_vehicles by index.
        std::sort(truth.begin(), truth.end(), [&](const Vehicle* a, const Vehicle* b) {
            return first_crossing(*a) < first_crossing(*b);
        });
        ASSERT_EQ(event.detected_vehicles.size(), truth.size());
        for (size_t i = 0; i < truth.size(); ++i) {
            SCOPED_TRACE(i);
            const Vehicle& v = *truth[i];
            const TVX_Vehicle& found = event.detected_vehicles[i];
            EXPECT_EQ(found.lane, v.lane);
            // The detected speed must equal the lane speed exactly, not approximately.
            EXPECT_EQ(found.v, v.speed);
            EXPECT_EQ(found.axles.size(), v.loads.size());
            EXPECT_EQ(found.subclass, v.subclass);
            ASSERT_EQ(found.spacings.size(), v.spacings.size());
            for (size_t a = 0; a < v.spacings.size(); ++a)
                EXPECT_NEAR(found.spacings[a], v.spacings[a], 0.15);
            // The crossing sample is converted to seconds. For example, a crossing at sample 1024
            // at 512 Hz lands 2 s after the start. The detected time must be within 10 ms of that.
            const Timestamp when = t.scenario.start + Timestamp(first_crossing(v) / t.scenario.rate);
            EXPECT_LE(std::fabs(found.ts.to_double() - when.to_double()), 0.010);
            for (const TVX_Axle& axle : found.axles)
                EXPECT_EQ(axle.offset, 10.0f);  // the first ADMP swings most
        }
        // Axle channels of the chosen ADMPs, and the diagnostics block.
        for (const char* name : {"axle11", "axle21", "axle31"})
            EXPECT_TRUE(event.acq_data.has_digital(name)) << name;
        EXPECT_EQ(event.acq_data.digital_count(), 3u);
        ASSERT_EQ(event.diag_data.count("vehicle_fad"), 1u);
        const TVX_ACQ_Data& block = event.diag_data.at("vehicle_fad");
        // The block number expected here is 2147483647, the largest 32-bit signed value.
        EXPECT_EQ(block.block_number(), 2147483647);
        EXPECT_EQ(block.samples(), t.scenario.samples);
        EXPECT_EQ(block.timestamps(), event.acq_data.timestamps());

        // Running again on its own output changes nothing.
        auto again = core_unit(event.clone(), "vehicle_fad", t.conf(qmm), vehicle_class_lines());
        core->process_tvu(again.get());
        TVX_OutputCDR a, b;
        event.marshal(a);
        dynamic_cast<TVX_Event*>(again->data())->marshal(b);
        EXPECT_EQ(fixture::bytes_of(a), fixture::bytes_of(b));
    }
}

// Every message of an event comes from process_event.
Message_Row fad_event_row(const unsigned& priority, const std::string& text)
{
    // Unlike the load rows, the priority varies here: the tests below use 8 and 16.
    return {priority, "vehicle_fad; tolvex_d; TVX_Vehicle_Fad_Core::process_event()", text};
}

// Lane 1 at 20 m/s and 512 Hz with one car (first axle 50, exactly at
// sample 556 over the sensors 10 m along); channels 1 to 4 see lane 1,
// 5 and 6 lane 2.  No noise, so that equal channels are equal.
struct Rule {
    // `traffic` edits the scenario before the event is synthesised. `touch` edits the built event,
    // after lane 0 gets its speed and before processing. `classes` defaults to the standard class
    // lines.
    const char* what;
    Lines conf;
    std::vector<Message_Row> messages;
    std::function<void(const TVX_Event&)> check = nullptr;
    std::function<void(Scenario&)> traffic = nullptr;
    std::function<void(TVX_Event&)> touch = nullptr;
    Lines classes = vehicle_class_lines();
};

Lines one_admp(const Lines& extra = {}, const std::string& ch = "1,2")
{
    // The trigger of 0.1 follows the section keys, and `extra` follows the trigger, so a row can
    // raise or lower it again.
    return Lines{"[global]"} + admp_section(1, 1, ch, 10.0f, true, Lines{"trigger_above__V=0.1"} + extra);
}

// When this is the last expected message, the unit's error flag must also be set.
const Message_Row no_axles = fad_event_row(8, "No axles on any lane");

size_t pulse_count(const TVX_Event& e, const std::string& name)
{
    // Returns 0 when the channel does not exist, so rows can count pulses on channels that may be
    // missing.
    return e.acq_data.has_digital(name) ? e.acq_data.d(name).intervals().size() : 0;
}

TEST(VehicleFadCoreEvent, Rules)
{
    const std::vector<Rule> rules = {
        {"the plain case", one_admp(), {},
         [](const TVX_Event& e) {
             // One car gives two pulses, one for each of its two axles.
             ASSERT_EQ(e.detected_vehicles.size(), 1u);
             EXPECT_EQ(e.detected_vehicles[0].subclass, 10u);
             EXPECT_EQ(pulse_count(e, "axle11"), 2u);
         }},
        {"a lane without speed", one_admp(), {no_axles},
         [](const TVX_Event& e) { EXPECT_FALSE(e.acq_data.has_digital("axle11")); }, nullptr,
         [](TVX_Event& e) { e.speed.lanes().clear(); }},
        {"a lane with speed 0", one_admp(), {no_axles}, nullptr, nullptr,
         [](TVX_Event& e) {
             e.speed.lanes().clear();
             set_lane_speed(e, 0, 0.0f);
         }},
        {"a reversed speed", one_admp(), {}, [](const TVX_Event& e) { EXPECT_EQ(e.detected_vehicles.size(), 1u); },
         nullptr,
         [](TVX_Event& e) {
             // A negative speed still gives a vehicle, as lane 1 does in the three-lane test.
             e.speed.lanes().clear();
             set_lane_speed(e, 0, -20.0f);
         }},
        {"max exactly at trigger_above", one_admp({"trigger_above__V=0.5"}), {},
         [](const TVX_Event& e) { EXPECT_EQ(e.detected_vehicles.size(), 1u); }},
        {"max just below trigger_above", one_admp({"trigger_above__V=0.50001"}), {no_axles}},
        // The signal rests at 0: it reaches a lower level of 0, not one of -0.0001.
        {"min exactly at trigger_below", one_admp({"trigger_above__V=1", "trigger_below__V=0"}), {},
         [](const TVX_Event& e) { EXPECT_EQ(e.detected_vehicles.size(), 1u); }},
        {"min above trigger_below", one_admp({"trigger_above__V=1", "trigger_below__V=-0.0001"}), {no_axles}},
        {"equal metrics: the first ADMP", one_admp() + admp_section(1, 2, "3,4", 12.0f, true, {"trigger_above__V=0.1"}),
         {},
         [](const TVX_Event& e) {
             // All six sensors sit at 10 m, so channels 3 and 4 give the same signal as channels 1
             // and 2. When the metrics are equal, the first ADMP wins, and the axle offset is the
             // x of the chosen ADMP.
             EXPECT_EQ(pulse_count(e, "axle11"), 2u);
             EXPECT_FALSE(e.acq_data.has_digital("axle12"));
             EXPECT_EQ(e.detected_vehicles.at(0).axles.at(0).offset, 10.0f);
         }},
        {"a larger comparison factor wins",
         one_admp() + admp_section(1, 2, "3,4", 12.0f, true, {"trigger_above__V=0.1", "comparison_factor=1.5"}), {},
         [](const TVX_Event& e) {
             // Raising the second ADMP's factor to 1.5 makes it win the comparison. Its channel
             // and its x (12 m) are then used.
             EXPECT_FALSE(e.acq_data.has_digital("axle11"));
             EXPECT_EQ(pulse_count(e, "axle12"), 2u);
             EXPECT_EQ(e.detected_vehicles.at(0).axles.at(0).offset, 12.0f);
         }},
        {"factors 2 and 2 give the mean", one_admp({"channel_factors=1,2;2,2"}), {},
         [](const TVX_Event& e) {
             // With equal factors the ADMP signal is the mean of the channels, not their sum. It
             // peaks at 0.5 at sample 556, rests at 0, and elsewhere equals a channel minus its
             // 0.25 offset.
             const std::vector<float> admp = e.diag_data.at("vehicle_fad").a("11admp").samples();
             const std::vector<float> ch1 = e.acq_data.analogue_channel(0).samples();
             EXPECT_EQ(admp[556], 0.5f);
             EXPECT_EQ(admp[0], 0.0f);
             EXPECT_FLOAT_EQ(admp[600], ch1[600] - 0.25f);
         }},
        {"factors summing to 0 give zeros", one_admp({"channel_factors=1,1;2,-1", "trigger_above__V=0"}), {no_axles},
         [](const TVX_Event& e) {
             // Factors of 1 and -1 give a signal of 2048 zeros, and even a trigger of 0 finds no
             // axles.
             EXPECT_EQ(e.diag_data.at("vehicle_fad").a("11admp").samples(), std::vector<float>(2048, 0.0f));
         }},
        {"a channel past the data", one_admp({}, "1,2,9"), {fad_event_row(16, "Lane 1: ADMP channel 9 not present in data, skipping")},
         [](const TVX_Event& e) { EXPECT_EQ(e.detected_vehicles.size(), 1u); }},
        {"an unusable channel drops the ADMP", one_admp({}, "1,2,3"),
         {fad_event_row(16, "Lane 1: ADMP channel 2 is invalid or has missing offset, skipping this ADMP"), no_axles}, nullptr,
         nullptr, [](TVX_Event& e) { e.acq_data.analogue_channel(1).invalid_intervals().insert({10, 20}); }},
        {"an excluded channel passes silently", one_admp(), {},
         [](const TVX_Event& e) { EXPECT_EQ(e.detected_vehicles.size(), 1u); }, nullptr,
         [](TVX_Event& e) {
             // Disabling the channel excludes it before its invalid interval is checked, so no
             // message is reported.
             e.acq_data.analogue_channel(1).invalid_intervals().insert({10, 20});
             e.acq_data.analogue_channel(1).set_disabled(true);
         }},
        {"all channels excluded", one_admp({"trigger_above__V=0", "trigger_below__V=0"}), {no_axles},
         [](const TVX_Event& e) { EXPECT_FALSE(e.acq_data.has_digital("axle11")); }, nullptr,
         [](TVX_Event& e) {
             // With both channels disabled, no axle channel is created even with both triggers at
             // 0.
             e.acq_data.analogue_channel(0).set_disabled(true);
             e.acq_data.analogue_channel(1).set_disabled(true);
         }},
        {"no_diags removes an older block", one_admp() + Lines{"[global]", "no_diags=true"}, {},
         [](const TVX_Event& e) {
             // The touch adds a diagnostics block before processing, and no_diags removes it.
             // Detection still runs.
             EXPECT_TRUE(e.diag_data.empty());
             EXPECT_EQ(e.detected_vehicles.size(), 1u);
         },
         nullptr, [](TVX_Event& e) { e.diag_data["vehicle_fad"] = TVX_ACQ_Data(512, 1, 0, 10, 1); }},
        {"a search that throws", one_admp({"average1_type=2", "average1__m=100"}),
         {fad_event_row(16, "An exception occurred while processing data. Please check parameters"), no_axles},
         [](const TVX_Event& e) {
             // After the exception the axle channel still exists but holds no pulses.
             EXPECT_TRUE(e.acq_data.has_digital("axle11"));
             EXPECT_EQ(pulse_count(e, "axle11"), 0u);
         }},
        {"duplicates between lanes",
         one_admp() + admp_section(2, 12, "5,6", 10.0f, true, {"trigger_above__V=0.1"}) +
             Lines{"[delete_duplicates]", "enabled=true", "lane1=2", "unclassified_only=false"},
         {},
         [](const TVX_Event& e) {
             // The lane-2 car is deleted from the vehicles, but its ADMP is named "lane2_admp12",
             // so its channel "axle212" keeps both pulses. unclassified_only=false lets a
             // classified vehicle be deleted.
             ASSERT_EQ(e.detected_vehicles.size(), 1u);
             EXPECT_EQ(e.detected_vehicles[0].lane, 0);
             EXPECT_EQ(pulse_count(e, "axle212"), 2u);
         },
         [](Scenario& s) { s.vehicles.push_back({1, 20.0f, 300, {2.6f}, {50, 40}, 10, ""}); },
         [](TVX_Event& e) { set_lane_speed(e, 1, 20.0f); }},
        {"the same without deleting", one_admp() + admp_section(2, 12, "5,6", 10.0f, true, {"trigger_above__V=0.1"}),
         {},
         [](const TVX_Event& e) {
             // Without [delete_duplicates], both cars stay, ordered by time: lane 0 first.
             ASSERT_EQ(e.detected_vehicles.size(), 2u);
             EXPECT_EQ(e.detected_vehicles[0].lane, 0);
             EXPECT_EQ(e.detected_vehicles[1].lane, 1);
             EXPECT_EQ(e.detected_vehicles[1].ts - e.detected_vehicles[0].ts, Timestamp(0, 1000));
         },
         [](Scenario& s) { s.vehicles.push_back({1, 20.0f, 300, {2.6f}, {50, 40}, 10, ""}); },
         [](TVX_Event& e) { set_lane_speed(e, 1, 20.0f); }},
        {"force_split_after_axle 3 splits after every axle", one_admp() + Lines{"[global]", "force_split_after_axle=3"},
         {},
         [](const TVX_Event& e) {
             // The class lines add a one-axle subclass for the two vehicles that come out of the
             // split.
             ASSERT_EQ(e.detected_vehicles.size(), 2u);
             EXPECT_EQ(e.detected_vehicles[0].axles.size(), 1u);
             EXPECT_EQ(e.detected_vehicles[1].axles.size(), 1u);
         },
         nullptr, nullptr, vehicle_class_lines() + Lines{"[subclass_5]", "category=5", "number_of_axles=1"}},
        {"carriage mode joins in pairs and keeps the odd one", one_admp() + Lines{"[global]", "carriage_mode=true"},
         {},
         [](const TVX_Event& e) {
             // Five two-axle cars on lane 0: the first four are joined in pairs of four axles, and
             // the fifth keeps its two.
             ASSERT_EQ(e.detected_vehicles.size(), 3u);
             EXPECT_EQ(e.detected_vehicles[0].axles.size(), 4u);
             EXPECT_EQ(e.detected_vehicles[1].axles.size(), 4u);
             EXPECT_EQ(e.detected_vehicles[2].axles.size(), 2u);
         },
         [](Scenario& s) {
             for (float t0 : {600.0f, 900.0f, 1200.0f, 1500.0f})
                 s.vehicles.push_back({0, 20.0f, t0, {2.6f}, {50, 40}, 10, ""});
         }},
    };
    // Every rule starts from the same scenario: one car on lane 0 at 20 m/s, 2048 samples at 512
    // Hz.
    for (const Rule& r : rules) {
        SCOPED_TRACE(r.what);
        Scenario scenario;
        scenario.rate = 512;
        scenario.samples = 2048;
        scenario.vehicles = {{0, 20.0f, 300, {2.6f}, {50, 40}, 10, ""}};
        if (r.traffic)
            r.traffic(scenario);
        std::vector<Sensor> sensors;
        // Sensors 0 to 3 (channels 1 to 4) are on lane 0 and sensors 4 and 5 on lane 1, all at 10
        // m.
        for (int32_t k = 0; k < 6; ++k)
            sensors.push_back({"", k < 4 ? 0 : 1, 10.0f, 0.6f, 0.25f, 0.01f, 0.0f, true});
        auto* event = new TVX_Event(make_layout_event(scenario, sensors, {}, false));
        // This is set before `touch` so that a rule can clear or replace it.
        set_lane_speed(*event, 0, 20.0f);
        if (r.touch)
            r.touch(*event);
        std::unique_ptr<TVX_Core_Base> core(tvx_core::factory("vehicle_fad", "vehicle_fad", "tolvex_d"));
        auto unit = core_unit(event, "vehicle_fad", r.conf, r.classes);
        // process_tvu returns 0 even when no axles are found.
        EXPECT_EQ(core->process_tvu(unit.get()), 0);
        EXPECT_EQ(messages_of(*unit),
                  (Unit_Messages{r.messages, !r.messages.empty() && r.messages.back() == no_axles}));
        if (r.check)
            r.check(*dynamic_cast<TVX_Event*>(unit->data()));
    }
}

}  // namespace

}  // namespace tvx_vehicle_fad_core_event_test
