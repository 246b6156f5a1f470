// Trigger mode of the "tsplit" core: blocks of a stream appended, cut into
// events around their triggers, the buffer trimmed, dumped when too long,
// and the diagnostics block that shows why an event was cut.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/event_synth.h"
#include "support/event_synth_layout.h"
#include "tvx/events/tvx_event.h"
#include "tvx/objects/tvx_text_objects.h"
#include "workers/tvx_core_factory.h"
#include "workers/tvx_tsplit_core.h"

namespace tvx_tsplit_trigger_mode_test {

namespace {

using Lines = std::vector<std::string>;
using Spans = std::vector<std::pair<unsigned, unsigned>>;

// Sampling rate of every block in Hz. With min_idle_time__s=1 from tm_conf, the idle time is 512
// samples, the lead-in and tail seen around each trigger below, e.g. 1500 - 512 = 988.
constexpr uint32_t tm_rate = 512;
// Samples per block, two seconds at tm_rate. Block k covers global samples k*1024 to k*1024+1023,
// and in every row below an event is cut by the unit whose block holds the event's last sample.
constexpr uint32_t tm_block_len = 1024;

// Block k of a stream: channel 1 is the trigger channel (1.0 inside the
// triggered global sample ranges, 0 elsewhere), channel 2 holds each
// sample's global index so that events show where they were cut.  Every
// analogue channel has offset 0.
struct Tm_Stream {
    // The analogue count comes first. Index 1 (0-based) is the sample-index channel and every
    // other index carries the 0/1 trigger values, so with three channels index 2 is a second
    // trigger channel.
    Tm_Stream(const size_t& a, Spans t, std::set<size_t> w = {})
        : analogue(a), triggers(std::move(t)), without_offset(std::move(w))
    {
    }
    size_t analogue = 2;
    Spans triggers;                    // global sample ranges, ends inclusive
    std::set<size_t> without_offset;   // 0-based channels
    // Rate written into each block; RateZeroIsRefusedBeforeAnythingChanges sets it to 0.
    uint32_t rate = tm_rate;
    bool timed = false;                // block k starts at tm_t0 + k blocks
};

const Timestamp tm_t0(1765620000, 0);

// Builds block k of the stream on the heap with block number `number`. The number may differ from
// k so that restarts and repeats can be staged; the caller hands the block to a unit.
TVX_ACQ_Data* tm_block(const Tm_Stream& s, const size_t& k, const int32_t& number)
{
    auto* d = new TVX_ACQ_Data(s.rate, s.analogue, 0, tm_block_len, number);
    for (size_t c = 0; c < s.analogue; ++c) {
        TVX_ACQ_Analogue_Data& ch = d->analogue_channel(c);
        for (uint32_t i = 0; i < tm_block_len; ++i) {
            // Global index of the sample, e.g. block 2, sample 0 is 2048.
            const size_t g = k * tm_block_len + i;
            float v = 0.0f;
            // The index channel stores g as a float. Every g here stays below 2^24 (at most 62 *
            // 1024), so it is exact and reads back unchanged in tm_step.
            if (c == 1)
                v = static_cast<float>(g);
            else
                for (const auto& [l, r] : s.triggers)
                    if (g >= l && g <= r)
                        v = 1.0f;
            ch[i] = v;
        }
        ch.set_label("label" + std::to_string(c + 1));
        // Offset 0 at sample 0 unless the channel is listed. A listed trigger channel is reported
        // invalid and ignored, as the row with a trigger channel without offset shows.
        if (!s.without_offset.count(c))
            ch.set_offset(0, 0.0f);
    }
    // Block k starts 2k seconds after tm_t0, i.e. 1024 samples at 512 Hz. The repeat rows tell a
    // re-sent block from a restart by this time.
    if (s.timed)
        d->set_timestamp(0, tm_t0 + Timestamp(static_cast<double>(k * tm_block_len) / s.rate), 0);
    return d;
}

// One event as the test sees it: global first and last sample, block number.
struct Tm_Cut {
    unsigned first, last;
    // The event's block number. The rows show it counting cut events 0, 1, ... and starting again
    // at 0 when the buffer restarts.
    int32_t block;
    bool operator==(const Tm_Cut& o) const { return first == o.first && last == o.last && block == o.block; }
};

// Together with operator== this lets EXPECT_EQ compare vectors of cuts and print them on failure.
std::ostream& operator<<(std::ostream& os, const Tm_Cut& c)
{
    return os << "[" << c.first << ", " << c.last << "] #" << c.block;
}

// Everything a processed unit carries: events from "data", message texts, the error flag and the
// dumped sample count. A default step is what tm_expect_steps expects from an unlisted unit.
struct Tm_Step {
    Tm_Step() = default;
    Tm_Step(std::vector<Tm_Cut> e, Lines m = {}, const bool& err = false, const size_t& d = 0)
        : events(std::move(e)), messages(std::move(m)), error(err), dumped(d)
    {
    }
    std::vector<Tm_Cut> events;
    Lines messages;
    bool error = false;
    size_t dumped = 0;  // samples moved to "dump"
};

// Keeps the core and every unit alive after the run, so that their lists and the core's buffer can
// still be inspected.
struct Tm_Run {
    std::unique_ptr<TVX_Core_Base> core;
    std::vector<std::unique_ptr<TVX_TVU>> units;
};

// Every configuration starts with the global section. Callers that add global keys (no_diags,
// complement_trigger, max_event_length__s) put them first, so they land there before any other
// section header.
Lines tm_conf(const Lines& extra)
{
    Lines lines = {"[global]", "min_idle_time__s=1"};
    lines.insert(lines.end(), extra.begin(), extra.end());
    return lines;
}

// Threshold 0.5 V on ch1, which is index 0 holding 0 or 1, and one condition on ch1 alone, so the
// triggered samples are exactly the stream's trigger ranges.
const Lines tm_one_channel = {"[trigger_above__V]", "ch1=0.5", "[conditions]", "condition1=1"};

// Runs the blocks (their block numbers) through a core made by the factory;
// the first unit carries the configuration.  Unit k carries block k of the
// stream, or block positions[k] when positions are given.
Tm_Run tm_run(const Tm_Stream& s, const std::vector<int32_t>& numbers, const Lines& conf,
              const std::vector<size_t>& positions = {})
{
    Tm_Run run;
    // A new core per run, so no buffer carries over between rows.
    run.core.reset(tvx_core::factory("tsplit", "tsplit", "tolvex_d"));
    for (size_t k = 0; k < numbers.size(); ++k) {
        std::vector<TVX_Object*> confs;
        // Only the first unit carries the configuration. The refusal test shows a bad
        // configuration refused again at each later unit as well.
        if (k == 0)
            confs.push_back(event_synth::conf_object("conf/tsplit.conf", conf));
        // positions let a unit repeat an earlier block, e.g. positions {0, 1, 1, 2, 3} send block
        // 1 twice.
        const size_t at = positions.empty() ? k : positions[k];
        run.units.push_back(event_synth::make_unit(tm_block(s, at, numbers[k]), confs));
        // A return of 0 is expected from every unit, even one whose configuration is refused.
        EXPECT_EQ(run.core->process_tvu(run.units.back().get()), 0);
    }
    return run;
}

Tm_Step tm_step(const TVX_TVU& unit)
{
    Tm_Step step;
    // A unit with neither list gives an empty step.
    const auto lists = unit.lists();
    if (lists.count("data"))
        for (const TVX_Object* o : lists.at("data")) {
            // Anything in "data" that is not an event, such as a block left unconsumed, fails
            // here.
            const auto* e = dynamic_cast<const TVX_Event*>(o);
            EXPECT_NE(e, nullptr);
            if (!e)
                continue;
            // The first and last values of the index channel are the event's global first and last
            // sample.
            const TVX_ACQ_Analogue_Data& index = e->acq_data.analogue_channel(1);
            step.events.push_back({static_cast<unsigned>(index[0]),
                                   static_cast<unsigned>(index[index.size() - 1]), e->acq_data.block_number()});
        }
    if (lists.count("dump"))
        for (const TVX_Object* o : lists.at("dump"))
            step.dumped += dynamic_cast<const TVX_ACQ_Data&>(*o).samples();
    for (const auto& m : unit.messages())
        step.messages.push_back(m.second.second);
    step.error = unit.error();
    return step;
}

// Every unit of the run against its expected step; units not listed give
// nothing.
void tm_expect_steps(const Tm_Run& run, const std::map<size_t, Tm_Step>& steps)
{
    for (size_t k = 0; k < run.units.size(); ++k) {
        SCOPED_TRACE("block " + std::to_string(k));
        const Tm_Step got = tm_step(*run.units[k]);
        const auto it = steps.find(k);
        // A unit without an entry must give no events, messages, error or dump.
        const Tm_Step want = it == steps.end() ? Tm_Step{} : it->second;
        EXPECT_EQ(got.events, want.events);
        EXPECT_EQ(got.messages, want.messages);
        EXPECT_EQ(got.error, want.error);
        EXPECT_EQ(got.dumped, want.dumped);
    }
}

}  // namespace

TEST(TsplitTriggerMode, BlockSequences)
{
    // Channel 3 is index 2, the one left without offset. It is reported at every unit, yet the
    // event still comes from ch1.
    const std::string invalid3 = "Invalid data or missing offset in channel(s) 3, ignoring them";
    // The long-trigger row never ends an event: at unit 60 all 61 blocks buffered so far (62464
    // samples) go to dump, and block 61 alone stays buffered. The complement row with a 4 s limit
    // (2048 samples) dumps 2560 samples at unit 2 and 3072 at unit 5.
    const std::string too_long = "Maximum event length exceeded";
    struct Row {
        std::string name;
        Tm_Stream stream;
        std::vector<int32_t> numbers;
        Lines conf;
        std::map<size_t, Tm_Step> steps;  // blocks not listed give nothing
        // Samples the core still holds after the last unit. 512 is one idle time kept as lead-in;
        // 1024 is the last block after a dump.
        uint32_t buffered;
    };
    // 62 blocks of 2 s, numbered 0 to 61, for the long-trigger row.
    std::vector<int32_t> long_run(62);
    for (size_t k = 0; k < long_run.size(); ++k)
        long_run[k] = static_cast<int32_t>(k);
    // The trigger 1500..1600 with a 512-sample idle time gives 988..2112, cut at unit 2 whose
    // block (2048..3071) holds 2112, leaving 512 buffered. Triggers 300 apart leave a gap of 299 <
    // 512 and merge into 988..2352. Triggers 600 apart leave 599 and split, and the second event's
    // lead-in start 1608 reaches back before the first event's end 2032.
    const std::vector<Row> rows = {
        {"worked example", {2, {{1500, 1600}}}, {0, 1, 2}, tm_conf(tm_one_channel), {{2, {{{988, 2112, 0}}}}}, 512},
        {"triggers 300 samples apart: one event",
         {2, {{1500, 1520}, {1820, 1840}}},
         {0, 1, 2, 3},
         tm_conf(tm_one_channel),
         {{2, {{{988, 2352, 0}}}}},
         512},
        {"triggers 600 samples apart: two events, one per call",
         {2, {{1500, 1520}, {2120, 2140}}},
         {0, 1, 2, 3},
         tm_conf(tm_one_channel),
         {{1, {{{988, 2032, 0}}}}, {2, {{{1608, 2652, 1}}}}},
         512},
        {"a block number not above the buffer's restarts it and the count",
         {2, {{1500, 1600}, {4572, 4672}}},
         {0, 1, 2, 0, 1, 2},
         tm_conf(tm_one_channel),
         {{2, {{{988, 2112, 0}}}}, {5, {{{4060, 5184, 0}}}}},
         512},
        {"120 s of trigger go to dump",
         {2, {{0, 1000000}}},
         long_run,
         tm_conf(tm_one_channel),
         {{60, {{}, {too_long}, true, 61 * tm_block_len}}},
         tm_block_len},
        {"a trigger channel without offset",
         {3, {{1500, 1600}}, {2}},
         {0, 1, 2},
         tm_conf({"[trigger_above__V]", "ch1=0.5", "ch3=0.5", "[conditions]", "condition1=1"}),
         {{0, {{}, {invalid3}}}, {1, {{}, {invalid3}}}, {2, {{{988, 2112, 0}}, {invalid3}}}},
         512},
        {"complement mode hands on the quiet data only",
         {2, {{2500, 2600}}},
         {0, 1, 2, 3},
         tm_conf({"complement_trigger=true", "[trigger_above__V]", "ch1=0.5", "[conditions]", "condition1=1"}),
         {{2, {{{0, 1535, 0}}}}},
         512},
        {"the complement is dumped when too long",
         {2, {}},
         {0, 1, 2, 3, 4, 5},
         tm_conf({"complement_trigger=true", "max_event_length__s=4", "[trigger_above__V]", "ch1=0.5",
                  "[conditions]", "condition1=1"}),
         {{2, {{}, {too_long}, true, 2560}}, {5, {{}, {too_long}, true, 3072}}},
         512},
        {"a threshold channel missing from the data: cut all the same",
         {8, {{1500, 1600}}},
         {0, 1, 2},
         tm_conf({"[trigger_above__V]", "ch1=0.5", "ch9=0.5", "[conditions]", "condition1=1"}),
         {{2,
           {{{988, 2112, 0}},
            {"Channel 9 (specified in trigger_above__V section in conf) not present in data"},
            true}}},
         512},
        {"the missing channel is not looked at without diagnostics",
         {8, {{1500, 1600}}},
         {0, 1, 2},
         tm_conf({"no_diags=true", "[trigger_above__V]", "ch1=0.5", "ch9=0.5", "[conditions]", "condition1=1"}),
         {{2, {{{988, 2112, 0}}}}},
         512},
        {"a buffer that begins inside a trigger",
         {2, {{0, 200}}},
         {0},
         tm_conf(tm_one_channel),
         {{0, {{{0, 712, 0}}}}},
         512},
        {"a single-sample trigger",
         {2, {{1500, 1500}}},
         {0, 1, 2},
         tm_conf(tm_one_channel),
         {{1, {{{988, 2012, 0}}}}},
         512},
        {"quiet stream keeps the lead-in only", {2, {}}, {0, 1, 2}, tm_conf(tm_one_channel), {}, 512},
        // The cut comes when the quiet gap after sample 1536 is exactly m
        // long; the event's last triggered sample leaves with it and is
        // never cut again as an event of its own.
        {"a quiet gap of exactly the idle length",
         {2, {{1400, 1536}}},
         {0, 1, 2, 3},
         tm_conf(tm_one_channel),
         {{1, {{{888, 2047, 0}}}}},
         512},
        {"a trigger exactly the idle length after the cut one",
         {2, {{1400, 1536}, {2048, 2100}}},
         {0, 1, 2, 3},
         tm_conf(tm_one_channel),
         {{1, {{{888, 2047, 0}}}}, {2, {{{1537, 2612, 1}}}}},
         512},
    };
    // In the restart row, unit 3, numbered 0, begins a new buffer at 3072, and 4572..4672 yields
    // 4060..5184, numbered 0 again. A trigger 0..200 yields 0..712, its lead-in clipped at the
    // buffer's first sample. A single sample at 1500 yields 988..2012.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Tm_Run run = tm_run(row.stream, row.numbers, row.conf);
        tm_expect_steps(run, row.steps);
        // The factory's core for "tsplit" must be a TVX_TSplit_Core, the type that exposes
        // buffered_samples.
        const auto* core = dynamic_cast<const TVX_TSplit_Core*>(run.core.get());
        ASSERT_NE(core, nullptr);
        EXPECT_EQ(core->buffered_samples(), row.buffered);
    }
}

