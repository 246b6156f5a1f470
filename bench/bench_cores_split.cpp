// The channel-splitting and level-histogram cores, each against a plain
// reference on the same bytes in the same run.
//
// csplit keeping 1024 channels of 2048 samples (8 MiB) through its unit
// handling, against memcpy of the same samples into a buffer of their size.
// Goal: at most 1.5 times the memcpy.
//
// autosplit with 100 histograms (avg and dif, ten channels, five segment
// lengths) on one-second blocks at 2048 Hz, collecting only (the period is
// an hour), against a plain pass over each histogram's channel that finds
// every segment's sum, maximum and minimum.  Goal: at most 3 times the plain
// pass.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "in_turns.h"
#include "support/event_synth.h"
#include "workers/tvx_autosplit_core.h"
#include "workers/tvx_csplit_core.h"

namespace {

constexpr uint32_t split_rate = 2048;

// n channels of one second at 2048 Hz, channel c near c mV with a ripple,
// each with an offset at sample 0.
TVX_ACQ_Data split_block(const size_t& n)
{
    event_synth::Block spec;
    spec.rate = split_rate;
    spec.samples = split_rate;
    for (size_t c = 0; c < n; ++c) {
        event_synth::Block_Channel channel;
        channel.at = [c](size_t i) { return 0.001f * static_cast<float>(c) + 0.0001f * static_cast<float>(i % 13); };
        channel.offsets = {{0, -0.5f}};
        spec.analogue.push_back(std::move(channel));
    }
    return event_synth::make_block(spec);
}

float split_memcpy_ms(const TVX_ACQ_Data& block, std::vector<float>& out)
{
    const auto start = std::chrono::steady_clock::now();
    float* to = out.data();
    for (size_t c = 0; c < block.analogue_count(); ++c) {
        const std::vector<float>& s = block.analogue_channel(c).values();
        std::memcpy(to, s.data(), s.size() * sizeof(float));
        to += s.size();
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
    return ms_since(start);
}

float split_csplit_ms(TVX_Core_Base& core, const TVX_ACQ_Data& block)
{
    auto unit = event_synth::make_unit(new TVX_ACQ_Data(block));
    const auto start = std::chrono::steady_clock::now();
    core.process_tvu(unit.get());
    benchmark::DoNotOptimize(unit->data());
    const float ms = ms_since(start);
    return ms;
}

void BM_CSplitAgainstMemcpy(benchmark::State& state)
{
    const TVX_ACQ_Data block = split_block(1024);
    TVX_CSplit_Core core("csplit", "bench_cores_split");
    auto unit = event_synth::make_unit(nullptr, {event_synth::conf_object("csplit.conf", {"[global]", "analogue_channels=all"})});
    core.process_tvu(unit.get());
    if (!core.configured() || !unit->messages().empty()) {
        state.SkipWithError("csplit core not configured");
        return;
    }
    // The kept channels must be the source's.
    auto check = event_synth::make_unit(new TVX_ACQ_Data(block));
    core.process_tvu(check.get());
    const auto* kept = dynamic_cast<const TVX_ACQ_Data*>(check->data());
    if (!kept || kept->analogue_count() != 1024 ||
        kept->analogue_channel(1023).values() != block.analogue_channel(1023).values()) {
        state.SkipWithError("csplit did not keep the channels");
        return;
    }
    std::vector<float> out(size_t{1024} * split_rate);
    in_turns(state, {"csplit_ms", "memcpy_ms", "ratio"}, [&] { return split_csplit_ms(core, block); },
             [&] { return split_memcpy_ms(block, out); });
    state.counters["within_1.5x"] = state.counters["ratio"] <= 1.5 ? 1 : 0;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1024 * split_rate * sizeof(float));
}
BENCHMARK(BM_CSplitAgainstMemcpy)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

// The plain pass: per histogram, every segment of its channel summed and
// its maximum and minimum found.
float split_plain_ms(const TVX_Autosplit_Core& core, const TVX_ACQ_Data& block)
{
    const auto start = std::chrono::steady_clock::now();
    float total = 0.0f;
    for (const auto& [p, h] : core.histograms()) {
        const std::vector<float>& s = block.analogue_channel(p.ch - 1).values();
        for (size_t first = 0; first + p.n <= s.size(); first += p.n) {
            float sum = 0.0f;
            float hi = s[first];
            float lo = s[first];
            for (size_t i = first; i < first + p.n; ++i) {
                sum += s[i];
                hi = s[i] > hi ? s[i] : hi;
                lo = s[i] < lo ? s[i] : lo;
            }
            total += sum + hi - lo;
        }
    }
    benchmark::DoNotOptimize(total);
    return ms_since(start);
}

float split_autosplit_ms(TVX_Autosplit_Core& core, const TVX_ACQ_Data& block)
{
    const auto start = std::chrono::steady_clock::now();
    core.write_histograms(block);
    benchmark::ClobberMemory();
    return ms_since(start);
}

void BM_AutosplitAgainstPlainPass(benchmark::State& state)
{
    const TVX_ACQ_Data block = split_block(10);
    TVX_Autosplit_Core core("autosplit", "bench_cores_split");
    auto unit = event_synth::make_unit(
        nullptr, {event_synth::conf_object("autosplit.conf", {"[global]", "mode=avg,dif", "ch=1,2,3,4,5,6,7,8,9,10",
                                                              "dt__min=60", "n=128,256,512,1024,2048",
                                                              "dV__mV=1", "smooth=0"})});
    core.process_tvu(unit.get());
    if (!core.configured() || !unit->messages().empty() || core.histograms().size() != 100) {
        state.SkipWithError("autosplit core not configured for 100 histograms");
        return;
    }
    in_turns(state, {"autosplit_ms", "plain_ms", "ratio"}, [&] { return split_autosplit_ms(core, block); },
             [&] { return split_plain_ms(core, block); });
    // Every block counted in every histogram: no segment may be lost.
    unsigned long counted = 0;
    for (const auto& [p, h] : core.histograms())
        counted += h.total();
    const unsigned long want = static_cast<unsigned long>(core.block_count()) * 10 * 2 * (16 + 8 + 4 + 2 + 1);
    state.counters["all_counted"] = counted == want ? 1 : 0;
    state.counters["within_3x"] = state.counters["ratio"] <= 3.0 ? 1 : 0;
}
BENCHMARK(BM_AutosplitAgainstPlainPass)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(300);

}  // namespace
