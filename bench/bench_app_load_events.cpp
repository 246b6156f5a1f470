// Load Events for Selected Vehicles: the events of 2,000 chosen vehicles (two
// to an event, 1,000 events) read from a demo-like site's live stage, the
// output stage tried first and empty, each logged, given its vehicles' extra
// lines and added to the signal view; beside it the same 1,000 files read
// and unpacked alone.  The loading must stay within 1.2 times the reading.
#include "src/tolvex_d_main.h"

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
        for (auto& v : vehicles) chosen.push_back(&v);
    }

    tolvex_d_test::SiteTree site;
    std::unique_ptr<TfrmMain> form;
    std::vector<std::string> paths;
    std::vector<TVX_Vehicle> vehicles;
    std::vector<TVX_Vehicle*> chosen;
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
        if (s.form->load_selected_events(s.chosen) != kEvents) state.SkipWithError("not every event loaded");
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

}  // namespace
