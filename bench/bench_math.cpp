// Channel arithmetic ("math"), on 64 channels x 10 s at 512 Hz: mirroring every
// channel, scaling every channel and adding them up in eight sums of eight,
// each against a plain loop doing the same arithmetic on raw vectors (within
// twice its time), and the root mean square of every channel against a plain
// sum of squares (within 1.5 times).  Each core result is first checked
// against its plain loop's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "in_turns.h"
#include "support/event_synth.h"
#include "tvx/objects/tvx_text_objects.h"
#include "workers/tvx_math_core.h"

namespace {

// Sampling rate in Hz for the 64-channel block.
constexpr uint32_t math_rate = 512;

// --- channel arithmetic ----------------------------------------------------

constexpr size_t math_channels = 64;
// 10 s at 512 Hz: 5120 samples per channel.
constexpr uint32_t math_samples = 5120;

// Channel c: noise about c mV with an offset entry of that level.
TVX_ACQ_Data math_bench_block()
{
    event_synth::Block spec;
    spec.rate = math_rate;
    spec.samples = math_samples;
    for (size_t c = 0; c < math_channels; ++c) {
        event_synth::Gauss gauss(static_cast<uint32_t>(c + 1));
        std::vector<float> values(math_samples);
        for (float& v : values)
            v = static_cast<float>(0.001 * c + 0.01 * gauss());
        event_synth::Block_Channel channel;
        channel.values = std::move(values);
        channel.offsets[0] = static_cast<float>(0.001 * c);
        spec.analogue.push_back(std::move(channel));
    }
    return event_synth::make_block(spec);
}

// The raw vectors and offsets the plain loops work on.
struct Math_Raw {
    // x holds one vector of samples per channel; o holds each channel's value_in_map(0).
    std::vector<std::vector<float>> x;
    std::vector<float> o;
};

// Copies every channel's samples and its value at key 0 of its map, so the plain loops work on
// their own data.
Math_Raw math_raw(const TVX_ACQ_Data& block)
{
    Math_Raw raw;
    for (size_t c = 0; c < block.analogue_count(); ++c) {
        raw.x.push_back(block.analogue_channel(c).values());
        raw.o.push_back(block.analogue_channel(c).value_in_map(0));
    }
    return raw;
}

// A core holding a unit around a copy of `block`, with "math.conf" of
// `lines` (run once, so the unit's sections have run once too).
struct Math_Bench {
    // core is declared before unit, so it is built first and destroyed after the unit.
    TVX_Math_Core core{"math", "bench_cores"};
    std::unique_ptr<TVX_TVU> unit;

