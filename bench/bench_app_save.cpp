// Save|Changes of 100 changed vehicles into an output data directory that is
// empty, that holds 200 MB of day files, and that holds 1,000 change files;
// beside it the probe for the first free name alone (1,000 existence checks).
// The save must not depend on the day files, and the probe must stay a small
// part of the save.
//
// BM_SaveYear: Save|Changes of every vehicle of a site opened from the first
// 10, 35 and 105 days of site_cache.h's busy site (10,000 vehicles a day; a
// year of 1.05 million at the largest), in NTVD and XML, in turns with the
// site loader reading the same day files on as many tasks (save_to_loader);
// the memory the save's peak adds to the process, and what it keeps after,
// against what the open holds (the process's growth from before the open to
// after it).  TVX_BENCH_SAVE_PAIRS sets the pairs (3); the cache holds 105
// days unless TVX_BENCH_SITE_DAYS says otherwise.
#include "src/tolvex_d_main.h"

#include "frames/tolvex_d_vehicle_list.h"
#include "in_turns.h"
#include "site_cache.h"
#include "src/site_tree.h"
#include "src/tolvex_d_loader.h"
#include "vehicle_memory.h"
#include "tvx/store/tvx_fs.h"
#include "ui_bench_app.h"
#include "utils/timestamp_transform.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

enum Directory { kEmpty = 0, kDayFiles = 1, kChangeFiles = 2 };

std::set<TVX_Vehicle> vehicles(unsigned count) {
    std::set<TVX_Vehicle> out;
    for (unsigned i = 0; i < count; ++i) {
        TVX_Vehicle v;
        v.ts = Timestamp(1577934245 + static_cast<int32_t>(i) * 7, 0);
        v.event_ts = encrypt_timestamp(v.ts);
        v.site = "S";
        v.lane = static_cast<int32_t>(i % 2);
        v.v = 22;
        v.subclass = 61;
        v.axle_groups = "12";
        v.axles = {TVX_Axle(51, 0.3f), TVX_Axle(72, 0.3f), TVX_Axle(61.5f, 0.3f)};
        v.spacings = {3.4f, 1.3f};
        v.T = 12;
        out.insert(v);
    }
    return out;
}

// A site whose output data directory holds what `kind` asks for, and a
// window with 100 loaded vehicles.
struct Site {
    explicit Site(Directory kind) {
        ensureOffscreenApplication();
        dir = site.dir("rp01/cf");
        fs::create_directories(dir);
        if (kind == kDayFiles) {
            const std::string day(1u << 20, 'x');
            for (int d = 0; d < 200; ++d)
                tolvex_d_test::ProgramTree::write(
                    dir + "/" + Timestamp(1546300800 + d * 86400, 0).date("-") + ".ntvd", day);
        } else if (kind == kChangeFiles) {
            for (unsigned n = 1; n <= 1000; ++n)
                tolvex_d_test::ProgramTree::write(dir + TfrmMain::change_file_name(n, "ntvd"), "");
        }
        form = site.window();
        form->output_stage = 1;
        form->vehicleList->addVehicles(vehicles(100));
    }

    tolvex_d_test::SiteTree site;
    std::string dir;
    std::unique_ptr<TfrmMain> form;
};

