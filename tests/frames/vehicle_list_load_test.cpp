#include "frames/tolvex_d_vehicle_list.h"
#include "frames/vehicle_list_fixture.h"

#include "support/ui/ui_harness.h"
#include "utils/timestamp_transform.h"

#include <gtest/gtest.h>

#include <QCursor>
#include <QTest>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vehicle_list_load_test {

using namespace vehicle_list_test;

namespace {

constexpr int colStar = 17 + 2 * 8, colApp = 22 + 2 * 8;

// A synthesised day: ten vehicles, two an event, an hour apart; the event's
// time is its first vehicle's.
std::vector<VehicleRow> daySpecs() {
    std::vector<VehicleRow> vehicleRows(10);
    for (int i = 0; i < 10; ++i) {
        vehicleRows[i].sec = kDay0 + 3600 * i;
        vehicleRows[i].lane = i % 2;
        vehicleRows[i].loads = {10.0f + i, 20};
    }
    return vehicleRows;
}

// The day, with RCS shares on the axles when asked.
std::set<TVX_Vehicle> day(bool withRcs = false) {
    std::set<TVX_Vehicle> set;
    for (VehicleRow s : daySpecs()) {
        if (withRcs) s.rcs = {1.0f + static_cast<float>(s.sec - kDay0) / 3600, 0.25f};
        TVX_Vehicle v = make(s);
        const int i = (s.sec - kDay0) / 3600;
        v.event_ts = encrypt_timestamp(Timestamp(kDay0 + 3600 * (i - i % 2), 0));
        set.insert(v);
    }
    return set;
}

// The event of vehicles `first` and `first` + 1 of the day, weighed again
// with these loads of their first axles (and these times, in seconds past
// the event's first vehicle).  Its signal spans eight hours at 1 Hz: the
// day's hours stand for a real event's seconds, and a join takes in a later
// event (hours 8 and 9), which the joined signal spans.
TVX_Event event(int first, const std::vector<float>& loads, const std::vector<int>& times = {0, 3600}) {
    TVX_Event e;
    const Timestamp time(kDay0 + 3600 * first, 0);
    e.acq_data = TVX_ACQ_Data(1, 0, 0, 8 * 3600, 0);
    e.acq_data.set_timestamp(0u, time, 0);
    e.stage_trace = {4, 7};
    for (std::size_t k = 0; k < loads.size(); ++k) {
        VehicleRow s = daySpecs()[first + std::min<std::size_t>(k, 1)];
        s.sec = time.sec() + times[k];
        s.loads = {loads[k], 20};
        TVX_Vehicle w = make(s);
        w.event_ts = time;
        e.weighed_vehicles.push_back(w);
    }
    return e;
}

// Two vehicles an event, five seconds apart, the events `secondsApart`
// apart from the first day on; `vary` sets the rest of the i-th vehicle.
template <class Vary>
std::set<TVX_Vehicle> eventPairs(int events, int secondsApart, Vary vary) {
    std::set<TVX_Vehicle> set;
    for (int i = 0; i < 2 * events; ++i) {
        VehicleRow s;
        s.sec = kDay0 + secondsApart * (i / 2) + 5 * (i % 2);
        s.lane = 0;
        vary(i, s);
        TVX_Vehicle v = make(s);
        v.event_ts = encrypt_timestamp(Timestamp(s.sec - s.sec % secondsApart, 0));
        set.insert(std::move(v));
    }
    return set;
}

class VehicleListLoad : public ::testing::Test {
protected:
    VehicleListLoad() {
        list.resize(1000, 400);
        list.OnVehiclesChanged = [this](ui::TObject*) { ++changed; };
    }
    std::vector<int> rowHours() const {
        std::vector<int> h;
        for (const TVX_Vehicle* v : list.shownVehicles()) h.push_back((v->ts.sec() - kDay0) / 3600);
        return h;
    }
    std::vector<float> rowLoads() const {
        std::vector<float> l;
        for (const TVX_Vehicle* v : list.shownVehicles()) l.push_back(v->axles[0].corrected_weight);
        return l;
    }
    UnitsScope units;
    ui_test::ScopedRecording services;
    TTVXD_VehicleList list;
    int changed = 0;
};

TEST_F(VehicleListLoad, AddShowsEverythingInTimeThenLaneOrder) {
    list.ieLaneGT->SetText("2");
    list.sortColumn = 8;
    list.sortDescending = true;
    std::vector<VehicleRow> vehicleRows = daySpecs();
    vehicleRows[3].sec = vehicleRows[2].sec;  // one time, lanes 1 and 0
    std::set<TVX_Vehicle> set;
    for (const VehicleRow& s : vehicleRows) set.insert(make(s));
    list.addVehicles(set);
    EXPECT_EQ(rowHours(), (std::vector<int>{0, 1, 2, 2, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(list.shownVehicles()[2]->lane, 0);
    EXPECT_EQ(list.shownVehicles()[3]->lane, 1);
    EXPECT_EQ(list.ListView1->ItemCount(), 10);
    // "Time" is as wide as its text, at least the 140 pixels it starts with.
    EXPECT_GE(list.ListView1->ColumnWidth(1), 140);
    EXPECT_GE(list.ListView1->ColumnWidth(1), list.ListView1->StringWidth(list.ListView1->CellText(0, 1)) + 6);
    EXPECT_EQ(list.dtGT->ItemCount(), 1);

    // Moving the set in gives the same rows.
    TTVXD_VehicleList moved;
    std::set<TVX_Vehicle> copy = set;
    moved.addVehicles(std::move(copy));
    ASSERT_EQ(moved.allVehicles().size(), 10u);
    for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(*moved.allVehicles()[i], *list.allVehicles()[i]);

    // Clear keeps the sort state, the filter boxes and the RCS mode, but not
    // the vehicles' storage: the next site's load must not sit beside it.
    // (The add left the order of no column, as its rows show.)
    list.sortColumn = 8;
    list.clear();
    EXPECT_EQ(list.loadedStorage().capacity(), 0u);
    EXPECT_EQ(list.ListView1->ItemCount(), 0);
    EXPECT_EQ(list.dtGT->ItemCount(), 0);
    EXPECT_EQ(list.sortColumn, 8);
    EXPECT_EQ(list.ieLaneGT->Text(), "2");
    list.setRcsAbsolute(true);
    list.addVehicles(day());
    list.clear();
    EXPECT_TRUE(list.rcsAbsolute);
    EXPECT_EQ(services->beeps, 0);
    list.addVehicles(day());
    list.setRcsAbsolute(false);
    EXPECT_EQ(services->beeps, 1);
    EXPECT_TRUE(list.rcsAbsolute);
}

// The loader's sorted vector: an empty list takes it over, vehicles and all,
// with the rows, date boxes and RCS reference a set gives; a list holding
// vehicles appends it.
TEST_F(VehicleListLoad, ASortedVectorIsTakenOverWhenEmptyAndAppendedOtherwise) {
    const std::set<TVX_Vehicle> set = day(true);
    TTVXD_VehicleList fromSet;
    fromSet.addVehicles(set);
    std::vector<TVX_Vehicle> sorted(set.begin(), set.end());
    const TVX_Vehicle* storage = sorted.data();
    list.addVehicles(std::move(sorted));
    EXPECT_TRUE(sorted.empty());
    EXPECT_EQ(list.loadedStorage().data(), storage);
    ASSERT_EQ(list.allVehicles().size(), 10u);
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(*list.allVehicles()[i], *fromSet.allVehicles()[i]);
        EXPECT_EQ(list.shownVehicles()[i], &list.loadedStorage()[i]);
        EXPECT_EQ(list.rcsValue(list.shownVehicles()[i]), fromSet.rcsValue(fromSet.shownVehicles()[i]));
    }
    EXPECT_NE(list.rcsReference, 1.0);
    EXPECT_EQ(list.rcsReference, fromSet.rcsReference);
    EXPECT_EQ(list.ListView1->ItemCount(), 10);
    EXPECT_EQ(list.dtGT->ItemCount(), 1);

    // The next day, appended.
    std::vector<TVX_Vehicle> next;
    for (const TVX_Vehicle& v : set) {
        next.push_back(v);
        next.back().ts = Timestamp(v.ts.sec() + 86400, v.ts.usec());
    }
    list.addVehicles(std::move(next));
    EXPECT_TRUE(next.empty());
    ASSERT_EQ(list.ListView1->ItemCount(), 20);
    EXPECT_EQ(list.shownVehicles()[10]->ts.sec(), kDay0 + 86400);
    EXPECT_EQ(list.shownVehicles()[19]->ts.sec(), kDay0 + 86400 + 9 * 3600);
    EXPECT_EQ(list.dtGT->ItemCount(), 2);
    EXPECT_DOUBLE_EQ(list.rcsReference, fromSet.rcsReference);
}

// A list large enough to be walked in chunks on several threads, handed
// over out of order (the latest first, the earliest last): it stands in key
// order, and its dates and RCS reference are those of one walk.
TEST_F(VehicleListLoad, AListWalkedInChunksHasTheDatesAndRcsReferenceOfOneWalk) {
    constexpr int count = 100000;
    VehicleRow row;
    row.loads = {10, 20};
    const TVX_Vehicle blank = make(row);
    std::vector<TVX_Vehicle> vehicles(count, blank);
    double sum = 0;
    for (int i = 0; i < count; ++i) {
        vehicles[i].ts = Timestamp(kDay0 + i % 86400, 0);
        vehicles[i].axles[0].rcs = static_cast<float>(1 + i % 7);
        vehicles[i].axles[1].rcs = 0.25f;
        sum += static_cast<float>(1 + i % 7) + 0.25f;
    }
    vehicles.front().ts = Timestamp(kDay0 + 4 * 86400 + 5, 0);
    vehicles.back().ts = Timestamp(kDay0 - 3 * 86400 + 5, 0);
    list.addVehicles(std::move(vehicles));

    const std::vector<TVX_Vehicle*> rows = list.shownVehicles();
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(count));
    EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(), [](const TVX_Vehicle* a, const TVX_Vehicle* b) {
        return a->key() < b->key();
    }));
    EXPECT_EQ(rows.front()->ts.sec(), kDay0 - 3 * 86400 + 5);
    EXPECT_EQ(rows.back()->ts.sec(), kDay0 + 4 * 86400 + 5);
    ASSERT_EQ(list.dtGT->ItemCount(), 8);
    EXPECT_EQ(list.dtGT->Item(0), Timestamp(kDay0 - 3 * 86400, 0).date("-"));
    EXPECT_EQ(list.dtLT->Item(7), Timestamp(kDay0 + 4 * 86400, 0).date("-"));
    EXPECT_DOUBLE_EQ(list.rcsReference, sum / count);
    for (const int i : {0, count / 3, count / 2, count - 1})
        EXPECT_FLOAT_EQ(list.rcsValue(rows[i]), (rows[i]->axles[0].rcs + 0.25f) / static_cast<float>(sum / count))
            << i;
}

TEST_F(VehicleListLoad, InPlaceReplacementKeepsTheRows) {
    list.addVehicles(day());
    list.autoSort = false;
    list.sortColumn = 8;
    list.sortDescending = true;
    list.sortVehicles(Timestamp(0, 0), false);
    const std::vector<int> before = rowHours();
    EXPECT_TRUE(list.replaceVehicles(event(4, {99, 1}), {}));
    EXPECT_EQ(rowHours(), before);
    EXPECT_EQ(changed, 0);
    const auto rows = list.shownVehicles();
    for (std::size_t row = 0; row < rows.size(); ++row) {
        const int hour = (rows[row]->ts.sec() - kDay0) / 3600;
        const bool replaced = hour == 4 || hour == 5;
        EXPECT_EQ(list.ListView1->CellText(static_cast<int>(row), colStar), replaced ? "*" : " ") << hour;
        EXPECT_EQ(list.ListView1->CellText(static_cast<int>(row), colApp), replaced ? "D" : "") << hour;
        if (!replaced) continue;
        EXPECT_EQ(rows[row]->axles[0].corrected_weight, hour == 4 ? 99 : 1);
        EXPECT_EQ(rows[row]->trace, (std::set<unsigned>{4, 7}));
        EXPECT_EQ(rows[row]->change_state, 1u);
        EXPECT_EQ(decrypt_timestamp(rows[row]->event_timestamp()), Timestamp(kDay0 + 4 * 3600, 0));
        EXPECT_EQ(rows[row]->group_cache.size(), 2u);
    }
    // The replaced vehicles stay the event's: a second replacement finds them.
    EXPECT_TRUE(list.replaceVehicles(event(4, {50, 2}), {}));
    EXPECT_EQ(list.allVehicles()[4]->axles[0].corrected_weight, 50);

    // With autoSort the rows are sorted again.
    list.autoSort = true;
    EXPECT_TRUE(list.replaceVehicles(event(4, {0.5f, 0.25f}), {}));
    EXPECT_EQ(rowHours().back(), 5);
}

TEST_F(VehicleListLoad, SplitAndJoinGoByRemoval) {
    list.addVehicles(day());
    list.sortColumn = 8;  // GVW ascending
    list.ieLaneLT->SetText("1");
    // Split: hours 2 and 3 become three vehicles at 2:00, 2:30 and 3:00.
    EXPECT_FALSE(list.replaceVehicles(event(2, {5, 1, 40}, {0, 1800, 3600}), {}));
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(list.allVehicles().size(), 11u);
    // In the order of `vehicles` they stand where the event stood.
    std::vector<int> halfHours;
    for (const TVX_Vehicle* v : list.allVehicles()) halfHours.push_back((v->ts.sec() - kDay0) / 1800);
    EXPECT_EQ(halfHours, (std::vector<int>{0, 2, 4, 5, 6, 8, 10, 12, 14, 16, 18}));
    // The lane filter is applied again and the rows are sorted by GVW.
    // (the lane 1 vehicle of load 1 is filtered out).
    EXPECT_EQ(rowLoads(), (std::vector<float>{5, 10, 14, 16, 18}));

    // Join: the three become one; an extra event (hours 8 and 9) goes too.
    EXPECT_FALSE(list.replaceVehicles(event(2, {70}), {Timestamp(kDay0 + 8 * 3600, 0)}));
    EXPECT_EQ(changed, 2);
    EXPECT_EQ(list.allVehicles().size(), 7u);
    EXPECT_EQ(rowLoads(), (std::vector<float>{10, 14, 16, 70}));
    EXPECT_EQ(list.dtGT->ItemCount(), 1);
    // A join of two neighbours alone: the one vehicle takes their place.
    EXPECT_FALSE(list.replaceVehicles(event(4, {33}), {}));
    std::vector<int> hours;
    for (const TVX_Vehicle* v : list.allVehicles()) hours.push_back((v->ts.sec() - kDay0) / 3600);
    EXPECT_EQ(hours, (std::vector<int>{0, 1, 2, 4, 6, 7}));
    EXPECT_EQ(list.allVehicles()[3]->axles[0].corrected_weight, 33);
    EXPECT_EQ(changed, 3);
}

// The vehicles of an event, by its time, as loaded and after every
// replacement; none for a time that no vehicle's event has.
TEST_F(VehicleListLoad, EventVehiclesFollowEveryReplacement) {
    list.addVehicles(day());
    const auto eventVehicles = [&](int hour) {
        std::vector<const TVX_Vehicle*> out;
        for (const TVX_Vehicle* v : list.allVehicles())
            if (deciphered_event_time(v->event_timestamp()) == Timestamp(kDay0 + 3600 * hour, 0)) out.push_back(v);
        return out;
    };
    const auto halfHoursOf = [&](int hour) {
        std::vector<int> out;
        for (const TVX_Vehicle* v : eventVehicles(hour)) out.push_back((v->ts.sec() - kDay0) / 1800);
        return out;
    };
    EXPECT_EQ(halfHoursOf(2), (std::vector<int>{4, 6}));
    EXPECT_EQ(halfHoursOf(3), std::vector<int>{});
    EXPECT_FALSE(list.replaceVehicles(event(2, {5, 1, 40}, {0, 1800, 3600}), {}));
    EXPECT_EQ(halfHoursOf(2), (std::vector<int>{4, 5, 6}));
    EXPECT_TRUE(list.replaceVehicles(event(2, {6, 2, 41}, {0, 1800, 3600}), {}));
    EXPECT_EQ(halfHoursOf(2), (std::vector<int>{4, 5, 6}));
    EXPECT_EQ(eventVehicles(2)[1]->axles[0].corrected_weight, 2);
    EXPECT_FALSE(list.replaceVehicles(event(2, {70}), {Timestamp(kDay0 + 8 * 3600, 0)}));
    EXPECT_EQ(halfHoursOf(2), std::vector<int>{4});
    EXPECT_EQ(halfHoursOf(8), std::vector<int>{});
    EXPECT_EQ(halfHoursOf(6), (std::vector<int>{12, 14}));
}

