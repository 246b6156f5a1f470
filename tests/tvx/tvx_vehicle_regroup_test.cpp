#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tvx/vehicles/tvx_vehicle.h"
#include "tvx/vehicles/tvx_vehicle_classes.h"
#include "vehicle_fixtures.h"

namespace tvx_vehicle_regroup_test {

namespace {

// Vehicles of 1 to 12 axles with spacings on both sides of the group
// distance, many of them fitting no class of the scheme (three axles with
// a long second spacing, four axles and more), and stored strings of which
// some are right, some wrong and some missing.
std::vector<TVX_Vehicle> synthetic_vehicles(std::size_t n, const TVX_Vehicle_Classes& classes)
{
    std::mt19937 random(67);
    const float spacings[] = {0.9f, 1.3f, 1.75f, 1.76f, 2.5f, 4.0f, 7.5f, NAN};
    std::vector<TVX_Vehicle> vehicles(n);
    for (std::size_t i = 0; i < n; ++i) {
        TVX_Vehicle& v = vehicles[i];
        v.ts = Timestamp(1273149045 + static_cast<int32_t>(i), 0);
        const std::size_t axles = 1 + random() % 12;
        for (std::size_t a = 0; a < axles; ++a) {
            v.axles.emplace_back(static_cast<float>(random() % 2000) / 7.0f, 0.0f);
            if (a > 0)
                v.spacings.push_back(spacings[random() % 8]);
        }
        switch (random() % 4) {
        case 0: v.axle_groups = classes.axle_groups_string(v.spacings); break;
        case 1: v.axle_groups = "12"; break;
        case 2: v.axle_groups.clear(); break;
        default: v.axle_groups = classes.axle_groups_string(v.spacings) + "1"; break;
        }
    }
    return vehicles;
}

std::vector<TVX_Vehicle*> pointers(std::vector<TVX_Vehicle>& vehicles)
{
    std::vector<TVX_Vehicle*> all;
    for (TVX_Vehicle& v : vehicles)
        all.push_back(&v);
    return all;
}

std::vector<std::size_t> positions(const std::vector<TVX_Vehicle*>& changed, const std::vector<TVX_Vehicle>& all)
{
    std::vector<std::size_t> at;
    for (const TVX_Vehicle* v : changed)
        at.push_back(static_cast<std::size_t>(v - all.data()));
    return at;
}

// The sums compared bit for bit: the same additions in the same order.
bool same_cache(const TVX_Group_Cache& a, const TVX_Group_Cache& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t g = 0; g < a.size(); ++g)
        if (!(a[g].first == b[g].first) ||
            std::memcmp(&a[g].second, &b[g].second, sizeof(float)) != 0)
            return false;
    return true;
}

TEST(RegroupVehicles, ParallelChunksGiveWhatOneLoopGives)
{
    const TVX_Vehicle_Classes classes(conf_of(small_scheme()));
    const std::vector<TVX_Vehicle> original = synthetic_vehicles(12500, classes);

    // One plain loop over all, as the window's thread did it.
    std::vector<TVX_Vehicle> serial = original;
    std::vector<std::size_t> serialChanged;
    for (std::size_t i = 0; i < serial.size(); ++i) {
        std::string groups = classes.axle_groups_string(serial[i].spacings);
        if (groups != serial[i].axle_groups) {
            serial[i].axle_groups = groups;
            serialChanged.push_back(i);
        }
        serial[i].group_weights();
    }
    ASSERT_GT(serialChanged.size(), 3000u);
    ASSERT_LT(serialChanged.size(), 12000u);

    for (const unsigned tasks : {1u, 2u, 8u}) {  // one, two and three chunks
        std::vector<TVX_Vehicle> parallel = original;
        // Each changed vehicle is handed over once, already regrouped.
        std::mutex handedLock;
        std::vector<TVX_Vehicle*> handed;
        const auto changed = regroup_vehicles(pointers(parallel), classes, tasks, [&](TVX_Vehicle& v) {
            EXPECT_EQ(v.axle_groups, classes.axle_groups_string(v.spacings));
            const std::lock_guard guard(handedLock);
            handed.push_back(&v);
        });
        EXPECT_EQ(positions(changed, parallel), serialChanged) << tasks << " tasks";
        std::sort(handed.begin(), handed.end());
        EXPECT_EQ(handed, changed) << tasks << " tasks";
        std::size_t differing = 0;
        for (std::size_t i = 0; i < parallel.size(); ++i)
            differing += parallel[i].axle_groups != serial[i].axle_groups ||
                         !same_cache(parallel[i].group_cache, serial[i].group_cache);
        EXPECT_EQ(differing, 0u) << tasks << " tasks";
    }
}

TEST(RegroupVehicles, NoVehiclesAndAFewVehicles)
{
    const TVX_Vehicle_Classes classes(conf_of(small_scheme()));
    EXPECT_TRUE(regroup_vehicles({}, classes, 8).empty());

    // A vehicle with a stale string and a cache of more groups than the new
    // string has: the cache follows the new string.
    std::vector<TVX_Vehicle> few = {vehicle_with_spacings({1.2f, 5.0f, 1.3f}, {10, 20, 30, 40}),
                                    vehicle_with_spacings({3.0f}, {50, 60})};
    few[0].spacings = {1.2f, 5.0f, 1.3f};
    few[0].axle_groups = "1111";
    few[0].group_weights();
    few[1].spacings = {3.0f};
    few[1].axle_groups = "11";
    const auto changed = regroup_vehicles(pointers(few), classes, 8);
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0], &few[0]);
    EXPECT_EQ(few[0].axle_groups, "22");
    ASSERT_EQ(few[0].group_cache.size(), 2u);
    EXPECT_EQ(few[0].group_cache[0].first, (std::set<unsigned>{0, 1}));
    EXPECT_EQ(few[0].group_cache[0].second, 30.0f);
    EXPECT_EQ(few[0].group_cache[1].first, (std::set<unsigned>{2, 3}));
    EXPECT_EQ(few[0].group_cache[1].second, 70.0f);
    ASSERT_EQ(few[1].group_cache.size(), 2u);
    EXPECT_EQ(few[1].group_cache[1].second, 60.0f);
}

