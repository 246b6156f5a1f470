// The "vehicle_fad" configuration: every row is a configuration file with
// the messages, result, configured state and stored records it must give.

#include <gtest/gtest.h>

#include <cfloat>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/event_synth_layout.h"
#include "tvx/transport/tvx_msg_engine.h"
#include "workers/tvx_vehicle_fad_core.h"

namespace tvx_vehicle_fad_core_conf_test {

namespace {

using Lines = std::vector<std::string>;

using event_synth::Message_Row;

// Every message of a load comes from load_conf.
Message_Row error(const std::string& text)
{
    // The origin text must match the two names given to the core that each case in Table builds
    // ("vehicle_fad", "tolvex_d"), because messages_of compares whole rows.
    return {128, "vehicle_fad; tolvex_d; TVX_Vehicle_Fad_Core::load_conf()", text};
}
// `what` is "section:key", so for example missing("lane1_admp1:x__m") gives "Missing or invalid
// value 'lane1_admp1:x__m' in conf".
Message_Row missing(const std::string& what) { return error("Missing or invalid value '" + what + "' in conf"); }

// A complete threshold ADMP section with `extra` lines after its keys
// (later lines of a key win, as in a file).
Lines admp(const std::string& section, const Lines& extra = {})
{
    // These keys are enough for a successful load with qmm off: the four ats keys are required in
    // that case, and "ch=1,2" is stored as channels {0, 1}.
    Lines l = {"[" + section + "]", "ch=1,2",        "x__m=3.5",      "trigger_above__V=0.5", "average1__m=2",
               "average2__m=4",     "ats_cutoff=3",  "ats_start__%=20", "ats_step__%=10",       "ats_stop__%=80"};
    // Because the extra lines come after the base keys, a row can override one key without
    // rebuilding the whole section.
    l.insert(l.end(), extra.begin(), extra.end());
    return l;
}

// `section` without `key`.
Lines without(Lines lines, const std::string& key)
{
    // rfind with position 0 is a prefix test on "key=", so removing "ch" leaves "channel_factors="
    // lines alone. It also removes any override of the same key that was passed in `extra`.
    std::erase_if(lines, [&](const std::string& l) { return l.rfind(key + "=", 0) == 0; });
    return lines;
}

// Joins sections in text order, which the "sections in text order" case depends on.
Lines operator+(Lines a, const Lines& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

using Check = std::function<void(const TVX_Vehicle_Fad_Core&)>;

// Returns the parameters of the single ADMP. If the load did not give exactly one lane holding
// exactly one ADMP, it records a non-fatal failure and returns a default object, so the checks
// that follow run without indexing an empty map.
const TVX_Vehicle_Fad_Core_Parameters& only(const TVX_Vehicle_Fad_Core& core)
{
    // It is static so that the returned reference stays valid after the function returns.
    static const TVX_Vehicle_Fad_Core_Parameters none;
    if (core.params().size() != 1 || core.params().begin()->second.size() != 1) {
        ADD_FAILURE() << "not one ADMP";
        return none;
    }
    return core.params().begin()->second.front();
}

// A case fails exactly when `messages` is not empty. Every listed message is an error row from
// load_conf.
struct Case {
    const char* what;
    Lines lines;
    std::vector<Message_Row> messages;
    // Left null when the load result and messages are the whole check.
    Check check = nullptr;
};

TEST(VehicleFadCoreConf, Table)
{
    const std::vector<Case> cases = {
        {"no ADMP section", {"[global]", "max_axles=7", "carriage_mode=TRUE", "force_split_after_axle=3",
                             "split_single_axle=true", "split_single_axle_distance__m=3", "no_diags=True"},
         {},
         [](const TVX_Vehicle_Fad_Core& c) {
             // With no lane sections, params() is empty but the load still succeeds. "TRUE",
             // "true" and "True" are all accepted as true.
             EXPECT_TRUE(c.params().empty());
             EXPECT_EQ(c.axle_limit(), 7u);
             EXPECT_TRUE(c.carriage());
             EXPECT_EQ(c.forced_split(), 3u);
             EXPECT_TRUE(c.single_axle_split());
             EXPECT_EQ(c.single_axle_split_distance(), 3.0f);
             EXPECT_TRUE(c.without_diags());
         }},
        {"no [global]", {"[other]", "max_axles=3"}, {},
         [](const TVX_Vehicle_Fad_Core& c) {
             // These are the defaults when [global] is absent. vote_size reads 5 after this
             // successful load, while it reads 1 before any load and stays 1 after the failing
             // split_single_axle case.
             EXPECT_EQ(c.axle_limit(), 12u);
             EXPECT_FALSE(c.carriage());
             EXPECT_EQ(c.forced_split(), 0u);
             EXPECT_FALSE(c.single_axle_split());
             EXPECT_EQ(c.single_axle_split_distance(), 0.0f);
             EXPECT_FALSE(c.without_diags());
             EXPECT_FALSE(c.deletes_duplicates());
             EXPECT_EQ(c.duplicate_difference(), 0u);
             EXPECT_TRUE(c.duplicates_unclassified_only());
             EXPECT_EQ(c.vote_size(), 5u);
         }},
        {"malformed globals take their defaults",
         {"[global]", "max_axles=x", "carriage_mode=yes", "split_single_axle_distance__m=2.5"}, {},
         [](const TVX_Vehicle_Fad_Core& c) {
             // "x" is not a number and "yes" is not an accepted truth value, so both keep their
             // defaults without any message. The distance must be a whole number, so 2.5 reads 0.
             // It only becomes an error when split_single_axle is on, as the next two cases show.
             EXPECT_EQ(c.axle_limit(), 12u);
             EXPECT_FALSE(c.carriage());
             EXPECT_EQ(c.single_axle_split_distance(), 0.0f);
         }},
        {"split_single_axle without a distance", {"[global]", "split_single_axle=true"},
         {missing("global:split_single_axle_distance__m")},
         [](const TVX_Vehicle_Fad_Core& c) { EXPECT_EQ(c.vote_size(), 1u); }},
        {"split_single_axle with a fractional distance",
         {"[global]", "split_single_axle=true", "split_single_axle_distance__m=2.5"},
         {missing("global:split_single_axle_distance__m")}},
        {"missing x__m stops the sections after it",
         without(admp("lane1_admp1"), "x__m") + admp("lane2_admp1", {"x__m=bad"}),
         {missing("lane1_admp1:x__m")},
         [](const TVX_Vehicle_Fad_Core& c) { EXPECT_TRUE(c.params().empty()); }},
        {"records before the failure stay", admp("lane1_admp1") + without(admp("lane1_admp2"), "ch"),
         {missing("lane1_admp2:ch")},
         [](const TVX_Vehicle_Fad_Core& c) { EXPECT_EQ(c.params().at(0).size(), 1u); }},
        {"neither trigger key", without(admp("lane1_admp1"), "trigger_above__V"),
         {error("Missing or invalid value 'lane1_admp1:trigger_above__V' or 'lane1_admp1:trigger_below__V' in "
                "conf'")}},
        {"both trigger keys malformed", admp("lane1_admp1", {"trigger_above__V=x", "trigger_below__V=y"}),
         {error("Missing or invalid value 'lane1_admp1:trigger_above__V' or 'lane1_admp1:trigger_below__V' in "
                "conf'")}},
        {"trigger_below alone", without(admp("lane1_admp1"), "trigger_above__V") + Lines{"trigger_below__V=-2"}, {},
         [](const TVX_Vehicle_Fad_Core& c) {
             // When only the lower trigger is given, the upper one becomes FLT_MAX. With the upper
             // trigger alone, the lower one becomes -FLT_MAX, as in the defaults case.
             EXPECT_EQ(only(c).trigger_above, FLT_MAX);
             EXPECT_EQ(only(c).trigger_below, -2.0f);
         }},
        {"defaults of an ADMP", admp("lane2_admp3"), {},
         [](const TVX_Vehicle_Fad_Core& c) {
             const TVX_Vehicle_Fad_Core_Parameters& p = only(c);
             // Section numbers count from 1 but are stored from 0: "lane2_admp3" becomes map key
             // 1, lane 1 and admp 2. Likewise "ch=1,2" becomes {0, 1}, and every listed channel
             // gets factor 1.0.
             EXPECT_EQ(c.params().begin()->first, 1u);
             EXPECT_EQ(p.lane, 1u);
             EXPECT_EQ(p.admp, 2u);
             EXPECT_EQ(p.ch, (std::vector<unsigned>{0, 1}));
             EXPECT_EQ(p.channel_factors, (std::map<unsigned, float>{{0, 1.0f}, {1, 1.0f}}));
             EXPECT_FALSE(p.autoshift);
             EXPECT_EQ(p.comparison_factor, 1.0f);
             EXPECT_EQ(p.x, 3.5f);
             EXPECT_EQ(p.correction, 0.0f);
             EXPECT_EQ(p.trigger_above, 0.5f);
             EXPECT_EQ(p.trigger_below, -FLT_MAX);
             EXPECT_EQ(p.average1, 2.0f);
             EXPECT_EQ(p.average2, 4.0f);
             EXPECT_EQ(p.average1_type, 0u);
             EXPECT_EQ(p.average2_type, 0u);
             EXPECT_EQ(p.difference_type, 0u);
             EXPECT_FALSE(p.qmm_enabled);
             EXPECT_EQ(p.ats_cutoff, 3u);
             EXPECT_EQ(p.ats_start, 20u);
             EXPECT_EQ(p.ats_step, 10u);
             EXPECT_EQ(p.ats_stop, 80u);
             EXPECT_FALSE(p.use_max_diff);
             EXPECT_FALSE(p.tpt_enabled);
             EXPECT_FALSE(p.subtract_envelope_enabled);
             EXPECT_FALSE(p.subtract_global_linear_trend_enabled);
         }},
        {"average1_type 4", admp("lane1_admp1", {"average1_type=4"}), {missing("lane1_admp1:average1_type")}},
        {"difference_type 2", admp("lane1_admp1", {"difference_type=2"}), {missing("lane1_admp1:difference_type")}},
        {"types that are not numbers read 0", admp("lane1_admp1", {"average1_type=two", "average2_type=3",
                                                                   "sg1_order=5", "sg2_order=x"}),
         {},
         [](const TVX_Vehicle_Fad_Core& c) {
             // "two" is not a number, so average1_type reads 0 and sg1_order is never read,
             // leaving its default of 2. Type 3 is accepted, while type 4 fails in the earlier
             // case.
             EXPECT_EQ(only(c).average1_type, 0u);
             EXPECT_EQ(only(c).average2_type, 3u);
             EXPECT_EQ(only(c).sg1_order, 2u);  // not read for type 0
         }},
        {"Savitzky-Golay orders", admp("lane1_admp1", {"average1_type=2", "sg1_order=4", "average2_type=2",
                                                       "sg2_order=x"}),
         {},
         [](const TVX_Vehicle_Fad_Core& c) {
             // With type 2 the order is read, so sg1_order is 4. A malformed sg2_order falls back
             // to 2 with no message.
             EXPECT_EQ(only(c).sg1_order, 4u);
             EXPECT_EQ(only(c).sg2_order, 2u);
         }},
        {"malformed autoshift and comparison_factor",
         admp("lane1_admp1", {"autoshift=1", "comparison_factor=2x", "correction__m=-0.25"}), {},
         [](const TVX_Vehicle_Fad_Core& c) {
             // "1" is not accepted as true. "2x" is rejected as a whole rather than read as 2, so
             // the factor stays 1.0. A negative correction is allowed.
             EXPECT_FALSE(only(c).autoshift);
             EXPECT_EQ(only(c).comparison_factor, 1.0f);
             EXPECT_EQ(only(c).correction, -0.25f);
         }},
        {"channel_factors", admp("lane1_admp1", {"channel_factors=1,0.5;3,2", "autoshift=TRUE"}), {},
         [](const TVX_Vehicle_Fad_Core& c) {
             // Pairs are "channel,factor" with channels counted from 1 and pairs separated by ';'.
             // Tracing "1,0.5;3,2": channel 1 gives {0: 0.5} and channel 3 gives {2: 2}. Channel 2
             // keeps the default 1.0 from ch, and channel 3 gets an entry even though it is not in
             // ch.
             EXPECT_EQ(only(c).channel_factors, (std::map<unsigned, float>{{0, 0.5f}, {1, 1.0f}, {2, 2.0f}}));
             EXPECT_TRUE(only(c).autoshift);
         }},
        {"channel_factors with runs of separators", admp("lane1_admp1", {"channel_factors=;1,,0.5 ;; 2,3"}), {},
         [](const TVX_Vehicle_Fad_Core& c) {
             // The leading ';', the doubled ',', the space before ";;" and the space before "2,3"
             // are all skipped, giving {0: 0.5, 1: 3}. The next case shows that a space right
             // after the comma inside a pair is still rejected.
             EXPECT_EQ(only(c).channel_factors, (std::map<unsigned, float>{{0, 0.5f}, {1, 3.0f}}));
         }},
        {"channel_factors with a space after the comma", admp("lane1_admp1", {"channel_factors=1, 0.5"}),
         {error("Invalid value 'lane1_admp1:channel_factors' in conf")}},
        {"channel_factors with a bad number", admp("lane1_admp1", {"channel_factors=1,x"}),
         {error("Invalid value 'lane1_admp1:channel_factors' in conf")}},
        {"qmm needs no ats keys",
         without(without(admp("lane1_admp1", {"qmm_enabled=true", "qmm_min_value__%=50", "qmm_delta__%=30"}),
                         "ats_cutoff"),
                 "ats_stop__%"),
         {},
         [](const TVX_Vehicle_Fad_Core& c) {
             // Percent keys are stored as fractions: 50 becomes 0.5. The delta is compared with
             // the product computed in double and then narrowed, so the test matches the stored
             // float exactly.
             EXPECT_TRUE(only(c).qmm_enabled);
             EXPECT_EQ(only(c).qmm_min_value, 0.5f);
             EXPECT_EQ(only(c).qmm_delta, static_cast<float>(30.0 * 0.01));
         }},
        {"qmm keys are required with qmm", admp("lane1_admp1", {"qmm_enabled=true", "qmm_min_value__%=50"}),
         {missing("lane1_admp1:qmm_delta__%")}},
        {"ats keys are required without qmm", without(admp("lane1_admp1"), "ats_step__%"),
         {missing("lane1_admp1:ats_step__%")}},
        {"switched values", admp("lane1_admp1", {"use_max_diff=true", "tpt_enabled=true", "tpt_threshold__%=50",
                                                 "subtract_envelope_enabled=true", "subtract_envelope_below__%=30",
                                                 "subtract_envelope_split__m=1.5",
                                                 "subtract_global_linear_trend_enabled=true",
                                                 "subtract_global_linear_trend__s=0.5"}),
         {},
         [](const TVX_Vehicle_Fad_Core& c) {
             // tpt_threshold keeps its percent value (50), but subtract_envelope_below is stored
             // as a fraction, computed here as a float product so the comparison is exact.
             const TVX_Vehicle_Fad_Core_Parameters& p = only(c);
             EXPECT_TRUE(p.use_max_diff);
             EXPECT_EQ(p.tpt_threshold, 50.0f);
             EXPECT_EQ(p.subtract_envelope_below, 30.0f * 0.01f);
             EXPECT_EQ(p.subtract_envelope_split, 1.5f);
             EXPECT_EQ(p.subtract_global_linear_trend, 0.5f);
         }},
        {"tpt_threshold must be whole", admp("lane1_admp1", {"tpt_enabled=true", "tpt_threshold__%=50.5"}),
         {missing("lane1_admp1:tpt_threshold__%")}},
        {"the envelope split is required", admp("lane1_admp1", {"subtract_envelope_enabled=true",
                                                                "subtract_envelope_below__%=30"}),
         {missing("lane1_admp1:subtract_envelope_split__m")}},
        {"the trend length is required", admp("lane1_admp1", {"subtract_global_linear_trend_enabled=true"}),
         {missing("lane1_admp1:subtract_global_linear_trend__s")}},
        {"sections in text order", admp("lane1_admp2") + admp("lane1_admp10") + admp("lane2_admp1") +
                                       admp("lane1_admpx") + admp("xlane1_admp1"),
         {},
         [](const TVX_Vehicle_Fad_Core& c) {
             // Sections are kept in text order, not sorted: lane 0 holds admp 1 ("admp2") and then
             // admp 9 ("admp10"). "lane1_admpx" and "xlane1_admp1" do not match the section
             // pattern and are ignored without any message.
             ASSERT_EQ(c.params().size(), 2u);
             ASSERT_EQ(c.params().at(0).size(), 2u);
             EXPECT_EQ(c.params().at(0)[0].admp, 9u);
             EXPECT_EQ(c.params().at(0)[1].admp, 1u);
             EXPECT_EQ(c.params().at(1)[0].admp, 0u);
         }},
        {"duplicate lanes", {"[delete_duplicates]", "enabled=true", "lane1=2, 3", "from_lane3=1"}, {},
         [](const TVX_Vehicle_Fad_Core& c) {
             // Both "lane1" and "from_lane3" fill an entry keyed by lane number minus one. The
             // list "2, 3" tolerates a space and becomes {1, 2}.
             EXPECT_TRUE(c.deletes_duplicates());
             EXPECT_EQ(c.duplicates(), (std::map<unsigned, std::set<unsigned>>{{0, {1, 2}}, {2, {0}}}));
             EXPECT_EQ(c.duplicate_difference(), 0u);
             EXPECT_TRUE(c.duplicates_unclassified_only());
         }},
        {"duplicate settings", {"[delete_duplicates]", "enabled=true", "max_difference__ms=250",
                                "unclassified_only=false"},
         {},
         [](const TVX_Vehicle_Fad_Core& c) {
             // The millisecond value is stored as it is (250). "false" turns unclassified_only
             // off.
             EXPECT_EQ(c.duplicate_difference(), 250u);
             EXPECT_FALSE(c.duplicates_unclassified_only());
         }},
        {"a lane list that is not numbers", {"[delete_duplicates]", "enabled=true", "lane1=2,x"},
         {missing("delete_duplicates:lane1")}},
        {"a negative average", admp("lane1_admp1", {"average2__m=-1"}), {missing("lane1_admp1:average2__m")}},
        {"a negative first average", admp("lane1_admp1", {"average1__m=-0.5"}), {missing("lane1_admp1:average1__m")}},
    };
    // Each case gets a fresh core and unit, so no state carries over from one row to the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TVX_Vehicle_Fad_Core core("vehicle_fad", "tolvex_d");
        // Before any load, vote_size reads 1.
        EXPECT_EQ(core.vote_size(), 1u);
        auto unit = event_synth::make_unit(nullptr);
        // This must run before load_conf, because load_conf reports its messages to the unit that
        // process_tvu was given.
        core.process_tvu(unit.get());  // the unit that receives the messages
        std::unique_ptr<TVX_Conf> conf(event_synth::conf_object("vehicle_fad.conf", c.lines));
        const bool fails = !c.messages.empty();
        // load_conf returns -1 on failure and 0 on success.
        EXPECT_EQ(core.load_conf(*conf), fails ? -1 : 0);
        // The expected error flag of the unit is set exactly when the case lists messages.
        EXPECT_EQ(event_synth::messages_of(*unit), (event_synth::Unit_Messages{c.messages, fails}));
        // configured() reflects the result of the last load.
        EXPECT_EQ(core.configured(), !fails);
        if (c.check)
            c.check(core);
    }
}

// Lanes named by a reload replace theirs; the others stay.
TEST(VehicleFadCoreConf, DuplicateLanesOfAReload)
{
    // Without the reload step, the first conf alone would give {0: {1}, 1: {0}}.
    TVX_Vehicle_Fad_Core core("vehicle_fad", "tolvex_d");
    auto unit = event_synth::make_unit(nullptr);
    core.process_tvu(unit.get());
    std::unique_ptr<TVX_Conf> first(
        event_synth::conf_object("vehicle_fad.conf", {"[delete_duplicates]", "enabled=true", "lane1=2", "lane2=1"}));
    std::unique_ptr<TVX_Conf> second(
        event_synth::conf_object("vehicle_fad.conf", {"[delete_duplicates]", "enabled=true", "lane1=3"}));
    // This conf has no "enabled=true", so duplicate deletion is off.
    std::unique_ptr<TVX_Conf> off(event_synth::conf_object("vehicle_fad.conf", {"[delete_duplicates]", "lane1=4"}));
    // After this load the map is {0: {1}, 1: {0}}. The second load names only lane1, so entry 0
    // becomes {2} and entry 1 stays {0}.
    core.load_conf(*first);
    core.load_conf(*second);
    EXPECT_EQ(core.duplicates(), (std::map<unsigned, std::set<unsigned>>{{0, {2}}, {1, {0}}}));
    // With deletion off, "lane1=4" is not applied: the map keeps its earlier entries and only the
    // flag changes.
    core.load_conf(*off);
    EXPECT_FALSE(core.deletes_duplicates());
    EXPECT_EQ(core.duplicates(), (std::map<unsigned, std::set<unsigned>>{{0, {2}}, {1, {0}}}));
}

// The unit handling around the loads, up to the event processing.
TEST(VehicleFadCoreConf, UnitsAndFailedReloads)
{
    // The ":2" suffix does not change which conf files are needed, but it does appear in the
    // origin of every message (see below).
    TVX_Vehicle_Fad_Core core("vehicle_fad:2", "tolvex_d");
    EXPECT_EQ(TVX_Vehicle_Fad_Core::conf_files("vehicle_fad:2"),
              (std::set<std::string>{"vehicle_fad.conf", "vehicle_classes.conf"}));
    EXPECT_EQ(TVX_Vehicle_Fad_Core::conf_files("vehicle_fad"),
              (std::set<std::string>{"vehicle_fad.conf", "vehicle_classes.conf"}));

    const Lines good = admp("lane1_admp1");
    // A flush unit carries conf lines, yet it neither loads them nor produces any message.
    auto flush = event_synth::core_unit(new TVX_MSG_Flush_After_Replay, "vehicle_fad", good,
                                        event_synth::vehicle_class_lines());
    core.process_tvu(flush.get());
    EXPECT_FALSE(core.configured());
    EXPECT_TRUE(flush->messages().empty());

    // An event that arrives without class lines is answered with a single LM_ERROR message, and
    // the unit's error flag is set.
    auto no_classes = event_synth::core_unit(new TVX_Event, "vehicle_fad", good, {});
    core.process_tvu(no_classes.get());
    ASSERT_EQ(no_classes->messages().size(), 1u);
    EXPECT_EQ(no_classes->messages()[0].second.second, "Vehicle classes not loaded");
    EXPECT_EQ(no_classes->messages()[0].first, LM_ERROR);
    EXPECT_TRUE(no_classes->error());

    // A failed reload answers only with its own message ...
    auto bad = event_synth::core_unit(new TVX_Event, "vehicle_fad", without(good, "x__m"),
                                      event_synth::vehicle_class_lines());
    // The conf fails but the class lines still load, so has_vehicle_classes is true while
    // configured is false. Only the load_conf message is reported.
    core.process_tvu(bad.get());
    ASSERT_EQ(bad->messages().size(), 1u);
    EXPECT_EQ(bad->messages()[0].second.second, "Missing or invalid value 'lane1_admp1:x__m' in conf");
    EXPECT_EQ(bad->messages()[0].second.first, "vehicle_fad:2; tolvex_d; TVX_Vehicle_Fad_Core::load_conf()");
    EXPECT_FALSE(core.configured());
    EXPECT_TRUE(core.has_vehicle_classes());

    // ... and leaves the core unconfigured for the next event.
    auto next = event_synth::core_unit(new TVX_Event, "vehicle_fad", {}, {});
    // This unit has no lines. The failed load above leaves the core unconfigured, so the error
    // comes from process_tvu. Only one message is expected, so the classes kept from the earlier
    // unit are not reported missing.
    core.process_tvu(next.get());
    ASSERT_EQ(next->messages().size(), 1u);
    EXPECT_EQ(next->messages()[0].second.second, "Conf not loaded");
    EXPECT_EQ(next->messages()[0].second.first, "vehicle_fad:2; tolvex_d; TVX_Vehicle_Fad_Core::process_tvu()");
    EXPECT_TRUE(next->error());

    // Other data only loads.
    auto other = event_synth::core_unit(new TVX_Conf, "vehicle_fad", good, event_synth::vehicle_class_lines());
    core.process_tvu(other.get());
    EXPECT_TRUE(core.configured());
    EXPECT_TRUE(other->messages().empty());
}

}  // namespace

}  // namespace tvx_vehicle_fad_core_conf_test
