// Save|Changes of 100 changed vehicles into an output data directory that is
// empty, that holds 200 MB of day files, and that holds 1,000 change files;
// beside it the probe for the first free name alone (1,000 existence checks).
// The save must not depend on the day files, and the probe must stay a small
// part of the save.
#include "src/tolvex_d_main.h"

#include "frames/tolvex_d_vehicle_list.h"
#include "src/site_tree.h"
#include "tvx/store/tvx_fs.h"
#include "ui_bench_app.h"
#include "utils/timestamp_transform.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>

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

}  // namespace
