// The signal-conditioning cores on a block of 128 channels x 4096 samples at
// 512 Hz.
//
// Offset removal: every channel flat, so that each of its eight one-second
// subintervals is examined and averaged, against a plain pass over the same
// samples that finds each subinterval's maximum, minimum and sum.  The core
// must stay within twice the plain pass (it copies no slices), and its means
// must equal bit for bit the channel's own mean of each slice.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "in_turns.h"
#include "support/event_synth.h"
#include "workers/tvx_offset_core.h"

namespace {

constexpr size_t cores_channels = 128;
constexpr uint32_t cores_samples = 4096;
constexpr uint32_t cores_rate = 512;

// Channel c rests at c mV with noise well inside max_delta__V.
TVX_ACQ_Data cores_block()
{
    event_synth::Block spec;
    spec.rate = cores_rate;
    spec.samples = cores_samples;
    for (size_t c = 0; c < cores_channels; ++c) {
        event_synth::Gauss gauss(static_cast<uint32_t>(c + 1));
        std::vector<float> values(cores_samples);
        for (float& v : values)
            v = static_cast<float>(0.001 * c + 0.002 * gauss());
        event_synth::Block_Channel channel;
        channel.values = std::move(values);
        spec.analogue.push_back(std::move(channel));
    }
    return event_synth::make_block(spec);
}

// The plain pass: per one-second stretch of every channel, max, min and sum.
float cores_plain_ms(const TVX_ACQ_Data& block)
{
    const auto start = std::chrono::steady_clock::now();
    float total = 0.0f;
    for (size_t c = 0; c < block.analogue_count(); ++c) {
        const std::vector<float>& s = block.analogue_channel(c).values();
        for (size_t first = 0; first + cores_rate <= s.size(); first += cores_rate) {
            float sum = 0.0f;
            float hi = s[first];
            float lo = s[first];
            for (size_t i = first; i < first + cores_rate; ++i) {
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

float cores_offset_ms(TVX_Offset_Core& core, TVX_ACQ_Data& block)
{
    const auto start = std::chrono::steady_clock::now();
    core.compute_offsets(block);
    benchmark::DoNotOptimize(block);
    return ms_since(start);
}

// Every entry against the channel's mean of its slice; the number of
// mismatches (or missing entries).
size_t cores_mismatches(const TVX_ACQ_Data& block)
{
    size_t bad = 0;
    for (size_t c = 0; c < block.analogue_count(); ++c) {
        const TVX_ACQ_Analogue_Data& channel = block.analogue_channel(c);
        if (channel.offsets().size() != cores_samples / cores_rate)
            ++bad;
        for (const auto& [first, mean] : channel.offsets()) {
            const float want = channel.slice(first, first + cores_rate - 1).avg();
            if (std::memcmp(&want, &mean, sizeof want) != 0)
                ++bad;
        }
    }
    return bad;
}

void BM_OffsetAgainstPlainPass(benchmark::State& state)
{
    TVX_ACQ_Data block = cores_block();
    TVX_Offset_Core core("offset", "bench_cores");
    auto unit = event_synth::make_unit(
        nullptr, {event_synth::conf_object("offset.conf", {"[global]", "max_delta__V=0.05"})});
    core.process_tvu(unit.get());
    if (!core.configured() || !unit->messages().empty()) {
        state.SkipWithError("offset core not configured");
        return;
    }
    core.compute_offsets(block);
    if (const size_t bad = cores_mismatches(block)) {
        state.SkipWithError(("means differ from the slices' own: " + std::to_string(bad)).c_str());
        return;
    }
    in_turns(state, {"offset_ms", "plain_ms", "ratio"}, [&] { return cores_offset_ms(core, block); },
             [&] { return cores_plain_ms(block); });
    state.counters["within_2x"] = state.counters["ratio"] <= 2.0 ? 1 : 0;
}
BENCHMARK(BM_OffsetAgainstPlainPass)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace
