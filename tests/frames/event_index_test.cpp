// The index of the listed vehicles by their events: filled from several
// threads at once, then vehicles in and out one at a time (runs of vehicles
// sharing an event, wrapping round the table's end), checked after every
// step against a plain model, and an event's vehicles found by any time of
// its millisecond.
#include "frames/tolvex_d_event_index.h"

#include "utils/timestamp_transform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace event_index_test {

namespace {

constexpr int32_t kDay0 = 1709251200;

// Vehicle i names event i / 3 (three a event, so runs form), its time the
// event's millisecond plus some microseconds; every tenth names none.
std::unique_ptr<TVX_Vehicle> vehicle(int i, int32_t usecInMs) {
    auto v = std::make_unique<TVX_Vehicle>();
    v->ts = Timestamp(kDay0 + i, 0);
    v->lane = i % 2;
    if (i % 10 != 9) v->event_ts = encrypt_timestamp(Timestamp(kDay0 + i / 3, 7000 + usecInMs));
    return v;
}

std::set<const TVX_Vehicle*> found(const TVXD_EventIndex& index, const Timestamp& time) {
    std::set<const TVX_Vehicle*> out;
    index.forEvent(time, [&](const TVX_Vehicle* v) { EXPECT_TRUE(out.insert(v).second) << "found twice"; });
    return out;
}

TEST(EventIndex, FilledOnThreadsThenEditedItHoldsExactlyTheVehiclesAndFindsEventsByTheMillisecond) {
    std::mt19937 random(5);
    constexpr int kVehicles = 900;
    std::vector<std::unique_ptr<TVX_Vehicle>> vehicles;
    for (int i = 0; i < kVehicles; ++i) vehicles.push_back(vehicle(i, static_cast<int32_t>(random() % 1000)));

    TVXD_EventIndex index;
    index.reset(vehicles.size());
    std::vector<std::size_t> counts(4, 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < counts.size(); ++t)
        threads.emplace_back([&, t] {
            for (std::size_t i = t; i < vehicles.size(); i += counts.size()) counts[t] += index.insertShared(vehicles[i].get());
        });
    for (std::thread& t : threads) t.join();
    std::size_t inserted = 0;
    for (const std::size_t c : counts) inserted += c;
    index.settle(inserted);
    EXPECT_EQ(inserted, static_cast<std::size_t>(kVehicles - kVehicles / 10));

    std::map<int, const TVX_Vehicle*> listed;  // by number
    for (int i = 0; i < kVehicles; ++i) listed[i] = vehicles[static_cast<std::size_t>(i)].get();
    const auto holds = [&] {
        std::vector<const TVX_Vehicle*> all;
        for (const auto& [i, v] : listed) all.push_back(v);
        return index.holdsExactly(all);
    };
    ASSERT_TRUE(holds());

    for (int step = 0; step < 1500; ++step) {
        const int i = static_cast<int>(random() % kVehicles);
        if (listed.count(i)) {
            index.erase(listed[i]);
            listed.erase(i);
        } else {
            // Back with other microseconds of its event's millisecond.
            vehicles[static_cast<std::size_t>(i)] = vehicle(i, static_cast<int32_t>(random() % 1000));
            listed[i] = vehicles[static_cast<std::size_t>(i)].get();
            index.insert(listed[i]);
        }
        ASSERT_TRUE(holds()) << "step " << step;
        // An event found by a time anywhere in its millisecond, and only there.
        const int e = static_cast<int>(random() % (kVehicles / 3));
        std::set<const TVX_Vehicle*> want;
        for (int k = 3 * e; k < 3 * e + 3; ++k)
            if (listed.count(k) && k % 10 != 9) want.insert(listed[k]);
        const int32_t usec = 7000 + static_cast<int32_t>(random() % 1000);
        ASSERT_EQ(found(index, Timestamp(kDay0 + e, usec)), want) << "step " << step;
        if (step % 10 == 0) {
            ASSERT_TRUE(found(index, Timestamp(kDay0 + e, usec % 1000 + 8000)).empty());
            ASSERT_TRUE(found(index, Timestamp(kDay0 + e, usec % 1000 + 6000)).empty());
        }
    }
    // Grown past its first room, and shrunk back to nothing.
    for (int i = 0; i < kVehicles; ++i)
        if (!listed.count(i)) {
            listed[i] = vehicles[static_cast<std::size_t>(i)].get();
            index.insert(listed[i]);
        }
    for (int i = kVehicles; i < 2 * kVehicles; ++i) {
        vehicles.push_back(vehicle(i, 0));
        listed[i] = vehicles.back().get();
        index.insert(listed[i]);
    }
    EXPECT_TRUE(holds());
    for (auto& [i, v] : listed) index.erase(v);
    listed.clear();
    EXPECT_TRUE(holds());
    EXPECT_EQ(index.size(), 0u);
}

// A vehicle without an event, or with the time 0 enciphered, is not indexed:
// files and cores give every such vehicle one of these, and a year of them
// would share one run of slots.
TEST(EventIndex, VehiclesNamingNoEventStayOut) {
    TVX_Vehicle none, epoch, some;
    epoch.event_ts = encrypt_timestamp(Timestamp(0, 0));
    some.event_ts = encrypt_timestamp(Timestamp(kDay0, 0));
    EXPECT_FALSE(TVXD_EventIndex::namesEvent(none));
    EXPECT_FALSE(TVXD_EventIndex::namesEvent(epoch));
    EXPECT_TRUE(TVXD_EventIndex::namesEvent(some));
    TVXD_EventIndex index;
    for (const TVX_Vehicle* v : {&none, &epoch, &some}) index.insert(v);
    EXPECT_EQ(index.size(), 1u);
    EXPECT_TRUE(found(index, no_event_time()).empty());
    EXPECT_EQ(found(index, Timestamp(kDay0, 999)), std::set<const TVX_Vehicle*>{&some});
}

}  // namespace

}  // namespace event_index_test
