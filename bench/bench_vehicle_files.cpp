// Loading a day of vehicles on one thread: 100,000 vehicles as an NTVD file
// and as a vehicle XML file, in vehicles per second and MB per second.  The
// XML reader is set beside tinyxml2's own work on the same file (loading the
// document, and loading it and visiting every element and text), which is
// the floor any reader built on it can reach.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <tinyxml2.h>

#include "tvx/tvx_fs.h"
#include "tvx/tvx_ntvd.h"
#include "tvx/tvx_vehicle.h"
#include "utils/timestamp_transform.h"

namespace {

constexpr unsigned n_vehicles = 100000;

// A day of traffic: 2 to 7 axles, every vehicle weighed and classified.
std::vector<TVX_Vehicle> make_day()
{
    std::mt19937 rng(17);
    auto uniform = [&rng](float lo, float hi) {
        return std::uniform_real_distribution<float>(lo, hi)(rng);
    };
    std::vector<TVX_Vehicle> day(n_vehicles);
    const int32_t midnight = 1273104000;  // 2010-05-06
    for (unsigned i = 0; i < n_vehicles; ++i) {
        TVX_Vehicle& v = day[i];
        // One vehicle every 0.864 s: every time a key of its own.
        v.ts = Timestamp(midnight + static_cast<int32_t>(i * 864 / 1000),
                         static_cast<int32_t>(i * 864 % 1000) * 1000);
        v.event_ts = encrypt_timestamp(v.ts - Timestamp(1, static_cast<int32_t>(rng() % 1000) * 1000));
        v.site = "Bridge A";
        v.trace = {0};
        v.lane = static_cast<int32_t>(rng() % 2);
        v.v = uniform(15, 30);
        const unsigned n = 2 + rng() % 6;
        for (unsigned k = 0; k < n; ++k) {
            TVX_Axle a(uniform(20, 110), 0.1f);
            a.basic_weight = a.corrected_weight * 0.97f;
            v.axles.push_back(a);
            if (k > 0)
                v.spacings.push_back(uniform(1.2f, 6));
        }
        v.subclass = 10 + rng() % 90;
        v.axle_groups = n > 3 ? "12" + std::string(n - 3, '1') : std::string(n, '1');
        v.T = uniform(5, 25);
        v.strips = {uniform(0, 300), uniform(0, 300), uniform(0, 300)};
        v.category = rng() % 6;
        v.axle_configuration = "1-1";
        v.opmodule = "kmweigh";
        v.set_tz_bias(-7200);
    }
    return day;
}

class Day_Files {
public:
    Day_Files()
    {
        dir_ = (std::filesystem::temp_directory_path() / "tvx_bench_XXXXXX").string();
        if (!::mkdtemp(dir_.data()))
            throw std::runtime_error("mkdtemp failed");
        TVX_NTVD day;
        for (const auto& v : make_day())
            day.add(v);
        const TVX_FS fs(true);
        ntvd_ = dir_ + "/2010-05-06.ntvd";
        fs.write_lines(ntvd_, day.object_lines());
        xml_ = dir_ + "/2010-05-06.xml";
        fs.insert_xml_lines(xml_, TVX_NTVD::xml_header("Bridge A"), day.xml_lines("D"),
                            TVX_NTVD::xml_footer(), true);
    }
    ~Day_Files()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const std::string& ntvd() const { return ntvd_; }
    const std::string& xml() const { return xml_; }

private:
    std::string dir_, ntvd_, xml_;
};

const Day_Files& files()
{
    static const Day_Files f;
    return f;
}

void report(benchmark::State& state, const std::string& path)
{
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n_vehicles);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(std::filesystem::file_size(path)));
    state.counters["MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
}

// The NTVD loader's road: the file's lines, then the vehicles.
void BM_NtvdDayFile(benchmark::State& state)
{
    const TVX_FS fs(true);
    files();
    for (auto _ : state) {
        std::vector<TVX_Vehicle> vehicles;
        TVX_NTVD::parse_lines(fs.read_lines(files().ntvd()), vehicles);
        benchmark::DoNotOptimize(vehicles.data());
        if (vehicles.size() != n_vehicles)
            state.SkipWithError("vehicles lost");
    }
    report(state, files().ntvd());
}

void BM_NtvdParseOnly(benchmark::State& state)
{
    const std::vector<std::string> lines = TVX_FS(true).read_lines(files().ntvd());
    for (auto _ : state) {
        std::vector<TVX_Vehicle> vehicles;
        TVX_NTVD::parse_lines(lines, vehicles);
        benchmark::DoNotOptimize(vehicles.data());
    }
    report(state, files().ntvd());
}

// The XML loader's road, with the event-time transform it asks for (1) or
// without (0): the transform's share of the cost.
void BM_XmlDayFile(benchmark::State& state)
{
    const TVX_FS fs(true);
    const bool transform = state.range(0) != 0;
    files();
    for (auto _ : state) {
        const std::vector<TVX_Vehicle> vehicles = fs.read_xml_vehicles(files().xml(), transform);
        benchmark::DoNotOptimize(vehicles.data());
        if (vehicles.size() != n_vehicles)
            state.SkipWithError("vehicles lost");
    }
    report(state, files().xml());
}

void BM_Tinyxml2Load(benchmark::State& state)
{
    files();
    for (auto _ : state) {
        tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
        if (doc.LoadFile(files().xml().c_str()) != tinyxml2::XML_SUCCESS)
            state.SkipWithError("not loaded");
        benchmark::DoNotOptimize(doc.FirstChild());
    }
    report(state, files().xml());
}

size_t visit(const tinyxml2::XMLElement* e)
{
    size_t n = 0;
    for (; e; e = e->NextSiblingElement()) {
        const char* text = e->GetText();
        n += 1 + (text ? text[0] : 0) + visit(e->FirstChildElement());
    }
    return n;
}

void BM_Tinyxml2LoadAndVisit(benchmark::State& state)
{
    files();
    for (auto _ : state) {
        tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
        if (doc.LoadFile(files().xml().c_str()) != tinyxml2::XML_SUCCESS)
            state.SkipWithError("not loaded");
        benchmark::DoNotOptimize(visit(doc.FirstChildElement()));
    }
    report(state, files().xml());
}

}  // namespace

BENCHMARK(BM_NtvdDayFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NtvdParseOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlDayFile)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tinyxml2Load)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tinyxml2LoadAndVisit)->Unit(benchmark::kMillisecond);
