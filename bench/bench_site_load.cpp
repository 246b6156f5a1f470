// Opening a busy site: a year of day files (365 × 10,000 vehicles by
// default) in NTVD and in XML, loaded by the site loader with 1, 2, 4 and 8
// reader tasks.  In the same run and on the same threads, with the files
// dealt the same way: a plain read() of the same bytes and the bare readers
// (the file store's XML reader, NTVD lines and their parser) keeping what
// they read, so that loader / readers is what the dealing, the threads and
// the merge add.  BM_LoadIntoList runs first and also reports the memory of
// a whole load handed to the vehicle list against the vehicles' own
// footprint: at the peak of the load and after it.  The NTVD days with late
// vehicles (site_cache.h: one break in time order a file) are loaded the
// same way, and BM_LateOverOrdered loads them in turns with the ordered
// days: late_to_ordered.
//
// The files are site_cache.h's: written once into a cache folder
// (TVX_BENCH_CACHE, else the temporary directory) and reused by later runs.
// TVX_BENCH_SITE_DAYS and TVX_BENCH_SITE_VEHICLES set a smaller site.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "frames/tolvex_d_vehicle_list.h"
#include "in_turns.h"
#include "site_cache.h"
#include "src/tolvex_d_loader.h"
#include "tvx/store/tvx_fs.h"
#include "tvx/events/tvx_ntvd.h"
#include "ui_bench_app.h"
#include "utils/heap.h"
#include "utils/timestamp.h"
#include "vehicle_day.h"
#include "vehicle_memory.h"

namespace {

using site_bench::Dealt;
using site_bench::cache;

void report(benchmark::State& state, bool xml)
{
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * cache().vehicles()));
    state.SetBytesProcessed(static_cast<int64_t>(static_cast<double>(state.iterations()) * cache().bytes(xml)));
}

// Each task's files on a thread of its own, as the loader runs them.
template <class PerTask>
void on_threads(const Dealt& dealt, PerTask per_task)
{
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < dealt.size(); ++t)
        threads.emplace_back([&, t] { per_task(t, dealt[t]); });
    for (auto& thread : threads)
        thread.join();
}

// The reference: the same bytes through read() into a buffer per thread.
void BM_ReadSameBytes(benchmark::State& state)
{
    const bool xml = state.range(0) != 0;
    const Dealt dealt = cache().dealt(xml, static_cast<unsigned>(state.range(1)));
    for (auto _ : state) {
        on_threads(dealt, [](std::size_t, const std::vector<std::string>& files) {
            std::vector<char> buffer(1 << 20);
            std::size_t total = 0;
            for (const auto& path : files) {
                const int fd = ::open(path.c_str(), O_RDONLY);
                for (ssize_t got; fd >= 0 && (got = ::read(fd, buffer.data(), buffer.size())) > 0;)
                    total += static_cast<std::size_t>(got);
                if (fd >= 0)
                    ::close(fd);
            }
            benchmark::DoNotOptimize(total);
        });
    }
    report(state, xml);
}

// What a timed load kept is freed untimed and the heap trimmed, so that
// every case, readers and loader alike, starts from a trimmed heap instead
// of from what the case before it left: the loader's set nodes otherwise
// come from the free lists of the last case and cost it up to half as much
// again.
template <class Kept>
void release(Kept& kept)
{
    kept = {};
    malloc_trim(0);
}

using Kept = std::vector<std::vector<std::vector<TVX_Vehicle>>>;

// The bare readers on the same threads, keeping every file's vehicles as
// the loader keeps them, with the heap set for the threads as the loader
// sets it.
Kept read_with_readers(const Dealt& dealt, bool xml)
{
    Kept kept(dealt.size());
    const Whole_Thread_Heaps heaps;
    on_threads(dealt, [&](std::size_t t, const std::vector<std::string>& files) {
        const TVX_FS fs(true);
        std::string text;
        for (const auto& path : files) {
            std::vector<TVX_Vehicle> vehicles;
            if (xml) {
                vehicles = fs.read_xml_vehicles(path, true);
            } else {
                fs.read_text(path, text);
                TVX_NTVD::parse_text(text, vehicles);
            }
            kept[t].push_back(std::move(vehicles));
        }
    });
    return kept;
}

bool all_read(const Kept& kept)
{
    std::size_t count = 0;
    for (const auto& task : kept)
        for (const auto& file : task)
            count += file.size();
    return count == cache().vehicles();
}

// Every vehicle, in key order.
bool all_loaded(const Tolvex_D_Loaded& loaded)
{
    return loaded.vehicles.size() == cache().vehicles() && loaded.errors.empty() &&
           std::is_sorted(loaded.vehicles.begin(), loaded.vehicles.end());
}

void BM_Readers(benchmark::State& state)
{
    const bool xml = state.range(0) != 0;
    const Dealt dealt = cache().dealt(xml, static_cast<unsigned>(state.range(1)));
    for (auto _ : state) {
        auto kept = read_with_readers(dealt, xml);
        state.PauseTiming();
        if (!all_read(kept))
            state.SkipWithError("vehicles lost");
        release(kept);
        state.ResumeTiming();
    }
    report(state, xml);
}

