// Load Events for Selected Vehicles: the events of 2,000 chosen vehicles (two
// to an event, 1,000 events) read from a demo-like site's live stage, the
// output stage tried first and empty, each logged, given its vehicles' extra
// lines and added to the signal view; beside it the same 1,000 files read
// and unpacked alone.  The loading must stay within 1.2 times the reading.
//
// Then the same site's events among a year of other vehicles in the list,
// at 100,000, 1 million and 4 million vehicles: showing a vehicle, loading
// one event, and replacing an event's vehicles (a re-weigh in place, a split
// and a join by removal) must cost the same at every size; beside them the
// whole-list scan for an event's rows they once made, and the first vehicle
// shown after filling the list beside a later one and the fill itself.
#include "src/tolvex_d_main.h"

#include "frames/tolvex_d_vehicle_list.h"
#include "frames/tolvex_f_framexygraph.h"
#include "frames/tolvex_f_log_view.h"
#include "src/site_tree.h"
#include "support/event_synth_layout.h"
#include "tvx/events/tvx_event.h"
#include "tvx/store/tvx_fs.h"
#include "tvx/objects/tvx_packed_object.h"
#include "ui_bench_app.h"
#include "utils/timestamp_transform.h"

#include <benchmark/benchmark.h>

#include "vehicle_day.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kEvents = 1000;

// An event as the demo site writes them: 512 Hz for 4 s, four strain
// channels, a detector per lane and two axle lines, a car and a lorry.
TVX_Event demo_event(const Timestamp& start, uint32_t seed) {
    event_synth::Scenario scenario;
    scenario.samples = 2048;
    scenario.start = start;
    scenario.seed = seed;
    scenario.line = event_synth::line_of(event_synth::default_il(0, 30));
    scenario.channels = event_synth::channels(4, {0.8f, -0.6f, 1.3f, -0.2f});
    for (auto& c : scenario.channels) c.noise = 0.02f;
    scenario.vehicles = {{0, 22, 400, {2.6f}, {8, 7}, 11, "11"},
                         {1, 19, 900, {3.8f, 1.3f, 6.1f, 1.3f}, {60, 80, 70, 70, 70}, 41, "1122"}};
    std::vector<event_synth::Detector> detectors;
    for (int32_t lane = 0; lane < 2; ++lane) {
        detectors.push_back({"det" + std::to_string(lane + 1), lane, 0.0f, 0.0f, 2.0f});
        for (int line = 0; line < 2; ++line)
            detectors.push_back({"axle" + std::to_string(lane + 1) + std::to_string(line + 1), lane,
                                 line == 0 ? 0.0f : 10.0f, 0.0f, 2.0f});
    }
    TVX_Event event = event_synth::make_layout_event(scenario, {}, detectors);
    event_synth::add_vehicles(event, scenario);
    event.set_timestamp(start);
    event.stage_trace = {0};
    return event;
}

// The site with its 1,000 events in the live stage, the vehicles the list
// would hold for them, and a window on it (output stage rp01, input live).
struct Site {
    Site() {
        ensureOffscreenApplication();
        form = site.window();
        form->input_stage = 0;
        form->output_stage = 1;
        const TVX_FS store(false);
        for (int i = 0; i < kEvents; ++i) {
            const TVX_Event event = demo_event(Timestamp(1780300800 + i * 20, 125000), static_cast<uint32_t>(i));
            paths.push_back("/live/cf/" + event.file_name());
            store.write_packed_object(paths.back(), event, true);
            for (TVX_Vehicle v : event.weighed_vehicles) {
                v.event_ts = encrypt_timestamp(event.acq_data.timestamp());
                v.extra_lines = {"<note lane=\"" + std::to_string(v.lane) + "\"/>"};
                vehicles.push_back(v);
            }
        }
    }

    tolvex_d_test::SiteTree site;
    std::unique_ptr<TfrmMain> form;
    std::vector<std::string> paths;
    std::vector<TVX_Vehicle> vehicles;
};

Site& site() {
    static Site s;
    return s;
}

