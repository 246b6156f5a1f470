// The main window's re-weigh of an event against the two cores run
// directly on a unit prepared beforehand, in the same run.  Compare
// WindowReweigh with CoresOnPreparedUnit, and read WindowOverCores' ratio
// (the two alternating): the window's own work (event copy, configuration
// clones twice, switches, class assignment, logging, taking the result,
// axle channels) should add at most 10 %.

#include <benchmark/benchmark.h>

#include "src/tolvex_d_main.h"
#include "src/tolvex_d_options.h"
#include "tests/src/site_tree.h"
#include "ui_bench_app.h"
#include "workers/m1weigh_fixtures.h"
#include "tvx/store/tvx_conf_store.h"
#include "tvx/store/tvx_fs.h"

#include <chrono>
#include <memory>
#include <vector>

namespace {

using namespace m1weigh_test;

// 10 s of 8 channels with four vehicles on two lanes, two of them on the
// bridge together, as a site records them.
event_synth::Scenario demo_spec()
{
    event_synth::Scenario scenario = bridge(8);
    scenario.vehicles.push_back(vehicle(0, 16.0f, 300.0f, {3.5f, 1.25f}, {55.0f, 40.0f, 40.0f}));
    scenario.vehicles.push_back(vehicle(1, -20.0f, 1500.0f, {4.0f}, {45.0f, 60.0f}));
    scenario.vehicles.push_back(vehicle(0, 24.0f, 1700.0f, {3.0f, 6.0f, 1.3f, 1.3f}, {50.0f, 70.0f, 60.0f, 60.0f, 60.0f}));
    scenario.vehicles.push_back(vehicle(1, 16.0f, 3500.0f, {2.6f}, {9.0f, 8.0f}));
    for (auto& c : scenario.channels)
        c.noise = 0.02f;
    return scenario;
}

// A window on a site whose weighing, calibration and class files the
// configuration cache holds.
struct Window {
    tolvex_d_test::SiteTree site{{{"weigh.conf", "[global]\nchannels=1, 2, 3, 4, 5, 6, 7, 8\nautogroup__m=2\n"
                                                 "[default_il]\nxL__m=-1\nxR__m=19\n"},
                                  {"cf.conf", "[global]\n[lane1_dcf]\ncf=1.1\n[lane2_dcf]\ncf=0.95\n"},
                                  {"vehicle_classes.conf", "[subclass_1]\ncategory=1\nnumber_of_axles=1\n"}}};
    std::unique_ptr<TfrmMain> form;
    Window()
    {
        ensureOffscreenApplication();
        form = site.window();
        // No picture directory: its notice would wait for an answer.
        form->frmOptions->chkWarningDialogs->SetChecked(false);
        form->mnuSiteReloadConfClick(nullptr);
    }
};

// One run of the cores on a prepared unit; the unit is made and freed
// outside the measured time.
double cores_seconds(const TVX_Event& event, const std::vector<const TVX_Object*>& site)
{
    auto unit = desktop_unit(event, site);
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<TVX_Core_Base> weigh(tvx_core::factory("m1weigh", "weigh", "tolvex_d"));
    weigh->process_tvu(unit.get());
    weigh.reset();
    std::unique_ptr<TVX_Core_Base> cf(tvx_core::factory("cf", "cf", "tolvex_d"));
    cf->process_tvu(unit.get());
    cf.reset();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double window_seconds(TfrmMain& form, const TVX_Event& event)
{
    auto edited = std::make_unique<TVX_Event>(event);
    const auto start = std::chrono::steady_clock::now();
    form.recalculate_event(*edited, false, true, false);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::vector<const TVX_Object*> cached_site()
{
    return {conf_store::get("weigh.conf"), conf_store::get("cf.conf"), conf_store::get("vehicle_classes.conf")};
}

void BM_WindowReweigh(benchmark::State& state)
{
    Window window;
    const TVX_Event event = event_synth::make_event(demo_spec());
    for (auto _ : state)
        state.SetIterationTime(window_seconds(*window.form, event));
}
BENCHMARK(BM_WindowReweigh)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CoresOnPreparedUnit(benchmark::State& state)
{
    Window window;
    const TVX_Event event = event_synth::make_event(demo_spec());
    const auto site = cached_site();
    for (auto _ : state)
        state.SetIterationTime(cores_seconds(event, site));
}
BENCHMARK(BM_CoresOnPreparedUnit)->UseManualTime()->Unit(benchmark::kMillisecond);

// Both, alternating, so that the load of a shared machine falls on both
// alike: "ratio" is the window's time over the cores' time.
void BM_WindowOverCores(benchmark::State& state)
{
    Window window;
    const TVX_Event event = event_synth::make_event(demo_spec());
    const auto site = cached_site();
    double window_total = 0, cores_total = 0;
    for (auto _ : state) {
        window_total += window_seconds(*window.form, event);
        cores_total += cores_seconds(event, site);
    }
    state.counters["ratio"] = window_total / cores_total;
}
BENCHMARK(BM_WindowOverCores)->Unit(benchmark::kMillisecond);

}  // namespace
