// Weighing an event by influence-line least squares, beside a plain pass
// summing the same samples.  Compare in one run: Weigh/1 against PlainSum/1
// (goal: at most 200 times), Weigh/6 against Weigh/1 (six times the event
// and the vehicles; goal: at most 7 times).

#include <benchmark/benchmark.h>

#include <memory>

#include "workers/m1weigh_fixtures.h"

namespace {

using namespace m1weigh_test;

// `repeats` times 10 s of 16 channels with 4 vehicles in two lanes, two of
// them on the bridge together.
event_synth::Spec bench_spec(const int& repeats)
{
    event_synth::Spec spec = bridge(16);
    spec.samples = 5120u * static_cast<unsigned>(repeats);
    for (int r = 0; r < repeats; ++r) {
        const float t = 5120.0f * static_cast<float>(r);
        spec.vehicles.push_back(vehicle(0, 16.0f, t + 300.0f, {3.5f, 1.25f}, {55.0f, 40.0f, 40.0f}));
        spec.vehicles.push_back(vehicle(1, -20.0f, t + 1500.0f, {4.0f}, {45.0f, 60.0f}));
        spec.vehicles.push_back(vehicle(0, 24.0f, t + 1700.0f, {3.0f, 6.0f, 1.3f, 1.3f},
                                        {50.0f, 70.0f, 60.0f, 60.0f, 60.0f}));
        spec.vehicles.push_back(vehicle(1, 16.0f, t + 3500.0f, {2.6f}, {9.0f, 8.0f}));
    }
    for (auto& c : spec.channels)
        c.noise = 0.02f;
    return spec;
}

void BM_Weigh(benchmark::State& state)
{
    const int repeats = static_cast<int>(state.range(0));
    const TVX_Event event = event_synth::make_event(bench_spec(repeats));
    Probe core("weigh", "bench");
    core.configure({weigh_conf({"autogroup__m=2", "no_diags=true"},
                               "1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16")});
    for (auto _ : state) {
        state.PauseTiming();
        auto unit = event_synth::make_unit(new TVX_Event(event));
        state.ResumeTiming();
        const Probe::Result r = core.weigh(*unit);
        benchmark::DoNotOptimize(r.chisq);
    }
    state.counters["vehicles"] = static_cast<double>(event.weighed_vehicles.size());
}
BENCHMARK(BM_Weigh)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond);

void BM_PlainSum(benchmark::State& state)
{
    const TVX_Event event = event_synth::make_event(bench_spec(static_cast<int>(state.range(0))));
    std::vector<std::vector<float>> channels;
    for (size_t c = 0; c < event.acq_data.analogue_count(); ++c)
        channels.push_back(event.acq_data.analogue_channel(c).samples());
    for (auto _ : state) {
        double sum = 0.0;
        for (const auto& samples : channels)
            for (const float& s : samples)
                sum += s;
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 16 *
                            static_cast<int64_t>(event.acq_data.samples()) * 4);
}
BENCHMARK(BM_PlainSum)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
