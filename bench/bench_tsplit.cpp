// Trigger, block and PSD-data modes of the "tsplit" core over a stream of
// 1-s blocks: 32 channels at 512 Hz, four of them sensors that trigger, a
// vehicle every 5 to 30 s.
// Each length runs in turns with a plain pass over the same samples; time
// per block must not grow with the stream's length.  A trigger held for
// 120 s measures the block that meets the longest buffer, against a plain
// pass over the trigger channels of that buffer.  Ten minutes of it as one
// stored event are chopped into 1-s pieces (against one clone of the event
// per piece) and re-split around 40 vehicle groups (against one slice per
// piece and a plain pass over the trigger channel).

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "in_turns.h"
#include "support/event_synth.h"
#include "support/event_synth_layout.h"
#include "tvx/signals/tvx_acq_data.h"
#include "tvx/events/tvx_event.h"
#include "workers/tvx_core_factory.h"

namespace {

constexpr uint32_t bts_rate = 512;
constexpr uint32_t bts_piece_seconds = 300;
constexpr size_t bts_channels = 32;

const std::vector<std::string> bts_conf = {
    "[global]", "min_idle_time__s=1", "[trigger_above__V]", "ch1=10", "ch2=10", "ch3=10",
    "ch4=10", "[conditions]", "condition1=1", "condition2=2", "condition3=3", "condition4=4"};

// Five minutes of the layout synthesiser cut into 1-s blocks; longer streams
// take them again in turn.
const std::vector<TVX_ACQ_Data>& bts_blocks()
{
    static const std::vector<TVX_ACQ_Data> blocks = [] {
        using namespace event_synth;
        Scenario sc;
        sc.rate = bts_rate;
        sc.samples = bts_piece_seconds * bts_rate;
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> wait(5.0f, 30.0f);
        for (float t = 2.0f; t < bts_piece_seconds - 5.0f; t += wait(rng)) {
            Vehicle v;
            v.lane = static_cast<int32_t>(sc.vehicles.size() % 2);
            v.speed = 20.0f;
            v.t0 = t * bts_rate;
            v.spacings = {3.0f, 5.0f};
            v.loads = {50.0f, 80.0f, 80.0f};
            sc.vehicles.push_back(v);
        }
        std::vector<Sensor> sensors(4);
        for (size_t s = 0; s < sensors.size(); ++s) {
            sensors[s].lane = static_cast<int32_t>(s % 2);
            sensors[s].x = 1.0f + static_cast<float>(s / 2) * 4.0f;
            sensors[s].noise = 0.2f;
        }
        sc.channels = channels(bts_channels - sensors.size(), {0.1f});
        for (Channel& c : sc.channels)
            c.noise = 0.2f;
        TVX_Event stream = make_layout_event(sc, {}, {});
        // Sensors first: the trigger sections name channels 1 to 4.
        Scenario sensors_only = sc;
        sensors_only.channels.clear();
        TVX_Event front = make_layout_event(sensors_only, sensors, {});
        TVX_ACQ_Data all = front.acq_data;
        if (all.analogue_count() != sensors.size())
            throw std::logic_error("bench_tsplit: the sensors must come first");
        const size_t first = all.add_analogue_channels(stream.acq_data.analogue_count());
        for (size_t c = 0; c < stream.acq_data.analogue_count(); ++c)
            all.analogue_channel(first + c) = stream.acq_data.analogue_channel(c);
        std::vector<TVX_ACQ_Data> out;
        for (uint32_t k = 0; k < bts_piece_seconds; ++k)
            out.push_back(all.slice(k * bts_rate, (k + 1) * bts_rate - 1));
        return out;
    }();
    return blocks;
}

// The trigger sections of bts_conf under another [global] head.
std::vector<std::string> bts_mode_conf(const std::vector<std::string>& head)
{
    std::vector<std::string> lines = head;
    lines.insert(lines.end(), bts_conf.begin() + 2, bts_conf.end());
    return lines;
}

const std::vector<std::string> bts_block_conf =
    bts_mode_conf({"[global]", "block_mode=true", "[block]", "block_length__s=8", "prepend__s=2"});
const std::vector<std::string> bts_psdp_conf =
    bts_mode_conf({"[global]", "psdp_mode=true", "[psdp]", "block_length__s=32", "min_length__%=50"});

std::unique_ptr<TVX_Core_Base> bts_core(const std::vector<std::string>& conf = bts_conf)
{
    std::unique_ptr<TVX_Core_Base> core(tvx_core::factory("tsplit", "tsplit", "bench"));
    auto unit = event_synth::make_unit(nullptr, {event_synth::conf_object("tsplit.conf", conf)});
    core->process_tvu(unit.get());
    return core;
}

// The stream of `seconds` blocks through a new core; milliseconds.
float bts_split(const uint32_t& seconds, size_t& events, const std::vector<std::string>& conf = bts_conf)
{
    const auto& blocks = bts_blocks();
    std::unique_ptr<TVX_Core_Base> core = bts_core(conf);
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t k = 0; k < seconds; ++k) {
        auto* block = new TVX_ACQ_Data(blocks[k % blocks.size()]);
        block->set_block_number(static_cast<int32_t>(k));
        auto unit = event_synth::make_unit(block);
        core->process_tvu(unit.get());
        events += (*unit)["data"].size();
    }
    return ms_since(start);
}

