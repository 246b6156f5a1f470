/*
 * Checks turning axle pulses in a digital channel into vehicles, and the later passes over the
 * vehicle list. pulse_event builds a 100 Hz event with pulses in digital channel 0 and a lane
 * speed of 25 m/s, so one sample is 0.25 m. ad_build_vehicles groups one lane's pulses into
 * vehicles by the scheme's minimum and maximum axle spacing, reports what it drops as messages,
 * and classifies and sorts what it keeps. Further tests cover splitting single axles, detecting a
 * single-axle class, removing duplicates seen in other lanes, moving equal times apart, sorting,
 * and merging consecutive vehicle pairs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tvx/events/tvx_axle_pulses.h"
#include "tvx/events/tvx_event.h"
#include "axle_time_fixtures.h"
#include "vehicle_fixtures.h"

namespace tvx_axle_pulses_test {

namespace {

constexpr int32_t bias = 3600;
const Timestamp T(1400000000, 0);  // 2014-05-13 16:53:20.000

// The small scheme with explicit extreme spacings: 1.0 m and 6.0 m, that is
// 4 and 24 samples at 25 m/s and 100 Hz.
TVX_Vehicle_Classes classes(bool single_axle_class = true)
{
    // The spacings go right after the first line of the small scheme; without the single-axle
    // class, every line from "[subclass_5]" on is dropped.
    std::vector<std::string> lines = small_scheme();
    lines.insert(lines.begin() + 1, {"min_axle_distance__m=1.0", "max_axle_distance__m=6.0"});
    if (!single_axle_class)
        lines.erase(std::find(lines.begin(), lines.end(), "[subclass_5]"), lines.end());
    return TVX_Vehicle_Classes(conf_of(lines));
}

// measured sets the lane speed and records it as a measurement, unmeasured sets only the speed,
// none sets neither, and reversed records -25 m/s.
enum class Speed { measured, none, unmeasured, reversed };

// 1000 samples at 100 Hz from T with pulses [p, p + 0.1] in digital channel 0
// and the lane's speed 25 m/s as `speed` says.
TVX_Event pulse_event(const std::vector<float>& pulses, Speed speed = Speed::measured, unsigned lane = 0)
{
    // Rate 100, no analogue channels, two digital channels, 1000 samples, block 1; each pulse is
    // 0.1 samples long.
    TVX_ACQ_Data data(100, 0, 2, 1000, 1);
    data.set_timestamps({{0, {T, bias}}});
    for (float p : pulses)
        data.digital_channel(0).intervals().insert(Intrvl<float>(p, p + 0.1f));
    TVX_Event e(data);
    if (speed == Speed::none)
        return e;
    const float v = speed == Speed::reversed ? -25.0f : 25.0f;
    // Only the requested lane gets a speed, while the pulses always sit in channel 0.
    e.speed[lane].first = v;
    if (speed != Speed::unmeasured)
        e.speed.measurements(lane).insert(v);
    return e;
}

// --- building ------------------------------------------------------------------

struct Build_Case {
    const char* what;
    std::vector<float> pulses;
    Speed speed;
    unsigned lane;
    unsigned max_axles;
    bool force_split;
    bool single_axle_class;
    std::vector<Axles> vehicles;
    std::vector<std::string> messages;
};

const std::vector<Build_Case>& build_cases()
{
    // At 25 m/s and 100 Hz, 1.0 m is 4 samples and 6.0 m is 24, so 34 - 10 = 24 stays in one
    // vehicle and 35 - 10 = 25 starts a new one. The pulse at 10 is 0.1 s after T, hence .100 in
    // the messages. With forced splits, 12 lies 0.5 m after 10, under the minimum, and is dropped.
    // The unbuilt count leaves out pulses before the signal, so {-3, 10} reports 1.
    static const std::vector<Build_Case> cases = {
        {"no pulses", {}, Speed::measured, 0, 9, false, true, {}, {}},
        {"a pulse before the signal", {-3, 10.75f, 20.75f}, Speed::measured, 0, 9, false, true,
         {{10.75f, 20.75f}}, {"Lane 1, ADMP pulse before signal"}},
        {"the second lane", {-3, 10}, Speed::measured, 1, 9, false, true, {{10}},
         {"Lane 2, ADMP pulse before signal"}},
        // 13 lies 0.75 m after 10 and is dropped; 14 is measured from 10.
        {"exactly the minimum apart", {10, 13, 14}, Speed::measured, 0, 9, false, true, {{10, 14}}, {}},
        {"exactly the maximum apart", {10, 34}, Speed::measured, 0, 9, false, true, {{10, 34}}, {}},
        {"beyond the maximum", {10, 35}, Speed::measured, 0, 9, false, true, {{10}, {35}}, {}},
        {"exactly max_axles", {10, 20, 30}, Speed::measured, 0, 3, false, true, {{10, 20, 30}}, {}},
        {"one axle too many", {10, 20, 30}, Speed::measured, 0, 2, false, true, {},
         {"Lane 1, Ignoring 2014-05-13-16-53-20-100.vehicle with more than 2 axles"}},
        {"a single axle without a single-axle class", {10, 50, 60, 70}, Speed::measured, 0, 9, false, false,
         {{50, 60, 70}}, {"Lane 1, Ignoring single axle at 16:53:20.100"}},
        {"forced splits without a single-axle class", {10, 20, 30}, Speed::measured, 0, 9, true, false, {},
         {"Lane 1, Ignoring single axle at 16:53:20.100", "Lane 1, Ignoring single axle at 16:53:20.200",
          "Lane 1, Ignoring single axle at 16:53:20.300"}},
        {"forced splits", {10, 12, 20}, Speed::measured, 0, 9, true, true, {{10}, {20}}, {}},
        // A lane without a speed builds nothing and says how many pulses it
        // left unbuilt.
        {"no speed", {10, 20, 30}, Speed::none, 0, 9, false, true, {},
         {"Lane 1, Ignoring 3 axle pulse(s) without a lane speed"}},
        {"a speed without measurements", {10, 20, 30}, Speed::unmeasured, 0, 9, false, true, {},
         {"Lane 1, Ignoring 3 axle pulse(s) without a lane speed"}},
        {"no speed on the second lane, a pulse before the signal", {-3, 10}, Speed::none, 1, 9, false, false, {},
         {"Lane 2, ADMP pulse before signal", "Lane 2, Ignoring 1 axle pulse(s) without a lane speed"}},
        {"no speed and no pulses", {}, Speed::none, 0, 9, false, true, {}, {}},
        {"a reversed speed", {10, 20}, Speed::reversed, 0, 9, false, true, {{10, 20}}, {}},
    };
    return cases;
}

TEST(AxlePulses, BuildVehiclesOfOneLane)
{
    for (const Build_Case& c : build_cases()) {
        SCOPED_TRACE(c.what);
        const TVX_Vehicle_Classes scheme = classes(c.single_axle_class);
        const TVX_Event e = pulse_event(c.pulses, c.speed, c.lane);
        const size_t speed_lanes = e.speed.lanes().size();
        // After the event come channel 0, the lane, 1.5 and -0.5 (the axles come out with offset
        // 1.0), the scheme, max_axles, force_split, the single-axle split flag and the split
        // spacing 2.0 m; the result pairs vehicles with level-tagged messages.
        const auto [vehicles, messages] =
            ad_build_vehicles(e, 0, c.lane, 1.5f, -0.5f, scheme, c.max_axles, c.force_split, false, 2.0f);
        EXPECT_EQ(axle_times(vehicles), c.vehicles);
        std::vector<std::string> texts;
        for (const AD_Message& m : messages) {
            texts.push_back(m.second);
            // Only pulses lost for want of a speed warn; the rest are notes.
            const bool unbuilt = m.second.find("without a lane speed") != std::string::npos;
            EXPECT_EQ(m.first, unbuilt ? LM_WARNING : LM_INFO) << m.second;
        }
        EXPECT_EQ(texts, c.messages);
        EXPECT_EQ(e.speed.lanes().size(), speed_lanes);  // the caller's event stays as it is

        // Axle velocity is the lane speed per sample, 25 / 100 = 0.25. A vehicle's time is T plus
        // its first axle's sample at 10 ms each.
        const float v = c.speed == Speed::none ? 0.0f : c.speed == Speed::reversed ? -25.0f : 25.0f;
        for (const TVX_Vehicle& vehicle : vehicles) {
            const unsigned first = static_cast<unsigned>(vehicle.axles.front().time);
            EXPECT_EQ(vehicle.ts, T + Timestamp(0, static_cast<int32_t>(first * 10000)));
            EXPECT_EQ(vehicle.lane, static_cast<int32_t>(c.lane));
            EXPECT_EQ(vehicle.v, v);
            for (const TVX_Axle& a : vehicle.axles) {
                EXPECT_EQ(a.offset, 1.0f);
                EXPECT_EQ(a.velocity, v / 100);
                EXPECT_EQ(a.basic_weight, 0.0f);
            }
            EXPECT_EQ(vehicle.spacings.size(), vehicle.axles.size() - 1);
            EXPECT_EQ(vehicle.event_ts, T);
            EXPECT_EQ(vehicle.tz_bias(), bias);
        }
    }
}

TEST(AxlePulses, BuiltVehiclesAreClassifiedAndSorted)
{
    const TVX_Vehicle_Classes scheme = classes();
    const TVX_Event e = pulse_event({10, 20, 100, 140});
    // Pulses 10 and 20 are 2.5 m apart and form a two-axle vehicle. 100 and 140 are 10 m apart,
    // beyond 6 m, and become single-axle vehicles of subclass 5, so three vehicles come out.
    const auto [vehicles, messages] = ad_build_vehicles(e, 0, 0, 0, 0, scheme, 9, false, false, 2.0f);
    ASSERT_EQ(vehicles.size(), 3u);
    EXPECT_EQ(vehicles[0].spacings, (std::vector<float>{2.5f}));
    EXPECT_EQ(vehicles[0].subclass, 10u);
    EXPECT_EQ(vehicles[0].category, 1u);
    EXPECT_EQ(vehicles[0].axle_configuration, "1-1");
    EXPECT_EQ(vehicles[1].subclass, 5u);
    EXPECT_TRUE(std::is_sorted(vehicles.begin(), vehicles.end(), TVX_Vehicle::less));

    // Channel 2 does not exist in a two-channel event and throws.
    EXPECT_THROW(ad_build_vehicles(e, 2, 0, 0, 0, scheme, 9, false, false, 2.0f), std::out_of_range);
}

TEST(AxlePulses, SingleAxlesSplitAboutTheDetectedAxle)
{
    // At 25 m/s and 100 Hz a metre is 4 samples: the single axle at 10
    // becomes axles at 6 and 14, 2.0 m apart.
    const TVX_Vehicle_Classes scheme = classes();
    const TVX_Event e = pulse_event({10, 50, 60});
    const auto [vehicles, messages] = ad_build_vehicles(e, 0, 0, 0, 0, scheme, 9, false, true, 2.0f);
    EXPECT_EQ(axle_times(vehicles), (std::vector<Axles>{{6, 14}, {50, 60}}));
    EXPECT_EQ(vehicles[0].spacings, (std::vector<float>{2.0f}));
    EXPECT_EQ(vehicles[0].subclass, 10u);
    // The vehicle keeps the time of the detected axle, sample 10 or 0.1 s after T, not that of its
    // new first axle at 6.
    EXPECT_EQ(vehicles[0].ts, T + Timestamp(0, 100000));
    EXPECT_EQ(vehicles[0].event_ts, T);

    // Dropped single axles do not come back.
    const TVX_Event forced = pulse_event({10, 20});
    // Both pulses give a message and no vehicle, although the split flag is set.
    const auto dropped = ad_build_vehicles(forced, 0, 0, 0, 0, classes(false), 9, true, true, 2.0f);
    EXPECT_TRUE(dropped.first.empty());
    EXPECT_EQ(dropped.second.size(), 2u);

    // Called alone it leaves vehicles of more axles as they are.
    std::vector<TVX_Vehicle> list = vehicles;
    split_single_axle(list, scheme, 100, 1.0f);
    EXPECT_EQ(axle_times(list), axle_times(vehicles));
}

TEST(AxlePulses, SingleAxleClass)
{
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        bool single;
    };
    const std::vector<Case> cases = {
        {"a single-axle class", small_scheme(), true},
        {"none", {"[subclass_10]", "category=1", "number_of_axles=2", "min_axle_distance__m=1", "max_axle_distance__m=3"},
         false},
        {"no classes", {}, false},
        // the subclass of unclassified vehicles belongs to a two-axle class
        {"unclassified is a two-axle class",
         {"[classes]", "unclassified_vehicle_subclass=10", "[subclass_10]", "category=1", "number_of_axles=2",
          "min_axle_distance__m=1", "max_axle_distance__m=3"},
         false},
        {"unclassified is the single-axle class",
         {"[classes]", "unclassified_vehicle_subclass=5", "[subclass_5]", "category=4", "number_of_axles=1"},
         true},
    };
    // The result is true only in the cases that configure a class with number_of_axles=1; an
    // unclassified subclass of two axles does not count.
    for (const Case& c : cases)
        EXPECT_EQ(ad_has_single_axle_class(TVX_Vehicle_Classes(conf_of(c.lines))), c.single) << c.what;
}

// --- the list of all lanes -----------------------------------------------------

// A two-axle vehicle named by its site text, usec microseconds after T.
TVX_Vehicle named(const std::string& name, int32_t lane, int32_t usec, uint32_t subclass = 140)
{
    // The site text serves only as a label, to check which vehicles remain.
    TVX_Vehicle v;
    v.site = name;
    v.lane = lane;
    v.ts = T + Timestamp(0, usec);
    v.subclass = subclass;
    v.axles = {axle_at(10, 0.25f), axle_at(20, 0.25f)};
    return v;
}

std::vector<std::string> names(const std::vector<TVX_Vehicle>& vehicles)
{
    std::vector<std::string> out;
    for (const TVX_Vehicle& v : vehicles)
        out.push_back(v.site);
    return out;
}

TEST(AxlePulses, RemoveDuplicatesOfOtherLanes)
{
    const std::vector<TVX_Vehicle> vehicles = {
        named("A", 0, 0, 10), named("B", 1, 3000), named("C", 1, 10000, 20), named("D", 2, 0),
        named("E", 1, 0, 20),
    };
    struct Case {
        const char* what;
        std::map<unsigned, std::set<unsigned>> lanes;
        unsigned max_ms;
        bool unclassified_only;
        int removed;
        std::vector<std::string> left;
    };
    // Vehicles in a key lane remove those in the listed lanes within max_ms, so A at 0 ms takes B
    // at 3 ms and E at 0 ms but not C at 10 ms. Removals are marked first and applied after: in
    // "both ways" A goes too, and a vehicle marked twice counts once. A does not remove itself.
    // With unclassified_only only B and D, of subclass 140, go.
    const std::vector<Case> cases = {
        {"within 5 ms", {{0, {1}}}, 5, false, 2, {"A", "C", "D"}},
        {"the same millisecond", {{0, {1}}}, 0, false, 1, {"A", "B", "C", "D"}},
        {"unclassified only", {{0, {1, 2}}}, 5, true, 2, {"A", "C", "E"}},
        {"a lane among its own duplicates", {{0, {0, 1}}}, 0, false, 1, {"A", "B", "C", "D"}},
        {"one vehicle marked twice", {{1, {0}}}, 5, false, 1, {"B", "C", "D", "E"}},
        {"both ways", {{0, {1}}, {1, {0}}}, 5, false, 3, {"C", "D"}},
        {"no vehicle in the key lane", {{3, {0, 1, 2}}}, 100, false, 0, {"A", "B", "C", "D", "E"}},
    };
    for (const Case& c : cases) {
        std::vector<TVX_Vehicle> list = vehicles;
        EXPECT_EQ(ad_remove_vehicles(list, c.lanes, c.max_ms, c.unclassified_only), c.removed) << c.what;
        EXPECT_EQ(names(list), c.left) << c.what;
    }

    // Two vehicles that cannot be told apart would delete each other, and
    // so themselves: neither goes.
    std::vector<TVX_Vehicle> twins = {named("A", 0, 0), named("A2", 0, 400), named("B", 0, 2000)};
    EXPECT_EQ(ad_remove_vehicles(twins, {{0, {0}}}, 1, false), 0);
    EXPECT_EQ(names(twins), (std::vector<std::string>{"A", "A2", "B"}));
}

TEST(AxlePulses, GroupByTimeMovesEqualTimesApart)
{
    std::vector<TVX_Vehicle> list = {named("a", 0, 0), named("b", 1, 300), named("c", 2, 1000),
                                     named("d", 3, 0), named("e", 0, 5000)};
    // The list keeps its order, and vehicles sharing an original millisecond move apart by whole
    // milliseconds in list order. b and d share millisecond 0 with a and move by 1 ms and 2 ms, to
    // 1.3 ms and 2 ms, while c at 1 ms stays.
    ad_group_by_time(list);
    EXPECT_EQ(names(list), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    const std::vector<Timestamp> expected = {T, T + Timestamp(0, 1300), T + Timestamp(0, 1000),
                                             T + Timestamp(0, 2000), T + Timestamp(0, 5000)};
    for (size_t i = 0; i < list.size(); ++i)
        EXPECT_EQ(list[i].ts, expected[i]) << list[i].site;
}

TEST(AxlePulses, SortByTimeThenLane)
{
    std::vector<TVX_Vehicle> list = {named("late", 0, 2000), named("lane 1", 1, 0), named("lane 0", 0, 0),
                                     named("lane 0 too", 0, 500)};
    // Times compare at millisecond resolution before the lane: "lane 0 too" at 0.5 ms shares
    // millisecond 0 with "lane 1" and comes first on its lower lane.
    ad_sort_vehicles(list.begin(), list.end());
    EXPECT_EQ(names(list), (std::vector<std::string>{"lane 0", "lane 0 too", "lane 1", "late"}));
}

TEST(AxlePulses, MergeConsecutivePairs)
{
    const TVX_Vehicle_Classes scheme = classes();
    std::vector<TVX_Vehicle> list;
    // Five two-axle vehicles one second apart, with axles at 100k and 100k + 8 samples and one
    // flag bit each; b then gains a third axle at 112 with rcs 0.2.
    for (int k = 0; k < 5; ++k) {
        TVX_Vehicle v = named(std::string(1, static_cast<char>('a' + k)), 0, k * 1000000);
        v.axles = {axle_at(100.0f * k, 0.25f, 0, 0.1f), axle_at(100.0f * k + 8, 0.25f, 0, 0.1f)};
        v.flags = 1u << k;
        v.classify(scheme);
        list.push_back(v);
    }
    list[1].axles.push_back(axle_at(112, 0.25f, 0, 0.2f));

    // Consecutive pairs merge, so n vehicles give (n + 1) / 2, and a lone last vehicle is kept as
    // it is.
    for (size_t n : {0u, 1u, 2u, 5u}) {
        const std::vector<TVX_Vehicle> input(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(n));
        const std::vector<TVX_Vehicle> merged = ad_merge_vehicles(input, scheme);
        ASSERT_EQ(merged.size(), (n + 1) / 2) << n;
        if (n == 1) {
            EXPECT_EQ(merged[0].axles, list[0].axles);
        }
    }

    const std::vector<TVX_Vehicle> merged = ad_merge_vehicles(list, scheme);
    EXPECT_EQ(names(merged), (std::vector<std::string>{"a", "c", "e"}));
    EXPECT_EQ(axle_times(merged), (std::vector<Axles>{{0, 8, 100, 108, 112}, {200, 208, 300, 308}, {400, 408}}));
    // Flags are ORed: 0x1 | 0x2 and 0x4 | 0x8.
    EXPECT_EQ(merged[0].flags, 0x3u);
    EXPECT_EQ(merged[1].flags, 0xCu);
    // rcs is averaged over all merged axles: four times 0.1 plus 0.2 is 0.6, over five axles.
    for (const TVX_Axle& a : merged[0].axles)
        EXPECT_FLOAT_EQ(a.rcs, 0.6f / 5);
    EXPECT_EQ(merged[0].ts, list[0].ts);
    // The spacings are the sample gaps 8, 92, 8 and 4 times 0.25. The five-axle vehicle gets the
    // scheme's unclassified subclass.
    EXPECT_EQ(merged[0].spacings, (std::vector<float>{2.0f, 23.0f, 2.0f, 1.0f}));
    EXPECT_EQ(merged[0].subclass, scheme.unclassified_subclass());
    // the vehicle without a partner comes through as it was
    EXPECT_EQ(merged[2].axles, list[4].axles);
    EXPECT_EQ(merged[2].flags, list[4].flags);
    EXPECT_EQ(merged[2].subclass, list[4].subclass);
}

}  // namespace

}  // namespace tvx_axle_pulses_test
