// A seeded random walk of what users do to the vehicle list (heading
// clicks, filter boxes edited and applied or not, the date boxes, splits,
// joins and re-weighs handed back, vehicles changed through their pointers,
// a split stored by the window from inside a sort's report, Auto sort off
// and on, the RCS modes, a large selection), checked after every step
// against a model of its own: the vehicles, and the rows a full filter and
// a stable sort of every vehicle in key order give where the list sorts,
// the rows unmoved where it does not, the chosen days, the selection, the
// vehicles recorded as removed and the index of the rows' events.  The
// listed vehicles name their events to the millisecond, as a vehicle file
// keeps them; the events handed back carry microseconds, as recorded.
#include "frames/tolvex_d_vehicle_list.h"
#include "frames/vehicle_list_fixture.h"

#include "support/ui/ui_harness.h"
#include "utils/timestamp_transform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vehicle_list_walk_test {

using namespace vehicle_list_test;

namespace {

constexpr int kDays = 4;
constexpr int kEventsADay = 60;
constexpr int kEventApartSec = 600;

using Key = std::pair<int64_t, int32_t>;  // ms, lane

Key keyOf(const TVX_Vehicle& v) { return {v.ts.msec_key(), v.lane}; }

// What the model knows of a vehicle: enough to filter and sort it.
struct Vehicle {
    int64_t ms = 0;
    int32_t lane = 0;
    uint32_t subclass = 0;
    std::vector<int> loads;  // whole kN, so that sums are exact
    int64_t eventMs = 0;
    Key key() const { return {ms, lane}; }
    int gvw() const {
        int sum = 0;
        for (int l : loads) sum += l;
        return sum;
    }
    std::string day() const { return Timestamp(static_cast<int32_t>(ms / 1000), 0).date("-"); }
};

// The filter boxes the walk uses, as texts ("" for an empty box).
struct Boxes {
    std::string laneGT, laneLT, clsGT, clsLT, axlesGT, axlesLT;
    std::string dayGT, dayLT;  // chosen days
};

struct Sort {
    int column = 0, second = 0;
    bool descending = false, secondDescending = false;
};

// The sort key of a column as the heading promises it: the row number
// column sorts nothing.
double columnKey(const Vehicle& v, int column) {
    switch (column) {
    case 1: return static_cast<double>(v.ms);
    case 2: return v.lane;
    case 3: return v.subclass;
    case 5: return static_cast<double>(v.loads.size());
    case 8: return v.gvw();
    default: return 0;
    }
}

bool within(const std::string& gt, const std::string& lt, int value) {
    return (gt.empty() || value >= std::stoi(gt)) && (lt.empty() || value <= std::stoi(lt));
}

class Model {
public:
    std::map<Key, Vehicle> vehicles;
    // Taken away by replacements and not put back, as they were listed last.
    std::map<Key, Vehicle> removed;
    std::vector<Key> shown;
    std::set<Key> selected;
    Sort sort;

