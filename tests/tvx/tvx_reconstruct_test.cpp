/*
 * Tests the reconstruction of vehicle axle patterns. Items are read from configuration sections
 * named item_ plus digits; an item matches a vehicle by its spacing limits and an optional
 * weight-ratio test, then applies rules that copy or move axles by distances turned into sample
 * times. Each candidate is classified again, and the items are combined under the forcing and
 * error flags, with or without the unchanged vehicle. The stored form is checked for each
 * version's layout, for old senders, for damaged payloads and through the factory and clone. The
 * helpers build vehicles at known sample times so that every expected time is plain arithmetic.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/payload_fixture.h"
#include "support/thrown.h"
#include "tvx/store/tvx_conf.h"
#include "tvx/objects/tvx_object_factory.h"
#include "tvx/vehicles/tvx_reconstruct.h"
#include "tvx/vehicles/tvx_vehicle.h"
#include "tvx/vehicles/tvx_vehicle_classes.h"
#include "utils/convert.h"
#include "vehicle_fixtures.h"

namespace tvx_reconstruct_test {

namespace {

using Rule = TVX_Reconstruct_Item::Rule;
using Limits = TVX_Reconstruct_Item::Ratio_Limits;

// The error text thrown for an item whose keys disagree, such as limit lists of different lengths
// or force without exactly one rule.
const std::string bad_item = "TVX_Reconstruct_Item::conf(const TVX_Conf&, const unsigned&)";
// The value stored for "no reference axle", which disables the ratio test.
constexpr uint32_t no_reference = 0x7FFFFFFF;

// Axles move 0.25 m per sample, sampled at 40 Hz: the vehicle runs at 10 m/s
// and a metre is 4 samples.
constexpr unsigned rate = 40;
constexpr float metres_per_sample = 0.25f;
// The first axle lies at sample 100, so a 2 m spacing puts the second at 108.
constexpr float first_axle = 100;

// A vehicle with the given spacings (m) and basic axle weights (kN); its
// corrected weights are 1000 kN larger, so that their ratios differ.
TVX_Vehicle vehicle_of(const std::vector<float>& spacings, const std::vector<float>& weights = {},
                       float speed = rate * metres_per_sample)
{
    TVX_Vehicle v;
    v.ts = Timestamp(1273149045, 250000);
    v.lane = 1;
    v.v = speed;
    v.subclass = 77;
    // Times build up from the first axle: spacings {2, 1} give samples 100, 108 and 112.
    float t = first_axle;
    for (size_t i = 0; i <= spacings.size(); ++i) {
        if (i > 0)
            t += spacings[i - 1] / metres_per_sample;
        TVX_Axle a = axle_at(t, metres_per_sample);
        // Missing weights default to 10 kN; corrected weights are basic + 1000, so their ratios
        // sit near 1 and differ from the basic ones.
        a.basic_weight = i < weights.size() ? weights[i] : 10.0f;
        a.corrected_weight = 1000 + a.basic_weight;
        a.offset = 0.5f;
        // A distinct rcs for each axle (1, 2, ...) shows which axle a copy came from.
        a.rcs = static_cast<float>(i + 1);
        v.axles.push_back(a);
    }
    v.spacings = spacings;
    return v;
}

std::vector<float> times_of(const TVX_Vehicle& v)
{
    std::vector<float> t;
    for (const auto& a : v.axles)
        t.push_back(a.time);
    return t;
}

const TVX_Vehicle_Classes& classes()
{
    // Built once, on first use, and shared by every test.
    static const TVX_Vehicle_Classes c(conf_of(small_scheme()));
    return c;
}

// The lines of a file with one section, item_1.
std::vector<std::string> item_1(const std::vector<std::string>& keys)
{
    std::vector<std::string> lines = {"[item_1]"};
    lines.insert(lines.end(), keys.begin(), keys.end());
    return lines;
}

// What reading the lines throws (any standard exception), "no exception"
// when they are accepted.
std::string reading(const std::vector<std::string>& lines)
{
    return thrown_text<std::exception>([&] { TVX_Reconstruct r(conf_of(lines)); });
}

void expect_same_item(const TVX_Reconstruct_Item& a, const TVX_Reconstruct_Item& b)
{
    EXPECT_EQ(a.min_spacings(), b.min_spacings());
    EXPECT_EQ(a.max_spacings(), b.max_spacings());
    EXPECT_EQ(a.ratio_limits(), b.ratio_limits());
    EXPECT_EQ(a.ratio_reference_axle(), b.ratio_reference_axle());
    EXPECT_EQ(a.force(), b.force());
    EXPECT_EQ(a.rules(), b.rules());
}

// --- reading "reconstruct.conf" ------------------------------------------------

TEST(ReconstructConf, ReadsEveryKeyOfAnItem)
{
    // The empty middle field in the lower limits is skipped, and reference axle 2 is stored
    // zero-based as 1. rule_x, rules_1 and the comment's value are not read as rules.
    const TVX_Reconstruct r(conf_of(item_1({
        "min_axle_distance__m=1.5,,0.75",
        "max_axle_distance__m=3,1.25",
        "force=false",
        "ratio_reference_axle=2",
        "ratio_ratios=1,0.5,1.5;3,0.25,0.75,99;;1,0.6,1.4",
        "rule_2=1,1.3;3,-0.5",
        "rule_10=-2,0.25",
        "rule_x=1,1",
        "rules_1=1,1",
        "comment=rule_1",
    })));
    ASSERT_EQ(r.items().size(), 1u);
    const TVX_Reconstruct_Item& i = r.items()[0];
    EXPECT_EQ(i.min_spacings(), (std::vector<float>{1.5f, 0.75f}));
    EXPECT_EQ(i.max_spacings(), (std::vector<float>{3.0f, 1.25f}));
    EXPECT_FALSE(i.force());
    EXPECT_EQ(i.ratio_reference_axle(), 1u);
    // Zero-based axles; the later entry for axle 1 wins; a fourth field is
    // ignored.
    EXPECT_EQ(i.ratio_limits(), (Limits{{0, {0.6f, 1.4f}}, {2, {0.25f, 0.75f}}}));
    // Sorted key order: rule_10 before rule_2.
    EXPECT_EQ(i.rules(), (std::vector<Rule>{{{-2, 0.25f}}, {{1, 1.3f}, {3, -0.5f}}}));
}

TEST(ReconstructConf, ItemsInSortedSectionOrderByTheirOwnNames)
{
    const TVX_Reconstruct r(conf_of({
        "[item_2]", "min_axle_distance__m=2", "max_axle_distance__m=2",
        "[global]", "min_axle_distance__m=9", "max_axle_distance__m=1,2",
        "[item_10]", "min_axle_distance__m=10", "max_axle_distance__m=10",
        "[items_3]", "force=true",
        "[item_x]", "force=true",
        "[item_07]", "min_axle_distance__m=7", "max_axle_distance__m=7",
        "[item_7]", "min_axle_distance__m=70", "max_axle_distance__m=70",
        "[item_1]", "comment=no keys of its own",
    }));
    std::vector<std::vector<float>> order;
    for (const auto& item : r.items())
        order.push_back(item.min_spacings());
    // Only item_ plus digits counts, so global, items_3 and item_x are left out. Sections sort as
    // strings, item_07 < item_1 < item_10 < item_2 < item_7, giving {7}, {} (item_1 has no
    // limits), {10}, {2}, {70}.
    EXPECT_EQ(order, (std::vector<std::vector<float>>{{7}, {}, {10}, {2}, {70}}));
}

TEST(ReconstructConf, ItemByNumber)
{
    const TVX_Conf conf = conf_of({"[item_3]", "min_axle_distance__m=1", "max_axle_distance__m=2",
                                   "rule_1=1,1"});
    // Reads section item_3 directly by its number.
    const TVX_Reconstruct_Item three(conf, 3);
    EXPECT_EQ(three.min_spacings(), std::vector<float>{1});
    EXPECT_EQ(three.rules().size(), 1u);

    // A missing section is an item without keys.
    const TVX_Reconstruct_Item four(conf, 4);
    EXPECT_TRUE(four.min_spacings().empty());
    EXPECT_TRUE(four.rules().empty());
    EXPECT_EQ(four.ratio_reference_axle(), no_reference);
    EXPECT_FALSE(four.force());

    const TVX_Reconstruct_Item empty;
    // A default item and one read from a missing section have the same fields.
    expect_same_item(empty, four);
}

TEST(ReconstructConf, ForceFlag)
{
    struct Case {
        std::string line;
        bool force;
    };
    // Only "true", in either case, sets force; "yes", empty and absent leave it false.
    const Case cases[] = {
        {"force=true", true}, {"force=TRUE", true}, {"force=false", false},
        {"force=yes", false}, {"force=", false},    {"comment=no force", false},
    };
    for (const auto& c : cases) {
        const TVX_Reconstruct r(conf_of(item_1({c.line, "rule_1=1,1"})));
        ASSERT_EQ(r.items().size(), 1u);
        EXPECT_EQ(r.items()[0].force(), c.force) << c.line;
    }
}

TEST(ReconstructConf, ReferenceAxleOutsideThePatternDisablesTheRatioTest)
{
    struct Case {
        std::string reference;  // the line, or empty for none
        uint32_t stored;
    };
    // Two spacings: a pattern of three axles.
    const Case cases[] = {
        {"ratio_reference_axle=1", 0},           {"ratio_reference_axle=3", 2},
        {"ratio_reference_axle=4", no_reference}, {"ratio_reference_axle=0", no_reference},
        {"ratio_reference_axle=x", no_reference}, {"ratio_reference_axle=-1", no_reference},
        {"", no_reference},
    };
    for (const auto& c : cases) {
        // ratio_ratios is read only with a reference axle; here it is bad.
        const std::vector<std::string> lines = item_1(
            {"min_axle_distance__m=1,1", "max_axle_distance__m=2,2", c.reference,
             "ratio_ratios=bad"});
        // With a kept reference, the bad ratio_ratios is read and fails; with none, it is never
        // read at all.
        if (c.stored != no_reference) {
            EXPECT_EQ(reading(lines), bad_item) << c.reference;
            continue;
        }
        const TVX_Reconstruct r(conf_of(lines));
        EXPECT_EQ(r.items()[0].ratio_reference_axle(), no_reference) << c.reference;
        EXPECT_TRUE(r.items()[0].ratio_limits().empty());
    }
    // An empty ratio list with a valid reference is accepted and has no limits.
    const TVX_Reconstruct r(conf_of(item_1({"min_axle_distance__m=1,1",
                                            "max_axle_distance__m=2,2",
                                            "ratio_reference_axle=3", "ratio_ratios="})));
    EXPECT_EQ(r.items()[0].ratio_reference_axle(), 2u);
    EXPECT_TRUE(r.items()[0].ratio_limits().empty());
}

TEST(ReconstructConf, BadTextsAndTheirErrors)
{
    const std::string str2float = "float Convert::str2float(const std::string&)";
    struct Case {
        std::vector<std::string> keys;
        std::string error;
    };
    // The rule: both limit lists must have the same length, max needs min, a reference needs
    // ratio_ratios, and ratio entries need three fields and a positive axle. Force needs exactly
    // one rule, and rule steps need an integer axle and a distance.
    const Case cases[] = {
        {{"min_axle_distance__m=1,2", "max_axle_distance__m=3"}, bad_item},
        {{"min_axle_distance__m=1", "max_axle_distance__m=3,4"}, bad_item},
        {{"max_axle_distance__m=3"}, bad_item},
        {{"min_axle_distance__m=1,a", "max_axle_distance__m=3,4"}, str2float},
        {{"min_axle_distance__m=1", "max_axle_distance__m=3m"}, str2float},
        {{"ratio_reference_axle=1"}, bad_item},  // ratio_ratios missing
        {{"ratio_reference_axle=1", "ratio_ratios=1,0.5"}, bad_item},
        {{"ratio_reference_axle=1", "ratio_ratios=1,0.5,x"}, bad_item},
        {{"ratio_reference_axle=1", "ratio_ratios=1,0.5,1;-2,0.5,1"}, bad_item},
        {{"force=true"}, bad_item},
        {{"force=true", "rule_1=1,1", "rule_2=1,2"}, bad_item},
        {{"rule_1=x,1"}, "int Convert::str2int(const std::string&)"},
        {{"rule_1=1.5,1"}, "int Convert::str2int(const std::string&)"},
        {{"rule_1=1,1;2,1.2.3"}, str2float},
        {{"rule_1=1"}, "float ParseLine::getFloat(const size_t& index) const"},
        // Accepted: force with exactly one rule, extra fields, empty lists.
        {{"force=true", "rule_1=1,1,7", "rules=2"}, "no exception"},
        {{"min_axle_distance__m=", "max_axle_distance__m=", "rule_1="}, "no exception"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(reading(item_1(c.keys)), c.error) << c.keys[0];
}

TEST(ReconstructConf, FailedReadKeepsTheItemsBeforeIt)
{
    TVX_Reconstruct r;
    const TVX_Conf bad = conf_of({"[item_1]", "rule_1=1,1", "[item_2]", "rule_1=1,2",
                                  "[item_3]", "force=true", "[item_4]", "rule_1=1,4"});
    // item_3 forces without a rule and fails, after item_1 and item_2 have been added; item_4 is
    // never reached.
    EXPECT_EQ(thrown_text<std::invalid_argument>([&] { r.conf(bad); }), bad_item);
    ASSERT_EQ(r.items().size(), 2u);
    EXPECT_EQ(r.items()[1].rules(), (std::vector<Rule>{{{1, 2.0f}}}));

    // Reading again starts afresh.
    r.conf(conf_of({"[item_9]", "rule_1=-1,9"}));
    ASSERT_EQ(r.items().size(), 1u);
    EXPECT_EQ(r.items()[0].rules(), (std::vector<Rule>{{{-1, 9.0f}}}));

    // An item that fails to read keeps what it held.
    TVX_Reconstruct_Item item(conf_of({"[item_1]", "rule_1=2,1"}), 1);
    EXPECT_THROW(item.conf(conf_of({"[item_1]", "rule_1=2,1", "rule_2=x,1"}), 1),
                 std::invalid_argument);
    // The failed conf() call leaves the rule read before it.
    EXPECT_EQ(item.rules(), (std::vector<Rule>{{{2, 1.0f}}}));
}

// --- candidates of one item -------------------------------------------------

// An item whose limits (0 to 100 m) fit any vehicle of `spacings` spacings.
std::vector<std::string> open_item(size_t spacings, const std::vector<std::string>& keys)
{
    // For two spacings, gives "0,0" and "100,100".
    std::string lower, upper;
    for (size_t i = 0; i < spacings; ++i) {
        lower += i ? ",0" : "0";
        upper += i ? ",100" : "100";
    }
    std::vector<std::string> lines = item_1(
        {"min_axle_distance__m=" + lower, "max_axle_distance__m=" + upper});
    lines.insert(lines.end(), keys.begin(), keys.end());
    return lines;
}

struct Outcome {
    std::vector<TVX_Vehicle> candidates;
    bool forced;
    bool error;
};

// The first item of the lines, applied to the vehicle; forced starts true so
// that an item which does not set it shows.
Outcome apply_item(const std::vector<std::string>& lines, const TVX_Vehicle& v,
                   unsigned sampling_rate = rate)
{
    const TVX_Reconstruct r(conf_of(lines));
    // forced and error start true, so an item that does not set them leaves them visibly true.
    Outcome o{{}, true, true};
    // at(0) throws if the lines yield no item.
    o.candidates = r.items().at(0).reconstruct(v, classes(), sampling_rate, o.forced, o.error);
    return o;
}

void expect_times(const std::vector<float>& actual, const std::vector<float>& expected,
                  const std::string& what)
{
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-4) << what << ", axle " << i;
}

TEST(ReconstructItem, SpacingPattern)
{
    struct Case {
        std::vector<std::string> limits;
        std::vector<float> spacings;
        bool matches;
    };
    // Limits are inclusive, so 1.0 and 2.0 pass while 0.99 and 2.01 fail; the number of spacings
    // must equal the number of limits.
    const Case cases[] = {
        {{}, {}, true},  // no spacing keys: single-axle vehicles only
        {{}, {2.0f}, false},
        {{"min_axle_distance__m=1.0", "max_axle_distance__m=2.0"}, {2.0f}, true},
        {{"min_axle_distance__m=1.0", "max_axle_distance__m=2.0"}, {2.01f}, false},
        {{"min_axle_distance__m=1.0", "max_axle_distance__m=2.0"}, {1.0f}, true},
        {{"min_axle_distance__m=1.0", "max_axle_distance__m=2.0"}, {0.99f}, false},
        {{"min_axle_distance__m=1.0", "max_axle_distance__m=2.0"}, {}, false},
        {{"min_axle_distance__m=1.0", "max_axle_distance__m=2.0"}, {1.5f, 1.5f}, false},
        {{"min_axle_distance__m=1,3", "max_axle_distance__m=2,4"}, {1.5f, 3.5f}, true},
        {{"min_axle_distance__m=1,3", "max_axle_distance__m=2,4"}, {1.5f, 4.5f}, false},
        {{"min_axle_distance__m=1,3", "max_axle_distance__m=2,4"}, {2.5f, 3.5f}, false},
    };
    for (const auto& c : cases) {
        std::vector<std::string> keys = c.limits;
        // Moves axle 1 by 0 m, so every match yields one candidate at the same times.
        keys.push_back("rule_1=-1,0");
        const Outcome o = apply_item(item_1(keys), vehicle_of(c.spacings));
        EXPECT_FALSE(o.error);
        EXPECT_EQ(o.candidates.size(), c.matches ? 1u : 0u)
            << (c.limits.empty() ? "no limits" : c.limits[0]) << " / " << c.spacings.size();
        EXPECT_EQ(o.forced, c.matches ? false : true);  // untouched without a match
    }
}

TEST(ReconstructItem, RatioTestOnBasicWeights)
{
    struct Case {
        std::string reference;
        std::string ratios;
        bool matches;
    };
    // Basic weights 100, 50, 80 kN.
    const Case cases[] = {
        {"1", "2,0.5,1", true},  // 50 = 0.5 x 100, bounds inclusive
        {"1", "2,0.51,1", false},
        {"1", "3,0.5,0.8", true},
        {"1", "3,0.5,0.79", false},
        {"1", "2,0.5,0.6", true},  // corrected weights (1050 / 1100) would fail
        {"2", "1,2,2", true},
        {"2", "1,2.01,3", false},
        {"1", "2,0.1,0.2;2,0.5,1", true},  // the later entry replaces
        {"1", "2,0.5,1;3,0.9,1", false},   // every entry must pass
        {"3", "4,0,1000", false},          // an axle the vehicle lacks never passes
        {"4", "2,0.1,0.2", true},          // reference outside the pattern: no test
    };
    for (const auto& c : cases) {
        const Outcome o = apply_item(
            open_item(2, {"ratio_reference_axle=" + c.reference, "ratio_ratios=" + c.ratios,
                          "rule_1=-1,0"}),
            vehicle_of({2, 1}, {100, 50, 80}));
        EXPECT_FALSE(o.error) << c.ratios;
        EXPECT_EQ(o.candidates.size(), c.matches ? 1u : 0u) << c.reference << ": " << c.ratios;
    }
}

TEST(ReconstructItem, RulesInsertAndMoveAxles)
{
    struct Case {
        std::string rule;
        std::vector<float> spacings;
        std::vector<float> times;  // empty: error
    };
    // Two axles 2 m apart lie at samples 100 and 108; a metre is 4 samples.
    const Case cases[] = {
        {"2,1.2", {2}, {100, 108, 112.8f}},           // a copy after axle 2
        {"2,-1.2", {2}, {100, 103.2f, 108}},          // a copy in front of it
        {"-2,0.3", {2}, {100, 109.2f}},               // axle 2 moved
        {"-1,-0.5", {2}, {98, 108}},
        {"1,0", {2}, {100, 100, 108}},                // d <= 0 inserts in front
        {"1,1.3;3,1.3", {2}, {100, 105.2f, 108, 113.2f}},  // numbering shifts
        {"1,1;-2,0.5", {2}, {100, 106, 108}},         // moves the inserted axle
        {"", {2}, {100, 108}},                        // an empty rule: a copy
        {"0,1.0", {2}, {}},
        {"3,1.0", {2}, {}},
        {"-3,1.0", {2}, {}},
        {"1,1;4,1", {2}, {}},
        {"5,1.0", {1, 1, 1}, {}},
        {"-2147483648,1", {2}, {}},
        {"4,1.0", {1, 1, 1}, {100, 104, 108, 112, 116}},
    };
    for (const auto& c : cases) {
        const Outcome o = apply_item(open_item(c.spacings.size(), {"rule_1=" + c.rule}),
                                     vehicle_of(c.spacings));
        if (c.times.empty()) {
            EXPECT_TRUE(o.error) << c.rule;
            EXPECT_TRUE(o.candidates.empty()) << c.rule;
            EXPECT_TRUE(o.forced) << c.rule;  // untouched
            continue;
        }
        EXPECT_FALSE(o.error) << c.rule;
        EXPECT_FALSE(o.forced) << c.rule;
        ASSERT_EQ(o.candidates.size(), 1u) << c.rule;
        expect_times(times_of(o.candidates[0]), c.times, c.rule);
    }
}

TEST(ReconstructItem, CandidatesAreCopiesClassifiedAgain)
{
    // 4 m: subclass 20.  A copy of axle 2 1.2 m behind makes the three-axle
    // class 30; axle 2 moved 2.5 m forward makes class 10.
    TVX_Vehicle v = vehicle_of({4.0f}, {60, 40});
    v.flags = TVX_Vehicle::FLAG_MP;
    v.strips = {1, 2};
    const Outcome o = apply_item(open_item(1, {"rule_1=2,1.2", "rule_2=-2,-2.5"}), v);
    ASSERT_EQ(o.candidates.size(), 2u);

    const TVX_Vehicle& three = o.candidates[0];
    ASSERT_EQ(three.axles.size(), 3u);
    EXPECT_EQ(three.subclass, 30u);
    EXPECT_EQ(three.category, 3u);
    EXPECT_EQ(three.axle_groups, "12");
    ASSERT_EQ(three.spacings.size(), 2u);
    EXPECT_NEAR(three.spacings[0], 4.0f, 1e-5);
    EXPECT_NEAR(three.spacings[1], 1.2f, 1e-5);
    // The new axle is axle 2 but for its time.
    TVX_Axle copy = three.axles[2];
    EXPECT_NEAR(copy.time, v.axles[1].time + 4.8f, 1e-4);
    copy.time = v.axles[1].time;
    EXPECT_TRUE(copy == v.axles[1]);
    EXPECT_EQ(copy.basic_weight, 40.0f);
    EXPECT_EQ(copy.rcs, 2.0f);
    EXPECT_EQ(copy.offset, 0.5f);
    // The vehicle's own data are copied.
    EXPECT_EQ(three.ts, v.ts);
    EXPECT_EQ(three.lane, 1);
    EXPECT_EQ(three.flags, TVX_Vehicle::FLAG_MP);
    EXPECT_EQ(three.strips, v.strips);
    EXPECT_EQ(three.v, v.v);

    const TVX_Vehicle& moved = o.candidates[1];
    EXPECT_EQ(moved.axles.size(), 2u);
    EXPECT_EQ(moved.subclass, 10u);
    EXPECT_EQ(moved.category, 1u);
    EXPECT_EQ(moved.axle_configuration, "1-1");
    EXPECT_EQ(moved.prepend, 0.5f);
    EXPECT_EQ(moved.append, 1.5f);
    EXPECT_NEAR(moved.spacings.at(0), 1.5f, 1e-5);

    // The input is untouched.
    EXPECT_EQ(v.subclass, 77u);
    EXPECT_EQ(v.axles.size(), 2u);
}

TEST(ReconstructItem, ForcingItemSetsForced)
{
    const auto lines = open_item(1, {"force=true", "rule_1=1,1"});
    const Outcome o = apply_item(lines, vehicle_of({2}));
    EXPECT_EQ(o.candidates.size(), 1u);
    EXPECT_TRUE(o.forced);
    EXPECT_FALSE(o.error);

    const TVX_Reconstruct r(conf_of(lines));
    bool forced = false, error = true;
    EXPECT_TRUE(r.items()[0].reconstruct(vehicle_of({2, 2}), classes(), rate, forced, error)
                    .empty());
    // The two-spacing vehicle does not fit the one-spacing item, so neither flag is written.
    EXPECT_FALSE(forced);  // no match leaves it alone
    EXPECT_FALSE(error);
}

// Without a usable speed or rate there is no time shift: the candidates would
// carry infinite, undefined or coinciding axle times.
TEST(ReconstructItem, NoTimeShiftWithoutSpeedOrRate)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        std::string what;
        float speed;
        unsigned sampling_rate;
        std::string rule;
        bool error;
    };
    // The shift in samples is distance × rate / |speed|, for example 1.2 × 40 / 10 = 4.8. A zero,
    // NaN or infinite speed, rate 0, or a 1e39 m distance beyond float is an error, even for a
    // zero shift. An empty rule needs no shift.
    const Case cases[] = {
        {"speed 0", 0.0f, rate, "2,1.2", true},
        {"speed 0, no shift", 0.0f, rate, "-2,0", true},
        {"speed -0", -0.0f, rate, "2,1.2", true},
        {"speed NaN", nan, rate, "2,1.2", true},
        {"speed infinite", inf, rate, "2,1.2", true},
        {"rate 0", 10.0f, 0, "2,1.2", true},
        {"distance beyond float", 10.0f, rate, "2,1e39", true},
        {"speed 0, empty rule", 0.0f, rate, "", false},
        {"negative speed", -10.0f, rate, "2,1.2", false},
    };
    for (const auto& c : cases) {
        const Outcome o = apply_item(open_item(1, {"rule_1=" + c.rule}),
                                     vehicle_of({2}, {}, c.speed), c.sampling_rate);
        EXPECT_EQ(o.error, c.error) << c.what;
        EXPECT_EQ(o.candidates.empty(), c.error) << c.what;
    }
    // The sign of the speed does not matter.
    const Outcome back = apply_item(open_item(1, {"rule_1=2,1.2"}), vehicle_of({2}, {}, -10));
    ASSERT_EQ(back.candidates.size(), 1u);
    expect_times(times_of(back.candidates[0]), {100, 108, 112.8f}, "negative speed");

    // A standing vehicle that no item fits is no error.
    const TVX_Reconstruct r(conf_of(
        item_1({"min_axle_distance__m=5", "max_axle_distance__m=6", "rule_1=2,1"})));
    // reconstruct returns the candidates and the pair (forced, error); with no item fitting, only
    // the unchanged vehicle comes back.
    const auto result = r.reconstruct(vehicle_of({2}, {}, 0.0f), classes(), rate, true);
    EXPECT_EQ(result.first.size(), 1u);
    EXPECT_EQ(result.second, std::make_pair(false, false));
    const TVX_Reconstruct fits(conf_of(open_item(1, {"rule_1=2,1"})));
    const auto failed = fits.reconstruct(vehicle_of({2}, {}, 0.0f), classes(), rate, true);
    EXPECT_TRUE(failed.first.empty());
    // When an item fits but cannot shift, the error clears all candidates, the unchanged vehicle
    // included.
    EXPECT_EQ(failed.second, std::make_pair(false, true));
}

// --- all candidates --------------------------------------------------------------

TEST(Reconstruct, ItemsForcingAndTheUnchangedVehicle)
{
    // Every item but N fits the two-axle vehicle 2 m long (axles at 100, 108).
    const std::vector<std::string> A = {"min_axle_distance__m=1", "max_axle_distance__m=5",
                                        "rule_1=2,1.2", "rule_2=2,-1.2"};
    const std::vector<std::string> B = {"min_axle_distance__m=1", "max_axle_distance__m=5",
                                        "rule_1=-2,0.3"};
    const std::vector<std::string> F = {"min_axle_distance__m=1", "max_axle_distance__m=5",
                                        "force=true", "rule_1=1,1"};
    const std::vector<std::string> N = {"min_axle_distance__m=10", "max_axle_distance__m=20",
                                        "force=true", "rule_1=1,1"};
    const std::vector<std::string> E = {"min_axle_distance__m=1", "max_axle_distance__m=5",
                                        "rule_1=3,1"};
    const std::vector<float> u = {100, 108}, a1 = {100, 108, 112.8f}, a2 = {100, 103.2f, 108},
                             b = {100, 109.2f}, f = {100, 104, 108};
    using Items = std::vector<std::vector<std::string>>;
    struct Case {
        std::string what;
        Items items;
        bool include_unchanged;
        std::vector<std::vector<float>> candidates;
        bool forced;
        bool error;
    };
    // The cases show that forced follows the last item that matched, and that the unchanged
    // vehicle comes first only when that flag ends false. A forced result with more than two
    // candidates, or any rule error, yields nothing with error set.
    const Case cases[] = {
        {"two items", {A, B}, true, {u, a1, a2, b}, false, false},
        {"two items, alone", {A, B}, false, {a1, a2, b}, false, false},
        {"forcing", {F}, true, {f}, true, false},
        {"non-forcing after forcing", {F, B}, true, {u, f, b}, false, false},
        {"forcing after non-forcing", {B, F}, true, {b, f}, true, false},
        {"two forcing", {F, F}, true, {f, f}, true, false},
        {"three forcing", {F, F, F}, true, {}, false, true},
        {"three with forcing", {A, F}, false, {}, false, true},
        {"no match after forcing", {F, N}, true, {f}, true, false},
        {"missing axle", {A, E, B}, true, {}, false, true},
        {"no match", {N}, true, {u}, false, false},
        {"no match, alone", {N}, false, {}, false, false},
        {"no items", {}, true, {u}, false, false},
    };
    const TVX_Vehicle v = vehicle_of({2});
    for (const auto& c : cases) {
        std::vector<std::string> lines;
        for (size_t i = 0; i < c.items.size(); ++i) {
            lines.push_back("[item_" + std::to_string(i + 1) + "]");
            lines.insert(lines.end(), c.items[i].begin(), c.items[i].end());
        }
        const TVX_Reconstruct r(conf_of(lines));
        ASSERT_EQ(r.items().size(), c.items.size()) << c.what;
        const auto [candidates, flags] = r.reconstruct(v, classes(), rate, c.include_unchanged);
        EXPECT_EQ(flags.first, c.forced) << c.what;
        EXPECT_EQ(flags.second, c.error) << c.what;
        ASSERT_EQ(candidates.size(), c.candidates.size()) << c.what;
        for (size_t i = 0; i < candidates.size(); ++i)
            expect_times(times_of(candidates[i]), c.candidates[i],
                         c.what + ", candidate " + std::to_string(i));
    }

    // The unchanged vehicle is the input itself, not classified again.
    const TVX_Reconstruct r(conf_of({"[item_1]", "min_axle_distance__m=9",
                                     "max_axle_distance__m=9"}));
    const auto result = r.reconstruct(v, classes(), rate, true);
    ASSERT_EQ(result.first.size(), 1u);
    // Subclass 77 is the input's own, not the scheme's.
    EXPECT_EQ(result.first[0].subclass, 77u);
}

// The one-item file with which vehicles from axle pulses split single axles:
// the axle ends up half the split distance before and after where it was.
TEST(Reconstruct, SplittingSingleAxles)
{
    const float split_distance = 1.2f;
    TVX_Conf conf;
    // The rule is "-1,-0.6;1,1.2": axle 1 moves 0.6 m back, 2.4 samples, to 97.6, and a copy 1.2 m
    // (4.8 samples) later lands at 102.4.
    conf.set("item_1", "rule_1",
             "-1," + Convert::float2str(-0.5f * split_distance, 6) + ";1," +
                 Convert::float2str(split_distance, 6));
    const TVX_Reconstruct r(conf);

    const auto single = r.reconstruct(vehicle_of({}), classes(), rate, false);
    EXPECT_EQ(single.second, std::make_pair(false, false));
    ASSERT_EQ(single.first.size(), 1u);
    expect_times(times_of(single.first[0]), {97.6f, 102.4f}, "single axle");
    EXPECT_EQ(single.first[0].subclass, 10u);
    EXPECT_NEAR(single.first[0].spacings.at(0), split_distance, 1e-5);

    const auto two = r.reconstruct(vehicle_of({2}), classes(), rate, false);
    // With no spacing keys the item fits single axles only; a two-axle vehicle gets no candidate
    // and no error.
    EXPECT_TRUE(two.first.empty());
    EXPECT_EQ(two.second, std::make_pair(false, false));
}

// --- stored form --------------------------------------------------------------------

const std::vector<std::string> full_item = {
    "[item_1]",
    "min_axle_distance__m=1,2",
    "max_axle_distance__m=3,4",
    "force=true",
    "ratio_reference_axle=2",
    "ratio_ratios=1,0.5,1.5;3,0.25,0.75",
    "rule_1=2,1.25;-1,-0.5",
};

// The payload of `full_item` as a sender of `version` writes it, starting on a
// 4-byte boundary; padding positions go to `padding`.
void put_full_item(fixture::Builder& b, unsigned version, std::vector<size_t>& padding)
{
    // The layout: lower and upper limits as counted float lists, then counted rules of counted
    // (axle, distance) steps. From version 14 a force byte follows; from 26, three pad bytes, the
    // zero-based ratio map and the reference axle.
    b.u32(2).f32(1).f32(2);            // lower limits
    b.u32(2).f32(3).f32(4);            // upper limits
    b.u32(1);                          // one rule
    b.u32(2).i32(2).f32(1.25f).i32(-1).f32(-0.5f);
    if (version < 14)
        return;
    b.u8(1);                           // force
    if (version < 26)
        return;
    for (int i = 0; i < 3; ++i) {
        padding.push_back(b.size());
        b.pad(1);
    }
    b.u32(2);                          // ratio limits, zero-based axles
    b.u32(0).f32(0.5f).f32(1.5f);
    b.u32(2).f32(0.25f).f32(0.75f);
    b.u32(1);                          // reference axle
}

// An item without keys.
void put_empty_item(fixture::Builder& b, std::vector<size_t>& padding)
{
    b.u32(0).u32(0).u32(0).u8(0);
    for (int i = 0; i < 3; ++i) {
        padding.push_back(b.size());
        b.pad(1);
    }
    // The empty item's reference axle is the no-reference value.
    b.u32(0).u32(0x7FFFFFFF);
}

TEST(ReconstructPayload, ItemLayout)
{
    const TVX_Reconstruct_Item item(conf_of(full_item), 1);
    fixture::Builder b;
    std::vector<size_t> padding;
    put_full_item(b, 50, padding);
    fixture::expect_bytes(fixture::payload_of(item), b.bytes(), padding);

    fixture::Builder e;
    std::vector<size_t> empty_padding;
    put_empty_item(e, empty_padding);
    fixture::expect_bytes(fixture::payload_of(TVX_Reconstruct_Item()), e.bytes(), empty_padding);
}

TEST(ReconstructPayload, LayoutWithFramedItems)
{
    const TVX_Reconstruct r(conf_of([] {
        auto lines = full_item;
        lines.push_back("[item_2]");
        lines.push_back("comment=no keys of its own");
        return lines;
    }()));
    fixture::Builder first, second;
    std::vector<size_t> first_padding, second_padding;
    put_full_item(first, 50, first_padding);
    put_empty_item(second, second_padding);

    fixture::Builder b;
    b.u32(2);
    std::vector<size_t> padding;
    for (const auto& [item, pads] : {std::make_pair(&first, &first_padding),
                                     std::make_pair(&second, &second_padding)}) {
        // Each item is written after a 4-byte length word, so its padding offsets move by the
        // current size plus 4.
        const size_t at = b.size() + 4;
        for (size_t p : *pads)
            padding.push_back(at + p);
        for (unsigned char c : fixture::framed(item->bytes()))
            b.u8(c);
    }
    fixture::expect_bytes(fixture::payload_of(r), b.bytes(), padding);
}

TEST(ReconstructPayload, OldSendersLeaveDefaults)
{
    const TVX_Reconstruct_Item full(conf_of(full_item), 1);
    for (const unsigned version : {13u, 14u, 25u, 26u, 41u}) {
        fixture::Builder b;
        std::vector<size_t> padding;
        put_full_item(b, version, padding);
        const auto item =
            fixture::read_as<TVX_Reconstruct_Item>("reconstruct_item", b.bytes(), version);
        ASSERT_TRUE(item) << version;
        EXPECT_EQ(item->min_spacings(), full.min_spacings()) << version;
        EXPECT_EQ(item->max_spacings(), full.max_spacings()) << version;
        EXPECT_EQ(item->rules(), full.rules()) << version;
        // Version 13 sends no force; versions below 26 send no ratio data and no reference.
        EXPECT_EQ(item->force(), version >= 14) << version;
        EXPECT_EQ(item->ratio_limits(), version >= 26 ? full.ratio_limits() : Limits{})
            << version;
        EXPECT_EQ(item->ratio_reference_axle(), version >= 26 ? 1u : no_reference) << version;

        // Read over a filled item, the fields not sent take their defaults too.
        TVX_Reconstruct_Item reused(full);
        auto in = fixture::input_of(b.bytes());
        // Reading over a full item must reset the fields not sent, and must consume every byte.
        reused.demarshal(in, version, false);
        EXPECT_EQ(in.length(), 0u);
        EXPECT_EQ(reused.force(), item->force()) << version;
        EXPECT_EQ(reused.ratio_limits(), item->ratio_limits()) << version;
        EXPECT_EQ(reused.ratio_reference_axle(), item->ratio_reference_axle()) << version;
    }

    // Before version 42 the items travel without their length words.
    for (const unsigned version : {13u, 25u, 41u}) {
        fixture::Builder b;
        std::vector<size_t> padding;
        b.u32(2);
        put_full_item(b, version, padding);
        // Items from versions 14 to 25 end on the force byte, so three pad bytes align the next
        // item's first word; version 13 items and items from 26 on already end aligned.
        if (version >= 14 && version < 26)
            b.pad(3);  // the next item's count is aligned
        put_full_item(b, version, padding);
        const auto r = fixture::read_as<TVX_Reconstruct>("reconstruct", b.bytes(), version);
        ASSERT_TRUE(r) << version;
        ASSERT_EQ(r->items().size(), 2u) << version;
        expect_same_item(r->items()[0], r->items()[1]);
        EXPECT_EQ(r->items()[1].rules(), full.rules()) << version;
        EXPECT_EQ(r->items()[1].force(), version >= 14) << version;
    }
}

TEST(ReconstructPayload, RoundTripAtVersion50)
{
    std::vector<std::string> lines = full_item;
    for (const char* l : {"[item_2]", "min_axle_distance__m=1", "max_axle_distance__m=5",
                                 "rule_1=2,1.2", "rule_2=-2,-0.3", "[item_3]",
                              "comment=no keys of its own"})
        lines.push_back(l);
    const TVX_Reconstruct original(conf_of(lines));
    ASSERT_EQ(original.items().size(), 3u);
    const auto back = fixture::round_trip(original);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->items().size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        expect_same_item(back->items()[i], original.items()[i]);

    const auto again = back->reconstruct(vehicle_of({2}), classes(), rate, true);
    // item_1 needs two spacings and item_3 a single axle, so only item_2 fits: its two rules plus
    // the unchanged vehicle make 3.
    EXPECT_EQ(again.first.size(), 3u);
    EXPECT_EQ(again.second, std::make_pair(false, false));

    const auto item = fixture::round_trip(original.items()[0]);
    ASSERT_TRUE(item);
    expect_same_item(*item, original.items()[0]);
}

TEST(ReconstructPayload, DamagedPayloads)
{
    {
        fixture::Builder b;
        // 16,777,217, one more than 2^24, is refused as a count.
        b.u32(16777217);
        auto in = fixture::input_of(b.bytes());
        TVX_Reconstruct r;
        EXPECT_EQ(thrown_text<std::runtime_error>([&] { r.demarshal(in, 50, false); }),
                  "Demarshalled length exceeds limit");
    }
    {
        const fixture::Bytes nothing;
        auto in = fixture::input_of(nothing);
        TVX_Reconstruct r;
        EXPECT_EQ(thrown_text<std::underflow_error>([&] { r.demarshal(in, 50, false); }),
                  "Invalid ACE_Message_Block contents");
    }
    {
        // An item with more rules than the limit.
        fixture::Builder b;
        // The third word is the rule count.
        b.u32(0).u32(0).u32(16777217);
        auto in = fixture::input_of(b.bytes());
        TVX_Reconstruct_Item item;
        EXPECT_EQ(thrown_text<std::runtime_error>([&] { item.demarshal(in, 50, false); }),
                  "Demarshalled length exceeds limit");
    }
    {
        // A received item with limits of different lengths, or a ratio test
        // without a reference axle, fits nothing.
        fixture::Builder b;
        // One lower limit against no upper limit: the read succeeds, but the item fits nothing and
        // reports no error.
        b.u32(1).f32(0).u32(0).u32(1).u32(1).i32(-1).f32(0).u8(0).pad(3);
        b.u32(0).u32(0x7FFFFFFF);
        auto uneven = fixture::read_as<TVX_Reconstruct_Item>("reconstruct_item",
                                                             fixture::framed(b.bytes()), 50);
        ASSERT_TRUE(uneven);
        bool forced = false, error = false;
        EXPECT_TRUE(uneven->reconstruct(vehicle_of({2}), classes(), rate, forced, error).empty());
        EXPECT_FALSE(error);

        fixture::Builder c;
        c.u32(0).u32(0).u32(1).u32(1).i32(-1).f32(0).u8(0).pad(3);
        // Ratio limits with the no-reference value: unlike a file, where a missing reference
        // disables the test, this received item fits nothing.
        c.u32(1).u32(0).f32(0).f32(10).u32(0x7FFFFFFF);
        auto unreferenced =
            fixture::read_as<TVX_Reconstruct_Item>("reconstruct_item", fixture::framed(c.bytes()),
                                                   50);
        ASSERT_TRUE(unreferenced);
        EXPECT_TRUE(
            unreferenced->reconstruct(vehicle_of({}), classes(), rate, forced, error).empty());
        EXPECT_FALSE(error);
    }
}

TEST(ReconstructPayload, FactoryAndCopies)
{
    for (const std::string name : {"reconstruct", "reconstruct_item"}) {
        std::unique_ptr<TVX_Object> o(tvx_object::factory(name));
        ASSERT_TRUE(o);
        EXPECT_EQ(o->class_name(), name);
        EXPECT_EQ(o->version(), 50u);
        std::unique_ptr<TVX_Object> made(o->create());
        EXPECT_EQ(made->class_name(), name);
    }
    EXPECT_NE(dynamic_cast<TVX_Reconstruct*>(
                  std::unique_ptr<TVX_Object>(tvx_object::factory("reconstruct")).get()),
              nullptr);

    TVX_Reconstruct original(conf_of(full_item));
    std::unique_ptr<TVX_Object> copy(original.clone());
    // Reconfiguring the original with an empty conf leaves the clone's item intact, so the clone
    // holds its own copy.
    original.conf(TVX_Conf());
    const auto& cloned = dynamic_cast<const TVX_Reconstruct&>(*copy);
    ASSERT_EQ(cloned.items().size(), 1u);
    expect_same_item(cloned.items()[0], TVX_Reconstruct_Item(conf_of(full_item), 1));
    EXPECT_TRUE(original.items().empty());
}

}  // namespace

}  // namespace tvx_reconstruct_test
