// Site|Reclassify over a million list vehicles beside the library's own
// find_class + reclassify loop over the same vehicles of the same list: the
// window may add walking its list, not a second pass of its own.
#include "src/tolvex_d_main.h"

#include "frames/tolvex_d_vehicle_list.h"
#include "src/site_tree.h"
#include "support/event_synth_layout.h"
#include "tvx/store/tvx_fs.h"
#include "tvx/vehicles/tvx_vehicle_classes.h"
#include "ui_bench_app.h"

#include <benchmark/benchmark.h>

#include <QImage>

#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr int kVehicles = 1000000;

std::string classesText() {
    std::string text;
    for (const std::string& line : event_synth::vehicle_class_lines()) text += line + "\n";
    return text;
}

// Vans, lorries and cars in their classes' spacing ranges, some outside all.
std::vector<TVX_Vehicle> vehicles() {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> load(10, 80), spread(0, 1);
    std::vector<TVX_Vehicle> out;
    out.reserve(kVehicles);
    for (int i = 0; i < kVehicles; ++i) {
        TVX_Vehicle v;
        v.ts = Timestamp(1704067200 + i * 31, (i % 1000) * 1000);
        v.lane = i % 2;
        if (i % 3 == 2)
            v.spacings = {3.0f + 3.0f * spread(random), 1.0f + 0.6f * spread(random)};
        else
            v.spacings = {1.5f + 3.5f * spread(random)};
        for (std::size_t a = 0; a <= v.spacings.size(); ++a) v.axles.emplace_back(load(random), 0.3f);
        out.push_back(v);
    }
    return out;
}

struct Window {
    Window() {
        ensureOffscreenApplication();
        const auto& tree = site.tree;
        // A class picture, so that the reload has no notice to show.
        std::filesystem::create_directories(tree.root + "/img/at");
        QImage picture(40, 20, QImage::Format_RGB32);
        picture.fill(Qt::black);
        picture.save(QString::fromStdString(tree.root + "/img/at/20.png"));
        form = site.window();
        form->MenuItem("mnuSiteReloadConf")->Click();
        const std::vector<TVX_Vehicle> all = vehicles();
        form->vehicleList->addVehicles(std::set<TVX_Vehicle>(all.begin(), all.end()));
        // Classified once: the timed runs find every vehicle in its class.
        form->mnuReclassifyClick(nullptr);
    }

    tolvex_d_test::SiteTree site{{{"vehicle_classes.conf", classesText()}}};
    std::unique_ptr<TfrmMain> form;
};

void BM_Reclassify(benchmark::State& state) {
    Window window;
    for (auto _ : state) window.form->mnuReclassifyClick(nullptr);
    state.SetItemsProcessed(state.iterations() * kVehicles);
}
BENCHMARK(BM_Reclassify)->Unit(benchmark::kMillisecond);

void BM_LibraryLoop(benchmark::State& state) {
    // The window's own vehicles, where they lie in memory, and its classes.
    Window window;
    const TVX_Vehicle_Classes& classes = *window.form->vehicle_classes();
    const std::vector<TVX_Vehicle*> all = window.form->vehicleList->allVehicles();
    for (auto _ : state) {
        unsigned loops = 0;
        for (TVX_Vehicle* v : all) {
            v->subclass = classes.find_class(v->spacings);
            loops += classes.reclassify(*v) == 8;
        }
        benchmark::DoNotOptimize(loops);
    }
    state.SetItemsProcessed(state.iterations() * kVehicles);
}
BENCHMARK(BM_LibraryLoop)->Unit(benchmark::kMillisecond);

}  // namespace
