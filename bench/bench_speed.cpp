// The speed core's two heavy steps against references of the same run:
// - the correlation of two signals of 32,768 samples against one real_fft of
//   that length (goal: at most 3.5 times one transform);
// - the moving median over 131,072 samples with half-widths of 1, 25, 256
//   and 1000 against a plain pass over the samples (goal: time grows with
//   log w, not with w).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "math/FFT.h"
#include "utils/vectorutils.h"

namespace {

using Clock = std::chrono::steady_clock;

// A signal with a slow wave, bumps and a little pseudo-random noise.
std::vector<float> speed_bench_signal(const size_t n, const unsigned seed)
{
    std::vector<float> s(n);
    uint32_t state = seed;
    for (size_t i = 0; i < n; ++i) {
        state = state * 1664525u + 1013904223u;
        const double t = static_cast<double>(i);
        s[i] = static_cast<float>(std::sin(t * 0.001) + std::exp(-std::pow(std::fmod(t, 5000.0) - 2500.0, 2) / 2e4) +
                                  1e-3 * static_cast<double>(state >> 16) / 65536.0);
    }
    return s;
}

template <typename F>
double speed_bench_seconds(F f, int rounds)
{
    double best = 1e30;
    for (int r = 0; r < rounds; ++r) {
        const auto t0 = Clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best;
}

constexpr unsigned correlation_n = 32768;
constexpr size_t median_n = 131072;

double one_real_fft()
{
    static const std::vector<float> x = speed_bench_signal(correlation_n, 1);
    std::vector<float> y(x);
    real_fft(y, correlation_n, 1);
    benchmark::DoNotOptimize(y.data());
    return y[0];
}

double plain_pass()
{
    static const std::vector<float> x = speed_bench_signal(median_n, 3);
    float sum = 0.0f;
    for (const float& v : x)
        sum += v;
    benchmark::DoNotOptimize(sum);
    return sum;
}

void BM_RealFft32768(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(one_real_fft());
}
BENCHMARK(BM_RealFft32768)->Unit(benchmark::kMicrosecond);

void BM_Correlate32768(benchmark::State& state)
{
    const std::vector<float> a = speed_bench_signal(correlation_n, 1);
    std::vector<float> b(correlation_n);
    for (unsigned i = 0; i < correlation_n; ++i)
        b[i] = a[(i + correlation_n - 50) % correlation_n];
    const double fft = speed_bench_seconds(one_real_fft, 20);
    std::vector<float> c(2 * correlation_n);
    double total = 0.0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        correlate(b, a, correlation_n, c);
        total += std::chrono::duration<double>(Clock::now() - t0).count();
        benchmark::DoNotOptimize(c.data());
    }
    state.counters["x_real_fft"] = total / static_cast<double>(state.iterations()) / fft;
}
BENCHMARK(BM_Correlate32768)->Unit(benchmark::kMicrosecond);

void BM_PlainPass131072(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(plain_pass());
}
BENCHMARK(BM_PlainPass131072)->Unit(benchmark::kMicrosecond);

void BM_MovingMedian131072(benchmark::State& state)
{
    const std::vector<float> x = speed_bench_signal(median_n, 3);
    const int w = static_cast<int>(state.range(0));
    const double plain = speed_bench_seconds(plain_pass, 20);
    double total = 0.0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const std::vector<float> m = vu::moving_median(x, w);
        total += std::chrono::duration<double>(Clock::now() - t0).count();
        benchmark::DoNotOptimize(m.data());
    }
    const double each = total / static_cast<double>(state.iterations());
    state.counters["x_plain_pass"] = each / plain;
    // Per sample and per log2 of the window: flat when the cost grows with log w.
    state.counters["ns_per_sample_log2w"] =
        each * 1e9 / static_cast<double>(median_n) / std::log2(2.0 * static_cast<double>(w) + 1.0);
}
BENCHMARK(BM_MovingMedian131072)->Arg(1)->Arg(25)->Arg(256)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
