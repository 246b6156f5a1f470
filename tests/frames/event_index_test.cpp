// The index of the listed vehicles by their events: filled from several
// threads at once, then vehicles in and out one at a time (vehicles sharing
// a stored time in small groups and in one large one, groups made, grown,
// shrunk and undone), checked after every step against a plain model, and
// an event's vehicles found by any time of its millisecond, before the epoch
// and after 2038 too.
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

// A time a copied day file's vehicles without an event all name.
const Timestamp kShared(kDay0 - 86400, 123000);

// Vehicle i names event i / 3, its time the event's millisecond plus some
// microseconds (the same for some of the three, so small groups form);
// every tenth names none and every tenth but one the shared time.
std::unique_ptr<TVX_Vehicle> vehicle(int i, int32_t usecInMs) {
    auto v = std::make_unique<TVX_Vehicle>();
    v->ts = Timestamp(kDay0 + i, 0);
    v->lane = i % 2;
    if (i % 10 == 8)
        v->event_ts = encrypt_timestamp(kShared);
    else if (i % 10 != 9)
        v->event_ts = encrypt_timestamp(Timestamp(kDay0 + i / 3, 7000 + usecInMs));
    return v;
}

// Microseconds of a millisecond, half of them one value.
int32_t usecOf(std::mt19937& random) { return random() % 2 ? 0 : static_cast<int32_t>(random() % 1000); }

std::set<const TVX_Vehicle*> found(const TVXD_EventIndex& index, const Timestamp& time) {
    std::set<const TVX_Vehicle*> out;
    index.forEvent(time, [&](const TVX_Vehicle* v) { EXPECT_TRUE(out.insert(v).second) << "found twice"; });
    return out;
}

