// Filling an interval set out of order: 4k, 16k and 64k short intervals
// arriving in descending and in random order, each run in turns beside the
// same intervals arriving in order (a push_back each), so that the ratio
// shows what the order costs and its growth over the three sizes shows how
// the cost scales (n log n against n).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "in_turns.h"
#include "utils/intervals.h"

namespace {

// n intervals 10 apart, 3 long, in ascending order.
std::vector<Intrvl<float>> interval_insert_pulses(int64_t n)
{
    std::vector<Intrvl<float>> out;
    for (int64_t i = 0; i < n; ++i)
        out.emplace_back(static_cast<float>(i * 10), static_cast<float>(i * 10 + 3));
    return out;
}

float interval_insert_ms(const std::vector<Intrvl<float>>& in)
{
    const auto start = std::chrono::steady_clock::now();
    Intervals<float> set;
    for (const auto& i : in)
        set.insert(i);
    benchmark::DoNotOptimize(set.size());  // a read: whatever waits is sorted in
    return ms_since(start);
}

void interval_insert_against_in_order(benchmark::State& state, std::vector<Intrvl<float>> in)
{
    const auto ordered = interval_insert_pulses(state.range(0));
    in_turns(state, {"out_of_order_ms", "in_order_ms", "ratio"},
             [&] { return interval_insert_ms(in); }, [&] { return interval_insert_ms(ordered); });
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_IntervalsInsertDescending(benchmark::State& state)
{
    auto in = interval_insert_pulses(state.range(0));
    std::reverse(in.begin(), in.end());
    interval_insert_against_in_order(state, std::move(in));
}

void BM_IntervalsInsertRandom(benchmark::State& state)
{
    auto in = interval_insert_pulses(state.range(0));
    std::shuffle(in.begin(), in.end(), std::mt19937(5));
    interval_insert_against_in_order(state, std::move(in));
}

}  // namespace

BENCHMARK(BM_IntervalsInsertDescending)->Arg(4000)->Arg(16000)->Arg(64000)->UseManualTime();
BENCHMARK(BM_IntervalsInsertRandom)->Arg(4000)->Arg(16000)->Arg(64000)->UseManualTime();
