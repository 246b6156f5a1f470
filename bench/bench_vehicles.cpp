// Classifying the vehicles of a load (a million vehicles against a site's
// hundred classes), beside the plain walk over every class; moving and
// copying vehicles in bulk.
#include <benchmark/benchmark.h>

#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tvx/tvx_conf.h"
#include "tvx/tvx_vehicle.h"
#include "tvx/tvx_vehicle_classes.h"
#include "utils/convert.h"

namespace {

constexpr size_t n_vehicles = 1000000;
constexpr unsigned n_classes = 100;
constexpr float velocity = 0.04f;  // m per sample

// One hundred overlapping classes of 2 to 9 axles in random subclass order,
// about a third of them two-axle classes, as on a real site.
TVX_Conf make_scheme()
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> lower(1.0f, 6.0f), width(0.3f, 3.0f);
    std::vector<std::string> lines = {"[classes]", "group_max_distance__m=1.8"};
    for (unsigned n = 1; n <= n_classes; ++n) {
        const unsigned axles = rng() % 3 == 0 ? 2 : 2 + rng() % 8;
        std::string lo, hi;
        for (unsigned i = 1; i < axles; ++i) {
            const float l = lower(rng);
            if (i > 1) {
                lo += ",";
                hi += ",";
            }
            lo += Convert::float2str(l, 6);
            hi += Convert::float2str(l + width(rng), 6);
        }
        const std::string s = "subclass_" + std::to_string(n);
        lines.insert(lines.end(),
                     {"[" + s + "]", "category=" + std::to_string(n % 5),
                      "number_of_axles=" + std::to_string(axles), "min_axle_distance__m=" + lo,
                      "max_axle_distance__m=" + hi, "axle_configuration=cfg" + std::to_string(n)});
    }
    TVX_Conf conf;
    conf.object_lines(lines);
    return conf;
}

// Vehicles of 2 to 9 axles at spacings of 1 to 9 m; most fit some class,
// many fit none.
std::vector<TVX_Vehicle> make_vehicles()
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> spacing(1.0f, 9.0f), weight(20.0f, 110.0f);
    std::vector<TVX_Vehicle> vehicles(n_vehicles);
    for (auto& v : vehicles) {
        const unsigned axles = 2 + rng() % 8;
        float t = 100;
        for (unsigned i = 0; i < axles; ++i) {
            if (i > 0)
                t += spacing(rng) / velocity;
            TVX_Axle a(weight(rng), 0.1f);
            a.time = t;
            a.velocity = velocity;
            v.axles.push_back(a);
        }
        v.lane = static_cast<int32_t>(rng() % 4);
    }
    return vehicles;
}

const TVX_Vehicle_Classes& classes()
{
    static const TVX_Vehicle_Classes c(make_scheme());
    return c;
}

std::vector<TVX_Vehicle>& vehicles()
{
    static std::vector<TVX_Vehicle> v = [] {
        auto all = make_vehicles();
        for (auto& x : all)
            x.classify(classes());
        return all;
    }();
    return v;
}

void BM_FindClass(benchmark::State& state)
{
    const auto& c = classes();
    const auto& all = vehicles();
    for (auto _ : state) {
        uint64_t sum = 0;
        for (const auto& v : all)
            sum += c.find_class(v.spacings);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(n_vehicles));
}
BENCHMARK(BM_FindClass)->Unit(benchmark::kMillisecond);

// The same answers from a walk over every class in subclass order.
void BM_FindClassByWalk(benchmark::State& state)
{
    const auto& c = classes();
    std::map<unsigned, TVX_Vehicle_Class> walk;
    for (unsigned n = 1; n <= n_classes; ++n)
        walk.emplace(n, c[n]);
    const auto& all = vehicles();
    for (auto _ : state) {
        uint64_t sum = 0;
        for (const auto& v : all) {
            unsigned found = c.unclassified_subclass();
            for (const auto& [n, k] : walk)
                if (k.matches(v.spacings)) {
                    found = n;
                    break;
                }
            sum += found;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(n_vehicles));
}
BENCHMARK(BM_FindClassByWalk)->Unit(benchmark::kMillisecond);

// Spacings from the axles, class, axle-group string and class data.
void BM_Classify(benchmark::State& state)
{
    const auto& c = classes();
    auto& all = vehicles();
    for (auto _ : state) {
        for (auto& v : all)
            v.classify(c);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(n_vehicles));
}
BENCHMARK(BM_Classify)->Unit(benchmark::kMillisecond);

void BM_GroupWeights(benchmark::State& state)
{
    auto& all = vehicles();
    for (auto _ : state) {
        for (auto& v : all)
            benchmark::DoNotOptimize(v.group_weights().size());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(n_vehicles));
}
BENCHMARK(BM_GroupWeights)->Unit(benchmark::kMillisecond);

// Element by element into vehicles that exist already, so that only the
// move or copy is timed, not the allocation of the array.
void BM_MoveVehicles(benchmark::State& state)
{
    auto& all = vehicles();
    std::vector<TVX_Vehicle> other(all.size());
    for (auto _ : state) {
        for (size_t i = 0; i < all.size(); ++i)
            other[i] = std::move(all[i]);
        all.swap(other);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(n_vehicles));
}
BENCHMARK(BM_MoveVehicles)->Unit(benchmark::kMillisecond);

void BM_CopyVehicles(benchmark::State& state)
{
    const auto& all = vehicles();
    std::vector<TVX_Vehicle> other(all.size());
    for (auto _ : state) {
        for (size_t i = 0; i < all.size(); ++i)
            other[i] = all[i];
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(n_vehicles));
}
BENCHMARK(BM_CopyVehicles)->Unit(benchmark::kMillisecond);

}  // namespace
