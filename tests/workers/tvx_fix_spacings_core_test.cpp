#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/core_test.h"
#include "support/event_synth_layout.h"
#include "tvx/events/tvx_event.h"
#include "tvx/objects/tvx_text_objects.h"
#include "tvx/objects/tvx_tvu.h"
#include "tvx/vehicle_fixtures.h"
#include "utils/convert.h"
#include "workers/tvx_core_factory.h"
#include "workers/tvx_fix_spacings_core.h"

namespace tvx_fix_spacings_core_test {

namespace {

struct Fix_Message {
    unsigned priority;
    std::string text;
    bool operator==(const Fix_Message&) const = default;
};

std::vector<Fix_Message> fix_messages(const TVX_TVU& unit)
{
    std::vector<Fix_Message> out;
    for (const TVU_Message& m : unit.messages())
        out.push_back({static_cast<unsigned>(m.first), m.second.second});
    return out;
}

std::unique_ptr<TVX_Core_Base> fix_core()
{
    std::unique_ptr<TVX_Core_Base> core(tvx_core::factory("fix_spacings", "fix_spacings:2", "tolvex_d"));
    EXPECT_NE(dynamic_cast<TVX_Fix_Spacings_Core*>(core.get()), nullptr);
    return core;
}

const event_synth::Scenario& fix_scenario()
{
    static const event_synth::Scenario s = [] {
        event_synth::Scenario out;
        out.rate = 512;
        out.samples = 4096;
        return out;
    }();
    return s;
}

// A vehicle as detection leaves it: axles `spacings` apart at `speed`.
TVX_Vehicle fix_vehicle(const std::vector<float>& spacings, const float& speed = 20.0f, const float& t0 = 256.0f)
{
    event_synth::Vehicle v;
    v.speed = speed;
    v.t0 = t0;
    v.spacings = spacings;
    v.loads.assign(spacings.size() + 1, 50.0f);
    return event_synth::make_vehicle(fix_scenario(), v);
}

// An event of the scenario holding `vehicles` as its detected vehicles.
TVX_Event* fix_event(const std::vector<TVX_Vehicle>& vehicles)
{
    auto* event = new TVX_Event(event_synth::make_event(fix_scenario()));
    event->detected_vehicles = vehicles;
    event->weighed_vehicles = vehicles;
    return event;
}

std::unique_ptr<TVX_TVU> fix_run(TVX_Core_Base& core, TVX_Object* data, const std::vector<std::string>& lines,
                                 const std::vector<std::string>& classes = small_scheme())
{
    auto unit = event_synth::core_unit(data, "fix_spacings", lines, classes);
    EXPECT_EQ(core.process_tvu(unit.get()), 0);
    return unit;
}

// The axle times a spacing correction must give, from the mathematics:
// each axle after the previous one at the known spacing over the pair's
// mean speed, then all moved so that their mean stays.
std::vector<double> fix_expected_times(const TVX_Vehicle& v, const std::vector<float>& known)
{
    std::vector<double> t(v.axles.size());
    t[0] = v.axles[0].time;
    for (size_t i = 0; i + 1 < t.size(); ++i)
        t[i + 1] = t[i] + known[i] / std::fabs(0.5 * (v.axles[i].velocity + v.axles[i + 1].velocity));
    double shift = 0;
    for (size_t i = 0; i < t.size(); ++i)
        shift += t[i] - v.axles[i].time;
    shift /= static_cast<double>(t.size());
    for (double& x : t)
        x -= shift;
    return t;
}

double fix_mean_time(const TVX_Vehicle& v)
{
    double sum = 0;
    for (const TVX_Axle& a : v.axles)
        sum += a.time;
    return sum / static_cast<double>(v.axles.size());
}

std::string fix_vehicle_time(const TVX_Vehicle& v) { return v.ts.to_string("-", true); }

struct Spacing_Case {
    const char* what;
    std::vector<std::string> conf;
    TVX_Vehicle vehicle;
    // Empty: the vehicle must come back unchanged.
    std::vector<float> fixed;
    uint32_t subclass;
};

const std::vector<std::string> fix_tie_lists = {
    "[spacings]", "spacing1__m=4.5,1.5", "spacing2__m=4.0 2.0",
};

std::vector<std::string> fix_conf(const std::string& limit, std::vector<std::string> spacings)
{
    std::vector<std::string> lines = {"[global]", "spacing_correction_enabled=true",
                                      "max_spacing_correction__m=" + limit};
    lines.insert(lines.end(), spacings.begin(), spacings.end());
    return lines;
}

TVX_Vehicle fix_with(TVX_Vehicle v, const std::function<void(TVX_Vehicle&)>& change)
{
    change(v);
    return v;
}

TEST(FixSpacingsCore, SpacingCorrectionTable)
{
    const std::vector<Spacing_Case> cases = {
        {"no list of the vehicle's length", fix_conf("10", {"[spacings]", "spacing1__m=4.0"}),
         fix_vehicle({4.0f, 1.5f}), {}, 140},
        {"equal sums: the higher entry wins", fix_conf("10", fix_tie_lists), fix_vehicle({4.0f, 1.5f}),
         {4.0f, 2.0f}, 140},
        {"a smaller sum beats both",
         fix_conf("10", {"[spacings]", "spacing1__m=4.5,1.5", "spacing2__m=4.0,2.0", "spacing3__m=4.2,1.6"}),
         fix_vehicle({4.0f, 1.5f}), {4.2f, 1.6f}, 30},
        {"deviation exactly at the limit", fix_conf("0.5", {"[spacings]", "spacing1__m=4.5,1.5"}),
         fix_vehicle({4.0f, 1.5f}), {4.5f, 1.5f}, 30},
        {"deviation above the limit", fix_conf("0.49", {"[spacings]", "spacing1__m=4.5,1.5"}),
         fix_vehicle({4.0f, 1.5f}), {}, 140},
        {"key found inside a longer name", fix_conf("1", {"[spacings]", "max_spacing3__m=4.0", "spacingX__m=3"}),
         fix_vehicle({3.8f}, -15.0f), {4.0f}, 20},
        {"one axle, an empty list", fix_conf("1", {"[spacings]", "spacing1__m="}), fix_vehicle({}), {}, 140},
        {"ten axles", fix_conf("1", {"[spacings]", "spacing4__m=1.3,4,1.3,1.3,5,1.3,1.3,6,1.3"}),
         fix_vehicle({1.2f, 4.1f, 1.3f, 1.35f, 5.1f, 1.3f, 1.2f, 6.2f, 1.3f}),
         {1.3f, 4, 1.3f, 1.3f, 5, 1.3f, 1.3f, 6, 1.3f},
         140},
        {"more axles than spacings + 1 is left alone", fix_conf("1", {"[spacings]", "spacing1__m=4.5"}),
         fix_with(fix_vehicle({4.0f, 1.5f}), [](TVX_Vehicle& v) { v.spacings = {4.2f}; }), {}, 140},
        {"fewer axles than spacings + 1 is left alone", fix_conf("1", {"[spacings]", "spacing1__m=4.5,1.5,1.5"}),
         fix_with(fix_vehicle({4.0f, 1.5f}), [](TVX_Vehicle& v) { v.spacings = {4.2f, 1.5f, 1.5f}; }), {}, 140},
        {"standing axles are left alone", fix_conf("1", {"[spacings]", "spacing1__m=4.5,1.5"}),
         fix_with(fix_vehicle({4.0f, 1.5f}, 0.0f), [](TVX_Vehicle& v) { v.spacings = {4.0f, 1.5f}; }), {}, 140},
        {"axles of opposite speeds are left alone", fix_conf("1", {"[spacings]", "spacing1__m=4.5"}),
         fix_with(fix_vehicle({4.0f}), [](TVX_Vehicle& v) { v.axles[1].velocity = -v.axles[0].velocity; }), {},
         140},
    };
    for (const Spacing_Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto core = fix_core();
        auto unit = fix_run(*core, fix_event({c.vehicle}), c.conf);
        const auto& event = *static_cast<TVX_Event*>(unit->data());
        ASSERT_EQ(event.detected_vehicles.size(), 1u);
        const TVX_Vehicle& after = event.detected_vehicles[0];
        EXPECT_EQ(after.subclass, c.subclass);
        if (c.fixed.empty()) {
            EXPECT_TRUE(unit->messages().empty());
            EXPECT_EQ(after.spacings, c.vehicle.spacings);
            ASSERT_EQ(after.axles.size(), c.vehicle.axles.size());
            for (size_t i = 0; i < after.axles.size(); ++i)
                EXPECT_EQ(after.axles[i].time, c.vehicle.axles[i].time);
            continue;
        }
        EXPECT_EQ(fix_messages(*unit),
                  (std::vector<Fix_Message>{
                      {8, "Vehicle " + fix_vehicle_time(c.vehicle) + " had axle spacings fixed"}}));
        EXPECT_FALSE(unit->error());
        EXPECT_EQ(after.spacings, c.fixed);
        EXPECT_EQ(after.velocity(), c.vehicle.velocity());
        const std::vector<double> t = fix_expected_times(c.vehicle, c.fixed);
        ASSERT_EQ(after.axles.size(), t.size());
        for (size_t i = 0; i < t.size(); ++i)
            EXPECT_NEAR(after.axles[i].time, t[i], 1e-3) << i;
        EXPECT_NEAR(fix_mean_time(after), fix_mean_time(c.vehicle), 1e-3);
        // The moved axles give the known spacings at the vehicle's speed.
        for (size_t i = 0; i + 1 < t.size(); ++i)
            EXPECT_NEAR((after.axles[i + 1].time - after.axles[i].time) * std::fabs(c.vehicle.velocity()) /
                            fix_scenario().rate,
                        c.fixed[i], 1e-3)
                << i;
        // The weighed list is not this core's.
        EXPECT_EQ(event.weighed_vehicles.at(0).spacings, c.vehicle.spacings);
    }
}

struct Speed_Case {
    const char* what;
    std::vector<std::string> conf;
    bool speed_fixed;
    bool spacings_fixed;
};

TEST(FixSpacingsCore, SpeedAndBothCorrections)
{
    // 13.0 m against the known 13.2 m: the speed is 1.54 % off, and the
    // largest deviation is 0.1 m, but 0.038 m after the speed correction.
    const std::vector<float> own = {4.0f, 1.3f, 6.0f, 1.7f};
    const std::vector<float> known = {4.1f, 1.3f, 6.1f, 1.7f};
    const std::string list = "spacing1__m=4.1,1.3,6.1,1.7";
    const std::vector<Speed_Case> cases = {
        {"speed beyond 1 %",
         {"[global]", "speed_correction_enabled=true", "max_speed_correction__%=1", "[spacings]", list},
         false, false},
        {"speed within 2 %",
         {"[global]", "speed_correction_enabled=true", "max_speed_correction__%=2", "[spacings]", list},
         true, false},
        {"spacings beyond 0.05 m before the speed is fixed",
         {"[global]", "spacing_correction_enabled=true", "max_spacing_correction__m=0.05", "[spacings]", list}, false,
         false},
        {"both: spacings within 0.05 m of the corrected vehicle",
         {"[global]", "speed_correction_enabled=true", "max_speed_correction__%=2", "spacing_correction_enabled=true",
          "max_spacing_correction__m=0.05", "[spacings]", list},
         true, true},
        {"both off, limits ignored",
         {"[global]", "max_speed_correction__%=x", "max_spacing_correction__m=x", "[spacings]", list}, false, false},
    };
    const TVX_Vehicle vehicle = fix_vehicle(own, -22.0f);
    const double factor = 13.2 / 13.0;
    for (const Speed_Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto core = fix_core();
        auto unit = fix_run(*core, fix_event({vehicle}), c.conf);
        const TVX_Vehicle& after = static_cast<TVX_Event*>(unit->data())->detected_vehicles.at(0);
        std::vector<Fix_Message> expected;
        if (c.speed_fixed)
            expected.push_back({8, "Vehicle " + fix_vehicle_time(vehicle) + " had speed fixed"});
        if (c.spacings_fixed)
            expected.push_back({8, "Vehicle " + fix_vehicle_time(vehicle) + " had axle spacings fixed"});
        EXPECT_EQ(fix_messages(*unit), expected);
        EXPECT_FALSE(unit->error());

        const double speed = c.speed_fixed ? -22.0 * factor : -22.0;
        EXPECT_NEAR(after.velocity(), speed, 1e-4);
        for (const TVX_Axle& a : after.axles)
            EXPECT_NEAR(a.velocity, speed / fix_scenario().rate, 1e-6);
        if (c.spacings_fixed) {
            EXPECT_EQ(after.spacings, known);
            EXPECT_NEAR(fix_mean_time(after), fix_mean_time(vehicle), 1e-3);
        } else if (c.speed_fixed) {
            // Recomputed from the unmoved axles at the new speed.
            float total = 0;
            for (size_t i = 0; i < own.size(); ++i) {
                EXPECT_NEAR(after.spacings[i], own[i] * factor, 1e-3) << i;
                total += after.spacings[i];
            }
            EXPECT_NEAR(total, 13.2, 1e-3);
            EXPECT_EQ(after.subclass, 140u);
        } else {
            EXPECT_EQ(after.spacings, own);
        }
        for (size_t i = 0; !c.spacings_fixed && i < own.size(); ++i)
            EXPECT_EQ(after.axles[i].time, vehicle.axles[i].time);
    }
}

TEST(FixSpacingsCore, SpeedWithoutMeaningfulFactorOrRateIsLeftAlone)
{
    auto core = fix_core();
    const TVX_Vehicle vehicle =
        fix_with(fix_vehicle({4.0f, 1.5f}), [](TVX_Vehicle& v) { v.spacings = {0.0f, 0.0f}; });
    auto unit = fix_run(*core, fix_event({vehicle}),
                        {"[global]", "speed_correction_enabled=true", "max_speed_correction__%=50", "[spacings]",
                         "spacing1__m=0,0", "spacing2__m=0.1,0.1"});
    EXPECT_TRUE(unit->messages().empty());
    const TVX_Vehicle& after = static_cast<TVX_Event*>(unit->data())->detected_vehicles.at(0);
    EXPECT_EQ(after.velocity(), vehicle.velocity());
    EXPECT_EQ(after.spacings, vehicle.spacings);

    // Without a sampling rate the new speed could not reach the axles.
    auto* still = fix_event({fix_vehicle({4.0f, 1.5f})});
    still->acq_data = TVX_ACQ_Data(0, 0, 0, 100, 1);
    auto no_rate = fix_run(*core, still,
                           {"[global]", "speed_correction_enabled=true", "max_speed_correction__%=50", "[spacings]",
                            "spacing1__m=4.2,1.5"});
    EXPECT_TRUE(no_rate->messages().empty());
    const TVX_Vehicle& kept = static_cast<TVX_Event*>(no_rate->data())->detected_vehicles.at(0);
    EXPECT_EQ(kept.velocity(), 20.0f);
    EXPECT_EQ(kept.spacings, (std::vector<float>{4.0f, 1.5f}));
    EXPECT_NE(kept.axles.at(0).velocity, 0.0f);
}

// The table of a two-vehicle event, written out by hand.  Sample 0 is at
// 22:13:20 UTC; the first vehicle comes 0.5 s later and gets its spacings
// fixed, the second, a standing single axle, 2 s later.
TEST(FixSpacingsCore, DiagnosticTableText)
{
    const std::string header =
        "vehicle\ttimestamp\tv_orig\tv_calc\tv_chng"
        "\tA2_orig\tA3_orig\tA4_orig\tA5_orig\tA6_orig\tA7_orig\tA8_orig"
        "\tA2_calc\tA3_calc\tA4_calc\tA5_calc\tA6_calc\tA7_calc\tA8_calc"
        "\tA2_chng\tA3_chng\tA4_chng\tA5_chng\tA6_chng\tA7_chng\tA8_chng";
    const std::string expected = header +
                                 "\n1\t221320.500\t20\t20\t0"
                                 "\t4\t1.5\t\t\t\t\t"
                                 "\t4.5\t1.5\t\t\t\t\t"
                                 "\t0.125\t0\t\t\t\t\t"
                                 "\n2\t221322.000\t0\t0\t0"
                                 "\t\t\t\t\t\t\t"
                                 "\t\t\t\t\t\t\t"
                                 "\t\t\t\t\t\t\t";
    auto core = fix_core();
    auto unit = fix_run(*core, fix_event({fix_vehicle({4.0f, 1.5f}, -20.0f, 256.0f), fix_vehicle({}, 0.0f, 1024.0f)}),
                        {"[global]", "spacing_correction_enabled=true", "max_spacing_correction__m=0.5",
                         "speed_correction_enabled=true", "max_speed_correction__%=1", "write_diags=true", "[spacings]",
                         "spacing1__m=4.5,1.5"});
    EXPECT_EQ(fix_messages(*unit),
              (std::vector<Fix_Message>{{8, "Vehicle 2023-11-14-22-13-20-500 had axle spacings fixed"}}));
    ASSERT_EQ((*unit)["save"].size(), 1u);
    const auto* text = dynamic_cast<const TVX_TXT*>((*unit)["save"][0]);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->class_name(), "txt");
    std::string joined;
    for (const std::string& line : text->object_lines())
        joined += (joined.empty() ? "" : "\n") + line;
    EXPECT_EQ(joined, expected);
    const std::string event_name = unit->data()->file_name();
    ASSERT_NE(event_name, "");
    EXPECT_EQ(text->file_name(), event_name.substr(0, event_name.rfind('.')) + ".txt");

