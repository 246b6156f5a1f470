// The automatic calibration job's process-wide state: the factor for a time
// out of factor series of three sizes in one run (it must stay logarithmic:
// the series is never pruned), and a mode-0 ratio with a full window, whose
// cost is rewriting the window's file, against writing the same lines
// through the file store.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "in_turns.h"
#include "tvx/store/tvx_fs.h"
#include "tvx/objects/tvx_small_objects.h"
#include "utils/vectorutils.h"
#include "workers/tvx_acfj_core.h"

namespace {

constexpr int acfj_lookups = 20000;
const Timestamp acfj_start(1336039200, 0);

// A factor series of `points` points one to two minutes apart, named as a
// unit hands it over.
std::unique_ptr<TVX_TS2Float> acfj_series(const int& points)
{
    auto series = std::make_unique<TVX_TS2Float>();
    series->set_path("acf.ts2float");
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> gap(60.0, 120.0);
    std::uniform_real_distribution<float> value(0.95f, 1.05f);
    double t = acfj_start.to_double();
    for (int i = 0; i < points; ++i) {
        t += gap(rng);
        series->series()[Timestamp(t)] = value(rng);
    }
    return series;
}

// Times scattered over the series' whole span.
std::vector<Timestamp> acfj_queries(const TVX_TS2Float& series)
{
    const double lo = series.series().begin()->first.to_double();
    const double hi = series.series().rbegin()->first.to_double();
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> at(lo, hi);
    std::vector<Timestamp> q;
    for (int k = 0; k < acfj_lookups; ++k)
        q.emplace_back(at(rng));
    return q;
}

// Milliseconds for the lookups over the series.
float acfj_lookup_ms(const TVX_TS2Float& series, const std::vector<Timestamp>& queries)
{
    TVX_ACFJ_Core::take_series(series);
    const auto start = std::chrono::steady_clock::now();
    long double sum = 0;
    for (const Timestamp& t : queries)
        sum += TVX_ACFJ_Core::factor_at(t);
    benchmark::DoNotOptimize(sum);
    return ms_since(start);
}

void BM_FactorAtThreeSizes(benchmark::State& state)
{
    const std::vector<int> sizes = {1000, 10000, 100000};
    std::vector<std::unique_ptr<TVX_TS2Float>> series;
    std::vector<std::vector<Timestamp>> queries;
    for (const int n : sizes) {
        series.push_back(acfj_series(n));
        queries.push_back(acfj_queries(*series.back()));
    }
    std::vector<std::vector<float>> ms(sizes.size());
    std::vector<float> ratios;
    for (auto _ : state) {
        float total = 0;
        for (size_t s = 0; s < sizes.size(); ++s) {
            ms[s].push_back(acfj_lookup_ms(*series[s], queries[s]));
            total += ms[s].back();
        }
        ratios.push_back(ms[2].back() / ms[0].back());
        state.SetIterationTime(total / 1000);
    }
    state.counters["ms_1e3"] = vu::median(ms[0]);
    state.counters["ms_1e4"] = vu::median(ms[1]);
    state.counters["ms_1e5"] = vu::median(ms[2]);
    state.counters["ratio_1e5_vs_1e3"] = vu::median(ratios);
    state.SetLabel(std::to_string(acfj_lookups) + " lookups per size");
    TVX_ACFJ_Core::set_state_files("", "");
}
BENCHMARK(BM_FactorAtThreeSizes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_AddRatioModeZeroAgainstWriteLines(benchmark::State& state)
{
    std::string dir = (std::filesystem::temp_directory_path() / "tvx_bench_XXXXXX").string();
    if (!::mkdtemp(dir.data())) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    TVX_FS::set_data_root(dir + "/sites");
    TVX_FS::set_site("s1");
    TVX_ACFJ_Core::set_state_files("acfj/state.ts2float", "acfj/acf.ts2float");
    // A window of 300 ratios a minute apart; each timed ratio lands on the
    // newest entry's millisecond, so the window keeps its 300 entries and,
    // with 300 as the least count, makes no factor point.
    constexpr unsigned window_size = 300;
    Timestamp newest = acfj_start;
    for (unsigned i = 0; i < window_size; ++i) {
        newest = acfj_start + Timestamp(60.0 * i);
        TVX_ACFJ_Core::add_ratio(newest, 1.0f + 0.0001f * static_cast<float>(i), window_size,
                                 6 * 3600.0, 6 * 3600.0, false);
    }
    TVX_TS2Float copy;
    copy.series() = TVX_ACFJ_Core::copy_window();
    const std::vector<std::string> lines = copy.object_lines();
    const TVX_FS fs(false);
    in_turns(
        state, {"add_ratio_ms", "write_lines_ms", "ratio"},
        [&] {
            const auto start = std::chrono::steady_clock::now();
            TVX_ACFJ_Core::add_ratio(newest, 1.02f, window_size, 6 * 3600.0, 6 * 3600.0, false);
            return ms_since(start);
        },
        [&] {
            const auto start = std::chrono::steady_clock::now();
            fs.write_lines("acfj/reference.ts2float", lines);
            return ms_since(start);
        });
    state.counters["window"] = static_cast<double>(TVX_ACFJ_Core::copy_window().size());
    TVX_ACFJ_Core::set_state_files("", "");
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_AddRatioModeZeroAgainstWriteLines)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(400);

}  // namespace
