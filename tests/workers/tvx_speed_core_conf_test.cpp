// The "speed" configuration and the core's unit entry: each row of the
// first table is a configuration file with the messages, result, configured
// state and stored sets it must give; each row of the second is a unit of
// work (after some earlier ones) with the messages it must receive.

#include <gtest/gtest.h>

#include <cfloat>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/core_test.h"
#include "support/event_synth_layout.h"
#include "tvx/signals/tvx_acq_data.h"
#include "tvx/events/tvx_event.h"
#include "tvx/transport/tvx_msg_engine.h"
#include "workers/tvx_speed_core.h"

namespace tvx_speed_core_conf_test {

namespace {

using Lines = std::vector<std::string>;

// An expected message: priority and text only, because the origin is checked separately in the
// loop. The defaulted == and the printer below let gtest compare whole vectors and show both
// fields on a failure.
struct Message {
    unsigned priority;
    std::string text;
    bool operator==(const Message&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Message& m) { return os << m.priority << " \"" << m.text << '"'; }

// A priority-128 rejection. `what` is "section:key", for example "global:max_speed__m/s". The
// cases show that after such a message no later section is read.
Message missing(const std::string& what) { return {128, "Missing or invalid value '" + what + "' in conf"}; }
// A priority-16 notice. The set is still stored, with its envelope subtraction switched off.
Message no_envelope(const std::string& what)
{
    return {16, "Missing or invalid value '" + what + "' in conf, will not subtract envelope"};
}
// `smp` is the upper-case name ("SMP1" or "SMP2"), unlike the lower-case key prefixes. The set is
// still stored, with that sensor's filter off.
Message no_filter(const std::string& smp)
{
    return {16, "At least one missing or invalid value in conf, will not use advanced filter for " + smp};
}
// One rejection names both trigger keys of a sensor, because either level alone is enough.
Message triggers(const std::string& section, const std::string& smp)
{
    return {128, "Missing or invalid value '" + section + ":" + smp + "_trigger_above__V' or '" + section + ":" + smp +
                     "_trigger_below__V' in conf"};
}

// `a` is taken by value, so chains such as global() + set(...) + Lines{...} never change their
// operands.
Lines operator+(Lines a, const Lines& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// `lines` without the lines that set `key`.
Lines without(Lines lines, const std::string& key)
{
    // rfind(key + "=", 0) == 0 is a prefix test, so only lines that set exactly `key` are removed.
    // For example, "smp1_x__m" removes "smp1_x__m=0" but not "smp1_x__m2=...". Every such line
    // goes, including overrides that extras appended later.
    std::erase_if(lines, [&](const std::string& l) { return l.rfind(key + "=", 0) == 0; });
    return lines;
}

// The two keys every configuration must have. Without max_speed__m/s, the load stops before any
// set is read.
Lines global(const Lines& extra = {}) { return Lines{"[global]", "max_speed__m/s=40", "min_speed__m/s=2"} + extra; }

// Vehicle mode with its two required keys.
Lines vehicle(const Lines& extra = {})
{
    // The extras come after the [vehicle_mode] header, so they land in that section and can
    // override xL__m or xR__m.
    return global({"vehicle_mode_enabled=true"}) + Lines{"[vehicle_mode]", "xL__m=-2", "xR__m=4.5"} + extra;
}

// A complete analogue set, `extra` after its keys (later lines win).
Lines set(const std::string& section, const Lines& extra = {})
{
    // Channels 1 and 2 are expected back as 0 and 1, so stored channels are the configured number
    // minus one. Only trigger_above levels are given, which is enough for an analogue set. Extras
    // after them override, because a later line wins.
    return Lines{"[" + section + "]",  "smp1_ch=1", "smp2_ch=2", "smp1_x__m=0", "smp2_x__m=3",
                 "smp1_trigger_above__V=0.5", "smp2_trigger_above__V=0.25"} +
           extra;
}

// The advanced-filter keys of sensor `smp` ("smp1" or "smp2"), with extras.
Lines filter(const std::string& smp, const Lines& extra = {})
{
    // expected_speed__m/s is shared by both sensors. Removing it therefore turns off every filter
    // in the set.
    return Lines{smp + "_advanced_filter=true", "expected_speed__m/s=10", smp + "_average1__m=1",
                 smp + "_average2__m=4"} +
           extra;
}

// lane index -> set index -> (SMP1 channels, SMP2 channels)
using Sets = std::map<unsigned, std::map<unsigned, std::array<std::vector<unsigned>, 2>>>;

// This reduces the stored parameters to their channel lists, so the tables can compare sets as
// plain data.
Sets sets_of(const TVX_Speed_Core& core)
{
    Sets s;
    for (const auto& [lane, sets] : core.params())
        for (const auto& [index, p] : sets)
            s[lane][index] = p.ch;
    return s;
}

// The function-local static gives callers something to read after the failure has been reported,
// so a missing set does not also crash the test.
const TVX_Speed_Core_Parameters& first(const TVX_Speed_Core& core)
{
    static const TVX_Speed_Core_Parameters none;
    if (core.params().empty() || core.params().begin()->second.empty()) {
        ADD_FAILURE() << "no set stored";
        return none;
    }
    return core.params().begin()->second.begin()->second;
}

// UINT32_MAX. It is what number 0 becomes when a lane, set or channel number is turned into an
// index by subtracting one in unsigned arithmetic.
constexpr unsigned none = 4294967295u;
// What set("lane1_speed1") stores: lane index 0, set index 0, SMP1 on channel index 0 and SMP2 on
// channel index 1.
const Sets one = {{0, {{0, {{{0}, {1}}}}}}};

using Check = std::function<void(const TVX_Speed_Core&)>;

// The messages are expected in order and in full. `sets` is what sets_of must return afterwards,
// and `check`, when set, inspects the remaining parameters.
struct Case {
    const char* what;
    Lines lines;
    std::vector<Message> messages;
    Sets sets;
    Check check = nullptr;
};

TEST(SpeedCoreConf, Table)
{
    const std::vector<Case> cases = {
        {"global only: the defaults", global(), {}, {},
         [](const TVX_Speed_Core& c) {
             EXPECT_EQ(c.speed_limit_high(), 40.0f);
             EXPECT_EQ(c.speed_limit_low(), 2.0f);
             EXPECT_FALSE(c.positive_speeds_only());
             EXPECT_FALSE(c.without_diags());
             EXPECT_FALSE(c.acceleration_mode());
             EXPECT_FALSE(c.vehicle_mode());
         }},
        {"speeds are not compared", {"[global]", "max_speed__m/s=-1", "min_speed__m/s=5e1"}, {}, {},
         [](const TVX_Speed_Core& c) {
             // The two limits are stored as given, even with the maximum below the minimum,
             // because the load does not compare them.
             EXPECT_EQ(c.speed_limit_high(), -1.0f);
             EXPECT_EQ(c.speed_limit_low(), 50.0f);
         }},
        {"global booleans in any case",
         global({"prevent_negative_speeds=TRUE", "no_diags=True", "acceleration_mode_enabled=tRUE"}), {}, {},
         [](const TVX_Speed_Core& c) {
             EXPECT_TRUE(c.positive_speeds_only());
             EXPECT_TRUE(c.without_diags());
             EXPECT_TRUE(c.acceleration_mode());
             EXPECT_FALSE(c.vehicle_mode());
         }},
        {"booleans that are not booleans take their default; vehicle_mode is then not read",
         global({"prevent_negative_speeds=yes", "no_diags=1", "acceleration_mode_enabled=on",
                 "vehicle_mode_enabled=yes"}) +
             Lines{"[vehicle_mode]", "xR__m=x", "moving_average_points=2"},
         {}, {},
         [](const TVX_Speed_Core& c) {
             // Values other than true in some case fall back to false silently. Because
             // vehicle_mode_enabled fell back, the bad xR__m and the even moving_average_points in
             // [vehicle_mode] give no message.
             EXPECT_FALSE(c.positive_speeds_only());
             EXPECT_FALSE(c.without_diags());
             EXPECT_FALSE(c.acceleration_mode());
             EXPECT_FALSE(c.vehicle_mode());
             // The even moving_average_points=2 would be refused if read, so a width of 0 shows
             // that [vehicle_mode] was skipped.
             EXPECT_EQ(c.moving_average_width(), 0u);
         }},
        {"no max_speed, sets not reached", Lines{"[global]", "min_speed__m/s=2"} + set("lane1_speed1"),
         {missing("global:max_speed__m/s")}, {}},
        {"min_speed not a number", {"[global]", "max_speed__m/s=40", "min_speed__m/s=2 m/s"},
         {missing("global:min_speed__m/s")}, {}},

        // Vehicle mode settings.
        {"vehicle mode without xL", without(vehicle(), "xL__m"), {missing("vehicle_mode:xL__m")}, {}},
        {"vehicle mode with xR not a number", vehicle({"xR__m=right"}), {missing("vehicle_mode:xR__m")}, {}},
        {"vehicle mode defaults", vehicle({"speed_error_average_points=4"}), {}, {},
         [](const TVX_Speed_Core& c) {
             EXPECT_TRUE(c.vehicle_mode());
             EXPECT_EQ(c.window_left(), -2.0f);
             EXPECT_EQ(c.window_right(), 4.5f);
             // With correction off, speed_error_average_points=4 is not checked, even though the
             // same value is refused as even when correction is on.
             EXPECT_FALSE(c.corrects_speed_errors());
             EXPECT_EQ(c.moving_average_width(), 0u);
             EXPECT_FALSE(c.writes_diags());
         }},
        {"correction on, deviation missing", vehicle({"speed_error_correction_enabled=true",
                                                      "speed_error_average_points=3"}),
         {missing("vehicle_mode:speed_error_max_deviation__%")}, {}},
        {"correction on, average points missing",
         vehicle({"speed_error_correction_enabled=true", "speed_error_max_deviation__%=20"}),
         {missing("vehicle_mode:speed_error_average_points")}, {}},
        {"correction on, 0 points",
         vehicle({"speed_error_correction_enabled=TRUE", "speed_error_max_deviation__%=20",
                  "speed_error_average_points=0", "moving_average_points=5", "write_diags=true"}),
         {}, {},
         [](const TVX_Speed_Core& c) {
             EXPECT_TRUE(c.corrects_speed_errors());
             // Zero average points pass the odd-number check, while 4 is refused as even.
             EXPECT_EQ(c.speed_error_deviation(), 20u);
             EXPECT_EQ(c.speed_error_points(), 0u);
             EXPECT_EQ(c.moving_average_width(), 5u);
             EXPECT_TRUE(c.writes_diags());
         }},
        {"correction on, 3 points",
         vehicle({"speed_error_correction_enabled=true", "speed_error_max_deviation__%=20",
                  "speed_error_average_points=3"}),
         {}, {}, [](const TVX_Speed_Core& c) { EXPECT_EQ(c.speed_error_points(), 3u); }},
        {"correction on, 4 points",
         vehicle({"speed_error_correction_enabled=true", "speed_error_max_deviation__%=20",
                  "speed_error_average_points=4"}),
         {{128, "Invalid value 'vehicle_mode:speed_error_average_points' in conf, must be odd"}}, {}},
        {"correction switch not a boolean", vehicle({"speed_error_correction_enabled=yes"}), {}, {},
         [](const TVX_Speed_Core& c) { EXPECT_FALSE(c.corrects_speed_errors()); }},
        {"moving_average_points not a number", vehicle({"moving_average_points=abc", "write_diags=yes"}), {}, {},
         [](const TVX_Speed_Core& c) {
             // An unreadable moving_average_points defaults to 0 without a message, and
             // write_diags=yes falls back to false.
             EXPECT_EQ(c.moving_average_width(), 0u);
             EXPECT_FALSE(c.writes_diags());
         }},
        {"moving_average_points even", vehicle({"moving_average_points=2"}),
         {{128, "Invalid value 'vehicle_mode:moving_average_points' in conf, must be odd"}}, {}},

        // Which sections are sets, and where they are stored.
        {"two sets of a lane; other names ignored unread",
         global() + set("lane1_speed1") + set("lane1_speed2", {"smp1_ch=3", "smp2_ch=4"}) +
             Lines{"[lane12_speed1]", "[Lane1_speed1]", "[lane1_speedA]", "[lane1_speed1x]"},
         {}, {{0, {{0, {{{0}, {1}}}}, {1, {{{2}, {3}}}}}}}},
        {"lanes and sets ordered by number, not by name",
         global() + set("lane2_speed10", {"smp1_ch=7"}) + set("lane2_speed2", {"smp1_ch=5"}) +
             set("lane3_speed1"),
         {}, {{1, {{1, {{{4}, {1}}}}, {9, {{{6}, {1}}}}}}, {2, {{0, {{{0}, {1}}}}}}}},
        {"leading zeros: the later name replaces",
         global() + set("lane1_speed02", {"smp1_ch=5"}) + set("lane1_speed2", {"smp1_ch=6"}), {},
         {{0, {{1, {{{5}, {1}}}}}}}},
        {"number 0 gives index 4294967295", global() + set("lane0_speed0", {"smp1_ch=0, 2"}), {},
         {{none, {{none, {{{none, 1}, {1}}}}}}}},
        {"a set number beyond 32 bits", global() + set("lane1_speed4294967296"),
         {{128, "Invalid value 'lane1_speed4294967296' in conf"}}, {}},
        {"enabled=no keeps the set", global() + set("lane1_speed1", {"enabled=no"}), {}, one,
         [](const TVX_Speed_Core& c) { EXPECT_TRUE(first(c).enabled); }},
        {"enabled=false skips the section unread", global() + Lines{"[lane1_speed1]", "enabled=FALSE"}, {}, {}},
        {"sets before a rejection stay", global() + set("lane1_speed1") + without(set("lane1_speed2"), "smp2_ch"),
         {missing("lane1_speed2:smp2_ch")}, one},

        // Channels and positions.
        {"channel lists split at commas and blanks",
         global() + set("lane1_speed1", {"smp1_ch=1, 3", "smp2_ch=2 ,,  4,5"}), {}, {{0, {{0, {{{0, 2}, {1, 3, 4}}}}}}}},
        {"an empty channel list", global() + set("lane1_speed1", {"smp1_ch="}), {}, {{0, {{0, {{{}, {1}}}}}}}},
        {"a channel that is not a number", global() + set("lane1_speed1", {"smp1_ch=1,x"}),
         {missing("lane1_speed1:smp1_ch")}, {}},
        {"a negative channel", global() + set("lane1_speed1", {"smp2_ch=-1"}), {missing("lane1_speed1:smp2_ch")}, {}},
        {"smp1_x missing", global() + without(set("lane1_speed1"), "smp1_x__m"), {missing("lane1_speed1:smp1_x__m")},
         {}},
        {"smp2_x not a number", global() + set("lane1_speed1", {"smp2_x__m=3m"}),
         {missing("lane1_speed1:smp2_x__m")}, {}},
        {"positions, factor and averages", global() + set("lane1_speed1", {"smp1_x__m=3", "smp2_x__m=-0.5",
                                                                            "factor=1.25", "smp1_moving_average__s=0.5",
                                                                            "smp2_moving_average__s=x"}),
         {}, one,
         [](const TVX_Speed_Core& c) {
             // The positions keep their order and sign, so SMP2 may lie before SMP1. An unreadable
             // smp2_moving_average__s becomes 0 without a message.
             const TVX_Speed_Core_Parameters& p = first(c);
             EXPECT_EQ(p.x, (std::array<float, 2>{3.0f, -0.5f}));
             EXPECT_EQ(p.factor, 1.25f);
             EXPECT_FALSE(p.digital);
             EXPECT_EQ(p.moving_average, (std::array<float, 2>{0.5f, 0.0f}));
             EXPECT_EQ(p.subtract_envelope, (std::array<float, 2>{0.0f, 0.0f}));
             EXPECT_EQ(p.advanced_filter, (std::array<bool, 2>{false, false}));
         }},
        {"factor not a number", global() + set("lane1_speed1", {"factor=x"}), {}, one,
         [](const TVX_Speed_Core& c) { EXPECT_EQ(first(c).factor, 1.0f); }},

        // Triggers.
        {"a digital set needs no triggers",
         global() + Lines{"[lane1_speed1]", "smp1_ch=1", "smp2_ch=2", "smp1_x__m=0", "smp2_x__m=3", "digital=true",
                          "smp1_advanced_filter=true"},
         {}, one,
         [](const TVX_Speed_Core& c) {
             const TVX_Speed_Core_Parameters& p = first(c);
             EXPECT_TRUE(p.digital);
             // A digital set gets FLT_MAX as its upper level, and its advanced filter stays off
             // even though smp1_advanced_filter=true.
             EXPECT_EQ(p.trigger_above[0], FLT_MAX);
             EXPECT_FALSE(p.advanced_filter[0]);
         }},
        {"digital not a boolean is analogue", without(global() + set("lane1_speed1", {"digital=1"}),
                                                      "smp1_trigger_above__V"),
         {triggers("lane1_speed1", "smp1")}, {}},
        {"one level per sensor", global() + set("lane1_speed1", {"smp2_trigger_below__V=-0.75"}), {}, one,
         [](const TVX_Speed_Core& c) {
             const TVX_Speed_Core_Parameters& p = first(c);
             // A level that was not given stays at ±FLT_MAX, so one level per sensor is enough to
             // pass the trigger check.
             EXPECT_EQ(p.trigger_above, (std::array<float, 2>{0.5f, 0.25f}));
             EXPECT_EQ(p.trigger_below, (std::array<float, 2>{-FLT_MAX, -0.75f}));
         }},
        {"SMP1 without levels", without(global() + set("lane1_speed1"), "smp1_trigger_above__V"),
         {triggers("lane1_speed1", "smp1")}, {}},
        {"SMP2 with unreadable levels", global() + set("lane1_speed1", {"smp2_trigger_above__V=high",
                                                                        "smp2_trigger_below__V=low"}),
         {triggers("lane1_speed1", "smp2")}, {}},
        {"SMP1 is checked first",
         without(without(global() + set("lane1_speed1"), "smp1_trigger_above__V"), "smp2_trigger_above__V"),
         {triggers("lane1_speed1", "smp1")}, {}},

        // Envelope.
        {"envelope with a lower level", global() + set("lane1_speed1", {"smp1_subtract_envelope=TRUE",
                                                                        "smp1_trigger_below__V=-1",
                                                                        "smp2_subtract_envelope=yes"}),
         {}, one,
         [](const TVX_Speed_Core& c) {
             // The flags are stored as floats, 1.0 for on. SMP2's "yes" is not a boolean, so it
             // stays 0.
             EXPECT_EQ(first(c).subtract_envelope, (std::array<float, 2>{1.0f, 0.0f}));
         }},
        {"envelope false without a lower level still gives the notice",
         global() + set("lane2_speed3", {"smp2_subtract_envelope=false"}),
         {no_envelope("lane2_speed3:smp2_trigger_below__V")}, {{1, {{2, {{{0}, {1}}}}}}}},
        {"envelope on without a lower level is switched off",
         global() + set("lane1_speed1", {"smp1_subtract_envelope=true", "smp2_subtract_envelope=true",
                                         "smp1_trigger_below__V=x"}),
         {no_envelope("lane1_speed1:smp1_trigger_below__V"), no_envelope("lane1_speed1:smp2_trigger_below__V")}, one,
         [](const TVX_Speed_Core& c) {
             // Both sensors lose the subtraction, each with its own notice. An unreadable lower
             // level counts as missing.
             EXPECT_EQ(first(c).subtract_envelope, (std::array<float, 2>{0.0f, 0.0f}));
         }},

        // Advanced filter.
        {"filter with its defaults", global() + set("lane1_speed1", filter("smp2")), {}, one,
         [](const TVX_Speed_Core& c) {
             const TVX_Speed_Core_Parameters& p = first(c);
             // Only SMP2 asked for the filter. Unset kinds default to 0 and unset orders to 2.
             EXPECT_EQ(p.advanced_filter, (std::array<bool, 2>{false, true}));
             EXPECT_EQ(p.expected_speed, 10.0f);
             EXPECT_EQ(p.average1[1], 1.0f);
             EXPECT_EQ(p.average2[1], 4.0f);
             EXPECT_EQ(p.average1_type[1], 0u);
             EXPECT_EQ(p.average2_type[1], 0u);
             EXPECT_EQ(p.sg1_order[1], 2u);
             EXPECT_EQ(p.sg2_order[1], 2u);
         }},
        {"filter kinds and orders; unreadable ones default",
         global() + set("lane1_speed1", filter("smp1", {"smp1_average1_type=2", "smp1_sg1_order=4",
                                                        "smp1_average2_type=x", "smp1_sg2_order=-3"})),
         {}, one,
         [](const TVX_Speed_Core& c) {
             const TVX_Speed_Core_Parameters& p = first(c);
             EXPECT_TRUE(p.advanced_filter[0]);
             // Unreadable or negative kinds and orders fall back to their defaults (0 and 2)
             // without a message.
             EXPECT_EQ(p.average1_type[0], 2u);
             EXPECT_EQ(p.sg1_order[0], 4u);
             EXPECT_EQ(p.average2_type[0], 0u);
             EXPECT_EQ(p.sg2_order[0], 2u);
         }},
        {"filter switch not a boolean", global() + set("lane1_speed1", {"smp1_advanced_filter=yes"}), {}, one,
         [](const TVX_Speed_Core& c) { EXPECT_FALSE(first(c).advanced_filter[0]); }},
        {"no expected speed: both filters off",
         without(global() + set("lane1_speed1", filter("smp1") + filter("smp2")), "expected_speed__m/s"),
         {no_filter("SMP1"), no_filter("SMP2")}, one,
         [](const TVX_Speed_Core& c) {
             // A filter problem turns off only that filter; the set itself stays stored.
             EXPECT_EQ(first(c).advanced_filter, (std::array<bool, 2>{false, false}));
         }},
        {"second average missing", without(global() + set("lane1_speed1", filter("smp1")), "smp1_average2__m"),
         {no_filter("SMP1")}, one},
        {"expected speed 0", global() + set("lane1_speed1", filter("smp1", {"expected_speed__m/s=0"})),
         {no_filter("SMP1")}, one, [](const TVX_Speed_Core& c) { EXPECT_FALSE(first(c).advanced_filter[0]); }},
        {"expected speed negative", global() + set("lane1_speed1", filter("smp2", {"expected_speed__m/s=-12"})),
         {no_filter("SMP2")}, one},
        {"negative average", global() + set("lane1_speed1", filter("smp1", {"smp1_average1__m=-1"})),
         {no_filter("SMP1")}, one},
        {"infinite average", global() + set("lane1_speed1", filter("smp2", {"smp2_average2__m=1e39"})),
         {no_filter("SMP2")}, one},
        {"average kind 3", global() + set("lane1_speed1", filter("smp1", {"smp1_average2_type=3"})),
         {no_filter("SMP1")}, one},
        {"average length 0 is usable", global() + set("lane1_speed1", filter("smp1", {"smp1_average1__m=0"})), {},
         one, [](const TVX_Speed_Core& c) { EXPECT_TRUE(first(c).advanced_filter[0]); }},

        // Vehicle mode: one set per lane.
        {"vehicle mode keeps the first chosen set of a lane",
         vehicle() + set("lane1_speed1", {"use_in_vehicle_mode=true"}) +
             set("lane1_speed2", {"use_in_vehicle_mode=true", "smp1_ch=9"}) +
             set("lane2_speed5", {"use_in_vehicle_mode=true", "smp1_ch=4"}),
         {{8, "Value 'lane1_speed2:use_in_vehicle_mode' can only be used once per lane, ignoring speed2"}},
         {{0, {{0, {{{0}, {1}}}}}}, {1, {{0, {{{3}, {1}}}}}}}},
        {"vehicle mode: speed10 sorts before speed2",
         vehicle() + set("lane1_speed2", {"use_in_vehicle_mode=true", "smp1_ch=9"}) +
             set("lane1_speed10", {"use_in_vehicle_mode=TRUE", "smp1_ch=8"}),
         {{8, "Value 'lane1_speed2:use_in_vehicle_mode' can only be used once per lane, ignoring speed2"}},
         {{0, {{0, {{{7}, {1}}}}}}}},
        {"vehicle mode: leading zeros are not shown",
         vehicle() + set("lane1_speed04", {"use_in_vehicle_mode=true"}) +
             set("lane1_speed005", {"use_in_vehicle_mode=true", "smp1_ch=9"}),
         {{8, "Value 'lane1_speed04:use_in_vehicle_mode' can only be used once per lane, ignoring speed4"}},
         {{0, {{0, {{{8}, {1}}}}}}}},
        {"vehicle mode: unchosen sets are dropped but checked",
         vehicle() + set("lane1_speed1", {"use_in_vehicle_mode=yes"}) + without(set("lane1_speed2"), "smp1_ch"),
         {missing("lane1_speed2:smp1_ch")}, {}},
        {"vehicle mode: nothing chosen", vehicle() + set("lane1_speed1"), {}, {}},
    };
    // Each case uses a fresh core built directly, not through the factory, so no earlier load can
    // leak in.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TVX_Speed_Core core("speed", "tolvex_d");
        auto unit = event_synth::make_unit(nullptr);
        core.process_tvu(unit.get());  // the unit that receives the messages
        // The path starts with "../conf/", yet load_conf is called directly here, so the path
        // plays no part in these cases.
        std::unique_ptr<TVX_Conf> conf(event_synth::conf_object("../conf/speed.conf", c.lines));
        bool rejected = false;
        for (const Message& m : c.messages)
            rejected = rejected || m.priority == 128;
        // load_conf reports failure exactly when a priority-128 message is expected. Notices of
        // priority 16 and 8 leave its result at 0.
        EXPECT_EQ(core.load_conf(*conf), rejected ? -1 : 0);
        std::vector<Message> got;
        for (const TVU_Message& m : unit->messages()) {
            got.push_back({static_cast<unsigned>(m.first), m.second.second});
            // Every message from these loads carries the same origin, whichever section it
            // concerns.
            EXPECT_EQ(m.second.first, "speed; tolvex_d; TVX_Speed_Core::load_conf()");
        }
        EXPECT_EQ(got, c.messages);
        // Only the rejections set the flag; notices and information do not.
        EXPECT_EQ(unit->error(), rejected);
        // The core counts as configured only after a load without rejection.
        EXPECT_EQ(core.configured(), !rejected);
        // Sets read before a rejection stay stored even though the core then counts as
        // unconfigured.
        EXPECT_EQ(sets_of(core), c.sets);
        if (c.check)
            c.check(core);
    }
}

// A reload starts from nothing: a rejected one leaves no configuration,
// and the sets of the earlier one are gone.
TEST(SpeedCoreConf, ReloadsStartAfresh)
{
    TVX_Speed_Core core("speed", "tolvex_d");
    EXPECT_FALSE(core.configured());
    EXPECT_FALSE(core.has_vehicle_classes());
    // The instance suffix ":2" does not appear in the file names. vehicle_classes.conf is expected
    // alongside speed.conf.
    EXPECT_EQ(TVX_Speed_Core::conf_files("speed:2"), (std::set<std::string>{"speed.conf", "vehicle_classes.conf"}));
    auto unit = event_synth::make_unit(nullptr);
    // This registers `unit` as the receiver of the messages from the direct load calls below.
    core.process_tvu(unit.get());
    std::unique_ptr<TVX_Conf> good(event_synth::conf_object("speed.conf", global() + set("lane1_speed1")));
    std::unique_ptr<TVX_Conf> other(event_synth::conf_object("speed.conf", global() + set("lane2_speed1")));
    std::unique_ptr<TVX_Conf> bad(event_synth::conf_object("speed.conf", set("lane1_speed1")));
    ASSERT_EQ(core.load_conf(*good), 0);
    // The second load's sets replace the first's instead of merging with them, so only lane 2's
    // set (index 1) remains.
    ASSERT_EQ(core.load_conf(*other), 0);
    EXPECT_EQ(sets_of(core), (Sets{{1, {{0, {{{0}, {1}}}}}}}));
    // `bad` lacks [global], so the load is rejected, which also clears the sets of the good load
    // before it.
    EXPECT_EQ(core.load_conf(*bad), -1);
    EXPECT_FALSE(core.configured());
    EXPECT_TRUE(core.params().empty());

    // The classes: a failing file unloads those loaded before.
    std::unique_ptr<TVX_Conf> classes(
        event_synth::conf_object("vehicle_classes.conf", event_synth::vehicle_class_lines()));
    std::unique_ptr<TVX_Conf> broken(
        event_synth::conf_object("vehicle_classes.conf", {"[subclass_10]", "number_of_axles=x"}));
    EXPECT_EQ(core.load_vehicle_classes(*classes), 0);
    EXPECT_TRUE(core.has_vehicle_classes());
    // The broken file rejects one class key, and afterwards no classes are loaded, including those
    // from the good file before it.
    EXPECT_EQ(core.load_vehicle_classes(*broken), -1);
    EXPECT_FALSE(core.has_vehicle_classes());
    ASSERT_FALSE(unit->messages().empty());
    // The classes rejection names no key, unlike the speed configuration's rejections.
    EXPECT_EQ(unit->messages().back().second.second, "Missing or invalid value in conf");
    EXPECT_EQ(unit->messages().back().second.first, "speed; tolvex_d; TVX_Speed_Core::load_vehicle_classes()");
    EXPECT_EQ(unit->messages().back().first, LM_ERROR);
}

// ---- The entry ----

using Unit = std::unique_ptr<TVX_TVU>;
using Make = std::function<Unit()>;

// `method` is taken from the message's origin, so the table can check which step produced each
// message.
struct Sent {
    std::string method;  // "load_conf", "load_vehicle_classes" or "process_tvu"
    unsigned priority;
    std::string text;
    bool operator==(const Sent&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Sent& s)
{
    return os << s.method << ' ' << s.priority << " \"" << s.text << '"';
}

// The smallest accepted event-mode configuration: one analogue set on lane 1.
const Lines good = global() + set("lane1_speed1");
// Vehicle mode with lane 1's set chosen. Processing an event with it requires the vehicle classes
// to be loaded.
const Lines vehicle_good = vehicle() + set("lane1_speed1", {"use_in_vehicle_mode=true"});
// This class file is rejected, because the axle count is not a number.
const Lines bad_classes = {"[subclass_10]", "number_of_axles=x"};

TVX_Object* conf_file(const std::string& path, const Lines& lines) { return event_synth::conf_object(path, lines); }
// The "../conf/" directory is irrelevant. The entry cases show that only the file name decides
// which load a file goes to.
TVX_Object* classes_file(const Lines& lines) { return conf_file("../conf/vehicle_classes.conf", lines); }

// The factories run once per call, so every unit gets new objects. `confs` is always called, while
// `data` is called only when it is set; null gives a unit without data.
Make unit_of(std::function<TVX_Object*()> data, std::function<std::vector<TVX_Object*>()> confs)
{
    return [=] { return event_synth::make_unit(data ? data() : nullptr, confs()); };
}
TVX_Object* event() { return new TVX_Event; }

// `before` builds units processed first on the same core, whose messages are not checked.
// `configured` and `classes` are the core's states after `unit`.
struct Entry {
    const char* what;
    std::string instance;
    std::vector<Make> before;  // units handled first, unchecked
    Make unit;
    std::vector<Sent> messages;
    bool configured;
    bool classes;
};

TEST(SpeedCoreEntry, Table)
{
    const Sent conf_not_loaded = {"process_tvu", 128, "Conf not loaded"};
    const Sent classes_not_loaded = {"process_tvu", 128, "Vehicle classes not loaded"};
    const Sent no_max_speed = {"load_conf", 128, "Missing or invalid value 'global:max_speed__m/s' in conf"};
    const Sent classes_failed = {"load_vehicle_classes", 128, "Missing or invalid value in conf"};
    // A speed configuration at the usual relative path. Its lines decide whether the load passes.
    const auto speed = [](const Lines& l) { return conf_file("../conf/speed.conf", l); };
    // Event mode on an event without channels: lane1_speed1 has no SMP1.
    const std::vector<Sent> event_mode_ran = {
        {"process_event_event_mode", 16, "Lane 1: SMP channel 1 not present in data, skipping"},
        {"process_event_event_mode", 8, "No speed on any lane"}};

    // The entries establish several rules. A flush loads neither file and says nothing. A
    // configuration loaded with one unit serves later units. Files are matched by exact,
    // case-sensitive name in any directory, and the instance suffix is dropped. A rejected last
    // load stays in force. Vehicle mode needs classes from this unit or an earlier one. An
    // instance named vehicle_classes offers its own file first to load_conf and then to
    // load_vehicle_classes.
    const std::vector<Entry> entries = {
        {"a flush with a bad configuration loads nothing and says nothing", "speed",
         {unit_of(nullptr, [&] { return std::vector{speed(good)}; })},
         unit_of([] { return new TVX_MSG_Flush_After_Replay; },
                 [&] { return std::vector{speed({"[global]"}), classes_file(event_synth::vehicle_class_lines())}; }),
         {}, true, false},
        {"a configuration without data", "speed", {}, unit_of(nullptr, [&] { return std::vector{speed(good)}; }),
         {}, true, false},
        {"a rejected configuration without data gets only its own message", "speed", {},
         unit_of(nullptr, [&] { return std::vector{speed({"[global]"})}; }), {no_max_speed}, false, false},
        {"a later event uses the configuration of an earlier unit", "speed",
         {unit_of(nullptr, [&] { return std::vector{speed(good)}; })},
         unit_of(event, [] { return std::vector<TVX_Object*>{}; }), event_mode_ran, true, false},
        {"an event in a unit without a conf list", "speed",
         {unit_of(nullptr, [&] { return std::vector{speed(good)}; })},
         [] { return std::make_unique<TVX_TVU>(new TVX_Event); }, event_mode_ran, true, false},
        {"an acqdata block loads, then ends silently", "speed", {},
         unit_of([] { return new TVX_ACQ_Data; },
                 [&] { return std::vector{speed({"[global]"}), classes_file(event_synth::vehicle_class_lines())}; }),
         {no_max_speed}, false, true},
        {"speed:2 loads speed.conf from any directory", "speed:2", {},
         unit_of(event, [&] { return std::vector{conf_file("/sites/a/conf/speed.conf", good)}; }), event_mode_ran,
         true, false},
        {"speed:2 does not load Speed.conf, speed:2.conf or another class", "speed:2", {},
         unit_of(event,
                 [&] {
                     // None of these three objects is taken: a wrong case, the instance name kept
                     // with its suffix, and an object that is not a configuration. The core
                     // therefore stays unconfigured and reports it.
                     return std::vector<TVX_Object*>{conf_file("../conf/Speed.conf", good),
                                                     conf_file("../conf/speed:2.conf", good),
                                                     new core_test::Claimed("config", "speed.conf")};
                 }),
         {conf_not_loaded}, false, false},
        {"two configurations, the second rejected", "speed", {},
         unit_of(event, [&] { return std::vector{speed(good), speed({"[global]"})}; }),
         {no_max_speed, conf_not_loaded}, false, false},
        {"a rejected reload is not undone by later units", "speed",
         {unit_of(nullptr, [&] { return std::vector{speed(good)}; }),
          unit_of(nullptr, [&] { return std::vector{speed({"[global]"})}; })},
         unit_of(event, [] { return std::vector<TVX_Object*>{}; }), {conf_not_loaded}, false, false},
        {"event mode needs no classes", "speed", {}, unit_of(event, [&] { return std::vector{speed(good)}; }),
         event_mode_ran, true, false},
        {"vehicle mode without classes", "speed", {},
         unit_of(event, [&] { return std::vector{speed(vehicle_good)}; }), {classes_not_loaded}, true, false},
        {"vehicle mode after a failed classes load", "speed", {},
         unit_of(event, [&] { return std::vector{classes_file(bad_classes), speed(vehicle_good)}; }),
         {classes_failed, classes_not_loaded}, true, false},
        {"vehicle mode with classes of an earlier unit", "speed",
         {unit_of(nullptr, [&] { return std::vector{classes_file(event_synth::vehicle_class_lines())}; })},
         unit_of(event, [&] { return std::vector{speed(vehicle_good)}; }), {}, true, true},
        {"an instance named vehicle_classes loads its file twice, conf first", "vehicle_classes", {},
         unit_of(event, [&] { return std::vector{classes_file(Lines{"[global]"} + bad_classes)}; }),
         {no_max_speed, classes_failed, conf_not_loaded}, false, false},
        {"an instance named vehicle_classes with a file good for both", "vehicle_classes", {},
         unit_of(event, [&] { return std::vector{classes_file(vehicle_good + event_synth::vehicle_class_lines())}; }),
         {}, true, true},
    };
    for (const Entry& e : entries) {
        SCOPED_TRACE(e.what);
        // The instance name varies between entries, and it both selects which files are loaded and
        // starts every origin checked below.
        TVX_Speed_Core core(e.instance, "tolvex_d");
        for (const Make& make : e.before) {
            Unit earlier = make();
            // Every unit, failing or not, makes process_tvu return 0. Failures show only as
            // messages and the unit's error flag.
            EXPECT_EQ(core.process_tvu(earlier.get()), 0);
        }
        Unit unit = e.unit();
        EXPECT_EQ(core.process_tvu(unit.get()), 0);
        std::vector<Sent> got;
        bool error = false;
        for (const TVU_Message& m : unit->messages()) {
            const std::string prefix = e.instance + "; tolvex_d; TVX_Speed_Core::";
            const std::string& origin = m.second.first;
            EXPECT_EQ(origin.substr(0, prefix.size()), prefix);
            // This strips the prefix and the trailing "()". For example, "speed; tolvex_d;
            // TVX_Speed_Core::load_conf()" gives "load_conf". An origin no longer than the prefix
            // plus two characters gives "".
            const std::string method =
                origin.size() > prefix.size() + 2 ? origin.substr(prefix.size(), origin.size() - prefix.size() - 2) : "";
            got.push_back({method, static_cast<unsigned>(m.first), m.second.second});
            // The errors, and the one information that sets the flag.
            error = error || m.first == LM_ERROR || m.second.second == "No speed on any lane";
        }
        EXPECT_EQ(got, e.messages);
        // The unit's flag must match the messages exactly, with neither more nor fewer marks than
        // the errors and the one information allow.
        EXPECT_EQ(unit->error(), error);
        EXPECT_EQ(core.configured(), e.configured);
        EXPECT_EQ(core.has_vehicle_classes(), e.classes);
    }
}

}  // namespace

}  // namespace tvx_speed_core_conf_test