    bool passes(const Vehicle& v, const Boxes& b) const {
        // Lanes are shown counted from 1.
        return within(b.laneGT, b.laneLT, v.lane + 1) && within(b.clsGT, b.clsLT, static_cast<int>(v.subclass)) &&
               within(b.axlesGT, b.axlesLT, static_cast<int>(v.loads.size())) && v.day() >= b.dayGT &&
               v.day() <= b.dayLT;
    }
    // The shown rows sorted stably, from key order.
    void sortShown() {
        std::sort(shown.begin(), shown.end());
        std::stable_sort(shown.begin(), shown.end(), [&](const Key& a, const Key& b) {
            for (const auto& [column, descending] :
                 {std::pair{sort.column, sort.descending}, std::pair{sort.second, sort.secondDescending}}) {
                double ka = columnKey(vehicles.at(a), column), kb = columnKey(vehicles.at(b), column);
                if (descending) ka = -ka, kb = -kb;
                if (ka != kb) return ka < kb;
            }
            return false;
        });
    }
    void filterAndSort(const Boxes& b) {
        shown.clear();
        for (const auto& [key, v] : vehicles)
            if (passes(v, b)) shown.push_back(key);
        sortShown();
        dropHiddenFromSelection();
    }
    void dropHiddenFromSelection() {
        const std::set<Key> visible(shown.begin(), shown.end());
        for (auto it = selected.begin(); it != selected.end();) it = visible.count(*it) ? std::next(it) : selected.erase(it);
    }
    // A replacement took `gone` away and put `after` in.
    void replace(const std::vector<Key>& gone, const std::vector<Vehicle>& after) {
        for (const Key& k : gone) {
            removed[k] = vehicles.at(k);
            vehicles.erase(k);
        }
        for (const Vehicle& v : after) {
            vehicles[v.key()] = v;
            removed.erase(v.key());
        }
    }
    std::string firstDay() const { return vehicles.begin()->second.day(); }
    std::string lastDay() const { return vehicles.rbegin()->second.day(); }
};

TVX_Vehicle listVehicle(const Vehicle& m) {
    VehicleRow s;
    s.sec = static_cast<int32_t>(m.ms / 1000);
    s.usec = static_cast<int32_t>(m.ms % 1000) * 1000;
    s.lane = m.lane;
    s.subclass = m.subclass;
    s.loads.assign(m.loads.begin(), m.loads.end());
    s.spacings.assign(m.loads.size() - 1, 2.0f);
    TVX_Vehicle v = make(s);
    v.event_ts = encrypt_timestamp(Timestamp(static_cast<int32_t>(m.eventMs / 1000), 0));
    return v;
}

class Walk {
public:
    explicit Walk(unsigned seed) : random(seed) {
        list.resize(1000, 400);
        // One of the four RCS modes, which can only be set on an empty list.
        list.setRcsLegacy(seed % 4 == 1);
        list.setRcsAbsolute(seed % 4 == 2);
        list.setRcsMedian(seed % 4 == 3);
        restoreSelectHandler();
        std::set<TVX_Vehicle> set;
        for (int day = 0; day < kDays; ++day)
            for (int e = 0; e < kEventsADay; ++e) {
                const int64_t eventMs = (int64_t{kDay0} + day * 86400 + e * kEventApartSec) * 1000;
                const int count = 1 + static_cast<int>(random() % 3);
                for (int k = 0; k < count; ++k) {
                    Vehicle v;
                    v.eventMs = eventMs;
                    v.ms = eventMs + 1000 + 4000 * k + static_cast<int64_t>(random() % 1000);
                    v.lane = static_cast<int32_t>(random() % 2);
                    v.subclass = 11 + static_cast<uint32_t>(random() % 4);
                    v.loads = randomLoads();
                    model.vehicles[v.key()] = v;
                    set.insert(listVehicle(v));
                }
            }
        list.addVehicles(std::move(set));
        model.shown.clear();
        for (const auto& [key, v] : model.vehicles) model.shown.push_back(key);
        boxes.dayGT = model.firstDay();
        boxes.dayLT = model.lastDay();
    }

    void step(int n) {
        const int what = static_cast<int>(random() % 13);
        SCOPED_TRACE("step " + std::to_string(n) + ", action " + std::to_string(what));
        switch (what) {
        case 0: return clickHeading(false);
        case 1: return clickHeading(true);
        case 2: return editBoxes();
        case 3: return apply();
        case 4: return chooseDays();
        case 5:
        case 6: return splitOrJoin(false);
        case 7: return splitOrJoin(true);
        case 8: return reweighInPlace();
        case 9: return editThroughPointer();
        case 10: return selectMany();
        case 11: return selectOneAndSortWithASplitPending();
        default: list.autoSort = !list.autoSort; return;
        }
    }

    void check() {
        std::vector<Key> all;
        for (const TVX_Vehicle* v : list.allVehicles()) all.push_back(keyOf(*v));
        std::vector<Key> expectedAll;
        for (const auto& [key, v] : model.vehicles) expectedAll.push_back(key);
        ASSERT_EQ(all, expectedAll) << "the vehicles listed";
        std::vector<Key> rows;
        for (const TVX_Vehicle* v : list.shownVehicles()) rows.push_back(keyOf(*v));
        ASSERT_EQ(rows.size(), model.shown.size()) << "the rows shown";
        for (std::size_t i = 0; i < rows.size(); ++i)
            ASSERT_EQ(rows[i], model.shown[i]) << "row " << i << " of " << rows.size();
        ASSERT_EQ(static_cast<std::size_t>(list.ListView1->ItemCount()), rows.size());
        std::set<Key> selected;
        for (const TVX_Vehicle* v : list.selectedVehicles()) selected.insert(keyOf(*v));
        ASSERT_EQ(selected, model.selected) << "the selection";
        std::vector<std::pair<Key, float>> removed, expectedRemoved;
        for (const TVX_Vehicle& v : list.removedVehicles()) removed.push_back({keyOf(v), v.gvw()});
        for (const auto& [key, v] : model.removed) expectedRemoved.push_back({key, static_cast<float>(v.gvw())});
        ASSERT_EQ(removed, expectedRemoved) << "the vehicles removed";
        ASSERT_TRUE(list.eventIndexHoldsTheRows());
        ASSERT_EQ(list.dtGT->Text(), boxes.dayGT);
        ASSERT_EQ(list.dtLT->Text(), boxes.dayLT);
        ASSERT_EQ(list.dtGT->Item(0), model.firstDay());
        ASSERT_EQ(list.dtGT->Item(list.dtGT->ItemCount() - 1), model.lastDay());
        if (model.shown.size() < model.vehicles.size() && !std::is_sorted(model.shown.begin(), model.shown.end()))
            ++sortedAndFiltered;
    }

