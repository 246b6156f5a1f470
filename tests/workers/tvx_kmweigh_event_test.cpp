// Event processing of the weighing core "kmweigh": channel checks, strips
// and reconstruction notices, diagnostics in the event and the
// reconstruction trials.

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "kmweigh_fixtures.h"
#include "tvx/vehicles/tvx_distributions.h"

namespace tvx_kmweigh_event_test {

namespace {

using namespace kmweigh_test;

// Method name that every notice of the core's event processing carries; the count() checks below
// and km_trial_lines match messages against it.
const std::string km_event_method = "TVX_KMWeigh_Core::process_event()";

// The channel list names all four channels, two of which cannot be used; the core still weighs
// each vehicle, marks it as compensated and gives the notice once per event, not once per vehicle.
TEST(KMWeighEvent, UnusableChannelsAreCompensated)
{
    // Channels 1 and 3 of four lack their offsets.
    Scenario s = bridge(4);
    // Indices 0 and 2 are channels 1 and 3 in the one-based numbering of the notice and of the "1,
    // 2, 3, 4" channel list.
    s.channels[0].with_offset = false;
    s.channels[2].with_offset = false;
    // Two single-axle vehicles on lane 0, far apart at samples 1024 and 3000, with loads 70 and
    // 40.
    s.vehicles = {vehicle(0, 16.0f, 1024.0f, {}, {70.0f}), vehicle(0, 16.0f, 3000.0f, {}, {40.0f})};
    Weighed r = run(s, {tight_conf({}, "1, 2, 3, 4"), classes_conf(),
                        conf_object("conf/mp_factors.conf",
                                    {"[global]", "number_of_channels=4", "[factors]", "ch2_factor=1"})});
    EXPECT_FALSE(r.unit->error());
    // Level 16, the same level the fatal notice of NoUsableChannel uses, yet the unit carries no
    // error here.
    EXPECT_EQ(count(*r.unit, 16, "Invalid data or missing offset in channel(s) 1, 3, will compensate",
                    km_event_method),
              1u)
        << ::testing::PrintToString(texts(*r.unit));
    ASSERT_EQ(r.event().weighed_vehicles.size(), 2u);
    for (size_t i = 0; i < 2; ++i)
        EXPECT_NE(r.vehicle(i).flags & TVX_Vehicle::FLAG_CMP, 0u) << i;
    // The loads still come back within 0.1 % although only channels 2 and 4 carry data.
    expect_relative(r.vehicle(0).axles[0].basic_weight, 70.0f, 1e-3f, "vehicle 1");
    expect_relative(r.vehicle(1).axles[0].basic_weight, 40.0f, 1e-3f, "vehicle 2");
    // Not every channel usable: no distributions.
    EXPECT_TRUE((*r.unit)["save"].empty());
}

// With no usable channel the core refuses the whole event: the return value stays 0, but the unit
// is flagged in error and the event is left with no weighed vehicles and no diagnostics.
TEST(KMWeighEvent, NoUsableChannel)
{
    Scenario s = bridge(2);
    for (auto& c : s.channels)
        c.with_offset = false;
    s.vehicles = {vehicle(0, 16.0f, 1024.0f, {}, {70.0f})};
    TVX_Event event = event_synth::make_event(s);
    // A stale diagnostic block; its absence at the end shows the event's diagnostics are cleared
    // even when nothing can be weighed.
    event.diag_data["weigh.old"] = TVX_ACQ_Data(512, 1, 0, 16, 1);
    Weighed r = run_event(event, {tight_conf(), classes_conf()});
    // Failure is reported through the unit's error state, not through the return value.
    EXPECT_EQ(r.result, 0);
    EXPECT_TRUE(r.unit->error());
    EXPECT_EQ(texts(*r.unit), std::vector<std::string>{
                                  "Invalid data or missing offset in too many channels, cannot weigh vehicles"});
    // The single message is at level 16 and comes from process_event().
    EXPECT_EQ(count(*r.unit, 16, texts(*r.unit)[0], km_event_method), 1u);
    EXPECT_TRUE(r.event().weighed_vehicles.empty());
    // The "weigh" configuration is still copied into the event although no vehicle was weighed.
    EXPECT_EQ(r.event().confs.count("weigh"), 1u);
    EXPECT_TRUE(r.event().diag_data.empty());
}

// Of five pre-filled diagnostic blocks only "other" survives; "weigh2", "weigh.03|1|002" and
// "preweigh" are removed and "weigh" is replaced by the fresh block of this run.
TEST(KMWeighEvent, DiagnosticsOfTheInstanceAreReplaced)
{
    Scenario s = bridge();
    s.vehicles = {vehicle(0, 16.0f, 1024.0f, {}, {70.0f})};
    TVX_Event event = event_synth::make_event(s);
    // Each pre-filled block is 512 samples long, so a 5120-sample "weigh" afterwards can only be
    // the new block.
    for (const char* key : {"weigh", "weigh2", "weigh.03|1|002", "preweigh", "other"})
        event.diag_data[key] = TVX_ACQ_Data(512, 1, 0, 16, 1);
    // The lane's axle channel, drawn stale.
    event.acq_data.digital_channel(event.acq_data.add_digital_channels(1)).set_name("axle11");
    // A stale interval far from any vehicle; it must be replaced, not merged with the drawn axles.
    event.acq_data.d("axle11").intervals().insert(Intrvl<float>(7.0f, 8.0f));
    Weighed r = run_event(event, {tight_conf(), classes_conf()});
    std::vector<std::string> keys;
    for (const auto& [key, block] : r.event().diag_data)
        keys.push_back(key);
    // Expected in the order the event's diag_data yields its keys.
    EXPECT_EQ(keys, (std::vector<std::string>{"other", "weigh"}));
    EXPECT_EQ(r.event().diag_data.at("weigh").samples(), 5120u);
    ASSERT_EQ(r.event().confs.count("weigh"), 1u);
    // bridge() without an argument gives two channels, so the configuration stored in the event
    // lists "1, 2".
    EXPECT_EQ(r.event().confs.at("weigh").getString("global", "channels"), "1, 2");
    // The axle channel is drawn from the weighed vehicles.
    const Intervals<float>& drawn = r.event().acq_data.d("axle11").intervals();
    ASSERT_EQ(drawn.size(), 1u);
    // The single interval starts at the weighed vehicle's only axle, sample 1024; the stale 7–8
    // interval is gone.
    EXPECT_FLOAT_EQ(drawn[0].l(), 1024.0f);
}

// Strips and reconstruction are both enabled but neither weigh.dists nor reconstruct.conf is
// supplied: each feature is switched off with its own level-8 notice and the vehicle is weighed
// normally.
TEST(KMWeighEvent, StripsAndReconstructionNotices)
{
    Scenario s = bridge();
    s.vehicles = {vehicle(0, 16.0f, 1024.0f, {}, {70.0f})};
    TVX_Conf* conf = tight_conf({"reconstruction_enabled=true"});
    conf->set("strips", "enabled", "true");
    Weighed r = run(s, {conf, classes_conf()});
    EXPECT_FALSE(r.unit->error());
    EXPECT_EQ(count(*r.unit, 8, "Missing weigh.dists and autostrips not enabled, will not use strips",
                    km_event_method),
              1u);
    EXPECT_EQ(count(*r.unit, 8, "Missing reconstruct.conf, will not reconstruct", km_event_method), 1u);
    // No other message: exactly the two notices, and no error.
    EXPECT_EQ(r.unit->messages().size(), 2u) << ::testing::PrintToString(texts(*r.unit));
    expect_relative(r.vehicle(0).axles[0].basic_weight, 70.0f, 1e-3f, "vehicle");
}

// Configures a core with classes and reconstruction rules (no event).
void km_configure(TVX_Core_Base& core, const std::vector<std::string>& rules,
                  const std::vector<std::string>& extra = {})
{
    // reconstruction_enabled=true always comes first; the caller's extra global lines follow it.
    std::vector<std::string> global = {"reconstruction_enabled=true"};
    global.insert(global.end(), extra.begin(), extra.end());
    // A unit with no event carries only configuration; the tests then run events with an empty
    // configuration list on the same core, so the core keeps these settings for later events.
    auto unit = make_unit(nullptr, {tight_conf(global), classes_conf(),
                                    conf_object("conf/reconstruct.conf", rules)});
    core.process_tvu(unit.get());
}

// reconstruction_trials combines the alternatives of every vehicle: 2 for the first × 1 for the
// unmatched three-axle second × 3 for the third gives 6 trials, with the first vehicle's choice
// varying slowest (k / 3) and the third's fastest (k % 3).
TEST(KMWeighEvent, TrialOrder)
{
    Core core = create();
    // Single-axle vehicles get two alternatives, two-axle ones three.
    km_configure(*core.base, {"[item_1]", "rule_1=1,1", "rule_2=1,2", "[item_2]",
                              "min_axle_distance__m=0.5", "max_axle_distance__m=3", "rule_1=1,0.5",
                              "rule_2=2,0.5", "rule_3=2,1"});
    // The conversion from metres to samples depends on this rate: at 16 m/s and 512 Hz one metre
    // is 512 / 16 = 32 samples.
    core.km->set_sampling_rate(512);
    Scenario s = bridge();
    s.vehicles = {vehicle(0, 16.0f, 500.0f, {}, {10.0f}), vehicle(0, 16.0f, 2000.0f, {1.0f, 5.0f}, {1, 1, 1}),
                  vehicle(1, 16.0f, 3000.0f, {2.0f}, {1, 1})};
    const TVX_Event event = event_synth::make_event(s);
    const auto trials = core.km->reconstruction_trials(event.detected_vehicles);
    ASSERT_EQ(trials.size(), 6u);
    // Per trial: the position of the first vehicle's inserted axle and of
    // the third vehicle's last axle.
    const float first[] = {500.0f + 32.0f, 500.0f + 64.0f};
    // The third vehicle's axles are at 3000 and 3064 (2 m); "1,0.5" inserts between them, so the
    // last stays at 3064, while "2,0.5" and "2,1" append at 3064 + 16 and 3064 + 32. Likewise
    // "1,1" and "1,2" put the first vehicle's new axle at 500 + 32 and 500 + 64.
    const float third[] = {3064.0f, 3080.0f, 3096.0f};
    for (size_t k = 0; k < 6; ++k) {
        ASSERT_EQ(trials[k].size(), 3u);
        ASSERT_EQ(trials[k][0].axles.size(), 2u) << k;
        EXPECT_NEAR(trials[k][0].axles[1].time, first[k / 3], 1e-3) << k;
        EXPECT_EQ(trials[k][1].axles.size(), 3u) << k;
        // The second vehicle, whose spacings of 1 m and 5 m match no item, keeps every axle where
        // detection put it.
        EXPECT_EQ(trials[k][1].axles[2].time, event.detected_vehicles[1].axles[2].time) << k;
        ASSERT_EQ(trials[k][2].axles.size(), 3u) << k;
        EXPECT_NEAR(trials[k][2].axles.back().time, third[k % 3], 1e-3) << k;
    }
    // An empty vehicle list gives no trial at all, not one empty trial.
    EXPECT_TRUE(core.km->reconstruction_trials({}).empty());
}

// The messages of the trials, read back: (k, T - 1, grp, cs, rest).
struct KM_Trial_Line {
    // k is the trial index and last is the number of trials minus one, as printed in "Trial
    // k/last".
    int k = -1, last = -1;
    std::string groups;
    float cs = 0.0f;
    // Everything after the cs value, e.g. ", initial" or " = 12%, using".
    std::string rest;
};

// Parses each message that starts with "Trial " as "Trial <k>/<last>, grp <groups>, cs
// <cs><rest>", and checks along the way that each such line comes from process_event() at level 8;
// other messages are skipped.
std::vector<KM_Trial_Line> km_trial_lines(const TVX_TVU& unit)
{
    std::vector<KM_Trial_Line> out;
    for (const auto& m : unit.messages()) {
        const std::string& t = m.second.second;
        // rfind at position 0 is a prefix test.
        if (t.rfind("Trial ", 0) != 0)
            continue;
        EXPECT_EQ(m.second.first, "weigh; tolvex_d; " + km_event_method);
        EXPECT_EQ(static_cast<int>(m.first), 8);
        KM_Trial_Line line;
        const size_t slash = t.find('/'), grp = t.find(", grp "), cs = t.find(", cs ");
        // 6 is the length of "Trial ".
        line.k = std::atoi(t.substr(6, slash - 6).c_str());
        line.last = std::atoi(t.substr(slash + 1, grp - slash - 1).c_str());
        // 6 is the length of ", grp " and 5 that of ", cs "; the cs value ends at the first space
        // or comma after it.
        line.groups = t.substr(grp + 6, cs - grp - 6);
        const size_t end = t.find_first_of(" ,", cs + 5);
        line.cs = std::strtof(t.substr(cs + 5, end - cs - 5).c_str(), nullptr);
        line.rest = t.substr(end);
        out.push_back(line);
    }
    return out;
}

// Three orderings of the same two alternatives, inserting the missed axle 1 m (32 samples) or 2 m
// (64 samples) after the first. The true spacing is 2 m, so the 2 m trial fits better; the minimum
// improvement decides whether a better second trial replaces the first.
TEST(KMWeighEvent, ReconstructionFindsAMissedAxle)
{
    // Two axles 2 m apart; detection saw only the first.
    Scenario s = bridge();
    s.vehicles = {vehicle(0, 16.0f, 1024.0f, {2.0f}, {80.0f, 50.0f})};
    TVX_Event event = event_synth::make_event(s);
    // Both vehicle lists are cut to the first axle, so the event looks as if detection missed the
    // second axle.
    for (auto* list : {&event.detected_vehicles, &event.weighed_vehicles}) {
        (*list)[0].axles.resize(1);
        (*list)[0].spacings.clear();
    }
    const struct Case {
        const char* what;
        std::vector<std::string> rules;
        std::string improvement;
        std::vector<std::string> verdicts;
        float chosen_spacing;  // samples between the kept axles
    } cases[] = {
        {"better second", {"[item_1]", "rule_1=1,1", "rule_2=1,2"}, "0", {", initial", ", using"}, 64.0f},
        {"worse second", {"[item_1]", "rule_1=1,2", "rule_2=1,1"}, "10", {", initial", ", discarding"}, 64.0f},
        {"better but not by enough", {"[item_1]", "rule_1=1,1", "rule_2=1,2"}, "100",
         {", initial", ", discarding"}, 32.0f},
    };
    for (const Case& c : cases) {
        // A fresh core per case, so configuration from an earlier case cannot carry over.
        Core core = create();
        km_configure(*core.base, c.rules, {"reconstruction_min_cs_improvement__%=" + c.improvement});
        Weighed r = run_event(event, {}, core.base.get());
        EXPECT_FALSE(r.unit->error()) << c.what;
        const std::vector<KM_Trial_Line> lines = km_trial_lines(*r.unit);
        ASSERT_EQ(lines.size(), 2u) << c.what << ::testing::PrintToString(texts(*r.unit));
        const auto trials = core.km->reconstruction_trials(event.detected_vehicles);
        ASSERT_EQ(trials.size(), 2u);
        for (size_t k = 0; k < 2; ++k) {
            EXPECT_EQ(lines[k].k, static_cast<int>(k)) << c.what;
            // Two trials, so every line reads "k/1".
            EXPECT_EQ(lines[k].last, 1) << c.what;
            // The groups printed for a trial are the axle groups of that trial's first vehicle.
            EXPECT_EQ(lines[k].groups, trials[k][0].axle_groups) << c.what;
        }
        EXPECT_EQ(lines[0].rest, c.verdicts[0]) << c.what;
        // The second line carries the truncated change against the first.
        const float change = (lines[1].cs - lines[0].cs) * 100.0f / lines[0].cs;
        const std::string percent = lines[1].rest.substr(3, lines[1].rest.find('%') - 3);
        EXPECT_EQ(lines[1].rest.substr(0, 3), " = ") << c.what;
        // cs is printed to 4 digits: the percentage recomputed from the
        // printed values agrees to that precision.
        EXPECT_NEAR(std::strtod(percent.c_str(), nullptr), std::trunc(change),
                    1.0 + 2e-3 * std::fabs(change))
            << c.what << lines[1].rest;
        EXPECT_EQ(lines[1].rest.substr(lines[1].rest.find('%') + 1), c.verdicts[1]) << c.what;

        ASSERT_EQ(r.event().weighed_vehicles.size(), 1u);
        const TVX_Vehicle& v = r.vehicle(0);
        ASSERT_EQ(v.axles.size(), 2u) << c.what;
        EXPECT_NEAR(v.axles[1].time - v.axles[0].time, c.chosen_spacing, 1e-3) << c.what;
        // FLAG_RCN is set even when the initial trial is kept, because that trial itself already
        // holds an inserted axle.
        EXPECT_NE(v.flags & TVX_Vehicle::FLAG_RCN, 0u) << c.what;
        // Loads are checked only where the kept spacing matches the true 2 m.
        if (c.chosen_spacing == 64.0f) {
            expect_relative(v.axles[0].basic_weight, 80.0f, 1e-3f, c.what);
            expect_relative(v.axles[1].basic_weight, 50.0f, 1e-3f, c.what);
        }
        // Without reconstruction_diags, the trials leave a single "weigh" block.
        EXPECT_EQ(r.event().diag_data.count("weigh"), 1u);
    }
}

// Both distance limits hold two values, so the item can only apply to three-axle vehicles; the
// two-axle vehicle gets a single trial, which is run without any "Trial" notice and without
// FLAG_RCN.
TEST(KMWeighEvent, OneTrialIsNoChoice)
{
    // Rules for three-axle vehicles only: the vehicle stays as it is.
    Scenario s = bridge();
    s.vehicles = {vehicle(0, 16.0f, 1024.0f, {2.0f}, {80.0f, 50.0f})};
    Core core = create();
    km_configure(*core.base, {"[item_1]", "min_axle_distance__m=1,1", "max_axle_distance__m=3,3",
                              "rule_1=1,1"});
    Weighed r = run(s, {}, core.base.get());
    EXPECT_TRUE(km_trial_lines(*r.unit).empty());
    ASSERT_EQ(r.event().weighed_vehicles.size(), 1u);
    EXPECT_EQ(r.vehicle(0).axles.size(), 2u);
    EXPECT_EQ(r.vehicle(0).flags & TVX_Vehicle::FLAG_RCN, 0u);
    expect_relative(r.vehicle(0).axles[1].basic_weight, 50.0f, 1e-3f, "axle 2");
}

// reconstruction_diags adds one block per trial with a two-digit index; iteration_diags adds only
// the iteration blocks of the kept trial, keyed with "|".
TEST(KMWeighEvent, TrialDiagnosticNames)
{
    Scenario s = bridge();
    s.vehicles = {vehicle(0, 16.0f, 1024.0f, {}, {80.0f})};
    const struct Case {
        const char* what;
        std::vector<std::string> global;
        std::vector<std::string> keys;
    } cases[] = {
        {"trial blocks", {"reconstruction_diags=true"}, {"weigh", "weigh.00", "weigh.01"}},
        {"best iteration blocks", {"iteration_diags=true"}, {"weigh", "weigh|1|000"}},
    };
    for (const Case& c : cases) {
        Core core = create();
        km_configure(*core.base, {"[item_1]", "rule_1=1,1", "rule_2=1,2"}, c.global);
        Weighed r = run(s, {}, core.base.get());
        std::vector<std::string> keys;
        for (const auto& [key, block] : r.event().diag_data)
            keys.push_back(key);
        for (const std::string& expected : c.keys)
            EXPECT_NE(std::find(keys.begin(), keys.end(), expected), keys.end())
                << c.what << ": " << expected << " in " << ::testing::PrintToString(keys);
        if (c.global[0] == "reconstruction_diags=true") {
            // Exactly "weigh" and the two trial blocks, because the single-axle vehicle gets two
            // alternatives.
            EXPECT_EQ(keys.size(), 3u) << c.what;
        } else {
            // The iteration blocks of the kept trial only, named with "|".
            for (const std::string& key : keys)
                EXPECT_TRUE(key == "weigh" || key.rfind("weigh|1|", 0) == 0) << key;
        }
    }
}

// Only the trial that is kept yields a distribution: one "save" and one "add_to_average" object
// although two trials were run. The classes make a two-axle vehicle spaced 0.5–3 m classifiable,
// so the reconstructed vehicle qualifies.
TEST(KMWeighEvent, DistributionsOfTheKeptTrialOnly)
{
    Scenario s = bridge();
    s.vehicles = {vehicle(0, 16.0f, 1024.0f, {2.0f}, {80.0f, 50.0f})};
    TVX_Event event = event_synth::make_event(s);
    for (auto* list : {&event.detected_vehicles, &event.weighed_vehicles}) {
        (*list)[0].axles.resize(1);
        (*list)[0].spacings.clear();
    }
    Core core = create();
    auto conf = make_unit(
        nullptr, {tight_conf({"reconstruction_enabled=true"}),
                  conf_object("conf/vehicle_classes.conf",
                              {"[subclass_1]", "category=1", "number_of_axles=1", "[subclass_2]",
                               "category=1", "number_of_axles=2", "min_axle_distance__m=0.5",
                               "max_axle_distance__m=3"}),
                  conf_object("conf/reconstruct.conf", {"[item_1]", "rule_1=1,1", "rule_2=1,2"})});
    core.base->process_tvu(conf.get());
    Weighed r = run_event(event, {}, core.base.get());
    ASSERT_EQ(km_trial_lines(*r.unit).size(), 2u) << ::testing::PrintToString(texts(*r.unit));
    ASSERT_EQ((*r.unit)["save"].size(), 1u);
    ASSERT_EQ((*r.unit)["add_to_average"].size(), 1u);
    // The kept trial's crossing ends 608 samples after its axle at 1088.
    const auto* dists = dynamic_cast<const TVX_Distributions*>((*r.unit)["save"][0]);
    ASSERT_NE(dists, nullptr);
    // 992 is 32 samples before the first axle at 1024; 1696 is 1088 + 608, and 1088 is the 2 m
    // trial's inserted axle.
    const double expected = area(r.event(), 0, 992, 1696);
    EXPECT_NEAR(dists->distributions.at(0).shares.at(0), expected, 1e-4 * expected);
}

// When the minimiser gives up, process_tvu throws, and the changes already made to the unit's
// event stay: the configuration is stored and the stale block is gone.
TEST(KMWeighEvent, MinimiserFailureLeavesTheUnit)
{
    // A tolerance below 0 is never met on a noisy signal.
    Scenario s = bridge();
    for (auto& c : s.channels)
        c.noise = 0.05f;
    s.vehicles = {vehicle(0, 16.0f, 1024.0f, {}, {70.0f})};
    TVX_Event event = event_synth::make_event(s);
    event.diag_data["weigh.old"] = TVX_ACQ_Data(512, 1, 0, 16, 1);
    Core core = create();
    auto unit = make_unit(new TVX_Event(event), {weigh_conf({"chisqr_ftol=-1"}), classes_conf()});
    try {
        core.base->process_tvu(unit.get());
        // Reached only if no exception was thrown.
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "powell exceeding maximum iterations.");
    }
    const TVX_Event& changed = *static_cast<TVX_Event*>(unit->data());
    EXPECT_EQ(changed.confs.count("weigh"), 1u);
    EXPECT_EQ(changed.diag_data.count("weigh.old"), 0u);
    // The event's vehicle list is still present after the exception.
    EXPECT_EQ(changed.weighed_vehicles.size(), 1u);
}

// Noise keeps the second trial's cs above 0, while the first trial's cs is exactly 0. The relative
// change is then printed as 0 % rather than computed against a zero base, and the second trial is
// discarded.
TEST(KMWeighEvent, PercentageAgainstAPerfectFirstTrial)
{
    // The first alternative drives the axle off the data: no crossing, cs 0.
    Scenario s = bridge();
    for (auto& c : s.channels)
        c.noise = 0.05f;
    s.vehicles = {vehicle(0, 16.0f, 1024.0f, {}, {70.0f})};
    Core core = create();
    km_configure(*core.base, {"[item_1]", "rule_1=-1,1000", "rule_2=-1,0"});
    Weighed r = run(s, {}, core.base.get());
    const std::vector<KM_Trial_Line> lines = km_trial_lines(*r.unit);
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(texts(*r.unit));
    EXPECT_EQ(lines[0].cs, 0.0f);
    EXPECT_EQ(lines[0].rest, ", initial");
    EXPECT_GT(lines[1].cs, 0.0f);
    EXPECT_EQ(lines[1].rest, " = 0%, discarding");
}

}  // namespace

}  // namespace tvx_kmweigh_event_test
