// Classifying the vehicles of a load (a million vehicles against a site's
// hundred classes), beside the plain walk over every class; moving and
// copying vehicles in bulk; the axle-group strings and group weights of a
// site's opening in parallel against one loop, and the group weights' memory
// against that of one set of axle indexes per group.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "in_turns.h"
#include "tvx/store/tvx_conf.h"
#include "tvx/vehicles/tvx_vehicle.h"
#include "tvx/vehicles/tvx_vehicle_classes.h"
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

// As after a load: no group weights yet, and one stored axle-group string in
// eight stale.
void as_loaded(std::vector<TVX_Vehicle>& all)
{
    for (size_t i = 0; i < all.size(); ++i) {
        all[i].group_cache = TVX_Group_Cache();
        all[i].axle_groups = classes().axle_groups_string(all[i].spacings);
        if (i % 8 == 0)
            all[i].axle_groups += "1";
    }
}

// The step of a site's opening as one loop did it on the window's thread.
size_t regroup_serially(std::vector<TVX_Vehicle>& all)
{
    size_t changed = 0;
    for (auto& v : all) {
        std::string groups = classes().axle_groups_string(v.spacings);
        if (groups != v.axle_groups) {
            v.axle_groups = std::move(groups);
            ++changed;
        }
        v.group_weights();
    }
    return changed;
}

size_t heap_in_use()
{
    return mallinfo2().uordblks;
}

// regroup_vehicles on every processor against the loop, on vehicles as loaded.
void BM_RegroupInParallel(benchmark::State& state)
{
    auto& all = vehicles();
    std::vector<TVX_Vehicle*> pointers;
    for (auto& v : all)
        pointers.push_back(&v);
    const unsigned tasks = std::max(std::thread::hardware_concurrency(), 1u);
    size_t changed = 0;
    in_turns(state, {"parallel_ms", "loop_ms", "ratio"},
             [&] {
                 as_loaded(all);
                 const auto start = std::chrono::steady_clock::now();
                 changed = regroup_vehicles(pointers, classes(), tasks).size();
                 return ms_since(start);
             },
             [&] {
                 as_loaded(all);
                 const auto start = std::chrono::steady_clock::now();
                 benchmark::DoNotOptimize(regroup_serially(all));
                 return ms_since(start);
             });
    state.counters["tasks"] = tasks;
    state.counters["changed"] = static_cast<double>(changed);
}
BENCHMARK(BM_RegroupInParallel)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);

// The group weights of vehicles as loaded, and the heap they keep, against
// the same with one ordered set of axle indexes per group.
void BM_GroupWeightsAgainstSets(benchmark::State& state)
{
    auto& all = vehicles();
    std::vector<std::vector<std::pair<std::set<unsigned>, float>>> sets(all.size());
    double bytes = 0, setBytes = 0;
    in_turns(state, {"ranges_ms", "sets_ms", "ratio"},
             [&] {
                 as_loaded(all);
                 const size_t before = heap_in_use();
                 const auto start = std::chrono::steady_clock::now();
                 for (auto& v : all)
                     v.group_weights();
                 const float ms = ms_since(start);
                 bytes = static_cast<double>(heap_in_use() - before) / static_cast<double>(all.size());
                 return ms;
             },
             [&] {
                 for (auto& s : sets)
                     std::vector<std::pair<std::set<unsigned>, float>>().swap(s);
                 const size_t before = heap_in_use();
                 const auto start = std::chrono::steady_clock::now();
                 for (size_t k = 0; k < all.size(); ++k) {
                     const TVX_Vehicle& v = all[k];
                     auto& cache = sets[k];
                     cache.assign(v.axle_groups.size(), {std::set<unsigned>(), 0.0f});
                     unsigned first = 0;
                     for (size_t g = 0; g < v.axle_groups.size(); ++g) {
                         const unsigned end = std::min<unsigned>(
                             static_cast<unsigned>(v.axles.size()),
                             first + TVX_Vehicle::axle_group_size(v.axle_groups[g]));
                         for (unsigned i = first; i < end; ++i) {
                             cache[g].first.insert(cache[g].first.end(), i);
                             cache[g].second += v.axles[i].corrected_weight;
                         }
                         first = end;
                     }
                 }
                 const float ms = ms_since(start);
                 setBytes = static_cast<double>(heap_in_use() - before) / static_cast<double>(all.size());
                 return ms;
             });
    // Heap bytes a vehicle's group weights keep, beside its own 24 in place.
    state.counters["heap_B"] = bytes;
    state.counters["sets_heap_B"] = setBytes;
}
BENCHMARK(BM_GroupWeightsAgainstSets)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);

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
