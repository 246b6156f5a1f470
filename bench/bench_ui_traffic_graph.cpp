// The traffic graph with up to a million vehicles: a rebuild against filling
// the same number of dot-sized boxes by plain loops and against reading the
// vehicles' fields, the nearest-dot search of a mouse move at 10^3 and 10^6
// vehicles, and a hand-over of the vehicles read on every processor against
// the same on one.

#include "components/tolvex_d_traffic_graph.h"

#include <benchmark/benchmark.h>

#include "in_turns.h"
#include "ui_bench_app.h"
#include "utils/convert.h"
#include <QMouseEvent>

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int kWidth = 1200, kHeight = 600;
constexpr int32_t kStart = 1704067200;  // Monday 2024-01-01


class Options : public TTrafficGraphOptions {
public:
    ui::TColor color(int tag) const override {
        static const ui::TColor colors[] = {ui::clGray, ui::clGray, ui::clGray, ui::clGray, ui::clBlue,
                                            ui::clWhite, ui::clLime, ui::clRed, ui::clFuchsia, ui::clBlack};
        return tag >= 0 && tag < 10 ? colors[tag] : ui::clBlack;
    }
    unsigned subdivisions() const override { return 2; }
    std::vector<float> fixed_lines() const override { return {7.5f, 15, 30}; }
    bool tight_x_limits() const override { return false; }
};

// A year of traffic in time order, as the main window hands it over.
const std::vector<TVX_Vehicle>& Vehicles(std::size_t n) {
    static std::vector<TVX_Vehicle> vehicles;
    if (vehicles.size() == n) return vehicles;
    vehicles.clear();
    vehicles.reserve(n);
    std::uint32_t seed = 5;
    const auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8; };
    const double step = 365.0 * 86400 / static_cast<double>(n);
    for (std::size_t i = 0; i < n; ++i) {
        TVX_Vehicle v;
        v.ts = Timestamp(kStart + static_cast<int32_t>(i * step), 0);
        v.lane = static_cast<int32_t>(next() % 2);
        v.subclass = next() % 4 ? 50 : 12;
        v.T = -5.0f + static_cast<float>(next() % 300) / 10.0f;
        const unsigned shape = next() % 3;
        v.axle_groups = shape == 0 ? "11" : shape == 1 ? "12" : "123";
        const std::size_t axles = shape == 0 ? 2 : shape == 1 ? 3 : 6;
        for (std::size_t a = 0; a < axles; ++a) v.axles.emplace_back(20.0f + static_cast<float>(next() % 80), 0.0f);
        vehicles.push_back(std::move(v));
    }
    return vehicles;
}

std::vector<const TVX_Vehicle*> Pointers(std::size_t n) {
    std::vector<const TVX_Vehicle*> pointers;
    for (const TVX_Vehicle& v : Vehicles(n)) pointers.push_back(&v);
    return pointers;
}

struct Graph {
    struct AppFirst {
        AppFirst() { ensureOffscreenApplication(); }
    } appFirst;  // widgets need the application object
    Options options;
    QLabel counter;
    TTVXD_TrafficGraph graph{nullptr, &options};
    explicit Graph(unsigned dotSize, bool temperatureDots = false) {
        graph.resize(kWidth, kHeight);
        graph.setCounterLabel(&counter);
        graph.setShowTemperature(temperatureDots);
        graph.setDotSize(dotSize);
    }
};

// Temperature dots the graph draws over time: those of the vehicles its lane
// filter shows, less those above the picture (warm days under a low scale).
std::size_t VisibleTemperatureDots(const Graph& g, std::size_t n) {
    if (!g.graph.showTemperature() || g.graph.temperatureAxis()) return 0;
    const int s = static_cast<int>(g.graph.dotSize());
    const unsigned lane = g.graph.lane();
    std::size_t visible = 0;
    for (const TVX_Vehicle& v : Vehicles(n)) {
        if (lane != 0 && static_cast<unsigned>(v.lane) + 1 != lane) continue;
        const int q = g.graph.py(Convert::convert_units(v.T + 20, "t", "kN"));
        visible += q + s > 0 && q - s < kHeight;
    }
    return visible;
}

// The dots a graph drew: a value each in its pick list (no vehicle of the
// bench has two equal values of a kind), and its temperature dots.
std::size_t DotsDrawn(const Graph& g, std::size_t n) { return g.graph.pickList().size() + VisibleTemperatureDots(g, n); }

// Arguments: vehicles, weight kind, temperature axis, dot size, temperature
// dots (the program's default; drawn over time only, one more per vehicle).
void BM_Rebuild(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const bool temperatureDots = state.range(4) != 0;
    Graph g(static_cast<unsigned>(state.range(3)), temperatureDots);
    g.graph.setWeightKind(static_cast<unsigned>(state.range(1)));
    g.graph.setTemperatureAxis(state.range(2) != 0);
    g.graph.setVehicles(Pointers(n));
    for (auto _ : state) g.graph.rebuild(false);
    const std::string counter = g.counter.text().toStdString();
    const std::size_t values = std::stoul(counter.substr(counter.find(" of ") + 4));
    state.counters["values"] = static_cast<double>(values);
    state.counters["dots"] = static_cast<double>(values + VisibleTemperatureDots(g, n));
}

