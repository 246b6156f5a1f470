// The vehicle list over a million vehicles: sorting, filtering, the RCS
// column and replacing an event's vehicles, each beside the plain work it
// cannot beat (the same keys sorted once extracted, one pass reading the same
// fields), and the list's own memory per row.  Runs offscreen.
#include <benchmark/benchmark.h>

#include "frames/tolvex_d_vehicle_list.h"
#include "utils/timestamp_transform.h"

#include "ui_bench_app.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <set>

namespace {

// Live heap bytes and their high-water mark, for the memory counters.
std::atomic<long long> liveBytes{0};
std::atomic<long long> peakBytes{0};

}  // namespace

void* operator new(std::size_t size) {
    void* p = std::malloc(size + 16);
    if (!p) throw std::bad_alloc();
    *static_cast<std::size_t*>(p) = size;
    const long long live = liveBytes += static_cast<long long>(size);
    long long peak = peakBytes;
    while (live > peak && !peakBytes.compare_exchange_weak(peak, live)) {
    }
    return static_cast<char*>(p) + 16;
}
// std::stable_sort takes its buffer through the non-throwing form.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }
void operator delete(void* p) noexcept {
    if (!p) return;
    char* base = static_cast<char*>(p) - 16;
    liveBytes -= static_cast<long long>(*reinterpret_cast<std::size_t*>(base));
    std::free(base);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

constexpr int kVehicles = 1000000;
constexpr int32_t kStart = 1704067200;  // 2024-01-01


// Two vehicles an event, a year of traffic.
TVX_Vehicle vehicleAt(int i, std::mt19937& random) {
    std::uniform_real_distribution<float> load(10, 120), share(0, 1);
    TVX_Vehicle v;
    v.ts = Timestamp(kStart + i * 31, (i % 1000) * 1000);
    v.lane = i % 4;
    const int axles = 2 + i % 5;
    for (int a = 0; a < axles; ++a) v.axles.emplace_back(load(random), share(random));
    v.spacings.assign(axles - 1, 1.3f + share(random) * 4);
    v.set_velocity(15 + share(random) * 15, 1);
    v.subclass = 10 + i % 90;
    v.axle_groups = std::to_string(axles);
    v.T = share(random) * 30;
    v.daf = share(random) * 2;
    v.event_ts = encrypt_timestamp(Timestamp(kStart + (i - i % 2) * 31, 0));
    return v;
}

struct Fixture {
    const bool appReady = (ensureOffscreenApplication(), true);
    TTVXD_VehicleList list{nullptr, 8};
    long long ownBytes = 0;
    Fixture() {
        std::mt19937 random(7);
        std::set<TVX_Vehicle> set;
        for (int i = 0; i < kVehicles; ++i) set.insert(vehicleAt(i, random));
        // The list's own memory: what adding costs beyond a vector of the
        // same vehicle copies.
        long long before = liveBytes;
        {
            std::vector<TVX_Vehicle> copies;
            copies.reserve(set.size());
            for (const TVX_Vehicle& v : set) copies.push_back(v);
            before -= liveBytes;
        }
        const long long copiesBytes = -before;
        const long long start = liveBytes;
        list.addVehicles(set);
        ownBytes = liveBytes - start - copiesBytes;
        list.resize(1000, 600);
    }
    void shuffle() {
        std::mt19937 random(11);
        std::vector<TVX_Vehicle*> rows = list.shownVehicles();
        std::shuffle(rows.begin(), rows.end(), random);
        list.shown.assign(std::move(rows));
    }
};

Fixture& F() {
    static Fixture fixture;
    return fixture;
}

void sortBy(benchmark::State& state, int primary, int secondary) {
    Fixture& f = F();
    f.list.sortColumn = primary;
    f.list.secondSortColumn = secondary;
    long long peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        f.shuffle();
        const long long before = liveBytes;
        peakBytes = before;
        state.ResumeTiming();
        f.list.sortVehicles(Timestamp(0, 0), false);
        peak = std::max(peak, peakBytes.load() - before);
    }
    state.counters["list_bytes_per_row"] = static_cast<double>(f.ownBytes) / kVehicles;
    // The most the sort held on the heap beyond the list: its temporary keys.
    state.counters["sort_keys_bytes_per_row"] = static_cast<double>(peak) / kVehicles;
}