// A plain pass: every sample of the same blocks read once.
float bts_plain(const uint32_t& seconds)
{
    const auto& blocks = bts_blocks();
    const auto start = std::chrono::steady_clock::now();
    float sum = 0.0f;
    for (uint32_t k = 0; k < seconds; ++k) {
        const TVX_ACQ_Data& b = blocks[k % blocks.size()];
        for (size_t c = 0; c < b.analogue_count(); ++c)
            for (const float v : b.analogue_channel(c).values())
                sum += v;
    }
    benchmark::DoNotOptimize(sum);
    return ms_since(start);
}

// Trigger mode, block mode (8-s events around triggered blocks, 2 s
// before) and PSD-data mode (32-s stretches) over the same streams, each
// against the same plain pass.
void bts_mode(benchmark::State& state, const std::vector<std::string>& conf)
{
    const uint32_t seconds = static_cast<uint32_t>(state.range(0)) * 60;
    size_t events = 0;
    in_turns(state, {"split_ms", "plain_ms", "plain_passes"}, [&] { return bts_split(seconds, events, conf); },
             [&] { return bts_plain(seconds); });
    state.counters["ms_per_block"] = state.counters["split_ms"] / static_cast<double>(seconds);
    state.counters["events"] = static_cast<double>(events) / static_cast<double>(state.iterations());
}

void BM_TriggerMode(benchmark::State& state) { bts_mode(state, bts_conf); }
BENCHMARK(BM_TriggerMode)->Arg(15)->Arg(30)->Arg(60)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BlockMode(benchmark::State& state) { bts_mode(state, bts_block_conf); }
BENCHMARK(BM_BlockMode)->Arg(15)->Arg(30)->Arg(60)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PsdpMode(benchmark::State& state) { bts_mode(state, bts_psdp_conf); }
BENCHMARK(BM_PsdpMode)->Arg(15)->Arg(30)->Arg(60)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// A trigger held for 120 s: the block that brings the buffer to 120 s,
// against a plain pass over the four trigger channels of that buffer.
void BM_LongTrigger(benchmark::State& state)
{
    TVX_ACQ_Data held = bts_blocks()[0];
    for (size_t c = 0; c < 4; ++c)
        for (uint32_t i = 0; i < held.samples(); ++i)
            held.analogue_channel(c)[i] = 100.0f;
    // Blocks 0 to 119 make 120 s, the longest buffer that is not dumped.
    const uint32_t last = 119;
    const auto work = [&] {
        std::unique_ptr<TVX_Core_Base> core = bts_core();
        for (uint32_t k = 0; k < last; ++k) {
            auto unit = event_synth::make_unit(new TVX_ACQ_Data(held));
            static_cast<TVX_ACQ_Data*>((*unit)["data"][0])->set_block_number(static_cast<int32_t>(k));
            core->process_tvu(unit.get());
        }
        auto unit = event_synth::make_unit(new TVX_ACQ_Data(held));
        static_cast<TVX_ACQ_Data*>((*unit)["data"][0])->set_block_number(static_cast<int32_t>(last));
        const auto start = std::chrono::steady_clock::now();
        core->process_tvu(unit.get());
        return ms_since(start);
    };
    std::vector<std::vector<float>> buffer(4, std::vector<float>(static_cast<size_t>(last) * bts_rate, 1.0f));
    const auto plain = [&] {
        const auto start = std::chrono::steady_clock::now();
        float sum = 0.0f;
        for (const auto& ch : buffer)
            for (const float v : ch)
                sum += v;
        benchmark::DoNotOptimize(sum);
        return ms_since(start);
    };
    in_turns(state, {"block_ms", "plain_ms", "plain_passes"}, work, plain);
}
BENCHMARK(BM_LongTrigger)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// --- stored events --------------------------------------------------------------

