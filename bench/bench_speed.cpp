// The speed core's two heavy steps against references of the same run:
// - the correlation of two signals of 32,768 samples against one real_fft of
//   that length (goal: at most 3.5 times one transform);
// - the moving median over 131,072 samples with half-widths of 1, 25, 256
//   and 1000 against a plain pass over the samples (goal: time grows with
//   log w, not with w);
// - event mode of the core "speed" on the 60-s, 32-channel, 512 Hz event of
//   bench_site_event.h with 4 lanes x 2 sets, diagnostics on and off,
//   against a plain pass over the same samples plus one correlation of
//   32,768 samples per set (goal, without diagnostics: "x_goal", the time
//   over the plain pass plus 1.5 times the 8 correlations, at most 1);
// - vehicle mode on the same site with 20, 100 and 200 vehicles, against one
//   correlation and two moving medians of 32,768 samples per vehicle (goals:
//   "ms_per_vehicle" flat over the counts, "x_reference" at most 2; with
//   diagnostics "peak_MB", the resident peak of the first run, and
//   "diag_MB", the block itself).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_site_event.h"
#include "vehicle_memory.h"
#include "math/FFT.h"
#include "tvx/events/tvx_event.h"
#include "utils/vectorutils.h"
#include "workers/tvx_core_factory.h"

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

// ---- Event mode on the benchmark site.

using Speed_Lines = std::vector<std::string>;

constexpr unsigned speed_sets_per_lane = 2;

// Per lane: set 1 sums the 4 channels of each ADMP, set 2 takes the first
// channel of each alone.
Speed_Lines speed_event_conf(const bool& diags)
{
    Speed_Lines l = {"[global]", "max_speed__m/s=40", "min_speed__m/s=5", diags ? "no_diags=false" : "no_diags=true"};
    for (unsigned lane = 1; lane <= bench_site::lanes; ++lane) {
        const unsigned first = 8 * (lane - 1) + 1;
        const auto list = [](unsigned from, unsigned count) {
            std::string text = std::to_string(from);
            for (unsigned c = 1; c < count; ++c)
                text += "," + std::to_string(from + c);
            return text;
        };
        for (unsigned set = 1; set <= speed_sets_per_lane; ++set) {
            const unsigned count = set == 1 ? 4 : 1;
            l.push_back("[lane" + std::to_string(lane) + "_speed" + std::to_string(set) + "]");
            l.push_back("smp1_ch=" + list(first, count));
            l.push_back("smp2_ch=" + list(first + 4, count));
            l.push_back("smp1_x__m=" + std::to_string(bench_site::admp_x[0]));
            l.push_back("smp2_x__m=" + std::to_string(bench_site::admp_x[1]));
            l.push_back("smp1_trigger_above__V=0.3");
            l.push_back("smp2_trigger_above__V=0.3");
        }
    }
    return l;
}

double site_plain_pass()
{
    const float sum = bench_site::plain_pass();
    benchmark::DoNotOptimize(sum);
    return sum;
}

// One correlation of two of the site's channels, zero-padded to 32,768.
double site_correlation()
{
    static const std::vector<float> a = [] {
        std::vector<float> x(bench_site::site().channels[0]);
        x.resize(correlation_n, 0.0f);
        return x;
    }();
    static const std::vector<float> b = [] {
        std::vector<float> x(bench_site::site().channels[4]);
        x.resize(correlation_n, 0.0f);
        return x;
    }();
    std::vector<float> c(2 * correlation_n);
    correlate(b, a, correlation_n, c);
    benchmark::DoNotOptimize(c.data());
    return c[0];
}

void BM_SitePlainPass(benchmark::State& state)
{
    bench_site::site();
    for (auto _ : state)
        benchmark::DoNotOptimize(site_plain_pass());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bench_site::site().channels.size()) *
                            bench_site::samples * static_cast<int64_t>(sizeof(float)));
}
BENCHMARK(BM_SitePlainPass)->Unit(benchmark::kMillisecond);

void BM_SiteCorrelation32768(benchmark::State& state)
{
    bench_site::site();
    for (auto _ : state)
        benchmark::DoNotOptimize(site_correlation());
}
BENCHMARK(BM_SiteCorrelation32768)->Unit(benchmark::kMillisecond);

// Runs the core on one unit again and again: each run replaces what the
// previous one wrote, so the event stays the same and is never copied.
void BM_SpeedEventMode(benchmark::State& state)
{
    const bool diags = state.range(0) != 0;
    const double plain = speed_bench_seconds(site_plain_pass, 20);
    const double correlation = speed_bench_seconds(site_correlation, 10);
    const unsigned sets = bench_site::lanes * speed_sets_per_lane;
    std::unique_ptr<TVX_Core_Base> core(tvx_core::factory("speed", "speed", "bench"));
    auto unit = event_synth::core_unit(new TVX_Event(bench_site::site().event), "speed", speed_event_conf(diags), {});
    core->process_tvu(unit.get());
    const TVX_Event& event = *dynamic_cast<TVX_Event*>(unit->data());
    size_t accepted = 0;
    for (const auto& lane : event.speed.lanes())
        accepted += lane.second.second.size();
    if (unit->error() || accepted != sets) {
        state.SkipWithError(unit->messages().empty() ? "not every set accepted"
                                                     : unit->messages().back().second.second.c_str());
        return;
    }
    unit->delete_objects("conf");
    double total = 0.0;
    for (auto _ : state) {
        unit->messages().clear();
        const auto t0 = Clock::now();
        core->process_tvu(unit.get());
        total += std::chrono::duration<double>(Clock::now() - t0).count();
    }
    const double each = total / static_cast<double>(state.iterations());
    state.counters["sets"] = sets;
    state.counters["x_plain_pass"] = each / plain;
    state.counters["x_correlations"] = each / (sets * correlation);
    state.counters["x_goal"] = each / (plain + 1.5 * sets * correlation);
    state.SetLabel(diags ? "diagnostics" : "no diagnostics");
}
BENCHMARK(BM_SpeedEventMode)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// ---- Vehicle mode on the benchmark site with 20, 100 and 200 vehicles.