// A setting change that redraws with less kept: the y scale (every value's
// row again) or the lane filter between all and lane 1 (the pick list again),
// handing over the vehicles (read once into the graph's columns), the
// weight kind between gross weight and tandems, the dot size between 2 and 3.
// Arguments: vehicles, what changes (0 scale, 1 lane, 2 vehicles, 3 weight
// kind, 4 dot size), temperature dots.  With 1000 vehicles (a year, as the
// others) it is about the drawing of all but the dots.
void BM_Change(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    Graph g(2, state.range(2) != 0);
    const auto pointers = Pointers(n);
    g.graph.setVehicles(pointers);
    const auto change = [&](bool flip) {
        if (state.range(1) == 0)
            g.graph.setYScale(flip ? 400.0f : 490.5f);
        else if (state.range(1) == 1)
            g.graph.setLane(flip ? 1 : 0);
        else if (state.range(1) == 2)
            g.graph.setVehicles(pointers);
        else if (state.range(1) == 3)
            g.graph.setWeightKind(flip ? 2 : 0);
        else
            g.graph.setDotSize(flip ? 3 : 2);
    };
    // Dots drawn per change, on average over the two settings.
    const std::size_t before = DotsDrawn(g, n);
    change(true);
    const std::size_t after = DotsDrawn(g, n);
    change(false);
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        change(flip);
    }
    state.counters["dots"] = static_cast<double>(before + after) / 2;
}

// The reference: the picture filled with the background, then one
// dot-sized box per dot by plain loops, at positions spread as the dots are.
void BM_BoxFill(benchmark::State& state) {
    const auto dots = static_cast<std::size_t>(state.range(0));
    const int s = static_cast<int>(state.range(1));
    std::vector<std::uint32_t> picture(static_cast<std::size_t>(kWidth) * kHeight);
    std::uint32_t seed = 5;
    std::vector<std::pair<int, int>> at(dots);
    for (std::size_t i = 0; i < dots; ++i) {
        seed = seed * 1103515245u + 12345u;
        at[i] = {static_cast<int>(i * (kWidth - 1) / dots), s + static_cast<int>((seed >> 8) % (kHeight - 2 * s))};
    }
    for (auto _ : state) {
        std::fill(picture.begin(), picture.end(), 0xFFFFFFFFu);
        for (const auto& [p, q] : at)
            for (int y = std::max(q - s, 0); y < std::min(q + s, kHeight); ++y)
                for (int x = std::max(p - s, 0); x < std::min(p + s, kWidth); ++x)
                    picture[static_cast<std::size_t>(y) * kWidth + x] = 0xFF808080u;
        benchmark::DoNotOptimize(picture.data());
        benchmark::ClobberMemory();
    }
}

// The second reference: what any plot of the vehicles must read of them
// (time, lane, subclass, temperature, axle loads), by a plain loop.
void BM_ReadVehicles(benchmark::State& state) {
    const auto pointers = Pointers(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        double sum = 0;
        for (const TVX_Vehicle* v : pointers)
            sum += v->ts.to_double() + v->lane + v->subclass + v->T + v->gvw() + static_cast<double>(v->axle_groups.size());
        benchmark::DoNotOptimize(sum);
    }
}

// One mouse move onto another dot per iteration, sweeping across the picture.
void BM_Pick(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    Graph g(2);
    std::size_t calls = 0;
    g.graph.onPick = [&calls](ui::TObject*, float, const TVX_Vehicle*, bool) { ++calls; };
    g.graph.setVehicles(Pointers(n));
    int step = 0;
    for (auto _ : state) {
        const int x = (step * 37) % kWidth, y = kHeight / 4 + (step * 13) % (kHeight / 2);
        ++step;
        QMouseEvent move(QEvent::MouseMove, QPointF(x, y), QPointF(x, y), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&g.graph, &move);
    }
    state.counters["picks"] = static_cast<double>(calls);
}

// setVehicles (the vehicles read into the graph's columns, then the rebuild
// with every value's row and colour and the pick list anew), with the
// vehicles read on every processor against on one, in the same run.
void BM_HandOverInParallel(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    Graph g(2);
    const auto pointers = Pointers(n);
    const unsigned tasks = std::max(std::thread::hardware_concurrency(), 1u);
    const auto handOver = [&](unsigned t) {
        g.graph.setTasks(t);
        const auto start = std::chrono::steady_clock::now();
        g.graph.setVehicles(pointers);
        return ms_since(start);
    };
    in_turns(state, {"parallel_ms", "one_ms", "ratio"}, [&] { return handOver(tasks); }, [&] { return handOver(1); });
    state.counters["tasks"] = tasks;
}

void RebuildArgs(benchmark::internal::Benchmark* b) {
    for (const int size : {2, 5})
        for (const int kind : {0, 2})
            for (const int axis : {0, 1})
                for (const int dots : {0, 1})
                    if (axis == 0 || dots == 0)
                        for (const int n : {100000, 300000, 1000000}) b->Args({n, kind, axis, size, dots});
}

void BoxArgs(benchmark::internal::Benchmark* b) {
    // Also as many as the changes draw with temperature dots (twice the
    // values) and the lane filter (half the vehicles); size 3 for the change
    // of dot size.
    for (const int size : {2, 3, 5})
        for (const int n : {100000, 200000, 300000, 600000, 1000000, 2000000}) b->Args({n, size});
}

}  // namespace

BENCHMARK(BM_BoxFill)->Apply(BoxArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadVehicles)->Arg(100000)->Arg(300000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rebuild)->Apply(RebuildArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Change)
    ->ArgsProduct({{1000, 100000, 300000, 1000000}, {0, 1, 2, 3, 4}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandOverInParallel)->Arg(100000)->Arg(1000000)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pick)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
