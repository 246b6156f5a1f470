// The signal-conditioning cores on a block of 128 channels x 4096 samples at
// 512 Hz.
//
// Offset removal: every channel flat, so that each of its eight one-second
// subintervals is examined and averaged, against a plain pass over the same
// samples that finds each subinterval's maximum, minimum and sum.  The core
// must stay within twice the plain pass (it copies no slices), and its means
// must equal bit for bit the channel's own mean of each slice.
//
// Export core, weigh amplitude: the record of one event of 32 channels x
// 10 s at 512 Hz (maxima and the peak of the mean signal; the line's file
// append apart) against a plain pass that finds each channel's maximum:
// within 3 times.  Flushes of 1,000, 3,000 and 10,000 records: 10,000 within
// 12 times 1,000.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "in_turns.h"
#include "support/event_synth.h"
#include "tvx/test_files.h"
#include "tvx/tvx_event.h"
#include "tvx/tvx_fs.h"
#include "workers/tvx_exp_core.h"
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

// --- export core: weigh amplitude ------------------------------------------

constexpr size_t exp_bench_channels = 32;
constexpr uint32_t exp_bench_samples = 5120;

TVX_Event exp_bench_event()
{
    event_synth::Block spec;
    spec.rate = cores_rate;
    spec.samples = exp_bench_samples;
    for (size_t c = 0; c < exp_bench_channels; ++c) {
        event_synth::Gauss gauss(static_cast<uint32_t>(c + 7));
        event_synth::Block_Channel channel;
        channel.values.resize(exp_bench_samples);
        for (float& v : channel.values)
            v = static_cast<float>(0.01 * c + gauss());
        channel.offsets = {{0, 0.01f * static_cast<float>(c)}};
        spec.analogue.push_back(std::move(channel));
    }
    return TVX_Event(event_synth::make_block(spec));
}

float exp_bench_plain_max_ms(const TVX_ACQ_Data& block)
{
    const auto start = std::chrono::steady_clock::now();
    float total = 0.0f;
    for (size_t c = 0; c < block.analogue_count(); ++c) {
        const std::vector<float>& s = block.analogue_channel(c).values();
        float hi = s[0];
        for (const float& v : s)
            hi = v > hi ? v : hi;
        total += hi;
    }
    benchmark::DoNotOptimize(total);
    return ms_since(start);
}

void BM_ExpMaxChAgainstPlainMax(benchmark::State& state)
{
    Temp_Dir tmp;
    TVX_FS::set_data_root(tmp.path() + "/sites");
    TVX_FS::set_site("bench");
    std::string channels;
    for (size_t c = 1; c <= exp_bench_channels; ++c)
        channels += (c > 1 ? "," : "") + std::to_string(c);
    TVX_Exp_Core core("exp", "bench_cores");
    auto unit = event_synth::make_unit(
        new TVX_Event(exp_bench_event()),
        {event_synth::conf_object("exp.conf", {"[global]", "mode=weigh_amplitude", "[weigh_amplitude]",
                                               "channels=" + channels})});
    core.process_tvu(unit.get());
    if (core.amplitude_sequence().size() != 1 || !unit->messages().empty()) {
        state.SkipWithError("export core did not record the event");
        return;
    }
    const TVX_ACQ_Data& block = static_cast<TVX_Event*>(unit->data())->acq_data;
    in_turns(
        state, {"record_ms", "plain_ms", "ratio"},
        [&] {
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(core.max_ch_record(block));
            return ms_since(start);
        },
        [&] { return exp_bench_plain_max_ms(block); });
    // The whole operation, append included, for the record.
    const auto start = std::chrono::steady_clock::now();
    core.process_tvu(unit.get());
    state.counters["with_append_ms"] = ms_since(start);
    state.counters["within_3x"] = state.counters["ratio"] <= 3.0 ? 1 : 0;
}
BENCHMARK(BM_ExpMaxChAgainstPlainMax)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

// A core in mode weigh_amplitude holding `n` records of distinct events.
std::unique_ptr<TVX_Exp_Core> exp_bench_records(const size_t& n, const std::string& prefix)
{
    auto core = std::make_unique<TVX_Exp_Core>("exp", "bench_cores");
    auto conf = event_synth::make_unit(
        nullptr, {event_synth::conf_object("exp.conf", {"[global]", "mode=weigh_amplitude", "[weigh_amplitude]",
                                                        "channels=1", "prefix=" + prefix})});
    core->process_tvu(conf.get());
    for (size_t k = 0; k < n; ++k) {
        event_synth::Block spec;
        spec.samples = 4;
        spec.start = Timestamp(1700000000 + static_cast<int32_t>(k), 0);
        event_synth::Block_Channel channel;
        channel.values = {0.0f, static_cast<float>(k % 977), 1.0f, 0.0f};
        channel.offsets = {{0, 0.0f}};
        spec.analogue = {channel};
        auto* e = new TVX_Event(event_synth::make_block(spec));
        e->set_path("live/cf/" + e->file_name());
        auto unit = event_synth::make_unit(e);
        core->process_tvu(unit.get());
    }
    return core;
}

float exp_bench_flush_ms(TVX_Exp_Core& core)
{
    const auto start = std::chrono::steady_clock::now();
    core.write_amplitude_lists();
    return ms_since(start);
}

void BM_ExpFlushScales(benchmark::State& state)
{
    Temp_Dir tmp;
    TVX_FS::set_data_root(tmp.path() + "/sites");
    TVX_FS::set_site("bench");
    const std::vector<size_t> sizes = {1000, 3000, 10000};
    std::vector<std::unique_ptr<TVX_Exp_Core>> cores;
    for (const size_t& n : sizes)
        cores.push_back(exp_bench_records(n, "n" + std::to_string(n)));
    for (size_t i = 0; i < sizes.size(); ++i)
        if (cores[i]->amplitude_sequence().size() != sizes[i]) {
            state.SkipWithError("records missing");
            return;
        }
    // The three sizes in turns, the one going first changing every time.
    std::vector<std::vector<float>> ms(sizes.size());
    std::vector<float> r3, r10;
    size_t turn = 0;
    for (auto _ : state) {
        float t[3] = {0, 0, 0};
        for (size_t k = 0; k < sizes.size(); ++k) {
            const size_t i = (turn + k) % sizes.size();
            t[i] = exp_bench_flush_ms(*cores[i]);
        }
        ++turn;
        for (size_t i = 0; i < sizes.size(); ++i)
            ms[i].push_back(t[i]);
        r3.push_back(t[1] / t[0]);
        r10.push_back(t[2] / t[0]);
        state.SetIterationTime(t[2] / 1000);
    }
    state.counters["flush_1000_ms"] = vu::median(ms[0]);
    state.counters["flush_3000_ms"] = vu::median(ms[1]);
    state.counters["flush_10000_ms"] = vu::median(ms[2]);
    state.counters["ratio_3000"] = vu::median(r3);
    state.counters["ratio_10000"] = vu::median(r10);
    state.counters["within_12x"] = state.counters["ratio_10000"] <= 12.0 ? 1 : 0;
}
BENCHMARK(BM_ExpFlushScales)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