    int reports = 0;
    int nestedSplits = 0, splitsAndJoins = 0;
    // Steps after which the rows stood in no key order and some were hidden.
    int sortedAndFiltered = 0;

private:
    std::vector<int> randomLoads() {
        std::vector<int> loads(2 + random() % 4);
        for (int& l : loads) l = 10 + static_cast<int>(random() % 90);
        return loads;
    }
    template <class T>
    const T& pick(const std::vector<T>& from) {
        return from[random() % from.size()];
    }

    void clickHeading(bool second) {
        const int column = pick(std::vector<int>{0, 1, 2, 3, 5, 8});
        Sort& s = model.sort;
        if (second) {
            s.secondDescending = column == s.second && !s.secondDescending;
            s.second = column;
            list.ListView1ColumnRightClick(nullptr, column, ui::TPoint{});
        } else {
            s.descending = column == s.column && !s.descending;
            s.column = column;
            list.ListView1ColumnClick(nullptr, column);
        }
        afterSort();
    }
    // A sort sorts the shown rows as they stand filtered.
    void afterSort() { model.sortShown(); }

    void editBoxes() {
        const auto bound = [&](int low, int high) {
            return random() % 3 == 0 ? std::string() : std::to_string(low + static_cast<int>(random() % (high - low + 1)));
        };
        switch (random() % 3) {
        case 0:
            boxes.laneGT = bound(1, 2);
            boxes.laneLT = bound(1, 2);
            break;
        case 1:
            boxes.clsGT = bound(11, 14);
            boxes.clsLT = bound(11, 14);
            break;
        default:
            boxes.axlesGT = bound(2, 5);
            boxes.axlesLT = bound(2, 5);
        }
        list.ieLaneGT->SetText(boxes.laneGT);
        list.ieLaneLT->SetText(boxes.laneLT);
        list.ieClsGT->SetText(boxes.clsGT);
        list.ieClsLT->SetText(boxes.clsLT);
        list.ieAxlesGT->SetText(boxes.axlesGT);
        list.ieAxlesLT->SetText(boxes.axlesLT);
    }

    void chooseDays() {
        const int days = list.dtGT->ItemCount();
        int a = static_cast<int>(random() % days), b = static_cast<int>(random() % days);
        if (b < a) std::swap(a, b);
        list.dtGT->SetItemIndex(a);
        list.dtLT->SetItemIndex(b);
        boxes.dayGT = list.dtGT->Text();
        boxes.dayLT = list.dtLT->Text();
    }

    void apply() {
        if (random() % 4 == 0) {
            boxes = Boxes{};
            boxes.dayGT = model.firstDay();
            boxes.dayLT = model.lastDay();
            list.btnClearClick(nullptr);
        } else {
            list.btnFilterClick(nullptr);
        }
        model.filterAndSort(boxes);
    }