// The cache keeps a group's axles as the range they always are; it must
// still answer as the set of those indexes would.
TEST(AxleRange, AnswersAsTheSetOfItsIndexes)
{
    struct Case {
        unsigned first, end;
        std::set<unsigned> same;
        std::vector<std::set<unsigned>> other;
    };
    const Case cases[] = {
        {0, 1, {0}, {{}, {1}, {0, 1}}},
        {2, 5, {2, 3, 4}, {{2, 4}, {2, 3, 5}, {1, 2, 3, 4}, {3, 4, 5}}},
        {4, 4, {}, {{4}}},
        {7, 3, {}, {{3}, {7}}},  // an end before the start holds nothing
    };
    for (const Case& c : cases) {
        const TVX_Axle_Range range(c.first, c.end);
        EXPECT_TRUE(range == c.same) << c.first << ".." << c.end;
        EXPECT_EQ(range.to_set(), c.same);
        EXPECT_EQ(std::set<unsigned>(range.begin(), range.end()), c.same);
        EXPECT_EQ(range.size(), c.same.size());
        EXPECT_EQ(range.empty(), c.same.empty());
        for (const unsigned axle : {0u, 1u, 2u, 3u, 4u, 5u, 7u})
            EXPECT_EQ(range.count(axle), c.same.count(axle)) << axle;
        for (const auto& other : c.other)
            EXPECT_FALSE(range == other) << c.first << ".." << c.end << " vs " << other.size();
    }
    // Empty ranges are alike wherever they lie, as empty sets are.
    EXPECT_TRUE(TVX_Axle_Range(3, 3) == TVX_Axle_Range(9, 9));
    EXPECT_FALSE(TVX_Axle_Range(3, 4) == TVX_Axle_Range(4, 5));
}

}  // namespace

}  // namespace tvx_vehicle_regroup_test