constexpr uint32_t bts_event_seconds = 600;
constexpr uint32_t bts_groups = 40;

// Ten minutes of the stream as one stored event; its channel 1 rises well
// above every threshold for 1 s every 15 s, 40 vehicle groups in all.
const TVX_Event& bts_event()
{
    static const TVX_Event event = [] {
        const auto& blocks = bts_blocks();
        TVX_ACQ_Data all = blocks[0];
        for (uint32_t k = 1; k < bts_event_seconds; ++k) {
            TVX_ACQ_Data next = blocks[k % blocks.size()];
            next.set_block_number(static_cast<int32_t>(k));
            all += next;
        }
        TVX_ACQ_Analogue_Data& trigger = all.analogue_channel(0);
        for (uint32_t g = 0; g < bts_groups; ++g)
            for (uint32_t i = 0; i < bts_rate; ++i)
                trigger[(5 + 15 * g) * bts_rate + i] += 1000.0f;
        return TVX_Event(all);
    }();
    return event;
}

// The event through a core of `conf`; milliseconds.  `pieces` counts the
// events it gave.
float bts_split_event(const std::vector<std::string>& conf, size_t& pieces)
{
    std::unique_ptr<TVX_Core_Base> core = bts_core(conf);
    auto unit = event_synth::make_unit(new TVX_Event(bts_event()));
    const auto start = std::chrono::steady_clock::now();
    core->process_tvu(unit.get());
    const float ms = ms_since(start);
    pieces = (*unit)["data"].size();
    return ms;
}

long bts_peak_rss_kb()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Chop into 1-s pieces, against one clone of the event per piece.
void BM_ChopEvent(benchmark::State& state)
{
    const std::vector<std::string> conf = {"[global]", "chop_mode=true", "[chop]", "block_length__s=1"};
    size_t pieces = 0;
    bts_event();
    const long before = bts_peak_rss_kb();
    in_turns(state, {"chop_ms", "clones_ms", "clones_ratio"}, [&] { return bts_split_event(conf, pieces); },
             [&] {
                 const auto start = std::chrono::steady_clock::now();
                 for (uint32_t k = 0; k < bts_event_seconds; ++k) {
                     std::unique_ptr<TVX_Object> clone(bts_event().clone());
                     benchmark::DoNotOptimize(clone.get());
                 }
                 return ms_since(start);
             });
    state.counters["pieces"] = static_cast<double>(pieces);
    state.counters["event_mb"] = static_cast<double>(bts_event().acq_data.analogue_count()) *
                                 bts_event().acq_data.samples() * sizeof(float) / 1048576.0;
    state.counters["peak_rss_growth_mb"] = static_cast<double>(bts_peak_rss_kb() - before) / 1024.0;
}
BENCHMARK(BM_ChopEvent)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Re-split by the triggers, against one slice per piece and a plain pass
// over the trigger channels.
void BM_ResplitEvent(benchmark::State& state)
{
    const std::vector<std::string> conf = {"[global]", "min_idle_time__s=2", "[trigger_above__V]", "ch1=500",
                                           "[conditions]", "condition1=1"};
    size_t pieces = 0;
    in_turns(state, {"resplit_ms", "slices_ms", "slices_ratio"}, [&] { return bts_split_event(conf, pieces); },
             [&] {
                 const TVX_ACQ_Data& data = bts_event().acq_data;
                 const auto start = std::chrono::steady_clock::now();
                 float sum = 0.0f;
                 for (const float v : data.analogue_channel(0).values())
                     sum += v;
                 for (uint32_t g = 0; g < bts_groups; ++g) {
                     const uint32_t first = (5 + 15 * g) * bts_rate - 2 * bts_rate;
                     TVX_ACQ_Data piece = data.slice(first, first + 5 * bts_rate - 1);
                     sum += piece.analogue_channel(0)[0];
                 }
                 benchmark::DoNotOptimize(sum);
                 return ms_since(start);
             });
    state.counters["pieces"] = static_cast<double>(pieces);
}
BENCHMARK(BM_ResplitEvent)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
