// Acquired-data blocks: marshalling 32 channels of a million samples beside a
// memcpy of the same bytes, and the linear operations on such a block.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "tvx/signals/tvx_acq_data.h"
#include "tvx/objects/tvx_marshal_demarshal.h"

namespace {

constexpr size_t n_channels = 32;
constexpr uint32_t n_samples = 1000000;
constexpr int64_t block_bytes = int64_t(n_channels) * n_samples * sizeof(float);

TVX_ACQ_Data make_block()
{
    TVX_ACQ_Data b(512, n_channels, 2, n_samples, 1);
    std::vector<float> v(n_samples);
    for (size_t c = 0; c < n_channels; ++c) {
        for (uint32_t i = 0; i < n_samples; ++i)
            v[i] = static_cast<float>((i * 7 + c) % 1000) * 0.01f;
        b.analogue_channel(c).v(v);
        b.analogue_channel(c).set_offset(0, 0.5f);
    }
    for (size_t d = 0; d < 2; ++d)
        for (uint32_t i = 0; i < n_samples; i += 5000)
            b.digital_channel(d).intervals().insert(Intrvl<float>(float(i), float(i + 100)));
    return b;
}

const TVX_ACQ_Data& block()
{
    static const TVX_ACQ_Data b = make_block();
    return b;
}

void BM_MemcpyBlockBytes(benchmark::State& state)
{
    std::vector<float> src(n_channels * n_samples, 1.5f), dst(n_channels * n_samples);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), size_t(block_bytes));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * block_bytes);
}
BENCHMARK(BM_MemcpyBlockBytes)->Unit(benchmark::kMillisecond);

// The same bytes channel by channel into one buffer at the offsets a stream
// gives them: each channel's samples start 4-byte aligned only, as the
// format places them, which the copy routines pay for.
void BM_MemcpyChannelsAsLaidOut(benchmark::State& state)
{
    const std::vector<std::vector<float>> src(n_channels, std::vector<float>(n_samples, 1.5f));
    std::vector<char> dst(size_t(block_bytes) + 64 * n_channels);
    for (auto _ : state) {
        char* p = dst.data();
        for (const std::vector<float>& channel : src) {
            p += 12;  // frame length, sample count and a little more, as in a stream
            std::memcpy(p, channel.data(), n_samples * sizeof(float));
            p += n_samples * sizeof(float);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * block_bytes);
}
BENCHMARK(BM_MemcpyChannelsAsLaidOut)->Unit(benchmark::kMillisecond);

void BM_MarshalBlock(benchmark::State& state)
{
    const TVX_ACQ_Data& b = block();
    TVX_OutputCDR out(size_t(block_bytes) + (1 << 20));
    for (auto _ : state) {
        out.reset();  // keeps the buffer, as a memcpy into an existing one
        b.marshal_framed(out);
        benchmark::DoNotOptimize(out.total_length());
    }
    state.SetBytesProcessed(state.iterations() * block_bytes);
}
BENCHMARK(BM_MarshalBlock)->Unit(benchmark::kMillisecond);

void BM_DemarshalBlock(benchmark::State& state)
{
    TVX_OutputCDR out(size_t(block_bytes) + (1 << 20));
    block().marshal_framed(out);
    TVX_InputCDR in(out);
    const ACE_InputCDR pristine(in);
    TVX_ACQ_Data dst;
    for (auto _ : state) {
        ACE_InputCDR copy(pristine);  // shares the data block: no byte copy
        dst.demarshal_framed(copy, TVX_MARSHAL_VERSION, false);
        benchmark::DoNotOptimize(dst.samples());
    }
    state.SetBytesProcessed(state.iterations() * block_bytes);
}
BENCHMARK(BM_DemarshalBlock)->Unit(benchmark::kMillisecond);

void BM_AppendAcrossGap(benchmark::State& state)
{
    const TVX_ACQ_Data& b = block();
    for (auto _ : state) {
        TVX_ACQ_Data joined(b);
        joined.append(b, 100);
        benchmark::DoNotOptimize(joined.samples());
    }
    // Copying the block and appending the other: two block sizes written.
    state.SetBytesProcessed(state.iterations() * 2 * block_bytes);
}
BENCHMARK(BM_AppendAcrossGap)->Unit(benchmark::kMillisecond);

void BM_SliceHalf(benchmark::State& state)
{
    const TVX_ACQ_Data& b = block();
    for (auto _ : state) {
        TVX_ACQ_Data s = b.slice(n_samples / 4, n_samples / 4 * 3 - 1);
        benchmark::DoNotOptimize(s.samples());
    }
    state.SetBytesProcessed(state.iterations() * block_bytes / 2);
}
BENCHMARK(BM_SliceHalf)->Unit(benchmark::kMillisecond);

void BM_DownsampleBy8(benchmark::State& state)
{
    const TVX_ACQ_Data& b = block();
    for (auto _ : state) {
        TVX_ACQ_Data d = b.downsample(8);
        benchmark::DoNotOptimize(d.samples());
    }
    state.SetBytesProcessed(state.iterations() * block_bytes);
}
BENCHMARK(BM_DownsampleBy8)->Unit(benchmark::kMillisecond);

// One pass for the first statistic after a change; the next two are cached.
void BM_StatisticsAfterAChange(benchmark::State& state)
{
    TVX_ACQ_Analogue_Data c = block().analogue_channel(0);
    for (auto _ : state) {
        c[0] = 1.0f;
        benchmark::DoNotOptimize(c.avg(true) + c.max(true) + c.min(true));
    }
    state.SetBytesProcessed(state.iterations() * int64_t(n_samples * sizeof(float)));
}
BENCHMARK(BM_StatisticsAfterAChange)->Unit(benchmark::kMicrosecond);

}  // namespace