// The transport re-sends a batch whose connection died: a block the buffer
// holds already (same number, same first time) is skipped, while numbers
// that start over with later times are still a restart.
TEST(TsplitTriggerMode, RepeatedBlocksAndRestarts)
{
    struct Row {
        std::string name;
        Tm_Stream stream;
        // Which block of the stream each unit carries; numbers gives the block number written into
        // it.
        std::vector<size_t> positions;
        std::vector<int32_t> numbers;
        std::map<size_t, Tm_Step> steps;  // units not listed give nothing
    };
    // timed gives each block its start time, by which a re-sent block is told from a restart.
    Tm_Stream long_trigger{2, {{1500, 2500}}};
    long_trigger.timed = true;
    Tm_Stream two_triggers{2, {{1500, 1600}, {2300, 2400}}};
    two_triggers.timed = true;
    Tm_Stream untimed{2, {{1500, 2500}}};
    // The trigger 1500..2500 gives 988..3012, cut with block 2 (2048..3071), so one repeated unit
    // before it moves the cut from unit 2 to unit 3. Numbers 0, 1, 0, 1 with later times restart
    // at unit 2 (global 2048), dropping the first trigger; 2300..2400 then gives 2048..2912, its
    // lead-in clipped. Untimed, the repeated block 1 restarts the buffer at 1024, so that event
    // starts at 1024, not 988.
    const std::vector<Row> rows = {
        {"the stream once", long_trigger, {0, 1, 2, 3}, {0, 1, 2, 3}, {{2, {{{988, 3012, 0}}}}}},
        {"its second block twice", long_trigger, {0, 1, 1, 2, 3}, {0, 1, 1, 2, 3}, {{3, {{{988, 3012, 0}}}}}},
        {"its first block again after the second", long_trigger, {0, 1, 0, 2, 3}, {0, 1, 0, 2, 3},
         {{3, {{{988, 3012, 0}}}}}},
        {"numbers starting over with later times restart the buffer", two_triggers, {0, 1, 2, 3}, {0, 1, 0, 1},
         {{2, {{{2048, 2912, 0}}}}}},
        {"without times a number not above the buffer's is a restart", untimed, {0, 1, 1, 2, 3}, {0, 1, 1, 2, 3},
         {{3, {{{1024, 3012, 0}}}}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Tm_Run run = tm_run(row.stream, row.numbers, tm_conf(tm_one_channel), row.positions);
        // Every block is consumed, a repeated one too: tm_step takes
        // anything left in "data" for an event.
        tm_expect_steps(run, row.steps);
    }
}

// 8388610 s at 512 Hz is 2^32 + 1024 samples; taken as 1024 it would cut
// a 2149-sample event here.  The block stays in the unit, refused.
TEST(TsplitTriggerMode, AnIdleTimeBeyondTheSampleCountIsRefusedAtEveryBlock)
{
    // Text of the single error message each unit is expected to carry.
    const std::string refusal = "Invalid value 'global:min_idle_time__s=8388610' in conf";
    Tm_Run run = tm_run({2, {{1500, 1600}}}, {0, 1, 2},
                        {"[global]", "min_idle_time__s=8388610", "[trigger_above__V]", "ch1=0.5", "[conditions]",
                         "condition1=1"});
    // The configuration travels only with unit 0, yet units 1 and 2 are refused as well.
    for (size_t k = 0; k < run.units.size(); ++k) {
        SCOPED_TRACE("block " + std::to_string(k));
        TVX_TVU& unit = *run.units[k];
        ASSERT_EQ(unit.messages().size(), 1u);
        EXPECT_EQ(unit.messages()[0].second.second, refusal);
        EXPECT_EQ(unit.messages()[0].first, LM_ERROR);
        EXPECT_TRUE(unit.error());
        // The block is left in "data" as acquired data rather than cut or buffered.
        ASSERT_EQ(unit["data"].size(), 1u);
        EXPECT_EQ(unit["data"][0]->class_name(), TVX_ACQ_Data::static_class_name());
    }
    const auto* core = dynamic_cast<const TVX_TSplit_Core*>(run.core.get());
    ASSERT_NE(core, nullptr);
    // No refused block entered the buffer.
    EXPECT_EQ(core->buffered_samples(), 0u);

    // The longest event too: 8388608 s at 512 Hz is 2^32 samples.
    Tm_Run longest = tm_run({2, {}}, {0}, tm_conf({"max_event_length__s=8388608"}));
    // A single quiet block suffices; it stays in "data" next to the one message.
    TVX_TVU& unit = *longest.units[0];
    ASSERT_EQ(unit.messages().size(), 1u);
    EXPECT_EQ(unit.messages()[0].second.second, "Invalid value 'global:max_event_length__s=8388608' in conf");
    EXPECT_EQ(unit["data"].size(), 1u);
}

TEST(TsplitTriggerMode, DiagnosticsBlockAndTextDump)
{
    // Index 2 (ch3) carries the same 0/1 values as index 0, and index 1 holds the sample index.
    // The second trigger starts 1100 samples after the first ends, more than the 512-sample idle
    // time, so it belongs to a later event.
    Tm_Stream s{3, {{1500, 1600}, {2700, 2720}}};
    // condition1 needs ch1 and ch3 at once and condition2 ch1 alone; save_txt_files=true asks for
    // the text dump checked at the end.
    Tm_Run run = tm_run(s, {0, 1, 2},
                        tm_conf({"save_txt_files=true", "[trigger_above__V]", "ch1=0.5", "ch3=0.25",
                                 "[trigger_below__V]", "ch3=-0.5", "[conditions]", "condition1=1, 3",
                                 "condition2=1"}));
    // Unit 2 is where the first event, 988..2112, is cut.
    TVX_TVU& unit = *run.units[2];
    ASSERT_EQ(unit["data"].size(), 1u);
    const auto& event = dynamic_cast<const TVX_Event&>(*unit["data"][0]);
    // 2112 - 988 + 1 = 1125 samples.
    EXPECT_EQ(event.acq_data.samples(), 1125u);
    ASSERT_EQ(event.confs.count("tsplit"), 1u);
    // The event carries the core's configuration under the core's name.
    EXPECT_EQ(event.confs.at("tsplit").getFloat("global", "min_idle_time__s"), 1.0f);
    ASSERT_EQ(event.diag_data.count("tsplit"), 1u);
    const TVX_ACQ_Data& diag = event.diag_data.at("tsplit");
    EXPECT_EQ(diag.sampling_rate(), tm_rate);
    EXPECT_EQ(diag.samples(), 1125u);
    EXPECT_EQ(diag.block_number(), 2147483647);
    // Sharing the event's timestamps, the diagnostics block lines up with the event sample for
    // sample.
    EXPECT_EQ(diag.timestamps(), event.acq_data.timestamps());

    // The cut starts at buffer sample 476: pulses count from there and are
    // not clipped to the event (the second trigger lies after its end).
    const Spans both = {{512, 612}, {1712, 1732}};
    struct Want {
        std::string name, description;
        Spans pulses;
    };
    // One digital channel per threshold in section order (above, then below), then one per
    // condition, then one for the core's result, each described with its sources.
    const std::vector<Want> want = {
        {"trg1", "trg1(>0.5V) <- label1", both},  {"trg3", "trg3(>0.25V) <- label3", both},
        {"trg3", "trg3(<-0.5V) <- label3", both}, {"cond1", "cond1 <- trg1 trg3", both},
        {"cond2", "cond2 <- trg1", both},         {"tsplit", "tsplit <- cond1 cond2", both},
    };
    ASSERT_EQ(diag.digital_count(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].description);
        const TVX_ACQ_Digital_Data& d = diag.digital_channel(i);
        EXPECT_EQ(d.name(), want[i].name);
        EXPECT_EQ(d.description(), want[i].description);
        Spans pulses;
        for (unsigned k = 0; k < d.intervals().size(); ++k)
            pulses.emplace_back(static_cast<unsigned>(d.intervals()[k].l()), static_cast<unsigned>(d.intervals()[k].r()));
        EXPECT_EQ(pulses, want[i].pulses);
    }
    // Diagnostics channels 0 and 1 hold the values of event channels 0 and 2, the two channels
    // with thresholds.
    ASSERT_EQ(diag.analogue_count(), 3u);
    EXPECT_EQ(diag.analogue_channel(0).values(), event.acq_data.analogue_channel(0).values());
    EXPECT_EQ(diag.analogue_channel(1).values(), event.acq_data.analogue_channel(2).values());
    EXPECT_EQ(diag.analogue_channel(2).label(), "label3");

    // The text dump follows the event.
    ASSERT_EQ(unit["save"].size(), 1u);
    EXPECT_EQ(unit["save"][0]->class_name(), "txt");
    EXPECT_EQ(unit["save"][0]->object_lines().size(), 1125u);
}

TEST(TsplitTriggerMode, RateZeroIsRefusedBeforeAnythingChanges)
{
    Tm_Stream s{2, {}};
    Tm_Run run = tm_run(s, {0}, tm_conf(tm_one_channel));
    const auto* core = dynamic_cast<const TVX_TSplit_Core*>(run.core.get());
    ASSERT_NE(core, nullptr);
    // After one quiet block only the 512-sample lead-in is buffered.
    ASSERT_EQ(core->buffered_samples(), 512u);
    Tm_Stream zero = s;
    zero.rate = 0;
    // Block 1 at rate 0, carrying the next block number.
    auto unit = event_synth::make_unit(tm_block(zero, 1, 1));
    // The refusal is an exception that leaves process_tvu, not a message in the unit.
    EXPECT_THROW(run.core->process_tvu(unit.get()), std::invalid_argument);
    EXPECT_EQ(core->buffered_samples(), 512u);
    // The refused block stays in "data".
    EXPECT_EQ((*unit)["data"].size(), 1u);
    // The stream goes on where it was.
    auto next = event_synth::make_unit(tm_block(s, 1, 1));
    run.core->process_tvu(next.get());
    EXPECT_EQ(core->buffered_samples(), 512u);
    EXPECT_TRUE(next->messages().empty());
}

TEST(TsplitTriggerMode, SynthesisedStreamCutsOneEventPerGroupOfVehicles)
{
    using namespace event_synth;
    Scenario sc;
    sc.rate = tm_rate;
    sc.samples = 180 * tm_rate;  // three minutes
    // Vehicles at known times; those closer than the idle time form groups.
    for (const float t : {10.0f, 10.8f, 30.0f, 61.0f, 62.2f, 63.0f, 100.0f, 140.5f, 170.0f}) {
        Vehicle v;
        v.lane = 0;
        v.speed = 20.0f;
        // Start of the vehicle in samples.
        v.t0 = t * tm_rate;
        v.spacings = {3.0f};
        v.loads = {50.0f, 60.0f};
        sc.vehicles.push_back(v);
    }
    Sensor sensor;
    sensor.x = 1.0f;
    sensor.offset = 0.3f;
    sensor.noise = 0.2f;
    TVX_Event stream = make_layout_event(sc, {sensor}, {});
    TVX_ACQ_Data& all = stream.acq_data;
    // A second channel holds each sample's position in the stream.
    const size_t index = all.add_analogue_channels(1);
    for (uint32_t i = 0; i < all.samples(); ++i)
        all.analogue_channel(index)[i] = static_cast<float>(i);
    // Offset 0 at sample 0, as every analogue channel in these runs has.
    all.analogue_channel(index).set_offset(0, 0.0f);

    // The triggered runs and their groups, straight from the samples.
    const float threshold = 10.0f;
    const auto& x = all.analogue_channel(0).values();
    // Levels are taken relative to the channel's offset at sample 0.
    const float off = all.analogue_channel(0).value_in_map(0);
    Spans runs;
    // Collects maximal runs of consecutive samples above threshold, e.g. samples 5, 6, 7 and 9
    // give runs 5..7 and 9..9.
    for (uint32_t i = 0; i < x.size(); ++i)
        if (x[i] - off > threshold) {
            if (!runs.empty() && runs.back().second + 1 == i)
                runs.back().second = i;
            else
                runs.emplace_back(i, i);
        }
    ASSERT_FALSE(runs.empty());
    // One idle time in samples, matching min_idle_time__s=1.
    const unsigned m = tm_rate;  // one second
    Spans groups;
    // A run joins the last group when fewer than m samples separate its first sample from the
    // group's last triggered one. This is the rule that merged triggers 299 apart, but not 599
    // apart, in BlockSequences.
    for (const auto& r : runs)
        if (!groups.empty() && r.first - groups.back().second < m)
            groups.back().second = r.second;
        else
            groups.push_back(r);
    ASSERT_EQ(groups.size(), 6u);  // 10 s, 30 s, 61-63 s, 100 s, 140.5 s, 170 s

    std::unique_ptr<TVX_Core_Base> core(tvx_core::factory("tsplit", "tsplit", "tolvex_d"));
    ASSERT_NE(core, nullptr);
    std::vector<Tm_Cut> cuts;
    // One-second blocks, 180 of them, numbered 0 to 179 in order, so the core never restarts.
    for (uint32_t k = 0; k * tm_rate < all.samples(); ++k) {
        TVX_ACQ_Data block = all.slice(k * tm_rate, k * tm_rate + tm_rate - 1);
        block.set_block_number(static_cast<int32_t>(k));
        std::vector<TVX_Object*> confs;
        if (k == 0)
            confs.push_back(conf_object("conf/tsplit.conf",
                                        tm_conf({"[trigger_above__V]", "ch1=10", "[conditions]", "condition1=1"})));
        // Each unit gets its own heap copy of the block.
        auto unit = make_unit(new TVX_ACQ_Data(block), confs);
        core->process_tvu(unit.get());
        const Tm_Step step = tm_step(*unit);
        EXPECT_TRUE(step.messages.empty()) << "block " << k;
        cuts.insert(cuts.end(), step.events.begin(), step.events.end());
    }
    // One event per group, in stream order.
    ASSERT_EQ(cuts.size(), groups.size());
    for (size_t g = 0; g < groups.size(); ++g) {
        SCOPED_TRACE("group " + std::to_string(g));
        // Each event should reach one idle time before the group's first and after its last
        // triggered sample, within one sample; the block numbers count the events 0 to 5.
        EXPECT_NEAR(static_cast<double>(cuts[g].first), static_cast<double>(groups[g].first) - m, 1.0);
        EXPECT_NEAR(static_cast<double>(cuts[g].last), static_cast<double>(groups[g].second) + m, 1.0);
        EXPECT_EQ(cuts[g].block, static_cast<int32_t>(g));
    }
}

}  // namespace tvx_tsplit_trigger_mode_test
