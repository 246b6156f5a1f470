// The FFT form's setSignal plus redraw of a 300,000-sample channel sum
// (three signal graphs through the per-pixel reduction, the spectrum to
// 20 Hz), beside the two forward transforms alone in the same run: the form
// should cost at most twice the transforms.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "frames/tolvex_f_fft_filter.h"
#include "ui_bench_app.h"

#include <QCoreApplication>

namespace {

constexpr std::uint32_t kRate = 512;

std::vector<float> makeSum(std::size_t n)
{
    std::vector<float> s(n);
    BenchNoise noise(12345u);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / kRate;
        s[i] = static_cast<float>(3 * std::sin(2 * M_PI * 2.5 * t) + std::sin(2 * M_PI * 11 * t) +
                                  static_cast<double>(noise.next()));
    }
    return s;
}

TframeFFTFilter& form()
{
    static TframeFFTFilter* f = [] {
        return newShownWidget<TframeFFTFilter>(900, 500);
    }();
    return *f;
}

void BM_TwoTransforms(benchmark::State& state)
{
    const std::vector<float> s = makeSum(static_cast<std::size_t>(state.range(0)));
    TVX_FFT_Filter filter;
    TVX_FFT_Filter spectrum;
    for (auto _ : state) {
        filter.fft(s, kRate, 0.0f, 0, 0);
        spectrum.fft(s, kRate, 0.0f, 0, 1);
        benchmark::DoNotOptimize(filter.coefficients().data());
        benchmark::DoNotOptimize(spectrum.coefficients().data());
    }
}
BENCHMARK(BM_TwoTransforms)->Arg(30000)->Arg(100000)->Arg(300000)->Unit(benchmark::kMillisecond);

// The form's three transforms alone (spectrum, filter, inverse after a low
// pass): the floor under setSignal + redraw, before anything is drawn.
void BM_ThreeTransforms(benchmark::State& state)
{
    const std::vector<float> s = makeSum(static_cast<std::size_t>(state.range(0)));
    TVX_FFT_Filter filter;
    TVX_FFT_Filter spectrum;
    std::vector<float> back;
    for (auto _ : state) {
        spectrum.fft(s, kRate, 0.0f, 0, 1);
        filter.fft(s, kRate, 0.0f, 0, 0);
        filter.low_pass(5.0f, 0.0f, 0.0f);
        back = filter.ifft_in_place();
        benchmark::DoNotOptimize(back.data());
        benchmark::DoNotOptimize(spectrum.coefficients().data());
    }
}
BENCHMARK(BM_ThreeTransforms)->Arg(300000)->Unit(benchmark::kMillisecond);

void BM_SetSignalAndRedraw(benchmark::State& state)
{
    const std::vector<float> s = makeSum(static_cast<std::size_t>(state.range(0)));
    TframeFFTFilter& f = form();
    f.edtLPF->setText("5");
    for (auto _ : state) {
        f.setSignal(s, kRate);
        f.redraw();
    }
    if (f.filtered.size() != s.size())
        state.SkipWithError("nothing filtered");
}
BENCHMARK(BM_SetSignalAndRedraw)->Arg(30000)->Arg(100000)->Arg(300000)->Unit(benchmark::kMillisecond);

// Its two halves, to show where the time goes.
void BM_SetSignalOnly(benchmark::State& state)
{
    const std::vector<float> s = makeSum(static_cast<std::size_t>(state.range(0)));
    TframeFFTFilter& f = form();
    for (auto _ : state)
        f.setSignal(s, kRate);
}
BENCHMARK(BM_SetSignalOnly)->Arg(30000)->Arg(300000)->Unit(benchmark::kMillisecond);

void BM_RedrawOnly(benchmark::State& state)
{
    const std::vector<float> s = makeSum(static_cast<std::size_t>(state.range(0)));
    TframeFFTFilter& f = form();
    f.setSignal(s, kRate);
    for (auto _ : state)
        f.redraw();
}
BENCHMARK(BM_RedrawOnly)->Arg(30000)->Arg(300000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
