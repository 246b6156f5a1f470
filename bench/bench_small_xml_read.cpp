// Reading small vehicle XML files (1, 10 and 100 vehicles, about 2 KB to
// 200 KB), the size of change files and event lists, run in turns beside a
// plain open and read() of the same bytes: the ratio must not grow as the
// file shrinks, a read costing in proportion to the file's size.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "in_turns.h"
#include "tvx/store/tvx_fs.h"
#include "tvx/events/tvx_ntvd.h"
#include "tvx/vehicles/tvx_vehicle.h"
#include "vehicle_day.h"

namespace {

class Small_Xml_Files {
public:
    explicit Small_Xml_Files(unsigned n)
    {
        dir_ = (std::filesystem::temp_directory_path() / "tvx_bench_XXXXXX").string();
        if (!::mkdtemp(dir_.data()))
            throw std::runtime_error("mkdtemp failed");
        TVX_NTVD day;
        for (const auto& v : make_day(n, 1273104000))  // 2010-05-06
            day.add(v);
        path_ = dir_ + "/2010-05-06.xml";
        TVX_FS(true).insert_xml_lines(path_, TVX_NTVD::xml_header("Bridge A"), day.xml_lines("D"),
                                      TVX_NTVD::xml_footer(), true);
    }
    ~Small_Xml_Files()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const std::string& path() const { return path_; }

private:
    std::string dir_, path_;
};

float small_xml_plain_read_ms(const std::string& path, unsigned files)
{
    const auto start = std::chrono::steady_clock::now();
    std::vector<char> buffer(64 * 1024);
    std::size_t total = 0;
    for (unsigned k = 0; k < files; ++k) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        for (ssize_t got; fd >= 0 && (got = ::read(fd, buffer.data(), buffer.size())) > 0;)
            total += static_cast<std::size_t>(got);
        if (fd >= 0)
            ::close(fd);
    }
    benchmark::DoNotOptimize(total);
    return ms_since(start);
}

float small_xml_load_ms(const std::string& path, unsigned files)
{
    const auto start = std::chrono::steady_clock::now();
    const TVX_FS fs(true);
    std::size_t total = 0;
    for (unsigned k = 0; k < files; ++k)
        total += fs.read_xml_vehicles(path, false).size();
    benchmark::DoNotOptimize(total);
    return ms_since(start);
}

// The same file read 100 times per turn, as a site's many change files are.
void BM_SmallXmlRead(benchmark::State& state)
{
    const Small_Xml_Files file(static_cast<unsigned>(state.range(0)));
    const std::string& path = file.path();
    in_turns(state, {"xml_read_ms", "plain_read_ms", "ratio"}, [&] { return small_xml_load_ms(path, 100); },
             [&] { return small_xml_plain_read_ms(path, 100); });
    state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(path));
}

}  // namespace

BENCHMARK(BM_SmallXmlRead)->Arg(1)->Arg(10)->Arg(100)->UseManualTime()->Unit(benchmark::kMillisecond);
