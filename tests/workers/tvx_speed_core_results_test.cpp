// The results of the speed core's vehicle mode (speed-error correction,
// smoothing, the vehicle table) and its acceleration mode, run through the
// core factory on vehicles whose own measurements are undetermined, so that
// the speeds the correction sees are the vehicles' own velocities.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "support/event_synth_layout.h"
#include "tvx/events/tvx_event.h"
#include "tvx/objects/tvx_text_objects.h"
#include "workers/tvx_core_factory.h"
#include "workers/tvx_speed_core.h"

namespace tvx_speed_core_results_test {

namespace {

using Lines = std::vector<std::string>;

// Appends b to a copy of a, so conf can splice caller lines between its fixed sections in order.
Lines operator+(Lines a, const Lines& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Digital sets on lanes 1 and 2 whose pulses (at samples 10 and 20) lie
// outside every vehicle's windows.
Lines conf(const Lines& global_extra, const Lines& vehicle_mode_extra, const bool& lane2 = true)
{
    // Each extra set lands right after its own header and before the next one, so global_extra
    // belongs to [global] and vehicle_mode_extra to [vehicle_mode].
    Lines l = Lines{"[global]", "vehicle_mode_enabled=true", "max_speed__m/s=60", "min_speed__m/s=2"} + global_extra +
              Lines{"[vehicle_mode]", "xL__m=-1", "xR__m=1"} + vehicle_mode_extra +
              Lines{"[lane1_speed1]", "smp1_ch=1", "smp2_ch=2", "smp1_x__m=0", "smp2_x__m=2", "digital=true",
                    "use_in_vehicle_mode=true"};
    // With lane2 false the second lane's section is left out, and vehicles on lane index 1 then
    // have no parameters.
    if (lane2)
        l = l + Lines{"[lane2_speed1]", "smp1_ch=1", "smp2_ch=2", "smp1_x__m=0", "smp2_x__m=2", "digital=true",
                      "use_in_vehicle_mode=true"};
    return l;
}

// Lanes are zero-based here (0 prints as Lane 1). The velocity is set for 512 Hz, the rate of
// pulse_event, and only the microseconds of the timestamp vary, which the texts show as
// milliseconds (45000 as 045).
TVX_Vehicle vehicle_at(const int32_t lane, const float v, const bool& with_axle = true,
                       const int32_t& usec = 45000)
{
    TVX_Vehicle vehicle;
    vehicle.lane = lane;
    if (with_axle) {
        TVX_Axle axle;
        axle.time = 1000.0f;
        vehicle.axles.push_back(axle);
    }
    vehicle.set_velocity(v, 512);
    vehicle.ts = Timestamp(1338905007, usec);  // 2012-06-05 14:03:27
    return vehicle;
}

// 2000 samples at 512 Hz with two digital channels of two pulses each.
TVX_Event* pulse_event(const std::vector<TVX_Vehicle>& vehicles)
{
    // The arguments give a 512 Hz block of 0 analogue channels, 0 digital channels and 2000
    // samples. Both digital channels added here get pulses two samples wide at 10 and 20, so the
    // core finds digital signals but nothing inside any vehicle's window.
    TVX_ACQ_Data data(512, 0, 0, 2000, TVX_ACQ_Data::no_block_number);
    data.add_digital_channels(2);
    for (size_t c = 0; c < 2; ++c)
        for (const float t : {10.0f, 20.0f})
            data.digital_channel(c).intervals().insert(Intrvl<float>(t, t + 2.0f));
    data.set_timestamp(0, Timestamp(1338905007, 45000), 0);
    // run passes the event on and keeps the pointer in Speed_Run.event, so the checks can read the
    // vehicles the core rewrote.
    auto* event = new TVX_Event(data);
    event->detected_vehicles = vehicles;
    return event;
}

// What one core run leaves behind: the unit holds the messages, lists and error flag that the
// checks read, and event points at the vehicles.
struct Speed_Run {
    std::unique_ptr<TVX_TVU> unit;
    TVX_Event* event = nullptr;
    Lines texts;          // of the messages that are not rejections
    // Messages of vehicles whose correlation saw only zero signals; because the pulses lie outside
    // every window, each vehicle gives one.
    unsigned rejections = 0;
};

// Builds a speed core through the factory, wraps the event, the configuration and the vehicle
// classes in a unit, and runs it once; process_tvu must return 0. The messages are then split by
// text: undetermined correlations are only counted, and all others are kept in order.
Speed_Run run(TVX_Event* event, const Lines& lines)
{
    std::unique_ptr<TVX_Core_Base> core(tvx_core::factory("speed", "speed:1", "tolvex_d"));
    Speed_Run r;
    r.unit = event_synth::core_unit(event, "speed", lines, event_synth::vehicle_class_lines());
    r.event = event;
    EXPECT_EQ(core->process_tvu(r.unit.get()), 0);
    for (const TVU_Message& m : r.unit->messages()) {
        // m.second.second is the message text, and m.first is its level, which is read elsewhere
        // as LM_INFO or LM_ERROR.
        if (m.second.second.find(" is undetermined (one of signals is 0)") != std::string::npos)
            ++r.rejections;
        else
            r.texts.push_back(m.second.second);
    }
    return r;
}

std::vector<float> velocities(const TVX_Event& event)
{
    std::vector<float> v;
    for (const TVX_Vehicle& vehicle : event.detected_vehicles)
        v.push_back(vehicle.velocity());
    return v;
}

// Null when the list is absent, holds other than exactly one object, or holds something that is
// not a TVX_TXT.
const TVX_TXT* text_in(const TVX_TVU& unit, const std::string& list)
{
    const auto it = unit.lists().find(list);
    if (it == unit.lists().end() || it->second.size() != 1)
        return nullptr;
    return dynamic_cast<const TVX_TXT*>(it->second.front());
}

std::vector<TVX_Vehicle> lane_of(const int32_t lane, const std::vector<float>& speeds)
{
    std::vector<TVX_Vehicle> out;
    for (const float& v : speeds)
        out.push_back(vehicle_at(lane, v));
    return out;
}

// With 3 points, vehicle 3 is compared with the median of 21, 35 and 20, which is 21. |35 - 21| /
// 21 is 66.7%, printed as 66% and above the 20% limit, so 35 becomes 21.
TEST(SpeedCoreResults, CorrectionWorkedExample)
{
    Speed_Run r = run(pulse_event(lane_of(0, {20, 21, 35, 20, 22})),
                      conf({}, {"speed_error_correction_enabled=true", "speed_error_max_deviation__%=20",
                                "speed_error_average_points=3", "write_diags=true"}));
    EXPECT_EQ(r.rejections, 5u);
    EXPECT_EQ(r.texts, Lines{"Lane 1: Possible speed error of 66% for vehicle 3, using 21 m/s instead of 35 m/s"});
    EXPECT_EQ(r.unit->messages().back().first, LM_INFO);
    EXPECT_FALSE(r.unit->error());
    EXPECT_EQ(velocities(*r.event), (std::vector<float>{20, 21, 21, 20, 22}));
    // The table keeps v_orig beside v_calc, so only row 3 shows the correction.
    const TVX_TXT* table = text_in(*r.unit, "save");
    ASSERT_NE(table, nullptr);
    // The name is the first vehicle's timestamp down to milliseconds, followed by _veh.txt.
    EXPECT_EQ(table->file_name(), "2012-06-05-14-03-27-045_veh.txt");
    EXPECT_EQ(table->lines(), Lines{"vehicle\ttimestamp\tv_orig\tv_calc\n"
                                    "1\t140327.045\t20\t20\n"
                                    "2\t140327.045\t21\t21\n"
                                    "3\t140327.045\t35\t21\n"
                                    "4\t140327.045\t20\t20\n"
                                    "5\t140327.045\t22\t22"});
    // The vehicles are classified again at their new speeds.
    EXPECT_EQ(r.event->detected_vehicles[2].axles[0].velocity, 21.0f / 512.0f);
}

// In each row, vehicle 2 is judged against the median of all three speeds. A deviation equal to
// the limit is replaced (25 against 25) and 26 is not. 19 against a median of 10 is 90% by hand,
// yet the limit of 90 keeps it. Without write_diags no table is saved.
TEST(SpeedCoreResults, LimitArithmetic)
{
    struct Row {
        std::vector<float> speeds;
        unsigned limit;
        bool replaced;
        std::string text;
    };
    const std::vector<Row> rows = {
        {{20, 22, 20}, 10, true, "Lane 1: Possible speed error of 10% for vehicle 2, using 20 m/s instead of 22 m/s"},
        {{10, 19, 10}, 90, false, ""},
        {{20, 25, 20}, 25, true, "Lane 1: Possible speed error of 25% for vehicle 2, using 20 m/s instead of 25 m/s"},
        {{20, 25, 20}, 26, false, ""},
        // Signed speeds: judged by size, replaced by the signed median.
        {{-20, -25, -20}, 10, true,
         "Lane 1: Possible speed error of 25% for vehicle 2, using 20 m/s instead of 25 m/s"},
        // A median of 0: an infinite deviation, its percentage at the top
        // of the range.
        {{0, 5, 0}, 10, true,
         "Lane 1: Possible speed error of 4294967295% for vehicle 2, using 0 m/s instead of 5 m/s"},
        {{0, 0, 0}, 10, false, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        Speed_Run r = run(pulse_event(lane_of(0, row.speeds)),
                          conf({}, {"speed_error_correction_enabled=true",
                                    "speed_error_max_deviation__%=" + std::to_string(row.limit),
                                    "speed_error_average_points=3"}));
        EXPECT_EQ(r.texts, row.replaced ? Lines{row.text} : Lines{});
        const std::vector<float> v = velocities(*r.event);
        // In every replaced row the first speed is also the median, so it is the speed the
        // correction uses.
        EXPECT_EQ(v[1], row.replaced ? row.speeds[0] : row.speeds[1]);
        EXPECT_EQ(text_in(*r.unit, "save"), nullptr);
    }
}

// Lane index 1 has -10, -20, -30 and lane index 0 has 10, 20, 30. A 3-point average that repeats
// the end values gives (10 + 10 + 20) / 3 = 40/3, (10 + 20 + 30) / 3 = 20 and (20 + 30 + 30) / 3 =
// 80/3, with the sign kept on the negative lane.
TEST(SpeedCoreResults, SmoothingAndRowsOfTwoLanes)
{
    std::vector<TVX_Vehicle> vehicles = lane_of(1, {-10, -20, -30});
    for (const TVX_Vehicle& v : lane_of(0, {10, 20, 30}))
        vehicles.push_back(v);
    // Lane 3 has no parameter set: no row, velocity kept.
    vehicles.push_back(vehicle_at(2, 17.0f));
    // The last microsecond before a second stays in that second.
    vehicles[0].ts = Timestamp(1338905007, 999999);
    Speed_Run r = run(pulse_event(vehicles), conf({}, {"moving_average_points=3", "write_diags=true"}));
    EXPECT_EQ(r.texts, Lines{"Missing parameters for lane 3, skipping. Perhaps missing use_in_vehicle_mode"});
    const std::vector<float> v = velocities(*r.event);
    ASSERT_EQ(v.size(), 7u);
    const std::vector<float> smoothed = {40.0f / 3.0f, 20.0f, 80.0f / 3.0f};
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_FLOAT_EQ(v[k], -smoothed[k]);
        EXPECT_FLOAT_EQ(v[3 + k], smoothed[k]);
    }
    EXPECT_EQ(v[6], 17.0f);
    const TVX_TXT* table = text_in(*r.unit, "save");
    ASSERT_NE(table, nullptr);
    // Lane 1's rows come first although lane 2's vehicles lead the event, and the speeds print
    // without their sign.
    EXPECT_EQ(table->lines(), Lines{"vehicle\ttimestamp\tv_orig\tv_calc\n"
                                    "1\t140327.045\t10\t13.3333\n"
                                    "2\t140327.045\t20\t20\n"
                                    "3\t140327.045\t30\t26.6667\n"
                                    "1\t140327.999\t10\t13.3333\n"
                                    "2\t140327.045\t20\t20\n"
                                    "3\t140327.045\t30\t26.6667"});
}

TEST(SpeedCoreResults, LinearFit)
{
    struct Row {
        std::vector<float> x, y;
        double slope, intercept, chi2, residual_sd, slope_error, intercept_error;
    };
    const std::vector<Row> rows = {
        {{0, 1, 2}, {1, 3, 5}, 2, 1, 0, 0, 0, 0},
        {{0, 1, 2, 3}, {0, 1, 1, 3}, 0.9, -0.1, 0.7, std::sqrt(0.35), std::sqrt(0.07), std::sqrt(0.245)},
        {{1, 3}, {2, 3}, 0.5, 1.5, 0, 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.x.size());
        const LinearFit f(row.x, row.y);
        EXPECT_EQ(f.n, row.x.size());
        EXPECT_NEAR(f.slope, row.slope, 1e-12);
        EXPECT_NEAR(f.intercept, row.intercept, 1e-12);
        EXPECT_NEAR(f.chi2, row.chi2, 1e-12);
        EXPECT_NEAR(f.residual_sd, row.residual_sd, 1e-12);
        EXPECT_NEAR(f.slope_error, row.slope_error, 1e-12);
        EXPECT_NEAR(f.intercept_error, row.intercept_error, 1e-12);
        // q is 1.0 in every row, for the exact fits and the scattered one alike.
        EXPECT_EQ(f.q, 1.0);
    }
}

// Vehicle mode runs before acceleration mode in the same unit, as the order of the two lane 3
// messages shows; each block uses a fresh unit and event.
TEST(SpeedCoreResults, AccelerationMode)
{
    const Lines accelerated = {"acceleration_mode_enabled=true"};
    {
        // No vehicles: one empty text.
        Speed_Run r = run(pulse_event({}), conf(accelerated, {"write_diags=true"}));
        EXPECT_EQ(r.texts, Lines{});
        const TVX_TXT* text = text_in(*r.unit, "append_lines");
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->file_name(), "acceleration.txt");
        EXPECT_EQ(text->lines(), Lines{""});
        EXPECT_EQ(r.event->diag_data.count("speed_acc"), 0u);
    }
    {
        // Vehicles without axles: one timestamp each, lane 3 passed over.
        Speed_Run r = run(pulse_event({vehicle_at(1, 20.0f, false, 45000), vehicle_at(0, 20.0f, false, 46000),
                                       vehicle_at(2, 20.0f, false, 47000)}),
                          conf(accelerated, {"write_diags=true"}));
        EXPECT_EQ(r.texts, (Lines{"Missing parameters for lane 3, skipping. Perhaps missing use_in_vehicle_mode",
                                  "Missing parameters for lane 3, skipping"}));
        const TVX_TXT* text = text_in(*r.unit, "append_lines");
        ASSERT_NE(text, nullptr);
        // Lines follow lane order, lane index 0 (046) before lane index 1 (045), joined by
        // newlines into one string; lane index 2 adds no line.
        EXPECT_EQ(text->lines(), Lines{"2012-06-05-14-03-27-046\n2012-06-05-14-03-27-045"});
        EXPECT_FALSE(r.unit->error());
    }
    {
        // A vehicle with an axle: the error, and no text; vehicle mode's
        // results stay.
        Speed_Run r = run(pulse_event({vehicle_at(0, 20.0f, false), vehicle_at(0, 20.0f, true)}),
                          conf(accelerated, {"write_diags=true"}));
        // A single vehicle with an axle ends acceleration mode with this error.
        EXPECT_EQ(r.texts, Lines{"Cannot use this routine without checking the correctness of code..."});
        EXPECT_EQ(r.unit->messages().back().first, LM_ERROR);
        EXPECT_TRUE(r.unit->error());
        EXPECT_EQ(r.unit->lists().count("append_lines"), 0u);
        EXPECT_NE(text_in(*r.unit, "save"), nullptr);
        EXPECT_EQ(r.event->diag_data.count("speed_veh"), 1u);
    }
}

}  // namespace

}  // namespace tvx_speed_core_results_test