// The same keys, already extracted, sorted with std::sort.
void sortExtracted(benchmark::State& state, int primary, int secondary) {
    Fixture& f = F();
    struct Row {
        double k1, k2;
        const TVX_Vehicle* v;
    };
    std::vector<Row> keys(f.list.vehicleCount());
    for (auto _ : state) {
        state.PauseTiming();
        f.shuffle();
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const TVX_Vehicle& v = *f.list.shown[i];
            keys[i] = {primary == 8   ? v.gvw()
                       : primary == 3 ? static_cast<double>(v.subclass)
                                      : static_cast<double>(v.ts.msec_key()),
                       secondary == 2 ? static_cast<double>(v.lane) : 0, &v};
        }
        state.ResumeTiming();
        std::sort(keys.begin(), keys.end(),
                  [](const Row& a, const Row& b) { return a.k1 < b.k1 || (!(b.k1 < a.k1) && a.k2 < b.k2); });
        benchmark::DoNotOptimize(keys.data());
    }
}

void BM_SortByGvw(benchmark::State& state) { sortBy(state, 8, 0); }
void BM_SortByGvw_KeysExtracted(benchmark::State& state) { sortExtracted(state, 8, 0); }
// Ninety classes over a million rows: ties everywhere, each broken by the
// row's place in the list (its time order).
void BM_SortByClass(benchmark::State& state) { sortBy(state, 3, 0); }
void BM_SortByClass_KeysExtracted(benchmark::State& state) { sortExtracted(state, 3, 0); }
void BM_SortByTimeThenLane(benchmark::State& state) { sortBy(state, 1, 2); }
void BM_SortByTimeThenLane_KeysExtracted(benchmark::State& state) { sortExtracted(state, 1, 2); }

void setAllBounds(TTVXD_VehicleList& l) {
    l.ieLaneGT->SetText("1");
    l.ieLaneLT->SetText("4");
    l.ieClsGT->SetText("0");
    l.ieClsLT->SetText("999");
    l.veSpeedGT->SetText("0");
    l.veSpeedLT->SetText("200");
    l.ieAxlesGT->SetText("2");
    l.ieAxlesLT->SetText("12");
    l.ieGroupGT->SetText("1");
    l.ieGroupLT->SetText("9");
    l.feRcsGT->SetText("0");
    l.feRcsLT->SetText("100");
    l.weGvwGT->SetText("0");
    l.weGvwLT->SetText("90000");
    l.teTempGT->SetText("- 5");
    l.teTempLT->SetText("40");
    l.weW1GT->SetText("0");
    l.weW1LT->SetText("90000");
    l.weW2GT->SetText("0");
    l.weW2LT->SetText("90000");
    l.deA1GT->SetText("0");
    l.deA1LT->SetText("100");
    l.feDafGT->SetText("0");
    l.feDafLT->SetText("10");
}

void BM_ApplyFilterAllBounds(benchmark::State& state) {
    Fixture& f = F();
    setAllBounds(f.list);
    for (auto _ : state) f.list.applyFilter();
    state.counters["shown"] = static_cast<double>(f.list.shown.size());
    f.list.clearFilter();
    f.list.applyFilter();
}

// One plain pass reading the fields the filter tests.
void BM_PlainPassSameFields(benchmark::State& state) {
    Fixture& f = F();
    const std::vector<TVX_Vehicle*> all = f.list.allVehicles();
    std::vector<float> shares;
    for (const TVX_Vehicle* v : all) shares.push_back(f.list.rcsValue(v));
    for (auto _ : state) {
        std::size_t count = 0;
        for (std::size_t i = 0; i < all.size(); ++i) {
            const TVX_Vehicle& v = *all[i];
            const float gvw = v.gvw();
            count += v.ts.sec() > 0 && v.lane >= 0 && v.axles.size() >= 2 && !v.axle_groups.empty() &&
                     v.subclass < 1000 && v.velocity() > 0 && shares[i] >= 0 && gvw > 0 && v.T > -50 &&
                     v.axles[0].corrected_weight > 0 && v.axles[1].corrected_weight > 0 && v.spacings[0] > 0 &&
                     v.daf >= 0;
        }
        benchmark::DoNotOptimize(count);
    }
}

