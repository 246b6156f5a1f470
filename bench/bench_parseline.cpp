// Splitting and converting vehicle-record-like lines: 100,000 lines of 40
// numeric fields, the load of a large day file.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "utils/convert.h"
#include "utils/parseline.h"

namespace {

const std::vector<std::string>& lines()
{
    // The lines are built once on first call; callers invoke this before their timed loops, so the
    // build stays out of the timing.
    static const std::vector<std::string> data = [] {
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> val(-500.0f, 5000.0f);
        std::uniform_int_distribution<int> ival(0, 100000);
        std::vector<std::string> out;
        out.reserve(100000);
        for (int i = 0; i < 100000; ++i) {
            std::string line;
            for (int f = 0; f < 40; ++f) {
                if (f)
                    line += ',';
                // Every fourth field (0, 4, 8, …) is an integer in [0, 100000]. The rest are
                // floats in [-500, 5000) written by float2str with argument 6.
                line += (f % 4 == 0) ? Convert::int2str(ival(rng)) : Convert::float2str(val(rng), 6);
            }
            out.push_back(line);
        }
        return out;
    }();
    return data;
}

void BM_ParseAndConvert(benchmark::State& state)
{
    const auto& data = lines();
    for (auto _ : state) {
        double sum = 0;
        for (const auto& line : data) {
            const ParseLine pl(line, ",", 0u, false, false, false);
            for (unsigned f = 0; f < pl.size(); ++f)
                sum += (f % 4 == 0) ? pl.getInt(f) : pl.getFloat(f);
        }
        benchmark::DoNotOptimize(sum);
    }
    // The count assumes every line splits into exactly 40 fields.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(data.size()) * 40);
    state.SetLabel("items = converted fields");
}
BENCHMARK(BM_ParseAndConvert)->Unit(benchmark::kMillisecond);

void BM_Str2Float(benchmark::State& state)
{
    // The inputs mix signs, a value with no decimal point and exponent notation.
    const std::vector<std::string> texts = {"1234.5", "-0.000125", "7", "1e-3", "98765.4321"};
    for (auto _ : state)
        for (const auto& t : texts)
            benchmark::DoNotOptimize(Convert::str2float(t));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts.size()));
}
BENCHMARK(BM_Str2Float);

void BM_Str2Int(benchmark::State& state)
{
    // The inputs include the largest 32-bit int and a leading plus sign.
    const std::vector<std::string> texts = {"12345", "-7", "0", "2147483647", "+42"};
    for (auto _ : state)
        for (const auto& t : texts)
            benchmark::DoNotOptimize(Convert::str2int(t));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts.size()));
}
BENCHMARK(BM_Str2Int);

}  // namespace
