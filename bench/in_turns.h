#ifndef TVX_BENCH_IN_TURNS_H
#define TVX_BENCH_IN_TURNS_H
// One piece of work against its reference, run in turns, the one going
// first changing every time, so that the machine's drift falls on both
// alike.  The work's time is the iteration's (use manual time); the
// counters are the medians of both and of the pairs' ratios.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "utils/vectorutils.h"

// Milliseconds since `start`.
inline float ms_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<float, std::milli>(std::chrono::steady_clock::now() - start).count();
}

struct Turn_Names {
    std::string work_ms, reference_ms, ratio;
};

// `work` and `reference` each run once and return their milliseconds.
template <class Work, class Reference>
void in_turns(benchmark::State& state, const Turn_Names& names, Work work, Reference reference)
{
    std::vector<float> works, references, ratios;
    for (auto _ : state) {
        const bool workFirst = works.size() % 2 == 0;
        const float first = workFirst ? work() : 0;
        const float r = reference();
        const float w = workFirst ? first : work();
        works.push_back(w);
        references.push_back(r);
        ratios.push_back(w / r);
        state.SetIterationTime(w / 1000);
    }
    state.counters[names.work_ms] = vu::median(works);
    state.counters[names.reference_ms] = vu::median(references);
    state.counters[names.ratio] = vu::median(ratios);
}

#endif
