// Table interpolation swept in order over a large table (the resampling and
// integration pattern), against scattered queries that must bisect; and the
// threshold runs of long signals, which must stay linear in their length.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "math/Interp.h"
#include "tvx/signals/tvx_interpolating_vector.h"
#include "utils/intervals.h"
#include "utils/vectorutils.h"

namespace {

// The table has 100,000 points; each pass asks 1,000,000 queries.
constexpr int table_points = 100000;
constexpr int queries = 1000000;

struct Table {
    std::vector<float> x, y;
};

// Built once, on the first call, as a function-local static. x rises strictly, with gaps drawn
// uniformly from [0.5, 1.5). y = 100 sin(0.01 x). The fixed seed 11 makes the table the same on
// every run.
const Table& table()
{
    static const Table t = [] {
        Table out;
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> gap(0.5f, 1.5f);
        float at = 0.0f;
        for (int i = 0; i < table_points; ++i) {
            at += gap(rng);
            out.x.push_back(at);
            out.y.push_back(std::sin(at * 0.01f) * 100.0f);
        }
        return out;
    }();
    return t;
}

// Evenly spaced queries from the first x to the last, both included: k = 0 gives x.front() and k =
// queries - 1 gives x.back(). The position is computed in double before conversion to float.
std::vector<float> sweep_queries()
{
    const Table& t = table();
    std::vector<float> q(queries);
    const double lo = t.x.front(), span = t.x.back() - t.x.front();
    for (int k = 0; k < queries; ++k)
        q[static_cast<std::size_t>(k)] = static_cast<float>(lo + span * k / (queries - 1));
    return q;
}

// The same query values, shuffled with the fixed seed 5, so successive queries jump across the
// table.
std::vector<float> scattered_queries()
{
    std::vector<float> q = sweep_queries();
    std::shuffle(q.begin(), q.end(), std::mt19937(5));
    return q;
}

// The interpolator is built inside the loop, so its construction counts in every iteration.
// Summing the results and keeping the sum stops the queries from being dropped.
template <typename Make>
void run_queries(benchmark::State& state, const std::vector<float>& q, Make make)
{
    for (auto _ : state) {
        auto interp = make();
        double sum = 0;
        for (float x : q)
            sum += interp.interp(x);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(q.size()));
}

void BM_LinearSweep(benchmark::State& state)
{
    const Table& t = table();
    run_queries(state, sweep_queries(), [&] { return Interp::Linear(t.x, t.y); });
}
BENCHMARK(BM_LinearSweep)->Unit(benchmark::kMillisecond);

void BM_LinearScattered(benchmark::State& state)
{
    const Table& t = table();
    run_queries(state, scattered_queries(), [&] { return Interp::Linear(t.x, t.y); });
}
BENCHMARK(BM_LinearScattered)->Unit(benchmark::kMillisecond);

// Includes building the second derivatives once per sweep.
void BM_SplineSweep(benchmark::State& state)
{
    const Table& t = table();
    const double inf = std::numeric_limits<double>::infinity();
    run_queries(state, sweep_queries(), [&] { return Interp::Spline(t.x, t.y, inf, inf); });
}
BENCHMARK(BM_SplineSweep)->Unit(benchmark::kMillisecond);

// The sine period is 2π / 0.003, about 2094 samples. The noise has standard deviation 0.2 and a
// fixed seed.
std::vector<float> signal(std::size_t n)
{
    std::mt19937 rng(3);
    std::normal_distribution<float> noise(0.0f, 0.2f);
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = std::sin(static_cast<float>(i) * 0.003f) + noise(rng);
    return v;
}

// Many short runs: the noise crosses the threshold often near each zero.
void BM_ThresholdIntervals(benchmark::State& state)
{
    const std::vector<float> v = signal(static_cast<std::size_t>(state.range(0)));
    std::size_t runs = 0;
    for (auto _ : state) {
        // Only the run count from the last iteration is reported.
        const Intervals<unsigned int> r = vu::threshold_intervals(v, 0.0f, 0.0f);
        runs = r.size();
        benchmark::DoNotOptimize(runs);
    }
    state.counters["runs"] = static_cast<double>(runs);
    state.SetItemsProcessed(state.iterations() * state.range(0));
    // Passes n to the library so it can fit the times against the oN complexity given at
    // registration.
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ThresholdIntervals)
    ->RangeMultiplier(10)
    ->Range(10000, 1000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// Inserts disjoint intervals in ascending order, [3i, 3i + 2]: i = 0 gives [0, 2] and i = 1 gives
// [3, 5].
void BM_InsertInOrder(benchmark::State& state)
{
    const unsigned n = static_cast<unsigned>(state.range(0));
    for (auto _ : state) {
        Intervals<unsigned int> s;
        for (unsigned i = 0; i < n; ++i)
            s.insert(Intrvl<unsigned int>(3 * i, 3 * i + 2));
        benchmark::DoNotOptimize(s.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_InsertInOrder)
    ->RangeMultiplier(10)
    ->Range(10000, 1000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// The object form: y() over a sweep, then resampling and integration.
void BM_VectorSweep(benchmark::State& state)
{
    const Table& t = table();
    const std::vector<float> q = sweep_queries();
    for (auto _ : state) {
        TVX_Interpolating_Vector v(t.x, t.y, 0);
        double sum = 0;
        for (float x : q)
            sum += v.y(x);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * queries);
}
BENCHMARK(BM_VectorSweep)->Unit(benchmark::kMillisecond);

void BM_VectorResampleIntegral(benchmark::State& state)
{
    const Table& t = table();
    for (auto _ : state) {
        TVX_Interpolating_Vector v(t.x, t.y, 1);
        // Resampling to table_points and the integral are timed together with the construction.
        v.resample(table_points);
        benchmark::DoNotOptimize(v.integral(false, Intrvl<float>(0.0f, 0.0f)));
    }
    state.SetItemsProcessed(state.iterations() * table_points);
}
BENCHMARK(BM_VectorResampleIntegral)->Unit(benchmark::kMillisecond);

} // namespace
