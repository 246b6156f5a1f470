// Listing a date directory of 10,000 files and a zip archive of 10,000
// entries, the size of a busy site's day.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <zip.h>

#include "tvx/store/tvx_fs.h"

namespace {

constexpr int n_files = 10000;

struct Fixture {
    std::string dir;
    std::string zip;
    Fixture()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tvx_bench_XXXXXX").string();
        // mkdtemp rewrites the trailing XXXXXX in place, so it is given pattern's writable buffer.
        dir = mkdtemp(pattern.data());
        std::filesystem::create_directory(dir + "/day");
        for (int i = 0; i < n_files; ++i)
            std::ofstream(dir + "/day/2010-05-17-13-45-" + std::to_string(i) + ".event") << i;
        zip = dir + "/day.zip";
        int error = 0;
        zip_t* z = zip_open(zip.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        // libzip reads entry data only when zip_close writes the archive, so the buffer is static
        // to outlive the loop; freep 0 stops libzip from freeing it.
        static const char data[] = "x";
        for (int i = 0; i < n_files; ++i) {
            const std::string name = "2010-05-17/" + std::to_string(i) + ".event";
            zip_file_add(z, name.c_str(), zip_source_buffer(z, data, 1, 0), 0);
        }
        zip_close(z);
    }
    // Runs when the static fixture is destroyed at exit and removes the whole temporary tree.
    ~Fixture() { std::filesystem::remove_all(dir); }
};

Fixture& fixture()
{
    // Built on first call and shared by both benchmarks; the fixture is always created before
    // their timed loops.
    static Fixture f;
    return f;
}

void BM_ScanDir(benchmark::State& state)
{
    const TVX_FS fs(true);
    const std::string day = fixture().dir + "/day";  // made before timing
    for (auto _ : state) {
        // Fresh vectors every iteration keep results from piling up across scans.
        std::vector<std::string> subdirs;
        std::vector<Filename_Stat_Pair> files;
        fs.scan_dir(day, false, subdirs, files);
        benchmark::DoNotOptimize(files.data());
    }
    state.SetItemsProcessed(state.iterations() * n_files);
}
BENCHMARK(BM_ScanDir)->Unit(benchmark::kMillisecond);

void BM_ScanZipfile(benchmark::State& state)
{
    const TVX_FS fs(true);
    const std::string zip = fixture().zip;
    for (auto _ : state)
        benchmark::DoNotOptimize(fs.scan_zipfile(zip));
    state.SetItemsProcessed(state.iterations() * n_files);
}
BENCHMARK(BM_ScanZipfile)->Unit(benchmark::kMillisecond);

}  // namespace
