// Site|Open in the program's main window, offscreen, the stage dialogue
// answered as a user answers it (input "live", read from the input stage),
// on site_cache.h's day files linked into the site's live stage, with
// vehicle classes so that every vehicle gets its axle groups and group
// weights.  In turns with it, on the same files and the same number of
// tasks: the site loader alone.  The open is timed from the dialogue's OK
// until the window has painted what it loaded.
//
// BM_SiteOpen: the first TVX_BENCH_OPEN_DAYS days (100 by default) with 1,
// 2, 4 and 8 tasks, NTVD and XML; BM_SiteOpenYear: every day of the cache
// (a year by default), NTVD, 8 tasks.  Each NTVD case also with late (the
// days with late vehicles of site_cache.h, one break in time order a file)
// beside the ordered days.  TVX_BENCH_OPEN_PAIRS pairs per case (3 by
// default).  Besides the medians of in_turns:
// - loader_cpu_us_per_vehicle, open_cpu_us_per_vehicle: the process's
//   processor time per vehicle;
// - after_to_footprint, peak_to_footprint: the process's resident memory
//   after the open, and its peak during it, over the window's before it
//   ever loaded anything, against the loaded vehicles' own footprint.  What
//   earlier loads left in the heap counts, as it does for a user opening a
//   site again; the first case of a run starts in a fresh process;
// - peak_B_per_vehicle: that peak in bytes a vehicle loaded;
// - window_s_per_M: the window's share of the open, its time beyond the
//   loader's in the same pair, in seconds per million vehicles;
// - heap_used_B, heap_free_B: the C library heap's blocks in use, and free
//   but kept, after the open, in bytes a vehicle: what of the resident
//   memory is data and what is room;
// - changed_share: the share of vehicles the open gave new axle groups;
// - traffic_tab_ms, traffic_to_footprint: the Traffic tab brought to the
//   front after the open (the window's other tab is in front while it
//   opens), until its graph has been drawn, and the resident memory then,
//   as after_to_footprint.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <time.h>

#include <QAction>
#include <QCoreApplication>
#include <QMenu>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "frames/tolvex_d_vehicle_list.h"
#include "in_turns.h"
#include "platform/ui/ui_services.h"
#include "site_cache.h"
#include "src/modal_answers.h"
#include "src/site_dialogues.h"
#include "src/site_tree.h"
#include "src/stage_choice.h"
#include "src/tolvex_d_loader.h"
#include "src/tolvex_d_main.h"
#include "src/tolvex_d_platform.h"
#include "support/two_truck_classes.h"
#include "ui_bench_app.h"
#include "utils/vectorutils.h"
#include "vehicle_memory.h"

namespace {

using site_bench::cache;

// A message shown during an open is answered Cancel and kept: the case
// fails with it instead of waiting for a user.
class Open_Bench_Messages : public ui::TUiServices {
public:
    ui::TModalResult MessageBox(const std::string& text, const std::string&, ui::TMsgDlgType,
                                ui::TMsgDlgButtons) override
    {
        texts.push_back(text);
        return ui::mrCancel;
    }
    void Beep() override {}
    bool InputQuery(const std::string&, const std::string&, std::string&) override { return false; }
    bool SaveDialog(const ui::TSaveRequest&, std::string&) override { return false; }
    bool OpenWithViewer(const std::string&) override { return false; }

    std::vector<std::string> texts;
};

double process_cpu_us()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// The program's window on site "S", shown at a user's size, with the two
// dialogues of Site|Open answered through `answers`.  Made once and kept
// for the program's life, as the program keeps its window.  The cached
// day's group strings do not follow its spacings under the site's classes:
// most vehicles get new ones and are marked changed, the dearest way
// through the open.
struct Open_Bench_Window {
    Open_Bench_Window() : site(tolvex_d_test::Files{{"vehicle_classes.conf", kTwoTruckClasses}})
    {
        ensureOffscreenApplication();
        std::filesystem::create_directories(site.dir("rp01"));
        form = site.unopened_window();
        tolvex_d_test::make_site_dialogues(*form, stage, select);
        // The site has no class pictures: no warning about them.
        form->frmOptions->chkWarningDialogs->SetChecked(false);
        answers = std::make_unique<tolvex_d_test::ModalAnswers>(std::vector<ui::TForm*>{stage.get(), select.get()});
        auto owned = std::make_unique<Open_Bench_Messages>();
        messages = owned.get();
        ui::SetServices(std::move(owned));
        showLaidOut(*form, 1400, 900);
        unloaded_bytes = static_cast<double>(status_kb("VmRSS")) * 1024;
    }

    // The live stage holds links to the cache's first `days` day files of
    // both formats, the NTVD ones of the days with late vehicles if `late`.
    void link_days(unsigned days, bool late)
    {
        const std::string live = data_dir();
        std::filesystem::remove_all(live);
        std::filesystem::create_directories(live);
        for (const bool xml : {false, true})
            for (unsigned d = 0; d < days; ++d) {
                const std::string& name = cache().names(xml)[d];
                std::filesystem::create_symlink(cache().dir(xml, late && !xml) + "/" + name, live + "/" + name);
            }
    }
    std::string data_dir() const { return site.dir("live/cf"); }

    // The Traffic tab or the Main tab in front, painted.
    void show_traffic(bool traffic)
    {
        ui::TPageControl& pages = *form->PageControl1;
        pages.SetActivePageIndex(traffic ? pages.indexOf(form->tsTrafficGraph) : 0);
        QCoreApplication::processEvents();
        // Should the paint not have come yet, the graph is drawn here.
        benchmark::DoNotOptimize(form->trafficGraph->pickList().size());
    }

    // Empties the window as an open does before it loads, and leaves nothing
    // unsaved that would hold the next open back.
    void empty()
    {
        form->vehicleList->clear();
        form->refresh_traffic_graph();
        form->MenuItem("mnuSaveChanges")->setEnabled(false);
        malloc_trim(0);
    }

    // Site|Open|S answered with `xml` data from the live stage; the
    // milliseconds from the dialogue's OK until the window has painted.
    float open(bool xml, double& cpu_us)
    {
        std::chrono::steady_clock::time_point ok;
        double cpu_at_ok = 0;
        answers->then(stage.get(), [&] {
            tolvex_d_test::StageChoice choice;
            choice.input = "live";
            choice.output = "rp01";
            choice.xml = xml;
            choice.readInput = true;
            ok = std::chrono::steady_clock::now();
            cpu_at_ok = process_cpu_us();
            tolvex_d_test::answer_stage(*stage, choice);
        });
        for (auto* action : form->SubMenu("mnuSiteOpen")->actions())
            if (action->data().toString() == "S")
                action->trigger();
        QCoreApplication::processEvents();
        const float ms = ms_since(ok);
        cpu_us = process_cpu_us() - cpu_at_ok;
        return ms;
    }

