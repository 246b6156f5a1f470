// The signal-conditioning cores on a block of 128 channels x 4096 samples at
// 512 Hz.
//
// Offset removal: every channel flat, so that each of its eight one-second
// subintervals is examined and averaged, against a plain pass over the same
// samples that finds each subinterval's maximum, minimum and sum.  The core
// must stay within twice the plain pass (it copies no slices), and its means
// must equal bit for bit the channel's own mean of each slice.
//
// FFT filter ("fftf", a low-pass and a notch): on an event of 64 channels x
// 2^15 samples against the same transform calls made directly on the
// channels (at most 1.25 times as long); and the stream filter per
// one-second block of 64 channels at 512, 2048 and 4096 Hz against filtering
// one two-block window directly (at most 1.5 times as long).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "in_turns.h"
#include "support/event_synth.h"
#include "tvx/signals/tvx_fft_filter.h"
#include "workers/tvx_fftf_core.h"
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

// --- FFT filter -------------------------------------------------------------

constexpr size_t fftf_bench_channels = 64;
const std::vector<std::string> fftf_bench_conf = {"[global]", "filters=lpf,notch", "[lpf]",
                                                  "cutoff_frequency__Hz=20", "[notch]", "interval__Hz=49,51"};

// 64 channels of a slow sine, hum and noise at `rate`.
TVX_ACQ_Data fftf_bench_block(const uint32_t& rate, const uint32_t& samples, const int32_t& number)
{
    event_synth::Block spec;
    spec.rate = rate;
    spec.samples = samples;
    spec.number = number;
    for (size_t c = 0; c < fftf_bench_channels; ++c) {
        event_synth::Gauss gauss(static_cast<uint32_t>(c + 1));
        std::vector<float> values(samples);
        for (size_t i = 0; i < samples; ++i) {
            const double t = static_cast<double>(i) / rate;
            values[i] = static_cast<float>(std::sin(2.0 * M_PI * (1.0 + c % 7) * t) +
                                           0.3 * std::sin(2.0 * M_PI * 50.0 * t) + 0.01 * gauss());
        }
        event_synth::Block_Channel channel;
        channel.values = std::move(values);
        spec.analogue.push_back(std::move(channel));
    }
    return event_synth::make_block(spec);
}

// A configured core, or null after reporting the error.
std::unique_ptr<TVX_Fftf_Core> fftf_bench_core(benchmark::State& state)
{
    auto core = std::make_unique<TVX_Fftf_Core>("fftf", "bench_cores");
    auto unit = event_synth::make_unit(nullptr, {event_synth::conf_object("fftf.conf", fftf_bench_conf)});
    core->process_tvu(unit.get());
    if (!core->loaded() || !unit->messages().empty()) {
        state.SkipWithError("fftf core not configured");
        return nullptr;
    }
    return core;
}

// The chain's transform calls on every channel of `block`, results kept
// aside: what the core cannot do with less.
float fftf_bench_direct_ms(const TVX_ACQ_Data& block, std::vector<std::vector<float>>& out)
{
    const auto start = std::chrono::steady_clock::now();
    for (size_t c = 0; c < block.analogue_count(); ++c) {
        const std::vector<float>& x = block.analogue_channel(c).values();
        TVX_FFT_Filter f;
        f.fft(x, block.sampling_rate(), 0.0f, 0, 0);
        f.low_pass(20.0f, 0.0f, 0.0f);
        f.notch({49.0f, 51.0f});
        out[c] = f.ifft_in_place();
    }
    benchmark::DoNotOptimize(out);
    return ms_since(start);
}

void BM_FftfEventAgainstDirectCalls(benchmark::State& state)
{
    const uint32_t samples = 1u << 15;
    const TVX_ACQ_Data block = fftf_bench_block(512, samples, 1);
    auto core = fftf_bench_core(state);
    if (!core)
        return;
    std::vector<std::vector<float>> direct(fftf_bench_channels);
    TVX_ACQ_Data work = block;
    core->filter(work);
    fftf_bench_direct_ms(block, direct);
    // The core's samples are the direct calls' (the mean as fill is unused
    // at a power of two).
    for (size_t c = 0; c < fftf_bench_channels; ++c)
        if (work.analogue_channel(c).values() != direct[c]) {
            state.SkipWithError("the core's samples differ from the direct calls'");
            return;
        }
    in_turns(
        state, {"fftf_ms", "direct_ms", "ratio"},
        [&] {
            work = block;
            const auto start = std::chrono::steady_clock::now();
            core->filter(work);
            benchmark::DoNotOptimize(work);
            return ms_since(start);
        },
        [&] { return fftf_bench_direct_ms(block, direct); });
    state.counters["within_1.25x"] = state.counters["ratio"] <= 1.25 ? 1 : 0;
}
BENCHMARK(BM_FftfEventAgainstDirectCalls)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

// One unit of the stream per iteration against the transform calls on one
// window of two blocks; the argument is the rate.  The program's heap keeps
// its default settings: glibc hands the top of the heap back to the system
// once more than 128 KiB of it is free, so from 4096 Hz (1 MiB a block) a
// core that freed its input and took fresh memory for its output would pay
// a page fault for every page of it.
void BM_FftfStreamAgainstOneWindow(benchmark::State& state)
{
    const auto rate = static_cast<uint32_t>(state.range(0));
    const TVX_ACQ_Data block = fftf_bench_block(rate, rate, 1);
    const TVX_ACQ_Data window = fftf_bench_block(rate, 2 * rate, 1);
    auto core = fftf_bench_core(state);
    if (!core)
        return;
    int32_t number = 1;
    {
        auto first = event_synth::make_unit(new TVX_ACQ_Data(block));
        core->process_tvu(first.get());
    }
    std::vector<std::vector<float>> direct(fftf_bench_channels);
    in_turns(
        state, {"stream_ms", "window_ms", "ratio"},
        [&] {
            auto* next = new TVX_ACQ_Data(block);
            next->set_block_number(++number);
            auto unit = event_synth::make_unit(next);
            const auto start = std::chrono::steady_clock::now();
            core->process_tvu(unit.get());
            const float ms = ms_since(start);
            const auto* out = dynamic_cast<const TVX_ACQ_Data*>(unit->data());
            if (!out || out->samples() != rate || out->block_number() != number - 1 ||
                core->previous_block()->samples() != rate)
                state.SkipWithError("the stream filter gave no block of one second");
            return ms;
        },
        [&] { return fftf_bench_direct_ms(window, direct); });
    state.counters["within_1.5x"] = state.counters["ratio"] <= 1.5 ? 1 : 0;
}
BENCHMARK(BM_FftfStreamAgainstOneWindow)
    ->Arg(512)
    ->Arg(2048)
    ->Arg(4096)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200);

}  // namespace
