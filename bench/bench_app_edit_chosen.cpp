// An edit of one event through the main window, as a re-weigh (`r`) or a
// stored axle edit (Enter) hands it over, with 1, 10^4 and 10^6 of a million
// rows chosen, beside the same edit on a list of the event's own rows: what
// the choice adds to an edit.  Two edits: a re-weigh that keeps every key
// (the rows are replaced in place) and a split and a join in turn (rows
// removed and put in, the shown vehicle followed to its successor).
#include "src/tolvex_d_main.h"

#include "frames/tolvex_d_vehicle_list.h"
#include "src/site_tree.h"
#include "ui_bench_app.h"
#include "utils/timestamp_transform.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

namespace {

constexpr int kMillion = 1000000;
constexpr int32_t kStart = 1704067200;  // 2024-01-01

// Two vehicles an event, one every 31 s.
TVX_Vehicle vehicleAt(int i) {
    TVX_Vehicle v;
    v.ts = Timestamp(kStart + i * 31, (i % 1000) * 1000);
    v.lane = i % 4;
    v.axles = {TVX_Axle(40.0f, 0.3f), TVX_Axle(60.0f, 0.3f)};
    v.spacings = {3.5f};
    v.set_velocity(20, 1);
    v.event_ts = encrypt_timestamp(Timestamp(kStart + (i - i % 2) * 31, 0));
    return v;
}

// The event of the vehicles `first` and `first` + 1 weighed again:
// `count` vehicles, the k-th of them `shiftMs` × k ms later than its row,
// axle loads raised by `load`.
TVX_Event eventOf(int first, int count, int32_t shiftMs, float load) {
    TVX_Event event;
    const TVX_Vehicle v = vehicleAt(first);
    event.acq_data.set_timestamp(0u, decrypt_timestamp(v.event_timestamp()), 0);
    for (int k = 0; k < count; ++k) {
        TVX_Vehicle w = vehicleAt(first + std::min(k, 1));
        w.ts = Timestamp(w.ts.sec(), w.ts.usec() + k * shiftMs * 1000);
        for (TVX_Axle& a : w.axles) a.corrected_weight += load;
        w.event_ts = event.timestamp();
        event.weighed_vehicles.push_back(w);
    }
    return event;
}

struct Window {
    explicit Window(int rows) : rows(rows) {
        ensureOffscreenApplication();
        form = site.window();
        form->resize(1400, 900);
        // The info panel shows the chosen vehicle anew after every edit.
        form->MenuItem("mnuInfo")->Click();
        std::vector<TVX_Vehicle> vehicles;
        vehicles.reserve(static_cast<std::size_t>(rows));
        for (int i = 0; i < rows; ++i) vehicles.push_back(vehicleAt(i));
        form->vehicleList->addVehicles(std::move(vehicles));
    }
    // The event's first vehicle chosen and shown, then `chosen` rows around
    // it, as a click and Shift with a key leave them.
    void choose(int first, int chosen) {
        ui::TListView& view = *form->vehicleList->ListView1;
        view.ClearSelection();
        form->vehicleList->selectTime(vehicleAt(first).ts);
        const int at = view.Selected();
        const int from = std::clamp(at - chosen / 2, 0, rows - chosen);
        view.SetSelectedRows(ui::TRowRuns::Range(from, from + chosen));
    }
    const int rows;
    tolvex_d_test::SiteTree site;
    std::unique_ptr<TfrmMain> form;
};

// One window of a million rows for every run: filling it takes seconds.
Window& million() {
    static Window window(kMillion);
    return window;
}

enum class Edit { InPlace, SplitAndJoin };

void edit(benchmark::State& state, Edit kind) {
    const int rows = static_cast<int>(state.range(0)), chosen = static_cast<int>(state.range(1));
    std::unique_ptr<Window> own;
    if (rows != kMillion) own = std::make_unique<Window>(rows);
    Window& window = own ? *own : million();
    const int first = rows / 2 - rows / 2 % 2;
    // Back to the event's two vehicles as filled, before anything is chosen.
    TVX_Event filled = eventOf(first, 2, 0, 0);
    window.form->event_changed(&filled);
    window.choose(first, chosen);
    std::vector<TVX_Event> turns;
    if (kind == Edit::InPlace)
        turns = {eventOf(first, 2, 0, 1), eventOf(first, 2, 0, 0)};
    else
        turns = {eventOf(first, 3, 7, 0), eventOf(first, 2, 0, 0)};
    std::size_t k = 0;
    for (auto _ : state) window.form->event_changed(&turns[k++ % 2]);
    state.counters["chosen"] = window.form->vehicleList->ListView1->SelCount();
    if (!window.form->shown_choice()) state.SkipWithError("nothing shown");
}

void BM_EditInPlace(benchmark::State& state) { edit(state, Edit::InPlace); }
void BM_EditSplitAndJoin(benchmark::State& state) { edit(state, Edit::SplitAndJoin); }

// {rows listed, rows chosen}: the event's own rows alone, then a million
// rows with 1, 10^4 and all chosen.
#define TVX_CHOSEN_SIZES Args({2, 1})->Args({kMillion, 1})->Args({kMillion, 10000})->Args({kMillion, kMillion})

BENCHMARK(BM_EditInPlace)->TVX_CHOSEN_SIZES->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_EditSplitAndJoin)->TVX_CHOSEN_SIZES->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace
