// Adding vehicles to an XML day file: insert_xml_lines reads and rewrites
// only the file's tail, so 100 lines cost the same in a 1 MB and in a 200 MB
// file.  Also the cost of translating a file name.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tvx/store/tvx_fs.h"

namespace {

const std::vector<std::string> header = {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
                                         "<tvd version=\"2\">", "<site>", "<name>bench</name>",
                                         "<vehicles>"};
const std::vector<std::string> footer = {"</vehicles>", "</site>", "</tvd>"};

std::string vehicle_line(int i)
{
    return "<vehicle><wim><ts>2010-05-17-13-45-07-" + std::to_string(100 + i % 900) +
           "</ts><lane>1</lane><speed>22.4</speed><gvw>412.5</gvw><axles>5</axles>"
           "<class>113</class></wim></vehicle>";
}

// A day file of about `megabytes` MB below a fresh temporary directory.
std::string make_day_file(const std::string& dir, long megabytes)
{
    const std::string path = dir + "/day_" + std::to_string(megabytes) + ".xml";
    std::ofstream out(path, std::ios::binary);
    for (const auto& h : header)
        out << h << '\n';
    const std::string line = vehicle_line(0) + "\n";
    const long count = megabytes * 1024 * 1024 / static_cast<long>(line.size());
    std::string chunk;
    for (int i = 0; i < 1000; ++i)
        chunk += line;
    for (long i = 0; i < count; i += 1000)
        out << chunk;
    out << "</vehicles>\n</site>\n</tvd>\n";
    return path;
}

void BM_InsertXmlLines(benchmark::State& state)
{
    std::string dir = (std::filesystem::temp_directory_path() / "tvx_bench_XXXXXX").string();
    if (!::mkdtemp(dir.data())) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    const std::string path = make_day_file(dir, state.range(0));
    std::vector<std::string> lines;
    for (int i = 0; i < 100; ++i)
        lines.push_back(vehicle_line(i));
    const TVX_FS fs(true);
    const std::string tail = "</vehicles>\n</site>\n</tvd>\n";
    const auto size = std::filesystem::file_size(path);
    for (auto _ : state) {
        fs.insert_xml_lines(path, header, lines, footer, false);
        // Back to the original file, so every round sees the same size.
        state.PauseTiming();
        std::filesystem::resize_file(path, size - tail.size());
        std::ofstream(path, std::ios::binary | std::ios::app) << tail;
        state.ResumeTiming();
    }
    state.counters["file_MB"] = static_cast<double>(size) / (1024.0 * 1024.0);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_InsertXmlLines)->Arg(1)->Arg(200)->Unit(benchmark::kMicrosecond);

void BM_Translate(benchmark::State& state)
{
    const TVX_FS fs(false);
    const std::vector<std::string> names = {
        "2010-05-17-13-45-07-123.ntvd", "2010-05-17-13-45-07-123.acqdata",
        "2010-05-17-13-45-07-123.event", "weigh.conf"};
    for (auto _ : state)
        for (const auto& n : names)
            benchmark::DoNotOptimize(fs.translate(n));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
}
BENCHMARK(BM_Translate);

}  // namespace
