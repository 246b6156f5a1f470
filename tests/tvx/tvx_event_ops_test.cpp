#include <gtest/gtest.h>

#include <cfloat>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/thrown.h"
#include "tvx/events/tvx_event.h"
#include "utils/convert.h"
#include "axle_time_fixtures.h"
#include "vehicle_fixtures.h"

namespace tvx_event_ops_test {

namespace {

const char* const join_text = "TVX_Event& TVX_Event::operator+= (const TVX_Event&)";
const char* const cut_text = "TVX_Event& TVX_Event::operator-= (const unsigned&)";
const char* const combine_text = "std::pair<TVX_Event, bool> TVX_Event::combine(const TVX_Event&) const";
const char* const block_join_text = "TVX_ACQ_Data& TVX_ACQ_Data::operator+= (const TVX_ACQ_Data&)";
const char* const vehicle_join_text =
    "const TVX_Vehicle TVX_Vehicle::join(const TVX_Vehicle&, const TVX_Vehicle&)";

constexpr int32_t bias = 3600;
const Timestamp T(1400000000, 0);

Timestamp at(double seconds) { return T + Timestamp(seconds); }

// A vehicle of lane `lane` whose axles lie at the given sample positions,
// timed after the axle's position at 100 Hz from T.
TVX_Vehicle vehicle(const Axles& times, int32_t lane = 0)
{
    TVX_Vehicle v;
    v.lane = lane;
    v.ts = at(times.front() / 100.0);
    for (float t : times)
        v.axles.push_back(axle_at(t, 0.2f));
    return v;
}

// An event of n samples at `rate` whose only time entry puts sample 0 at
// `start`; analogue sample i holds base + i, so that a joined signal shows
// where each sample came from.  The detected vehicles are also weighed.
TVX_Event event(const Timestamp& start, uint32_t n, const std::vector<Axles>& vehicles, float base,
                uint32_t rate = 100)
{
    TVX_ACQ_Data data(rate, 1, 1, n, 1);
    std::vector<float> samples(n);
    for (uint32_t i = 0; i < n; ++i)
        samples[i] = base + static_cast<float>(i);
    data.analogue_channel(0).v(samples);
    data.digital_channel(0).set_description("axles lane 1");
    data.set_timestamps({{0, {start, bias}}});
    TVX_Event e(data);
    for (const Axles& a : vehicles)
        e.detected_vehicles.push_back(vehicle(a));
    e.weighed_vehicles = e.detected_vehicles;
    e.properties["source"] = Convert::float2str(base, 6);
    return e;
}

using Times = std::map<unsigned, Timestamp>;

Times times_of(const TVX_ACQ_Data& data)
{
    Times out;
    for (const auto& [i, entry] : data.timestamps())
        out[i] = entry.first;
    return out;
}

void expect_stamped(const TVX_Event& e)
{
    for (const auto* list : {&e.detected_vehicles, &e.weighed_vehicles})
        for (const TVX_Vehicle& v : *list) {
            EXPECT_EQ(v.event_ts, e.timestamp());
            EXPECT_EQ(v.tz_bias(), bias);
        }
}

// Everything a failed operation must leave as it was.
void expect_unchanged(const TVX_Event& e, const TVX_Event& before)
{
    EXPECT_EQ(e.acq_data.samples(), before.acq_data.samples());
    EXPECT_EQ(e.acq_data.analogue_channel(0).samples(), before.acq_data.analogue_channel(0).samples());
    EXPECT_EQ(times_of(e.acq_data), times_of(before.acq_data));
    EXPECT_EQ(axle_times(e.detected_vehicles), axle_times(before.detected_vehicles));
    EXPECT_EQ(axle_times(e.weighed_vehicles), axle_times(before.weighed_vehicles));
    ASSERT_EQ(e.diag_data.size(), before.diag_data.size());
    for (const auto& [name, block] : before.diag_data)
        EXPECT_EQ(e.diag_data.at(name).samples(), block.samples()) << name;
}

// --- appending ---------------------------------------------------------------

TEST(EventJoin, DirectlyFollowingEventMovesItsVehiclesAndRestampsAll)
{
    TVX_Event a = event(T, 100, {{10, 30}}, 1000);
    TVX_Event b = event(at(1.0), 50, {{5, 20}}, 2000);
    a.diag_data["logical"] = TVX_ACQ_Data(100, 1, 0, 7, 1);  // only here: left alone
    a.diag_data["weigh.fit"] = TVX_ACQ_Data(100, 1, 0, 100, 1);
    b.diag_data["weigh.fit"] = TVX_ACQ_Data(100, 1, 0, 50, 1);
    b.module_trace.resize(1);
    b.properties["theirs"] = "x";

    a += b;
    EXPECT_EQ(a.acq_data.samples(), 150u);
    EXPECT_EQ(times_of(a.acq_data), (Times{{0, T}, {100, at(1.0)}}));
    EXPECT_EQ(a.acq_data.analogue_channel(0)[99], 1099.0f);
    EXPECT_EQ(a.acq_data.analogue_channel(0)[100], 2000.0f);
    EXPECT_EQ(a.diag_data.at("weigh.fit").samples(), 150u);
    EXPECT_EQ(a.diag_data.at("logical").samples(), 7u);
    EXPECT_EQ(axle_times(a.detected_vehicles), (std::vector<Axles>{{10, 30}, {105, 120}}));
    EXPECT_EQ(axle_times(a.weighed_vehicles), (std::vector<Axles>{{10, 30}, {105, 120}}));
    expect_stamped(a);
    EXPECT_TRUE(a.module_trace.empty());
    EXPECT_EQ(a.properties.count("theirs"), 0u);
}

TEST(EventJoin, RefusalsChangeNothing)
{
    struct Case {
        const char* what;
        std::vector<std::string> mine, theirs;  // diagnostic block names
        bool bad_block;                          // a block of another rate
        bool bad_signals;                        // signals of another channel count
        const char* text;
    };
    const std::vector<Case> cases = {
        {"name only here", {"weigh", "extra"}, {"weigh"}, false, false, join_text},
        {"name only there", {"weigh"}, {"weigh", "extra"}, false, false, join_text},
        // the name check lets it pass, yet the block has nothing to join
        {"logical only there", {"weigh"}, {"weigh", "logical"}, false, false, join_text},
        {"block of another rate", {"weigh"}, {"weigh"}, true, false, block_join_text},
        {"signals that do not fit", {"weigh"}, {"weigh"}, false, true, block_join_text},
    };
    for (const Case& c : cases) {
        TVX_Event a = event(T, 100, {{10, 30}}, 1000);
        TVX_Event b = event(at(1.0), 50, {{5, 20}}, 2000);
        for (const std::string& n : c.mine)
            a.diag_data[n] = TVX_ACQ_Data(100, 1, 0, 10, 1);
        for (const std::string& n : c.theirs)
            b.diag_data[n] = TVX_ACQ_Data(c.bad_block ? 50 : 100, 1, 0, 10, 1);
        if (c.bad_signals)
            b.acq_data.add_analogue_channels(1);
        const TVX_Event before(a);
        EXPECT_EQ(thrown_text<std::invalid_argument>([&] { a += b; }), c.text) << c.what;
        expect_unchanged(a, before);
    }
}

TEST(EventJoin, AnEventAppendedToItself)
{
    TVX_Event a = event(T, 100, {{10, 30}}, 1000);
    a += a;
    EXPECT_EQ(a.acq_data.samples(), 200u);
    EXPECT_EQ(axle_times(a.detected_vehicles), (std::vector<Axles>{{10, 30}, {110, 130}}));
}

TEST(EventAppend, GapFillerAndDiagnosticBlocks)
{
    struct Case {
        bool keep_weigh_blocks;
        std::vector<std::string> kept;
    };
    for (const Case& c : {Case{false, {"speed"}}, Case{true, {"kmweigh.fit", "speed"}}}) {
        TVX_Event a = event(T, 100, {{10, 30}}, 1000);
        TVX_Event b = event(at(1.1), 50, {{5, 20}}, 2000);
        for (const char* n : {"kmweigh.fit", "speed", "only_mine"})
            a.diag_data[n] = TVX_ACQ_Data(100, 1, 0, 100, 1);
        for (const char* n : {"kmweigh.fit", "speed", "only_theirs"})
            b.diag_data[n] = TVX_ACQ_Data(100, 1, 0, 50, 1);

        a.append(b, 10, c.keep_weigh_blocks);
        EXPECT_EQ(a.acq_data.samples(), 160u);
        EXPECT_EQ(times_of(a.acq_data), (Times{{0, T}, {110, at(1.1)}}));
        EXPECT_EQ(a.acq_data.analogue_channel(0)[99], 1099.0f);
        EXPECT_EQ(a.acq_data.analogue_channel(0)[110], 2000.0f);
        std::vector<std::string> names;
        for (const auto& [name, block] : a.diag_data) {
            names.push_back(name);
            EXPECT_EQ(block.samples(), 160u) << name;
        }
        EXPECT_EQ(names, c.kept);
        EXPECT_EQ(axle_times(a.detected_vehicles), (std::vector<Axles>{{10, 30}, {115, 130}}));
        EXPECT_EQ(axle_times(a.weighed_vehicles), (std::vector<Axles>{{10, 30}, {115, 130}}));
        expect_stamped(a);
    }
}

TEST(EventAppend, ABlockThatDoesNotFitChangesNothing)
{
    TVX_Event a = event(T, 100, {{10, 30}}, 1000);
    TVX_Event b = event(at(1.1), 50, {{5, 20}}, 2000);
    a.diag_data["speed"] = TVX_ACQ_Data(100, 1, 0, 100, 1);
    b.diag_data["speed"] = TVX_ACQ_Data(100, 2, 0, 50, 1);
    const TVX_Event before(a);
    EXPECT_EQ(thrown_text<std::invalid_argument>([&] { a.append(b, 3, false); }), block_join_text);
    expect_unchanged(a, before);
}

// --- cutting -----------------------------------------------------------------

TEST(EventCut, TruncateKeepsLastPlusOneSamples)
{
    TVX_Event a = event(T, 100, {{10, 30}}, 1000);
    a.diag_data["speed"] = TVX_ACQ_Data(100, 1, 0, 100, 1);
    a.truncate(49);
    EXPECT_EQ(a.acq_data.samples(), 50u);
    EXPECT_EQ(a.diag_data.at("speed").samples(), 50u);
    EXPECT_EQ(times_of(a.acq_data), (Times{{0, T}}));
    EXPECT_EQ(axle_times(a.detected_vehicles), (std::vector<Axles>{{10, 30}}));

    EXPECT_EQ(TVX_ACQ_Data::head(a.acq_data, 9).samples(), 10u);

    // a block shorter than the cut: the whole event stays
    a.diag_data["short"] = TVX_ACQ_Data(100, 1, 0, 20, 1);
    const TVX_Event before(a);
    EXPECT_THROW(a.truncate(29), std::out_of_range);
    expect_unchanged(a, before);
}

TEST(EventCut, DropsTheFrontUpToTheFirstAxle)
{
    struct Case {
        unsigned n;
        bool ok;
    };
    for (const Case& c : {Case{0, true}, Case{10, true}, Case{11, false}}) {
        TVX_Event a = event(T, 100, {{10, 30}}, 1000);
        a.weighed_vehicles = {vehicle({12, 40})};
        a.acq_data.set_timestamp(10u, at(0.1), bias);
        a.diag_data["speed"] = TVX_ACQ_Data(100, 1, 0, 100, 1);
        const TVX_Event before(a);
        if (!c.ok) {
            EXPECT_EQ(thrown_text<std::invalid_argument>([&] { a -= c.n; }), cut_text);
            expect_unchanged(a, before);
            continue;
        }
        a -= c.n;
        const float n = static_cast<float>(c.n);
        EXPECT_EQ(a.acq_data.samples(), 100u - c.n);
        EXPECT_EQ(a.diag_data.at("speed").samples(), 100u - c.n);
        EXPECT_EQ(a.acq_data.analogue_channel(0)[0], 1000.0f + n);
        EXPECT_EQ(axle_times(a.detected_vehicles), (std::vector<Axles>{{10 - n, 30 - n}}));
        EXPECT_EQ(axle_times(a.weighed_vehicles), (std::vector<Axles>{{12 - n, 40 - n}}));
        EXPECT_EQ(a.timestamp(), at(c.n / 100.0));
        // the vehicles keep the stamps they had
        EXPECT_EQ(a.detected_vehicles[0].event_ts, Timestamp(0, 0));
    }
}

TEST(EventCut, ABlockTooShortForTheCutChangesNothing)
{
    TVX_Event a = event(T, 100, {{10, 30}}, 1000);
    a.diag_data["short"] = TVX_ACQ_Data(100, 1, 0, 5, 1);
    const TVX_Event before(a);
    EXPECT_THROW(a -= 8u, std::out_of_range);
    expect_unchanged(a, before);
}

TEST(EventAxleTimes, OverBothListsSkippingVehiclesWithoutAxles)
{
    TVX_Event e = event(T, 100, {}, 0);
    EXPECT_EQ(e.first_axle_time(), FLT_MAX);
    EXPECT_EQ(e.last_axle_time(), -FLT_MAX);
    e.detected_vehicles = {vehicle({20, 30}), vehicle({40, 90})};
    e.weighed_vehicles = {vehicle({15, 35})};
    e.weighed_vehicles.emplace_back();  // no axles
    EXPECT_EQ(e.first_axle_time(), 15.0f);
    EXPECT_EQ(e.last_axle_time(), 90.0f);
}

// --- combining ---------------------------------------------------------------

// Two events of one 100 Hz recording.  The earlier starts at T with 100
// samples (1000 + i); the later starts `later_start` seconds after T (2000 +
// i).  Every branch is checked on the joined signal: its length, where the
// later event's samples begin, the time entries and the vehicles.
struct Combine_Case {
    const char* branch;
    uint32_t n1;
    std::vector<Axles> vehicles1;
    double later_start;
    uint32_t n2;
    std::vector<Axles> vehicles2;
    Times extra1, extra2;  // further time entries
    // expected
    bool flag;
    const char* source;  // the "source" property of the copy the result is built from
    uint32_t samples;
    std::map<unsigned, float> values;  // joined sample -> value
    Times times;
    std::vector<Axles> vehicles;
};

const std::vector<Combine_Case>& combine_cases()
{
    static const std::vector<Combine_Case> cases = {
        // Gap of 5 periods between the last sample (0.99 s) and 1.04 s.
        {"gap", 100, {{10, 30}}, 1.04, 50, {{5, 20}}, {}, {},
         false, "1000", 155, {{99, 1099}, {105, 2000}, {154, 2049}},
         {{0, T}, {105, at(1.04)}}, {{10, 30}, {110, 125}}},
        // Back to back: one filler sample.
        {"back to back", 100, {{10, 30}}, 1.00, 50, {{5, 20}}, {}, {},
         false, "1000", 151, {{99, 1099}, {101, 2000}},
         {{0, T}, {101, at(1.0)}}, {{10, 30}, {106, 121}}},
        // The later lies inside the earlier by a common time: b = 100 - 20 + 0.
        {"later inside", 100, {{10, 30}}, 0.2, 50, {{5, 20}}, {{20, at(0.2)}}, {},
         false, "1000", 100, {{99, 1099}}, {{0, T}, {20, at(0.2)}}, {{10, 30}}},
        // The earlier lies inside the later: its second entry meets the
        // later's entry at 30 (a clock step), b = 50 - 10 + 30 = 70 >= 50.
        {"earlier inside", 50, {{10, 30}}, 0.05, 200, {{5, 20}}, {{10, at(0.1)}}, {{30, at(0.1)}},
         false, "2000", 200, {{0, 2000}, {199, 2199}},
         {{0, at(0.05)}, {30, at(0.1)}}, {{5, 20}}},
        // Overlap b = 9, vehicles apart (x = 9 - (100 - 80) < 0).
        {"overlap, vehicles apart", 100, {{10, 30}, {60, 80}}, 0.9, 100, {{20, 40}}, {}, {},
         false, "1000", 192, {{91, 1091}, {92, 2000}, {191, 2099}},
         {{0, T}, {92, at(0.9)}}, {{10, 30}, {60, 80}, {112, 132}}},
        // Overlap b = 9 with the earlier's last axle (95 -> 4 in the later)
        // past the later's first (2): detection must run again.
        {"overlap, vehicles overlap", 100, {{60, 95}}, 0.9, 100, {{2, 40}}, {}, {},
         true, "1000", 192, {{91, 1091}, {92, 2000}},
         {{0, T}, {92, at(0.9)}}, {{60, 95}, {94, 132}}},
        // Overlap b = 19, x = 14, y = 18 <= b: the earlier ends after its
        // last axle, the later starts at its sample 14.
        {"overlap, cut at the last axle", 100, {{60, 95}}, 0.8, 100, {{18, 40}}, {}, {},
         false, "1000", 182, {{95, 1095}, {96, 2014}, {181, 2099}},
         {{0, T}}, {{60, 95}, {100, 122}}},
        // Overlap b = 19, x = 14, y = 25 > b: the later loses the overlap.
        {"overlap, later cut", 100, {{60, 95}}, 0.8, 100, {{25, 40}}, {}, {},
         false, "1000", 181, {{99, 1099}, {100, 2019}, {180, 2099}},
         {{0, T}}, {{60, 95}, {106, 121}}},
    };
    return cases;
}

TEST(EventCombine, EveryBranchInEitherOrder)
{
    for (const Combine_Case& c : combine_cases()) {
        TVX_Event earlier = event(T, c.n1, c.vehicles1, 1000);
        TVX_Event later = event(at(c.later_start), c.n2, c.vehicles2, 2000);
        for (const auto& [i, t] : c.extra1)
            earlier.acq_data.set_timestamp(i, t, bias);
        for (const auto& [i, t] : c.extra2)
            later.acq_data.set_timestamp(i, t, bias);
        earlier.diag_data["kmweigh"] = TVX_ACQ_Data(100, 1, 0, c.n1, 1);
        later.diag_data["kmweigh"] = TVX_ACQ_Data(100, 1, 0, c.n2, 1);
        const TVX_Event earlier_before(earlier), later_before(later);

        for (bool called_on_later : {false, true}) {
            SCOPED_TRACE(std::string(c.branch) + (called_on_later ? ", called on the later" : ""));
            const auto [joined, flag] = called_on_later ? later.combine(earlier) : earlier.combine(later);
            EXPECT_EQ(flag, c.flag);
            EXPECT_EQ(joined.properties.at("source"), c.source);
            EXPECT_EQ(joined.acq_data.samples(), c.samples);
            for (const auto& [i, value] : c.values)
                EXPECT_EQ(joined.acq_data.analogue_channel(0)[i], value) << "sample " << i;
            EXPECT_EQ(times_of(joined.acq_data), c.times);
            EXPECT_EQ(axle_times(joined.detected_vehicles), c.vehicles);
            EXPECT_EQ(axle_times(joined.weighed_vehicles), c.vehicles);
            // A joined event (not a plain copy) has restamped vehicles and no
            // weighing blocks.
            if (joined.acq_data.samples() != c.n1 && joined.acq_data.samples() != c.n2) {
                expect_stamped(joined);
                EXPECT_TRUE(joined.diag_data.empty());
            }
            expect_unchanged(earlier, earlier_before);
            expect_unchanged(later, later_before);
        }
    }
}

TEST(EventCombine, GapsCountRealSampleTimesAtMicrosecondResolution)
{
    // At 512 Hz a period is 1953.125 us: the later event starts k periods
    // after the earlier's last sample, its time rounded to whole microseconds.
    for (unsigned k : {1u, 2u, 3u, 7u}) {
        const TVX_Event a = event(T, 512, {{10, 30}}, 1000, 512);
        const TVX_Event b = event(at((511.0 + k) / 512.0), 64, {{5, 20}}, 2000, 512);
        const auto [joined, flag] = a.combine(b);
        EXPECT_FALSE(flag);
        EXPECT_EQ(joined.acq_data.samples(), 512u + k + 64u) << k;
        EXPECT_EQ(joined.acq_data.analogue_channel(0)[512 + k], 2000.0f) << k;
        EXPECT_EQ(axle_times(joined.detected_vehicles), (std::vector<Axles>{{10, 30}, {517.0f + k, 532.0f + k}}))
            << k;
    }
}

// A time carried at several samples on both sides places the join at its
// last sample on each: here 0.95 s is at the earlier's 50 and 70 and the
// later's 0 and 3, so b = 100 - 70 + 3 = 33 (50 or 0 would give 50, 53 or 30).
TEST(EventCombine, ATimeCarriedTwiceCountsAtItsLastSampleOnEachSide)
{
    TVX_Event earlier = event(T, 100, {{10, 30}}, 1000);
    TVX_Event later = event(at(0.95), 50, {{5, 20}}, 2000);
    earlier.acq_data.set_timestamp(70u, at(0.95), bias);
    earlier.acq_data.set_timestamp(50u, at(0.95), bias);
    earlier.acq_data.set_timestamp(60u, at(2.0), bias);  // out of order, met by nothing
    later.acq_data.set_timestamp(3u, at(0.95), bias);
    for (bool called_on_later : {false, true}) {
        const auto [joined, flag] = called_on_later ? later.combine(earlier) : earlier.combine(later);
        EXPECT_FALSE(flag);
        // The earlier keeps samples 0..100-33, the later follows whole.
        EXPECT_EQ(joined.acq_data.samples(), 68u + 50u);
        EXPECT_EQ(joined.acq_data.analogue_channel(0)[67], 1067.0f);
        EXPECT_EQ(joined.acq_data.analogue_channel(0)[68], 2000.0f);
        EXPECT_EQ(axle_times(joined.detected_vehicles), (std::vector<Axles>{{10, 30}, {73, 88}}));
    }
}

TEST(EventCombine, Refusals)
{
    const TVX_Event a = event(T, 100, {{10, 30}}, 1000);
    // the same millisecond
    const TVX_Event same = event(T + Timestamp(0, 400), 100, {}, 2000);
    EXPECT_EQ(thrown_text<std::invalid_argument>([&] { (void)a.combine(same); }), combine_text);

    // without time entries the later's start cannot be placed
    TVX_Event untimed = event(at(5.0), 100, {}, 2000);
    untimed.acq_data.set_timestamps({});
    untimed.set_timestamp(at(5.0));
    EXPECT_EQ(thrown_text<std::out_of_range>([&] { (void)a.combine(untimed); }),
              "Timestamp TVX_ACQ_Data::timestamp(const size_t&)");

    // Time entries that put the later's sample 50 at the earlier's sample 10
    // claim an overlap of 140 samples between two events of 100: no join can
    // be built from that.
    TVX_Event early = event(T, 100, {{10, 30}}, 1000);
    TVX_Event late = event(at(0.05), 100, {{80, 90}}, 2000);
    early.acq_data.set_timestamp(10u, at(0.5), bias);
    late.acq_data.set_timestamp(50u, at(0.5), bias);
    const TVX_Event early_before(early), late_before(late);
    EXPECT_EQ(thrown_text<std::invalid_argument>([&] { (void)late.combine(early); }), combine_text);
    expect_unchanged(early, early_before);
    expect_unchanged(late, late_before);
}

// --- vehicles ----------------------------------------------------------------

TEST(EventMergeVehicles, JoinsInBothListsInTimeOrder)
{
    const TVX_Vehicle_Classes classes(conf_of(small_scheme()));
    TVX_Event e = event(T, 200, {{10, 20}, {40, 50}, {70, 80}}, 0);
    e.weighed_vehicles[0].flags = 0x1;
    e.weighed_vehicles[1].flags = 0x800;

    // given in either order
    EXPECT_TRUE(e.merge_vehicles(e.detected_vehicles[1], e.detected_vehicles[0], classes));
    EXPECT_EQ(axle_times(e.detected_vehicles), (std::vector<Axles>{{10, 20, 40, 50}, {70, 80}}));
    EXPECT_EQ(axle_times(e.weighed_vehicles), (std::vector<Axles>{{10, 20, 40, 50}, {70, 80}}));
    EXPECT_EQ(e.weighed_vehicles[0].flags, 0x801u);
    EXPECT_EQ(e.detected_vehicles[0].spacings.size(), 3u);
    EXPECT_EQ(e.detected_vehicles[0].ts, at(0.1));
}

TEST(EventMergeVehicles, WhatIsNotMerged)
{
    const TVX_Vehicle_Classes classes(conf_of(small_scheme()));
    struct Case {
        const char* what;
        bool same_vehicle_twice;
        std::function<void(TVX_Event&)> prepare;
        bool merged;
        std::vector<Axles> detected, weighed;
    };
    const std::vector<Case> cases = {
        {"the same vehicle twice", true, [](TVX_Event&) {}, false, {{10, 20}, {40, 50}}, {{10, 20}, {40, 50}}},
        {"found only among the weighed", false, [](TVX_Event& e) { e.detected_vehicles.clear(); }, false, {},
         {{10, 20}, {40, 50}}},
        {"one of them not weighed", false, [](TVX_Event& e) { e.weighed_vehicles.pop_back(); }, true,
         {{10, 20, 40, 50}}, {{10, 20}}},
    };
    for (const Case& c : cases) {
        TVX_Event e = event(T, 200, {{10, 20}, {40, 50}}, 0);
        const TVX_Vehicle a = e.detected_vehicles[0];
        const TVX_Vehicle b = c.same_vehicle_twice ? a : e.detected_vehicles[1];
        c.prepare(e);
        EXPECT_EQ(e.merge_vehicles(a, b, classes), c.merged) << c.what;
        EXPECT_EQ(axle_times(e.detected_vehicles), c.detected) << c.what;
        EXPECT_EQ(axle_times(e.weighed_vehicles), c.weighed) << c.what;
    }

    // Different lanes: the join refuses before either list changes, also
    // when only the weighed pair cannot be joined.
    for (const bool detected_apart : {true, false}) {
        TVX_Event e = event(T, 200, {{10, 20}, {40, 50}}, 0);
        if (detected_apart)
            e.detected_vehicles[1].lane = 1;
        e.weighed_vehicles[1].lane = 1;
        const TVX_Event before(e);
        const auto merge = [&] {
            e.merge_vehicles(before.detected_vehicles[0], before.detected_vehicles[1], classes);
        };
        EXPECT_EQ(thrown_text<std::invalid_argument>(merge), vehicle_join_text) << detected_apart;
        expect_unchanged(e, before);
    }
}

TEST(EventAxleChannels, EachLanesFirstChannelIsRedrawn)
{
    TVX_Event e = event(T, 200, {}, 0);
    e.acq_data.add_digital_channels(4);
    const std::vector<std::string> names = {"ax", "axle11", "axle21", "axle12", "axle31"};
    for (size_t k = 0; k < names.size(); ++k) {
        e.acq_data.digital_channel(k).set_name(names[k]);
        e.acq_data.digital_channel(k).intervals().insert(Intrvl<float>(1.0f, 2.0f));
    }
    e.detected_vehicles = {vehicle({10, 20}, 0)};
    e.weighed_vehicles = {vehicle({30, 30.005f, 40}, 0), vehicle({50}, 1), vehicle({70}, 2)};

    using Ends = std::vector<std::pair<float, float>>;
    const auto ends = [&](size_t k) {
        Ends out;
        const Intervals<float>& set = e.acq_data.digital_channel(k).intervals();
        for (unsigned i = 0; i < set.size(); ++i)
            out.emplace_back(set[i].l(), set[i].r());
        return out;
    };
    e.update_axle_channels(true);
    EXPECT_EQ(ends(0), (Ends{{1, 2}}));
    // touching pulses merge
    EXPECT_EQ(ends(1), (Ends{{30, 30.005f + 0.01f}, {40, 40 + 0.01f}}));
    EXPECT_EQ(ends(2), (Ends{{50, 50 + 0.01f}}));
    EXPECT_EQ(ends(3), (Ends{{1, 2}}));  // a lane's second channel stays
    EXPECT_EQ(ends(4), (Ends{{70, 70 + 0.01f}}));

    e.update_axle_channels(false);
    EXPECT_EQ(ends(1), (Ends{{10, 10 + 0.01f}, {20, 20 + 0.01f}}));
    EXPECT_TRUE(ends(2).empty());
}

TEST(EventAxleChannels, WithoutAxleChannelsNothingChanges)
{
    TVX_Event e = event(T, 200, {{10, 20}}, 0);
    e.acq_data.digital_channel(0).set_name("axle1");
    e.acq_data.digital_channel(0).intervals().insert(Intrvl<float>(1.0f, 2.0f));
    e.update_axle_channels(true);
    EXPECT_EQ(e.acq_data.digital_channel(0).intervals().size(), 1u);
    EXPECT_EQ(e.acq_data.digital_channel(0).intervals()[0].l(), 1.0f);
}

}  // namespace

}  // namespace tvx_event_ops_test