void rcsMode(benchmark::State& state, bool legacy, bool absolute, bool median) {
    Fixture& f = F();
    f.list.rcsLegacy = legacy;
    f.list.rcsAbsolute = absolute;
    f.list.rcsMedian = median;
    for (auto _ : state) f.list.computeRcsReference();
    f.list.rcsLegacy = f.list.rcsAbsolute = f.list.rcsMedian = false;
    f.list.computeRcsReference();
}
void BM_RcsMean(benchmark::State& state) { rcsMode(state, false, false, false); }
void BM_RcsLegacy(benchmark::State& state) { rcsMode(state, true, false, false); }
void BM_RcsAbsolute(benchmark::State& state) { rcsMode(state, false, true, false); }
void BM_RcsMedian(benchmark::State& state) { rcsMode(state, false, false, true); }
void BM_PlainPassSummingRcsShares(benchmark::State& state) {
    Fixture& f = F();
    const std::vector<TVX_Vehicle*> all = f.list.allVehicles();
    for (auto _ : state) {
        double sum = 0;
        for (const TVX_Vehicle* v : all)
            for (const TVX_Axle& a : v->axles) sum += a.rcs;
        benchmark::DoNotOptimize(sum);
    }
}

// An event in the middle of the year, weighed again.
TVX_Event eventAt(const TTVXD_VehicleList& list, int first, int count, int32_t shiftMs) {
    TVX_Event event;
    const std::vector<TVX_Vehicle*> all = list.allVehicles();
    const TVX_Vehicle& v = *all[first];
    event.acq_data.set_timestamp(0u, decrypt_timestamp(v.event_timestamp()), 0);
    for (int k = 0; k < count; ++k) {
        TVX_Vehicle w = *all[first + std::min(k, 1)];
        w.ts = Timestamp(w.ts.sec(), w.ts.usec() + k * shiftMs * 1000);
        w.event_ts = event.timestamp();
        event.weighed_vehicles.push_back(w);
    }
    return event;
}

void BM_ReplaceInPlace(benchmark::State& state) {
    Fixture& f = F();
    f.list.autoSort = false;
    const TVX_Event event = eventAt(f.list, kVehicles / 2, 2, 0);
    f.list.replaceVehicles(event, {});  // the rows become the event's copies once
    bool inPlace = true;
    for (auto _ : state) inPlace = inPlace && f.list.replaceVehicles(event, {});
    if (!inPlace) state.SkipWithError("not in place");
}

void BM_PlainPassOverVehicles(benchmark::State& state) {
    Fixture& f = F();
    const std::vector<TVX_Vehicle*> all = f.list.allVehicles();
    for (auto _ : state) {
        double sum = 0;
        for (const TVX_Vehicle* v : all) sum += v->ts.sec() + v->gvw();
        benchmark::DoNotOptimize(sum);
    }
}

// Replaces by `first` and `second` in turn, every call by removal, with the
// most a replacement held on the heap beyond the list: a second copy of the
// list would be hundreds of bytes a row.
void replaceInTurn(benchmark::State& state, Fixture& f, const TVX_Event& first, const TVX_Event& second) {
    bool removal = true;
    int k = 0;
    const long long before = liveBytes;
    peakBytes = before;
    for (auto _ : state) removal = removal && !f.list.replaceVehicles(++k % 2 ? first : second, {});
    if (!removal) state.SkipWithError("not by removal");
    state.counters["peak_bytes_per_row"] = static_cast<double>(peakBytes - before) / kVehicles;
}

void BM_ReplaceByRemoval(benchmark::State& state) {
    Fixture& f = F();
    // As a click on the heading leaves it.
    f.list.sortColumn = 8;
    f.list.sortVehicles(Timestamp(0, 0), false);
    // A split and a join in turn: every call removes and inserts.
    const TVX_Event split = eventAt(f.list, kVehicles / 2, 3, 7);
    const TVX_Event joined = eventAt(f.list, kVehicles / 2, 2, 0);
    f.list.replaceVehicles(joined, {});
    replaceInTurn(state, f, split, joined);
}