    Math_Bench(const TVX_ACQ_Data& block, const std::vector<std::string>& lines)
        : unit(event_synth::make_unit(new TVX_ACQ_Data(block),
                                      {event_synth::conf_object("math.conf", lines)}))
    {
        // The single pass at construction configures the core and runs the unit's sections once.
        core.process_tvu(unit.get());
    }
    // ok() requires a configured core and no messages on the unit.
    bool ok() const { return core.configured() && unit->messages().empty(); }
    TVX_ACQ_Data& data() { return *static_cast<TVX_ACQ_Data*>(unit->data()); }
};

// Samples differing from the plain loop's beyond float rounding.
size_t math_mismatches(const TVX_ACQ_Data& block, const size_t& first, const std::vector<std::vector<float>>& want)
{
    size_t bad = 0;
    for (size_t k = 0; k < want.size(); ++k) {
        const std::vector<float>& got = block.analogue_channel(first + k).values();
        if (got.size() != want[k].size())
            return bad + 1;
        for (size_t i = 0; i < got.size(); ++i)
            if (std::fabs(got[i] - want[k][i]) > 1e-6f * (1.0f + std::fabs(want[k][i])))
                ++bad;
    }
    return bad;
}

// The plain loops.
void math_plain_invert(Math_Raw& raw)
{
    for (size_t c = 0; c < raw.x.size(); ++c) {
        const float o = raw.o[c];
        for (float& v : raw.x[c])
            v = (v - o) * -1.0f + o;
    }
}

// Scales the samples and the offsets by the same factor.
void math_plain_multiply(Math_Raw& raw, const float& f)
{
    for (std::vector<float>& x : raw.x)
        for (float& v : x)
            v = v * f;
    for (float& o : raw.o)
        o = o * f;
}

// Eight sums of eight channels, signs alternating, offsets removed.
std::vector<std::vector<float>> math_plain_sum(const Math_Raw& raw)
{
    std::vector<std::vector<float>> sums;
    for (size_t s = 0; s < 8; ++s) {
        std::vector<float> acc(raw.x[0].size(), 0.0f);
        for (size_t j = 0; j < 8; ++j) {
            const size_t k = 8 * s + j;
            const float sign = j % 2 ? -1.0f : 1.0f;
            const float o = raw.o[k];
            const float* x = raw.x[k].data();
            for (size_t i = 0; i < acc.size(); ++i)
                acc[i] = acc[i] + sign * (x[i] - o);
        }
        sums.push_back(std::move(acc));
    }
    return sums;
}

// Channels are numbered from 1, and a minus sign marks subtraction. List 0 is 1, -2, 3, ..., -8
// and list 1 is 9, -10, ..., -16, matching the channels k = 8s + j used in math_plain_sum.
std::vector<std::vector<int>> math_sum_lists()
{
    std::vector<std::vector<int>> lists(8);
    for (int s = 0; s < 8; ++s)
        for (int j = 0; j < 8; ++j)
            lists[s].push_back((j % 2 ? -1 : 1) * (8 * s + j + 1));
    return lists;
}

// Root mean square of the raw samples, offsets included, with the squares summed in double.
std::vector<float> math_plain_rms(const Math_Raw& raw)
{
    std::vector<float> out;
    for (const std::vector<float>& x : raw.x) {
        double squares = 0.0;
        for (const float& v : x)
            squares += static_cast<double>(v) * v;
        out.push_back(static_cast<float>(std::sqrt(squares / static_cast<double>(x.size()))));
    }
    return out;
}

template <class F>
float math_time(F f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return ms_since(start);
}

// Reads the "ratio" counter that in_turns filled under that name.
void math_ratio_check(benchmark::State& state, const double& limit)
{
    state.counters["within_limit"] = state.counters["ratio"] <= limit ? 1 : 0;
}

void BM_MathInvertAgainstPlainLoop(benchmark::State& state)
{
    const TVX_ACQ_Data block = math_bench_block();
    std::vector<unsigned> all(math_channels);
    for (unsigned c = 0; c < math_channels; ++c)
        all[c] = c;
    // Setting b.data() back to block undoes what the construction pass did to the data. Invert
    // then runs once on a fresh copy, and its result is compared with the plain loop on another
    // copy.
    Math_Bench b(block, {"[1_invert]", "channels=1"});
    Math_Raw raw = math_raw(block);
    b.data() = block;
    b.core.invert(all);
    Math_Raw once = math_raw(block);
    math_plain_invert(once);
    if (!b.ok() || math_mismatches(b.data(), 0, once.x) != 0) {
        state.SkipWithError("invert differs from the plain loop");
        return;
    }
    // Neither side resets its data between turns: two reflections return the original values, so
    // both keep working on the same values.
    in_turns(state, {"math_ms", "plain_ms", "ratio"},
             [&] { return math_time([&] { b.core.invert(all); benchmark::DoNotOptimize(b.data()); }); },
             [&] { return math_time([&] { math_plain_invert(raw); benchmark::DoNotOptimize(raw); }); });
    math_ratio_check(state, 2.0);
}
BENCHMARK(BM_MathInvertAgainstPlainLoop)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_MathMultiplyAgainstPlainLoop(benchmark::State& state)
{
    const TVX_ACQ_Data block = math_bench_block();
    // -1 keeps the values where they are over any number of runs.
    std::map<unsigned, float> factors;
    for (unsigned c = 0; c < math_channels; ++c)
        factors[c] = -1.0f;
    // Reset to the original block before a single multiply, whose result is compared with the
    // plain loop.
    Math_Bench b(block, {"[1_multiply]", "ch1_factor=1", "remove_offset=false"});
    Math_Raw raw = math_raw(block);
    b.data() = block;
    b.core.multiply(factors, false);
    Math_Raw once = math_raw(block);
    math_plain_multiply(once, -1.0f);
    if (!b.ok() || math_mismatches(b.data(), 0, once.x) != 0) {
        state.SkipWithError("multiply differs from the plain loop");
        return;
    }
    in_turns(state, {"math_ms", "plain_ms", "ratio"},
             [&] { return math_time([&] { b.core.multiply(factors, false); benchmark::DoNotOptimize(b.data()); }); },
             [&] { return math_time([&] { math_plain_multiply(raw, -1.0f); benchmark::DoNotOptimize(raw); }); });
    math_ratio_check(state, 2.0);
}
BENCHMARK(BM_MathMultiplyAgainstPlainLoop)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_MathSumAgainstPlainLoop(benchmark::State& state)
{
    const TVX_ACQ_Data block = math_bench_block();
    const std::vector<std::vector<int>> lists = math_sum_lists();
    // The sums are checked from channel math_channels onward, after the 64 original channels.
    Math_Bench b(block, {"[1_sum]", "sum1=1"});
    const Math_Raw raw = math_raw(block);
    b.data() = block;
    b.core.sum(lists, true, false);
    if (!b.ok() || math_mismatches(b.data(), math_channels, math_plain_sum(raw)) != 0) {
        state.SkipWithError("sum differs from the plain loop");
        return;
    }
    in_turns(state, {"math_ms", "plain_ms", "ratio"},
             [&] {
                 // Back to the 64 channels, outside the time.
                 b.data() = block;
                 return math_time([&] { b.core.sum(lists, true, false); benchmark::DoNotOptimize(b.data()); });
             },
             [&] {
                 return math_time([&] {
                     auto sums = math_plain_sum(raw);
                     benchmark::DoNotOptimize(sums);
                 });
             });
    math_ratio_check(state, 2.0);
}
BENCHMARK(BM_MathSumAgainstPlainLoop)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_MathRmsAgainstSumOfSquares(benchmark::State& state)
{
    const TVX_ACQ_Data block = math_bench_block();
    Math_Bench b(block, {"[1_rms]", "enabled=true"});
    const Math_Raw raw = math_raw(block);
    // The expected text is a tab and 64, then a tab and each plain RMS as an ostringstream formats
    // it. The core's single appended line must contain this text.
    std::string want = "\t64";
    for (const float& v : math_plain_rms(raw)) {
        std::ostringstream text;
        text << "\t" << v;
        want += text.str();
    }
    const auto& lines = (*b.unit)["append_lines"];
    const auto* line = lines.size() == 1 ? dynamic_cast<const TVX_TXT*>(lines.front()) : nullptr;
    if (!b.ok() || !line || line->lines().size() != 1 || line->lines()[0].find(want) == std::string::npos) {
        state.SkipWithError("rms differs from the plain sum of squares");
        return;
    }
    in_turns(state, {"math_ms", "plain_ms", "ratio"},
             [&] {
                 // Before each timed rms, outside the measured time, the previous appended lines
                 // are deleted, so they do not pile up on the unit.
                 b.unit->delete_objects("append_lines");
                 return math_time([&] { b.core.rms(); });
             },
             [&] {
                 return math_time([&] {
                     auto values = math_plain_rms(raw);
                     benchmark::DoNotOptimize(values);
                 });
             });
    // The RMS limit is 1.5 times the plain loop's time, tighter than the 2 times for the other
    // operations.
    math_ratio_check(state, 1.5);
}
BENCHMARK(BM_MathRmsAgainstSumOfSquares)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace
