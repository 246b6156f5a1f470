/*
 * Checks the cf calibration object in three stages: building it from a configuration's lane
 * section and global section, applying it to a vehicle's axle weights, and writing and reading its
 * binary payload at version 50 and at older versions. Helpers build configurations and vehicles,
 * turn a thrown exception into a kind-and-text string that can be compared, and compare corrected
 * weights within 1e-3. The apply tests fix the order of the work: the basic weight times the
 * factor, divided by the speed, temperature and time-of-day factors; then the first-axle-group
 * speed and percent adjustments; then the per-axle factors. A negative or non-finite result sends
 * the weights back to their state before the adjustments. The marshalling tests spell out the byte
 * layout field by field, including alignment padding, and show that the time-of-day settings are
 * not carried.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/payload_fixture.h"
#include "tvx/vehicles/tvx_cf.h"
#include "tvx/store/tvx_conf.h"
#include "tvx/objects/tvx_object_factory.h"
#include "tvx/vehicles/tvx_vehicle.h"
#include "vehicle_fixtures.h"

namespace tvx_cf_test {

namespace {

using Floats = std::vector<float>;
using Factors = std::map<unsigned, float>;

// Name of the lane section that every test configuration puts first and that every constructor
// call reads from.
const std::string lane = "lane1_dcf";
// Start of the runtime_error text for a bad table; it stops before the closing parenthesis so that
// bad_value can append the location of a refused value.
const std::string bad_table = "TVX_CF::conf(const TVX_Conf&, const std::string&";
// Text of the invalid_argument raised when a table's breakpoints cannot be interpolated, for
// example when they fall or repeat.
const std::string bad_interpolation = "vu::irregular_interpolation()";
// Text of the invalid_argument that apply raises itself when the W1 speed table yields no usable
// factor.
const std::string bad_apply = "bool TVX_CF::apply(TVX_Vehicle&) const";
// Non-finite values for tables set directly on the object, which bypasses the checks made while
// reading a configuration.
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

std::string bad_value(const std::string& where)
{
    // For example, where "lane1_dcf:cf" gives bad_table followed by ") 'lane1_dcf:cf'", the text
    // that RefusesValuesThatCannotCalibrate expects.
    return bad_table + ") '" + where + "'";
}

// The exception's kind and text, "none" when fn returns.
template <typename Fn>
std::string failure(Fn fn)
{
    // Only the three exception types below become text; any other type escapes and fails the test.
    // The kind prefix keeps an out_of_range apart from an invalid_argument whose messages look
    // alike.
    try {
        fn();
    } catch (const std::out_of_range& e) {
        return std::string("out_of_range: ") + e.what();
    } catch (const std::invalid_argument& e) {
        return std::string("invalid_argument: ") + e.what();
    } catch (const std::runtime_error& e) {
        return std::string("runtime_error: ") + e.what();
    }
    return "none";
}

// Lines of a configuration with one lane section (first) and an optional
// "global" section.
TVX_Conf lane_conf(const std::vector<std::string>& keys,
                   const std::vector<std::string>& global = {})
{
    // The lane header comes first so that the given keys belong to the lane section; the global
    // header and its keys are added only when some are given.
    std::vector<std::string> lines = {"[" + lane + "]"};
    lines.insert(lines.end(), keys.begin(), keys.end());
    if (!global.empty()) {
        lines.push_back("[global]");
        lines.insert(lines.end(), global.begin(), global.end());
    }
    // conf_of turns the lines into the configuration object that the TVX_CF constructor and conf
    // read.
    return conf_of(lines);
}

// A vehicle with the given basic axle weights (kN), axle-group string and
// speed (m/s); its corrected weights start at -1 so that apply must set them.
TVX_Vehicle vehicle_of(const Floats& basic, const std::string& groups = "", float speed = 15)
{
    TVX_Vehicle v;
    // A fixed timestamp, so that time-of-day results cannot differ from run to run.
    v.ts = Timestamp(1273149045, 250000);
    v.v = speed;
    v.axle_groups = groups;
    for (float w : basic) {
        TVX_Axle a;
        a.basic_weight = w;
        // -1 works as a sentinel: a weight still at -1 after apply shows that apply wrote nothing,
        // which the throwing cases check.
        a.corrected_weight = -1;
        v.axles.push_back(a);
    }
    return v;
}

Floats corrected(const TVX_Vehicle& v)
{
    // Corrected weights in axle order, ready to pass to expect_weights or to compare between two
    // vehicles.
    Floats w;
    for (const auto& a : v.axles)
        w.push_back(a.corrected_weight);
    return w;
}

void expect_weights(const Floats& actual, const Floats& expected)
{
    // ASSERT_EQ returns from this helper on a size mismatch, so the loop never indexes past the
    // shorter vector.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-3) << "axle " << i + 1;
}

// A object with every travelling field set, and a time-of-day table.
TVX_CF full_cf()
{
    // Each switch on and each table filled, so clone and marshalling tests touch every field. The
    // axle-factor key 4294967295 is the largest 32-bit unsigned value, which is what axle number 0
    // in a configuration becomes.
    TVX_CF cf;
    cf.factor = 1.25f;
    cf.adjust_W1 = true;
    cf.adjust_W1_percent = -2.5f;
    cf.adjust_W1_across_all_axles = true;
    cf.speed_comp_enabled = true;
    cf.speed_comp_speeds = {10, 20};
    cf.speed_comp_factors = {1.0f, 1.1f};
    cf.temp_comp_enabled = true;
    cf.temp_comp_temperatures = {-10, 0, 30};
    cf.temp_comp_factors = {0.9f, 1.0f, 1.05f};
    cf.tod_comp_enabled = true;
    // The time-of-day table is set too, although the marshalling tests show it does not travel in
    // the payload.
    cf.tod_comp_hours = {0, 12};
    cf.tod_comp_factors = {1.0f, 1.2f};
    cf.adjust_W1_speed_comp_enabled = true;
    cf.adjust_W1_speed_comp_speeds = {5};
    cf.adjust_W1_speed_comp_factors = {0.75f};
    cf.axle_factors = {{1, 1.1f}, {4294967295u, 0.5f}};
    return cf;
}

void expect_same_travelling_fields(const TVX_CF& a, const TVX_CF& b)
{
    // Compares every field except the two time-of-day tables and their switch, the ones left
    // behind when the object is marshalled.
    EXPECT_EQ(a.factor, b.factor);
    EXPECT_EQ(a.adjust_W1, b.adjust_W1);
    EXPECT_EQ(a.adjust_W1_percent, b.adjust_W1_percent);
    EXPECT_EQ(a.adjust_W1_across_all_axles, b.adjust_W1_across_all_axles);
    EXPECT_EQ(a.speed_comp_enabled, b.speed_comp_enabled);
    EXPECT_EQ(a.speed_comp_speeds, b.speed_comp_speeds);
    EXPECT_EQ(a.speed_comp_factors, b.speed_comp_factors);
    EXPECT_EQ(a.temp_comp_enabled, b.temp_comp_enabled);
    EXPECT_EQ(a.temp_comp_temperatures, b.temp_comp_temperatures);
    EXPECT_EQ(a.temp_comp_factors, b.temp_comp_factors);
    EXPECT_EQ(a.adjust_W1_speed_comp_enabled, b.adjust_W1_speed_comp_enabled);
    EXPECT_EQ(a.adjust_W1_speed_comp_speeds, b.adjust_W1_speed_comp_speeds);
    EXPECT_EQ(a.adjust_W1_speed_comp_factors, b.adjust_W1_speed_comp_factors);
    EXPECT_EQ(a.axle_factors, b.axle_factors);
}

// --- the object ------------------------------------------------------------------

TEST(CFObject, DefaultsAndFactory)
{
    // The factory builds the object from its class name; the cast confirms the concrete type.
    std::unique_ptr<TVX_Object> o(tvx_object::factory("cf"));
    auto* cf = dynamic_cast<TVX_CF*>(o.get());
    ASSERT_NE(cf, nullptr);
    EXPECT_EQ(cf->class_name(), "cf");
    EXPECT_EQ(TVX_CF::static_class_name(), "cf");
    // 50 is the payload version whose layout the marshalling tests below write and read.
    EXPECT_EQ(cf->version(), 50u);
    EXPECT_EQ(cf->factor, 1.0f);
    EXPECT_FALSE(cf->speed_comp_enabled || cf->temp_comp_enabled || cf->tod_comp_enabled ||
                 cf->adjust_W1 || cf->adjust_W1_across_all_axles ||
                 cf->adjust_W1_speed_comp_enabled);
    EXPECT_EQ(cf->adjust_W1_percent, 0.0f);
    EXPECT_TRUE(cf->speed_comp_speeds.empty() && cf->temp_comp_factors.empty() &&
                cf->tod_comp_hours.empty() && cf->adjust_W1_speed_comp_factors.empty() &&
                cf->axle_factors.empty());

    const TVX_CF full = full_cf();
    // clone copies every field, the time-of-day table included, whereas create below yields a
    // default object with factor 1.
    std::unique_ptr<TVX_Object> copy(full.clone());
    auto* c = dynamic_cast<TVX_CF*>(copy.get());
    ASSERT_NE(c, nullptr);
    expect_same_travelling_fields(*c, full);
    EXPECT_EQ(c->tod_comp_hours, full.tod_comp_hours);
    EXPECT_EQ(c->tod_comp_factors, full.tod_comp_factors);
    std::unique_ptr<TVX_Object> fresh(full.create());
    EXPECT_EQ(dynamic_cast<TVX_CF&>(*fresh).factor, 1.0f);
}

// --- reading a section -----------------------------------------------------------

TEST(CFConf, ReadsEveryKey)
{
    // The speed table and the W1 keys come from the lane section, temperature and time of day from
    // global. Spaces after commas in the lists are accepted, and an empty entry between two
    // semicolons in axle_factor is skipped.
    const TVX_CF cf(lane_conf(
        {
            "cf=0.96",
            "cf_speed_comp_enabled=TRUE",
            "cf_speed_comp_speed__m/s=10, 20,25",
            "cf_speed_comp_f=1,1.1, 1.2",
            "adjust_W1=true",
            "adjust_W1__%=7.5",
            "adjust_W1_across_all_axles=true",
            "adjust_W1_speed_comp_enabled=true",
            "adjust_W1_speed_comp_speed__m/s=5,15",
            "adjust_W1_speed_comp_f=0.9,1.05",
            "axle_factor=2,1.1;;3,0.95;2,1.2",
        },
        {
            "temp_comp_enabled=true",
            "temp_comp_temp__C=-20,0,35",
            "temp_comp_f=0.97,1,1.02",
            "tod_comp_enabled=true",
            "tod_comp_time__h=0,6,18",
            "tod_comp_f=1,1.01,0.99",
        }),
        lane);
    // "TRUE" in capitals is read as true, as is "true".
    EXPECT_EQ(cf.factor, 0.96f);
    EXPECT_TRUE(cf.speed_comp_enabled);
    EXPECT_EQ(cf.speed_comp_speeds, (Floats{10, 20, 25}));
    EXPECT_EQ(cf.speed_comp_factors, (Floats{1, 1.1f, 1.2f}));
    EXPECT_TRUE(cf.temp_comp_enabled);
    EXPECT_EQ(cf.temp_comp_temperatures, (Floats{-20, 0, 35}));
    EXPECT_EQ(cf.temp_comp_factors, (Floats{0.97f, 1, 1.02f}));
    EXPECT_TRUE(cf.tod_comp_enabled);
    EXPECT_EQ(cf.tod_comp_hours, (Floats{0, 6, 18}));
    EXPECT_EQ(cf.tod_comp_factors, (Floats{1, 1.01f, 0.99f}));
    EXPECT_TRUE(cf.adjust_W1);
    EXPECT_EQ(cf.adjust_W1_percent, 7.5f);
    EXPECT_TRUE(cf.adjust_W1_across_all_axles);
    EXPECT_TRUE(cf.adjust_W1_speed_comp_enabled);
    EXPECT_EQ(cf.adjust_W1_speed_comp_speeds, (Floats{5, 15}));
    EXPECT_EQ(cf.adjust_W1_speed_comp_factors, (Floats{0.9f, 1.05f}));
    // Zero-based axles; the later entry for an axle wins.
    EXPECT_EQ(cf.axle_factors, (Factors{{1, 1.2f}, {2, 0.95f}}));
}

TEST(CFConf, TemperatureFromGlobalUnlessTheSectionHasItsOwnSwitch)
{
    // Global temperature table used as the fallback in most of the cases below.
    const std::vector<std::string> global = {"temp_comp_enabled=true", "temp_comp_temp__C=0,20",
                                             "temp_comp_f=1,1.1"};
    struct Case {
        const char* what;
        std::vector<std::string> section;
        std::vector<std::string> global;
        bool enabled;
        Floats temperatures;
        Floats factors;
    };
    // The lane's own temp_comp_enabled key decides where the table comes from. When the key is
    // present, the section's switch and tables are read instead of global's, even if the section's
    // tables are missing; when it is absent, global is used whatever tables the section holds. An
    // empty table switches the item off.
    const std::vector<Case> cases = {
        {"global only", {}, global, true, {0, 20}, {1, 1.1f}},
        {"section's own tables",
         {"temp_comp_enabled=true", "temp_comp_temp__C=5,25,45", "temp_comp_f=1,1.2,1.3"},
         global, true, {5, 25, 45}, {1, 1.2f, 1.3f}},
        {"section switches it off", {"temp_comp_enabled=false"}, global, false, {0, 20},
         {1, 1.1f}},
        // The section's own (missing) tables are read and are empty.
        {"section switch without tables", {"temp_comp_enabled=true"}, global, false, {}, {}},
        {"section tables without a switch",
         {"temp_comp_temp__C=5,25", "temp_comp_f=1,1.2"}, global, true, {0, 20}, {1, 1.1f}},
        {"section alone", {"temp_comp_enabled=true", "temp_comp_temp__C=1", "temp_comp_f=2"},
         {}, true, {1}, {2}},
        {"global switch off", {}, {"temp_comp_enabled=false", "temp_comp_temp__C=0,20",
                                   "temp_comp_f=1,1.1"}, false, {}, {}},
        {"global tables empty", {}, {"temp_comp_enabled=true"}, false, {}, {}},
    };
    for (const Case& c : cases) {
        // cf=1 is added to every case because a section without cf fails, as the Errors test
        // shows.
        std::vector<std::string> keys = {"cf=1"};
        keys.insert(keys.end(), c.section.begin(), c.section.end());
        const TVX_CF cf(lane_conf(keys, c.global), lane);
        EXPECT_EQ(cf.temp_comp_enabled, c.enabled) << c.what;
        EXPECT_EQ(cf.temp_comp_temperatures, c.temperatures) << c.what;
        EXPECT_EQ(cf.temp_comp_factors, c.factors) << c.what;
    }
}

// Time-of-day keys in the lane section are ignored altogether, switch included; only the global
// section supplies them.
TEST(CFConf, TimeOfDayOnlyFromGlobal)
{
    const TVX_CF own(lane_conf({"cf=1", "tod_comp_enabled=true", "tod_comp_time__h=1,2",
                                "tod_comp_f=1,2"}),
                     lane);
    EXPECT_FALSE(own.tod_comp_enabled);
    EXPECT_TRUE(own.tod_comp_hours.empty());

    const TVX_CF global(lane_conf({"cf=1"}, {"tod_comp_enabled=true", "tod_comp_time__h=1,2",
                                             "tod_comp_f=1,2"}),
                        lane);
    EXPECT_TRUE(global.tod_comp_enabled);
    EXPECT_EQ(global.tod_comp_hours, (Floats{1, 2}));
}

// An item that is switched off is not read; an item switched on with an empty table is switched
// off.
TEST(CFConf, SwitchesAndTheirValues)
{
    // Switched-off items are not read; an empty table switches its item off.
    const TVX_CF off(lane_conf({"cf=1", "cf_speed_comp_enabled=false",
                                "cf_speed_comp_speed__m/s=1,2", "cf_speed_comp_f=1,1",
                                "adjust_W1=false", "adjust_W1__%=5",
                                "adjust_W1_across_all_axles=true",
                                "adjust_W1_speed_comp_enabled=true"}),
                     lane);
    // With the switch off, the speed and factor lists are not read, so they stay empty.
    EXPECT_FALSE(off.speed_comp_enabled);
    EXPECT_TRUE(off.speed_comp_speeds.empty());
    EXPECT_FALSE(off.adjust_W1);
    EXPECT_EQ(off.adjust_W1_percent, 0.0f);
    // adjust_W1_across_all_axles is read only while adjust_W1 is on, so its true here is ignored.
    EXPECT_FALSE(off.adjust_W1_across_all_axles);
    // Switched on without tables, the W1 speed compensation reads two empty tables and so switches
    // itself off.
    EXPECT_FALSE(off.adjust_W1_speed_comp_enabled);

    // A value the defaulted getters cannot read counts as absent.
    const TVX_CF odd(lane_conf({"cf=1", "adjust_W1=yes", "cf_speed_comp_enabled=1"}), lane);
    EXPECT_FALSE(odd.adjust_W1);
    EXPECT_FALSE(odd.speed_comp_enabled);
    // A percent that does not parse leaves 0 while the switch itself stays on.
    const TVX_CF pct(lane_conf({"cf=1", "adjust_W1=true", "adjust_W1__%=ten"}), lane);
    EXPECT_TRUE(pct.adjust_W1);
    EXPECT_EQ(pct.adjust_W1_percent, 0.0f);

    // Reading again: a switch that is off leaves its table and values, and
    // axle factors of other axles stay.
    TVX_CF cf(lane_conf({"cf=2", "cf_speed_comp_enabled=true", "cf_speed_comp_speed__m/s=1,2",
                         "cf_speed_comp_f=1,1.5", "adjust_W1=true", "adjust_W1__%=5",
                         "axle_factor=1,0.9;2,1.1"}),
              lane);
    // A second conf on the same object overwrites cf, and switches that are absent become false,
    // but their tables and the percent keep the earlier values. Axle factors merge by axle: key 1
    // takes the new 1.3, key 0 keeps 0.9 and key 3 is added.
    cf.conf(lane_conf({"cf=3", "axle_factor=2,1.3;4,1.05"}), lane);
    EXPECT_EQ(cf.factor, 3.0f);
    EXPECT_FALSE(cf.speed_comp_enabled);
    EXPECT_EQ(cf.speed_comp_speeds, (Floats{1, 2}));
    EXPECT_EQ(cf.speed_comp_factors, (Floats{1, 1.5f}));
    EXPECT_FALSE(cf.adjust_W1);
    EXPECT_EQ(cf.adjust_W1_percent, 5.0f);
    EXPECT_EQ(cf.axle_factors, (Factors{{0, 0.9f}, {1, 1.3f}, {3, 1.05f}}));
}

TEST(CFConf, AxleNumberZeroMatchesNoAxle)
{
    // Configured axle numbers count from 1; 0 minus 1 wraps to the largest unsigned value, a key
    // that no real axle index reaches, so apply leaves both weights at basic times factor 1.
    const TVX_CF cf(lane_conf({"cf=1", "axle_factor=0,1.5"}), lane);
    EXPECT_EQ(cf.axle_factors, (Factors{{4294967295u, 1.5f}}));
    TVX_Vehicle v = vehicle_of({60, 90}, "11");
    EXPECT_FALSE(cf.apply(v));
    expect_weights(corrected(v), {60, 90});
}

TEST(CFConf, Errors)
{
    struct Case {
        std::vector<std::string> section;
        std::vector<std::string> global;
        std::string error;
    };
    // A missing cf fails in the string getter, and an empty number or trailing letters fail in the
    // float converter. Tables of unequal length, a missing speed list among them, give the
    // bad-table runtime_error; speeds that fall or repeat fail interpolation, so breakpoints must
    // strictly rise. In axle_factor a missing factor is out_of_range, a non-number or a leading
    // space before the axle number fails the unsigned converter, and a third field is ignored.
    const std::vector<Case> cases = {
        {{}, {}, "invalid_argument: std::string TVX_Conf::getString(lane1_dcf, cf)"},
        {{"cf="}, {}, "invalid_argument: float Convert::str2float(const std::string&)"},
        {{"cf=1.0x"}, {}, "invalid_argument: float Convert::str2float(const std::string&)"},
        {{"cf=1", "cf_speed_comp_enabled=true", "cf_speed_comp_speed__m/s=10,20",
          "cf_speed_comp_f=1"},
         {}, "runtime_error: " + bad_table},
        {{"cf=1", "cf_speed_comp_enabled=true", "cf_speed_comp_f=1"},
         {}, "runtime_error: " + bad_table},
        {{"cf=1", "cf_speed_comp_enabled=true", "cf_speed_comp_speed__m/s=20,10",
          "cf_speed_comp_f=1,1"},
         {}, "invalid_argument: " + bad_interpolation},
        {{"cf=1", "cf_speed_comp_enabled=true", "cf_speed_comp_speed__m/s=10,10",
          "cf_speed_comp_f=1,1"},
         {}, "invalid_argument: " + bad_interpolation},
        {{"cf=1", "cf_speed_comp_enabled=true", "cf_speed_comp_speed__m/s=1,x",
          "cf_speed_comp_f=1,1"},
         {}, "invalid_argument: float Convert::str2float(const std::string&)"},
        {{"cf=1"}, {"temp_comp_enabled=true", "temp_comp_temp__C=0,10,20", "temp_comp_f=1,1"},
         "runtime_error: " + bad_table},
        {{"cf=1", "temp_comp_enabled=true", "temp_comp_temp__C=9,3", "temp_comp_f=1,1"}, {},
         "invalid_argument: " + bad_interpolation},
        {{"cf=1"}, {"tod_comp_enabled=true", "tod_comp_time__h=0,12", "tod_comp_f=1"},
         "runtime_error: " + bad_table},
        {{"cf=1", "adjust_W1_speed_comp_enabled=true", "adjust_W1_speed_comp_speed__m/s=3,2,1",
          "adjust_W1_speed_comp_f=1,1,1"},
         {}, "invalid_argument: " + bad_interpolation},
        {{"cf=1", "adjust_W1_speed_comp_enabled=true", "adjust_W1_speed_comp_speed__m/s=1",
          "adjust_W1_speed_comp_f="},
         {}, "runtime_error: " + bad_table},
        {{"cf=1", "axle_factor=2"}, {},
         "out_of_range: float ParseLine::getFloat(const size_t& index) const"},
        {{"cf=1", "axle_factor=x,1.1"}, {},
         "invalid_argument: unsigned Convert::str2unsigned(const std::string&)"},
        {{"cf=1", "axle_factor= 2,1.1"}, {},
         "invalid_argument: unsigned Convert::str2unsigned(const std::string&)"},
        {{"cf=1", "axle_factor=2,1,1x"}, {}, "none"},
        {{"cf=1", "axle_factor=2,a"}, {},
         "invalid_argument: float Convert::str2float(const std::string&)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failure([&] { TVX_CF cf(lane_conf(c.section, c.global), lane); }), c.error)
            << ::testing::PrintToString(c.section) << ::testing::PrintToString(c.global);
}

// A compensation factor divides the weights; values that are not finite
// would carry on into every weight.
TEST(CFConf, RefusesValuesThatCannotCalibrate)
{
    struct Case {
        std::vector<std::string> section;
        std::vector<std::string> global;
        std::string where;
    };
    // 1e39 is beyond the float range and reads as infinity. Zero and negative values are refused
    // only in compensation factor lists, since those divide the weights. The location names global
    // when the table came from the global section.
    const std::vector<Case> cases = {
        {{"cf=1e39"}, {}, "lane1_dcf:cf"},
        {{"cf=1", "cf_speed_comp_enabled=true", "cf_speed_comp_speed__m/s=10,20",
          "cf_speed_comp_f=1,0"},
         {}, "lane1_dcf:cf_speed_comp_f"},
        {{"cf=1", "cf_speed_comp_enabled=true", "cf_speed_comp_speed__m/s=10,20",
          "cf_speed_comp_f=-1,1"},
         {}, "lane1_dcf:cf_speed_comp_f"},
        {{"cf=1", "cf_speed_comp_enabled=true", "cf_speed_comp_speed__m/s=10,1e39",
          "cf_speed_comp_f=1,1"},
         {}, "lane1_dcf:cf_speed_comp_speed__m/s"},
        {{"cf=1"}, {"temp_comp_enabled=true", "temp_comp_temp__C=0", "temp_comp_f=0"},
         "global:temp_comp_f"},
        {{"cf=1", "temp_comp_enabled=true", "temp_comp_temp__C=0,1", "temp_comp_f=1,1e39"}, {},
         "lane1_dcf:temp_comp_f"},
        {{"cf=1"}, {"tod_comp_enabled=true", "tod_comp_time__h=0,12", "tod_comp_f=1,-0.5"},
         "global:tod_comp_f"},
        {{"cf=1", "adjust_W1_speed_comp_enabled=true", "adjust_W1_speed_comp_speed__m/s=1,2",
          "adjust_W1_speed_comp_f=0,1"},
         {}, "lane1_dcf:adjust_W1_speed_comp_f"},
        {{"cf=1", "adjust_W1=true", "adjust_W1__%=-1e39"}, {}, "lane1_dcf:adjust_W1__%"},
        {{"cf=1", "axle_factor=1,1e39"}, {}, "lane1_dcf:axle_factor"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failure([&] { TVX_CF cf(lane_conf(c.section, c.global), lane); }),
                  "invalid_argument: " + bad_value(c.where))
            << ::testing::PrintToString(c.section) << ::testing::PrintToString(c.global);

    // Zero and negative values are fine where nothing is divided by them.
    const TVX_CF cf(lane_conf({"cf=0", "adjust_W1=true", "adjust_W1__%=-5",
                               "axle_factor=1,0;2,-0.5", "cf_speed_comp_enabled=true",
                               "cf_speed_comp_speed__m/s=-5,0", "cf_speed_comp_f=1,1"}),
                    lane);
    // cf=0, a negative percent and negative or zero axle factors are kept as given; speeds may be
    // negative because they are breakpoints compared by magnitude, not divisors.
    EXPECT_EQ(cf.factor, 0.0f);
    EXPECT_EQ(cf.adjust_W1_percent, -5.0f);
    EXPECT_EQ(cf.axle_factors, (Factors{{0, 0.0f}, {1, -0.5f}}));
}

TEST(CFConf, AFailedSectionLeavesTheObjectAsItWas)
{
    // Starting state: factor 2, adjust_W1 on at 4 percent, and one axle factor stored under key 0.
    TVX_CF cf(lane_conf({"cf=2", "axle_factor=1,0.9", "adjust_W1=true", "adjust_W1__%=4"}),
              lane);
    // Each section would change cf and adjust_W1, and each also holds an error: a malformed
    // axle_factor entry, a factor list without speeds, or falling W1 speeds.
    const std::vector<std::vector<std::string>> failing = {
        {"cf=3", "adjust_W1=false", "axle_factor=2,1.1;x"},
        {"cf=3", "adjust_W1=false", "cf_speed_comp_enabled=true", "cf_speed_comp_f=1"},
        {"cf=3", "adjust_W1=false", "adjust_W1_speed_comp_enabled=true",
         "adjust_W1_speed_comp_speed__m/s=2,1", "adjust_W1_speed_comp_f=1,1"},
    };
    for (const auto& keys : failing) {
        EXPECT_NE(failure([&] { cf.conf(lane_conf(keys), lane); }), "none");
        // None of the new values sticks: a failed conf leaves every field as it was before the
        // call, not half updated.
        EXPECT_EQ(cf.factor, 2.0f);
        EXPECT_TRUE(cf.adjust_W1);
        EXPECT_FALSE(cf.speed_comp_enabled);
        EXPECT_FALSE(cf.adjust_W1_speed_comp_enabled);
        EXPECT_TRUE(cf.adjust_W1_speed_comp_speeds.empty());
        EXPECT_EQ(cf.axle_factors, (Factors{{0, 0.9f}}));
    }
}

// --- applying to a vehicle -------------------------------------------------------

TEST(CFApply, FactorAloneScalesEveryAxle)
{
    struct Case {
        float factor;
        Floats basic;
        Floats expected;
        bool undone;
    };
    // With only the factor set, each corrected weight is basic times factor, for example 60 * 1.1
    // = 66, and a vehicle without axles is accepted.
    const std::vector<Case> cases = {
        {1.0f, {60, 90, 0}, {60, 90, 0}, false},
        {1.1f, {60, 90}, {66, 99}, false},
        {0.5f, {}, {}, false},
        // A negative basic weight is restored to itself and marks the vehicle.
        {1.0f, {60, -5}, {60, -5}, true},
    };
    for (const Case& c : cases) {
        TVX_CF cf;
        cf.factor = c.factor;
        TVX_Vehicle v = vehicle_of(c.basic, "11");
        const uint32_t flags = v.flags;
        // apply returns false in each of these cases; TemperatureCompensation shows it returns
        // true when the temperature is missing.
        EXPECT_FALSE(cf.apply(v));
        expect_weights(corrected(v), c.expected);
        // The flags gain FLAG_CF_UNDONE only in the negative-weight case, and the basic weights
        // stay as given in each case.
        EXPECT_EQ(v.flags, c.undone ? flags | TVX_Vehicle::FLAG_CF_UNDONE : flags);
        for (size_t i = 0; i < v.axles.size(); ++i)
            EXPECT_EQ(v.axles[i].basic_weight, c.basic[i]);
    }
}

TEST(CFApply, SpeedCompensation)
{
    TVX_CF cf;
    cf.factor = 2.0f;
    cf.speed_comp_enabled = true;
    cf.speed_comp_speeds = {10, 20};
    cf.speed_comp_factors = {1.0f, 1.1f};
    // Pairs of vehicle speed and expected divisor. The speed's magnitude is used, so -15 and 15
    // both sit halfway and give 1.05. Outside 10 to 20 the end factors hold: 5 gives 1.0 and -40
    // gives 1.1. 12.5 is a quarter of the way, 1 + 0.25 * 0.1 = 1.025.
    const std::vector<std::pair<float, float>> cases = {
        {-15, 1.05f}, {15, 1.05f}, {5, 1.0f}, {10, 1.0f}, {20, 1.1f}, {25, 1.1f}, {-40, 1.1f},
        {12.5f, 1.025f},
    };
    for (const auto& [speed, divisor] : cases) {
        TVX_Vehicle v = vehicle_of({60, 90}, "11", speed);
        EXPECT_FALSE(cf.apply(v));
        // Corrected weight = basic * factor / divisor, for example 60 * 2 / 1.05.
        expect_weights(corrected(v), {120 / divisor, 180 / divisor});
    }
}

TEST(CFApply, TemperatureCompensation)
{
    TVX_CF cf;
    cf.temp_comp_enabled = true;
    cf.temp_comp_temperatures = {-10, 30};
    cf.temp_comp_factors = {0.9f, 1.1f};
    struct Case {
        float T;
        bool missing;
        float divisor;
    };
    // -273 marks a missing temperature: apply returns true and drops the term. 10 is midway and
    // gives 1.0, -30 clamps to 0.9, and 20 is three quarters of the way, 0.9 + 0.75 * 0.2 = 1.05.
    for (const Case& c : std::vector<Case>{
             {-273, true, 1}, {10, false, 1.0f}, {-30, false, 0.9f}, {20, false, 1.05f}}) {
        TVX_Vehicle v = vehicle_of({100}, "1");
        v.T = c.T;
        EXPECT_EQ(cf.apply(v), c.missing) << c.T;
        expect_weights(corrected(v), {100 / c.divisor});
    }

    // Without temperature compensation a missing temperature is no matter.
    TVX_CF plain;
    // No temperature is set here, and with temperature compensation off apply still returns false.
    TVX_Vehicle v = vehicle_of({100});
    EXPECT_FALSE(plain.apply(v));
}

TEST(CFApply, TimeOfDayCompensation)
{
    TVX_CF cf;
    cf.tod_comp_enabled = true;
    // Hours 0 and 24 with factors 1 and 2 make the divisor 1 + hour / 24, so each case shows the
    // hour that apply derives from the timestamp.
    cf.tod_comp_hours = {0, 24};
    cf.tod_comp_factors = {1, 2};
    // 2010-05-06 is day 14735 after 1970-01-01.
    const int32_t day = 14735 * 86400;
    struct Case {
        Timestamp ts;
        float hour;
    };
    // The hour is the seconds since midnight over 3600, plus the microseconds; 500000 adds 0.5 s,
    // that is 0.5 / 3600 h. Negative timestamps count from the midnight before them: -86400 -
    // 64800 = -151200 is 21600 s, or 6 h, after the midnight two days before 0.
    const std::vector<Case> cases = {
        {Timestamp(day + 13 * 3600 + 30 * 60, 0), 13.5f},
        {Timestamp(day, 0), 0.0f},
        {Timestamp(day + 6 * 3600, 500000), 6.0f + 0.5f / 3600},
        {Timestamp(0, 0), 0.0f},
        // Before 1970 the hour still counts from midnight.
        {Timestamp(-3600, 0), 23.0f},
        {Timestamp(-86400 - 18 * 3600, 0), 6.0f},
    };
    for (const Case& c : cases) {
        TVX_Vehicle v = vehicle_of({100});
        v.ts = c.ts;
        EXPECT_FALSE(cf.apply(v));
        expect_weights(corrected(v), {100 / (1 + c.hour / 24)});
    }
}

TEST(CFApply, CompensationsMultiply)
{
    TVX_CF cf;
    // Single-point tables give their one factor at any speed, temperature or hour, so every term
    // divides: 100 * 1.2 / 1.5 / 0.8 / 2 = 50 and 50 gives 25.
    cf.factor = 1.2f;
    cf.speed_comp_enabled = true;
    cf.speed_comp_speeds = {0};
    cf.speed_comp_factors = {1.5f};
    cf.temp_comp_enabled = true;
    cf.temp_comp_temperatures = {0};
    cf.temp_comp_factors = {0.8f};
    cf.tod_comp_enabled = true;
    cf.tod_comp_hours = {0};
    cf.tod_comp_factors = {2};
    TVX_Vehicle v = vehicle_of({100, 50}, "11");
    v.T = 20;
    EXPECT_FALSE(cf.apply(v));
    expect_weights(corrected(v), {100 * 1.2f / 1.5f / 0.8f / 2, 50 * 1.2f / 1.5f / 0.8f / 2});

    // A missing temperature leaves its term out and does the rest.
    v.T = -273;
    // With the temperature term left out the weights become 100 * 1.2 / 1.5 / 2 = 40 and 20, and
    // the true result reports the missing temperature.
    EXPECT_TRUE(cf.apply(v));
    expect_weights(corrected(v), {100 * 1.2f / 1.5f / 2, 50 * 1.2f / 1.5f / 2});
}

// A table that cannot be interpolated, or gives no factor to divide by,
// skips its compensation.
TEST(CFApply, BrokenCompensationTablesAreSkipped)
{
    struct Case {
        const char* what;
        Floats xs;
        Floats factors;
    };
    // Unequal lengths, falling breakpoints, and zero, negative or non-finite factors each make
    // that one compensation drop out quietly; the W1 speed table throws for the same faults
    // instead.
    const std::vector<Case> cases = {
        {"empty", {}, {}},
        {"unequal", {0, 10}, {1.5f}},
        {"falling", {10, 0}, {1.5f, 1.5f}},
        {"zero factor", {0}, {0}},
        {"negative factor", {0}, {-2}},
        {"infinite factor", {0}, {inf}},
        {"NaN factor", {0}, {nan}},
    };
    for (const Case& c : cases) {
        // Each bad table is tried in the speed, temperature and time-of-day slots in turn, with
        // the other two compensations off.
        for (int which = 0; which < 3; ++which) {
            TVX_CF cf;
            cf.factor = 3;
            bool* enabled[] = {&cf.speed_comp_enabled, &cf.temp_comp_enabled,
                               &cf.tod_comp_enabled};
            std::pair<Floats*, Floats*> tables[] = {
                {&cf.speed_comp_speeds, &cf.speed_comp_factors},
                {&cf.temp_comp_temperatures, &cf.temp_comp_factors},
                {&cf.tod_comp_hours, &cf.tod_comp_factors}};
            *enabled[which] = true;
            *tables[which].first = c.xs;
            *tables[which].second = c.factors;
            TVX_Vehicle v = vehicle_of({10, 20}, "11");
            v.T = 5;
            EXPECT_FALSE(cf.apply(v)) << c.what;
            // Only the factor 3 remains, so 10 and 20 become 30 and 60, with no flag set and a
            // false result.
            expect_weights(corrected(v), {30, 60});
            EXPECT_EQ(v.flags, 0u) << c.what;
        }
    }
}

TEST(CFApply, FirstAxleGroupAdjustment)
{
    struct Case {
        const char* what;
        Floats basic;
        std::string groups;
        float percent;
        bool across;
        Floats expected;
    };
    // With "11" and 10 percent, W1 = 60 gains 6 to reach 66, and the next group loses 6, 90 to 84.
    // A tandem first group shares its gain by weight, 30 + 30 = 60, so each gains 3. Only the
    // second group pays unless across_all_axles spreads the 6 over all later axles that the group
    // string covers, in proportion (45 and 45 each lose 3). Nothing changes when either side
    // weighs nothing, for one axle or one group, or when the first group count is 0.
    const std::vector<Case> cases = {
        {"two single axles", {60, 90}, "11", 10, false, {66, 84}},
        {"tandem first", {30, 30, 90}, "21", 10, false, {33, 33, 84}},
        {"second group only", {60, 45, 45}, "111", 10, false, {66, 39, 45}},
        {"across all axles", {60, 45, 45}, "111", 10, true, {66, 42, 42}},
        {"tandem rest", {60, 40, 50, 70}, "121", 10, false, {66, 40 * (1 - 6.0f / 90),
                                                            50 * (1 - 6.0f / 90), 70}},
        {"across, one axle in the rest", {60, 90}, "11", -10, true, {54, 96}},
        {"negative percent", {60, 90}, "11", -10, false, {54, 96}},
        {"first group weighs nothing", {0, 0, 90}, "21", 10, false, {0, 0, 90}},
        {"single first axle at 0", {0, 90}, "11", 10, false, {0, 90}},
        {"rest weighs nothing", {60, 0, 0}, "12", 10, false, {60, 0, 0}},
        {"one axle", {60}, "1", 10, false, {60}},
        {"one group", {60, 90}, "2", 10, false, {60, 90}},
        {"groups cover fewer axles", {60, 90, 30}, "11", 10, false, {66, 84, 30}},
        {"groups cover fewer axles, across", {60, 90, 30}, "11", 10, true, {66, 84, 30}},
        {"empty first group", {60, 90}, "011", 10, false, {60, 90}},
    };
    for (const Case& c : cases) {
        TVX_CF cf;
        cf.adjust_W1 = true;
        cf.adjust_W1_percent = c.percent;
        cf.adjust_W1_across_all_axles = c.across;
        TVX_Vehicle v = vehicle_of(c.basic, c.groups);
        EXPECT_FALSE(cf.apply(v)) << c.what;
        SCOPED_TRACE(c.what);
        expect_weights(corrected(v), c.expected);
        // The flags stay 0 because no weight turns negative in these cases.
        EXPECT_EQ(v.flags, 0u);
    }
}

TEST(CFApply, FirstAxleGroupSpeedAdjustmentComesFirst)
{
    TVX_CF cf;
    cf.adjust_W1_speed_comp_enabled = true;
    cf.adjust_W1_speed_comp_speeds = {10, 20};
    // The magnitude of the speed picks a factor f from this table, and W1 gains (1 / f - 1) * W1,
    // which the rest gives up as in the percent adjustment.
    cf.adjust_W1_speed_comp_factors = {1.0f, 0.8f};
    // At 20 m/s: delta = (1 / 0.8 - 1) * W1 = 15.
    TVX_Vehicle v = vehicle_of({60, 90}, "11", -20);
    EXPECT_FALSE(cf.apply(v));
    expect_weights(corrected(v), {75, 75});

    // The fixed adjustment follows on the new W1: 75 * 10 % = 7.5.
    cf.adjust_W1 = true;
    cf.adjust_W1_percent = 10;
    v = vehicle_of({60, 90}, "11", 20);
    EXPECT_FALSE(cf.apply(v));
    expect_weights(corrected(v), {82.5f, 67.5f});

    // Not for a single axle: its table is not even looked at.
    cf.adjust_W1_speed_comp_factors = {0};
    v = vehicle_of({60}, "1", 20);
    EXPECT_FALSE(cf.apply(v));
    expect_weights(corrected(v), {60});
}

TEST(CFApply, AxleFactors)
{
    struct Case {
        const char* what;
        Factors factors;
        Floats basic;
        Floats expected;
    };
    // An axle factor scales that axle's current weight and takes the gain from the other axles in
    // proportion to their weights: 90 * 1.1 = 99, so 60 loses 9. Entries act in key order on
    // weights already changed: after axle 0 gives 54 and 96, axle 1 makes 105.6 and axle 0 pays
    // the whole 9.6, leaving 44.4. With three axles, 50 * 1.5 = 75 takes 25 split evenly, 37.5
    // each.
    const std::vector<Case> cases = {
        {"second axle", {{1, 1.1f}}, {60, 90}, {51, 99}},
        {"first axle", {{0, 0.9f}}, {60, 90}, {54, 96}},
        {"both in order", {{0, 0.9f}, {1, 1.1f}}, {60, 90}, {54 - 54.0f / 54 * 9.6f, 105.6f}},
        {"three axles", {{2, 1.5f}}, {50, 50, 50}, {37.5f, 37.5f, 75}},
        {"beyond the axles", {{2, 1.5f}}, {60, 90}, {60, 90}},
        {"gross weight 0", {{0, 2}}, {0, 0}, {0, 0}},
    };
    for (const Case& c : cases) {
        TVX_CF cf;
        cf.axle_factors = c.factors;
        // The group string plays no part here because adjust_W1 is off.
        TVX_Vehicle v = vehicle_of(c.basic, "11");
        EXPECT_FALSE(cf.apply(v));
        SCOPED_TRACE(c.what);
        expect_weights(corrected(v), c.expected);
        EXPECT_EQ(v.flags, 0u);
    }
}

TEST(CFApply, NegativeWeightsUndoTheAdjustments)
{
    struct Case {
        const char* what;
        float percent;
        Factors factors;
    };
    // Each case drives some weight below zero. 200 percent of W1 = 60 is 120, more than the 90 the
    // rest holds; -150 percent takes 90 from W1 = 60; axle 0 at 3.0 wants 120 from axle 1's 90; a
    // factor of -0.5 makes axle 1 itself negative.
    const std::vector<Case> cases = {
        {"W1 takes more than the rest has", 200, {}},
        {"W1 gives more than it has", -150, {}},
        {"an axle factor takes more than the others have", 0, {{0, 3.0f}}},
        {"a negative axle factor", 0, {{1, -0.5f}}},
    };
    for (const Case& c : cases) {
        TVX_CF cf;
        cf.factor = 2;
        cf.adjust_W1 = c.percent != 0;
        cf.adjust_W1_percent = c.percent;
        cf.axle_factors = c.factors;
        TVX_Vehicle v = vehicle_of({60, 90}, "11");
        v.flags = TVX_Vehicle::FLAG_MP;
        EXPECT_FALSE(cf.apply(v));
        SCOPED_TRACE(c.what);
        // The weights go back to basic * factor, 120 and 180, not to the basic weights; apply
        // still returns false, and FLAG_MP stays beside the added FLAG_CF_UNDONE.
        expect_weights(corrected(v), {120, 180});
        EXPECT_EQ(v.flags, TVX_Vehicle::FLAG_MP | TVX_Vehicle::FLAG_CF_UNDONE);
    }
}

// --- faults of the plain reading of the rules ----------------------------------

// An axle whose fellow axles carry nothing has nobody to take its share
// from: dividing by their weight of 0 made every weight NaN (two axles) or
// changed the gross weight (one axle).
TEST(CFApplyFaults, AxleFactorWithoutWeightOnTheOtherAxles)
{
    struct Case {
        Floats basic;
        Factors factors;
        Floats expected;
    };
    // The other axles sum to 0 (a single 0, no axle at all, or 5 and -5), so the weights stay as
    // they were. In the last row axle 1 makes 99 and takes 9 from the others' 0 + 30, all of it
    // from axle 2, which leaves 21.
    const std::vector<Case> cases = {
        {{0, 90}, {{1, 1.1f}}, {0, 90}},
        {{90}, {{0, 1.1f}}, {90}},
        {{5, -5, 90}, {{2, 1.5f}}, {5, -5, 90}},
        {{0, 90, 0}, {{1, 1.1f}, {2, 2.0f}}, {0, 90, 0}},
        // An axle without weight of its own changes nothing, and the next
        // entry works as usual.
        {{0, 90, 30}, {{0, 2.0f}, {1, 1.1f}}, {0, 99, 21}},
    };
    for (const Case& c : cases) {
        TVX_CF cf;
        cf.axle_factors = c.factors;
        TVX_Vehicle v = vehicle_of(c.basic, "111");
        // The result of apply is not checked here; only unchanged, finite weights matter.
        cf.apply(v);
        SCOPED_TRACE(::testing::PrintToString(c.basic));
        expect_weights(corrected(v), c.expected);
        for (const float w : corrected(v))
            EXPECT_TRUE(std::isfinite(w));
    }
}

// An axle-group string that claims more axles than the vehicle has (it was
// not recomputed after an axle edit) would have read and written past the
// axles; the adjustment is not made then.
TEST(CFApplyFaults, StaleAxleGroupString)
{
    // "12", "21" and "111" claim three axles for a two-axle vehicle; "1A", "1 " and the last
    // string hold characters that are not digits. Each must leave the weights at basic times
    // factor 1 and set no flag.
    for (const std::string groups : {"12", "21", "111", "1A", "1 ", "2\x7f"}) {
        TVX_CF cf;
        cf.adjust_W1 = true;
        cf.adjust_W1_percent = 10;
        // across_all_axles is tried once, with "111".
        cf.adjust_W1_across_all_axles = groups == "111";
        TVX_Vehicle v = vehicle_of({60, 90}, groups);
        EXPECT_FALSE(cf.apply(v));
        expect_weights(corrected(v), {60, 90});
        EXPECT_EQ(v.flags, 0u) << groups;
    }
}

// A W1 speed table that gives no factor fails the call, which leaves the
// vehicle as it was instead of half calibrated or infinite.
TEST(CFApplyFaults, BrokenFirstAxleSpeedTableFailsCleanly)
{
    struct Case {
        const char* what;
        Floats speeds;
        Floats factors;
        float speed;
        std::string error;
    };
    // An empty, unequal or falling table fails in interpolation. A zero or NaN factor, or a NaN
    // speed, fails apply's own check instead; speed 5 clamps to the end point whose factor is 0.
    const std::vector<Case> cases = {
        {"empty", {}, {}, 15, "invalid_argument: " + bad_interpolation},
        {"unequal", {10, 20}, {1}, 15, "invalid_argument: " + bad_interpolation},
        {"falling", {20, 10}, {1, 1}, 15, "invalid_argument: " + bad_interpolation},
        {"zero factor", {10, 20}, {0, 1}, 5, "invalid_argument: " + bad_apply},
        {"NaN factor", {10}, {nan}, 5, "invalid_argument: " + bad_apply},
        {"NaN speed", {10, 20}, {1, 1}, nan, "invalid_argument: " + bad_apply},
    };
    for (const Case& c : cases) {
        TVX_CF cf;
        cf.factor = 2;
        cf.adjust_W1_speed_comp_enabled = true;
        cf.adjust_W1_speed_comp_speeds = c.speeds;
        cf.adjust_W1_speed_comp_factors = c.factors;
        // An axle factor is set too, so an apply that stopped halfway would show in the weights.
        cf.axle_factors = {{0, 0.5f}};
        TVX_Vehicle v = vehicle_of({60, 90}, "11", c.speed);
        v.flags = TVX_Vehicle::FLAG_RCN;
        EXPECT_EQ(failure([&] { cf.apply(v); }), c.error) << c.what;
        // The weights keep the -1 sentinel and FLAG_RCN stays alone, so nothing was written before
        // the throw.
        expect_weights(corrected(v), {-1, -1});
        EXPECT_EQ(v.flags, TVX_Vehicle::FLAG_RCN) << c.what;
    }
}

// A received object may carry a NaN axle factor: the weights it makes
// are not stored.
TEST(CFApplyFaults, NonFiniteAdjustmentsAreUndone)
{
    TVX_CF cf;
    // The NaN factor turns axle 1 and the share taken from axle 0 into NaN, so both weights return
    // to basic times factor 1 and only FLAG_CF_UNDONE is set.
    cf.axle_factors = {{1, nan}};
    TVX_Vehicle v = vehicle_of({60, 90}, "11");
    cf.apply(v);
    expect_weights(corrected(v), {60, 90});
    EXPECT_EQ(v.flags, TVX_Vehicle::FLAG_CF_UNDONE);
}

// --- marshalling -----------------------------------------------------------------

// The payload of full_cf() as version 50 writes it from offset 0.
fixture::Builder full_payload(std::vector<size_t>& padding)
{
    // The builder appends values in order. After each one-byte switch, pad fills up to the next
    // multiple of four so that the following four-byte value is aligned, and each padding offset
    // is recorded for expect_bytes.
    fixture::Builder b;
    // factor, then the adjust_W1 switch.
    b.f32(1.25f).u8(1);
    for (size_t i = 0; i < 3; ++i)
        padding.push_back(b.size() + i);
    // adjust_W1_percent, then the across_all_axles switch and the speed_comp_enabled switch side
    // by side.
    b.pad(3).f32(-2.5f).u8(1).u8(1);
    padding.push_back(b.size());
    padding.push_back(b.size() + 1);
    // Each list is a u32 count followed by its floats: speeds 10 and 20, then factors 1.0 and 1.1.
    b.pad(2).u32(2).f32(10).f32(20).u32(2).f32(1.0f).f32(1.1f);
    // temp_comp_enabled; no time-of-day field appears anywhere in the layout.
    b.u8(1);
    for (size_t i = 0; i < 3; ++i)
        padding.push_back(b.size() + i);
    b.pad(3).u32(3).f32(-10).f32(0).f32(30).u32(3).f32(0.9f).f32(1.0f).f32(1.05f);
    // adjust_W1_speed_comp_enabled, then its one-entry speed list and factor list.
    b.u8(1);
    for (size_t i = 0; i < 3; ++i)
        padding.push_back(b.size() + i);
    b.pad(3).u32(1).f32(5).u32(1).f32(0.75f);
    // Axle factors: count 2, then key and factor pairs in key order, so 1 comes before 4294967295.
    b.u32(2).u32(1).f32(1.1f).u32(4294967295u).f32(0.5f);
    return b;
}

TEST(CFMarshal, WritesTheVersion50Payload)
{
    std::vector<size_t> padding;
    const fixture::Builder expected = full_payload(padding);
    fixture::expect_bytes(fixture::payload_of(full_cf()), expected.bytes(), padding);

    // A default object: factor 1, three switches off and four empty lists
    // between them, no axle factors.
    padding.clear();
    fixture::Builder d;
    // Offsets: factor 0 to 3, switch 4, pad 5 to 7, percent 8 to 11, switches 12 and 13, pad 14
    // and 15, two empty lists 16 to 23, switch 24, pad 25 to 27, lists 28 to 35, switch 36, pad 37
    // to 39, lists 40 to 47, axle-factor count 48 to 51.
    d.f32(1.0f).u8(0).pad(3).f32(0).u8(0).u8(0).pad(2).u32(0).u32(0).u8(0).pad(3).u32(0).u32(0);
    d.u8(0).pad(3).u32(0).u32(0).u32(0);
    fixture::expect_bytes(fixture::payload_of(TVX_CF()), d.bytes(),
                          {5, 6, 7, 14, 15, 25, 26, 27, 37, 38, 39});
}

TEST(CFMarshal, ReadsTheVersion50PayloadAndKeepsItsTimeOfDay)
{
    std::vector<size_t> padding;
    // framed wraps the payload in the form that version 42 and later read; read_as builds a fresh
    // object through the factory and reads it at version 50.
    const fixture::Bytes framed = fixture::framed(full_payload(padding).bytes());
    auto cf = fixture::read_as<TVX_CF>("cf", framed, 50);
    ASSERT_NE(cf, nullptr);
    TVX_CF expected = full_cf();
    expect_same_travelling_fields(*cf, expected);
    // The fresh object gets no time-of-day table, since none travels.
    EXPECT_FALSE(cf->tod_comp_enabled);
    EXPECT_TRUE(cf->tod_comp_hours.empty());

    // Into an object with a time-of-day table of its own: that stays.
    TVX_CF own;
    own.tod_comp_enabled = true;
    own.tod_comp_hours = {3};
    own.tod_comp_factors = {1.5f};
    TVX_InputCDR in = fixture::input_of(framed);
    // Reading into an existing object overwrites every field that travels but keeps that object's
    // own time-of-day switch and tables.
    own.demarshal_framed(in, 50, false);
    ASSERT_TRUE(in.good_bit());
    expect_same_travelling_fields(own, expected);
    EXPECT_TRUE(own.tod_comp_enabled);
    EXPECT_EQ(own.tod_comp_hours, (Floats{3}));
    EXPECT_EQ(own.tod_comp_factors, (Floats{1.5f}));
}

TEST(CFMarshal, RoundTrip)
{
    TVX_CF source = full_cf();
    // Writes the object and reads it back into a new one; the time-of-day switch stays false there
    // because it is not carried.
    auto back = fixture::round_trip(source);
    ASSERT_NE(back, nullptr);
    expect_same_travelling_fields(*back, source);
    EXPECT_FALSE(back->tod_comp_enabled);

    // Conf-read objects travel too, and weigh the same on the other side
    // (apart from the time of day).
    const TVX_CF read(lane_conf({"cf=0.9", "cf_speed_comp_enabled=true",
                                 "cf_speed_comp_speed__m/s=10,30", "cf_speed_comp_f=0.95,1.05",
                                 "adjust_W1=true", "adjust_W1__%=3", "axle_factor=3,1.02"},
                                {"temp_comp_enabled=true", "temp_comp_temp__C=0,40",
                                 "temp_comp_f=0.98,1.03"}),
                      lane);
    auto copy = fixture::round_trip(read);
    ASSERT_NE(copy, nullptr);
    expect_same_travelling_fields(*copy, read);
    // Group "12" covers all three axles, and T = 17 lies inside the 0 to 40 table.
    TVX_Vehicle a = vehicle_of({40, 60, 70}, "12", 22);
    a.T = 17;
    TVX_Vehicle b = a;
    // The read object has no time-of-day compensation, since the global section holds none, so the
    // copy loses nothing that affects the weights.
    EXPECT_EQ(read.apply(a), copy->apply(b));
    EXPECT_EQ(corrected(a), corrected(b));
}

// Old senders: version 9 knew only the factor and the W1 adjustment,
// version 10 to 22 had no axle factors, and before 42 nothing was framed.
TEST(CFMarshal, OldVersions)
{
    fixture::Builder v9;
    // Version 9 layout: factor, adjust_W1, pad, percent, and the across flag as 0.
    v9.f32(0.8f).u8(1).pad(3).f32(12.5f).u8(0);
    fixture::Builder v10 = v9;
    // Version 10 adds the speed table (switch on, pad 2, speed 7, factor 1.2), a temperature
    // switch sent off with two empty lists, and the W1 speed table with speeds 1 and 2.
    v10.u8(1).pad(2).u32(1).f32(7).u32(1).f32(1.2f).u8(0).pad(3).u32(0).u32(0);
    v10.u8(1).pad(3).u32(2).f32(1).f32(2).u32(2).f32(0.5f).f32(0.6f);
    fixture::Builder v23 = v10;
    // Version 23 adds one axle factor, 0.97 under key 3.
    v23.u32(1).u32(3).f32(0.97f);

    struct Case {
        unsigned version;
        fixture::Bytes payload;
        bool has_tables;
        bool has_axle_factors;
    };
    // Each range is tried at its lower and upper end where they differ, so a boundary that moved
    // would fail a case.
    const std::vector<Case> cases = {
        {1, v9.bytes(), false, false},
        {9, v9.bytes(), false, false},
        {10, v10.bytes(), true, false},
        {22, v10.bytes(), true, false},
        {23, v23.bytes(), true, true},
        {41, v23.bytes(), true, true},
        {42, fixture::framed(v23.bytes()), true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        auto fresh = fixture::read_as<TVX_CF>("cf", c.payload, c.version);
        ASSERT_NE(fresh, nullptr);

        // Read into a full object: what the sender lacked is reset.
        TVX_CF cf = full_cf();
        TVX_InputCDR in = fixture::input_of(c.payload);
        cf.demarshal_framed(in, c.version, false);
        ASSERT_TRUE(in.good_bit());
        // A length of 0 shows the reader took the whole payload, no more and no less.
        EXPECT_EQ(in.length(), 0u);
        // Fields the sender lacked are reset, not kept from full_cf(); temperature is off in every
        // case because version 10 sends it switched off.
        for (const TVX_CF* o : std::vector<const TVX_CF*>{fresh.get(), &cf}) {
            EXPECT_EQ(o->factor, 0.8f);
            EXPECT_TRUE(o->adjust_W1);
            EXPECT_EQ(o->adjust_W1_percent, 12.5f);
            EXPECT_FALSE(o->adjust_W1_across_all_axles);
            EXPECT_EQ(o->speed_comp_enabled, c.has_tables);
            EXPECT_EQ(o->speed_comp_speeds, (c.has_tables ? Floats{7} : Floats{}));
            EXPECT_EQ(o->speed_comp_factors, (c.has_tables ? Floats{1.2f} : Floats{}));
            EXPECT_FALSE(o->temp_comp_enabled);
            EXPECT_TRUE(o->temp_comp_temperatures.empty() && o->temp_comp_factors.empty());
            EXPECT_EQ(o->adjust_W1_speed_comp_enabled, c.has_tables);
            EXPECT_EQ(o->adjust_W1_speed_comp_speeds,
                      (c.has_tables ? Floats{1, 2} : Floats{}));
            EXPECT_EQ(o->adjust_W1_speed_comp_factors,
                      (c.has_tables ? Floats{0.5f, 0.6f} : Floats{}));
            EXPECT_EQ(o->axle_factors, (c.has_axle_factors ? Factors{{3, 0.97f}} : Factors{}));
        }
        // The time-of-day settings from full_cf() survive every version.
        EXPECT_TRUE(cf.tod_comp_enabled);
        EXPECT_EQ(cf.tod_comp_hours, full_cf().tod_comp_hours);
    }
}

TEST(CFMarshal, DamagedPayloads)
{
    // A count beyond the limit.
    fixture::Builder big;
    // The speed switch is on and the payload ends at a count far larger than anything that
    // follows, which demarshal refuses with a runtime_error.
    big.f32(1).u8(0).pad(3).f32(0).u8(0).u8(1).pad(2).u32(16777217u);
    TVX_CF cf;
    TVX_InputCDR in = fixture::input_of(big.bytes());
    EXPECT_EQ(failure([&] { cf.demarshal(in, 50, false); }),
              "runtime_error: Demarshalled length exceeds limit");

    // A count larger than what follows, and a payload cut short: the stream
    // goes bad without reading past its end.
    fixture::Builder long_count;
    // Count 1000 with a single float behind it.
    long_count.f32(1).u8(0).pad(3).f32(0).u8(0).u8(1).pad(2).u32(1000).f32(1);
    std::vector<size_t> padding;
    const fixture::Bytes full = full_payload(padding).bytes();
    // Besides the long count, the full payload is cut by its last 6 bytes, which ends inside the
    // final axle-factor key, and cut to its first 9 bytes, which ends inside adjust_W1_percent.
    for (const fixture::Bytes& bytes :
         {long_count.bytes(), fixture::Bytes(full.begin(), full.end() - 6),
          fixture::Bytes(full.begin(), full.begin() + 9)}) {
        TVX_CF target;
        TVX_InputCDR cut = fixture::input_of(bytes);
        const std::string outcome = failure([&] { target.demarshal(cut, 50, false); });
        // Either outcome, a throw or a quiet return, is accepted, but the stream must report
        // itself bad afterwards.
        EXPECT_TRUE(outcome == "none" ||
                    outcome == "runtime_error: Invalid ACE_Message_Block contents")
            << outcome;
        EXPECT_FALSE(cut.good_bit());
    }
}

}  // namespace

}  // namespace tvx_cf_test
