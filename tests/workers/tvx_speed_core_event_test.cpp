// Event mode of "speed", run through the core factory on events whose
// sensor channels carry one bump each at known samples: speeds, means,
// diagnostic channels and messages against values worked out by hand.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "support/event_synth_layout.h"
#include "tvx/events/tvx_event.h"
#include "workers/tvx_core_factory.h"
#include "utils/vectorutils.h"
#include "workers/tvx_speed_core.h"

namespace tvx_speed_core_event_test {

namespace {

using Lines = std::vector<std::string>;

// Appends b after a, keeping the order of config lines, so a later key in a section follows the
// default that set() already wrote.
Lines operator+(Lines a, const Lines& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// 1000 samples at 512 Hz (n = 1024); channel c holds a bump at bumps[c].
TVX_Event* bump_event(const std::vector<double>& bumps)
{
    TVX_ACQ_Data data(512, bumps.size(), 0, 1000, TVX_ACQ_Data::no_block_number);
    for (size_t c = 0; c < bumps.size(); ++c) {
        std::vector<float> s(1000);
        for (size_t i = 0; i < s.size(); ++i) {
            const double d = static_cast<double>(i) - bumps[c];
            // Gaussian with a peak of exactly 1.0 at sample bumps[c]. It stays above the 0.5 V
            // trigger only within about ±5.9 samples of the peak, because d² < 50·ln 2 ≈ 34.7.
            s[i] = static_cast<float>(std::exp(-d * d / 50.0));
        }
        data.analogue_channel(c).v(s);
    }
    // The caller gets a raw pointer, which run() hands to event_synth::core_unit.
    return new TVX_Event(data);
}

Lines global(const Lines& extra = {}) { return Lines{"[global]", "max_speed__m/s=40", "min_speed__m/s=2"} + extra; }

Lines set(const std::string& section, const std::string& ch1, const std::string& ch2, const std::string& x2,
          const Lines& extra = {})
{
    // Sensor 1 always stands at 0 m, sensor 2 at x2, and both trigger above 0.5 V. The extra lines
    // come last, so they can override these defaults, as lane3_speed1 does below.
    return Lines{"[" + section + "]", "smp1_ch=" + ch1, "smp2_ch=" + ch2, "smp1_x__m=0", "smp2_x__m=" + x2,
                 "smp1_trigger_above__V=0.5", "smp2_trigger_above__V=0.5"} +
           extra;
}

// Keeps the unit alive after run() returns, together with the event it processed and the plain
// text of each message, for the checks.
struct Speed_Run {
    std::unique_ptr<TVX_TVU> unit;
    TVX_Event* event = nullptr;
    std::vector<std::string> texts;
};

Speed_Run run(TVX_Event* event, const Lines& conf)
{
    // The core under test comes from the factory by name. The unit is built separately from the
    // event and config, and the core then processes that unit.
    std::unique_ptr<TVX_Core_Base> core(tvx_core::factory("speed", "speed:1", "tolvex_d"));
    EXPECT_NE(dynamic_cast<TVX_Speed_Core*>(core.get()), nullptr);
    Speed_Run r;
    r.unit = event_synth::core_unit(event, "speed", conf, {});
    r.event = event;
    // process_tvu returns 0 even when the unit ends up flagged with error(), as the "No speed on
    // any lane" cases show.
    EXPECT_EQ(core->process_tvu(r.unit.get()), 0);
    for (const TVU_Message& m : r.unit->messages()) {
        r.texts.push_back(m.second.second);
        // Every message header must start with the core's instance name and the third factory
        // argument. That prefix is 17 characters long.
        EXPECT_EQ(m.second.first.substr(0, 17), "speed:1; tolvex_d");
    }
    return r;
}

// Lists the channels of the "speed" diagnostic block in stored order. It returns an empty list
// when no such block exists, which is how the no_diags case is checked.
std::vector<std::string> channel_names(const TVX_Event& event)
{
    std::vector<std::string> names;
    const auto it = event.diag_data.find("speed");
    if (it == event.diag_data.end())
        return names;
    for (size_t c = 0; c < it->second.analogue_count(); ++c)
        names.push_back(it->second.analogue_channel(c).name());
    return names;
}

// The bumps sit 50 samples apart, so a set spanning 2 m reads 2 / (50 / 512) = 20.48 m/s. In lane
// 3 the extra smp1_x__m=2 comes after the default 0, so sensor 1 stands at 2 m and sensor 2 at 0
// m, and the distance becomes -2 m.
TEST(SpeedCoreEvent, LaneMeansAndSigns)
{
    // Channel 2 follows channel 1 by 50 samples: 0.09765625 s.  1.953125 m
    // give 20 m/s, 2.1484375 m give 22 m/s.
    Speed_Run r = run(bump_event({300, 350}),
                global({"acceleration_mode_enabled=true"}) + set("lane1_speed1", "1", "2", "1.953125") +
                    set("lane1_speed2", "1", "2", "2.1484375") + set("lane2_speed1", "3", "2", "2") +
                    set("lane3_speed1", "1", "2", "0", {"smp1_x__m=2"}));
    // Only two channels exist, so channel 3 is missing. Lane 2 gets this single message and still
    // keeps an entry with mean 0 and no measurements.
    EXPECT_EQ(r.texts, (std::vector<std::string>{"Lane 2: SMP channel 3 not present in data, skipping"}));
    EXPECT_FALSE(r.unit->error());
    const TVX_Speed::Lanes& lanes = r.event->speed.lanes();
    ASSERT_EQ(lanes.size(), 3u);
    // The lane mean is the plain average of the two sets: (20 + 22) / 2 = 21.
    EXPECT_EQ(lanes.at(0).first, 21.0f);
    EXPECT_EQ(lanes.at(0).second, (TVX_Speed::Measurements{20.0f, 22.0f}));
    EXPECT_EQ(lanes.at(1).first, 0.0f);
    EXPECT_TRUE(lanes.at(1).second.empty());
    // Travelling towards decreasing positions: stored with its sign.
    EXPECT_FLOAT_EQ(lanes.at(2).first, -20.48f);
    ASSERT_EQ(lanes.at(2).second.size(), 1u);
    EXPECT_EQ(r.event->confs.count("speed"), 1u);
    EXPECT_TRUE(r.event->confs.at("speed").has("lane3_speed1", "smp1_x__m"));
}

TEST(SpeedCoreEvent, DiagnosticChannelsInOrder)
{
    Speed_Run r = run(bump_event({300, 350}),
                global() + set("lane1_speed1", "1", "2", "2", {"smp1_moving_average__s=0.5", "smp2_moving_average__s=0.5"}) +
                    set("lane1_speed2", "1", "2", "2",
                        {"smp2_advanced_filter=true", "expected_speed__m/s=10", "smp2_average1__m=0.1",
                         "smp2_average2__m=1"}) +
                    set("lane3_speed12", "1", "2", "2") + set("lane3_speed2", "1", "2", "2"));
    // Each set contributes its two sensor channels, named smp<lane><set><sensor>, then its
    // correlation. Moving-average and filter stages follow. In set 2, where smp2 is filtered, the
    // correlation is built from smp122_avg2 and smp122_diff. Set 2 of lane 3 comes before set 12,
    // so sets run in numeric order.
    EXPECT_EQ(channel_names(*r.event),
              (std::vector<std::string>{"smp111", "smp112", "x(smp111,smp112)", "smp111_orig", "smp111_ma",
                                        "smp112_orig", "smp112_ma", "smp121", "smp122", "smp122_avg1",
                                        "smp122_avg2", "smp122_diff", "x(smp122_avg2,smp122_diff)", "smp321",
                                        "smp322", "x(smp321,smp322)", "smp3121", "smp3122", "x(smp3121,smp3122)"}));
    const TVX_ACQ_Data& block = r.event->diag_data.at("speed");
    // The diagnostic block has 1024 samples at 512 Hz, the padded length from bump_event's
    // comment, not the 1000 input samples.
    EXPECT_EQ(block.samples(), 1024u);
    EXPECT_EQ(block.block_number(), TVX_ACQ_Data::no_block_number);
    EXPECT_EQ(block.sampling_rate(), 512u);
    // The correlation shown at the scale of the signals: its range is that
    // of the wider signal.
    const std::vector<float>& x = block.analogue_channel(2).values();
    EXPECT_NEAR(vector_max(x) - vu::min(x), 1.0f, 1e-3f);
    // The correlation peaks at index 50, which is the 50-sample lag between the bumps.
    EXPECT_EQ(std::max_element(x.begin(), x.end()) - x.begin(), 50);
}

TEST(SpeedCoreEvent, TwoPlainSetsGiveSixChannels)
{
    Speed_Run r = run(bump_event({300, 350}),
                      global() + set("lane1_speed1", "1", "2", "2") + set("lane1_speed2", "1", "2", "2"));
    EXPECT_EQ(channel_names(*r.event), (std::vector<std::string>{"smp111", "smp112", "x(smp111,smp112)", "smp121",
                                                                 "smp122", "x(smp121,smp122)"}));
    // Each plain set measures the same 50-sample lag over 2 m, so both give 20.48 m/s.
    EXPECT_EQ(r.event->speed.lanes().at(0).second, (TVX_Speed::Measurements{20.48f, 20.48f}));
}

TEST(SpeedCoreEvent, WithoutSpeedsOrDiagnostics)
{
    {
        // no_diags: an earlier block goes, no new one comes.
        TVX_Event* event = bump_event({300, 350});
        // A stale 4-sample block is planted so the test can show that no_diags removes it.
        event->diag_data["speed"] = TVX_ACQ_Data(512, 1, 0, 4, TVX_ACQ_Data::no_block_number);
        Speed_Run r = run(event, global({"no_diags=true"}) + set("lane1_speed1", "1", "2", "2"));
        EXPECT_TRUE(r.texts.empty());
        EXPECT_EQ(r.event->diag_data.count("speed"), 0u);
        EXPECT_FLOAT_EQ(r.event->speed.lanes().at(0).first, 20.48f);
    }
    {
        // No sets: an empty speed object and the error.
        TVX_Event* event = bump_event({300, 350});
        // Prior speed data on lane index 4 is planted so the test can show it gets cleared. No
        // lanes are left after a run without sets.
        event->speed[4].second.insert(3.0f);
        Speed_Run r = run(event, global());
        EXPECT_EQ(r.texts, (std::vector<std::string>{"No speed on any lane"}));
        // The text is logged at info level, yet the unit is still flagged with an error.
        EXPECT_EQ(r.unit->messages()[0].first, LM_INFO);
        EXPECT_TRUE(r.unit->error());
        EXPECT_TRUE(r.event->speed.lanes().empty());
        EXPECT_EQ(r.event->diag_data.count("speed"), 0u);
    }
    {
        // Triggers not reached, and a set rejected after its channels.
        Speed_Run r = run(bump_event({300, 350}), global() + set("lane1_speed1", "1", "2", "2", {"smp1_trigger_above__V=2"}) +
                                                set("lane1_speed2", "2", "1", "2"));
        EXPECT_EQ(r.texts,
                  (std::vector<std::string>{"Lane 1: Xcorr speed between smp121 (channel 2) and smp122 (channel 1) is "
                                            "negative: -20.48 m/s",
                                            "No speed on any lane"}));
        EXPECT_EQ(channel_names(*r.event), (std::vector<std::string>{"smp121", "smp122", "x(smp121,smp122)"}));
        // Lane 1 keeps its entry, but with no measurements.
        EXPECT_TRUE(r.event->speed.lanes().at(0).second.empty());
    }
}

TEST(SpeedCoreEvent, AThrowingSetCostsItselfAlone)
{
    // Half-widths of 2 samples cannot carry a Savitzky-Golay order of 9.
    Speed_Run r = run(bump_event({300, 350}),
                global() +
                    set("lane1_speed1", "1", "2", "2",
                        {"smp1_advanced_filter=true", "expected_speed__m/s=10", "smp1_average1__m=0.1",
                         "smp1_average1_type=2", "smp1_sg1_order=9", "smp1_average2__m=1"}) +
                    set("lane1_speed2", "1", "2", "2"));
    EXPECT_EQ(r.texts, (std::vector<std::string>{"bad args in savgol"}));
    // The exception from the failing set becomes an error-level message, and only that set's
    // result is lost.
    EXPECT_EQ(r.unit->messages()[0].first, LM_ERROR);
    EXPECT_TRUE(r.unit->error());
    // The second set still yields 20.48 m/s.
    EXPECT_EQ(r.event->speed.lanes().at(0).second, (TVX_Speed::Measurements{20.48f}));
    // The failing set keeps its two sensor channels but adds no correlation or filter channels.
    EXPECT_EQ(channel_names(*r.event), (std::vector<std::string>{"smp111", "smp112", "smp121", "smp122",
                                                                 "x(smp121,smp122)"}));
}

// Two lanes laid out with analogue sensors at 0 m and 5 m, and a digital
// pair on lane 1; lane 2 runs the other way, so its first sensor crossed
// stands at the larger road position.
TEST(SpeedCoreEvent, SynthesisedLanes)
{
    // Each pair gives a lane-1 speed and a negative lane-2 speed for a vehicle driving the
    // opposite way.
    for (const auto& [v1, v2] : std::vector<std::pair<float, float>>{{18.0f, -28.0f}, {23.3f, -19.0f}, {28.0f, -25.5f}}) {
        SCOPED_TRACE(std::to_string(v1) + " " + std::to_string(v2));
        event_synth::Scenario scenario;
        scenario.samples = 4096;
        const auto vehicle = [](int32_t lane, float speed, float t0, float spacing, float load) {
            event_synth::Vehicle v;
            v.lane = lane;
            v.speed = speed;
            v.t0 = t0;
            v.spacings = {spacing};
            v.loads = {load, load};
            return v;
        };
        // One vehicle per lane, starting at different t0, each with one spacing and two loads.
        scenario.vehicles = {vehicle(0, v1, 900.0f, 3.2f, 60.0f), vehicle(1, v2, 1200.0f, 4.1f, 50.0f)};
        const std::vector<event_synth::Sensor> sensors = {
            {"a1", 0, 0.0f, 1.0f, 0.0f, 1.0f, 0.2f}, {"b1", 0, 5.0f, 1.0f, 0.0f, 1.0f, 0.2f},
            {"a2", 1, 0.0f, 1.0f, 0.0f, 1.0f, 0.2f}, {"b2", 1, 5.0f, 1.0f, 0.0f, 1.0f, 0.2f}};
        // The digital detectors stand at 0 m and 5 m on lane 0 only, matching the lane1_speed2 set
        // marked digital=true.
        const std::vector<event_synth::Detector> detectors = {{"d1", 0, 0.0f}, {"d2", 0, 5.0f}};
        auto* event = new TVX_Event(event_synth::make_layout_event(scenario, sensors, detectors, false));
        // Lane 2 puts smp1 at 5 m and smp2 at 0 m, so its speed comes out negative like v2.
        const Lines conf = global({"max_speed__m/s=40", "min_speed__m/s=5"}) +
                           Lines{"[lane1_speed1]", "smp1_ch=1", "smp2_ch=2", "smp1_x__m=0", "smp2_x__m=5",
                                 "smp1_trigger_above__V=10", "smp2_trigger_above__V=10",
                                 "[lane1_speed2]", "smp1_ch=1", "smp2_ch=2", "smp1_x__m=0", "smp2_x__m=5", "digital=true",
                                 "[lane2_speed1]", "smp1_ch=3", "smp2_ch=4", "smp1_x__m=5", "smp2_x__m=0",
                                 "smp1_trigger_above__V=10", "smp2_trigger_above__V=10"};
        Speed_Run r = run(event, conf);
        EXPECT_EQ(r.texts, std::vector<std::string>());
        const TVX_Speed::Lanes& lanes = r.event->speed.lanes();
        ASSERT_EQ(lanes.size(), 2u);
        // This is the speed change from a one-sample lag error over 5 m at 512 Hz, plus a margin.
        // At 28 m/s the lag is about 91.4 samples, and one sample shifts the speed by 784 / 2560 ≈
        // 0.31 m/s, giving a tolerance of 0.356.
        const auto tolerance = [](const float& v) { return v * v / (5.0f * 512.0f) + 0.05f; };
        // On lane 1, both the analogue and the digital set yield a speed.
        EXPECT_EQ(lanes.at(0).second.size(), 2u);
        EXPECT_NEAR(lanes.at(0).first, v1, tolerance(v1));
        for (const float& v : lanes.at(0).second)
            EXPECT_NEAR(v, v1, tolerance(v1));
        EXPECT_EQ(lanes.at(1).second.size(), 1u);
        EXPECT_NEAR(lanes.at(1).first, v2, tolerance(v2));
    }
    // Signals that stay below their triggers give no speed.
    auto* quiet = new TVX_Event(event_synth::make_layout_event(event_synth::Scenario{}, {{"a1", 0, 0.0f}, {"b1", 0, 5.0f}}, {}, false));
    Speed_Run r = run(quiet, global() + set("lane1_speed1", "1", "2", "5"));
    EXPECT_EQ(r.texts, (std::vector<std::string>{"No speed on any lane"}));
    EXPECT_TRUE(r.unit->error());
}

}  // namespace

}  // namespace tvx_speed_core_event_test
