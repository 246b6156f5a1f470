// The XY graph's reduced drawing pass over 32 channels of 1,800,000 float
// samples on a 1000-pixel image, fed as the signal view feeds it (x = sample
// index, one run per channel), beside one plain read of the same floats.
// Peak memory of a pass is counted by the allocations made during it.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "components/XYMultiGraph.h"
#include "ui_bench_app.h"

namespace {

std::atomic<std::int64_t> g_live{0};
std::atomic<std::int64_t> g_peak{0};

void counted(void* p)
{
    if (!p)
        throw std::bad_alloc();
    const auto now = g_live += static_cast<std::int64_t>(malloc_usable_size(p));
    std::int64_t peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
}

}  // namespace

void* operator new(std::size_t n)
{
    void* p = std::malloc(n ? n : 1);
    counted(p);
    return p;
}
void operator delete(void* p) noexcept
{
    if (p)
        g_live -= static_cast<std::int64_t>(malloc_usable_size(p));
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    operator delete(p);
}

namespace {

constexpr int kChannels = 32;
constexpr std::size_t kSamples = 1800000;
constexpr int kImageWidth = 1000;


const std::vector<std::vector<float>>& channels()
{
    static const std::vector<std::vector<float>> data = [] {
        std::vector<std::vector<float>> c(kChannels, std::vector<float>(kSamples));
        BenchNoise random(12345u);
        for (int ch = 0; ch < kChannels; ++ch)
            for (std::size_t i = 0; i < kSamples; ++i) {
                const float noise = random.next() - 0.5f;
                c[static_cast<std::size_t>(ch)][i] =
                    std::sin(static_cast<float>(i) * 1e-4f * static_cast<float>(ch + 1)) + noise;
            }
        return c;
    }();
    return data;
}

// One plain read of every float, at the speed of memory: the bit patterns are
// summed as integers, which the compiler vectorises.
void BM_PlainReadOfTheFloats(benchmark::State& state)
{
    const auto& c = channels();
    const auto n = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        std::uint32_t sum = 0;
        for (int ch = 0; ch < kChannels; ++ch) {
            const auto* p = reinterpret_cast<const std::uint32_t*>(c[static_cast<std::size_t>(ch)].data());
            for (std::size_t i = 0; i < n; ++i)
                sum += p[i];
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * kChannels * static_cast<std::int64_t>(n) * 4);
}
BENCHMARK(BM_PlainReadOfTheFloats)->Arg(kSamples)->Unit(benchmark::kMillisecond);

std::unique_ptr<TXYMultiGraph> makeGraph(std::size_t samples)
{
    ensureOffscreenApplication();
    auto g = std::make_unique<TXYMultiGraph>();
    g->SetWidth(kImageWidth + 2);
    g->SetHeight(202);
    g->SetNGraphs(kChannels);
    g->SetReductionType(rtSimple);
    g->SetYMin(-2);
    g->SetYMax(2);
    g->SetXMin(0);
    g->SetXMax(static_cast<double>(samples - 1));
    return g;
}

// Runs passes on a fresh graph; the counter is the most memory the graph
// and its passes held at any time, the input floats not counted.
template <class Pass>
void measurePasses(benchmark::State& state, std::int64_t bytesPerPass, Pass pass)
{
    const auto n = static_cast<std::size_t>(state.range(0));
    const std::int64_t base = g_live.load();
    g_peak = base;
    {
        const auto g = makeGraph(n);
        for (auto _ : state) {
            g->Clear();
            g->BeginUpdate(0, 0);
            pass(*g, n);
            g->EndUpdate();
        }
    }
    state.SetBytesProcessed(state.iterations() * bytesPerPass);
    state.counters["peak_bytes"] = static_cast<double>(g_peak.load() - base);
}

// The signal view's pass: one run a channel, x = sample index.
void BM_ReducedPassByRuns(benchmark::State& state)
{
    const auto& c = channels();
    measurePasses(state, kChannels * state.range(0) * 4, [&](TXYMultiGraph& g, std::size_t n) {
        for (int ch = 0; ch < kChannels; ++ch)
            g.DrawRun(0, 1, c[static_cast<std::size_t>(ch)].data(), n, ch);
    });
}
BENCHMARK(BM_ReducedPassByRuns)
    ->Arg(kSamples / 100)
    ->Arg(kSamples / 10)
    ->Arg(kSamples)
    ->Unit(benchmark::kMillisecond);

// The same pass point by point (every sample stored, binned at the end), for
// one channel: what a caller without the run path pays.
void BM_ReducedPassPointByPointOneChannel(benchmark::State& state)
{
    const auto& y = channels()[0];
    measurePasses(state, state.range(0) * 4, [&](TXYMultiGraph& g, std::size_t n) {
        g.MoveTo(0, y[0], 0);
        for (std::size_t i = 1; i < n; ++i)
            g.LineTo(static_cast<double>(i), y[i], 0);
    });
}
BENCHMARK(BM_ReducedPassPointByPointOneChannel)->Arg(kSamples)->Unit(benchmark::kMillisecond);

}  // namespace
