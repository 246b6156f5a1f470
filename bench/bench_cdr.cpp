// Marshalling speed of large sample vectors beside a plain memcpy of the same
// bytes, and the cost of keying a million vehicles by (time, lane).
#include <benchmark/benchmark.h>

#include <cstring>
#include <set>
#include <vector>

#include "tvx/objects/tvx_marshal_demarshal.h"

namespace {

// Ten million elements, so 40 MB for each 4-byte vector: memcpy, marshalling and demarshalling all
// move the same bytes.
constexpr size_t n_floats = 10000000;

void BM_MemcpyFloats(benchmark::State& state)
{
    std::vector<float> src(n_floats, 1.5f), dst(n_floats);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), n_floats * sizeof(float));
        // The clobber makes the copied bytes count as used, so the copy cannot be dropped from the
        // loop.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(n_floats * sizeof(float)));
}
BENCHMARK(BM_MemcpyFloats)->Unit(benchmark::kMillisecond);

void BM_MarshalFloats(benchmark::State& state)
{
    const std::vector<float> src(n_floats, 1.5f);
    // The output is sized once, outside the timed loop, with 64 bytes beyond the payload.
    TVX_OutputCDR out(n_floats * sizeof(float) + 64);
    for (auto _ : state) {
        out.reset();  // keeps the buffer, as a memcpy into an existing one
        marshal(out, src);
        benchmark::DoNotOptimize(out.total_length());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(n_floats * sizeof(float)));
}
BENCHMARK(BM_MarshalFloats)->Unit(benchmark::kMillisecond);

void BM_DemarshalFloats(benchmark::State& state)
{
    const std::vector<float> src(n_floats, 1.5f);
    TVX_OutputCDR out(n_floats * sizeof(float) + 64);
    marshal(out, src);
    TVX_InputCDR in(out);
    // Reading advances an input stream. Each round therefore starts from a copy of this untouched
    // stream, so every round reads the whole vector from its start.
    const ACE_InputCDR pristine(in);
    std::vector<float> dst;
    for (auto _ : state) {
        ACE_InputCDR copy(pristine);  // shares the data block: no byte copy
        demarshal(copy, dst);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(n_floats * sizeof(float)));
}
BENCHMARK(BM_DemarshalFloats)->Unit(benchmark::kMillisecond);

void BM_MarshalULongs(benchmark::State& state)
{
    // This uses the same element count and the same 4 bytes per element as the float case, so the
    // two marshalling times compare directly.
    const std::vector<uint32_t> src(n_floats, 7u);
    TVX_OutputCDR out(n_floats * sizeof(uint32_t) + 64);
    for (auto _ : state) {
        out.reset();
        marshal(out, src);
        benchmark::DoNotOptimize(out.total_length());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(n_floats * sizeof(uint32_t)));
}
BENCHMARK(BM_MarshalULongs)->Unit(benchmark::kMillisecond);

void BM_TimestampLaneSet(benchmark::State& state)
{
    for (auto _ : state) {
        // The set is built anew in each round, so every insertion, including its node allocation,
        // is timed.
        std::set<std::pair<Timestamp, uint32_t>> keys;
        for (int32_t i = 0; i < 1000000; ++i)
            keys.emplace(Timestamp(1274103907 + i / 4, (i % 1000) * 1000), uint32_t(i % 4));
        benchmark::DoNotOptimize(keys.size());
    }
    state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_TimestampLaneSet)->Unit(benchmark::kMillisecond);

}  // namespace
