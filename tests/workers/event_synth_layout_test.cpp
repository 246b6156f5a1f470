// The lane layout of the event synthesiser: where its sensors peak and its
// detectors pulse, worked out by hand.

#include <gtest/gtest.h>

#include "support/event_synth_layout.h"
#include "workers/tvx_core_base.h"

namespace event_synth_layout_test {

namespace {

using namespace event_synth;

TEST(EventSynthLayout, SensorsAndDetectorsSeeTheirLaneOnly)
{
    Scenario scenario;
    scenario.rate = 1000;
    scenario.samples = 3000;
    // 10 m/s: 100 samples per metre.  Either sign crosses the same way.
    scenario.vehicles = {{0, 10.0f, 200, {2.0f}, {30, 50}, 10, ""}, {1, -10.0f, 1200, {}, {40}, 5, ""}};
    const std::vector<Sensor> sensors = {{"s1", 0, 5.0f, 1.0f, 0.5f, 2.0f, 0, true},
                                         {"s2", 1, 5.0f, 1.0f, 0.0f, 1.0f, 0, false}};
    const std::vector<Detector> detectors = {{"d1", 0, 3.0f, 3.4f, 2.0f}};
    const TVX_Event e = make_layout_event(scenario, sensors, detectors);

    ASSERT_EQ(e.acq_data.analogue_count(), 2u);
    const std::vector<float> s1 = e.acq_data.analogue_channel(0).samples();
    const std::vector<float> s2 = e.acq_data.analogue_channel(1).samples();
    // Axles cross 5 m at 700 and 900; the triangle is 100 samples wide
    // each side, so halfway down at 50 samples off.
    EXPECT_FLOAT_EQ(s1[700], 0.5f + 2 * 30);
    EXPECT_FLOAT_EQ(s1[900], 0.5f + 2 * 50);
    EXPECT_FLOAT_EQ(s1[750], 0.5f + 2 * 15);
    EXPECT_FLOAT_EQ(s1[1700], 0.5f);  // lane 2's vehicle is not seen
    EXPECT_FLOAT_EQ(s2[1700], 40.0f);
    EXPECT_FLOAT_EQ(s2[900], 0.0f);
    EXPECT_TRUE(e.acq_data.analogue_channel(0).has_offsets());
    EXPECT_FALSE(e.acq_data.analogue_channel(1).has_offsets());

    // 3 m along at 500 and 700, 3.4 m of tube at 1000 Hz is 10 samples.
    ASSERT_EQ(e.acq_data.digital_count(), 1u);
    const Intervals<float>& pulses = e.acq_data.digital_channel(0).intervals();
    ASSERT_EQ(pulses.size(), 2u);
    EXPECT_FLOAT_EQ(pulses[0].l(), 510.0f);
    EXPECT_FLOAT_EQ(pulses[0].r(), 512.0f);
    EXPECT_FLOAT_EQ(pulses[1].l(), 710.0f);

    EXPECT_EQ(e.speed.speed(0), 10.0f);
    EXPECT_EQ(e.speed.lanes().at(1).first, -10.0f);
    EXPECT_TRUE(e.detected_vehicles.empty());
    EXPECT_EQ(e.timestamp(), scenario.start);
}

TEST(EventSynthLayout, UnitsCarryTheCoreAndClassFiles)
{
    auto unit = core_unit(new TVX_Event, "vehicle_fad", {"[global]", "max_axles=9"}, vehicle_class_lines());
    ASSERT_EQ((*unit)["conf"].size(), 2u);
    EXPECT_EQ(tvx_core::file_name(*(*unit)["conf"][0]), "vehicle_fad.conf");
    EXPECT_EQ(tvx_core::file_name(*(*unit)["conf"][1]), "vehicle_classes.conf");

    // The classes only when asked for.
    auto own = core_unit(new TVX_Event, "vehicle_fad", {"[global]", "max_axles=9"});
    ASSERT_EQ((*own)["conf"].size(), 1u);
    EXPECT_EQ(tvx_core::file_name(*(*own)["conf"][0]), "vehicle_fad.conf");
}

}  // namespace

}  // namespace event_synth_layout_test
