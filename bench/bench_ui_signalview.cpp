// The signal view's redraw of an event of 32 channels × 1,800,000 samples at
// full width and of a 5120-sample view, and the y zoom over 1000 frames,
// each beside one plain read of the same floats in the same run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "frames/tolvex_f_framexygraph.h"
#include "ui_bench_app.h"

#include <QCoreApplication>

namespace {

// Channel count of every generated event; each byte counter below is this times the samples times
// 4 bytes per float.
constexpr std::size_t kChannels = 32;

// The noise seed and the timestamp both follow `second`, so events made with different seconds
// differ in data and in time.
TVX_Event makeEvent(std::uint32_t samples, std::int32_t second)
{
    return noisyEvent(kChannels, samples, BenchNoise(12345u + static_cast<std::uint32_t>(second)), 0.0f,
                      Timestamp(1700000000 + second, 0));
}

// One view holding the big event, made once.
TframeXYGraph& bigView()
{
    // Built once on first use and never deleted, so all four full-width and 5120 benchmarks share
    // one view and whatever `viewWidth` the last one left.
    static TframeXYGraph* view = [] {
        auto* v = newShownWidget<TframeXYGraph>(1200, 400);
        TVX_Event e = makeEvent(1800000, 0);
        v->addData(e, false);
        return v;
    }();
    return *view;
}

// Reads `n` samples from `first` on each channel; `first + n` must not pass the channel's sample
// count.
std::uint32_t plainRead(const TVX_ACQ_Data& d, std::size_t first, std::size_t n)
{
    std::uint32_t sum = 0;
    for (std::size_t c = 0; c < d.analogue_count(); ++c) {
        // The floats' bits are summed as unsigned integers, which wrap on overflow, so the sum is
        // only a result to hand to `DoNotOptimize`.
        const auto* p = reinterpret_cast<const std::uint32_t*>(d.analogue_channel(c).values().data()) + first;
        for (std::size_t i = 0; i < n; ++i)
            sum += p[i];
    }
    return sum;
}

void BM_PlainReadFullWidth(benchmark::State& state)
{
    const TVX_ACQ_Data& d = *bigView().shownData;
    for (auto _ : state)
        benchmark::DoNotOptimize(plainRead(d, 0, d.samples()));
    // With 1,800,000 samples: 32 × 1,800,000 × 4 = 230,400,000 bytes per iteration.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kChannels * d.samples() * 4));
}
BENCHMARK(BM_PlainReadFullWidth)->Unit(benchmark::kMillisecond);

void BM_RedrawFullWidth(benchmark::State& state)
{
    TframeXYGraph& v = bigView();
    // Each redraw benchmark sets its own width and scroll position before timing, so results do
    // not depend on which of them ran before.
    v.viewWidth = v.shownData->samples();
    v.updateScrollBars(false, 0);
    for (auto _ : state)
        v.redraw();
    state.SetBytesProcessed(state.iterations() *
                            static_cast<std::int64_t>(kChannels * v.shownData->samples() * 4));
    state.counters["image_width"] = v.XY->ImageWidth();
}
BENCHMARK(BM_RedrawFullWidth)->Unit(benchmark::kMillisecond);

void BM_PlainRead5120(benchmark::State& state)
{
    const TVX_ACQ_Data& d = *bigView().shownData;
    for (auto _ : state)
        benchmark::DoNotOptimize(plainRead(d, 900000, 5120));
    // 32 × 5120 × 4 = 655,360 bytes per iteration.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kChannels * 5120 * 4));
}
BENCHMARK(BM_PlainRead5120)->Unit(benchmark::kMicrosecond);

void BM_Redraw5120(benchmark::State& state)
{
    TframeXYGraph& v = bigView();
    v.viewWidth = 5120;
    // The same 900000 that BM_PlainRead5120 starts its read from.
    v.updateScrollBars(false, 900000);
    for (auto _ : state)
        v.redraw();
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kChannels * 5120 * 4));
}
BENCHMARK(BM_Redraw5120)->Unit(benchmark::kMicrosecond);

// 1000 frames of 32 channels × 512 samples.
TframeXYGraph& manyFrames()
{
    static TframeXYGraph* view = [] {
        ensureOffscreenApplication();
        auto* v = new TframeXYGraph;
        for (int f = 0; f < 1000; ++f) {
            // Seconds 0, 2, …, 1998 give each of the 1000 frames its own noise and a timestamp two
            // seconds after the previous one.
            TVX_Event e = makeEvent(512, f * 2);
            v->addData(e, false);
        }
        return v;
    }();
    return *view;
}

void BM_PlainReadOf1000Frames(benchmark::State& state)
{
    TframeXYGraph& v = manyFrames();
    for (auto _ : state)
        for (const auto& f : v.frames)
            benchmark::DoNotOptimize(plainRead(f.first->acq_data, 0, f.first->acq_data.samples()));
    // 1000 × 32 × 512 × 4 = 65,536,000 bytes, the same count the zoom reports, so the two
    // throughputs compare directly.
    state.SetBytesProcessed(state.iterations() * 1000 * static_cast<std::int64_t>(kChannels * 512 * 4));
}
BENCHMARK(BM_PlainReadOf1000Frames)->Unit(benchmark::kMillisecond);

void BM_ZoomYToDataOver1000Frames(benchmark::State& state)
{
    TframeXYGraph& v = manyFrames();
    for (auto _ : state)
        v.zoomYToData(true, false, true);
    state.SetBytesProcessed(state.iterations() * 1000 * static_cast<std::int64_t>(kChannels * 512 * 4));
}
BENCHMARK(BM_ZoomYToDataOver1000Frames)->Unit(benchmark::kMillisecond);

}  // namespace
