// Loading a day of vehicles: 100,000 vehicles as an NTVD file and as a
// vehicle XML file, in vehicles per second and MB per second.  Each reader is
// set beside references measured the same way in the same run: a plain
// read() of the same bytes, copying the same vehicles in memory, and
// tinyxml2's own work on the same file (loading the document, and loading it
// and visiting every element and text), the floor any reader built on it can
// reach.  "Warm" runs reuse memory; "cold" ones load once in a new process
// (this program run again), page faults included, and also report the
// resident and peak bytes per vehicle beside the vehicles' own footprint.
// The thread benchmarks give each thread its own file.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <tinyxml2.h>

#include "tvx/store/tvx_fs.h"
#include "tvx/events/tvx_ntvd.h"
#include "tvx/vehicles/tvx_vehicle.h"
#include "utils/timestamp_transform.h"
#include "vehicle_day.h"
#include "vehicle_memory.h"

namespace {

constexpr unsigned n_vehicles = 100000;

// The same bytes through plain read() calls into a reused buffer.
size_t read_file(const std::string& path, std::vector<char>& buffer)
{
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return 0;
    buffer.resize(1 << 20);
    size_t total = 0;
    for (ssize_t got; (got = ::read(fd, buffer.data(), buffer.size())) > 0;)
        total += static_cast<size_t>(got);
    ::close(fd);
    return total;
}

std::vector<TVX_Vehicle> load_ntvd(const std::string& path)
{
    std::vector<TVX_Vehicle> vehicles;
    TVX_NTVD::parse_lines(TVX_FS(true).read_lines(path), vehicles);
    return vehicles;
}

std::vector<TVX_Vehicle> load_xml(const std::string& path)
{
    return TVX_FS(true).read_xml_vehicles(path, true);
}

size_t load_tinyxml2(const std::string& path)
{
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    return doc.LoadFile(path.c_str()) == tinyxml2::XML_SUCCESS ? 1 : 0;
}

class Day_Files {
public:
    Day_Files()
    {
        dir_ = (std::filesystem::temp_directory_path() / "tvx_bench_XXXXXX").string();
        if (!::mkdtemp(dir_.data()))
            throw std::runtime_error("mkdtemp failed");
        TVX_NTVD day;
        for (const auto& v : make_day(n_vehicles, 1273104000))  // 2010-05-06
            day.add(v);
        const TVX_FS fs(true);
        ntvd_ = dir_ + "/2010-05-06.ntvd";
        fs.write_lines(ntvd_, day.object_lines());
        xml_ = dir_ + "/2010-05-06.xml";
        fs.insert_xml_lines(xml_, TVX_NTVD::xml_header("Bridge A"), day.xml_lines("D"),
                            TVX_NTVD::xml_footer(), true);
        for (unsigned k = 0; k < max_threads; ++k) {
            ntvd_copies_.push_back(dir_ + "/copy" + std::to_string(k) + ".ntvd");
            xml_copies_.push_back(dir_ + "/copy" + std::to_string(k) + ".xml");
            std::filesystem::copy_file(ntvd_, ntvd_copies_.back());
            std::filesystem::copy_file(xml_, xml_copies_.back());
        }
    }
    ~Day_Files()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const std::string& ntvd() const { return ntvd_; }
    const std::string& xml() const { return xml_; }
    // A file of its own for each of up to max_threads threads.
    const std::string& copy(bool xml, unsigned k) const { return xml ? xml_copies_[k] : ntvd_copies_[k]; }
    static constexpr unsigned max_threads = 8;

private:
    std::string dir_, ntvd_, xml_;
    std::vector<std::string> ntvd_copies_, xml_copies_;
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

// Warm: the lines in memory and the vehicles' array reused.
void BM_NtvdParseOnly(benchmark::State& state)
{
    const std::vector<std::string> lines = TVX_FS(true).read_lines(files().ntvd());
    std::vector<TVX_Vehicle> vehicles;
    for (auto _ : state) {
        vehicles.clear();
        TVX_NTVD::parse_lines(lines, vehicles);
        benchmark::DoNotOptimize(vehicles.data());
    }
    report(state, files().ntvd());
}

// The same, with the previous day's vehicles freed outside the timed part:
// what freeing them adds to the figure above.
void BM_NtvdParseOnlyFreeUntimed(benchmark::State& state)
{
    const std::vector<std::string> lines = TVX_FS(true).read_lines(files().ntvd());
    std::vector<TVX_Vehicle> vehicles;
    for (auto _ : state) {
        state.PauseTiming();
        vehicles.clear();
        state.ResumeTiming();
        TVX_NTVD::parse_lines(lines, vehicles);
        benchmark::DoNotOptimize(vehicles.data());
    }
    report(state, files().ntvd());
}

// The share of the parse that is OpenSSL's triple DES: the transform of the
// file's event times, one block each as the reader needs them.
void BM_NtvdEventTransforms(benchmark::State& state)
{
    std::vector<Timestamp> events;
    for (const TVX_Vehicle& v : load_ntvd(files().ntvd()))
        events.push_back(decrypt_timestamp(v.event_ts));
    for (auto _ : state)
        for (const Timestamp& e : events)
            benchmark::DoNotOptimize(encrypt_timestamp(e));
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

// The reference of the NTVD and XML readers: the same bytes through read().
void BM_ReadSameBytes(benchmark::State& state)
{
    const std::string& path = state.range(0) ? files().xml() : files().ntvd();
    std::vector<char> buffer;
    for (auto _ : state)
        benchmark::DoNotOptimize(read_file(path, buffer));
    report(state, path);
}

// The other reference: the vehicles the readers build, copied in memory.
void BM_CopyVehicles(benchmark::State& state)
{
    const std::vector<TVX_Vehicle> day = load_ntvd(files().ntvd());
    std::vector<TVX_Vehicle> copy;
    for (auto _ : state) {
        copy = day;
        benchmark::DoNotOptimize(copy.data());
    }
    report(state, files().ntvd());
}

// Writing the day back as NTVD lines, half of its vehicles without an event,
// beside copying the same vehicles.  Of those, half keep their day (their
// offset reaches back to the no-event time in May 2030) and half are moved
// five years on (their offset, then positive, is written whole); some carry
// microseconds in their event time 0.
void BM_NtvdWriteLines(benchmark::State& state)
{
    std::vector<TVX_Vehicle> day = load_ntvd(files().ntvd());
    const Timestamp five_years(5 * 365 * 86400, 0);
    for (std::size_t i = 0; i < day.size(); i += 2) {
        day[i].event_ts = Timestamp(0, i % 8 == 6 ? 500000 : 0);
        if (i % 4 == 2)
            day[i].ts = day[i].ts + five_years;
    }
    TVX_NTVD record;
    for (const auto& v : day)
        record.add(v);
    for (auto _ : state) {
        const std::vector<std::string> lines = record.object_lines();
        benchmark::DoNotOptimize(lines.data());
    }
    report(state, files().ntvd());
}

// --- cold loads in a new process ---------------------------------------------

// Run in the new process: one load, then its time, resident and peak growth
// and the footprint, as one line on the pipe.
void child_load(const std::string& what, const std::string& path, int fd)
{
    const long rss0 = status_kb("VmRSS");
    const auto t0 = std::chrono::steady_clock::now();
    double foot = 0;
    size_t count = 0;
    if (what == "ntvd" || what == "xml") {
        const std::vector<TVX_Vehicle> v = what == "ntvd" ? load_ntvd(path) : load_xml(path);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        count = v.size();
        foot = footprint(v);
        const std::string line = std::to_string(seconds) + " " + std::to_string(status_kb("VmRSS") - rss0) +
                                 " " + std::to_string(status_kb("VmHWM") - rss0) + " " +
                                 std::to_string(foot) + " " + std::to_string(count) + "\n";
        (void)!::write(fd, line.data(), line.size());
        return;
    }
    std::vector<char> buffer;
    count = what == "read" ? read_file(path, buffer) : load_tinyxml2(path);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const std::string line = std::to_string(seconds) + " " + std::to_string(status_kb("VmRSS") - rss0) +
                             " " + std::to_string(status_kb("VmHWM") - rss0) + " 0 " +
                             std::to_string(count) + "\n";
    (void)!::write(fd, line.data(), line.size());
}

// Runs before main in the new process: do the one load and leave.
const bool child_done = [] {
    const char* what = std::getenv("TVX_BENCH_COLD");
    if (!what)
        return false;
    child_load(what, std::getenv("TVX_BENCH_FILE"), std::atoi(std::getenv("TVX_BENCH_FD")));
    std::_Exit(0);
}();

struct Cold {
    double seconds = 0, rss_kb = 0, peak_kb = 0, footprint = 0;
};

Cold cold_load(const std::string& what, const std::string& path)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ::setenv("TVX_BENCH_COLD", what.c_str(), 1);
        ::setenv("TVX_BENCH_FILE", path.c_str(), 1);
        ::setenv("TVX_BENCH_FD", std::to_string(fds[1]).c_str(), 1);
        ::execl("/proc/self/exe", "bench", static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    ::close(fds[1]);
    std::string text;
    char buf[256];
    for (ssize_t got; (got = ::read(fds[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<size_t>(got));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    Cold c;
    double count = 0;
    std::istringstream(text) >> c.seconds >> c.rss_kb >> c.peak_kb >> c.footprint >> count;
    return c;
}

// Each iteration a new process loads the file once; the manual time is the
// load alone.  Arguments: format (0 NTVD, 1 XML), what (0 the reader, 1
// read(), 2 tinyxml2's load).
void BM_ColdLoad(benchmark::State& state)
{
    const bool xml = state.range(0) != 0;
    const std::string& path = xml ? files().xml() : files().ntvd();
    const char* what = state.range(1) == 1 ? "read" : state.range(1) == 2 ? "tinyxml2" : xml ? "xml" : "ntvd";
    Cold last;
    for (auto _ : state) {
        last = cold_load(what, path);
        if (last.seconds <= 0)
            state.SkipWithError("no child result");
        state.SetIterationTime(last.seconds);
    }
    report(state, path);
    state.counters["resident_B_per_vehicle"] = last.rss_kb * 1024 / n_vehicles;
    state.counters["peak_B_per_vehicle"] = last.peak_kb * 1024 / n_vehicles;
    if (last.footprint > 0) {
        state.counters["footprint_B_per_vehicle"] = last.footprint / n_vehicles;
        state.counters["resident_to_footprint"] = last.rss_kb * 1024 / last.footprint;
        state.counters["peak_to_footprint"] = last.peak_kb * 1024 / last.footprint;
    }
}

// --- threads -----------------------------------------------------------------

// n threads, each loading its own copy of the day; the rate against one
// thread's is the speed-up.  what: 0 the reader, 1 read(), 2 tinyxml2.
void BM_Threads(benchmark::State& state)
{
    const bool xml = state.range(0) != 0;
    const int what = static_cast<int>(state.range(1));
    const unsigned n = static_cast<unsigned>(state.range(2));
    files();
    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (unsigned k = 0; k < n; ++k)
            threads.emplace_back([&, k] {
                const std::string& path = files().copy(xml, k);
                std::vector<char> buffer;
                if (what == 1)
                    benchmark::DoNotOptimize(read_file(path, buffer));
                else if (what == 2)
                    benchmark::DoNotOptimize(load_tinyxml2(path));
                else if (xml)
                    benchmark::DoNotOptimize(load_xml(path).size());
                else
                    benchmark::DoNotOptimize(load_ntvd(path).size());
            });
        for (std::thread& t : threads)
            t.join();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n_vehicles * n);
}

}  // namespace

BENCHMARK(BM_ReadSameBytes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyVehicles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColdLoad)
    ->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->Args({1, 2})
    ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Threads)
    ->ArgsProduct({{0}, {0, 1}, {1, 2, 4, 8}})
    ->ArgsProduct({{1}, {0, 1, 2}, {1, 2, 4, 8}})
    ->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NtvdDayFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NtvdWriteLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NtvdParseOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NtvdParseOnlyFreeUntimed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NtvdEventTransforms)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlDayFile)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tinyxml2Load)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tinyxml2LoadAndVisit)->Unit(benchmark::kMillisecond);
