// The measuring system's chain on an hour of synthesised stream (two lanes,
// four gauges, two tapes a lane, 512 Hz, 1-s blocks): offset, tsplit in
// trigger mode, speed in event mode, vehicle_ad, speed in vehicle mode,
// m1weigh and cf, cores from the factory.  Reported in seconds of stream per
// processor second, beside one plain pass over the same blocks (every
// sample of every channel read once).  The counters say how well the chain
// found and weighed the traffic: missed vehicles in percent of the true
// ones, vehicles lost in lanes left without a speed ("unbuilt" warnings),
// vehicles found twice or out of nothing, and the lorries' gross-weight
// errors.

#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <vector>

#include "support/measuring_chain.h"
#include "support/stream_synth.h"
#include "tvx/signals/tvx_acq_data.h"

namespace {

constexpr uint32_t bmc_seconds = 3600;

struct Bmc_Stream {
    stream_synth::Layout layout;
    std::vector<stream_synth::Truth> truth;
    std::vector<TVX_ACQ_Data> blocks;
};

// An hour of traffic at `per_hour` vehicles, made once per rate.
const Bmc_Stream& bmc_stream(const int per_hour)
{
    static std::map<int, Bmc_Stream> made;
    auto it = made.find(per_hour);
    if (it != made.end())
        return it->second;
    Bmc_Stream s;
    s.layout = stream_synth::gauges_and_tapes(2, 0.01f, 0.6f, 3);
    stream_synth::Stream stream(s.layout,
                                stream_synth::traffic(bmc_seconds, per_hour, 2, s.layout.rate,
                                                      static_cast<uint32_t>(per_hour)));
    s.truth = stream.truth();
    s.blocks.reserve(bmc_seconds);
    for (uint32_t k = 0; k < bmc_seconds; ++k)
        s.blocks.push_back(stream.next());
    return made.emplace(per_hour, std::move(s)).first->second;
}

void BM_MeasuringChain(benchmark::State& state)
{
    const Bmc_Stream& s = bmc_stream(static_cast<int>(state.range(0)));
    measuring_chain::Result result;
    for (auto _ : state) {
        measuring_chain::Chain chain(2, s.layout.tape_spacing);
        result = measuring_chain::Result();
        for (const TVX_ACQ_Data& block : s.blocks)
            chain.process(block, result);
        benchmark::DoNotOptimize(result.vehicles.data());
    }
    const measuring_chain::Match m = measuring_chain::match(s.truth, result.vehicles, s.layout);
    size_t lorries = 0, within = 0;
    double sum = 0.0, squares = 0.0;
    for (size_t i = 0; i < s.truth.size(); ++i) {
        if (m.found[i] < 0 || s.truth[i].vehicle.subclass == 10)
            continue;
        const double error = measuring_chain::gross(result.vehicles[static_cast<size_t>(m.found[i])]) /
                                 s.truth[i].gross - 1.0;
        ++lorries;
        within += std::fabs(error) <= 0.05 ? 1 : 0;
        sum += error;
        squares += error * error;
    }
    const double mean = lorries ? sum / lorries : 0.0;
    state.counters["stream_s_per_cpu_s"] =
        benchmark::Counter(bmc_seconds, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["vehicles"] = static_cast<double>(s.truth.size());
    state.counters["events"] = static_cast<double>(result.events);
    state.counters["missed"] = static_cast<double>(m.missed);
    state.counters["missed_pct"] = 100.0 * static_cast<double>(m.missed) / static_cast<double>(s.truth.size());
    state.counters["unbuilt_lanes"] = static_cast<double>(result.unbuilt_warnings);
    state.counters["doubled"] = static_cast<double>(m.doubled);
    state.counters["ghosts"] = static_cast<double>(m.ghosts);
    state.counters["flagged_events"] = static_cast<double>(result.flagged_events);
    state.counters["lorries"] = static_cast<double>(lorries);
    state.counters["gross_err_mean_pct"] = 100.0 * mean;
    state.counters["gross_err_sd_pct"] =
        lorries > 1 ? 100.0 * std::sqrt((squares - lorries * mean * mean) / (lorries - 1)) : 0.0;
    state.counters["lorries_within_5pct"] = lorries ? 100.0 * within / lorries : 0.0;
}
BENCHMARK(BM_MeasuringChain)->Arg(900)->Arg(1900)->Iterations(1)->Unit(benchmark::kSecond);

// The reference: every sample of every analogue channel read once.
void BM_PlainPass(benchmark::State& state)
{
    const Bmc_Stream& s = bmc_stream(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        double sum = 0.0;
        for (const TVX_ACQ_Data& block : s.blocks)
            for (size_t c = 0; c < block.analogue_count(); ++c) {
                const TVX_ACQ_Analogue_Data& ch = block.analogue_channel(c);
                for (size_t i = 0; i < ch.size(); ++i)
                    sum += ch[i];
            }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["stream_s_per_cpu_s"] =
        benchmark::Counter(bmc_seconds, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PlainPass)->Arg(900)->Unit(benchmark::kMillisecond);

}  // namespace