// A vehicle whose time moves past rows of other events goes where its key
// puts it, not where its old row stood; it is found by its key afterwards,
// and the event's next re-weigh finds both its rows again.  Vehicles added
// out of order are put in key order too.
TEST_F(VehicleListLoad, RowsStayInKeyOrderThroughEveryReplacement) {
    const auto hoursInOrder = [&] {
        std::vector<int64_t> keys;
        for (const TVX_Vehicle* v : list.allVehicles()) keys.push_back(v->ts.msec_key());
        return std::is_sorted(keys.begin(), keys.end());
    };
    std::set<TVX_Vehicle> late, early;
    for (const TVX_Vehicle& v : day()) (v.ts.sec() - kDay0 >= 5 * 3600 ? late : early).insert(v);
    list.addVehicles(late);
    list.addVehicles(early);
    ASSERT_EQ(list.allVehicles().size(), 10u);
    EXPECT_TRUE(hoursInOrder());

    // Event 2's second vehicle, from hour 3 to 6:01, past hours 4, 5 and 6.
    const int moved = 4 * 3600 + 60;
    EXPECT_FALSE(list.replaceVehicles(event(2, {5, 1}, {0, moved}), {}));
    EXPECT_TRUE(hoursInOrder());
    EXPECT_EQ(list.allVehicles().size(), 10u);
    const TVX_Vehicle* found = list.listedVehicle({int64_t{kDay0 + 2 * 3600 + moved} * 1000, 1});
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->axles[0].corrected_weight, 1);
    EXPECT_EQ(list.listedVehicle({int64_t{kDay0 + 3 * 3600} * 1000, 1}), nullptr);
    EXPECT_TRUE(list.replaceVehicles(event(2, {7, 8}, {0, moved}), {}));
    EXPECT_EQ(list.listedVehicle({int64_t{kDay0 + 2 * 3600 + moved} * 1000, 1})->axles[0].corrected_weight, 8);
    EXPECT_EQ(list.listedVehicle({int64_t{kDay0 + 2 * 3600} * 1000, 0})->axles[0].corrected_weight, 7);
    // Back to hour 3, and a join that takes in the rows of hours 8 and 9
    // with them, rows far apart.
    EXPECT_FALSE(list.replaceVehicles(event(2, {5, 1}), {}));
    EXPECT_TRUE(hoursInOrder());
    EXPECT_FALSE(list.replaceVehicles(event(2, {70, 71}, {0, 7 * 3600 + 30}), {Timestamp(kDay0 + 8 * 3600, 0)}));
    EXPECT_TRUE(hoursInOrder());
    std::vector<int> hours;
    for (const TVX_Vehicle* v : list.allVehicles()) hours.push_back((v->ts.sec() - kDay0) / 3600);
    EXPECT_EQ(hours, (std::vector<int>{0, 1, 2, 4, 5, 6, 7, 9}));
    EXPECT_EQ(list.allVehicles().back()->axles[0].corrected_weight, 71);
}

// A replacement keeps the RCS shares (and their sum) of the vehicles it
// leaves alone; every value must still be what a full computation gives, in
// every mode, after a split (side by side), a join with an extra event
// (apart) and a re-weigh in place that changes the shares.
TEST_F(VehicleListLoad, ReplacementsKeepTheRcsValuesOfAFullComputation) {
    struct Mode {
        const char* name;
        bool legacy, absolute, median;
    };
    for (const Mode& mode : {Mode{"mean", false, false, false}, Mode{"legacy", true, false, false},
                             Mode{"absolute", false, true, false}, Mode{"median", false, false, true},
                             Mode{"legacy median", true, false, true}}) {
        SCOPED_TRACE(mode.name);
        TTVXD_VehicleList l;
        l.setRcsLegacy(mode.legacy);
        l.setRcsAbsolute(mode.absolute);
        l.setRcsMedian(mode.median);
        l.addVehicles(day(true));
        const auto values = [&] {
            std::vector<float> v;
            for (const TVX_Vehicle* vehicle : l.allVehicles()) v.push_back(l.rcsValue(vehicle));
            return v;
        };
        const auto expectFull = [&] {
            const std::vector<float> kept = values();
            const double reference = l.rcsReference;
            l.computeRcsReference();
            EXPECT_EQ(kept, values());
            EXPECT_EQ(reference, l.rcsReference);
        };
        EXPECT_FALSE(l.replaceVehicles(event(2, {5, 1, 40}, {0, 1800, 3600}), {}));
        ASSERT_EQ(l.allVehicles().size(), 11u);
        expectFull();
        EXPECT_FALSE(l.replaceVehicles(event(2, {70}), {Timestamp(kDay0 + 8 * 3600, 0)}));
        ASSERT_EQ(l.allVehicles().size(), 7u);
        expectFull();
        TVX_Event reweighed = event(4, {50, 2});
        for (TVX_Vehicle& w : reweighed.weighed_vehicles) w.axles[0].rcs = 3.5f;
        EXPECT_TRUE(l.replaceVehicles(reweighed, {}));
        expectFull();
        if (!mode.absolute) {
            EXPECT_NE(l.rcsReference, 1.0);
        }
    }
}

TEST_F(VehicleListLoad, KeepSelectedFollowsTheVehicleOrDropsIt) {
    list.addVehicles(day());
    list.keepSelected = true;
    int reported = 0;
    list.OnVehicleSelect = [&](ui::TObject*, TVX_Vehicle) { ++reported; };
    list.ListView1->SetSelected(3, true);  // hour 3, of the event at hour 2
    reported = 0;
    list.sortColumn = 8;
    list.sortDescending = true;
    EXPECT_FALSE(list.replaceVehicles(event(6, {1, 2}, {0, 1800}), {}));
    ASSERT_EQ(list.selectedVehicles().size(), 1u);
    EXPECT_EQ(list.selectedVehicles()[0]->ts.sec(), kDay0 + 3 * 3600);
    // The selected vehicle is gone: nothing is selected.
    EXPECT_FALSE(list.replaceVehicles(event(2, {1, 2}, {0, 1800}), {}));
    EXPECT_TRUE(list.selectedVehicles().empty());
}

TEST_F(VehicleListLoad, SelectionQueries) {
    list.addVehicles(day());
    list.ieLaneGT->SetText("2");
    list.btnFilterClick(list.btnFilter);
    EXPECT_EQ(rowHours(), (std::vector<int>{1, 3, 5, 7, 9}));
    list.ListView1->SetSelected(1, true);
    list.ListView1->SetSelected(3, true);
    // A vehicle hidden by the filter cannot be selected; the selection stays.
    EXPECT_FALSE(list.selectTime(Timestamp(kDay0 + 2 * 3600, 0)));
    EXPECT_EQ(list.ListView1->SelectedRows(), (std::vector<int>{1, 3}));
    std::vector<int> hours;
    for (const TVX_Vehicle* v : list.selectedVehicles()) hours.push_back((v->ts.sec() - kDay0) / 3600);
    EXPECT_EQ(hours, (std::vector<int>{3, 7}));
    EXPECT_EQ(list.unselectedVehicles(true).size(), 8u);
    EXPECT_EQ(list.unselectedVehicles(false).size(), 3u);
    EXPECT_EQ(list.unselectedVehicles(false)[1], list.shownVehicles()[2]);
    EXPECT_EQ(list.unselectedVehicles(true)[0], list.allVehicles()[0]);
}

TEST_F(VehicleListLoad, SameMillisecondVehiclesKeepTheirLanes) {
    std::vector<VehicleRow> vehicleRows = daySpecs();
    vehicleRows[1].sec = vehicleRows[0].sec;
    vehicleRows[1].lane = 1;
    std::set<TVX_Vehicle> set;
    for (const VehicleRow& s : vehicleRows) {
        TVX_Vehicle v = make(s);
        v.event_ts = encrypt_timestamp(Timestamp(s.sec, 0));
        set.insert(v);
    }
    list.addVehicles(set);
    // Weighed again with the lane 1 vehicle first.
    TVX_Event e;
    e.acq_data.set_timestamp(0u, Timestamp(kDay0, 0), 0);
    for (int lane : {1, 0}) {
        VehicleRow s = vehicleRows[0];
        s.lane = lane;
        s.loads = {lane == 0 ? 111.0f : 222.0f, 20};
        TVX_Vehicle w = make(s);
        w.event_ts = e.timestamp();
        e.weighed_vehicles.push_back(w);
    }
    EXPECT_TRUE(list.replaceVehicles(e, {}));
    const auto all = list.allVehicles();
    EXPECT_EQ(all[0]->lane, 0);
    EXPECT_EQ(all[0]->axles[0].corrected_weight, 111);
    EXPECT_EQ(all[1]->lane, 1);
    EXPECT_EQ(all[1]->axles[0].corrected_weight, 222);
}

