// Block mode and PSD-data mode of the "tsplit" core: sequences of blocks
// against the messages, the events' extents, what is dumped and what stays
// buffered; the blanking of PSD stretches and the diagnostics of both.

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
#include "tvx/events/tvx_event.h"
#include "workers/tvx_core_factory.h"
#include "workers/tvx_tsplit_core.h"

namespace tvx_tsplit_block_test {

namespace {

using Lines = std::vector<std::string>;
using Spans = std::vector<std::pair<unsigned, unsigned>>;

// Samples per second of every stream here unless a row changes `rate`. With this rate a 1-s block
// k covers global samples k*512 to k*512+511, and a setting in seconds times 512 gives the sample
// counts the rows expect, e.g. 8 s is 4096.
constexpr uint32_t bk_rate = 512;

// A stream of blocks.  Channel 1 is 1.0 above its offset inside the
// triggered global sample ranges, channel 2 holds each sample's global
// index, further channels are 0.  Block k's offset of a channel in `drift`
// is k, so that a stretch of several blocks has drifted.
struct Bk_Stream {
    // Must be at least 2, because bk_block writes the global index into channel index 1 and
    // bk_piece reads it back from there.
    size_t analogue = 2;
    Spans triggers;                   // global sample ranges, ends inclusive
    std::vector<uint32_t> lengths;    // samples per block
    // Needs at least as many entries as `lengths`, since bk_block reads numbers[k] for every block
    // bk_run builds.
    std::vector<int32_t> numbers;     // block numbers
    // Channels listed here get no set_offset call, so the core sees them without an offset.
    std::set<size_t> without_offset;  // 0-based channels
    // Channels listed here take the block index k as their offset instead of their usual one, so
    // block 0 and block 1 differ by 1.0.
    std::set<size_t> drift;
    float offset = 0.0f;  // every other channel's offset
    // Zero is allowed: bk_block then puts every block at the base timestamp instead of dividing by
    // the rate.
    uint32_t rate = bk_rate;
};

// Each block is one second long (bk_rate samples) and blocks are numbered 0, 1, 2 in order. For
// example, bk_seconds(3) gives lengths {512, 512, 512} and numbers {0, 1, 2}, so bk_run starts
// block 2 at global sample 1024.
Bk_Stream bk_seconds(const size_t& blocks, Spans triggers = {})
{
    Bk_Stream s;
    s.triggers = std::move(triggers);
    for (size_t k = 0; k < blocks; ++k) {
        s.lengths.push_back(bk_rate);
        s.numbers.push_back(static_cast<int32_t>(k));
    }
    return s;
}

// Block k, which begins at global sample `start`.
TVX_ACQ_Data* bk_block(const Bk_Stream& s, const size_t& k, const unsigned& start)
{
    const uint32_t len = s.lengths[k];
    // The block number comes from `numbers`, so a row can repeat or lower one to test a block
    // number that is not above the buffer's.
    auto* d = new TVX_ACQ_Data(s.rate, s.analogue, 0, len, s.numbers[k]);
    // Seconds from the stream's start, e.g. start 1024 at 512 Hz gives 2.0 s. A rate of 0 gives
    // 0.0, so a zero-rate block can still be built.
    const double seconds = s.rate ? static_cast<double>(start) / s.rate : 0.0;
    d->set_timestamp(0, Timestamp(1700000000.0 + seconds), 3600);
    for (size_t c = 0; c < s.analogue; ++c) {
        TVX_ACQ_Analogue_Data& ch = d->analogue_channel(c);
        // The drift set is checked first, so a drifted channel, even index 1, takes offset k.
        // Otherwise index 1 takes 0, which keeps its samples equal to the plain global index, and
        // every other channel takes s.offset.
        const float offset = s.drift.count(c) ? static_cast<float>(k) : (c == 1 ? 0.0f : s.offset);
        for (uint32_t i = 0; i < len; ++i) {
            const unsigned g = start + i;
            float v = offset;
            // Index 1 stores g itself. Index 0 adds 1.0 for each trigger span that holds g, so
            // overlapping spans stack. With span {1636, 1736}, g = 1636 gives offset + 1.0 and g =
            // 1737 gives offset.
            if (c == 1)
                v = static_cast<float>(g);
            else if (c == 0)
                for (const auto& [l, r] : s.triggers)
                    if (g >= l && g <= r)
                        v += 1.0f;
            ch[i] = v;
        }
        ch.set_label("label" + std::to_string(c + 1));
        // The offset is set at sample 0 only, and only for channels not in without_offset.
        if (!s.without_offset.count(c))
            ch.set_offset(0, offset);
    }
    return d;
}

// An event or a dumped piece as the test sees it: the global index of its
// first sample and its sample count.
struct Bk_Piece {
    // `first` is read from the index channel's first sample, so it is the piece's position in the
    // global sample stream, not its position within a block.
    unsigned first, samples;
    bool operator==(const Bk_Piece& o) const { return first == o.first && samples == o.samples; }
};

// Lets gtest print pieces in failure output, e.g. {512, 4096} prints as "[512 +4096]".
std::ostream& operator<<(std::ostream& os, const Bk_Piece& p)
{
    return os << "[" << p.first << " +" << p.samples << "]";
}

struct Bk_Step {
    Bk_Step() = default;
    // Rows build steps as brace lists in the order events, messages, error, dumped. Omitted
    // trailing parts default to no messages, no error and no dump.
    Bk_Step(std::vector<Bk_Piece> e, Lines m = {}, const bool& err = false, std::vector<Bk_Piece> d = {})
        : events(std::move(e)), messages(std::move(m)), error(err), dumped(std::move(d))
    {
    }
    // Pieces found in the unit's "data" list after the core has run.
    std::vector<Bk_Piece> events;
    Lines messages;  // priority, " " and text
    // The unit's error flag after the core has run.
    bool error = false;
    // Pieces found in the unit's "dump" list.
    std::vector<Bk_Piece> dumped;
};

// Keeps every unit alive after its block is processed, so each can be inspected afterwards. Also
// keeps the core, so its buffered sample count can be read at the end.
struct Bk_Run {
    std::unique_ptr<TVX_Core_Base> core;
    std::vector<std::unique_ptr<TVX_TVU>> units;
};

// One core takes all blocks of the stream in order, each wrapped in its own unit. The
// configuration travels only with the first unit, so later blocks rely on the core keeping what it
// loaded.
Bk_Run bk_run(const Bk_Stream& s, const Lines& conf)
{
    Bk_Run run;
    run.core.reset(tvx_core::factory("tsplit", "tsplit", "tolvex_d"));
    // Global index of the next block's first sample, advanced by each block's length. With lengths
    // 700, 700, 700 the blocks start at 0, 700 and 1400.
    unsigned start = 0;
    for (size_t k = 0; k < s.lengths.size(); ++k) {
        std::vector<TVX_Object*> confs;
        if (k == 0)
            confs.push_back(event_synth::conf_object("conf/tsplit.conf", conf));
        run.units.push_back(event_synth::make_unit(bk_block(s, k, start), confs));
        start += s.lengths[k];
        // Every block is expected to return 0, even where the row expects an error message.
        EXPECT_EQ(run.core->process_tvu(run.units.back().get()), 0);
    }
    return run;
}

// Turns one object from a processed unit into its global position and length.
Bk_Piece bk_piece(const TVX_Object* o)
{
    const auto* e = dynamic_cast<const TVX_Event*>(o);
    // Accepts either an event, whose samples sit in acq_data, or a bare block, as when a block is
    // dumped or left in place.
    const TVX_ACQ_Data* d = e ? &e->acq_data : dynamic_cast<const TVX_ACQ_Data*>(o);
    EXPECT_NE(d, nullptr);
    // A null or empty piece becomes {0, 0}; the null case also fails the check above.
    if (!d || d->samples() == 0)
        return {0, 0};
    // The index channel's float holds whole numbers below 2^24 exactly, and every global index in
    // these streams is below that.
    return {static_cast<unsigned>(d->analogue_channel(1)[0]), d->samples()};
}

// Reads one processed unit back into a Bk_Step: pieces from "data" and "dump", the messages and
// the error flag.
Bk_Step bk_step(const TVX_TVU& unit, const std::string& method)
{
    Bk_Step step;
    const auto lists = unit.lists();
    if (lists.count("data"))
        for (const TVX_Object* o : lists.at("data"))
            step.events.push_back(bk_piece(o));
    if (lists.count("dump"))
        for (const TVX_Object* o : lists.at("dump"))
            step.dumped.push_back(bk_piece(o));
    for (const auto& m : unit.messages()) {
        // Priority as a number, a space and the text, which is the form rows use to list messages,
        // e.g. "8 Triggered".
        step.messages.push_back(std::to_string(static_cast<unsigned>(m.first)) + " " + m.second.second);
        // Every message must name the core's instance, the "tolvex_d" string and the method the
        // caller passes.
        EXPECT_EQ(m.second.first, "tsplit; tolvex_d; " + method);
    }
    step.error = unit.error();
    return step;
}

struct Bk_Row {
    std::string name;
    Bk_Stream stream;
    Lines conf;
    std::map<size_t, Bk_Step> steps;  // blocks not listed give nothing
    // Samples the core still holds after the last block, read through buffered_samples().
    uint32_t buffered;
};

// Runs each row's stream through a fresh core and compares every block's unit with the row's step
// for that block, then checks the buffered count. The traces label failures with the row name and
// block index.
void bk_check(const std::vector<Bk_Row>& rows, const std::string& method)
{
    for (const Bk_Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bk_Run run = bk_run(row.stream, row.conf);
        for (size_t k = 0; k < run.units.size(); ++k) {
            SCOPED_TRACE("block " + std::to_string(k));
            const Bk_Step got = bk_step(*run.units[k], method);
            const auto it = row.steps.find(k);
            // A block with no entry in `steps` must give no events, no messages, no error and no
            // dump.
            const Bk_Step want = it == row.steps.end() ? Bk_Step{} : it->second;
            EXPECT_EQ(got.events, want.events);
            EXPECT_EQ(got.messages, want.messages);
            EXPECT_EQ(got.error, want.error);
            EXPECT_EQ(got.dumped, want.dumped);
        }
        const auto* core = dynamic_cast<const TVX_TSplit_Core*>(run.core.get());
        // An ASSERT failure returns from bk_check, so any rows after this one are then not run.
        ASSERT_NE(core, nullptr);
        EXPECT_EQ(core->buffered_samples(), row.buffered);
    }
}

// The trigger section defaults to ch1=0.5. The 1-based channel 1 sits at 0, and at 1.0 inside
// trigger spans, so 0.5 is crossed only there. Extra global lines follow block_mode=true, so a row
// can add max_event_length__s, no_diags or save_txt_files.
Lines bk_block_conf(const Lines& block, const Lines& global = {}, const Lines& triggers = {"ch1=0.5"})
{
    Lines lines = {"[global]", "block_mode=true"};
    lines.insert(lines.end(), global.begin(), global.end());
    lines.push_back("[block]");
    lines.insert(lines.end(), block.begin(), block.end());
    lines.push_back("[trigger_above__V]");
    lines.insert(lines.end(), triggers.begin(), triggers.end());
    lines.insert(lines.end(), {"[conditions]", "condition1=1"});
    return lines;
}

// Same layout as bk_block_conf, but it selects PSD-data mode and fills the [psdp] section.
Lines bk_psdp_conf(const Lines& psdp, const Lines& global = {}, const Lines& triggers = {"ch1=0.5"})
{
    Lines lines = {"[global]", "psdp_mode=true"};
    lines.insert(lines.end(), global.begin(), global.end());
    lines.push_back("[psdp]");
    lines.insert(lines.end(), psdp.begin(), psdp.end());
    lines.push_back("[trigger_above__V]");
    lines.insert(lines.end(), triggers.begin(), triggers.end());
    lines.insert(lines.end(), {"[conditions]", "condition1=1"});
    return lines;
}

// Source method expected in every message from a block-mode unit; the next line gives the one for
// PSDP-mode units.
const std::string bk_block_method = "TVX_TSplit_Core::process_acqdata()";
const std::string bk_psdp_method = "TVX_TSplit_Core::process_psdp()";

// Blocks of `len` samples, numbered from 0.
Bk_Stream bk_lengths(const size_t& blocks, const uint32_t& len, Spans triggers = {})
{
    // Starts from bk_seconds for the numbering, then overwrites every length. bk_lengths(3, 700)
    // gives blocks at 0, 700 and 1400, 2100 samples in all.
    Bk_Stream s = bk_seconds(blocks, std::move(triggers));
    s.lengths.assign(blocks, len);
    return s;
}

}  // namespace

TEST(TsplitBlockMode, BlockSequences)
{
    // Worked example: a trigger at 1636 to 1736 lies in second 3. With 8-s blocks and a 2-s
    // prepend the event starts at second 1, global sample 512, and runs 4096 samples to 4607. That
    // is the last sample of block 8, which is where the rows expect the event together with "8/8
    // blocks, done".
    const Lines b8p2 = {"block_length__s=8", "prepend__s=2"};
    const Lines b2p1 = {"block_length__s=2", "prepend__s=1"};
    // 1-s blocks; a trigger in block k lies at its samples 100 to 200.
    const auto in_block = [](const unsigned& k) { return std::make_pair(k * bk_rate + 100, k * bk_rate + 200); };
    // Block 5 repeats number 4, which is not above the buffer's last number. The trigger pending
    // since block 3 is therefore expected never to give an event.
    Bk_Stream restart = bk_seconds(6, {in_block(3)});
    restart.numbers = {0, 1, 2, 3, 4, 4};
    // Channel index 2 has no offset and the row sets a threshold on it (ch3). Each block reports
    // it, and the event is still cut from channel 1.
    Bk_Stream invalid = bk_seconds(2, {in_block(0)});
    invalid.analogue = 3;
    invalid.without_offset = {2};
    // Two plain blocks; its row sets a threshold on ch9, which the two-channel data lacks.
    Bk_Stream missing = bk_seconds(2, {in_block(0)});
    const std::string done8 = "8 8/8 blocks, done";
    // Unconditional rows: five 1-s blocks with a 4-s length give [0 +2048] at block 3 and keep
    // block 4's 512 samples. With 700-sample blocks and a 1-s length, events stay on 512-sample
    // steps: block 0 (0-699) gives [0 +512], block 1 (700-1399) gives [512 +512], and block 2
    // (1400-2099) gives [1024 +512] and [1536 +512]. That leaves samples 2048 to 2099, 52 in all,
    // buffered.
    const std::vector<Bk_Row> rows = {
        {"unconditional: an event of exactly the block length",
         bk_seconds(5),
         bk_block_conf({"block_length__s=4", "unconditional=true"}),
         {{3, {{{0, 2048}}}}},
         512},
        {"unconditional: blocks that do not add up still give whole events",
         bk_lengths(3, 700),
         bk_block_conf({"block_length__s=1", "unconditional=true"}),
         {{0, {{{0, 512}}}}, {1, {{{512, 512}}}}, {2, {{{1024, 512}, {1536, 512}}}}},
         52},
        {"unconditional: a block of three lengths gives three events",
         bk_lengths(1, 1536),
         bk_block_conf({"block_length__s=1", "unconditional=true"}),
         {{0, {{{0, 512}, {512, 512}, {1024, 512}}}}},
         0},
        {"triggered: the worked example",
         bk_seconds(10, {in_block(3)}),
         bk_block_conf(b8p2),
         {{3, {{}, {"8 Triggered", "8 3/8 blocks"}}},
          {4, {{}, {"8 4/8 blocks"}}},
          {5, {{}, {"8 5/8 blocks"}}},
          {6, {{}, {"8 6/8 blocks"}}},
          {7, {{}, {"8 7/8 blocks"}}},
          {8, {{{512, 4096}}, {done8}}}},
         1024},
        {"triggered: a second trigger at 7 s moves the end to 9 s",
         bk_seconds(10, {in_block(3), in_block(7)}),
         bk_block_conf(b8p2),
         {{3, {{}, {"8 Triggered", "8 3/8 blocks"}}},
          {4, {{}, {"8 4/8 blocks"}}},
          {5, {{}, {"8 5/8 blocks"}}},
          {6, {{}, {"8 6/8 blocks"}}},
          {7, {{}, {"8 Triggered", "8 7/8 blocks"}}},
          {8, {{}, {"8 8/9 blocks"}}},
          {9, {{{512, 4608}}, {"8 9/9 blocks, done"}}}},
         1024},
        {"triggered in the first part of a second: pending all the same",
         bk_lengths(4, 256, {{100, 120}}),
         bk_block_conf(b2p1),
         {{0, {{}, {"8 Triggered", "8 0/2 blocks"}}},
          {1, {{}, {"8 1/2 blocks"}}},
          {2, {{}, {"8 1/2 blocks"}}},
          {3, {{{0, 1024}}, {"8 2/2 blocks, done"}}}},
         512},
        {"two triggered blocks in one second: the second says nothing",
         bk_lengths(8, 256, {{4 * 256 + 10, 4 * 256 + 20}, {5 * 256 + 10, 5 * 256 + 20}, {6 * 256 + 10, 6 * 256 + 20}}),
         bk_block_conf(b2p1),
         {{4, {{}, {"8 Triggered", "8 1/2 blocks"}}},
          {5, {{}, {"8 Triggered", "8 2/2 blocks"}}},
          {7, {{{512, 1536}}, {"8 3/3 blocks, done"}}}},
         512},
        {"a block number not above the buffer's forgets the pending trigger",
         restart,
         bk_block_conf(b8p2),
         {{3, {{}, {"8 Triggered", "8 3/8 blocks"}}}, {4, {{}, {"8 4/8 blocks"}}}},
         512},
        {"unusable trigger channels are reported and ignored",
         invalid,
         bk_block_conf(b2p1, {}, {"ch1=0.5", "ch3=0.5"}),
         {{0, {{}, {"8 Invalid data or missing offset in channel(s) 3, ignoring them", "8 Triggered", "8 1/2 blocks"}}},
          {1,
           {{{0, 1024}},
            {"8 Invalid data or missing offset in channel(s) 3, ignoring them", "8 2/2 blocks, done"}}}},
         512},
        {"a threshold channel missing from the data: cut all the same",
         missing,
         bk_block_conf(b2p1, {}, {"ch1=0.5", "ch9=0.5"}),
         {{0, {{}, {"8 Triggered", "8 1/2 blocks"}}},
          {1,
           {{{0, 1024}},
            {"8 2/2 blocks, done", "128 Channel 9 (specified in trigger_above__V section in conf) not present in data"},
            true}}},
         512},
        {"endless triggers are dumped past the maximum length",
         bk_seconds(6, {{0, 5 * bk_rate - 1}}),
         bk_block_conf(b2p1, {"max_event_length__s=4"}),
         {{0, {{}, {"8 Triggered", "8 1/2 blocks"}}},
          {1, {{}, {"8 Triggered", "8 2/2 blocks"}}},
          {2, {{}, {"8 Triggered", "8 3/3 blocks"}}},
          {3, {{}, {"8 Triggered", "8 4/4 blocks"}}},
          {4, {{}, {"8 Maximum event length exceeded"}, true, {{0, 2560}}}}},
         512},
        {"a block length above the maximum length is still cut whole",
         bk_seconds(9, {in_block(0)}),
         bk_block_conf(b8p2, {"max_event_length__s=4"}),
         {{0, {{}, {"8 Triggered", "8 1/8 blocks"}}},
          {1, {{}, {"8 2/8 blocks"}}},
          {2, {{}, {"8 3/8 blocks"}}},
          {3, {{}, {"8 4/8 blocks"}}},
          {4, {{}, {"8 5/8 blocks"}}},
          {5, {{}, {"8 6/8 blocks"}}},
          {6, {{}, {"8 7/8 blocks"}}},
          {7, {{{0, 4096}}, {done8}}}},
         1024},
    };
    // Further expectations: a trigger in block 0 cannot be prepended before sample 0, so those
    // events start at 0. The endless trigger over 0 to 2559 passes the 4-s maximum and is dumped
    // whole as [0 +2560], with the error flag, at block 4. An 8-s block length still gives 4096
    // samples although the maximum is 4 s.
    bk_check(rows, bk_block_method);
}

TEST(TsplitBlockMode, EventDiagnosticsAndTextDump)
{
    // The worked example: the event begins at global sample 512, so the
    // trigger at 1636 to 1736 lies at 1124 to 1224 of the event.
    Bk_Stream s = bk_seconds(9, {{1636, 1736}});
    // save_txt_files=true makes the core put a text object into the unit's "save" list.
    Bk_Run run = bk_run(s, bk_block_conf({"block_length__s=8", "prepend__s=2"}, {"save_txt_files=true"}));
    // Block 8 ends at global sample 4607, the event's last sample, so its unit carries the event.
    TVX_TVU& unit = *run.units[8];
    ASSERT_EQ(unit["data"].size(), 1u);
    const auto& event = dynamic_cast<const TVX_Event&>(*unit["data"][0]);
    EXPECT_EQ(event.acq_data.samples(), 4096u);
    // The event takes the number of the block that completed it.
    EXPECT_EQ(event.acq_data.block_number(), 8);
    ASSERT_EQ(event.confs.count("tsplit"), 1u);
    EXPECT_EQ(event.confs.at("tsplit").getUnsigned("block", "block_length__s"), 8u);
    ASSERT_EQ(event.diag_data.count("tsplit"), 1u);
    const TVX_ACQ_Data& diag = event.diag_data.at("tsplit");
    EXPECT_EQ(diag.samples(), 4096u);
    // Each of the three digital diagnostic channels is expected to mark the same single interval:
    // the trigger moved into event coordinates.
    ASSERT_EQ(diag.digital_count(), 3u);
    for (size_t i = 0; i < diag.digital_count(); ++i) {
        const auto& pulses = diag.digital_channel(i).intervals();
        ASSERT_EQ(pulses.size(), 1u);
        EXPECT_EQ(pulses[0].l(), 1124.0f);
        EXPECT_EQ(pulses[0].r(), 1224.0f);
    }
    EXPECT_EQ(diag.digital_channel(2).name(), "tsplit");
    ASSERT_EQ(unit["save"].size(), 1u);
    // One text line per sample of the 4096-sample event.
    EXPECT_EQ(unit["save"][0]->object_lines().size(), 4096u);

    // Without diagnostics the event has none.
    Bk_Run quiet = bk_run(s, bk_block_conf({"block_length__s=8", "prepend__s=2"}, {"no_diags=true"}));
    ASSERT_EQ((*quiet.units[8])["data"].size(), 1u);
    EXPECT_TRUE(dynamic_cast<const TVX_Event&>(*(*quiet.units[8])["data"][0]).diag_data.empty());
    EXPECT_TRUE((*quiet.units[8])["save"].empty());
}

TEST(TsplitBlockMode, RateZeroIsRefusedBeforeAnythingChanges)
{
    Bk_Stream s = bk_seconds(2);
    // A separate one-block run, which leaves block 0's 512 samples buffered.
    Bk_Run run = bk_run(bk_seconds(1), bk_block_conf({"block_length__s=8", "prepend__s=2"}));
    const auto* core = dynamic_cast<const TVX_TSplit_Core*>(run.core.get());
    ASSERT_NE(core, nullptr);
    ASSERT_EQ(core->buffered_samples(), 512u);
    // Block 1 of a second stream, given rate 0 and started at global sample 512 so that it would
    // follow block 0.
    s.rate = 0;
    auto unit = event_synth::make_unit(bk_block(s, 1, 512));
    // The zero rate throws invalid_argument. The checks below expect the buffer and the unit's
    // data to be unchanged by the refused block.
    EXPECT_THROW(run.core->process_tvu(unit.get()), std::invalid_argument);
    EXPECT_EQ(core->buffered_samples(), 512u);
    EXPECT_EQ((*unit)["data"].size(), 1u);
}

// A block the buffer holds already is skipped; the configured seconds must
// fit a sample count at the block's rate, or the block is refused as it is.
TEST(TsplitBlockMode, RepeatedBlockAndLengthsBeyondTheSampleCount)
{
    const Bk_Stream s = bk_seconds(3);
    Bk_Run run = bk_run(s, bk_block_conf({"block_length__s=8", "prepend__s=2"}));
    const auto* core = dynamic_cast<const TVX_TSplit_Core*>(run.core.get());
    ASSERT_NE(core, nullptr);
    ASSERT_EQ(core->buffered_samples(), 1024u);
    // Block 2 again, carrying its number 2, which the buffer already holds.
    auto again = event_synth::make_unit(bk_block(s, 2, 1024));
    EXPECT_EQ(run.core->process_tvu(again.get()), 0);
    const Bk_Step skipped = bk_step(*again, bk_block_method);
    EXPECT_TRUE(skipped.events.empty() && skipped.messages.empty() && skipped.dumped.empty());
    EXPECT_FALSE(skipped.error);
    EXPECT_EQ(core->buffered_samples(), 1024u);

    // 2^23 s at 512 Hz is 2^32 samples.
    struct Row {
        Lines conf;
        std::string method;
        std::string text;
    };
    // The first and third rows set 2^23 s; 9000000 s in the second row is above 2^23 s as well.
    const std::vector<Row> rows = {
        {bk_block_conf({"block_length__s=8388608", "prepend__s=2"}), bk_block_method,
         "128 Invalid value 'block:block_length__s=8388608' in conf"},
        {bk_block_conf({"block_length__s=8", "prepend__s=2"}, {"max_event_length__s=9000000"}), bk_block_method,
         "128 Invalid value 'global:max_event_length__s=9000000' in conf"},
        {bk_psdp_conf({"block_length__s=8388608"}), bk_psdp_method,
         "128 Invalid value 'psdp:block_length__s=8388608' in conf"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        // In each refused run both blocks stay in "data" as they arrived, block k as [k*512 +512].
        // Each carries the one conf error and the error flag, and nothing is buffered.
        Bk_Run refused = bk_run(bk_seconds(2), row.conf);
        for (size_t k = 0; k < refused.units.size(); ++k) {
            // The block itself stays in the unit.
            const Bk_Step step = bk_step(*refused.units[k], row.method);
            EXPECT_EQ(step.events, (std::vector<Bk_Piece>{{static_cast<unsigned>(k * 512), 512}}));
            EXPECT_EQ(step.messages, Lines{row.text});
            EXPECT_TRUE(step.error);
        }
        EXPECT_EQ(dynamic_cast<const TVX_TSplit_Core&>(*refused.core).buffered_samples(), 0u);
    }
}

TEST(TsplitPsdpMode, BlockSequences)
{
    // Expected message when channel index 2 lacks an offset and is also a threshold channel.
    const std::string invalid3 = "8 Invalid data or missing offset in channel(s) 3, skipping this block";
    const std::string drift3 = "8 Channels 3 have drifted, skipping them";
    // Two 3-s blocks (1536 samples each) against a 4-s length. The first block alone is short; the
    // second completes 6 s, and the rows expect it kept whole as [0 +3072] with nothing buffered.
    Bk_Stream three_s = bk_seconds(2);
    three_s.lengths = {1536, 1536};
    // The expected figures fit a triggered length of r minus l samples. Span {1000, 11000} counts
    // 10000 samples, leaving 6384 of 16384 untriggered: 12.47 s, shown as 12.5s, against 50% of 32
    // s, which is 16 s.
    Bk_Stream worked = bk_lengths(1, 16384, {{1000, 11000}});
    // Span {1000, 9192} counts 8192 samples by the same rule, leaving 8192 untriggered, exactly 16
    // s, which is accepted. Likewise {300, 300} counts 0 and is accepted against the full 1 s.
    // {300, 301} leaves 511 samples, 0.998 s, and is refused.
    Bk_Stream accepted = bk_lengths(1, 16384, {{1000, 9192}});
    // Block 3 repeats number 2, so the stretch begun at block 2 is dropped. Blocks 3 and 4,
    // starting at global sample 1536, then form the next 2-s event.
    Bk_Stream restart = bk_seconds(5);
    restart.numbers = {0, 1, 2, 2, 3};
    Bk_Stream invalid = bk_seconds(1);
    invalid.analogue = 3;
    invalid.without_offset = {2};
    // Channel index 2 has offset k, so across the 2-s stretch of blocks 0 and 1 it has drifted.
    Bk_Stream drifted = bk_seconds(2);
    drifted.analogue = 3;
    drifted.drift = {2};
    // Channel index 2 now lacks an offset and channel index 0 drifts instead; the rows expect only
    // the missing-offset message.
    Bk_Stream both = drifted;
    both.without_offset = {2};
    both.drift = {0};
    // Adds a threshold on 1-based channel 3, which brings channel index 2 into the checks.
    const Lines ch3 = {"ch1=0.5", "ch3=0.5"};
    const std::vector<Bk_Row> rows = {
        {"a stretch of four 1-s blocks", bk_seconds(5), bk_psdp_conf({"block_length__s=4"}), {{3, {{{0, 2048}}}}}, 512},
        {"3-s blocks: the second completes 6 s, kept whole",
         three_s,
         bk_psdp_conf({"block_length__s=4"}),
         {{1, {{{0, 3072}}}}},
         0},
        {"too much triggered data is refused",
         worked,
         bk_psdp_conf({"block_length__s=32", "min_length__%=50"}),
         {{0, {{}, {"8 Length of untriggered data 12.5s less than required 16s in PSDP mode"}}}},
         0},
        {"refused into dump with the error flag",
         worked,
         bk_psdp_conf({"block_length__s=32", "min_length__%=50", "dump_unused_data=true"}),
         {{0, {{}, {"8 Length of untriggered data 12.5s less than required 16s in PSDP mode"}, true, {{0, 16384}}}}},
         0},
        {"half triggered exactly is accepted",
         accepted,
         bk_psdp_conf({"block_length__s=32", "min_length__%=50"}),
         {{0, {{{0, 16384}}}}},
         0},
        {"without min_length a single-sample trigger is accepted",
         bk_seconds(1, {{300, 300}}),
         bk_psdp_conf({"block_length__s=1"}),
         {{0, {{{0, 512}}}}},
         0},
        {"without min_length any longer trigger is refused",
         bk_seconds(1, {{300, 301}}),
         bk_psdp_conf({"block_length__s=1"}),
         {{0, {{}, {"8 Length of untriggered data 0.998s less than required 1s in PSDP mode"}}}},
         0},
        {"a block number not above the buffer's drops the partial stretch",
         restart,
         bk_psdp_conf({"block_length__s=2"}),
         {{1, {{{0, 1024}}}}, {4, {{{1536, 1024}}}}},
         0},
        {"unusable channel", invalid, bk_psdp_conf({"block_length__s=1"}, {}, ch3), {{0, {{}, {invalid3}}}}, 0},
        {"unusable channel, dumped",
         invalid,
         bk_psdp_conf({"block_length__s=1", "dump_unused_data=true"}, {}, ch3),
         {{0, {{}, {invalid3}, true, {{0, 512}}}}},
         0},
        {"drifted channel", drifted, bk_psdp_conf({"block_length__s=2"}, {}, ch3), {{1, {{}, {drift3}}}}, 0},
        {"drifted channel, dumped",
         drifted,
         bk_psdp_conf({"block_length__s=2", "dump_unused_data=true"}, {}, ch3),
         {{1, {{}, {drift3}, true, {{0, 1024}}}}},
         0},
        {"unusable and drifted: the unusable message only",
         both,
         bk_psdp_conf({"block_length__s=2"}, {}, ch3),
         {{1, {{}, {invalid3}}}},
         0},
        {"a threshold channel missing from the data: reported, stretch kept",
         bk_seconds(1),
         bk_psdp_conf({"block_length__s=1"}, {}, {"ch1=0.5", "ch9=0.5"}),
         {{0,
           {{{0, 512}}, {"128 Channel 9 (specified in trigger_above__V section in conf) not present in data"}, true}}},
         0},
    };
    bk_check(rows, bk_psdp_method);
}

TEST(TsplitPsdpMode, AcceptedStretchIsBlankedWithTheOffset)
{
    // Channel 1 triggers over [1000, 1500] and has the offset 0.25, as has
    // channel 3; channel 4 is disabled.
    Bk_Stream s = bk_lengths(1, 4096, {{1000, 1500}});
    // Four channels; every one except the index channel has offset 0.25.
    s.analogue = 4;
    s.offset = 0.25f;
    auto* block = bk_block(s, 0, 0);
    for (uint32_t i = 0; i < block->samples(); ++i) {
        // Index 2 gets a ramp starting at its offset, so blanked samples differ from its own
        // values. Index 3 is held constant and then disabled.
        block->analogue_channel(2)[i] = 0.25f + 0.001f * static_cast<float>(i);
        block->analogue_channel(3)[i] = 7.0f;
    }
    block->analogue_channel(3).set_disabled(true);
    // Copy taken before the core runs, for comparison with the event.
    const TVX_ACQ_Data before = *block;
    std::unique_ptr<TVX_Core_Base> core(tvx_core::factory("tsplit", "tsplit", "tolvex_d"));
    auto unit = event_synth::make_unit(
        block, {event_synth::conf_object("conf/tsplit.conf", bk_psdp_conf({"block_length__s=8", "min_length__%=50"}))});
    core->process_tvu(unit.get());
    ASSERT_EQ((*unit)["data"].size(), 1u);
    EXPECT_TRUE(unit->messages().empty());
    const auto& event = dynamic_cast<const TVX_Event&>(*(*unit)["data"][0]);
    const TVX_ACQ_Data& data = event.acq_data;
    for (const size_t c : {size_t(0), size_t(2)}) {
        SCOPED_TRACE("channel " + std::to_string(c + 1));
        for (uint32_t i = 0; i < data.samples(); ++i) {
            // Blanking covers samples 1000 to 1499. The span's end, inclusive in the stream, is
            // not blanked, as the index channel checks below also show.
            const bool blanked = i >= 1000 && i < 1500;
            ASSERT_EQ(data.analogue_channel(c)[i], blanked ? 0.25f : before.analogue_channel(c)[i]) << i;
        }
    }
    // The index channel has the offset 0.
    EXPECT_EQ(data.analogue_channel(1)[999], 999.0f);
    EXPECT_EQ(data.analogue_channel(1)[1000], 0.0f);
    EXPECT_EQ(data.analogue_channel(1)[1499], 0.0f);
    EXPECT_EQ(data.analogue_channel(1)[1500], 1500.0f);
    // The disabled channel is expected to be untouched.
    EXPECT_EQ(data.analogue_channel(3).values(), before.analogue_channel(3).values());

    // The diagnostics mark the triggered interval and copy the channel as it
    // was before blanking.
    ASSERT_EQ(event.diag_data.count("tsplit"), 1u);
    const TVX_ACQ_Data& diag = event.diag_data.at("tsplit");
    ASSERT_EQ(diag.analogue_count(), 1u);
    EXPECT_EQ(diag.analogue_channel(0).values(), before.analogue_channel(0).values());
    // The last digital channel is the one expected to carry the triggered interval.
    const auto& pulses = diag.digital_channel(diag.digital_count() - 1).intervals();
    ASSERT_EQ(pulses.size(), 1u);
    EXPECT_EQ(pulses[0].l(), 1000.0f);
    EXPECT_EQ(pulses[0].r(), 1500.0f);
}

TEST(TsplitPsdpMode, RateZeroIsRefused)
{
    Bk_Stream s = bk_seconds(1);
    s.rate = 0;
    std::unique_ptr<TVX_Core_Base> core(tvx_core::factory("tsplit", "tsplit", "tolvex_d"));
    auto unit = event_synth::make_unit(
        bk_block(s, 0, 0), {event_synth::conf_object("conf/tsplit.conf", bk_psdp_conf({"block_length__s=1"}))});
    // As in block mode, the zero-rate block throws invalid_argument and is left in the unit's
    // data.
    EXPECT_THROW(core->process_tvu(unit.get()), std::invalid_argument);
    EXPECT_EQ((*unit)["data"].size(), 1u);
}

}  // namespace tvx_tsplit_block_test
