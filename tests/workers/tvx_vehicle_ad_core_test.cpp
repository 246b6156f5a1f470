/*
 * Tests the vehicle axle-detector core: how it reads its lane detector sections and axle limit,
 * which units it refuses, and how it turns detector pulses into axle channels and detected
 * vehicles. Each test builds a unit from an event or conf object plus configuration lines through
 * the event_synth helpers, runs process_tvu, and then compares the unit's messages and error flag,
 * the core's parsed state and the event's channels and vehicles. The refusal tests and the rerun
 * check compare whole events by their CDR bytes, so any change at all shows up. The synthesised
 * scenario supplies ground-truth crossing times against which the rebuilt axles, timestamps and
 * spacings are checked.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/core_test.h"
#include "tvx/events/tvx_event.h"
#include "tvx/transport/tvx_msg_engine.h"
#include "tvx/objects/tvx_tvu.h"
#include "support/event_synth_layout.h"
#include "workers/tvx_core_factory.h"
#include "workers/tvx_vehicle_ad_core.h"

namespace tvx_vehicle_ad_core_test {

namespace {

using event_synth::conf_object;
using event_synth::Message_Row;
using event_synth::messages_of;
using event_synth::Unit_Messages;

// Method tags as they appear in the source part of each message; ad_row combines them with the
// instance and process names.
const std::string ad_load = "TVX_Vehicle_Ad_Core::load_conf()";
const std::string ad_unit = "TVX_Vehicle_Ad_Core::process_tvu()";
const std::string ad_event = "TVX_Vehicle_Ad_Core::process_event()";

// A message of the core of instance name `name` from `method`.
Message_Row ad_row(unsigned priority, const std::string& name, const std::string& method, const std::string& text)
{
    // The source string joins instance name, process name and method with "; ", so these rows only
    // match cores constructed with the process name "tolvex_d".
    return {priority, name + "; tolvex_d; " + method, text};
}

// Marshals the whole event to CDR bytes, so two events compare equal only if every marshalled
// field matches.
std::vector<unsigned char> event_bytes(const TVX_Event& event)
{
    TVX_OutputCDR out;
    event.marshal(out);
    return fixture::bytes_of(out);
}

// Two-axle cars and three-axle lorries; spacings of 1 to 6 m make a vehicle.
const std::vector<std::string> scheme = {
    "[classes]",         "country_code=at",         "min_axle_distance__m=1.0", "max_axle_distance__m=6.0",
    "[subclass_10]",     "category=1",              "number_of_axles=2",        "min_axle_distance__m=1.0",
    "max_axle_distance__m=6.0", "[subclass_30]",    "category=3",               "number_of_axles=3",
    "min_axle_distance__m=1.0,1.0", "max_axle_distance__m=6.0,6.0",
};

// A unit around `data` with the core's configuration lines (none when
// empty) and, with `classes`, the vehicle classes.
std::unique_ptr<TVX_TVU> unit_with(TVX_Object* data, const std::vector<std::string>& lines, bool classes = true)
{
    // The core's configuration and the vehicle classes travel in the same unit as the data; an
    // empty scheme makes the unit carry no classes, which the refusal test relies on.
    return event_synth::core_unit(data, "vehicle_ad", lines, classes ? scheme : std::vector<std::string>());
}

// 1000 samples at 1000 Hz, digital channels "det1" (pulses at `pulses`) and
// an old "axle11" with a vehicle, lane 1 at 20 m/s.
TVX_Event* small_event(const std::vector<float>& pulses)
{
    TVX_ACQ_Data data(1000, 1, 2, 1000, 1);
    data.set_timestamps({{0, {Timestamp(1400000000, 0), 3600}}});
    // Channel 0 is the old axle channel that the core must remove; det1 then moves from index 1 to
    // index 0, which the channel-numbering tests depend on.
    data.digital_channel(0).set_name("axle11");
    data.digital_channel(0).intervals().insert(Intrvl<float>(500, 502));
    data.digital_channel(1).set_name("det1");
    for (float p : pulses)
        data.digital_channel(1).intervals().insert(Intrvl<float>(p, p + 1));
    auto* event = new TVX_Event(data);
    // Lane 0 gets a speed of 20 m/s both as its value and as a measurement; the lane-speed test
    // shows that pulses on a lane without a speed are ignored.
    event->speed[0].first = 20;
    event->speed.measurements(0).insert(20);
    event->detected_vehicles.resize(1);
    event->weighed_vehicles.resize(1);
    // Diagnostic entries and one placeholder vehicle of each kind are present so the tests can see
    // them cleared or replaced.
    event->diag_data["vehicle_ad"] = TVX_ACQ_Data();
    event->diag_data["axle_ad"] = TVX_ACQ_Data();
    return event;
}

// One configuration case; records lists the expected parameter records in the core's order, and
// configured also decides the expected error flag.
struct Conf_Case {
    const char* what;
    std::vector<std::string> lines;
    std::vector<Message_Row> messages;
    bool configured;
    unsigned max_axles;
    std::vector<TVX_Vehicle_Ad_Core_Parameters> records;
};

TEST(VehicleAdCore, ConfigurationTable)
{
    // These cases show that sections are stored by lane rather than in text order, a bad
    // correction__m falls back to 0, ch is kept one lower than written, and sections named
    // lane<digit>_ad1 are the only ones read; lane<digit>_ad2 draws a notice, while names like
    // lane2_adx or xlane1_ad1 are passed over silently.
    const std::vector<Conf_Case> cases = {
        {"no detector", {"[global]", "max_axles=5"}, {}, true, 5, {}},
        {"max_axles absent", {"[other]", "a=1"}, {}, true, 12, {}},
        {"max_axles invalid", {"[global]", "max_axles=5x"}, {}, true, 12, {}},
        {"detector 2 only",
         {"[lane1_ad2]", "x__m=1", "ch=1"},
         {ad_row(8, "vehicle_ad:1", ad_load, "More than one AD per lane not implemented, ignoring section 'lane1_ad2'")},
         true, 12, {}},
        {"defaults and text order",
         {"[lane3_ad1]", "x__m=2.5", "ch=4", "correction__m=bad", "[lane2_ad1]", "x__m=-1", "ch=1",
          "correction__m=0.25", "tube_length__m=6.8", "[lane2_adx]", "x__m=bad", "[xlane1_ad1]", "x__m=bad"},
         {}, true, 12, {{1, 0, -1, 0.25f, 0, 6.8f}, {2, 0, 2.5f, 0, 3, 0}}},
        {"lane digit 0", {"[lane0_ad1]", "x__m=1", "ch=2"}, {}, true, 12, {{4294967295u, 0, 1, 0, 1, 0}}},
        {"x__m missing",
         {"[lane1_ad1]", "ch=1", "[lane2_ad1]", "x__m=1", "ch=1"},
         {ad_row(128, "vehicle_ad:1", ad_load, "Missing or invalid value 'lane1_ad1:x__m' in conf")},
         false, 12, {}},
        {"x__m not a number",
         {"[lane1_ad1]", "x__m=1m", "ch=1"},
         {ad_row(128, "vehicle_ad:1", ad_load, "Missing or invalid value 'lane1_ad1:x__m' in conf")},
         false, 12, {}},
        {"ch missing after an accepted section",
         {"[lane1_ad1]", "x__m=1", "ch=1", "[lane2_ad1]", "x__m=1", "ch=-1"},
         {ad_row(128, "vehicle_ad:1", ad_load, "Missing or invalid value 'lane2_ad1:ch' in conf")},
         false, 12, {{0, 0, 1, 0, 0, 0}}},
    };
    // A fresh core for each case, so no parsed state carries over from one case to the next.
    for (const Conf_Case& c : cases) {
        SCOPED_TRACE(c.what);
        TVX_Vehicle_Ad_Core core("vehicle_ad:1", "tolvex_d");
        auto unit = unit_with(nullptr, c.lines);
        // process_tvu returns 0 even when loading fails; failure shows only in the messages, the
        // error flag and configured().
        EXPECT_EQ(core.process_tvu(unit.get()), 0);
        EXPECT_EQ(messages_of(*unit), (Unit_Messages{c.messages, !c.configured}));
        EXPECT_EQ(core.configured(), c.configured);
        // max_axles falls back to 12 when it is absent or not a whole number, as in "5x".
        EXPECT_EQ(core.axle_limit(), c.max_axles);
        ASSERT_EQ(core.params().size(), c.records.size());
        for (size_t i = 0; i < c.records.size(); ++i) {
            const TVX_Vehicle_Ad_Core_Parameters& p = core.params()[i];
            const TVX_Vehicle_Ad_Core_Parameters& q = c.records[i];
            EXPECT_EQ(p.lane, q.lane);
            // The ad field is 0 for every accepted record, because only detector 1 of each lane is
            // read.
            EXPECT_EQ(p.ad, 0u);
            EXPECT_EQ(p.x, q.x);
            EXPECT_EQ(p.correction, q.correction);
            EXPECT_EQ(p.ch, q.ch);
            EXPECT_EQ(p.tube_length, q.tube_length);
        }
        // Every message here comes from load_conf, since the unit carries no data for
        // process_event to work on.
        for (const auto& m : unit->messages())
            EXPECT_EQ(m.second.first, "vehicle_ad:1; tolvex_d; TVX_Vehicle_Ad_Core::load_conf()");
    }
}

TEST(VehicleAdCore, FactoryAndConfFiles)
{
    std::unique_ptr<TVX_Core_Base> core(tvx_core::factory("vehicle_ad", "vehicle_ad:1", "tolvex_d"));
    ASSERT_NE(dynamic_cast<TVX_Vehicle_Ad_Core*>(core.get()), nullptr);
    EXPECT_EQ(tvx_core::conf_files("vehicle_ad", "vehicle_ad:1"),
              (std::set<std::string>{"vehicle_ad.conf", "vehicle_classes.conf"}));
    // The conf name drops the last colon-separated part of the instance name, so "a:b:2" reads
    // "a:b.conf"; the vehicle classes file is always added.
    EXPECT_EQ(TVX_Vehicle_Ad_Core::conf_files("a:b:2"),
              (std::set<std::string>{"a:b.conf", "vehicle_classes.conf"}));
}

// The only detector is number 2: the core is configured with no records, and
// an event loses its old axle channels, blocks and vehicles all the same.
TEST(VehicleAdCore, NoDetectorClearsTheEvent)
{
    // lane1_ad2 is ignored, so the core ends up configured with no records and reports "No axles
    // on any lane" at priority 8 with the error flag set.
    TVX_Vehicle_Ad_Core core("vehicle_ad", "tolvex_d");
    auto unit = unit_with(small_event({100}), {"[lane1_ad2]", "x__m=1", "ch=2"});
    core.process_tvu(unit.get());
    EXPECT_EQ(messages_of(*unit),
              (Unit_Messages{{ad_row(8, "vehicle_ad", ad_load,
                                     "More than one AD per lane not implemented, ignoring section 'lane1_ad2'"),
                              ad_row(8, "vehicle_ad", ad_event, "No axles on any lane")},
                             true}));
    const auto& event = *dynamic_cast<TVX_Event*>(unit->data());
    // Only det1 is left: axle11 is removed, and with no records no new axle channel is made.
    ASSERT_EQ(event.acq_data.digital_count(), 1u);
    EXPECT_EQ(event.acq_data.digital_channel(0).name(), "det1");
    EXPECT_TRUE(event.detected_vehicles.empty());
    EXPECT_TRUE(event.weighed_vehicles.empty());
    EXPECT_TRUE(event.diag_data.empty());
    // The event keeps a conf entry under the core's name even though no vehicles were built.
    EXPECT_EQ(event.confs.count("vehicle_ad"), 1u);
}

// Every unit that the core refuses keeps its event byte for byte.
TEST(VehicleAdCore, RefusedEventsStayUntouched)
{
    // configure_first loads the good configuration first, so the case checks whether a later
    // failed reload still refuses data.
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        bool classes;
        bool configure_first;
        std::vector<Message_Row> messages;
    };
    const std::vector<std::string> good = {"[lane1_ad1]", "x__m=1", "ch=2"};
    const std::vector<Case> cases = {
        {"never configured", {}, true, false, {ad_row(128, "vehicle_ad", ad_unit, "Conf not loaded")}},
        {"a failed reload", {"[lane1_ad1]", "ch=2"}, true, true,
         {ad_row(128, "vehicle_ad", ad_load, "Missing or invalid value 'lane1_ad1:x__m' in conf")}},
        {"no vehicle classes", good, false, false,
         {ad_row(128, "vehicle_ad", ad_unit, "Vehicle classes not loaded")}},
        // The old axle11 goes, so det1 is channel 1 and the new axle11 is 2:
        // 3 is past the end.
        {"ch past the channels", {"[lane1_ad1]", "x__m=1", "ch=3"}, true, false,
         {ad_row(128, "vehicle_ad", ad_event, "Missing or invalid value 'lane1_ad1:ch' in conf")}},
        {"ch 0", {"[lane1_ad1]", "x__m=1", "ch=0"}, true, false,
         {ad_row(128, "vehicle_ad", ad_event, "Missing or invalid value 'lane1_ad1:ch' in conf")}},
        {"the second record past the channels",
         {"[lane1_ad1]", "x__m=1", "ch=2", "[lane2_ad1]", "x__m=1", "ch=4"}, true, false,
         {ad_row(128, "vehicle_ad", ad_event, "Missing or invalid value 'lane2_ad1:ch' in conf")}},
    };
    // For every case the event must keep its exact bytes, with the error flag set and only the
    // listed message.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TVX_Vehicle_Ad_Core core("vehicle_ad", "tolvex_d");
        if (c.configure_first) {
            auto first = unit_with(nullptr, good);
            core.process_tvu(first.get());
            ASSERT_TRUE(core.configured());
        }
        auto unit = unit_with(small_event({100, 200}), c.lines, c.classes);
        // The event is marshalled before processing, so the channel checks that fail in
        // process_event must run before any change to the event.
        const auto before = event_bytes(*dynamic_cast<TVX_Event*>(unit->data()));
        EXPECT_EQ(core.process_tvu(unit.get()), 0);
        EXPECT_EQ(messages_of(*unit), (Unit_Messages{c.messages, true}));
        EXPECT_EQ(event_bytes(*dynamic_cast<TVX_Event*>(unit->data())), before);
    }
}

// A channel that only exists after the old axle channels are gone counts as
// they stand then: ch 2 is det1 once axle11 is removed.
TEST(VehicleAdCore, ChannelCountsAfterTheOldAxleChannelsGo)
{
    TVX_Vehicle_Ad_Core core("vehicle_ad", "tolvex_d");
    // ch=1 selects det1 at index 0 once axle11 is gone; pulses at 100 and 102 are widened to two
    // samples each, [100,102] and [102,104], and because they touch they merge.
    auto unit = unit_with(small_event({100, 102, 200}), {"[lane1_ad1]", "x__m=1", "ch=1"});
    core.process_tvu(unit.get());
    EXPECT_FALSE(unit->error()) << (unit->messages().empty() ? "" : unit->messages()[0].second.second);
    const auto& event = *dynamic_cast<TVX_Event*>(unit->data());
    ASSERT_EQ(event.acq_data.digital_count(), 2u);
    EXPECT_EQ(event.acq_data.digital_channel(1).name(), "axle11");
    // The description puts the new channel's one-based number in brackets: index 1 gives
    // "axle11(2)".
    EXPECT_EQ(event.acq_data.digital_channel(1).description(), "axle11(2)");
    // Touching shifted pulses are one candidate.
    const Intervals<float>& pulses = event.acq_data.digital_channel(1).intervals();
    ASSERT_EQ(pulses.size(), 2u);
    EXPECT_EQ(pulses[0].l(), 100.0f);
    EXPECT_EQ(pulses[0].r(), 104.0f);
    ASSERT_EQ(event.detected_vehicles.size(), 1u);
    // Candidates at 100 and 200 are 0.1 s apart at 1000 Hz; at 20 m/s that is 2 m, inside the
    // class scheme's 1 to 6 m, so they make one two-axle vehicle.
    EXPECT_EQ(event.detected_vehicles[0].axles.size(), 2u);
}

// Units the core must not process: the flush message loads nothing, other
// data is only configured from.
TEST(VehicleAdCore, FlushAndOtherData)
{
    TVX_Vehicle_Ad_Core core("vehicle_ad", "tolvex_d");
    // A flush unit is passed over completely: its configuration lines are not loaded and no
    // message is added.
    auto flush = unit_with(new TVX_MSG_Flush_After_Replay, {"[lane1_ad1]", "x__m=1", "ch=2"});
    core.process_tvu(flush.get());
    EXPECT_FALSE(core.configured());
    EXPECT_FALSE(core.has_vehicle_classes());
    EXPECT_TRUE(flush->messages().empty());

    // A unit holding only a TVX_Conf still loads both the detector sections and the vehicle
    // classes, and with no event to process it adds no message.
    auto other = unit_with(new TVX_Conf, {"[lane1_ad1]", "x__m=1", "ch=2"});
    core.process_tvu(other.get());
    EXPECT_TRUE(core.configured());
    EXPECT_TRUE(core.has_vehicle_classes());
    EXPECT_TRUE(other->messages().empty());
    EXPECT_FALSE(other->error());

    auto bad_classes = std::make_unique<TVX_TVU>();
    (*bad_classes)["conf"].push_back(conf_object("vehicle_classes.conf", {"[subclass_10]", "number_of_axles=x"}));
    // A non-numeric number_of_axles makes loading return -1 and also drops the classes loaded from
    // the previous unit.
    EXPECT_EQ(core.load_vehicle_classes(*dynamic_cast<TVX_Conf*>((*bad_classes)["conf"][0])), -1);
    EXPECT_FALSE(core.has_vehicle_classes());
}

// Lane 1: a car and a five-axle lorry at 20 m/s; lane 2: a van at -25 m/s
// crossing its detector in the same millisecond as the car.  Detectors 5 m
// along with 6.8 m of tube at 1000 Hz: 20 samples late.
struct Synthesised {
    event_synth::Scenario scenario;
    std::vector<event_synth::Detector> detectors;
    // Lane 1's correction of 0.5 m shows up as axle offset 5.5 m, while lane 2 keeps offset 5.0 m;
    // ch 1 and 2 refer to det1 and det2.
    std::vector<std::string> conf = {"[lane1_ad1]", "x__m=5", "ch=1", "correction__m=0.5", "tube_length__m=6.8",
                                     "[lane2_ad1]", "x__m=5", "ch=2", "tube_length__m=6.8"};

    Synthesised()
    {
        scenario.rate = 1000;
        scenario.samples = 4000;
        scenario.vehicles = {{0, 20.0f, 500, {2.5f}, {10, 10}, 10, ""},
                         {0, 20.0f, 1500, {3.5f, 5.0f, 1.2f, 1.2f}, {60, 80, 70, 70, 70}, 50, ""},
                         {1, -25.0f, 550, {4.0f}, {20, 20}, 20, ""}};
        // Each detector is on one lane at 5 m with 6.8 m of tube; the check below expects pulses
        // 20 samples earlier.
        detectors = {{"det1", 0, 5.0f, 6.8f, 3.0f}, {"det2", 1, 5.0f, 6.8f, 3.0f}};
    }
    // Builds a new event on every call, so each test block changes its own copy.
    TVX_Event* event() const { return new TVX_Event(event_synth::make_layout_event(scenario, {}, detectors)); }
};

TEST(VehicleAdCore, SynthesisedDetectorsOnTwoLanes)
{
    const Synthesised s;
    // A pulse at 15 to 18 moved 20 samples earlier starts at -5; it is still kept as the interval
    // [-5,-3], but it adds a priority-8 notice that does not set the error flag.
    TVX_Event* input = s.event();
    // A pulse so early that the tube's delay moves it before the signal.
    input->acq_data.digital_channel(0).intervals().insert(Intrvl<float>(15, 18));
    std::unique_ptr<TVX_Core_Base> core(tvx_core::factory("vehicle_ad", "vehicle_ad", "tolvex_d"));
    auto unit = event_synth::core_unit(input, "vehicle_ad", s.conf, event_synth::vehicle_class_lines());
    core->process_tvu(unit.get());
    EXPECT_EQ(messages_of(*unit),
              (Unit_Messages{{ad_row(8, "vehicle_ad", ad_event, "Lane 1, ADMP pulse before signal")}, false}));
    const TVX_Event& event = *dynamic_cast<TVX_Event*>(unit->data());

    // The detector channels stay; each lane's pulses come back 20 samples
    // earlier as two-sample pulses.
    ASSERT_EQ(event.acq_data.digital_count(), 4u);
    for (int lane = 0; lane < 2; ++lane) {
        // The new axle channels follow det1 and det2, so lane 0 is at index 2 with "(3)" and lane
        // 1 at index 3 with "(4)".
        const TVX_ACQ_Digital_Data& axles = event.acq_data.digital_channel(2 + lane);
        const std::string id = std::to_string(lane + 1) + "1";
        EXPECT_EQ(axles.name(), "axle" + id);
        EXPECT_EQ(axles.description(), "axle" + id + "(" + std::to_string(3 + lane) + ")");
        std::vector<std::pair<float, float>> expected, found;
        if (lane == 0)
            expected.push_back({-5, -3});
        for (const event_synth::Vehicle& v : event_synth::lane_vehicles(s.scenario, lane))
            for (size_t a = 0; a < v.loads.size(); ++a) {
                const float c = static_cast<float>(event_synth::crossing(s.scenario, v, a, 5.0f));
                expected.push_back({c, c + 2});
            }
        for (size_t i = 0; i < axles.intervals().size(); ++i)
            found.push_back({axles.intervals()[i].l(), axles.intervals()[i].r()});
        EXPECT_EQ(found, expected);
    }

    // Car and van share a millisecond: the van, met later, moves on by one.
    struct Truth {
        size_t vehicle;
        int64_t ms_later;
    };
    // Vehicles come out in time order: car, then van, then lorry; the van shares the car's
    // millisecond, so its timestamp is moved 1 ms later to keep timestamps distinct.
    const std::vector<Truth> order = {{0, 0}, {2, 1}, {1, 0}};
    ASSERT_EQ(event.detected_vehicles.size(), order.size());
    EXPECT_TRUE(event.weighed_vehicles.empty());
    for (size_t i = 0; i < order.size(); ++i) {
        SCOPED_TRACE(i);
        const event_synth::Vehicle& truth = s.scenario.vehicles[order[i].vehicle];
        const TVX_Vehicle& found = event.detected_vehicles[i];
        EXPECT_EQ(found.lane, truth.lane);
        EXPECT_EQ(found.v, truth.speed);
        EXPECT_EQ(found.subclass, truth.subclass);
        const double first = event_synth::crossing(s.scenario, truth, 0, 5.0f);
        // A crossing sample at 1000 Hz divided by 1000 gives seconds after the scenario start.
        EXPECT_EQ(found.ts, s.scenario.start + Timestamp(first / 1000 + order[i].ms_later * 0.001));
        ASSERT_EQ(found.axles.size(), truth.loads.size());
        for (size_t a = 0; a < truth.loads.size(); ++a) {
            EXPECT_EQ(found.axles[a].time, static_cast<float>(event_synth::crossing(s.scenario, truth, a, 5.0f)));
            // Offset is the detector's x__m plus its correction__m.
            EXPECT_EQ(found.axles[a].offset, truth.lane == 0 ? 5.5f : 5.0f);
        }
        ASSERT_EQ(found.spacings.size(), truth.spacings.size());
        for (size_t a = 0; a < truth.spacings.size(); ++a)
            EXPECT_NEAR(found.spacings[a], truth.spacings[a], 0.01);
    }

    // A second run on its own output changes nothing.
    const auto once = event_bytes(event);
    // The rerun starts from a clone of the output, so the old axle channels and vehicles it
    // carries must be replaced and not added again.
    auto again = event_synth::core_unit(event.clone(), "vehicle_ad", s.conf, event_synth::vehicle_class_lines());
    core->process_tvu(again.get());
    EXPECT_EQ(event_bytes(*dynamic_cast<TVX_Event*>(again->data())), once);
}

// Lane 2 got no speed: its three pulses build nothing, and the unit says
// so at warning priority; lane 1 is built as usual.  Without a speed on any
// lane nothing is built and the error flag comes from "No vehicles on any
// lane" alone.
TEST(VehicleAdCore, ALaneWithoutSpeedWarns)
{
    const Synthesised s;
    std::unique_ptr<TVX_Core_Base> core(tvx_core::factory("vehicle_ad", "vehicle_ad", "tolvex_d"));
    // The van has two axles, so lane 2 reports 2 ignored pulses.
    const std::string lane2 = "Lane 2, Ignoring 2 axle pulse(s) without a lane speed";
    {
        TVX_Event* input = s.event();
        // Only lane index 1 loses its speed, so lane 1's car and lorry are still built.
        input->speed.lanes().erase(1);
        auto unit = event_synth::core_unit(input, "vehicle_ad", s.conf, event_synth::vehicle_class_lines());
        core->process_tvu(unit.get());
        EXPECT_EQ(messages_of(*unit), (Unit_Messages{{ad_row(LM_WARNING, "vehicle_ad", ad_event, lane2)}, false}));
        const TVX_Event& event = *dynamic_cast<TVX_Event*>(unit->data());
        ASSERT_EQ(event.detected_vehicles.size(), 2u);
        for (const TVX_Vehicle& v : event.detected_vehicles)
            EXPECT_EQ(v.lane, 0);
    }
    {
        TVX_Event* input = s.event();
        // With no speed on any lane, lane 1's 7 pulses (2 from the car plus 5 from the lorry) are
        // ignored as well.
        input->speed = TVX_Speed();
        auto unit = event_synth::core_unit(input, "vehicle_ad", s.conf, event_synth::vehicle_class_lines());
        core->process_tvu(unit.get());
        // The warnings alone leave the error flag clear, as the first block shows; only the
        // closing "No vehicles on any lane" sets it.
        EXPECT_EQ(messages_of(*unit),
                  (Unit_Messages{{ad_row(LM_WARNING, "vehicle_ad", ad_event,
                                         "Lane 1, Ignoring 7 axle pulse(s) without a lane speed"),
                                  ad_row(LM_WARNING, "vehicle_ad", ad_event, lane2),
                                  ad_row(8, "vehicle_ad", ad_event, "No vehicles on any lane")},
                                 true}));
        EXPECT_TRUE(dynamic_cast<TVX_Event*>(unit->data())->detected_vehicles.empty());
    }
}

}  // namespace

}  // namespace tvx_vehicle_ad_core_test
