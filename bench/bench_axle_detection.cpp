// The two axle-detection cores on a 60-s, 32-channel, 512 Hz event with about
// 40 vehicles on 4 lanes, beside references measured in the same run: a
// plain pass summing the 32 channels, one real FFT of 32,768 points, the
// two averages of one ADMP signal and one correlation lag of two channels
// (three FFTs of 32,768 points and their products).  Each core reports its
// time as ratios: "x_plain_pass", and for "vehicle_fad" "x_config_work",
// the averages of the 4 chosen ADMPs plus, with autoshift, the 24
// correlations that align 3 further channels to the first in 8 ADMPs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "math/FFT.h"
#include "bench_site_event.h"
#include "workers/tvx_core_factory.h"
#include "workers/tvx_vehicle_fad_core.h"

namespace {

using event_synth::core_unit;
using Lines = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

using bench_site::lanes;
using bench_site::rate;
using bench_site::samples;
using bench_site::site;

Lines fad_conf(bool savitzky_golay, bool diags)
{
    Lines l = {"[global]", diags ? "no_diags=false" : "no_diags=true"};
    for (unsigned lane = 1; lane <= lanes; ++lane)
        for (unsigned admp = 1; admp <= 2; ++admp) {
            const unsigned first = 8 * (lane - 1) + 4 * (admp - 1) + 1;
            l.push_back("[lane" + std::to_string(lane) + "_admp" + std::to_string(admp) + "]");
            l.push_back("ch=" + std::to_string(first) + "," + std::to_string(first + 1) + "," +
                        std::to_string(first + 2) + "," + std::to_string(first + 3));
            l.push_back(admp == 1 ? "x__m=10" : "x__m=20");
            l.push_back("trigger_above__V=0.1");
            l.push_back("average1__m=0.2");
            l.push_back("average2__m=2");
            l.push_back("qmm_enabled=true");
            l.push_back("qmm_delta__%=10");
            l.push_back("qmm_min_value__%=30");
            if (savitzky_golay)
                for (const char* line : {"average1_type=2", "average2_type=2", "autoshift=true"})
                    l.push_back(line);
        }
    return l;
}

Lines ad_conf()
{
    Lines l;
    for (unsigned lane = 1; lane <= lanes; ++lane)
        for (const std::string& line : {"[lane" + std::to_string(lane) + "_ad1]", std::string("x__m=5"),
                                        "ch=" + std::to_string(lane), std::string("tube_length__m=3.4")})
            l.push_back(line);
    return l;
}

// Seconds per call of f, the least of several timed rounds.
template <typename F>
double seconds_of(F f, int rounds = 5)
{
    double best = 1e30;
    for (int r = 0; r < rounds; ++r) {
        const auto t0 = Clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best;
}

double plain_pass()
{
    const float sum = bench_site::plain_pass();
    benchmark::DoNotOptimize(sum);
    return sum;
}

double fft_32768()
{
    std::vector<float> x(site().channels[0]);
    x.resize(32768, 0.0f);
    real_fft(x, 32768, 1);
    benchmark::DoNotOptimize(x.data());
    return x[0];
}

// The two averages of one ADMP signal at lane 1's speed.
double averages(bool savitzky_golay)
{
    const unsigned type = savitzky_golay ? 2 : 0;
    const float w1 = std::trunc(rate * 0.5f * 0.2f / 20.0f);
    const float w2 = std::trunc(rate * 0.5f * 2.0f / 20.0f);
    const auto a1 = TVX_Vehicle_Fad_Core::average(site().channels[0], rate, w1, type, 2);
    const auto a2 = TVX_Vehicle_Fad_Core::average(site().channels[0], rate, w2, type, 2);
    benchmark::DoNotOptimize(a1.data());
    benchmark::DoNotOptimize(a2.data());
    return a1[0] + a2[0];
}

double correlation()
{
    const int lag = max_correlation_lag(site().channels[0], site().channels[1]);
    benchmark::DoNotOptimize(lag);
    return lag;
}

struct References {
    double plain = seconds_of(plain_pass, 20);
    double correlation = seconds_of(::correlation, 10);
    double fft = seconds_of(fft_32768, 20);
    double moving = seconds_of([] { averages(false); });
    double savitzky_golay = seconds_of([] { averages(true); });
};

const References& references()
{
    static const References r;
    return r;
}

void BM_PlainPass32Channels(benchmark::State& state)
{
    site();
    for (auto _ : state)
        benchmark::DoNotOptimize(plain_pass());
    state.SetBytesProcessed(state.iterations() * 32 * samples * sizeof(float));
}
BENCHMARK(BM_PlainPass32Channels)->Unit(benchmark::kMillisecond);

void BM_RealFft32768(benchmark::State& state)
{
    site();
    for (auto _ : state)
        benchmark::DoNotOptimize(fft_32768());
}
BENCHMARK(BM_RealFft32768)->Unit(benchmark::kMillisecond);

void BM_AveragesOfOneAdmp(benchmark::State& state)
{
    site();
    for (auto _ : state)
        benchmark::DoNotOptimize(averages(state.range(0) != 0));
    state.SetLabel(state.range(0) ? "Savitzky-Golay" : "moving");
}
BENCHMARK(BM_AveragesOfOneAdmp)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_CorrelationLag(benchmark::State& state)
{
    site();
    for (auto _ : state)
        benchmark::DoNotOptimize(correlation());
}
BENCHMARK(BM_CorrelationLag)->Unit(benchmark::kMillisecond);

// Runs the core on one unit again and again: each run replaces what the
// previous one wrote, so the event stays the same and is never copied.
void run_core(benchmark::State& state, const std::string& type, const Lines& conf, const double& config_work)
{
    const References& refs = references();
    std::unique_ptr<TVX_Core_Base> core(tvx_core::factory(type, type, "bench"));
    auto unit = core_unit(new TVX_Event(site().event), type, conf, event_synth::vehicle_class_lines());
    core->process_tvu(unit.get());
    if (unit->error()) {
        state.SkipWithError(unit->messages().back().second.second.c_str());
        return;
    }
    unit->delete_objects("conf");
    const size_t vehicles = dynamic_cast<TVX_Event*>(unit->data())->detected_vehicles.size();
    double total = 0.0;
    for (auto _ : state) {
        unit->messages().clear();
        const auto t0 = Clock::now();
        core->process_tvu(unit.get());
        total += std::chrono::duration<double>(Clock::now() - t0).count();
    }
    const double each = total / static_cast<double>(state.iterations());
    state.counters["vehicles"] = static_cast<double>(vehicles);
    state.counters["x_plain_pass"] = each / refs.plain;
    if (config_work > 0)
        state.counters["x_config_work"] = each / config_work;
}

void BM_VehicleFadMoving(benchmark::State& state)
{
    const bool diags = state.range(0) != 0;
    run_core(state, "vehicle_fad", fad_conf(false, diags), lanes * references().moving);
    state.SetLabel(diags ? "diagnostics" : "no diagnostics");
}
BENCHMARK(BM_VehicleFadMoving)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_VehicleFadSavitzkyGolayAutoshift(benchmark::State& state)
{
    const bool diags = state.range(0) != 0;
    const double work = lanes * references().savitzky_golay + 24 * references().correlation;
    run_core(state, "vehicle_fad", fad_conf(true, diags), work);
    state.SetLabel(diags ? "diagnostics" : "no diagnostics");
}
BENCHMARK(BM_VehicleFadSavitzkyGolayAutoshift)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_VehicleAd(benchmark::State& state)
{
    run_core(state, "vehicle_ad", ad_conf(), 0.0);
}
BENCHMARK(BM_VehicleAd)->Unit(benchmark::kMicrosecond);

}  // namespace