    // The listed vehicles of an event, in key order.
    std::vector<Vehicle> eventVehicles(int64_t eventMs) const {
        std::vector<Vehicle> out;
        for (const auto& [key, v] : model.vehicles)
            if (v.eventMs == eventMs) out.push_back(v);
        return out;
    }
    int64_t randomEvent() {
        auto it = model.vehicles.begin();
        std::advance(it, random() % model.vehicles.size());
        return it->second.eventMs;
    }
    TVX_Event eventOf(int64_t eventMs, const std::vector<Vehicle>& weighed) {
        TVX_Event e;
        e.acq_data = TVX_ACQ_Data(1, 0, 0, 20, 0);
        // The first sample somewhere in the event's millisecond.
        e.acq_data.set_timestamp(0u, Timestamp(static_cast<int32_t>(eventMs / 1000), static_cast<int32_t>(random() % 1000)), 0);
        for (const Vehicle& v : weighed) {
            TVX_Vehicle w = listVehicle(v);
            w.event_ts = e.timestamp();
            e.weighed_vehicles.push_back(w);
        }
        return e;
    }
    // A vehicle split in two, or two joined; `joinEvents` joins two events.
    // The model's rows after a replacement that removes rows: every vehicle
    // filtered by the boxes as they stand and sorted.
    std::pair<TVX_Event, std::set<Timestamp>> splitOrJoinEvent(bool joinEvents, std::vector<Vehicle>& after,
                                                               std::vector<Key>& gone) {
        const int64_t eventMs = randomEvent();
        std::vector<Vehicle> of = eventVehicles(eventMs);
        std::set<Timestamp> extra;
        if (joinEvents) {
            // The next event of the day, if any: its vehicles come in.
            const int64_t next = eventMs + int64_t{kEventApartSec} * 1000;
            std::vector<Vehicle> more = eventVehicles(next);
            if (!more.empty()) {
                extra.insert(Timestamp(static_cast<int32_t>(next / 1000), 0));
                for (Vehicle& v : more) v.eventMs = eventMs;
                of.insert(of.end(), more.begin(), more.end());
            }
        }
        for (const Vehicle& v : of) gone.push_back(v.key());
        after = of;
        for (Vehicle& v : after) v.eventMs = eventMs;
        if (after.size() >= 2 && random() % 2 == 0) {
            // Two joined: the second's axles go to the first.
            const std::size_t i = random() % (after.size() - 1);
            after[i].loads.insert(after[i].loads.end(), after[i + 1].loads.begin(), after[i + 1].loads.end());
            after.erase(after.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        } else {
            // One split: a new vehicle 1.5 s after it, in its lane.
            const std::size_t i = random() % after.size();
            Vehicle part = after[i];
            part.ms += 1500;
            part.loads = randomLoads();
            if (model.vehicles.count(part.key()) == 0) after.push_back(part);
        }
        return {eventOf(eventMs, after), extra};
    }
    void splitOrJoin(bool joinEvents) {
        std::vector<Vehicle> after;
        std::vector<Key> gone;
        auto [event, extra] = splitOrJoinEvent(joinEvents, after, gone);
        // In place when every key stays: handled by reweighInPlace.
        std::vector<Key> newKeys;
        for (const Vehicle& v : after) newKeys.push_back(v.key());
        std::sort(newKeys.begin(), newKeys.end());
        std::vector<Key> oldKeys = gone;
        std::sort(oldKeys.begin(), oldKeys.end());
        if (newKeys == oldKeys && extra.empty()) return;
        const std::string firstBefore = model.firstDay(), lastBefore = model.lastDay();
        EXPECT_FALSE(list.replaceVehicles(event, extra));
        ++splitsAndJoins;
        model.replace(gone, after);
        keepDays(firstBefore, lastBefore);
        // Removed vehicles leave the selection; the others stay chosen.
        for (const Key& k : gone)
            if (std::find(newKeys.begin(), newKeys.end(), k) == newKeys.end()) model.selected.erase(k);
        model.filterAndSort(boxes);
    }
    // The days listed anew: the chosen ones stay where they still exist, and
    // a choice of every day stays one.
    void keepDays(const std::string& firstBefore, const std::string& lastBefore) {
        const bool whole = boxes.dayGT == firstBefore && boxes.dayLT == lastBefore;
        const std::string first = model.firstDay(), last = model.lastDay();
        if (whole) {
            boxes.dayGT = first;
            boxes.dayLT = last;
            return;
        }
        boxes.dayGT = std::min(std::max(boxes.dayGT, first), last);
        boxes.dayLT = std::max(std::min(boxes.dayLT, last), boxes.dayGT);
    }

    void reweighInPlace() {
        const int64_t eventMs = randomEvent();
        std::vector<Vehicle> of = eventVehicles(eventMs);
        for (Vehicle& v : of) {
            v.loads = std::vector<int>(v.loads.size());
            for (int& l : v.loads) l = 10 + static_cast<int>(random() % 90);
        }
        // The same keys in place: no row is filtered again.
        EXPECT_TRUE(list.replaceVehicles(eventOf(eventMs, of), {}));
        // A shown row whose sort key changed is sorted back into place with
        // Auto sort on, where every shown row is sorted; off, nothing moves.
        const std::set<Key> visible(model.shown.begin(), model.shown.end());
        bool moved = false;
        for (const Vehicle& v : of) {
            Vehicle& m = model.vehicles[v.key()];
            for (const int column : {model.sort.column, model.sort.second})
                moved = moved || (visible.count(v.key()) && columnKey(m, column) != columnKey(v, column));
            m = v;
        }
        if (list.autoSort && moved) model.sortShown();
    }

    void editThroughPointer() {
        // Reclassify's way: a vehicle's class changed where it lies, the list
        // told which (or, now and then, only that some changed).
        // Now and then many at once, in no order, as a year's regrouping.
        const std::vector<TVX_Vehicle*> all = list.allVehicles();
        std::vector<TVX_Vehicle*> changed;
        for (std::size_t n = random() % 8 == 0 ? all.size() / 3 : 1; changed.size() < n;) {
            TVX_Vehicle* v = all[random() % all.size()];
            v->subclass = 11 + static_cast<uint32_t>(random() % 4);
            model.vehicles.at(keyOf(*v)).subclass = v->subclass;
            changed.push_back(v);
        }
        if (random() % 4 == 0)
            list.vehiclesEdited();
        else
            list.vehiclesEdited(changed);
    }

    void selectMany() {
        const int rows = list.ListView1->ItemCount();
        if (rows == 0) return;
        list.OnVehicleSelect = nullptr;
        list.ListView1->ClearSelection();
        model.selected.clear();
        const int wanted = random() % 2 ? rows / 4 : 1;
        for (int k = 0; k < wanted; ++k) {
            const int row = static_cast<int>(random() % rows);
            list.ListView1->SetSelected(row, true);
            model.selected.insert(model.shown[static_cast<std::size_t>(row)]);
        }
        restoreSelectHandler();
    }
    // The window's part in a report: a split it stores when the list
    // reports a choice while one is pending, as a pending `p` is stored.
    void restoreSelectHandler() {
        list.OnVehicleSelect = [this](ui::TObject*, TVX_Vehicle) {
            ++reports;
            if (pendingSplit) {
                const TVX_Event e = std::move(*pendingSplit);
                pendingSplit.reset();
                list.replaceVehicles(e, {});
            }
        };
    }

    // One vehicle chosen, a split pending in the window, a heading clicked:
    // the sort reports the vehicle chosen and the window stores the split.
    void selectOneAndSortWithASplitPending() {
        const int rows = list.ListView1->ItemCount();
        if (rows == 0) return;
        list.OnVehicleSelect = nullptr;
        list.ListView1->ClearSelection();
        const int row = static_cast<int>(random() % rows);
        list.ListView1->SetSelected(row, true);
        restoreSelectHandler();
        model.selected = {model.shown[static_cast<std::size_t>(row)]};
        std::vector<Vehicle> after;
        std::vector<Key> gone;
        auto [event, extra] = splitOrJoinEvent(false, after, gone);
        std::vector<Key> newKeys;
        for (const Vehicle& v : after) newKeys.push_back(v.key());
        if (newKeys.size() == gone.size()) return;  // nothing split
        pendingSplit = event;
        const std::string firstBefore = model.firstDay(), lastBefore = model.lastDay();
        clickHeading(false);
        ASSERT_FALSE(pendingSplit) << "the sort reported the vehicle chosen";
        ++nestedSplits;
        for (const Key& k : gone)
            if (std::find(newKeys.begin(), newKeys.end(), k) == newKeys.end()) model.selected.erase(k);
        model.replace(gone, after);
        keepDays(firstBefore, lastBefore);
        model.filterAndSort(boxes);
    }

public:
    std::mt19937 random;
    UnitsScope units;
    ui_test::ScopedRecording services;
    TTVXD_VehicleList list;
    Model model;
    Boxes boxes;
    std::optional<TVX_Event> pendingSplit;
};

TEST(VehicleListWalk, EveryStepLeavesTheRowsDaysAndSelectionOfTheModel) {
    // More seeds on request: TVX_WALK_SEEDS=200.
    const char* asked = std::getenv("TVX_WALK_SEEDS");
    const unsigned seeds = asked ? static_cast<unsigned>(std::strtoul(asked, nullptr, 10)) : 6u;
    for (unsigned seed = 1; seed <= seeds; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Walk walk(seed);
        walk.check();
        for (int n = 0; n < 300 && !::testing::Test::HasFatalFailure(); ++n) {
            walk.step(n);
            walk.check();
        }
        if (::testing::Test::HasFatalFailure()) return;
        // The walk met what it is for.
        EXPECT_GT(walk.nestedSplits, 0);
        EXPECT_GT(walk.splitsAndJoins, 20);
        EXPECT_GT(walk.sortedAndFiltered, 20);
        EXPECT_GT(walk.reports, 0);
    }
}

}  // namespace

}  // namespace vehicle_list_walk_test
