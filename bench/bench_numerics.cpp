// Speed of the numeric routines the weighing, calibration and speed cores
// stand on: the FFTs at 2^10, 2^16 and 2^20 points, correlation at 2^17,
// the SVD of a 20,000 x 12 least-squares matrix and a 10-parameter Powell fit.
//
// For scale, the same transforms by FFTW (single precision, FFTW_MEASURE
// plans, out of place) when libfftw3f.so.3 can be loaded at run time; the
// library is not linked and these rows are skipped without it.  Every FFT
// row, ours and FFTW's, copies a fresh input before each transform.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "math/FFT.h"
#include "math/Powell.h"
#include "math/SVD.h"

#include "fftw_loader.h"

namespace {

std::vector<float> random_signal(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (auto& x : v)
        x = dist(rng);
    return v;
}

// The same seed always gives the same values, so a rerun transforms identical data. The FFTW rows
// use the same seeds as ours (1 for complex, 2 for real), so both sides work on one input.
void BM_ComplexFft(benchmark::State& state)
{
    // nn counts complex points, stored as interleaved real and imaginary floats; for 1 << 10
    // points the buffer holds 2048 floats.
    const auto nn = static_cast<unsigned>(state.range(0));
    const std::vector<float> input = random_signal(2 * std::size_t(nn), 1);
    std::vector<float> data(input.size());
    for (auto _ : state) {
        // The copy is inside the timed loop so that each transform starts from the original input,
        // not from what the last call left in data. Its cost is part of every FFT row, ours and
        // FFTW's alike.
        std::memcpy(data.data(), input.data(), input.size() * sizeof(float));
        complex_fft(data, nn, 1);
        benchmark::DoNotOptimize(data.data());
    }
    // Items are points, so the items-per-second figure is points transformed per second.
    state.SetItemsProcessed(state.iterations() * nn);
}
BENCHMARK(BM_ComplexFft)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

void BM_RealFft(benchmark::State& state)
{
    // Unlike the complex row, n real samples take just n floats.
    const auto n = static_cast<unsigned>(state.range(0));
    const std::vector<float> input = random_signal(n, 2);
    std::vector<float> data(input.size());
    for (auto _ : state) {
        std::memcpy(data.data(), input.data(), input.size() * sizeof(float));
        real_fft(data, n, 1);
        benchmark::DoNotOptimize(data.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_RealFft)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

void BM_FftwComplex(benchmark::State& state)
{
    const Fftw* fftw = Fftw::get();
    // Fftw::get gives null when the library cannot be loaded; the row is then reported as skipped
    // and no plan is made.
    if (!fftw) {
        state.SkipWithError("libfftw3f.so.3 not available");
        return;
    }
    const auto nn = static_cast<std::size_t>(state.range(0));
    const std::vector<float> input = random_signal(2 * nn, 1);
    std::vector<float> in(2 * nn), out(2 * nn);
    // The casts view each pair of floats as one complex value laid out as float[2], the form
    // FFTW's single-precision complex type takes.
    auto* cin = reinterpret_cast<float (*)[2]>(in.data());
    auto* cout = reinterpret_cast<float (*)[2]>(out.data());
    // FFTW_MEASURE planning runs trial transforms and may overwrite both arrays. That is why the
    // plan is made before the loop and the input is copied in afresh on every iteration. The
    // planning time also stays out of the measurement.
    Fftw::Plan plan = fftw->plan_dft_1d(static_cast<int>(nn), cin, cout, Fftw::kForward, Fftw::kMeasure);
    for (auto _ : state) {
        std::memcpy(in.data(), input.data(), input.size() * sizeof(float));
        fftw->execute(plan);
        benchmark::DoNotOptimize(out.data());
    }
    fftw->destroy_plan(plan);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(nn));
}
BENCHMARK(BM_FftwComplex)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

void BM_FftwReal(benchmark::State& state)
{
    const Fftw* fftw = Fftw::get();
    if (!fftw) {
        state.SkipWithError("libfftw3f.so.3 not available");
        return;
    }
    const auto n = static_cast<std::size_t>(state.range(0));
    const std::vector<float> input = random_signal(n, 2);
    // A real-to-complex transform of even length n gives n/2 + 1 complex values, that is n + 2
    // floats; for 1024 samples, 513 values in 1026 floats.
    std::vector<float> in(n), out(n + 2);
    Fftw::Plan plan = fftw->plan_dft_r2c_1d(static_cast<int>(n), in.data(),
                                            reinterpret_cast<float (*)[2]>(out.data()), Fftw::kMeasure);
    for (auto _ : state) {
        std::memcpy(in.data(), input.data(), input.size() * sizeof(float));
        fftw->execute(plan);
        benchmark::DoNotOptimize(out.data());
    }
    fftw->destroy_plan(plan);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}
BENCHMARK(BM_FftwReal)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

void BM_Correlate(benchmark::State& state)
{
    const unsigned n = 1u << 17;
    const std::vector<float> a = random_signal(n, 3), b = random_signal(n, 4);
    // ans is given twice the signal length in floats.
    std::vector<float> ans(2 * std::size_t(n));
    for (auto _ : state) {
        correlate(a, b, n, ans);
        benchmark::DoNotOptimize(ans.data());
    }
}
BENCHMARK(BM_Correlate)->Unit(benchmark::kMicrosecond);

void BM_MaxCorrelationLag(benchmark::State& state)
{
    const std::size_t n = std::size_t(1) << 17;
    const std::vector<float> a = random_signal(n, 5);
    std::vector<float> b(n, 0.0f);
    // b is a delayed by 250 samples, with its first 250 samples left at zero, so the two signals
    // have a known best lag.
    for (std::size_t k = 250; k < n; ++k)
        b[k] = a[k - 250];
    for (auto _ : state)
        benchmark::DoNotOptimize(max_correlation_lag(a, b));
}
BENCHMARK(BM_MaxCorrelationLag)->Unit(benchmark::kMicrosecond);

void BM_Svdcmp(benchmark::State& state)
{
    const int m = 20000, n = 12;
    std::mt19937 rng(6);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<std::vector<float> > a(m, std::vector<float>(n));
    for (auto& row : a)
        for (auto& v : row)
            v = dist(rng);
    std::vector<float> w(n);
    std::vector<std::vector<float> > v(n, std::vector<float>(n));
    std::vector<std::vector<float> > u;
    for (auto _ : state) {
        // Copying the 20,000 x 12 matrix back into u is kept out of the timing: every
        // decomposition starts from the same matrix, but only svdcmp is measured.
        state.PauseTiming();
        u = a;
        state.ResumeTiming();
        benchmark::DoNotOptimize(svdcmp(u, m, n, w, v));
    }
}
BENCHMARK(BM_Svdcmp)->Unit(benchmark::kMillisecond);

// Ten axle loads fitted to a 600-sample bridge signal: the sum of the loads
// times a triangular influence line, each shifted by its axle's delay.
struct AxleFit {
    std::vector<float> signal;
    std::vector<int> delay;
    long calls = 0;

    // Zero outside [0, 120). Rises linearly to 1 at t = 40, then falls back to 0 at t = 120; for
    // example t = 20 gives 0.5 and t = 80 gives 0.5.
    static double influence(int t) { return t < 0 || t >= 120 ? 0.0 : (t < 40 ? t / 40.0 : (120 - t) / 80.0); }

    // delay needs at least as many entries as loads. For example, at t = 40 an axle with delay 0
    // adds its full load, and one with delay 12 adds 28/40 of its load.
    double model(const std::vector<float>& loads, std::size_t t) const
    {
        double s = 0;
        for (std::size_t i = 0; i < loads.size(); ++i)
            s += loads[i] * influence(static_cast<int>(t) - delay[i]);
        return s;
    }
    // This is the objective Powell minimises: the sum of squared residuals over all 600 samples.
    // The int argument is ignored, and calls counts every evaluation.
    double funcs(const std::vector<float>& loads, const int&)
    {
        ++calls;
        double misfit = 0;
        for (std::size_t t = 0; t < signal.size(); ++t) {
            const double d = signal[t] - model(loads, t);
            misfit += d * d;
        }
        return misfit;
    }
};

void BM_PowellTenParameters(benchmark::State& state)
{
    AxleFit fit;
    // The first five delays lie within one 120-sample influence line, so those loads overlap in
    // the signal and their fits are coupled.
    fit.delay = {0, 12, 30, 42, 54, 150, 163, 176, 300, 313};
    const std::vector<float> truth = {60, 95, 80, 80, 80, 70, 100, 100, 55, 90};
    fit.signal.resize(600);
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, 0.5);
    for (std::size_t t = 0; t < fit.signal.size(); ++t)
        fit.signal[t] = static_cast<float>(fit.model(truth, t) + noise(rng));
    std::vector<std::vector<float> > xi(10, std::vector<float>(10, 0.0f));
    // The initial directions are the ten coordinate axes, each with length 10.
    for (std::size_t i = 0; i < 10; ++i)
        xi[i][i] = 10.0f;
    Powell<AxleFit> minimiser;
    int iterations = 0;
    for (auto _ : state) {
        // p is reset every iteration, so each fit starts from the same guess of 50 for every load.
        std::vector<float> p(10, 50.0f);
        float fret = 0.0f;
        minimiser.powell(&fit, p, xi, 1e-6f, 2e-4f, iterations, fret, false);
        benchmark::DoNotOptimize(p.data());
    }
    // This shows the value powell left in iterations after the last run.
    state.counters["iterations"] = iterations;
    // calls is never reset, so it sums over all benchmark iterations; dividing by the iteration
    // count gives the average per fit.
    state.counters["calls/fit"] = static_cast<double>(fit.calls) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PowellTenParameters)->Unit(benchmark::kMillisecond);

}  // namespace