// Rows apart: an event takes in the vehicle of an event twenty rows on (its
// row and the event's own are removed), and that event takes it back (its
// rows side by side again), in turn.
void BM_ReplaceRowsApart(benchmark::State& state) {
    Fixture& f = F();
    f.list.sortColumn = 8;
    f.list.sortVehicles(Timestamp(0, 0), false);
    const int a = kVehicles / 2 + 2, c = a + 20;
    TVX_Event takesIn = eventAt(f.list, a, 2, 0);
    TVX_Vehicle taken = *f.list.allVehicles()[c];
    taken.event_ts = takesIn.timestamp();
    takesIn.weighed_vehicles.push_back(taken);
    replaceInTurn(state, f, takesIn, eventAt(f.list, c, 2, 0));
}

void BM_ApplyFilterThenSort(benchmark::State& state) {
    Fixture& f = F();
    f.list.sortColumn = 8;
    for (auto _ : state) {
        f.list.applyFilter();
        f.list.sortVehicles(Timestamp(0, 0), false);
    }
    state.counters["list_bytes_per_row"] = static_cast<double>(f.ownBytes) / kVehicles;
}

// Filling the list at three sizes, as the loader hands a year over: the
// vehicles in key order, moved in.  Beside it the plain pass that reads
// what the fill must read of every vehicle (its key, RCS shares and axle
// loads) on one thread.  list_peak_bytes_per_row: the most the fill held
// on the heap beyond the vehicles handed in; list_bytes_per_row: what it
// keeps.
std::vector<TVX_Vehicle> vehiclesOf(int n) {
    std::mt19937 random(7);
    std::vector<TVX_Vehicle> vehicles;
    vehicles.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) vehicles.push_back(vehicleAt(i, random));
    return vehicles;
}