// The site loader: dealt, read on its tasks, merged into one ordered set.
void BM_Loader(benchmark::State& state)
{
    const bool xml = state.range(0) != 0;
    const unsigned tasks = static_cast<unsigned>(state.range(1));
    for (auto _ : state) {
        auto loaded = load_vehicle_files(cache().dealt(xml, tasks), xml);
        state.PauseTiming();
        if (!all_loaded(loaded))
            state.SkipWithError("vehicles lost");
        release(loaded);
        state.ResumeTiming();
    }
    report(state, xml);
}

// Times one load, checks that it holds every vehicle and releases it
// untimed; the milliseconds.
template <class Load, class Check>
float timed_load(benchmark::State& state, Load load, Check all_there)
{
    const auto start = std::chrono::steady_clock::now();
    auto kept = load();
    const float ms = ms_since(start);
    if (!all_there(kept))
        state.SkipWithError("vehicles lost");
    release(kept);
    return ms;
}

// What the loader adds over its readers, the two on the same tasks' files.
void BM_LoaderOverReaders(benchmark::State& state)
{
    const bool xml = state.range(0) != 0;
    const Dealt dealt = cache().dealt(xml, static_cast<unsigned>(state.range(1)));
    in_turns(
        state, {"loader_ms", "readers_ms", "loader_to_readers"},
        [&] { return timed_load(state, [&] { return load_vehicle_files(dealt, xml); }, all_loaded); },
        [&] { return timed_load(state, [&] { return read_with_readers(dealt, xml); }, all_read); });
    report(state, xml);
}

// The loader on the days with late vehicles against the same days in order,
// on the same number of tasks.
void BM_LateOverOrdered(benchmark::State& state)
{
    const unsigned tasks = static_cast<unsigned>(state.range(0));
    const Dealt ordered = cache().dealt(false, tasks);
    const Dealt late = cache().dealt(false, tasks, true);
    in_turns(
        state, {"late_ms", "ordered_ms", "late_to_ordered"},
        [&] { return timed_load(state, [&] { return load_vehicle_files(late, false); }, all_loaded); },
        [&] { return timed_load(state, [&] { return load_vehicle_files(ordered, false); }, all_loaded); });
    report(state, false);
}

// The window's whole road on the processors' tasks: the loader, then the set
// handed to the vehicle list.  The first iteration runs before any other
// benchmark has loaded anything and gives the memory counters.
void BM_LoadIntoList(benchmark::State& state)
{
    ensureOffscreenApplication();
    const bool xml = state.range(0) != 0;
    const bool late = state.range(1) != 0;
    cache();
    bool measured = false;
    for (auto _ : state) {
        TTVXD_VehicleList list(nullptr, 8);
        state.PauseTiming();
        malloc_trim(0);
        reset_peak();
        const double before = static_cast<double>(status_kb("VmRSS")) * 1024;
        state.ResumeTiming();
        auto loaded = load_vehicle_files(cache().dealt(xml, loader_tasks(), late), xml);
        hand_to_list(std::move(loaded.vehicles), list);
        state.PauseTiming();
        if (list.vehicleCount() != cache().vehicles())
            state.SkipWithError("vehicles lost");
        if (!measured) {
            measured = true;
            const double peak = static_cast<double>(status_kb("VmHWM")) * 1024 - before;
            const double after = static_cast<double>(status_kb("VmRSS")) * 1024 - before;
            const double foot = footprint(list.loadedStorage());
            const double n = static_cast<double>(list.vehicleCount());
            state.counters["footprint_B_per_vehicle"] = foot / n;
            state.counters["peak_B_per_vehicle"] = peak / n;
            state.counters["after_B_per_vehicle"] = after / n;
            state.counters["peak_to_footprint"] = peak / foot;
            state.counters["after_to_footprint"] = after / foot;
        }
        list.clear();
        state.ResumeTiming();
    }
    state.counters["tasks"] = loader_tasks();
    report(state, xml);
}

void formats_and_tasks(benchmark::internal::Benchmark* b)
{
    for (const int xml : {0, 1})
        for (const int tasks : {1, 2, 4, 8})
            b->Args({xml, tasks});
    b->ArgNames({"xml", "tasks"})->Unit(benchmark::kMillisecond);
}

// First: its memory counters need a process that has loaded nothing yet.
BENCHMARK(BM_LoadIntoList)
    ->ArgNames({"xml", "late"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_ReadSameBytes)->Apply(formats_and_tasks)->UseRealTime();
BENCHMARK(BM_Readers)->Apply(formats_and_tasks)->UseRealTime();
BENCHMARK(BM_Loader)->Apply(formats_and_tasks)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_LoaderOverReaders)->Apply(formats_and_tasks)->UseManualTime()->Iterations(10);
BENCHMARK(BM_LateOverOrdered)
    ->ArgName("tasks")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace
