// The log view over many records: adding them one by one, and one rebuild
// of the rows under a search text, beside a plain substring scan of the same
// texts.  Runs offscreen.
#include <benchmark/benchmark.h>

#include "frames/tolvex_f_log_view.h"

#include "ui_bench_app.h"

#include <ace/Log_Record.h>

#include <memory>
#include <string>
#include <vector>

namespace {


// Records as the cores write them; one in eight names "m1weigh".
const std::vector<TVX_ACE_Log_Record>& Records(std::size_t n) {
    static std::vector<TVX_ACE_Log_Record> records;
    const ACE_Log_Priority priorities[] = {LM_INFO, LM_NOTICE, LM_WARNING, LM_ERROR, LM_DEBUG};
    while (records.size() < n) {
        const std::size_t i = records.size();
        ACE_Log_Record record(priorities[i % 5], ACE_Time_Value(1425283507 + static_cast<time_t>(i), 0), 1);
        const std::string module = i % 8 == 0 ? "m1weigh" : "cf";
        const std::string text = module + "; tolvex_d; TVX_Core::process_tvu(); vehicle " + std::to_string(i) +
                                 " processed with 6 axles";
        record.msg_data(text.c_str());
        records.emplace_back(record);
    }
    return records;
}

void BM_AddRecord(benchmark::State& state) {
    ensureOffscreenApplication();
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto& records = Records(n);
    for (auto _ : state) {
        state.PauseTiming();
        auto view = std::make_unique<TTVX_LogView>();
        view->resize(800, 400);
        state.ResumeTiming();
        for (std::size_t i = 0; i < n; ++i) view->addRecord("localhost", records[i], true);
        benchmark::DoNotOptimize(view->shownRecords.data());
        state.PauseTiming();
        view.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<long long>(state.iterations() * n));
}
BENCHMARK(BM_AddRecord)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// One rebuild of the rows under a search text.
void BM_RebuildWithSearch(benchmark::State& state) {
    ensureOffscreenApplication();
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto& records = Records(n);
    TTVX_LogView view;
    view.resize(800, 400);
    for (std::size_t i = 0; i < n; ++i) view.addRecord("localhost", records[i], false);
    bool flip = false;
    for (auto _ : state) {
        // Two texts in turn, so that every pass really rebuilds.
        view.setSearchText((flip = !flip) ? "m1weigh" : "weigh;");
        benchmark::DoNotOptimize(view.shownRecords.data());
    }
    state.counters["shown"] = static_cast<double>(view.shownRecords.size());
}
BENCHMARK(BM_RebuildWithSearch)->Arg(100000)->Unit(benchmark::kMillisecond);

// The reference: the same texts scanned for the same search, nothing else.
void BM_PlainSubstringScan(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto& records = Records(n);
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < n; ++i) texts.push_back(records[i].text());
    std::vector<unsigned> found;
    bool flip = false;
    for (auto _ : state) {
        const std::string search = (flip = !flip) ? "m1weigh" : "weigh;";
        found.clear();
        for (std::size_t i = 0; i < n; ++i)
            if (texts[i].find(search) != std::string::npos) found.push_back(static_cast<unsigned>(i));
        benchmark::DoNotOptimize(found.data());
    }
}
BENCHMARK(BM_PlainSubstringScan)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