void BM_FillList(benchmark::State& state) {
    ensureOffscreenApplication();
    const int n = static_cast<int>(state.range(0));
    const std::vector<TVX_Vehicle> vehicles = vehiclesOf(n);
    TTVXD_VehicleList list{nullptr, 8};
    long long peak = 0, kept = 0;
    for (auto _ : state) {
        state.PauseTiming();
        list.clear();
        std::vector<TVX_Vehicle> copy = vehicles;
        const long long before = liveBytes;
        peakBytes = before;
        state.ResumeTiming();
        list.addVehicles(std::move(copy));
        state.PauseTiming();
        peak = std::max(peak, peakBytes.load() - before);
        kept = liveBytes - before;
        state.ResumeTiming();
    }
    if (list.vehicleCount() != vehicles.size()) state.SkipWithError("vehicles lost");
    state.counters["list_peak_bytes_per_row"] = static_cast<double>(peak) / n;
    state.counters["list_bytes_per_row"] = static_cast<double>(kept) / n;
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_FillList_PlainPass(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::vector<TVX_Vehicle> vehicles = vehiclesOf(n);
    for (auto _ : state) {
        double sum = 0;
        for (const TVX_Vehicle& v : vehicles) sum += static_cast<double>(v.ts.msec_key()) + v.rcs_sum() + v.gvw();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// Apply, a sort and a replacement by removal on a list sorted by gross
// weight with a quarter of its rows selected, at three sizes; beside each
// the same with one row selected, which is what the rows alone cost.
enum class SelectedWork { Apply, Sort, Replace };

void withSelection(benchmark::State& state, SelectedWork work, bool quarter) {
    ensureOffscreenApplication();
    const int n = static_cast<int>(state.range(0));
    TTVXD_VehicleList list{nullptr, 8};
    list.resize(1000, 600);
    list.addVehicles(vehiclesOf(n));
    list.sortColumn = 8;
    list.sortVehicles(Timestamp(0, 0), false);
    std::vector<int> rows;
    for (int row = 0; row < n; row += quarter ? 4 : n) rows.push_back(row);
    const ui::TRowRuns selection = ui::TRowRuns::FromSorted(rows.begin(), rows.end());
    const TVX_Event split = eventAt(list, n / 2, 3, 7);
    const TVX_Event joined = eventAt(list, n / 2, 2, 0);
    list.replaceVehicles(joined, {});
    int k = 0;
    for (auto _ : state) {
        state.PauseTiming();
        list.ListView1->SetSelectedRows(selection);
        state.ResumeTiming();
        switch (work) {
        case SelectedWork::Apply: list.btnFilterClick(nullptr); break;
        case SelectedWork::Sort: list.sortVehicles(Timestamp(0, 0), false); break;
        case SelectedWork::Replace: list.replaceVehicles(++k % 2 ? split : joined, {}); break;
        }
    }
    state.counters["selected"] = static_cast<double>(list.ListView1->SelCount());
}

void BM_ApplyQuarterSelected(benchmark::State& state) { withSelection(state, SelectedWork::Apply, true); }
void BM_ApplyOneSelected(benchmark::State& state) { withSelection(state, SelectedWork::Apply, false); }
void BM_SortQuarterSelected(benchmark::State& state) { withSelection(state, SelectedWork::Sort, true); }
void BM_SortOneSelected(benchmark::State& state) { withSelection(state, SelectedWork::Sort, false); }
void BM_ReplaceQuarterSelected(benchmark::State& state) { withSelection(state, SelectedWork::Replace, true); }
void BM_ReplaceOneSelected(benchmark::State& state) { withSelection(state, SelectedWork::Replace, false); }

// The first split or join after a fill, and after vehicles were edited
// through their pointers (a disregard flag, Reclassify), beside a later one,
// at three sizes, on a list sorted by gross weight as a click on its heading
// leaves it: what the first edit pays beyond any other is what the list had
// left to do.  Beside them the fill itself.
enum class FirstAfter { Fill, Edit, Nothing };

void firstReplacement(benchmark::State& state, FirstAfter after) {
    ensureOffscreenApplication();
    const int n = static_cast<int>(state.range(0));
    const std::vector<TVX_Vehicle> vehicles = vehiclesOf(n);
    TTVXD_VehicleList list{nullptr, 8};
    list.resize(1000, 600);
    const auto fill = [&] {
        list.clear();
        list.addVehicles(std::vector<TVX_Vehicle>(vehicles));
        list.sortColumn = 8;
        list.sortVehicles(Timestamp(0, 0), false);
    };
    fill();
    // The event's two vehicles as filled, then split in three, in turn.
    const TVX_Event split = eventAt(list, n / 2, 3, 7);
    const TVX_Event joined = eventAt(list, n / 2, 2, 0);
    bool removal = true;
    int k = 0;
    // A later one: the first is made before the timing.
    if (after == FirstAfter::Nothing) removal = !list.replaceVehicles(split, {}), k = 1;
    for (auto _ : state) {
        state.PauseTiming();
        if (after == FirstAfter::Fill) {
            fill();
            k = 0;
        } else if (after == FirstAfter::Edit) {
            // A flag set on a vehicle, as the window's menu leaves it.
            TVX_Vehicle* v = list.allVehicles()[static_cast<std::size_t>(k % n)];
            v->flags ^= TVX_Vehicle::FLAG_DISREGARD;
            list.vehiclesEdited(std::vector<TVX_Vehicle*>{v});
        }
        state.ResumeTiming();
        removal = removal && !list.replaceVehicles(k++ % 2 ? joined : split, {});
    }
    if (!removal) state.SkipWithError("not by removal");
}

void BM_FirstSplitAfterFill(benchmark::State& state) { firstReplacement(state, FirstAfter::Fill); }
void BM_FirstSplitAfterEdit(benchmark::State& state) { firstReplacement(state, FirstAfter::Edit); }
void BM_LaterSplit(benchmark::State& state) { firstReplacement(state, FirstAfter::Nothing); }

// A million vehicles of which many name one stored event time, as a site
// whose day files were copied under new dates names the no-event time
// shifted by whole days: groups of `group` vehicles share a time (1: every
// time its own; 0: none names an event, the fill without the index), but
// for one real event of two vehicles in the middle, which is split and
// joined in turn.  The fill, and a split or join, should cost the same
// whatever the groups.
std::vector<TVX_Vehicle> vehiclesSharingTimes(int n, int group) {
    std::vector<TVX_Vehicle> vehicles = vehiclesOf(n);
    const int real = n / 2;
    for (int i = 0; i < n; ++i) {
        TVX_Vehicle& v = vehicles[static_cast<std::size_t>(i)];
        if (i == real || i == real + 1)
            v.event_ts = encrypt_timestamp(Timestamp(kStart + real * 31, 0));
        else if (group == 0)
            v.event_ts = encrypt_timestamp(Timestamp(0, 0));
        else
            v.event_ts = encrypt_timestamp(Timestamp(kStart - kVehicles - i / group, 123000));
    }
    return vehicles;
}

const std::vector<TVX_Vehicle>& sharingTimes(int group) {
    static std::map<int, std::vector<TVX_Vehicle>> made;
    auto at = made.find(group);
    if (at == made.end()) at = made.emplace(group, vehiclesSharingTimes(kVehicles, group)).first;
    return at->second;
}

void BM_FillSharedTimes(benchmark::State& state) {
    ensureOffscreenApplication();
    const std::vector<TVX_Vehicle>& vehicles = sharingTimes(static_cast<int>(state.range(0)));
    TTVXD_VehicleList list{nullptr, 8};
    for (auto _ : state) {
        state.PauseTiming();
        list.clear();
        std::vector<TVX_Vehicle> copy = vehicles;
        state.ResumeTiming();
        list.addVehicles(std::move(copy));
    }
    if (list.vehicleCount() != vehicles.size()) state.SkipWithError("vehicles lost");
}

void BM_SplitAmongSharedTimes(benchmark::State& state) {
    ensureOffscreenApplication();
    TTVXD_VehicleList list{nullptr, 8};
    list.resize(1000, 600);
    list.addVehicles(std::vector<TVX_Vehicle>(sharingTimes(static_cast<int>(state.range(0)))));
    const TVX_Event split = eventAt(list, kVehicles / 2, 3, 7);
    const TVX_Event joined = eventAt(list, kVehicles / 2, 2, 0);
    bool removal = true;
    int k = 0;
    for (auto _ : state) removal = removal && !list.replaceVehicles(k++ % 2 ? joined : split, {});
    if (!removal || list.vehicleCount() != static_cast<std::size_t>(kVehicles + k % 2))
        state.SkipWithError("not by removal");
}

}  // namespace

// Three sizes: a month, a quarter and a year of a busy site.
#define TVX_THREE_SIZES Arg(100000)->Arg(300000)->Arg(1000000)
BENCHMARK(BM_FillList)->TVX_THREE_SIZES->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FillList_PlainPass)->TVX_THREE_SIZES->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ApplyQuarterSelected)->TVX_THREE_SIZES->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ApplyOneSelected)->TVX_THREE_SIZES->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SortQuarterSelected)->TVX_THREE_SIZES->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SortOneSelected)->TVX_THREE_SIZES->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReplaceQuarterSelected)->TVX_THREE_SIZES->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReplaceOneSelected)->TVX_THREE_SIZES->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SortByGvw)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SortByGvw_KeysExtracted)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SortByClass)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SortByClass_KeysExtracted)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SortByTimeThenLane)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SortByTimeThenLane_KeysExtracted)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ApplyFilterAllBounds)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PlainPassSameFields)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RcsMean)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RcsLegacy)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RcsAbsolute)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RcsMedian)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PlainPassSummingRcsShares)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ReplaceInPlace)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PlainPassOverVehicles)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ReplaceByRemoval)->Unit(benchmark::kMicrosecond)->Iterations(20);
BENCHMARK(BM_ReplaceRowsApart)->Unit(benchmark::kMicrosecond)->Iterations(20);
BENCHMARK(BM_ApplyFilterThenSort)->Unit(benchmark::kMillisecond)->Iterations(4);
// A month, a year and four years.
#define TVX_FIRST_EDIT_SIZES Arg(100000)->Arg(1000000)->Arg(4000000)
BENCHMARK(BM_FirstSplitAfterFill)->TVX_FIRST_EDIT_SIZES->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FirstSplitAfterEdit)->TVX_FIRST_EDIT_SIZES->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_LaterSplit)->TVX_FIRST_EDIT_SIZES->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_FillList)->Arg(4000000)->Unit(benchmark::kMillisecond)->Iterations(3);
// Every time its own, groups of a thousand and of 35,000, one group, and
// none naming an event.
#define TVX_GROUPS Arg(1)->Arg(1000)->Arg(35000)->Arg(1000000)->Arg(0)
BENCHMARK(BM_FillSharedTimes)->TVX_GROUPS->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SplitAmongSharedTimes)->TVX_GROUPS->Unit(benchmark::kMillisecond)->Iterations(20);
