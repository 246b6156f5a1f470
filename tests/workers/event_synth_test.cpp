// The shared event synthesiser: the samples it writes are the model the
// weighing tests rely on, so they are checked against values worked out by
// hand.

#include <cmath>

#include <gtest/gtest.h>

#include "support/event_synth.h"

namespace event_synth_test {

namespace {

using namespace event_synth;

// A triangle rising from 0 at 0 m to 1 at 5 m and back to 0 at 10 m.
float triangle(float d) { return std::max(0.0f, 1.0f - std::fabs(d - 5.0f) / 5.0f); }

// The shared scenario is one strain channel with offset 3 and gain 2, and one two-axle vehicle at
// 10 m/s, sampled at 100 Hz. That is 10 cm per sample, so the triangle's 10 m spans 100 samples.
Scenario two_axles()
{
    Scenario scenario;
    scenario.rate = 100;
    scenario.samples = 400;
    scenario.line = triangle;
    Channel c;
    c.name = "strain";
    c.offset = 3.0f;
    c.gain = 2.0f;
    scenario.channels = {c};
    Vehicle v;
    v.lane = 1;
    v.speed = 10.0f;
    // The first axle reaches 0 m at sample 100.
    v.t0 = 100.0f;
    v.spacings = {2.0f};
    v.loads = {50.0f, 40.0f};
    scenario.vehicles = {v};
    return scenario;
}

TEST(EventSynth, SamplesFollowTheModel)
{
    Scenario scenario = two_axles();
    // Second axle 2 m behind at 10 m/s: 20 samples later.
    EXPECT_EQ(axle_positions(scenario.vehicles[0], scenario.rate), (std::vector<float>{100.0f, 120.0f}));

    TVX_Event event = make_event(scenario);
    ASSERT_EQ(event.acq_data.analogue_count(), 1u);
    const TVX_ACQ_Analogue_Data& ch = event.acq_data.analogue_channel(0);
    EXPECT_EQ(ch.name(), "strain");
    EXPECT_EQ(ch.value_in_map(0), 3.0f);
    EXPECT_TRUE(ch.usable(true));
    // x = 150: first axle at 5 m (ordinate 1), second at 3 m (0.6):
    // 3 + 2 * (50 + 24).
    EXPECT_FLOAT_EQ(ch[150], 151.0f);
    // Before sample 100 neither axle is on the line, so only the offset is left.
    EXPECT_FLOAT_EQ(ch[99], 3.0f);
    // By sample 399 both axles are over 27 m past 0 m, beyond the 10 m triangle.
    EXPECT_FLOAT_EQ(ch[399], 3.0f);

    // Lane gain, drift and a vehicle against the direction of travel.
    scenario.channels[0].lane_gains = {1.0f, 0.5f};
    scenario.channels[0].drift = 1.0f;
    scenario.vehicles[0].speed = -10.0f;
    scenario.line = [](float d) { return triangle(-d); };
    const TVX_Event mirrored = make_event(scenario);
    // At sample 150, 74 is 2 × (50 + 24) × 0.5, and 1.5 is a drift of 1 over the 1.5 s since
    // sample 0.
    EXPECT_FLOAT_EQ(mirrored.acq_data.analogue_channel(0)[150], 3.0f + 1.5f + 74.0f);
}

TEST(EventSynth, VehiclesAsDetected)
{
    const Scenario scenario = two_axles();
    const TVX_Event event = make_event(scenario);
    ASSERT_EQ(event.weighed_vehicles.size(), 1u);
    ASSERT_EQ(event.detected_vehicles.size(), 1u);
    const TVX_Vehicle& v = event.weighed_vehicles[0];
    EXPECT_EQ(v.lane, 1);
    EXPECT_EQ(v.velocity(), 10.0f);
    ASSERT_EQ(v.axles.size(), 2u);
    EXPECT_EQ(v.axles[1].reference_position(), 120.0f);
    // The axle velocity is 10 m/s over 100 samples per second, which is 0.1 m per sample.
    EXPECT_FLOAT_EQ(v.axles[0].velocity, 0.1f);
    EXPECT_EQ(v.spacings, (std::vector<float>{2.0f}));
    // Sample 100 at 100 Hz: one second after sample 0.
    EXPECT_EQ(v.ts, scenario.start + Timestamp(1, 0));
    // The block's first sample carries the scenario's start time.
    EXPECT_EQ(event.acq_data.timestamp(0), scenario.start);
}

TEST(EventSynth, NoiseIsSeededAndGaussian)
{
    Scenario scenario = two_axles();
    scenario.vehicles.clear();
    scenario.samples = 20000;
    scenario.channels[0].noise = 0.5f;
    // A second channel with identical settings must still get different noise, so the seeding
    // differs per channel.
    scenario.channels.push_back(scenario.channels[0]);
    const TVX_Event a = make_event(scenario);
    const TVX_Event b = make_event(scenario);
    // Two builds of the same scenario give the same bits, so the noise is deterministic.
    EXPECT_EQ(a.acq_data.analogue_channel(0).samples(), b.acq_data.analogue_channel(0).samples());
    EXPECT_NE(a.acq_data.analogue_channel(0).samples(), a.acq_data.analogue_channel(1).samples());
    double sum = 0.0, sq = 0.0;
    for (const float& s : a.acq_data.analogue_channel(0).samples()) {
        sum += s - 3.0;
        sq += (s - 3.0) * (s - 3.0);
    }
    const double mean = sum / scenario.samples;
    // With no vehicles, every sample is offset plus noise. For 20000 samples of sigma 0.5, the
    // mean's spread is about 0.0035, so 0.02 is a wide margin.
    EXPECT_NEAR(mean, 0.0, 0.02);
    // The standard deviation comes from the mean square minus the squared mean.
    EXPECT_NEAR(std::sqrt(sq / scenario.samples - mean * mean), 0.5, 0.02);
}

TEST(EventSynth, ConfigurationFromLines)
{
    auto unit = make_unit(new TVX_Event(make_event(two_axles())),
                          {conf_object("conf/weigh.conf", {"[global]", "channels=1"})});
    ASSERT_EQ((*unit)["conf"].size(), 1u);
    const auto* conf = dynamic_cast<const TVX_Conf*>((*unit)["conf"][0]);
    ASSERT_NE(conf, nullptr);
    EXPECT_EQ(conf->name(), "conf/weigh.conf");
    // The section and key=value are stored as "section:line".
    EXPECT_EQ(conf->contents(), (std::vector<std::string>{"global:channels=1"}));
    EXPECT_NE(unit->data(), nullptr);
}

TEST(EventSynth, BlocksAsBuilt)
{
    Block spec;
    spec.rate = 100;
    spec.samples = 4;
    spec.number = 17;
    spec.start = Timestamp(1600000000, 250000);
    spec.tz_bias = -7200;
    Block_Channel values;
    values.name = "strain";
    values.values = {1.0f, 2.0f, 3.0f, 4.0f};
    // The offsets map sample 0 to 0.5 and sample 2 to 0.75.
    values.offsets = {{0, 0.5f}, {2, 0.75f}};
    Block_Channel from_function;
    from_function.at = [](size_t i) { return 10.0f * static_cast<float>(i); };
    from_function.invalid = Intervals<unsigned int>(Intrvl<unsigned int>(1, 2));
    from_function.disabled = true;
    spec.analogue = {values, from_function, Block_Channel()};
    spec.digital = {{"ax", Intervals<float>(Intrvl<float>(1.0f, 2.5f))}, {}};
    spec.readings = {{"T1", 21.5f}, {"Ub", 12.25f}};

    const TVX_ACQ_Data block = make_block(spec);
    EXPECT_EQ(block.sampling_rate(), 100u);
    EXPECT_EQ(block.samples(), 4u);
    EXPECT_EQ(block.block_number(), 17);
    EXPECT_EQ(block.timestamp(0), Timestamp(1600000000, 250000));
    // At 100 Hz, two samples add 20000 µs to the start's 250000.
    EXPECT_EQ(block.timestamp(2), Timestamp(1600000000, 270000));
    EXPECT_EQ(block.tz_bias(), -7200);
    ASSERT_EQ(block.analogue_count(), 3u);
    const TVX_ACQ_Analogue_Data& a = block.analogue_channel(0);
    EXPECT_EQ(a.name(), "strain");
    EXPECT_EQ(a.samples(), (std::vector<float>{1.0f, 2.0f, 3.0f, 4.0f}));
    // Sample 3 takes the offset set at sample 2, the latest one at or before it.
    EXPECT_EQ(a.value_in_map(3), 0.75f);
    EXPECT_TRUE(a.usable(true));
    const TVX_ACQ_Analogue_Data& b = block.analogue_channel(1);
    // A channel with no name gets "ch" plus its 1-based position.
    EXPECT_EQ(b.name(), "ch2");
    // The function is called for each index 0 to 3.
    EXPECT_EQ(b.samples(), (std::vector<float>{0.0f, 10.0f, 20.0f, 30.0f}));
    EXPECT_EQ(b.invalid_intervals().size(), 1u);
    EXPECT_TRUE(b.disabled());
    EXPECT_FALSE(b.has_offsets());
    // A channel with neither values nor a function is filled with zeros over the block's length.
    EXPECT_EQ(block.analogue_channel(2).samples(), std::vector<float>(4, 0.0f));
    ASSERT_EQ(block.digital_count(), 2u);
    EXPECT_EQ(block.digital_channel(0).name(), "ax");
    ASSERT_EQ(block.digital_channel(0).intervals().size(), 1u);
    EXPECT_EQ(block.digital_channel(0).intervals()[0].r(), 2.5f);
    // Unnamed digital channels are named the same way, with a "d" prefix.
    EXPECT_EQ(block.digital_channel(1).name(), "d2");
    EXPECT_EQ(block.temp_and_volt().temp("T1"), 21.5f);
    EXPECT_EQ(block.temp_and_volt().volt("Ub"), 12.25f);

    spec.analogue[0].values = {1.0f};
    // One value against a 4-sample block is refused.
    EXPECT_THROW(make_block(spec), std::runtime_error);
}

// A built block becomes an event like a scenario does: the scenario's
// channels follow the block's over the block's samples, its vehicles are
// timed from the block's first sample.
TEST(EventSynth, EventsFromBlocks)
{
    Scenario scenario = two_axles();
    Block spec;
    spec.rate = scenario.rate;
    spec.samples = scenario.samples;
    spec.start = Timestamp(1650000000, 0);
    spec.analogue = {Block_Channel()};
    spec.analogue[0].values = std::vector<float>(scenario.samples, 7.0f);
    // This should have no effect: the built block already fixes the length at 400.
    scenario.samples = 10;  // the block's count wins
    const TVX_Event event = make_event(make_block(spec), scenario);
    ASSERT_EQ(event.acq_data.analogue_count(), 2u);
    // The block's own channel comes first, and the scenario's channel is appended after it.
    EXPECT_EQ(event.acq_data.analogue_channel(0)[150], 7.0f);
    EXPECT_EQ(event.acq_data.analogue_channel(1).name(), "strain");
    // The same 151 as in the scenario test: the vehicle lands on the same samples of the block.
    EXPECT_FLOAT_EQ(event.acq_data.analogue_channel(1)[150], 151.0f);
    ASSERT_EQ(event.weighed_vehicles.size(), 1u);
    // t0 of 100 samples at 100 Hz is one second after the block's start.
    EXPECT_EQ(event.weighed_vehicles[0].ts, Timestamp(1650000001, 0));
    EXPECT_EQ(event.detected_vehicles.size(), 1u);
}

TEST(EventSynth, MessageRows)
{
    TVX_TVU unit;
    EXPECT_EQ(messages_of(unit), Unit_Messages{});
    unit.add_message(LM_INFO, "core; program; A::f()", "first", false);
    // Each row holds the numeric priority, the source and the text. The second field is the unit's
    // flag, false after a call with false.
    EXPECT_EQ(messages_of(unit), (Unit_Messages{{{8, "core; program; A::f()", "first"}}, false}));
    unit.add_message(LM_ERROR, "core; program; A::g()", "second", true);
    EXPECT_EQ(messages_of(unit), (Unit_Messages{{{8, "core; program; A::f()", "first"},
                                                 {128, "core; program; A::g()", "second"}},
                                                true}));
    // Rows that match but a different flag must compare unequal, so the flag takes part in
    // equality.
    EXPECT_NE(messages_of(unit), (Unit_Messages{{{8, "core; program; A::f()", "first"},
                                                 {128, "core; program; A::g()", "second"}},
                                                false}));
}

}  // namespace

}  // namespace event_synth_test
