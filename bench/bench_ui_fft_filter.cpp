// The FFT form's setSignal plus redraw of a 300,000-sample channel sum
// (three signal graphs through the per-pixel reduction, the spectrum to
// 20 Hz), beside the two forward transforms alone in the same run: the form
// should cost at most twice the transforms.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <vector>

#include "fft_form.h"

namespace {

void BM_TwoTransforms(benchmark::State& state)
{
    const std::vector<float> s = fftBenchSum(static_cast<std::size_t>(state.range(0)));
    TVX_FFT_Filter filter;
    TVX_FFT_Filter spectrum;
    for (auto _ : state) {
        filter.fft(s, kFftRate, 0.0f, 0, 0);
        spectrum.fft(s, kFftRate, 0.0f, 0, 1);
        benchmark::DoNotOptimize(filter.coefficients().data());
        benchmark::DoNotOptimize(spectrum.coefficients().data());
    }
}
BENCHMARK(BM_TwoTransforms)->Arg(30000)->Arg(100000)->Arg(300000)->Unit(benchmark::kMillisecond);

// The form's three transforms alone (spectrum, filter, inverse after a low
// pass): the floor under setSignal + redraw, before anything is drawn.
void BM_ThreeTransforms(benchmark::State& state)
{
    const std::vector<float> s = fftBenchSum(static_cast<std::size_t>(state.range(0)));
    TVX_FFT_Filter filter;
    TVX_FFT_Filter spectrum;
    std::vector<float> back;
    for (auto _ : state) {
        spectrum.fft(s, kFftRate, 0.0f, 0, 1);
        filter.fft(s, kFftRate, 0.0f, 0, 0);
        filter.low_pass(5.0f, 0.0f, 0.0f);
        back = filter.ifft_in_place();
        benchmark::DoNotOptimize(back.data());
        benchmark::DoNotOptimize(spectrum.coefficients().data());
    }
}
BENCHMARK(BM_ThreeTransforms)->Arg(300000)->Unit(benchmark::kMillisecond);

void BM_SetSignalAndRedraw(benchmark::State& state)
{
    const std::vector<float> s = fftBenchSum(static_cast<std::size_t>(state.range(0)));
    TframeFFTFilter& f = fftBenchForm();
    f.edtLPF->setText("5");
    for (auto _ : state) {
        f.setSignal(s, kFftRate);
        f.redraw();
    }
    if (f.filtered.size() != s.size())
        state.SkipWithError("nothing filtered");
}
BENCHMARK(BM_SetSignalAndRedraw)->Arg(30000)->Arg(100000)->Arg(300000)->Unit(benchmark::kMillisecond);

// Its two halves, to show where the time goes.
void BM_SetSignalOnly(benchmark::State& state)
{
    const std::vector<float> s = fftBenchSum(static_cast<std::size_t>(state.range(0)));
    TframeFFTFilter& f = fftBenchForm();
    for (auto _ : state)
        f.setSignal(s, kFftRate);
}
BENCHMARK(BM_SetSignalOnly)->Arg(30000)->Arg(300000)->Unit(benchmark::kMillisecond);

void BM_RedrawOnly(benchmark::State& state)
{
    const std::vector<float> s = fftBenchSum(static_cast<std::size_t>(state.range(0)));
    TframeFFTFilter& f = fftBenchForm();
    f.setSignal(s, kFftRate);
    for (auto _ : state)
        f.redraw();
}
BENCHMARK(BM_RedrawOnly)->Arg(30000)->Arg(300000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