// The site with `count` vehicles in its detected list, built once per count.
const bench_site::Site& vehicle_site(const unsigned& count)
{
    static std::map<unsigned, bench_site::Site> sites;
    auto it = sites.find(count);
    if (it == sites.end()) {
        it = sites.emplace(count, bench_site::make_site(count / bench_site::lanes)).first;
        event_synth::add_vehicles(it->second.event, it->second.scenario);
    }
    return it->second;
}

constexpr float speed_vehicle_median_s = 0.5f;

// One set per lane, the summed ADMPs with a moving median of 0.5 s each.
Speed_Lines speed_vehicle_conf(const bool& diags)
{
    Speed_Lines l = {"[global]", "max_speed__m/s=40", "min_speed__m/s=5", "vehicle_mode_enabled=true",
                     diags ? "no_diags=false" : "no_diags=true", "[vehicle_mode]", "xL__m=-2", "xR__m=2"};
    const std::string median = std::to_string(speed_vehicle_median_s);
    for (unsigned lane = 1; lane <= bench_site::lanes; ++lane) {
        const unsigned first = 8 * (lane - 1) + 1;
        for (const std::string& line :
             {"[lane" + std::to_string(lane) + "_speed1]", std::string("use_in_vehicle_mode=true"),
              "smp1_ch=" + std::to_string(first) + "," + std::to_string(first + 1) + "," + std::to_string(first + 2) +
                  "," + std::to_string(first + 3),
              "smp2_ch=" + std::to_string(first + 4) + "," + std::to_string(first + 5) + "," +
                  std::to_string(first + 6) + "," + std::to_string(first + 7),
              "smp1_x__m=" + std::to_string(bench_site::admp_x[0]), "smp2_x__m=" + std::to_string(bench_site::admp_x[1]),
              std::string("smp1_trigger_above__V=0.3"), std::string("smp2_trigger_above__V=0.3"),
              "smp1_moving_average__s=" + median,
              "smp2_moving_average__s=" + median})
            l.push_back(line);
    }
    return l;
}

// What each vehicle needs at least: one correlation and two moving medians
// of n = 32,768 values.
double vehicle_reference()
{
    static const std::vector<float> x = [] {
        std::vector<float> v(bench_site::site().channels[0]);
        v.resize(correlation_n, 0.0f);
        return v;
    }();
    const int w = static_cast<int>(speed_vehicle_median_s * 0.5f * bench_site::rate);
    const std::vector<float> m1 = vu::moving_median(x, w);
    const std::vector<float> m2 = vu::moving_median(x, w);
    benchmark::DoNotOptimize(m1.data());
    benchmark::DoNotOptimize(m2.data());
    return site_correlation() + m1[0] + m2[0];
}

void BM_VehicleReference(benchmark::State& state)
{
    bench_site::site();
    for (auto _ : state)
        benchmark::DoNotOptimize(vehicle_reference());
}
BENCHMARK(BM_VehicleReference)->Unit(benchmark::kMillisecond);

void BM_SpeedVehicleMode(benchmark::State& state)
{
    const unsigned count = static_cast<unsigned>(state.range(0));
    const bool diags = state.range(1) != 0;
    const double reference = speed_bench_seconds(vehicle_reference, 5);
    std::unique_ptr<TVX_Core_Base> core(tvx_core::factory("speed", "speed", "bench"));
    auto unit = event_synth::core_unit(new TVX_Event(vehicle_site(count).event), "speed",
                                     speed_vehicle_conf(diags), event_synth::vehicle_class_lines());
    const long before_kb = status_kb("VmRSS");
    reset_peak();
    core->process_tvu(unit.get());
    const long peak_kb = status_kb("VmHWM") - before_kb;
    const TVX_Event& event = *dynamic_cast<TVX_Event*>(unit->data());
    if (unit->error() || event.detected_vehicles.size() != count) {
        state.SkipWithError(unit->messages().empty() ? "vehicles lost" : unit->messages().front().second.second.c_str());
        return;
    }
    size_t rejected = 0;
    for (const TVU_Message& m : unit->messages())
        rejected += m.second.second.find("Xcorr speed") != std::string::npos;
    unit->delete_objects("conf");
    double total = 0.0;
    for (auto _ : state) {
        unit->messages().clear();
        const auto t0 = Clock::now();
        core->process_tvu(unit.get());
        total += std::chrono::duration<double>(Clock::now() - t0).count();
    }
    const double each = total / static_cast<double>(state.iterations());
    state.counters["vehicles"] = count;
    state.counters["rejected"] = static_cast<double>(rejected);
    state.counters["ms_per_vehicle"] = each * 1e3 / count;
    state.counters["x_reference"] = each / (count * reference);
    if (const auto d = event.diag_data.find("speed_veh"); d != event.diag_data.end()) {
        state.counters["diag_channels_per_vehicle"] =
            static_cast<double>(d->second.analogue_count() - 2 * bench_site::lanes) / count;
        state.counters["diag_MB"] =
            static_cast<double>(d->second.analogue_count()) * d->second.samples() * sizeof(float) / 1e6;
    }
    state.counters["peak_MB"] = static_cast<double>(peak_kb) / 1e3;
    state.SetLabel(diags ? "diagnostics" : "no diagnostics");
}
BENCHMARK(BM_SpeedVehicleMode)
    ->ArgsProduct({{20, 100, 200}, {1, 0}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