// A re-weigh that moves a vehicle to another lane within its millisecond
// takes its old key away (recorded, so a change file writes its removal),
// and one that finds two vehicles in a millisecond where one was lists both.
TEST_F(VehicleListLoad, AVehicleThatLeavesItsKeyWithinItsMillisecondIsRemoved) {
    const auto keys = [this] {
        std::vector<std::pair<int, int>> out;
        for (const TVX_Vehicle* v : list.allVehicles()) out.push_back({(v->ts.sec() - kDay0) / 3600, v->lane});
        return out;
    };
    list.addVehicles(day());
    // Hour 4 was lane 0; weighed again in lane 1.
    TVX_Event e = event(4, {99, 1});
    e.weighed_vehicles[0].lane = 1;
    EXPECT_FALSE(list.replaceVehicles(e, {}));
    EXPECT_EQ(list.vehicleCount(), 10u);
    const std::vector<std::pair<int, int>> moved = keys();
    EXPECT_EQ(std::count(moved.begin(), moved.end(), std::pair{4, 1}), 1);
    EXPECT_EQ(std::count(moved.begin(), moved.end(), std::pair{4, 0}), 0);
    ASSERT_EQ(list.removedVehicles().size(), 1u);
    EXPECT_EQ(list.removedVehicles()[0].lane, 0);
    EXPECT_EQ(list.removedVehicles()[0].ts.sec(), kDay0 + 4 * 3600);

    // Both lanes in that millisecond now: both are listed, and the lane
    // back no longer counts as removed.
    TVX_Event both = event(4, {99, 98, 1}, {0, 0, 3600});
    both.weighed_vehicles[1].lane = 1;
    EXPECT_FALSE(list.replaceVehicles(both, {}));
    EXPECT_EQ(list.vehicleCount(), 11u);
    const std::vector<std::pair<int, int>> two = keys();
    EXPECT_EQ(std::count(two.begin(), two.end(), std::pair{4, 0}), 1);
    EXPECT_EQ(std::count(two.begin(), two.end(), std::pair{4, 1}), 1);
    EXPECT_TRUE(list.removedVehicles().empty());
}

