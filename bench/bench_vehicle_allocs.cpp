// Heap blocks a vehicle costs: the allocations per vehicle of the NTVD
// parser and of the vehicle XML reader on a day of vehicles (those of the
// reading of the file included), of a copy of a read vehicle and of a
// default one, with sizeof(TVX_Vehicle) and the vehicles' own footprint per
// vehicle.  The parsers' time per vehicle is set beside a copy of the same
// vehicles in memory, run in turns in the same run; their CPU time per
// vehicle is the thread's own, which other programs on the machine do not
// inflate as they do the elapsed time.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <time.h>

#include "in_turns.h"
#include "tvx/store/tvx_fs.h"
#include "tvx/events/tvx_ntvd.h"
#include "tvx/vehicles/tvx_vehicle.h"
#include "vehicle_day.h"
#include "vehicle_memory.h"

namespace bench_vehicle_allocs {

std::atomic<long> allocations{0};

}  // namespace bench_vehicle_allocs

// Every block the program takes from malloc counts (operator new, the
// strings and tinyxml2 included); glibc's own routines hand them out.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* malloc(std::size_t size)
{
    bench_vehicle_allocs::allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size)
{
    bench_vehicle_allocs::allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
}

namespace bench_vehicle_allocs {

constexpr unsigned day_size = 10000;

struct Day_Files {
    std::string ntvd, xml;
    std::vector<TVX_Vehicle> day;

    Day_Files()
    {
        const auto dir = std::filesystem::temp_directory_path() / "tvx_bench_vehicle_allocs";
        std::filesystem::create_directories(dir);
        ntvd = (dir / "2010-01-01.ntvd").string();
        xml = (dir / "2010-01-01.xml").string();
        day = make_day(day_size, 1262304000);
        TVX_NTVD record;
        for (const auto& v : day)
            record.add(v);
        std::ofstream n(ntvd, std::ios::binary);
        for (const auto& line : record.object_lines())
            n << line << "\n";
        std::ofstream x(xml, std::ios::binary);
        for (const auto& part : {TVX_NTVD::xml_header("Bridge A"), record.xml_lines("D"), TVX_NTVD::xml_footer()})
            for (const auto& line : part)
                x << line << "\n";
    }
};

const Day_Files& files()
{
    static const Day_Files f;
    return f;
}

// As the site loader reads a day file.
std::vector<TVX_Vehicle> read_ntvd(const std::string& path)
{
    std::vector<TVX_Vehicle> vehicles;
    std::string text;
    TVX_FS(true).read_text(path, text);
    TVX_NTVD::parse_text(text, vehicles);
    return vehicles;
}

std::vector<TVX_Vehicle> read_xml(const std::string& path)
{
    return TVX_FS(true).read_xml_vehicles(path, true);
}

double thread_cpu_us()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) * 1e-3;
}

// Allocations of `work` per vehicle of the day.
template <class Work>
double allocations_per_vehicle(Work work)
{
    const long before = allocations.load();
    work();
    return static_cast<double>(allocations.load() - before) / day_size;
}

void counters(benchmark::State& state, const std::vector<TVX_Vehicle>& read)
{
    state.counters["sizeof_vehicle"] = sizeof(TVX_Vehicle);
    state.counters["footprint_B_per_vehicle"] = footprint(read) / static_cast<double>(read.size());
    state.counters["copy_allocs"] = allocations_per_vehicle([&read] {
        std::vector<TVX_Vehicle> copies;
        copies.reserve(read.size());
        for (unsigned i = 0; i < day_size; ++i)
            copies.push_back(read[i]);
        benchmark::DoNotOptimize(copies.data());
    }) - 1.0 / day_size;
    state.counters["default_allocs"] = allocations_per_vehicle([] {
        std::vector<TVX_Vehicle> blanks(day_size);
        benchmark::DoNotOptimize(blanks.data());
    }) - 1.0 / day_size;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * day_size);
}

// A reader against copies of the vehicles it reads, in turns.
template <class Read>
void reader(benchmark::State& state, Read read_file)
{
    const std::vector<TVX_Vehicle>& day = files().day;
    std::vector<TVX_Vehicle> read;
    state.counters["read_allocs"] = allocations_per_vehicle([&] { read = read_file(); });
    if (read.size() != day_size)
        state.SkipWithError("vehicles lost");
    std::vector<float> cpu_us;
    in_turns(
        state, {"read_ms", "copy_ms", "read_to_copy"},
        [&] {
            const auto start = std::chrono::steady_clock::now();
            const double cpu_start = thread_cpu_us();
            auto vehicles = read_file();
            cpu_us.push_back(static_cast<float>((thread_cpu_us() - cpu_start) / day_size));
            const float ms = ms_since(start);
            benchmark::DoNotOptimize(vehicles.data());
            return ms;
        },
        [&] {
            const auto start = std::chrono::steady_clock::now();
            std::vector<TVX_Vehicle> copies(day.begin(), day.end());
            const float ms = ms_since(start);
            benchmark::DoNotOptimize(copies.data());
            return ms;
        });
    state.counters["read_cpu_us_per_vehicle"] = vu::median(cpu_us);
    counters(state, read);
}

void BM_NtvdAllocs(benchmark::State& state)
{
    reader(state, [] { return read_ntvd(files().ntvd); });
}

void BM_XmlAllocs(benchmark::State& state)
{
    reader(state, [] { return read_xml(files().xml); });
}

BENCHMARK(BM_NtvdAllocs)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlAllocs)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace bench_vehicle_allocs
