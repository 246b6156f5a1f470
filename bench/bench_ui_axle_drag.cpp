// One move-drag step of the signal view (an axle moved by a pixel, then the
// view list, the data, the channel boxes, the picture and the read-out
// rebuilt) on 32 channels × 300,000 samples at a 5120-sample view, beside
// one redraw of the same view in the same run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "frames/tolvex_f_framexygraph.h"
#include "tvx/store/tvx_conf.h"
#include "ui_bench_app.h"

#include <QCoreApplication>

namespace {

constexpr std::size_t kChannels = 32;
constexpr std::uint32_t kSamples = 300000;

TVX_Event makeEvent()
{
    TVX_Event e = noisyEvent(kChannels, kSamples, BenchNoise(12345u), 1.0f, Timestamp(1700000000, 0));
    TVX_Vehicle car;
    car.lane = 0;
    // Two axles 100 apart. The drag below grabs the one at 1100.
    for (float t : {1000.0f, 1100.0f}) {
        TVX_Axle a;
        a.time = t;
        a.basic_weight = 10;
        a.corrected_weight = 98.1f;
        car.axles.push_back(a);
    }
    car.set_velocity(18, 512);
    // The same vehicle is both weighed and detected.
    e.weighed_vehicles = e.detected_vehicles = {car};
    // The weigh data shares the event's timestamps, so both run over the same span.
    TVX_ACQ_Data weigh(512, 1, 1, kSamples, 1);
    weigh.set_timestamps(e.acq_data.timestamps());
    weigh.digital_channel(0).set_name("on");
    e.diag_data["weigh1"] = weigh;
    return e;
}

TframeXYGraph& dragView()
{
    // Built once and shared by both benchmarks, so each times work on the same laid-out view. The
    // widget is never freed.
    static TframeXYGraph* view = [] {
        auto* v = newShownWidget<TframeXYGraph>(1200, 400);
        TVX_Event e = makeEvent();
        TVX_Conf conf;
        conf.object_lines({"[classes]", "min_axle_distance__m=0.8", "max_axle_distance__m=8.0",
                           "[subclass_10]", "category=1", "number_of_axles=2", "min_axle_distance__m=1.5",
                           "max_axle_distance__m=6.0"});
        v->setVehicleClasses(TVX_Vehicle_Classes(conf));
        v->addData(e, false);
        v->selectWeighView(false, true);
        v->viewWidth = 5120;
        // Scroll bars are set after the view width, then one redraw leaves the view ready to draw.
        v->updateScrollBars(false, 0);
        v->redraw();
        return v;
    }();
    return *view;
}

void BM_Redraw(benchmark::State& state)
{
    TframeXYGraph& v = dragView();
    for (auto _ : state)
        v.redraw();
}
BENCHMARK(BM_Redraw)->Unit(benchmark::kMillisecond);

void BM_MoveDragStep(benchmark::State& state)
{
    TframeXYGraph& v = dragView();
    // The pixel of the axle at 1100, and of the value 2.0.
    const int px = v.XY->XToPixel(1100), py = v.XY->YToPixel(2.0);
    // The pointer position is reported before the press, at the same spot.
    v.XYCoordsChange(v.XY, v.XY->PixelToX(px), 2.0);
    v.XYMouseDown(v.XY, ui::mbLeft, 0, px, py);
    int step = 0;
    for (auto _ : state)
        v.XYMouseMove(v.XY, 0, px + 1 + (step++ & 1), py);
    v.XYMouseUp(v.XY, ui::mbLeft, 0, px, py);
    // After release, the first weighed vehicle must carry the edited-axles flag. Otherwise the
    // drag timed nothing and the run is marked as an error.
    if (!(v.workingEvent->weighed_vehicles[0].flags & TVX_Vehicle::FLAG_AXLES_EDITED))
        state.SkipWithError("the drag moved no axle");
}
BENCHMARK(BM_MoveDragStep)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