// A row is found by the event it names, however far from the event's
// signal it lies: an event without a sampling rate, or a row hours away.
TEST_F(VehicleListLoad, AnEventsRowsAreFoundWhereverTheyLie) {
    std::set<TVX_Vehicle> vehicles = day();
    // Hour 9 names hour 0's event, whose signal ends at hour 8.
    TVX_Vehicle far = *std::prev(vehicles.end());
    vehicles.erase(std::prev(vehicles.end()));
    far.event_ts = encrypt_timestamp(Timestamp(kDay0, 0));
    vehicles.insert(far);
    list.addVehicles(vehicles);
    EXPECT_FALSE(list.replaceVehicles(event(0, {5, 6}), {}));
    EXPECT_EQ(list.vehicleCount(), 9u);
    EXPECT_EQ(rowHours(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    ASSERT_EQ(list.removedVehicles().size(), 1u);
    EXPECT_EQ(list.removedVehicles()[0].ts.sec(), kDay0 + 9 * 3600);

    // No sampling rate: the event spans nothing, its second row an hour on.
    TVX_Event bare = event(2, {7, 8});
    bare.acq_data = TVX_ACQ_Data();
    bare.acq_data.set_timestamp(0u, Timestamp(kDay0 + 2 * 3600, 0), 0);
    ASSERT_EQ(bare.timestamp(), Timestamp(kDay0 + 2 * 3600, 0));
    bare.weighed_vehicles.pop_back();
    EXPECT_FALSE(list.replaceVehicles(bare, {}));
    EXPECT_EQ(rowHours(), (std::vector<int>{0, 1, 2, 4, 5, 6, 7, 8}));
    EXPECT_EQ(rowLoads()[2], 7.0f);
}

// A vehicle file keeps an event's time to the millisecond, a recorder its
// first sample's microseconds: the event finds its rows by the millisecond.
// Its first vehicle re-weighed 5 ms later leaves its old row (recorded as
// removed), whatever microseconds either side carries; an event of the next
// millisecond is another event, whose re-weigh leaves these rows alone.
TEST_F(VehicleListLoad, AnEventFindsItsRowsByTheMillisecondOfItsTime) {
    struct Case {
        int32_t rowsUsec, eventUsec;
        bool found;
    };
    for (const Case c : {Case{3000, 3000, true}, Case{3000, 3001, true}, Case{3000, 3999, true},
                         Case{3999, 3000, true}, Case{3000, 4000, false}, Case{3000, 2999, false}}) {
        SCOPED_TRACE(std::to_string(c.rowsUsec) + " " + std::to_string(c.eventUsec));
        list.clear();
        std::set<TVX_Vehicle> vehicles;
        for (TVX_Vehicle v : day()) {
            const int i = (v.ts.sec() - kDay0) / 3600;
            v.event_ts = encrypt_timestamp(Timestamp(kDay0 + 3600 * (i - i % 2), c.rowsUsec));
            vehicles.insert(v);
        }
        list.addVehicles(vehicles);
        const auto reweigh = [&](int32_t eventUsec, int32_t shiftUsec) {
            TVX_Event e = event(2, {99, 98});
            e.acq_data.set_timestamp(0u, Timestamp(kDay0 + 2 * 3600, eventUsec), 0);
            for (TVX_Vehicle& w : e.weighed_vehicles) w.event_ts = e.timestamp();
            e.weighed_vehicles[0].ts = Timestamp(kDay0 + 2 * 3600, shiftUsec);
            return list.replaceVehicles(e, {});
        };
        EXPECT_FALSE(reweigh(c.eventUsec, 5000));
        EXPECT_TRUE(list.eventIndexHoldsTheRows());
        const std::vector<TVX_Vehicle*> all = list.allVehicles();
        const auto listedAt = [&](int32_t usec) {
            return std::count_if(all.begin(), all.end(), [&](const TVX_Vehicle* v) {
                return v->ts.sec() == kDay0 + 2 * 3600 && v->ts.usec() == usec;
            });
        };
        EXPECT_EQ(listedAt(5000), 1);
        if (!c.found) {
            // Nothing of the rows' event was taken: the moved vehicle came in beside them.
            EXPECT_EQ(list.vehicleCount(), 11u);
            EXPECT_EQ(listedAt(0), 1);
            EXPECT_TRUE(list.removedVehicles().empty());
            continue;
        }
        EXPECT_EQ(list.vehicleCount(), 10u);
        EXPECT_EQ(listedAt(0), 0);
        ASSERT_EQ(list.removedVehicles().size(), 1u);
        EXPECT_EQ(list.removedVehicles()[0].ts, Timestamp(kDay0 + 2 * 3600, 0));
        // Weighed back, at yet another microsecond of the millisecond: the
        // rows now carry the event's own time, and are found by it again.
        EXPECT_FALSE(reweigh(c.eventUsec / 1000 * 1000 + 500, 0));
        EXPECT_EQ(list.vehicleCount(), 10u);
        ASSERT_EQ(list.removedVehicles().size(), 1u);
        EXPECT_EQ(list.removedVehicles()[0].ts, Timestamp(kDay0 + 2 * 3600, 5000));
        EXPECT_TRUE(list.eventIndexHoldsTheRows());
    }
}

// An event whose time lies before 1970, or after 2038 where the 32-bit
// seconds turn negative: its rows, stored as the program normalises such a
// time (microseconds negative) or as a text of the time reads back (a second
// earlier, microseconds counted up), are found and replaced by its re-weigh.
TEST_F(VehicleListLoad, AnEventBeforeTheEpochOrAfter2038FindsItsRows) {
    constexpr int32_t k2040 = static_cast<int32_t>(int64_t{2208988800} - (int64_t{1} << 32));
    struct Case {
        Timestamp rows, event;
    };
    for (const Case c : {Case{Timestamp(-1, -500000), Timestamp(-1, -500731)},
                         Case{Timestamp(-2, 500000), Timestamp(-1, -500001)},
                         Case{Timestamp(0, -250000), Timestamp(0, -250999)},
                         Case{Timestamp(k2040, -7000), Timestamp(k2040, -7436)}}) {
        SCOPED_TRACE(std::to_string(c.rows.sec()) + " " + std::to_string(c.rows.usec()));
        list.clear();
        std::set<TVX_Vehicle> vehicles;
        for (TVX_Vehicle v : day()) {
            if (const int i = (v.ts.sec() - kDay0) / 3600; i / 2 == 1) v.event_ts = encrypt_timestamp(c.rows);
            vehicles.insert(v);
        }
        list.addVehicles(vehicles);
        const auto reweigh = [&] {
            TVX_Event e = event(2, {99, 98});
            e.acq_data.set_timestamp(0u, c.event, 0);
            for (TVX_Vehicle& w : e.weighed_vehicles) w.event_ts = e.timestamp();
            e.weighed_vehicles[0].ts = Timestamp(kDay0 + 2 * 3600, 5000);
            return list.replaceVehicles(e, {});
        };
        EXPECT_FALSE(reweigh());
        EXPECT_EQ(list.vehicleCount(), 10u);
        ASSERT_EQ(list.removedVehicles().size(), 1u);
        EXPECT_EQ(list.removedVehicles()[0].ts, Timestamp(kDay0 + 2 * 3600, 0));
        EXPECT_TRUE(list.eventIndexHoldsTheRows());
        // Again: the rows now carry the event's own time, and are its
        // vehicles, replaced in place.
        EXPECT_TRUE(reweigh());
        EXPECT_EQ(list.vehicleCount(), 10u);
        EXPECT_TRUE(list.eventIndexHoldsTheRows());
    }
}

TEST_F(VehicleListLoad, ColumnWidthsAndDoubleClick) {
    list.addVehicles(day());
    std::vector<unsigned> widths = list.columnWidths();
    ASSERT_EQ(widths.size(), 41u);
    // "Time" holds its whole text, at least the 140 pixels it starts with.
    EXPECT_GE(widths[1], 140u);
    EXPECT_GE(static_cast<int>(widths[1]), list.ListView1->StringWidth(list.ListView1->CellText(0, 1)) + 6);
    list.setColumnWidths({60, 200, 33});
    EXPECT_EQ(list.ListView1->ColumnWidth(0), 60);
    EXPECT_EQ(list.ListView1->ColumnWidth(2), 33);
    EXPECT_EQ(list.ListView1->ColumnWidth(3), static_cast<int>(widths[3]));
    std::vector<unsigned> many(50, 44);
    list.setColumnWidths(many);
    EXPECT_EQ(list.ListView1->ColumnWidth(40), 44);

    list.show();
    ui_test::ProcessEvents();
    std::vector<int> opened;
    list.OnVehicleDblClick = [&](ui::TObject*, TVX_Vehicle v) { opened.push_back((v.ts.sec() - kDay0) / 3600); };
    // The hit test looks where the mouse is.
    const ui::TRect cell = list.ListView1->SubItemRect(2, 3);
    const QPoint at(cell.Left + 3, cell.Top + 3);
    QCursor::setPos(list.ListView1->mapToGlobal(at));
    QTest::mouseDClick(list.ListView1->viewport(), Qt::LeftButton, {}, list.ListView1->viewport()->mapFrom(list.ListView1, at));
    EXPECT_EQ(opened, (std::vector<int>{2}));
    // Below the last row nothing opens, though a row is selected.
    const QPoint below(cell.Left + 3, list.ListView1->height() - 30);
    QCursor::setPos(list.ListView1->mapToGlobal(below));
    QTest::mouseDClick(list.ListView1->viewport(), Qt::LeftButton, {}, list.ListView1->viewport()->mapFrom(list.ListView1, below));
    EXPECT_EQ(opened.size(), 1u);
}

// Sorting by GVW keeps its keys between sorts: after every kind of
// replacement the rows must stand in the order of the vehicles' own sums.
TEST_F(VehicleListLoad, GrossWeightOrderFollowsEveryReplacement) {
    list.addVehicles(day());
    list.sortColumn = 8;
    list.sortVehicles(Timestamp(0, 0), false);
    const auto sums = [this] {
        std::vector<float> s;
        for (const TVX_Vehicle* v : list.shownVehicles()) {
            float sum = 0;
            for (const TVX_Axle& a : v->axles) sum += a.corrected_weight;
            s.push_back(sum);
        }
        return s;
    };
    const auto expectAscending = [&](std::size_t rows) {
        const std::vector<float> s = sums();
        ASSERT_EQ(s.size(), rows);
        for (std::size_t i = 1; i < s.size(); ++i) EXPECT_LT(s[i - 1], s[i]) << "row " << i;
    };
    expectAscending(10);
    // In place: hours 4 and 5 become the heaviest and the lightest.
    EXPECT_TRUE(list.replaceVehicles(event(4, {500, 0.5f}), {}));
    expectAscending(10);
    EXPECT_EQ(sums().front(), 20.5f);
    EXPECT_EQ(sums().back(), 520);
    // Split side by side, then a join with an extra event far apart.
    EXPECT_FALSE(list.replaceVehicles(event(2, {300, 1.5f, 41}, {0, 1800, 3600}), {}));
    expectAscending(11);
    EXPECT_FALSE(list.replaceVehicles(event(2, {250}), {Timestamp(kDay0 + 8 * 3600, 0)}));
    expectAscending(7);
    EXPECT_EQ(sums().back(), 520);
    // Descending reads the same keys.
    list.sortDescending = true;
    list.sortVehicles(Timestamp(0, 0), false);
    EXPECT_EQ(sums().front(), 520);
    EXPECT_EQ(sums().back(), 20.5f);
}

// The date boxes after a replacement list every day from the first vehicle's
// to the last's, with the whole span selected, as when filled anew.
TEST_F(VehicleListLoad, DateBoxesFollowTheDaysAfterAReplacement) {
    // Ten vehicles twelve hours apart: five days, two vehicles (one event) a day.
    std::set<TVX_Vehicle> set;
    for (int i = 0; i < 10; ++i) {
        VehicleRow s;
        s.sec = kDay0 + 43200 * i;
        s.lane = i % 2;
        TVX_Vehicle v = make(s);
        v.event_ts = encrypt_timestamp(Timestamp(kDay0 + 86400 * (i / 2), 0));
        set.insert(v);
    }
    list.addVehicles(set);
    // Each event's signal spans two days at 1 Hz, as a real one spans its
    // vehicles.
    const auto eventOn = [](int day, const std::vector<int>& hours) {
        TVX_Event e;
        e.acq_data = TVX_ACQ_Data(1, 0, 0, 2 * 86400, 0);
        e.acq_data.set_timestamp(0u, Timestamp(kDay0 + 86400 * day, 0), 0);
        for (const int h : hours) {
            VehicleRow s;
            s.sec = kDay0 + 86400 * day + 3600 * h;
            s.lane = h >= 12 ? 1 : 0;
            TVX_Vehicle w = make(s);
            w.event_ts = e.timestamp();
            e.weighed_vehicles.push_back(w);
        }
        return e;
    };
    const auto dayName = [](int day) { return Timestamp(kDay0 + 86400 * day, 0).date("-"); };
    // The days listed, first to last, and those chosen in the boxes.
    const auto expectDays = [&](int first, int last, int from, int to) {
        std::vector<std::string> want, gt, lt;
        for (int d = first; d <= last; ++d) want.push_back(dayName(d));
        for (int i = 0; i < list.dtGT->ItemCount(); ++i) gt.push_back(list.dtGT->Item(i));
        for (int i = 0; i < list.dtLT->ItemCount(); ++i) lt.push_back(list.dtLT->Item(i));
        EXPECT_EQ(gt, want);
        EXPECT_EQ(lt, want);
        EXPECT_EQ(list.dtGT->Text(), dayName(from));
        EXPECT_EQ(list.dtLT->Text(), dayName(to));
    };
    expectDays(0, 4, 0, 4);
    // A split inside the span, with the user's narrower dates: they stay,
    // and so do the rows they let through.
    list.dtGT->SetItemIndex(1);
    list.dtLT->SetItemIndex(2);
    list.btnFilterClick(nullptr);
    EXPECT_EQ(list.shownVehicles().size(), 4u);
    EXPECT_FALSE(list.replaceVehicles(eventOn(2, {0, 6, 12}), {}));
    expectDays(0, 4, 1, 2);
    EXPECT_EQ(list.shownVehicles().size(), 5u);
    // The first day's event leaves as an extra: the span starts a day later,
    // the days chosen stay.
    EXPECT_FALSE(list.replaceVehicles(eventOn(2, {0, 12}), {Timestamp(kDay0, 0)}));
    expectDays(1, 4, 1, 2);
    // Every day chosen stays a choice of every day as the span grows and shrinks.
    list.btnClearClick(nullptr);
    expectDays(1, 4, 1, 4);
    // A vehicle weighed into the day after the last extends it.
    EXPECT_FALSE(list.replaceVehicles(eventOn(4, {0, 12, 30}), {}));
    expectDays(1, 5, 1, 5);
    EXPECT_EQ(list.shownVehicles().size(), list.vehicleCount());
    // The last day's vehicles leave again.
    EXPECT_FALSE(list.replaceVehicles(eventOn(4, {0}), {}));
    expectDays(1, 4, 1, 4);
    // In place, nothing moves: the days chosen stay as they are.
    list.dtGT->SetItemIndex(2);
    EXPECT_TRUE(list.replaceVehicles(eventOn(3, {0, 12}), {}));
    expectDays(1, 4, 3, 4);
    // A chosen day whose vehicles all leave gives way to the nearest listed.
    list.dtGT->SetItemIndex(3);
    list.dtLT->SetItemIndex(3);
    list.btnFilterClick(nullptr);
    EXPECT_FALSE(list.replaceVehicles(eventOn(4, {}), {}));
    expectDays(1, 3, 3, 3);
}

// An event weighed again whose vehicles include some the list holds under
// another event time: frames joined in the signal view (the joined event
// carries the first frame's time), or a day file read from the other stage
// (its rows name their own events).  Each vehicle stays listed once, and
// names the event that was weighed.
TEST_F(VehicleListLoad, VehiclesListedUnderAnotherEventAreReplacedNotListedTwice) {
    struct Case {
        const char* what;
        int first;                // the event's hour
        std::vector<int> hours;   // of its vehicles
        std::vector<int> ownHour; // rows made to name their own hour's event first
    };
    const Case cases[] = {
        {"frames of hours 4 and 6 joined", 4, {4, 5, 6, 7}, {}},
        {"the joined event's vehicles each under its own event", 4, {4, 5, 6, 7}, {5, 6, 7}},
        {"one frame's single vehicle under the other's event time", 6, {6, 7, 8}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TTVXD_VehicleList l;
        std::set<TVX_Vehicle> loaded;
        for (TVX_Vehicle v : day()) {
            const int hour = (v.ts.sec() - kDay0) / 3600;
            if (std::count(c.ownHour.begin(), c.ownHour.end(), hour) != 0)
                v.event_ts = encrypt_timestamp(Timestamp(kDay0 + 3600 * hour, 0));
            loaded.insert(v);
        }
        l.addVehicles(loaded);
        TVX_Event e;
        const Timestamp time(kDay0 + 3600 * c.first, 0);
        e.acq_data.set_timestamp(0u, time, 0);
        for (const int hour : c.hours) {
            VehicleRow s = daySpecs()[static_cast<std::size_t>(hour)];
            s.loads = {500.0f + static_cast<float>(hour), 20};
            TVX_Vehicle w = make(s);
            w.event_ts = time;
            e.weighed_vehicles.push_back(w);
        }
        // Twice: the second finds every vehicle under the event and
        // replaces them in place.
        for (const bool inPlace : {false, true}) {
            EXPECT_EQ(l.replaceVehicles(e, {}), inPlace);
            ASSERT_EQ(l.allVehicles().size(), 10u);
            std::set<std::pair<int64_t, int32_t>> keys;
            for (const TVX_Vehicle* v : l.allVehicles()) {
                keys.insert({v->ts.msec_key(), v->lane});
                const int hour = (v->ts.sec() - kDay0) / 3600;
                if (std::count(c.hours.begin(), c.hours.end(), hour) == 0) continue;
                EXPECT_EQ(v->axles[0].corrected_weight, 500.0f + static_cast<float>(hour)) << hour;
                EXPECT_EQ(deciphered_event_time(v->event_timestamp()), time) << hour;
            }
            EXPECT_EQ(keys.size(), 10u);
            EXPECT_EQ(l.shownVehicles().size(), 10u);
            // Nothing left the list.
            EXPECT_TRUE(l.removedVehicles().empty());
        }
    }
}

// What replacements take away is kept, as last listed and flagged, until it
// is written; a vehicle put back at its time and lane is listed, not removed.
TEST_F(VehicleListLoad, VehiclesTakenAwayAreKeptFlaggedUntilForgotten) {
    const auto removedHours = [this] {
        std::vector<int> hours;
        for (const TVX_Vehicle& v : list.removedVehicles()) {
            hours.push_back((v.ts.sec() - kDay0) / 3600);
            EXPECT_EQ(v.flags & (TVX_Vehicle::FLAG_DISREGARD | TVX_Vehicle::FLAG_REMOVED),
                      TVX_Vehicle::FLAG_DISREGARD | TVX_Vehicle::FLAG_REMOVED);
        }
        return hours;
    };
    list.addVehicles(day());
    // In place: nothing is taken away.
    EXPECT_TRUE(list.replaceVehicles(event(4, {99, 1}), {}));
    EXPECT_TRUE(removedHours().empty());
    EXPECT_FALSE(list.anyRemoved());
    // Two joined into one: hour 5 leaves, as the in-place weighing left it.
    EXPECT_FALSE(list.replaceVehicles(event(4, {33}), {}));
    EXPECT_EQ(removedHours(), std::vector<int>{5});
    EXPECT_TRUE(list.anyRemoved());
    EXPECT_EQ(list.removedVehicles().front().axles[0].corrected_weight, 1.0f);
    // Events joined: both of hour 8's event leave with it as an extra, and
    // hour 2's second vehicle with the join.
    EXPECT_FALSE(list.replaceVehicles(event(2, {70}), {Timestamp(kDay0 + 8 * 3600, 0)}));
    EXPECT_EQ(removedHours(), (std::vector<int>{3, 5, 8, 9}));
    // Split again: hour 5 is back, listed once and no longer removed.
    EXPECT_FALSE(list.replaceVehicles(event(4, {33, 34}), {}));
    EXPECT_EQ(removedHours(), (std::vector<int>{3, 8, 9}));
    EXPECT_EQ(list.allVehicles().size(), 7u);
    // Written: forgotten.  A new load starts with none.
    list.forgetRemoved();
    EXPECT_TRUE(removedHours().empty());
    EXPECT_FALSE(list.replaceVehicles(event(4, {33}), {}));
    EXPECT_EQ(removedHours(), std::vector<int>{5});
    list.clear();
    EXPECT_FALSE(list.anyRemoved());
}

// A list of several thousand vehicles (more than a few thousand rows go in
// chunks), filtered and sorted, through a run of splits and joins on events
// all over it: the rows must be those a filter and sort of every vehicle
// give, the chosen vehicle must stay chosen on its own row, and after a
// vehicle changed through its pointer and the list was told, the next split
// must sort every row again.
TEST_F(VehicleListLoad, SplitsAndJoinsAmongThousandsOfRowsLeaveTheRowsOfAFullFilterAndSort) {
    constexpr int kEvents = 3000, kSecondsApart = 20;
    std::mt19937 random(17);
    std::set<TVX_Vehicle> set;
    for (int e = 0; e < kEvents; ++e)
        for (int k = 0; k < 2; ++k) {
            VehicleRow s;
            s.sec = kDay0 + kSecondsApart * e + 5 * k;
            s.lane = k;
            s.loads = {static_cast<float>(random() % 40), 20};
            s.subclass = 60 + random() % 5;
            TVX_Vehicle v = make(s);
            v.event_ts = encrypt_timestamp(Timestamp(kDay0 + kSecondsApart * e, 0));
            set.insert(v);
        }
    list.addVehicles(std::move(set));
    const auto eventOf = [&](int e, const std::vector<int>& offsets) {
        TVX_Event ev;
        const Timestamp time(kDay0 + kSecondsApart * e, 0);
        ev.acq_data = TVX_ACQ_Data(1, 0, 0, 12, 0);
        ev.acq_data.set_timestamp(0u, time, 0);
        ev.stage_trace = {4};
        for (std::size_t k = 0; k < offsets.size(); ++k) {
            VehicleRow s;
            s.sec = time.sec() + offsets[k];
            s.lane = static_cast<int32_t>(k % 2);
            s.loads = {static_cast<float>(random() % 40), 20};
            s.subclass = 60 + random() % 5;
            TVX_Vehicle w = make(s);
            w.event_ts = time;
            ev.weighed_vehicles.push_back(w);
        }
        return ev;
    };
    // Lane 1 alone, by gross weight, heaviest first.
    list.ieLaneLT->SetText("1");
    list.applyFilter();
    list.sortColumn = 8;
    list.sortDescending = true;
    list.sortVehicles(Timestamp(0, 0), false);
    // What every row filtered and sorted gives: stable in key order.
    const auto expected = [&](int column) {
        std::vector<TVX_Vehicle*> rows;
        for (TVX_Vehicle* v : list.allVehicles())
            if (v->lane == 0) rows.push_back(v);
        std::stable_sort(rows.begin(), rows.end(), [&](const TVX_Vehicle* a, const TVX_Vehicle* b) {
            return column == 8 ? b->gvw() < a->gvw() : a->subclass < b->subclass;
        });
        return rows;
    };
    ASSERT_EQ(list.shownVehicles(), expected(8));
    // The vehicle on the middle row chosen, as a click chooses it.
    const int middle = static_cast<int>(list.shown.size() / 2);
    list.ListView1->SetSelected(middle, true);
    const TVX_Vehicle_Key chosen = list.shown[middle]->key();
    std::size_t count = list.vehicleCount();
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        int e = static_cast<int>(random() % kEvents);
        while (chosen.ms / 1000 - kDay0 >= kSecondsApart * e - 60 && chosen.ms / 1000 - kDay0 <= kSecondsApart * e + 80)
            e = static_cast<int>(random() % kEvents);
        // Its vehicles as listed now: two, or three after a split.
        std::size_t had = 0;
        for (const TVX_Vehicle* v : list.allVehicles())
            had += decrypt_timestamp(v->event_timestamp()) == Timestamp(kDay0 + kSecondsApart * e, 0);
        const bool split = had == 2;
        ASSERT_FALSE(list.replaceVehicles(eventOf(e, split ? std::vector<int>{0, 3, 9} : std::vector<int>{0, 5}), {}));
        count = count - had + (split ? 3 : 2);
        ASSERT_EQ(list.vehicleCount(), count);
        ASSERT_EQ(list.shownVehicles(), expected(8));
        ASSERT_EQ(list.ListView1->SelCount(), 1);
        ASSERT_EQ(list.shown[list.ListView1->Selected()]->key(), chosen);
    }
    // Sorted by class; a vehicle's class changed where it is listed, and
    // the list told: the next split sorts it into its place.
    list.sortColumn = 3;
    list.sortDescending = false;
    list.sortVehicles(Timestamp(0, 0), false);
    ASSERT_EQ(list.shownVehicles(), expected(3));
    list.shown[0]->subclass = 99;
    list.vehiclesEdited();
    EXPECT_FALSE(list.replaceVehicles(eventOf(kEvents - 1, {0, 3, 9}), {}));
    EXPECT_EQ(list.shownVehicles(), expected(3));
}

// Many vehicles selected, or a few, on a list sorted by gross weight: Apply
// (which filters the rows into key order before it sorts them), Clear, a
// sort by another column and a split each leave the rows of a full filter
// and stable sort, and the selection the same vehicles (those still shown),
// the focused one focused while shown, else the first selected row.
TEST_F(VehicleListLoad, ManySelectedFollowApplySortAndSplitAsAFullFilterAndSortLeavesThem) {
    constexpr int kEvents = 2000, kSecondsApart = 20;
    struct Case {
        const char* name;
        int every;          // every such row selected
        bool focusHidden;  // the focused vehicle on the lane the filter hides
    };
    for (const Case c : {Case{"a quarter", 4, false}, Case{"a quarter", 4, true}, Case{"a few", 701, false},
                         Case{"a few", 701, true}}) {
        SCOPED_TRACE(std::string(c.name) + (c.focusHidden ? ", focus hidden" : ", focus shown"));
        // The events' vehicles on random lanes, of random loads and classes.
        std::mt19937 random(23);
        TTVXD_VehicleList l;
        l.resize(1000, 400);
        l.addVehicles(eventPairs(kEvents, kSecondsApart, [&](int, VehicleRow& s) {
            s.lane = static_cast<int32_t>(random() % 2);
            s.loads = {static_cast<float>(random() % 30), 20};
            s.subclass = 60 + random() % 5;
        }));
        l.sortColumn = 8;
        l.sortDescending = true;
        l.sortVehicles(Timestamp(0, 0), false);

        // Every listed vehicle of lane 0 (or every one), stable in key order.
        bool laneZeroOnly = false;
        const auto expectedRows = [&] {
            std::vector<TVX_Vehicle*> rows;
            for (TVX_Vehicle* v : l.allVehicles())
                if (!laneZeroOnly || v->lane == 0) rows.push_back(v);
            std::stable_sort(rows.begin(), rows.end(), [&](const TVX_Vehicle* a, const TVX_Vehicle* b) {
                return l.sortColumn == 8 ? b->gvw() < a->gvw() : a->subclass < b->subclass;
            });
            return rows;
        };
        ASSERT_EQ(l.shownVehicles(), expectedRows());
        std::set<int> chosenRows;
        for (int row = 0; row < static_cast<int>(l.shown.size()); row += c.every) chosenRows.insert(row);
        int focusRow = -1;
        for (const int row : chosenRows)
            if ((l.shown[row]->lane == 1) == c.focusHidden && row > static_cast<int>(l.shown.size()) / 3) {
                focusRow = row;
                break;
            }
        ASSERT_GE(focusRow, 0);
        l.ListView1->SetSelectedRows(ui::TRowRuns::FromSorted(chosenRows.begin(), chosenRows.end()));
        l.ListView1->SetItemFocused(focusRow);
        std::set<TVX_Vehicle_Key> chosen;
        for (const TVX_Vehicle* v : l.selectedVehicles()) chosen.insert(v->key());
        TVX_Vehicle_Key focused = l.shown[focusRow]->key();

        // The selection the chosen vehicles still shown make, and the
        // focused one focused.
        const auto expectSelection = [&](const char* after) {
            SCOPED_TRACE(after);
            std::set<TVX_Vehicle_Key> shownChosen, selected;
            for (const TVX_Vehicle* v : l.shownVehicles())
                if (chosen.count(v->key())) shownChosen.insert(v->key());
            for (const TVX_Vehicle* v : l.selectedVehicles()) selected.insert(v->key());
            EXPECT_EQ(selected, shownChosen);
            EXPECT_EQ(selected.size(), static_cast<std::size_t>(l.ListView1->SelCount()));
            const int row = l.ListView1->ItemFocused();
            ASSERT_TRUE(row >= 0 && static_cast<std::size_t>(row) < l.shown.size());
            EXPECT_EQ(l.shown[row]->key(), focused);
            EXPECT_TRUE(l.ListView1->IsSelected(row));
        };
        l.ieLaneLT->SetText("1");
        l.btnFilterClick(l.btnFilter);
        laneZeroOnly = true;
        ASSERT_EQ(l.shownVehicles(), expectedRows());
        // The vehicles Apply hid left the selection for good.  A hidden
        // focused vehicle gives the focus to the first of the others in key
        // order, the order the filter leaves the rows in before they are
        // sorted, and the sort keeps it there.
        if (c.focusHidden) {
            ASSERT_EQ(focused.lane, 1);
            std::erase_if(chosen, [](const TVX_Vehicle_Key& key) { return key.lane != 0; });
            ASSERT_FALSE(chosen.empty());
            focused = *chosen.begin();
        }
        expectSelection("Apply");
        chosen.clear();
        for (const TVX_Vehicle* v : l.selectedVehicles()) chosen.insert(v->key());

        l.btnClearClick(l.btnClear);
        laneZeroOnly = false;
        ASSERT_EQ(l.shownVehicles(), expectedRows());
        expectSelection("Clear");

        l.ListView1ColumnClick(l.ListView1, 3);
        ASSERT_EQ(l.shownVehicles(), expectedRows());
        expectSelection("a sort by class");

        // An event none of whose vehicles is chosen splits in three.
        int e = kEvents / 2;
        const auto eventKeyChosen = [&](int ev) {
            for (const TVX_Vehicle* v : l.allVehicles())
                if (decrypt_timestamp(v->event_timestamp()) == Timestamp(kDay0 + kSecondsApart * ev, 0) &&
                    (chosen.count(v->key()) || v->key() == focused))
                    return true;
            return false;
        };
        while (eventKeyChosen(e)) ++e;
        TVX_Event split;
        const Timestamp time(kDay0 + kSecondsApart * e, 0);
        split.acq_data = TVX_ACQ_Data(1, 0, 0, 12, 0);
        split.acq_data.set_timestamp(0u, time, 0);
        for (const int offset : {0, 3, 9}) {
            VehicleRow s;
            s.sec = time.sec() + offset;
            s.loads = {static_cast<float>(offset), 20};
            TVX_Vehicle w = make(s);
            w.event_ts = time;
            split.weighed_vehicles.push_back(w);
        }
        ASSERT_FALSE(l.replaceVehicles(split, {}));
        ASSERT_EQ(l.vehicleCount(), static_cast<std::size_t>(2 * kEvents + 1));
        ASSERT_EQ(l.shownVehicles(), expectedRows());
        expectSelection("a split");
    }
}

// A large choice moves with the rows an edit takes out and puts back: the
// chosen vehicles outside the event stay chosen, a chosen vehicle of the
// event gives its choice (and the focus) to the one that replaces it, a new
// vehicle of the event is not chosen; a re-weigh that moves rows in the sort
// keeps them chosen.  In time order and in gross-weight order.
TEST_F(VehicleListLoad, AChoiceOfHundredsMovesWithTheRowsASplitJoinOrReweighMoves) {
    constexpr int kEvents = 400, kSecondsApart = 20;
    for (const int sortColumn : {0, 8}) {
        SCOPED_TRACE(sortColumn == 0 ? "by time" : "by gross weight");
        TTVXD_VehicleList l;
        l.resize(1000, 400);
        l.addVehicles(eventPairs(kEvents, kSecondsApart, [](int i, VehicleRow& s) {
            s.loads = {static_cast<float>((i * 37) % 90), 20};
        }));
        l.sortColumn = sortColumn;
        l.sortDescending = sortColumn == 8;
        l.sortVehicles(Timestamp(0, 0), false);

        // The event's two vehicles, at 0 s and 5 s of it.
        const int e = kEvents / 2;
        const Timestamp time(kDay0 + kSecondsApart * e, 0);
        const TVX_Vehicle_Key first{time.msec_key(), 0}, second{time.msec_key() + 5000, 0};
        // Rows 100 to 499 and every 7th row, the event's second vehicle
        // among them and focused; its first one chosen too.
        ui::TRowRuns runs = ui::TRowRuns::Range(100, 500);
        for (int row = 0; row < static_cast<int>(l.shown.size()); row += 7) runs.Add(row);
        const auto rowOfKey = [&](const TVX_Vehicle_Key& key) {
            for (std::size_t r = 0; r < l.shown.size(); ++r)
                if (l.shown[r]->key() == key) return static_cast<int>(r);
            return -1;
        };
        runs.Add(rowOfKey(first));
        runs.Add(rowOfKey(second));
        l.ListView1->SetSelectedRows(runs);
        l.ListView1->SetItemFocused(rowOfKey(second));
        std::set<TVX_Vehicle_Key> others;
        for (const TVX_Vehicle* v : l.selectedVehicles())
            if (v->key() != first && v->key() != second) others.insert(v->key());
        ASSERT_GT(others.size(), 400u);

        const auto expectChosen = [&](const char* after, const std::vector<TVX_Vehicle_Key>& event,
                                      const TVX_Vehicle_Key& focus) {
            SCOPED_TRACE(after);
            std::set<TVX_Vehicle_Key> expected = others, selected;
            expected.insert(event.begin(), event.end());
            for (const TVX_Vehicle* v : l.selectedVehicles()) selected.insert(v->key());
            EXPECT_EQ(selected, expected);
            EXPECT_EQ(l.ListView1->SelCount(), static_cast<int>(expected.size()));
            // The rows stand as a full sort leaves them.
            std::vector<TVX_Vehicle*> sorted = l.allVehicles();
            std::stable_sort(sorted.begin(), sorted.end(), [&](const TVX_Vehicle* a, const TVX_Vehicle* b) {
                return sortColumn == 8 ? b->gvw() < a->gvw() : false;
            });
            EXPECT_EQ(l.shownVehicles(), sorted);
            EXPECT_EQ(l.ListView1->ItemCount(), static_cast<int>(l.shown.size()));
            const int row = l.ListView1->ItemFocused();
            ASSERT_TRUE(row >= 0 && static_cast<std::size_t>(row) < l.shown.size());
            EXPECT_EQ(l.shown[row]->key(), focus);
        };
        const auto weighed = [&](const std::vector<std::pair<int, float>>& msAndLoads) {
            TVX_Event ev;
            ev.acq_data = TVX_ACQ_Data(1, 0, 0, 12, 0);
            ev.acq_data.set_timestamp(0u, time, 0);
            for (const auto& [ms, load] : msAndLoads) {
                VehicleRow s;
                s.sec = time.sec() + ms / 1000;
                s.usec = ms % 1000 * 1000;
                s.loads = {load, 20};
                TVX_Vehicle w = make(s);
                w.event_ts = time;
                ev.weighed_vehicles.push_back(w);
            }
            return ev;
        };
        // Split: the first vehicle stays, the second's first axle moves by
        // half a second, and a third comes in at 9 s.
        const TVX_Vehicle_Key moved{second.ms + 500, 0}, third{first.ms + 9000, 0};
        ASSERT_FALSE(l.replaceVehicles(weighed({{0, 91}, {5500, 92}, {9000, 93}}), {}));
        expectChosen("a split", {first, moved}, moved);
        ASSERT_TRUE(l.listedVehicle(third));
        // Joined back: the moved vehicle's choice and focus go back to its
        // first time; the third leaves unchosen.
        ASSERT_FALSE(l.replaceVehicles(weighed({{0, 1}, {5000, 95}}), {}));
        expectChosen("a join", {first, second}, second);
        ASSERT_FALSE(l.listedVehicle(third));
        // Weighed again, the same keys: in gross-weight order both rows move.
        ASSERT_TRUE(l.replaceVehicles(weighed({{0, 96}, {5000, 2}}), {}));
        expectChosen("a re-weigh", {first, second}, second);
    }
}

// The fill walks the vehicles in runs on several threads: the longest
// application tag widens its column wherever it lies, as it alone would;
// and vehicles replacements put in are merged in key order with the loaded
// ones left when more are added, with the RCS reference of the same
// vehicles filled afresh.
TEST_F(VehicleListLoad, AFillInRunsMeasuresEveryTagAndMergesWhatReplacementsPutIn) {
    constexpr int count = 70000;
    const auto tagged = [](int i, const std::string& tag) {
        VehicleRow s;
        s.sec = kDay0 + i;
        s.loads = {10, 20};
        s.rcs = {static_cast<float>(1 + i % 5), 0.5f};
        TVX_Vehicle v = make(s);
        v.opapp = tag;
        v.event_ts = encrypt_timestamp(Timestamp(kDay0 + i - i % 2, 0));
        return v;
    };
    const std::string longest = "tolvex-d-rp07-reweighed-by-hand";
    std::vector<TVX_Vehicle> vehicles;
    for (int i = 0; i < count; ++i) vehicles.push_back(tagged(i, i == 61234 ? longest : i % 3 ? "D" : "tolvex"));
    list.addVehicles(std::move(vehicles));
    TTVXD_VehicleList alone;
    alone.resize(1000, 400);
    alone.addVehicles(std::vector<TVX_Vehicle>{tagged(0, longest)});
    EXPECT_GT(alone.ListView1->ColumnWidth(colApp), TTVXD_VehicleList().ListView1->ColumnWidth(colApp));
    EXPECT_EQ(list.ListView1->ColumnWidth(colApp), alone.ListView1->ColumnWidth(colApp));

    // The event of seconds 500 and 501 split in three, then a day added.
    TVX_Event split;
    const Timestamp time(kDay0 + 500, 0);
    split.acq_data = TVX_ACQ_Data(1, 0, 0, 12, 0);
    split.acq_data.set_timestamp(0u, time, 0);
    for (const int usec : {0, 400000, 800000}) {
        TVX_Vehicle w = tagged(500, "");
        w.ts = Timestamp(kDay0 + 500, usec);
        w.event_ts = time;
        split.weighed_vehicles.push_back(w);
    }
    ASSERT_FALSE(list.replaceVehicles(split, {}));
    std::vector<TVX_Vehicle> next;
    for (int i = 0; i < 1000; ++i) next.push_back(tagged(86400 + count - 1 - i, "D"));
    list.addVehicles(std::move(next));
    const std::vector<TVX_Vehicle*> all = list.allVehicles();
    ASSERT_EQ(all.size(), static_cast<std::size_t>(count + 1 + 1000));
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end(), [](const TVX_Vehicle* a, const TVX_Vehicle* b) {
        return a->key() < b->key();
    }));
    EXPECT_EQ(list.shownVehicles(), all);
    EXPECT_EQ(all[500]->ts, Timestamp(kDay0 + 500, 0));
    EXPECT_EQ(all[501]->ts, Timestamp(kDay0 + 500, 400000));
    EXPECT_EQ(all[502]->ts, Timestamp(kDay0 + 500, 800000));
    EXPECT_EQ(all[503]->ts, Timestamp(kDay0 + 502, 0));
    EXPECT_EQ(all[500]->opapp, "D");
    std::vector<TVX_Vehicle> copies;
    for (const TVX_Vehicle* v : all) copies.push_back(*v);
    TTVXD_VehicleList fresh;
    fresh.addVehicles(std::move(copies));
    EXPECT_DOUBLE_EQ(list.rcsReference, fresh.rcsReference);
    EXPECT_EQ(list.dtGT->ItemCount(), 2);
    EXPECT_EQ(list.ListView1->ItemCount(), static_cast<int>(all.size()));
}

}  // namespace

}  // namespace vehicle_list_load_test