void BM_SaveChanges(benchmark::State& state) {
    Site site(static_cast<Directory>(state.range(0)));
    const std::string written = site.dir + TfrmMain::change_file_name(state.range(0) == kChangeFiles ? 1001 : 1, "ntvd");
    for (auto _ : state) {
        state.PauseTiming();
        for (TVX_Vehicle* v : site.form->vehicleList->allVehicles()) v->change_state = 1;
        site.form->MenuItem("mnuSaveChanges")->setEnabled(true);
        state.ResumeTiming();
        site.form->mnuSaveChangesClick(nullptr);
        state.PauseTiming();
        if (!fs::remove(written)) state.SkipWithError("no change file written");
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SaveChanges)->ArgName("dir")->Arg(kEmpty)->Arg(kDayFiles)->Arg(kChangeFiles)->Unit(benchmark::kMillisecond);

// The probe's own work: the existence checks of 1,000 taken names.
void BM_ProbeFirstFree(benchmark::State& state) {
    Site site(kChangeFiles);
    const TVX_FS store(false);
    for (auto _ : state) {
        unsigned n = 1;
        while (store.exists("/rp01/cf" + TfrmMain::change_file_name(n, "ntvd"))) ++n;
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_ProbeFirstFree)->Unit(benchmark::kMillisecond);

// The busy site of the loading benchmarks, 105 days unless set.
const bool save_site_days = (setenv("TVX_BENCH_SITE_DAYS", "105", 0), true);

void BM_SaveYear(benchmark::State& state) {
    const bool xml = state.range(0) != 0;
    const unsigned days = std::min(static_cast<unsigned>(state.range(1)), site_bench::cache().days());
    ensureOffscreenApplication();
    const auto& names = site_bench::cache().names(xml);
    const std::vector<std::string> first(names.begin(), names.begin() + days);
    const site_bench::Dealt dealt =
        deal_vehicle_files(first, site_bench::cache().dir(xml), true, loader_tasks());
    const std::size_t expected = static_cast<std::size_t>(days) * site_bench::cache().per_day();

    // The open: a window whose list holds what the loader read.
    malloc_trim(0);
    const double unloaded = static_cast<double>(status_kb("VmRSS")) * 1024;
    tolvex_d_test::SiteTree site;
    std::unique_ptr<TfrmMain> form = site.window();
    form->output_stage = 1;
    form->xml_data = xml;
    {
        auto loaded = load_vehicle_files(dealt, xml);
        if (loaded.vehicles.size() != expected || !loaded.errors.empty()) {
            state.SkipWithError("vehicles lost");
            return;
        }
        hand_to_list(std::move(loaded.vehicles), *form->vehicleList);
    }
    malloc_trim(0);
    const double open = static_cast<double>(status_kb("VmRSS")) * 1024 - unloaded;
    const std::string written = site.dir("rp01/cf") + TfrmMain::change_file_name(1, xml ? "xml" : "ntvd");

    std::vector<float> peak, kept;
    in_turns(
        state, {"save_ms", "loader_ms", "save_to_loader"},
        [&] {
            for (TVX_Vehicle* v : form->vehicleList->allVehicles()) v->change_state = 1;
            form->MenuItem("mnuSaveChanges")->setEnabled(true);
            const double before = static_cast<double>(status_kb("VmRSS")) * 1024;
            reset_peak();
            const auto start = std::chrono::steady_clock::now();
            form->mnuSaveChangesClick(nullptr);
            const float ms = ms_since(start);
            peak.push_back(static_cast<float>((static_cast<double>(status_kb("VmHWM")) * 1024 - before) / open));
            kept.push_back(static_cast<float>((static_cast<double>(status_kb("VmRSS")) * 1024 - before) / open));
            if (!fs::remove(written)) state.SkipWithError("no change file written");
            return ms;
        },
        [&] {
            const auto start = std::chrono::steady_clock::now();
            auto loaded = load_vehicle_files(dealt, xml);
            const float ms = ms_since(start);
            if (loaded.vehicles.size() != expected) state.SkipWithError("vehicles lost");
            loaded = {};
            malloc_trim(0);
            return ms;
        });
    state.counters["vehicles"] = static_cast<double>(expected);
    state.counters["open_MB"] = open / 1e6;
    state.counters["save_peak_to_open"] = vu::median(peak);
    state.counters["save_kept_to_open"] = vu::median(kept);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(expected));
}
BENCHMARK(BM_SaveYear)
    ->ArgNames({"xml", "days"})
    ->ArgsProduct({{0, 1}, {10, 35, 105}})
    ->Iterations(site_bench::env_unsigned("TVX_BENCH_SAVE_PAIRS", 3))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