    // Without vehicles only the header; without write_diags no table.
    auto empty = fix_run(*core, fix_event({}), {"[global]", "write_diags=true"});
    ASSERT_EQ((*empty)["save"].size(), 1u);
    joined.clear();
    for (const std::string& line : static_cast<const TVX_TXT*>((*empty)["save"][0])->object_lines())
        joined += (joined.empty() ? "" : "\n") + line;
    EXPECT_EQ(joined, header);
    EXPECT_TRUE(empty->messages().empty());
    auto none = fix_run(*core, fix_event({fix_vehicle({4.0f})}), {"[global]"});
    EXPECT_TRUE((*none)["save"].empty());
}

TEST(FixSpacingsCore, TableLineGroupsAndChanges)
{
    const TVX_Vehicle before = fix_with(fix_vehicle({0.0f, 2.0f}, 12.5f), [](TVX_Vehicle& v) { v.spacings = {0, 2}; });
    TVX_Vehicle after = before;
    after.set_velocity(25.0f, 512);
    after.spacings = {0.5f, 1.0f, 3.0f};
    // A change from 0 is written as 0; changes cover the shorter list.
    EXPECT_EQ(TVX_Fix_Spacings_Core::table_line(before, after),
              "12.5\t25\t1\t0\t2\t\t\t\t\t\t0.5\t1\t3\t\t\t\t\t0\t-0.5\t\t\t\t\t");
    TVX_Vehicle ten = fix_vehicle({1, 2, 3, 4, 5, 6, 7, 8, 9}, 10.0f);
    ten.spacings = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // More than 7 values are written whole.
    EXPECT_EQ(TVX_Fix_Spacings_Core::table_line(ten, ten),
              "10\t10\t0\t1\t2\t3\t4\t5\t6\t7\t8\t9\t1\t2\t3\t4\t5\t6\t7\t8\t9\t0\t0\t0\t0\t0\t0\t0\t0\t0");
}

struct Load_Case {
    const char* what;
    std::vector<std::string> conf;
    std::vector<std::string> classes;
    std::vector<Fix_Message> messages;
};

TEST(FixSpacingsCore, LoadFailures)
{
    const Fix_Message not_loaded{128, "Conf or vehicle classes not loaded"};
    const std::vector<Load_Case> cases = {
        {"spacing limit missing", {"[global]", "spacing_correction_enabled=true"}, small_scheme(),
         {{128, "Missing or invalid value 'global:max_spacing_correction__m in conf"}, not_loaded}},
        {"speed limit not a number", {"[global]", "speed_correction_enabled=true", "max_speed_correction__%=fast"},
         small_scheme(), {{128, "Missing or invalid value 'global:max_speed_correction__% in conf"}, not_loaded}},
        {"bad number in a list", {"[global]", "[spacings]", "spacing1__m=4.0", "spacing2__m=4.0,1.x"}, small_scheme(),
         {{128, "Missing or invalid value 'spacings:spacing2__m in conf"}, not_loaded}},
        {"no configuration", {}, small_scheme(), {not_loaded}},
        {"no classes", {"[global]"}, {}, {not_loaded}},
        {"classes that do not build", {"[global]"}, {"[subclass_10]", "number_of_axles=x"}, {not_loaded}},
    };
    for (const Load_Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto core = fix_core();
        const TVX_Vehicle vehicle = fix_vehicle({4.0f, 1.5f});
        auto unit = fix_run(*core, fix_event({vehicle}), c.conf, c.classes);
        EXPECT_EQ(fix_messages(*unit), c.messages);
        EXPECT_TRUE(unit->error());
        for (const TVU_Message& m : unit->messages())
            EXPECT_NE(m.second.first.find("TVX_Fix_Spacings_Core::"), std::string::npos);
        const auto& event = *static_cast<TVX_Event*>(unit->data());
        EXPECT_EQ(event.detected_vehicles.at(0).spacings, vehicle.spacings);

        // Units of any data get the answer while the core lacks either.
        auto other = fix_run(*core, new core_test::Claimed("acq_data"), {}, {});
        EXPECT_EQ(fix_messages(*other), std::vector<Fix_Message>{not_loaded});
    }
}

TEST(FixSpacingsCore, FlushAndKeptConfiguration)
{
    auto core = fix_core();
    auto flush = fix_run(*core, new core_test::Claimed("msg_flush_after_replay"),
                         {"[global]", "spacing_correction_enabled=true"});
    EXPECT_TRUE(flush->messages().empty());
    EXPECT_FALSE(flush->error());

    // Once configured, a unit without configuration objects runs on the
    // kept lists; a later failed load leaves the core unconfigured.
    fix_run(*core, new core_test::Claimed("acq_data"),
            fix_conf("0.5", {"[spacings]", "spacing1__m=4.5,1.5"}));
    auto unit = event_synth::make_unit(fix_event({fix_vehicle({4.0f, 1.5f})}));
    ASSERT_EQ(core->process_tvu(unit.get()), 0);
    EXPECT_EQ(static_cast<TVX_Event*>(unit->data())->detected_vehicles.at(0).spacings,
              (std::vector<float>{4.5f, 1.5f}));
    auto bad = fix_run(*core, fix_event({}), {"[global]", "spacing_correction_enabled=true"}, {});
    auto after = event_synth::make_unit(fix_event({fix_vehicle({4.0f, 1.5f})}));
    core->process_tvu(after.get());
    EXPECT_EQ(fix_messages(*after), (std::vector<Fix_Message>{{128, "Conf or vehicle classes not loaded"}}));
}

}  // namespace

}  // namespace tvx_fix_spacings_core_test