TEST(EventIndex, FilledOnThreadsThenEditedItHoldsExactlyTheVehiclesAndFindsEventsByTheMillisecond) {
    std::mt19937 random(5);
    constexpr int kVehicles = 900;
    std::vector<std::unique_ptr<TVX_Vehicle>> vehicles;
    for (int i = 0; i < kVehicles; ++i) vehicles.push_back(vehicle(i, usecOf(random)));

    TVXD_EventIndex index;
    constexpr std::size_t kLanes = 4;
    index.reset(vehicles.size(), kLanes);
    std::vector<std::size_t> counts(kLanes, 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < kLanes; ++t)
        threads.emplace_back([&, t] {
            for (std::size_t i = t; i < vehicles.size(); i += kLanes) counts[t] += index.insertShared(vehicles[i].get(), t);
        });
    for (std::thread& t : threads) t.join();
    std::size_t inserted = 0;
    for (const std::size_t c : counts) inserted += c;
    index.settle();
    EXPECT_EQ(inserted, static_cast<std::size_t>(kVehicles - kVehicles / 10));
    EXPECT_EQ(index.size(), inserted);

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
            vehicles[static_cast<std::size_t>(i)] = vehicle(i, usecOf(random));
            listed[i] = vehicles[static_cast<std::size_t>(i)].get();
            index.insert(listed[i]);
        }
        ASSERT_TRUE(holds()) << "step " << step;
        // An event found by a time anywhere in its millisecond, and only there.
        const int e = static_cast<int>(random() % (kVehicles / 3));
        std::set<const TVX_Vehicle*> want;
        for (int k = 3 * e; k < 3 * e + 3; ++k)
            if (listed.count(k) && k % 10 < 8) want.insert(listed[k]);
        const int32_t usec = 7000 + static_cast<int32_t>(random() % 1000);
        ASSERT_EQ(found(index, Timestamp(kDay0 + e, usec)), want) << "step " << step;
        if (step % 10 == 0) {
            ASSERT_TRUE(found(index, Timestamp(kDay0 + e, usec % 1000 + 8000)).empty());
            ASSERT_TRUE(found(index, Timestamp(kDay0 + e, usec % 1000 + 6000)).empty());
            std::set<const TVX_Vehicle*> shared;
            for (const auto& [k, v] : listed)
                if (k % 10 == 8) shared.insert(v);
            ASSERT_EQ(found(index, Timestamp(kShared.sec(), 123999)), shared) << "step " << step;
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

// A time before 1970 or after 2038 (32-bit seconds turned negative) is held
// with microseconds of its sign, -1.5 s as (-1, -500000); a text of it reads
// back as (-2, 500000).  Either stored form is found by any time of its
// millisecond, including the one either side of zero, and the neighbouring
// milliseconds find neither.
TEST(EventIndex, TimesBeforeTheEpochAndAfter2038AreFoundByTheirMillisecond) {
    constexpr int32_t k2040 = static_cast<int32_t>(int64_t{2208988800} - (int64_t{1} << 32));
    struct Case {
        Timestamp stored, event, before, after;
    };
    const Case cases[] = {
        {Timestamp(-1, -500000), Timestamp(-1, -500999), Timestamp(-1, -501000), Timestamp(-1, -499999)},
        {Timestamp(-2, 500000), Timestamp(-1, -500400), Timestamp(-1, -501000), Timestamp(-1, -499000)},
        {Timestamp(-1, 999000), Timestamp(0, -1999), Timestamp(0, -2000), Timestamp(0, -999)},
        {Timestamp(0, -400), Timestamp(0, 999), Timestamp(-1, 999000), Timestamp(0, 1000)},
        {Timestamp(0, 400), Timestamp(0, -999), Timestamp(0, -1000), Timestamp(0, 1000)},
        {Timestamp(-2, 0), Timestamp(-2, -999), Timestamp(-2, -1000), Timestamp(-1, -999999)},
        {Timestamp(k2040, -7000), Timestamp(k2040, -7999), Timestamp(k2040, -8000), Timestamp(k2040, -6999)},
        {Timestamp(k2040 - 1, 993000), Timestamp(k2040, -7001), Timestamp(k2040, -8000), Timestamp(k2040, -6000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.stored.sec()) + " " + std::to_string(c.stored.usec()));
        ASSERT_EQ(c.stored.msec_key(), c.event.msec_key());
        ASSERT_NE(c.stored.msec_key(), c.before.msec_key());
        ASSERT_NE(c.stored.msec_key(), c.after.msec_key());
        TVX_Vehicle v;
        v.event_ts = encrypt_timestamp(c.stored);
        TVXD_EventIndex index;
        index.insert(&v);
        EXPECT_EQ(found(index, c.event), std::set<const TVX_Vehicle*>{&v});
        EXPECT_EQ(found(index, c.stored), std::set<const TVX_Vehicle*>{&v});
        EXPECT_TRUE(found(index, c.before).empty());
        EXPECT_TRUE(found(index, c.after).empty());
    }
    // The text form is what a vehicle file before the epoch gives.
    EXPECT_EQ(Timestamp("1969-12-31-23-59-58-500", "-"), Timestamp(-2, 500000));
}

// A fill that stopped before it was settled (its walk threw) is settled by
// the next edit: what it holds is counted, and an erase finds a count to
// take from.
TEST(EventIndex, AFillLeftUnsettledIsCountedByTheNextEdit) {
    std::vector<std::unique_ptr<TVX_Vehicle>> vehicles;
    for (int i = 0; i < 30; ++i) vehicles.push_back(vehicle(i, 0));
    TVXD_EventIndex index;
    index.reset(vehicles.size(), 2);
    for (std::size_t i = 0; i < 20; ++i) index.insertShared(vehicles[i].get(), i % 2);
    index.erase(vehicles[0].get());
    std::vector<const TVX_Vehicle*> held;
    for (std::size_t i = 1; i < 20; ++i) held.push_back(vehicles[i].get());
    EXPECT_TRUE(index.holdsExactly(held));
    // Of vehicles 1 to 19, 9 and 19 name no event.
    EXPECT_EQ(index.size(), 17u);
    index.insert(vehicles[25].get());
    EXPECT_EQ(index.size(), 18u);
}

// Vehicles of one time put in one by one past the few that stand alone, and
// taken out again from the middle, beside vehicles of neighbouring times:
// each step holds exactly the ones in, and the time finds them all.
TEST(EventIndex, ManyVehiclesOfOneTimeGoInAndOutOneByOne) {
    std::vector<std::unique_ptr<TVX_Vehicle>> vehicles;
    for (int i = 0; i < 40; ++i) {
        vehicles.push_back(std::make_unique<TVX_Vehicle>());
        vehicles.back()->event_ts = encrypt_timestamp(Timestamp(kDay0, i % 2 ? 5000 : 5000 + i));
    }
    TVXD_EventIndex index;
    std::set<const TVX_Vehicle*> in;
    const auto check = [&](int step) {
        ASSERT_TRUE(index.holdsExactly({in.begin(), in.end()})) << "step " << step;
        ASSERT_EQ(found(index, Timestamp(kDay0, 5999)), in) << "step " << step;
    };
    for (int i = 0; i < 40; ++i) {
        index.insert(vehicles[static_cast<std::size_t>(i)].get());
        in.insert(vehicles[static_cast<std::size_t>(i)].get());
        check(i);
    }
    for (int i : {21, 1, 3, 39, 0, 5, 7, 9, 11, 13, 15, 17, 19, 23, 25, 27, 29, 31, 33, 35, 37}) {
        index.erase(vehicles[static_cast<std::size_t>(i)].get());
        in.erase(vehicles[static_cast<std::size_t>(i)].get());
        check(100 + i);
    }
    EXPECT_EQ(index.size(), in.size());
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