void BM_LoadSelectedEvents(benchmark::State& state) {
    Site& s = site();
    for (auto _ : state) {
        state.PauseTiming();
        s.form->signalView->clear();
        s.form->logView->clear();
        state.ResumeTiming();
        if (s.form->load_selected_events(s.vehicles) != kEvents) state.SkipWithError("not every event loaded");
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_LoadSelectedEvents)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: the same files read and unpacked, nothing else.
void BM_ReadAndUnpackEvents(benchmark::State& state) {
    Site& s = site();
    const TVX_FS store(false);
    for (auto _ : state) {
        for (const auto& path : s.paths) {
            const TVX_Event event(store.read_object(path));
            benchmark::DoNotOptimize(&event);
        }
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_ReadAndUnpackEvents)->Unit(benchmark::kMillisecond)->UseRealTime();

// The list holding the site's event vehicles on their day among `count`
// other vehicles of a year around it, one event each; filled anew when the
// size changes.
constexpr int32_t kYearStart = 1764547200;  // 2025-12-01
constexpr int32_t kEventDay = 1780272000;   // 2026-06-01, the site's events

std::vector<TVX_Vehicle> year_around_site(Site& s, std::size_t count) {
    const std::size_t perDay = count / 364 + 1;
    std::vector<TVX_Vehicle> year;
    year.reserve(perDay * 364 + s.vehicles.size());
    for (int32_t day = kYearStart; day < kYearStart + 365 * 86400; day += 86400) {
        if (day == kEventDay) {
            std::vector<TVX_Vehicle> own = s.vehicles;
            std::sort(own.begin(), own.end());
            year.insert(year.end(), own.begin(), own.end());
            continue;
        }
        for (TVX_Vehicle& v : make_day(static_cast<unsigned>(perDay), day)) year.push_back(std::move(v));
    }
    return year;
}

Site& listed_site(std::size_t count) {
    static std::size_t filled = 0;
    Site& s = site();
    if (filled != count) {
        s.form->vehicleList->clear();
        s.form->vehicleList->addVehicles(year_around_site(s, count));
        filled = count;
    }
    return s;
}

// The site's event vehicles in turn, one per event.
const TVX_Vehicle& event_vehicle(const Site& s, std::size_t k) { return s.vehicles[(2 * k) % s.vehicles.size()]; }

void BM_ShowVehicle(benchmark::State& state) {
    Site& s = listed_site(static_cast<std::size_t>(state.range(0)));
    std::size_t k = 0;
    for (auto _ : state) {
        state.PauseTiming();
        s.form->signalView->clear();
        const TVX_Vehicle vehicle = event_vehicle(s, k++);
        state.ResumeTiming();
        s.form->show_vehicle(vehicle);
    }
    state.counters["listed"] = static_cast<double>(s.form->vehicleList->vehicleCount());
}
BENCHMARK(BM_ShowVehicle)->Arg(100000)->Arg(1000000)->Arg(4000000)->Iterations(200)->Unit(benchmark::kMicrosecond);

void BM_LoadOneEvent(benchmark::State& state) {
    Site& s = listed_site(static_cast<std::size_t>(state.range(0)));
    std::size_t k = 0;
    for (auto _ : state) {
        state.PauseTiming();
        s.form->signalView->clear();
        const std::vector<TVX_Vehicle> chosen = {event_vehicle(s, k++)};
        state.ResumeTiming();
        if (s.form->load_selected_events(chosen) != 1) state.SkipWithError("the event was not loaded");
    }
}
BENCHMARK(BM_LoadOneEvent)->Arg(100000)->Arg(1000000)->Arg(4000000)->Iterations(200)->Unit(benchmark::kMicrosecond);

// The events of the first vehicles, read once: a re-weigh hands them back.
std::vector<TVX_Event> stored_events(const Site& s, std::size_t n) {
    const TVX_FS store(false);
    std::vector<TVX_Event> events;
    for (std::size_t i = 0; i < n; ++i) events.emplace_back(store.read_object(s.paths[i]));
    return events;
}

void BM_ReplaceInPlace(benchmark::State& state) {
    Site& s = listed_site(static_cast<std::size_t>(state.range(0)));
    const std::vector<TVX_Event> events = stored_events(s, 50);
    std::size_t k = 0;
    bool inPlace = true;
    for (auto _ : state) inPlace = s.form->vehicleList->replaceVehicles(events[k++ % events.size()], {}) && inPlace;
    if (!inPlace) state.SkipWithError("not in place");
}
BENCHMARK(BM_ReplaceInPlace)->Arg(100000)->Arg(1000000)->Arg(4000000)->Iterations(200)->Unit(benchmark::kMicrosecond);

// A split (a third vehicle 700 ms after the second) and the join back, in
// turn: rows removed and inserted, the list sorted and filtered again.
void BM_ReplaceSplitJoin(benchmark::State& state) {
    Site& s = listed_site(static_cast<std::size_t>(state.range(0)));
    const TVX_Event joined = stored_events(s, 1).front();
    TVX_Event split = joined;
    TVX_Vehicle third = split.weighed_vehicles.back();
    third.ts = third.ts + Timestamp(0, 700000);
    split.weighed_vehicles.push_back(third);
    bool removal = true;
    int k = 0;
    for (auto _ : state) removal = !s.form->vehicleList->replaceVehicles(++k % 2 ? split : joined, {}) && removal;
    if (!removal) state.SkipWithError("not by removal");
}
BENCHMARK(BM_ReplaceSplitJoin)->Arg(100000)->Arg(1000000)->Arg(4000000)->Iterations(20)->Unit(benchmark::kMillisecond);

// The reference: an event's rows found by reading every row's event time,
// deciphered beforehand, as each of the above once did.
void BM_EventRowsByWholeScan(benchmark::State& state) {
    Site& s = listed_site(static_cast<std::size_t>(state.range(0)));
    const std::vector<TVX_Vehicle>& rows = s.form->vehicleList->loadedStorage();
    std::vector<Timestamp> eventTimes;
    eventTimes.reserve(rows.size());
    for (const TVX_Vehicle& v : rows) eventTimes.push_back(deciphered_event_time(v.event_timestamp()));
    std::size_t k = 0;
    for (auto _ : state) {
        const Timestamp wanted = deciphered_event_time(event_vehicle(s, k++).event_timestamp());
        std::vector<const TVX_Vehicle*> found;
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (eventTimes[i] == wanted) found.push_back(&rows[i]);
        benchmark::DoNotOptimize(found.data());
    }
}
BENCHMARK(BM_EventRowsByWholeScan)->Arg(100000)->Arg(1000000)->Arg(4000000)->Iterations(50)->Unit(benchmark::kMicrosecond);

// A year of a busy site (a million vehicles) handed to an empty list, then
// the first vehicle shown and a later one; the iteration's time is the first
// show's, the fill's and the later show's are counters.
void BM_FirstShowAfterFill(benchmark::State& state) {
    Site& s = listed_site(0);
    const std::vector<TVX_Vehicle> year = year_around_site(s, 1000000);
    using Clock = std::chrono::steady_clock;
    const auto seconds = [](Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); };
    double fill = 0, later = 0;
    std::size_t k = 0;
    for (auto _ : state) {
        s.form->vehicleList->clear();
        std::vector<TVX_Vehicle> copy = year;
        s.form->signalView->clear();
        Clock::time_point start = Clock::now();
        s.form->vehicleList->addVehicles(std::move(copy));
        fill += seconds(start);
        start = Clock::now();
        s.form->show_vehicle(event_vehicle(s, k++));
        state.SetIterationTime(seconds(start));
        s.form->signalView->clear();
        start = Clock::now();
        s.form->show_vehicle(event_vehicle(s, k++));
        later += seconds(start);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["fill_ms"] = 1000 * fill / n;
    state.counters["later_show_ms"] = 1000 * later / n;
    s.form->vehicleList->clear();
}
BENCHMARK(BM_FirstShowAfterFill)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
