// Reading a camera's player list of 1,000, 3,000 and 10,000 rows, against one
// search for the row marker over the same reply (the least any reader does).
#include "workers/tvx_camera_mx.h"

#include "support/camera_replies.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Each row's id is 100000 + i, so ids stay distinct. Its time has hour i % 24 padded to two
// digits, minute 10 + i % 50 and second 10 + i % 49, so every field has two digits. Example: i =
// 25 gives hour "01", minute 35 and second 35, so "01:35:35".
std::string bench_camera_reply(const int& rows)
{
    std::string reply = "<html><table>\n";
    for (int i = 0; i < rows; ++i) {
        Cam_Row row;
        row.id = std::to_string(100000 + i);
        row.time = (i % 24 < 10 ? "0" : "") + std::to_string(i % 24) + ":" +
                   std::to_string(10 + i % 50) + ":" + std::to_string(10 + i % 49);
        reply += cam_row(row) + "\n";
    }
    return reply + "</table></html>\n";
}

void BM_CameraPlayerList(benchmark::State& state)
{
    const std::string reply = bench_camera_reply(int(state.range(0)));
    const Camera_MX camera("127.0.0.1:1", 1);
    const Timestamp asked("2026-12-13-08-00-00", "-");
    for (auto _ : state) {
        const auto events = camera.parsePlayerList(reply, asked);
        // Every row must come back as one event. A shortfall marks the run as an error, so a
        // parser that drops rows is not reported as fast.
        if (events.size() != std::size_t(state.range(0)))
            state.SkipWithError("rows lost");
        benchmark::DoNotOptimize(events.data());
    }
    // Throughput is per byte of reply, so it compares directly with the marker search over the
    // same reply.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(reply.size()));
}
BENCHMARK(BM_CameraPlayerList)->Arg(1000)->Arg(3000)->Arg(10000);

void BM_CameraMarkerSearch(benchmark::State& state)
{
    const std::string reply = bench_camera_reply(int(state.range(0)));
    for (auto _ : state) {
        std::size_t found = 0;
        // Each search restarts one character past the last hit, so the loop counts every marker up
        // to the end of the reply.
        for (std::size_t at = reply.find(cam_row_marker); at != std::string::npos;
             at = reply.find(cam_row_marker, at + 1))
            ++found;
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(reply.size()));
}
// Only the largest list is searched, as the floor for the biggest parse.
BENCHMARK(BM_CameraMarkerSearch)->Arg(10000);

} // namespace