    tolvex_d_test::SiteTree site;
    std::unique_ptr<TfrmMain> form;
    std::unique_ptr<TfrmStage> stage;
    std::unique_ptr<TfrmSelectData> select;
    std::unique_ptr<tolvex_d_test::ModalAnswers> answers;
    Open_Bench_Messages* messages = nullptr;
    double unloaded_bytes = 0;  // resident before anything was loaded
};

Open_Bench_Window& bench_window()
{
    static auto* w = new Open_Bench_Window;
    return *w;
}

// The open and the loader alone in turns on the first `days` days (0: all
// of the cache) with `tasks` reader tasks.
void site_open_pairs(benchmark::State& state, bool xml, unsigned tasks, unsigned days, bool late)
{
    Open_Bench_Window& w = bench_window();
    days = days == 0 ? cache().days() : std::min(days, cache().days());
    w.link_days(days, late);
    w.empty();
    set_loader_tasks(tasks);
    const std::size_t expected = static_cast<std::size_t>(days) * cache().per_day();
    const double n = static_cast<double>(expected);
    const std::string dir = w.data_dir();
    const site_bench::Dealt dealt = deal_vehicle_files(tolvex_d::ListFiles(dir, xml ? "xml" : "ntvd"), dir, true, tasks);

    std::vector<float> open_cpu, loader_cpu, after, peak, peak_bytes, foot, changed, traffic_ms, traffic_after;
    std::vector<float> opens, loads, heap_used, heap_free;
    in_turns(
        state, {"open_ms", "loader_ms", "open_to_loader"},
        [&] {
            w.messages->texts.clear();
            reset_peak();
            const double before = w.unloaded_bytes;
            double cpu_us = 0;
            const float ms = w.open(xml, cpu_us);
            if (w.form->vehicleList->vehicleCount() != expected || !w.messages->texts.empty())
                state.SkipWithError(w.messages->texts.empty() ? "vehicles lost" : w.messages->texts.front().c_str());
            const double bytes = footprint(w.form->vehicleList->loadedStorage());
            const struct mallinfo2 heap = mallinfo2();
            heap_used.push_back(static_cast<float>(static_cast<double>(heap.uordblks + heap.hblkhd) / n));
            heap_free.push_back(static_cast<float>(static_cast<double>(heap.fordblks) / n));
            open_cpu.push_back(static_cast<float>(cpu_us / n));
            after.push_back(static_cast<float>((static_cast<double>(status_kb("VmRSS")) * 1024 - before) / bytes));
            const double peak_over = static_cast<double>(status_kb("VmHWM")) * 1024 - before;
            peak.push_back(static_cast<float>(peak_over / bytes));
            peak_bytes.push_back(static_cast<float>(peak_over / n));
            foot.push_back(static_cast<float>(bytes / n));
            const auto& listed = w.form->vehicleList->loadedStorage();
            changed.push_back(static_cast<float>(
                std::count_if(listed.begin(), listed.end(), [](const TVX_Vehicle& v) { return v.change_state != 0; }) / n));
            const auto front = std::chrono::steady_clock::now();
            w.show_traffic(true);
            traffic_ms.push_back(ms_since(front));
            traffic_after.push_back(static_cast<float>((static_cast<double>(status_kb("VmRSS")) * 1024 - before) / bytes));
            w.show_traffic(false);
            w.empty();
            opens.push_back(ms);
            return ms;
        },
        [&] {
            const double cpu_at_start = process_cpu_us();
            const auto start = std::chrono::steady_clock::now();
            auto loaded = load_vehicle_files(dealt, xml);
            const float ms = ms_since(start);
            loader_cpu.push_back(static_cast<float>((process_cpu_us() - cpu_at_start) / n));
            if (loaded.vehicles.size() != expected || !loaded.errors.empty())
                state.SkipWithError("vehicles lost");
            loaded = {};
            malloc_trim(0);
            loads.push_back(ms);
            return ms;
        });
    set_loader_tasks(0);
    std::vector<float> share;
    for (std::size_t i = 0; i < std::min(opens.size(), loads.size()); ++i)
        share.push_back(static_cast<float>((opens[i] - loads[i]) / 1000 / (n / 1e6)));
    state.counters["window_s_per_M"] = vu::median(share);
    state.counters["heap_used_B"] = vu::median(heap_used);
    state.counters["heap_free_B"] = vu::median(heap_free);
    state.counters["vehicles"] = n;
    state.counters["open_cpu_us_per_vehicle"] = vu::median(open_cpu);
    state.counters["loader_cpu_us_per_vehicle"] = vu::median(loader_cpu);
    state.counters["after_to_footprint"] = vu::median(after);
    state.counters["peak_to_footprint"] = vu::median(peak);
    state.counters["peak_B_per_vehicle"] = vu::median(peak_bytes);
    state.counters["footprint_B_per_vehicle"] = vu::median(foot);
    state.counters["changed_share"] = vu::median(changed);
    state.counters["traffic_tab_ms"] = vu::median(traffic_ms);
    state.counters["traffic_to_footprint"] = vu::median(traffic_after);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(expected));
}

const unsigned kOpenDays = site_bench::env_unsigned("TVX_BENCH_OPEN_DAYS", 100);
const unsigned kOpenPairs = site_bench::env_unsigned("TVX_BENCH_OPEN_PAIRS", 3);

void BM_SiteOpen(benchmark::State& state)
{
    site_open_pairs(state, state.range(0) != 0, static_cast<unsigned>(state.range(1)), kOpenDays,
                    state.range(2) != 0);
}

// A year of a busy site, as engineers open it to look for a drift.
void BM_SiteOpenYear(benchmark::State& state)
{
    site_open_pairs(state, false, 8, 0, state.range(0) != 0);
}

// The days with late vehicles beside the ordered ones, NTVD only.
void site_open_cases(benchmark::internal::Benchmark* b)
{
    for (const int xml : {0, 1})
        for (const int tasks : {1, 2, 4, 8})
            for (const int late : {0, 1})
                if (!xml || !late)
                    b->Args({xml, tasks, late});
    b->ArgNames({"xml", "tasks", "late"});
}

BENCHMARK(BM_SiteOpen)
    ->Apply(site_open_cases)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kOpenPairs);
BENCHMARK(BM_SiteOpenYear)
    ->ArgName("late")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kOpenPairs);

}  // namespace
