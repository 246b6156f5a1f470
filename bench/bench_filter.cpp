// Low-pass filtering one long channel through its FFT, and accumulating the
// spectra of an event's channels.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "tvx/signals/tvx_fft_filter.h"
#include "tvx/signals/tvx_spectrum.h"

namespace {

// A sine stepping 0.01 rad per sample plus Gaussian noise of standard deviation 0.1 from a seeded
// mt19937, so each seed gives the same data every run.
std::vector<float> channel(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = std::sin(0.01f * static_cast<float>(i)) + noise(rng);
    return v;
}

// Builds a new filter each iteration, so construction, the forward transform, the low pass and the
// inverse all count. Items are the 100,000 samples.
void BM_LowPass100k(benchmark::State& state)
{
    const auto data = channel(100000, 1);
    for (auto _ : state) {
        TVX_FFT_Filter f;
        f.fft(data, 512, 0.0f, 0, 0);
        f.low_pass(20.0f, 2.0f, 0.0f);
        benchmark::DoNotOptimize(f.ifft());
    }
    state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_LowPass100k)->Unit(benchmark::kMillisecond);

// One PSD and one filter serve all 64 channels of an iteration. Items are channels.
void BM_PsdOver64Channels(benchmark::State& state)
{
    std::vector<std::vector<float> > channels;
    for (unsigned c = 0; c < 64; ++c)
        channels.push_back(channel(16384, c));
    for (auto _ : state) {
        TVX_PSD psd;
        TVX_FFT_Filter f;
        for (unsigned c = 0; c < 64; ++c) {
            f.fft(channels[c], 512, 0.0f, 2, 0);
            psd.spectra[c].psd(f, true);
        }
        benchmark::DoNotOptimize(psd.spectra.size());
    }
    state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_PsdOver64Channels)->Unit(benchmark::kMillisecond);

}  // namespace
