// A 100 MB installer fetched from a local server through the update getter,
// progress messages included, against a bare libcurl transfer of the same.
#include "src/tolvex_d_http_getter.h"

#include "support/http_test_server.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

namespace {

// 100 << 20 is 104,857,600 bytes. Both benchmarks report this many bytes per iteration, and the
// getter run also expects its progress counter to reach exactly this figure.
constexpr std::size_t file_size = 100u << 20;

// The members are initialised in declaration order, so argc, name and argv exist before app is
// built from them. They then stay alive as long as the QCoreApplication that refers to them.
struct Setup {
    Setup() : app(argc, argv) {
        // The route's body is 104,857,600 'u' characters held in memory.
        server.route("/setup.bin", {std::string(file_size, 'u')});
        // The process id in the file name keeps separate runs from writing over each other's
        // target file.
        target = (std::filesystem::temp_directory_path() /
                  ("tvx_bench_download_" + std::to_string(::getpid())))
                     .string();
    }
    ~Setup() { std::filesystem::remove(target); }
    int argc = 1;
    char name[16] = "bench";
    char* argv[2] = {name, nullptr};
    QCoreApplication app;
    tvx_test::Http_Test_Server server;
    std::string target;
};

// The fixture is built once, on the first call, before any timed loop starts. Both benchmarks
// share it, and its destructor deletes the target file at exit.
Setup& setup() {
    static Setup s;
    return s;
}

class Counter : public QObject, public ui::TMessageReceiver {
public:
    // Every message adds its LParam to the total, so the check afterwards depends on the progress
    // values summing to the file size.
    void Dispatch(ui::TMessage& message) override { bytes += std::size_t(message.LParam); }
    std::size_t bytes = 0;
};

void BM_GetterDownload(benchmark::State& state) {
    Setup& s = setup();
    for (auto _ : state) {
        Counter counter;
        bool ended = false;
        auto* getter = new TVXD_Http_Getter(s.server.url("/setup.bin"), s.target, "tolvex_d",
                                            &counter, 0x8065);
        // 1 << 30 is 1,073,741,824 bytes, well above the 100 MiB body.
        getter->options.max_bytes = std::uint64_t(1) << 30;
        getter->OnTerminate = [&](ui::TThread*) { ended = true; };
        getter->Start();
        // Events are pumped in slices of up to 5 ms so progress messages reach the counter, and
        // the loop stops waiting after 120 s.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!ended && std::chrono::steady_clock::now() < end)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // One last pass delivers messages posted just before termination, which the loop may have
        // left queued.
        QCoreApplication::processEvents();
        if (counter.bytes != file_size)
            state.SkipWithError("short download");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file_size));
}

// libcurl passes size 1, so the third parameter is the byte count. Returning fewer than that makes
// the transfer fail with a write error.
std::size_t to_file(char* data, std::size_t, std::size_t size, void* file) {
    return std::fwrite(data, 1, size, static_cast<FILE*>(file));
}

// Reference: the same file through a bare easy handle into a file.
void BM_BareCurlDownload(benchmark::State& state) {
    Setup& s = setup();
    for (auto _ : state) {
        FILE* file = std::fopen(s.target.c_str(), "wb");
        CURL* curl = curl_easy_init();
        const std::string url = s.server.url("/setup.bin");
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, to_file);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, file);
        if (curl_easy_perform(curl) != CURLE_OK)
            state.SkipWithError("transfer");
        curl_easy_cleanup(curl);
        std::fclose(file);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file_size));
}

// Real time is measured because the transfer work happens outside the benchmark's own thread.
BENCHMARK(BM_BareCurlDownload)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_GetterDownload)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace
