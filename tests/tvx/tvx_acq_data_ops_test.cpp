/*
 * Exercises the block operations: joining blocks end to end or across a gap, cutting the front,
 * slicing a range (also into an existing block), downsampling, levels in two windows, a text
 * table, and static helpers on float interval sets. The helpers at the top build blocks with
 * ramped analogue samples and a single time entry, so expected values can be worked out by hand.
 * Most tests are table driven: they loop over Case structs and tag each failure with the case
 * text. Refusals are checked by comparing the thrown text from `thrown_text` against the signature
 * of the method expected to throw, which pins down which check refused the input.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "support/thrown.h"
#include "tvx/signals/tvx_acq_data.h"
#include "tvx/signals/tvx_interpolating_vector.h"

namespace tvx_acq_data_ops_test {

namespace {

using Block = TVX_ACQ_Data;
using Ends = std::vector<std::pair<float, float>>;

// Expected exception texts, each the signature of the refusing method. They are shared by several
// tests, so a change to one of these methods' messages must be made here too.
const char* const join_text = "TVX_ACQ_Data& TVX_ACQ_Data::operator+= (const TVX_ACQ_Data&)";
const char* const timestamp_text = "Timestamp TVX_ACQ_Data::timestamp(const size_t&)";
const char* const downsample_text = "TVX_ACQ_Data TVX_ACQ_Data::downsample(const unsigned&)";

// Two time stamps exactly one second apart. At the 512 samples per second used by `block`, that
// matches one block's length, so a join can check both entries without the times clashing.
const Timestamp t0(1600000000, 0);
const Timestamp t1(1600000001, 0);

// Copies each interval's left and right ends in index order into pairs, so a set can be compared
// with == against a literal list. An empty set gives an empty vector.
template <typename T>
std::vector<std::pair<T, T>> ends(const Intervals<T>& set)
{
    std::vector<std::pair<T, T>> out;
    for (unsigned k = 0; k < set.size(); ++k)
        out.emplace_back(set[k].l(), set[k].r());
    return out;
}

// Values counting up by one from `from`, e.g. ramp(3, 512) is {512, 513, 514}. A continued ramp
// after a join or cut shows that the samples landed in order.
std::vector<float> ramp(size_t n, float from)
{
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = from + static_cast<float>(i);
    return v;
}

// A block of `samples` samples whose analogue channel k holds k * 1000 + i
// and whose only time entry is (0, time, 60).
Block block(uint32_t samples, size_t analogue, size_t digital, const Timestamp& time)
{
    // The first argument is the sampling rate; the timestamp check in the join test divides sample
    // positions by this 512.
    Block b(512, analogue, digital, samples, 1);
    for (size_t k = 0; k < analogue; ++k)
        b.analogue_channel(k).v(ramp(samples, static_cast<float>(k * 1000)));
    b.set_timestamps({{0, {time, 60}}});
    return b;
}

// --- joining -----------------------------------------------------------------

TEST(AcqBlockJoin, DirectlyFollowingBlocks)
{
    // Both blocks have 512 samples, so b's data, time entry and pulses must all move by 512.
    Block a = block(512, 2, 1, t0);
    Block b = block(512, 2, 1, t1);
    // b continues a's ramp, so the joined channel 0 must equal one unbroken ramp(1024, 0).
    b.analogue_channel(0).v(ramp(512, 512));
    // The reading exists only in b, and the joined block reports it afterwards.
    b.temp_and_volt().set("T2", 4.0f);
    // This pulse must come out shifted by a's 512 samples, to 513..514.
    b.digital_channel(0).intervals().insert(Intrvl<float>(1.0f, 2.0f));
    b.analogue_channel(1).clear();  // an empty channel on either side is left alone
    // b's block number is not taken over; a keeps its own 1.
    b.set_block_number(2);
    a += b;
    EXPECT_EQ(a.samples(), 1024u);
    EXPECT_EQ(a.block_number(), 1);
    // b's entry is re-keyed from its own sample 0 to 512, where b now begins.
    EXPECT_EQ(a.timestamps(), (Block::Time_Map{{0, {t0, 60}}, {512, {t1, 60}}}));
    // 600/512 s after t0 equals 88/512 s after t1, because t1 is one second (512 samples) later,
    // so either entry gives this time.
    EXPECT_EQ(a.timestamp(600, false), t0 + Timestamp(600.0 / 512));
    EXPECT_EQ(a.analogue_channel(0).samples(), ramp(1024, 0));
    // The cleared channel of b neither grows a's channel 1 nor empties it.
    EXPECT_EQ(a.analogue_channel(1).size(), 512u);
    EXPECT_EQ(a.digital_channel(0).size(), 1024u);
    EXPECT_EQ(ends(a.digital_channel(0).intervals()), (Ends{{513.0f, 514.0f}}));
    EXPECT_EQ(a.temp_and_volt().temp("T2"), 4.0f);
}

TEST(AcqBlockJoin, IncompatibleBlocksAreRefusedUntouched)
{
    struct Case {
        const char* what;
        Block other;
        bool refused_by_append;
    };
    // A different digital count is refused by += but accepted by append, which pairs digital
    // channels by description. A different analogue count or rate is refused by both.
    const Case cases[] = {
        {"other digital count", block(10, 2, 3, t1), false},
        {"other analogue count", block(10, 3, 1, t1), true},
        {"other rate", Block(1024, 2, 1, 10, 1), true},
    };
    // Each case rebuilds `a`, so a successful append in the first case cannot leak into the next.
    for (const Case& k : cases) {
        Block a = block(10, 2, 1, t0);
        // After the refusal, the sample count and time entries must be unchanged.
        EXPECT_EQ(thrown_text<std::invalid_argument>([&] { a += k.other; }), join_text) << k.what;
        EXPECT_EQ(a.samples(), 10u) << k.what;
        EXPECT_EQ(a.timestamps().size(), 1u) << k.what;
        // "no exception" is the expected text when append accepts the block.
        EXPECT_EQ(thrown_text<std::invalid_argument>([&] { a.append(k.other, 5); }),
                  k.refused_by_append ? join_text : "no exception")
            << k.what;
    }
}

TEST(AcqBlockJoin, AcrossAGap)
{
    Block a = block(512, 1, 0, t0);
    Block b = block(512, 1, 0, t1);
    b.analogue_channel(0).v(ramp(512, 522));
    // A gap of 10 gives 512 + 10 + 512 = 1034 samples, and b's entry lands at 522. b's ramp was
    // started at 522 so that the expected samples stay ramp(1034, 0).
    a.append(b, 10);
    EXPECT_EQ(a.samples(), 1034u);
    EXPECT_EQ(a.timestamps(), (Block::Time_Map{{0, {t0, 60}}, {522, {t1, 60}}}));
    // The gap runs on the line from the last sample (511) to the next (522).
    EXPECT_EQ(a.analogue_channel(0).samples(), ramp(1034, 0));
}

// Digital channel j is named "d" + j and holds one pulse at j..j+0.5, so after a join each pulse
// shows which channel it came from and by how much it moved.
Block described(uint32_t samples, const std::vector<std::string>& descriptions)
{
    Block b = block(samples, 1, descriptions.size(), t0);
    for (size_t j = 0; j < descriptions.size(); ++j) {
        b.digital_channel(j).set_description(descriptions[j]);
        b.digital_channel(j).set_name("d" + std::to_string(j));
        b.digital_channel(j).intervals().insert(Intrvl<float>(static_cast<float>(j), static_cast<float>(j) + 0.5f));
    }
    return b;
}

TEST(AcqBlockJoin, DigitalChannelsPairByDescription)
{
    Block a = described(100, {"on bridge", "axles used", "trigger"});
    const Block b = described(50, {"axles used", "zeta", "on bridge", "alpha", "zeta"});
    // 100 + a gap of 10 + 50 samples gives 160, and b's pulses move by 110.
    a.append(b, 10);
    ASSERT_EQ(a.samples(), 160u);
    ASSERT_EQ(a.digital_count(), 5u);
    struct Expected {
        std::string description, name;
        Ends on;
    };
    // Traced: b's "axles used" is its channel 0, whose pulse moves to 110. "zeta" is channel 1,
    // moved to 111 and keeping b's name d1. "on bridge" is channel 2, moved to 112. "alpha" is
    // channel 3, moved to 113. The second "zeta" (channel 4, which would land at 114) is not kept.
    const Expected expected[] = {
        {"on bridge", "d0", {{0.0f, 0.5f}, {112.0f, 112.5f}}},
        {"axles used", "d1", {{1.0f, 1.5f}, {110.0f, 110.5f}}},
        // not in the other block: kept, and covering the whole block
        {"trigger", "d2", {{2.0f, 2.5f}}},
        // new ones in ascending description order; of two "zeta" the first
        {"alpha", "d3", {{113.0f, 113.5f}}},
        {"zeta", "d1", {{111.0f, 111.5f}}},
    };
    for (size_t j = 0; j < 5; ++j) {
        const TVX_ACQ_Digital_Data& d = a.digital_channel(j);
        EXPECT_EQ(d.description(), expected[j].description) << j;
        EXPECT_EQ(d.name(), expected[j].name) << j;
        EXPECT_EQ(ends(d.intervals()), expected[j].on) << j;
        EXPECT_EQ(d.size(), 160u) << j;
    }
    // Every channel covers the block, so a later cut runs through.
    EXPECT_NO_THROW(a -= 150);
    // The "trigger" channel grew to 160 samples, so cutting 150 leaves 10.
    EXPECT_EQ(a.digital_channel(2).size(), 10u);
}

TEST(AcqBlockJoin, EmptyOtherChannelsStillCoverTheBlock)
{
    Block a = described(100, {"on"});
    // b has zero samples, and only its digital channel is stretched to the joined length of 100 +
    // 5.
    Block b = described(0, {"on"});
    b.analogue_channel(0).clear();
    a.append(b, 5);
    EXPECT_EQ(a.samples(), 105u);
    EXPECT_EQ(a.digital_channel(0).size(), 105u);
}

// A digital channel left shorter than its block (as an older join stored
// it) first covers the block, so the other block's pulses land at their own
// sample positions.
TEST(AcqBlockJoin, AShortDigitalChannelIsExtendedBeforeTheJoin)
{
    // Runs once with += (gap 0) and once with append (gap 10).
    for (const uint32_t gap : {0u, 10u}) {
        Block a = block(100, 1, 1, t0);
        // Replaces a's digital channel with one of only 50 samples, while the block holds 100.
        a.digital_channel(0) = TVX_ACQ_Digital_Data(50, 1.0f);
        Block b = block(100, 1, 1, t1);
        b.digital_channel(0).intervals().insert(Intrvl<float>(1.0f, 2.0f));
        if (gap == 0)
            a += b;
        else
            a.append(b, gap);
        // b's pulse must move by the full 100 samples of a plus the gap, not by the 50 the channel
        // held. For gap 10 that gives 111..112.
        const float at = 100.0f + static_cast<float>(gap);
        EXPECT_EQ(a.digital_channel(0).size(), 200u + gap) << gap;
        EXPECT_EQ(ends(a.digital_channel(0).intervals()), (Ends{{at + 1.0f, at + 2.0f}})) << gap;
    }
}

// --- cutting -----------------------------------------------------------------

TEST(AcqBlockCut, DropsTheFrontAndMovesTheTimes)
{
    Block b = block(1000, 1, 1, t0);
    b.digital_channel(0).intervals().insert(Intrvl<float>(150.0f, 160.0f));
    // Adds a second entry at sample 600, beside the one at 0.
    b.set_timestamp(600, t1, 0);
    // Cutting 100 removes samples 0..99. The entry at 0 is dropped, 600 becomes 500, and the pulse
    // 150..160 becomes 50..60.
    b -= 100;
    EXPECT_EQ(b.samples(), 900u);
    EXPECT_EQ(b.analogue_channel(0).samples(), ramp(900, 100));
    EXPECT_EQ(b.digital_channel(0).size(), 900u);
    EXPECT_EQ(ends(b.digital_channel(0).intervals()), (Ends{{50.0f, 60.0f}}));
    EXPECT_EQ(b.timestamps(), (Block::Time_Map{{500, {t1, 0}}}));

    // When the only entry sits at sample 0, a cut leaves no entries at all; none is derived for
    // the new first sample. A later lookup then throws from timestamp().
    Block only_zero = block(1000, 1, 0, t0);
    only_zero -= 100;
    EXPECT_TRUE(only_zero.timestamps().empty());
    EXPECT_EQ(thrown_text<std::out_of_range>([&] { only_zero.timestamp(0, false); }), timestamp_text);
}

// A block with one channel shorter than the block: whatever fails, nothing
// may have changed.
void expect_untouched(const Block& b, const std::string& what)
{
    // These are the block's values before the failed cut. A cut of 60 that went through would have
    // given 40 samples and moved the entry at 70 to 10.
    EXPECT_EQ(b.samples(), 100u) << what;
    EXPECT_EQ(b.analogue_channel(0).samples(), ramp(100, 0)) << what;
    EXPECT_EQ(b.digital_channel(0).size(), 100u) << what;
    EXPECT_EQ(b.timestamps(), (Block::Time_Map{{0, {t0, 60}}, {70, {t1, 60}}})) << what;
}

TEST(AcqBlockCut, AChannelErrorChangesNothing)
{
    struct Case {
        const char* what;
        std::function<void(Block&)> shorten;
        const char* text;
    };
    // Each case makes channel 1 only 50 samples long, so a cut of 60 fails inside that channel.
    // The error carries that channel type's operator-= text.
    const Case cases[] = {
        {"analogue", [](Block& b) { b.analogue_channel(1) = TVX_ACQ_Analogue_Data(50); },
         "TVX_ACQ_Analogue_Data& TVX_ACQ_Analogue_Data::operator-= (const size_t&)"},
        {"digital", [](Block& b) { b.digital_channel(1) = TVX_ACQ_Digital_Data(50, 1.0f); },
         "TVX_ACQ_Digital_Data& TVX_ACQ_Digital_Data::operator-= (const size_t&)"},
    };
    for (const Case& k : cases) {
        Block b = block(100, 2, 2, t0);
        b.set_timestamp(70, t1, 60);
        k.shorten(b);
        // Channel 0 comes before the short channel 1. It must still hold all 100 samples
        // afterwards, so no channel may be cut before all are known to succeed.
        EXPECT_EQ(thrown_text<std::out_of_range>([&] { b -= 60; }), k.text) << k.what;
        expect_untouched(b, k.what);
    }
}

TEST(AcqBlockCut, BeyondABlockOfEmptyChannels)
{
    // With every channel empty, only the block's own operator-= checks the count: 11 exceeds the
    // 10 samples, while exactly 10 is allowed and leaves 0.
    Block b = block(10, 2, 0, t0);
    b.analogue_channel(0).clear();
    b.analogue_channel(1).clear();
    EXPECT_EQ(thrown_text<std::out_of_range>([&] { b -= 11; }),
              "TVX_ACQ_Data& TVX_ACQ_Data::operator-= (const size_t&)");
    EXPECT_EQ(b.samples(), 10u);
    b -= 10;
    EXPECT_EQ(b.samples(), 0u);
}

TEST(AcqBlockSlice, TakesARangeWithItsTime)
{
    Block b = block(1000, 2, 1, t0);
    b.analogue_channel(1).clear();
    b.digital_channel(0).intervals().insert(Intrvl<float>(150.0f, 160.5f));
    b.temp_and_volt().set("T1", 3.0f);
    // Both ends are included: 100..199 gives 100 samples. The pulse 150..160.5 moves down by 100.
    const Block s = b.slice(100, 199);
    EXPECT_EQ(s.samples(), 100u);
    EXPECT_EQ(s.block_number(), 1);
    EXPECT_EQ(s.temp_and_volt().temp("T1"), 3.0f);
    EXPECT_EQ(s.analogue_channel(0).samples(), ramp(100, 100));
    EXPECT_TRUE(s.analogue_channel(1).empty());
    EXPECT_EQ(s.digital_channel(0).size(), 100u);
    EXPECT_EQ(ends(s.digital_channel(0).intervals()), (Ends{{50.0f, 60.5f}}));
    // With no entry inside the range, the slice gets an entry at 0 derived from the entry at 0: t0
    // plus 100 samples at rate 512.
    EXPECT_EQ(s.timestamps(), (Block::Time_Map{{0, {t0 + Timestamp(100.0 / 512), 60}}}));

    Block two = block(1000, 1, 0, t0);
    two.set_timestamp(150, t1, 7);
    // Here the entry at 150 lies inside the range and moves to 50, and the result holds only that
    // entry.
    EXPECT_EQ(two.slice(100, 199).timestamps(), (Block::Time_Map{{50, {t1, 7}}}));
}

TEST(AcqBlockSlice, Errors)
{
    Block b = block(100, 1, 1, t0);
    b.set_timestamp(70, t1, 60);
    // End 100 is one past the last sample; the first channel checked, the analogue one, refuses
    // it.
    EXPECT_EQ(thrown_text<std::out_of_range>([&] { b.slice(50, 100); }),
              "TVX_ACQ_Analogue_Data TVX_ACQ_Analogue_Data::slice(const size_t&, const size_t&)");
    b.analogue_channel(0).clear();
    // With the analogue channel empty, the reversed range 50..40 is refused by the digital channel
    // instead.
    EXPECT_EQ(thrown_text<std::out_of_range>([&] { b.slice(50, 40); }),
              "TVX_ACQ_Digital_Data TVX_ACQ_Digital_Data::slice(const size_t&, const size_t&)");
    Block empty_channels = block(100, 1, 0, t0);
    empty_channels.analogue_channel(0).clear();
    // With no channel holding data, the block itself refuses the range.
    EXPECT_EQ(thrown_text<std::out_of_range>([&] { empty_channels.slice(50, 100); }),
              "TVX_ACQ_Data TVX_ACQ_Data::slice(const size_t&, const size_t&)");
    Block untimed = block(100, 1, 0, t0);
    untimed.set_timestamps({});
    // With no time entries, the slice cannot derive a time and the timestamp lookup throws.
    EXPECT_EQ(thrown_text<std::out_of_range>([&] { untimed.slice(10, 20); }), timestamp_text);
}

// Everything a block carries, field by field (its written form has padding
// bytes that copies need not share).
void expect_same_block(const Block& got, const Block& want)
{
    EXPECT_EQ(got.sampling_rate(), want.sampling_rate());
    EXPECT_EQ(got.samples(), want.samples());
    EXPECT_EQ(got.block_number(), want.block_number());
    EXPECT_EQ(got.timestamps(), want.timestamps());
    // Only T1 is compared, the one reading `slice_source` sets.
    EXPECT_EQ(got.temp_and_volt().temp("T1"), want.temp_and_volt().temp("T1"));
    // The qualified call reaches the inherited object timestamp, which the block's own
    // timestamp(...) overload hides; it is a separate value from the time entries.
    EXPECT_EQ(got.TVX_Object::timestamp(), want.TVX_Object::timestamp());
    EXPECT_EQ(got.name(), want.name());
    EXPECT_EQ(got.string_list(), want.string_list());
    ASSERT_EQ(got.analogue_count(), want.analogue_count());
    for (size_t i = 0; i < got.analogue_count(); ++i) {
        SCOPED_TRACE("analogue channel " + std::to_string(i));
        const TVX_ACQ_Analogue_Data& g = got.analogue_channel(i);
        const TVX_ACQ_Analogue_Data& w = want.analogue_channel(i);
        EXPECT_EQ(g.values(), w.values());
        EXPECT_EQ(ends(g.invalid_intervals()), ends(w.invalid_intervals()));
        EXPECT_EQ(g.offsets(), w.offsets());
        EXPECT_EQ(g.name(), w.name());
        EXPECT_EQ(g.label(), w.label());
        EXPECT_EQ(g.factor(), w.factor());
        EXPECT_EQ(g.disabled(), w.disabled());
        EXPECT_EQ(g.curve(), w.curve());
    }
    ASSERT_EQ(got.digital_count(), want.digital_count());
    for (size_t i = 0; i < got.digital_count(); ++i) {
        SCOPED_TRACE("digital channel " + std::to_string(i));
        EXPECT_EQ(got.digital_channel(i).size(), want.digital_channel(i).size());
        EXPECT_EQ(ends(got.digital_channel(i).intervals()), ends(want.digital_channel(i).intervals()));
        EXPECT_EQ(got.digital_channel(i).name(), want.digital_channel(i).name());
    }
}

// A block with something in every part: offsets, invalid stretches, labels,
// an empty channel, pulses, readings, two time entries and a route.
Block slice_source()
{
    // Rate 512 and entries at 0 and 150, as in `block`. The offsets at 50 and 170 lie on both
    // sides of the sliced range 100..199, and the invalid stretch 120..130 lies inside it.
    Block b = block(1000, 3, 1, t0);
    b.set_timestamp(150, t1, 7);
    b.set_path("site/live/source.acqdata");
    b.set_string_list({"route"});
    b.temp_and_volt().set("T1", 3.0f);
    b.analogue_channel(0).set_offset(50, 2.0f);
    b.analogue_channel(0).set_offset(170, 3.0f);
    b.analogue_channel(0).set_label("lpf(10) <- ");
    b.analogue_channel(0).set_name("A1");
    b.analogue_channel(0).set_curve({{20.0f, 1.0f}, {150.0f, 2.0f}});
    b.analogue_channel(2).set_factor(2.5f);
    b.analogue_channel(2).set_disabled(true);
    b.analogue_channel(1).clear();
    b.analogue_channel(2).invalid_intervals().insert(Intrvl<unsigned int>(120, 130));
    b.digital_channel(0).intervals().insert(Intrvl<float>(150.0f, 160.5f));
    return b;
}

// Made in another block, the slice is the one slice() gives, whatever that
// block held; the analogue samples stay in its memory where it is large
// enough.
TEST(AcqBlockSlice, IntoAnotherBlockReusesItsMemory)
{
    const Block source = slice_source();
    // The reference result; slice_into must give the same block whatever `out` held before.
    const Block want = source.slice(100, 199);
    struct Case {
        const char* what;
        Block out;
        std::vector<bool> reused;  // per analogue channel of `out`
    };
    Block routed = block(1000, 3, 1, t1);
    routed.set_string_list({"other"});
    routed.set_path("other.acqdata");
    std::vector<Case> cases;
    // Channel 1 of the source is empty, so no output channel 1 keeps its memory. Output channels
    // beyond the source's three are not compared, since `out` ends with the source's channel
    // count.
    cases.push_back({"as large, with its own route", routed, {true, false, true}});
    // Its 50 samples are fewer than the 100 the slice needs, so no channel can keep its memory.
    cases.push_back({"too short", block(50, 3, 0, t1), {false, false, false}});
    cases.push_back({"fewer channels", block(1000, 1, 0, t1), {true}});
    cases.push_back({"more channels", block(1000, 5, 2, t1), {true, false, true, false, false}});
    // A default block has no channels, so there is no memory to check.
    cases.push_back({"a new block", Block(), {}});
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<const float*> memory;
        // Records each channel's buffer before the call, to compare with afterwards.
        for (size_t i = 0; i < c.out.analogue_count(); ++i)
            memory.push_back(c.out.analogue_channel(i).values().data());
        source.slice_into(100, 199, c.out);
        expect_same_block(c.out, want);
        for (size_t i = 0; i < c.reused.size() && i < c.out.analogue_count(); ++i)
            EXPECT_EQ(c.out.analogue_channel(i).values().data() == memory[i], c.reused[i]) << "channel " << i;
    }

    // Into itself: the block becomes its own slice.
    Block self = source;
    // Source and target are the same object here, and the result must still equal the reference
    // slice.
    self.slice_into(100, 199, self);
    expect_same_block(self, want);
}

// What slice() refuses, slice_into() refuses alike, and the block it would
// have filled keeps everything.
TEST(AcqBlockSlice, IntoAnotherBlockRefusedChangesNothing)
{
    const Block source = slice_source();
    Block untimed = source;
    untimed.set_timestamps({});
    // The refused ranges: one past the end, reversed, and a block with no time entries.
    const std::vector<std::pair<const Block*, std::pair<size_t, size_t>>> refusals = {
        {&source, {50, 1000}}, {&source, {60, 40}}, {&untimed, {10, 20}}};
    for (const auto& [from, range] : refusals) {
        SCOPED_TRACE(std::to_string(range.first) + ".." + std::to_string(range.second));
        Block out = block(1000, 3, 1, t1);
        out.set_string_list({"other"});
        // A copy to compare against, since a refusal must leave `out` exactly as it was, including
        // its buffer.
        const Block before = out;
        const float* memory = out.analogue_channel(0).values().data();
        std::string slice_error, into_error;
        try {
            from->slice(range.first, range.second);
        } catch (const std::out_of_range& e) {
            slice_error = e.what();
        }
        try {
            from->slice_into(range.first, range.second, out);
        } catch (const std::out_of_range& e) {
            into_error = e.what();
        }
        EXPECT_FALSE(slice_error.empty());
        // The message must match slice()'s, so both refuse through the same checks.
        EXPECT_EQ(into_error, slice_error);
        expect_same_block(out, before);
        EXPECT_EQ(out.analogue_channel(0).values().data(), memory);
    }
}

// --- downsampling ------------------------------------------------------------

TEST(AcqBlockDownsample, GroupsOfSamplesBecomeOne)
{
    // 1030 samples in groups of 4 make 257 full groups (1028 samples); the last 2 samples are
    // dropped.
    Block b = block(1030, 4, 1, t0);
    b.set_block_number(7);
    b.set_timestamp(512, t1, 60);
    TVX_ACQ_Analogue_Data& c0 = b.analogue_channel(0);
    c0.set_name("sig");
    c0.set_label("signal");
    c0.set_factor(2.0f);
    // The invalid stretch 5..10 becomes 1..2 under integer division by 4.
    c0.invalid_intervals().insert(Intrvl<unsigned int>(5, 10));
    c0.set_offset(0, 1.0f);
    c0.set_offset(2, 2.0f);  // replaced by the later entry at the same reduced index
    // 9 / 4 = 2, while 0 and 2 both map to 0.
    c0.set_offset(9, 3.0f);
    b.analogue_channel(1).set_disabled(true);
    b.analogue_channel(2).clear();
    TVX_ACQ_Digital_Data& d = b.digital_channel(0);
    d.set_name("ax");
    d.set_description("axles used");
    // Divided by 4, 8..9 becomes 2..2.25, shorter than one sample. The expected 1.625..2.625 is
    // that interval widened to length 1 about its centre 2.125. 40..60 becomes 10..15 and is long
    // enough to keep.
    d.intervals().insert(Intrvl<float>(8.0f, 9.0f));
    d.intervals().insert(Intrvl<float>(40.0f, 60.0f));
    b.temp_and_volt().set("T1", 1.0f);

    const Block r = b.downsample(4);
    // The rate is 512 / 4 = 128.
    EXPECT_EQ(r.sampling_rate(), 128u);
    EXPECT_EQ(r.samples(), 257u);
    EXPECT_EQ(r.block_number(), 7);
    // The reading is not carried over; the result reports -273 for T1.
    EXPECT_EQ(r.temp_and_volt().temp("T1"), -273.0f);
    const TVX_ACQ_Analogue_Data& s0 = r.analogue_channel(0);
    ASSERT_EQ(s0.size(), 257u);
    EXPECT_EQ(s0[0], 1.5f);      // (0 + 1 + 2 + 3) / 4
    EXPECT_EQ(s0[256], 1025.5f);  // samples 1028 and 1029 are dropped
    EXPECT_EQ(s0.name(), "sig");
    EXPECT_EQ(s0.label(), "signal");
    EXPECT_EQ(s0.factor(), 2.0f);
    EXPECT_EQ(s0.offsets(), (std::map<unsigned int, float>{{0, 2.0f}, {2, 3.0f}}));
    ASSERT_EQ(s0.invalid_intervals().size(), 1u);
    EXPECT_EQ(s0.invalid_intervals()[0].l(), 1u);
    EXPECT_EQ(s0.invalid_intervals()[0].r(), 2u);
    EXPECT_TRUE(r.analogue_channel(1).empty());
    EXPECT_TRUE(r.analogue_channel(1).disabled());
    EXPECT_TRUE(r.analogue_channel(2).empty());  // an empty channel stays empty
    EXPECT_EQ(r.analogue_channel(3).size(), 257u);
    const TVX_ACQ_Digital_Data& rd = r.digital_channel(0);
    EXPECT_EQ(rd.size(), 257u);
    EXPECT_EQ(ends(rd.intervals()), (Ends{{1.625f, 2.625f}, {10.0f, 15.0f}}));
    EXPECT_EQ(rd.name(), "ax");
    EXPECT_EQ(rd.description(), "axles used");
    // The entry at 512 becomes 512 / 4 = 128.
    EXPECT_EQ(r.timestamps(), (Block::Time_Map{{0, {t0, 60}}, {128, {t1, 60}}}));
}

TEST(AcqBlockDownsample, RatesTimesAndRefusals)
{
    Block b = block(1030, 1, 0, t0);
    // Integer division: 512 / 3 = 170 per second, and 1030 / 3 = 343 samples.
    EXPECT_EQ(b.downsample(3).sampling_rate(), 170u);
    EXPECT_EQ(b.downsample(3).samples(), 343u);
    // Only the source's times: no time of "now" appears for sample 0.
    b.set_timestamps({{512, {t1, 60}}});
    EXPECT_EQ(b.downsample(4).timestamps(), (Block::Time_Map{{128, {t1, 60}}}));
    b.set_timestamps({});
    EXPECT_TRUE(b.downsample(4).timestamps().empty());

    // 0 is refused, as are 1031, which exceeds the 1030 samples, and 513, which exceeds the rate
    // 512. A factor of 512 is still accepted.
    for (unsigned n : {0u, 1031u, 513u})
        EXPECT_EQ(thrown_text<std::invalid_argument>([&] { b.downsample(n); }), downsample_text) << n;
    EXPECT_EQ(b.downsample(512).sampling_rate(), 1u);
}

// --- window levels -------------------------------------------------------------

void expect_levels(const std::vector<float>& got, const std::vector<float>& want, const char* what)
{
    // Levels come from float arithmetic, so each is compared within 1e-5.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], want[i], 1e-5f) << what << " " << i;
}

// Channel 0: i with offset 1; channel 1: 2i with offset 0; channel 2: no
// offsets, so never usable here.
Block levels_block()
{
    Block b(512, 3, 0, 10, 1);
    for (size_t i = 0; i < 10; ++i) {
        b.analogue_channel(0)[i] = static_cast<float>(i);
        b.analogue_channel(1)[i] = 2.0f * static_cast<float>(i);
        b.analogue_channel(2)[i] = 1000.0f;
    }
    b.analogue_channel(0).set_offset(0, 1.0f);
    b.analogue_channel(1).set_offset(0, 0.0f);
    return b;
}

TEST(AcqBlockLevels, MeansAndRangesInTwoWindows)
{
    const Block b = levels_block();
    const std::vector<float> factors = {1.0f, 0.5f, 100.0f};
    // The expected levels and ranges fit w1 covering samples 0..2 and w2 covering samples 5..7:
    // the mean positions 1 and 6 each give i - 0.5, and the spread over three samples is 2.
    const Intrvl<float> w1(0.0f, 3.0f), w2(5.5f, 8.0f);
    // Filled by window_levels as an output parameter.
    std::pair<float, float> ranges;

    // (1 (i - 1) + 0.5 (2i)) / 2 = i - 0.5
    expect_levels(b.window_levels({0, 1, 2}, w1, w2, factors, ranges), {0.5f, 5.5f}, "plain");
    EXPECT_EQ(ranges, std::make_pair(2.0f, 2.0f));

    // (50 (i - 1) + 100 * 0.5 (2i)) / 100 / 2 = 0.75 i - 0.25
    const std::map<unsigned int, unsigned int> weights = {{0, 50}, {1, 100}, {2, 100}};
    // 0.75 i - 0.25 at the mean positions 1 and 6 gives 0.5 and 4.25. The spread over samples 0..2
    // is 0.75 * 2 = 1.5.
    expect_levels(b.window_levels({0, 1}, w1, w2, factors, ranges, &weights), {0.5f, 4.25f}, "weighted");
    EXPECT_NEAR(ranges.first, 1.5f, 1e-5f);
    EXPECT_NEAR(ranges.second, 1.5f, 1e-5f);

    // A baseline of 1 at every sample lowers both plain levels by 1, to -0.5 and 4.5.
    TVX_Interpolating_Vector baseline(std::vector<float>(10, 1.0f), 1.0f, 0.0f);
    expect_levels(b.window_levels({0, 1}, w1, w2, factors, ranges, nullptr, &baseline), {-0.5f, 4.5f},
                  "baseline");

    const Intrvl<float> empty_window(4.0f, 4.0f);
    // A window of zero width gives level 0 and range 0, and leaves the first window's results
    // unchanged.
    expect_levels(b.window_levels({0, 1}, w1, empty_window, factors, ranges), {0.5f, 0.0f}, "empty window");
    EXPECT_EQ(ranges, std::make_pair(2.0f, 0.0f));
}

TEST(AcqBlockLevels, NoUsableChannelGivesLevelZero)
{
    const Block b = levels_block();
    const std::vector<float> factors = {1.0f, 1.0f, 1.0f};
    const std::map<unsigned int, unsigned int> weights = {{0, 100}};
    // Starts at 9 so the test can show that both ranges are overwritten with 0.
    std::pair<float, float> ranges(9.0f, 9.0f);
    // The same result is expected with and without weights.
    for (const auto* w : {static_cast<const std::map<unsigned int, unsigned int>*>(nullptr), &weights}) {
        EXPECT_EQ(b.window_levels({2}, Intrvl<float>(0, 5), Intrvl<float>(5, 9), factors, ranges, w),
                  (std::vector<float>{0.0f, 0.0f}));
        EXPECT_EQ(ranges, std::make_pair(0.0f, 0.0f));
    }
}

TEST(AcqBlockLevels, PositionsOutsideTheSamplesThrow)
{
    const Block b = levels_block();
    std::pair<float, float> ranges;
    // 8..12 runs past the 10 samples, and -2..1 starts before sample 0; both throw.
    EXPECT_THROW(b.window_levels({0}, Intrvl<float>(8, 12), Intrvl<float>(0, 1), {1, 1, 1}, ranges),
                 std::out_of_range);
    EXPECT_THROW(b.window_levels({0}, Intrvl<float>(-2, 1), Intrvl<float>(0, 1), {1, 1, 1}, ranges),
                 std::out_of_range);
}

// --- text table ----------------------------------------------------------------

Block table_block()
{
    // Rate 4, so the time column advances by 0.25 per sample. Channel 0 holds 1..6 with offset 1,
    // and channel 2 stays at 0.
    Block b(4, 3, 2, 6, 1);
    b.analogue_channel(0).set_name("sig");
    b.analogue_channel(0).v({1, 2, 3, 4, 5, 6});
    b.analogue_channel(0).set_offset(0, 1.0f);
    b.analogue_channel(1).set_name("gone");
    b.analogue_channel(1).clear();
    b.analogue_channel(2).set_name("diff");
    b.digital_channel(0).set_name("ax");
    // A pulse of zero width at sample 2.
    b.digital_channel(0).intervals().insert(Intrvl<float>(2.0f, 2.0f));
    b.digital_channel(1).set_name("axle1");
    b.digital_channel(1).intervals().insert(Intrvl<float>(4.0f, 5.0f));
    return b;
}

TEST(AcqBlockTable, Rows)
{
    const Block b = table_block();
    struct Case {
        const char* what;
        unsigned axles;
        bool show_empty, show_axles, raw, show_digital, header;
        unsigned step;
        float scale;
        std::vector<std::string> lines;
    };
    // Traced: plain rows subtract the offset, giving 0..5. With step 2, each row is the mean of
    // two samples, e.g. 0.5 from 0 and 1, and the digital columns show 1 for the group holding the
    // pulse. Raw rows keep the offset, e.g. the mean of 1..4 is 2.5, and the time is scaled by 10.
    // The last, shorter group of samples 4 and 5 still gives a row, 5.5 at time 10. With two
    // axles, each row has two columns more than the header names.
    const Case cases[] = {
        {"plain rows", 0, false, false, false, false, false, 1, 1.0f,
         {"0\t0\t0", "0.25\t1\t0", "0.5\t2\t0", "0.75\t3\t0", "1\t4\t0", "1.25\t5\t0"}},
        {"header and digital columns", 0, false, false, false, true, true, 2, 1.0f,
         {"t\tA01:sig\tA03:diff\tD01:ax\tD02:axle1", "0\t0.5\t0\t0\t0", "0.5\t2.5\t0\t1\t0",
          "1\t4.5\t0\t0\t1"}},
        {"a last row of the samples there are", 0, false, false, true, false, false, 4, 10.0f,
         {"0\t2.5\t0", "10\t5.5\t0"}},
        {"empty channels and axles", 2, true, true, false, false, true, 3, 1.0f,
         {"t\tA01:sig\tA02:gone\tA03:diff", "0\t1\t\t0\t0\t0", "0.75\t4\t\t0\t1\t0"}},
    };
    for (const Case& k : cases)
        EXPECT_EQ(b.text_lines(k.axles, k.show_empty, k.show_axles, k.raw, k.show_digital, k.header, k.step,
                               k.scale),
                  k.lines)
            << k.what;
}

TEST(AcqBlockTable, Errors)
{
    const Block b = table_block();
    // A step of 0 is refused.
    EXPECT_THROW(b.text_lines(0, false, false, false, false, false, 0, 1.0f), std::invalid_argument);
    Block short_channel = table_block();
    // A channel shorter than the block's 6 samples makes the table throw out_of_range.
    short_channel.analogue_channel(2) = TVX_ACQ_Analogue_Data(3);
    EXPECT_THROW(short_channel.text_lines(0, false, false, false, false, false, 1, 1.0f), std::out_of_range);
}

// --- helpers on float interval sets ----------------------------------------------

TEST(AcqIntervalHelpers, ThresholdRuns)
{
    struct Case {
        std::vector<float> values;
        float threshold, offset;
        Ends runs;
    };
    // Runs are closed index ranges of samples. The results fit a sample counting when its value
    // minus the offset is strictly above the threshold: with offset 2, 3 - 2 = 1 does not count
    // and 4 - 2 = 2 does, so the only run is 2..2. No values give no runs.
    const Case cases[] = {
        {{0, 5, 5, 0, 5}, 1.0f, 0.0f, {{1.0f, 2.0f}, {4.0f, 4.0f}}},
        {{5, 5}, 1.0f, 0.0f, {{0.0f, 1.0f}}},
        {{}, 1.0f, 0.0f, {}},
        {{3, 3, 4}, 1.0f, 2.0f, {{2.0f, 2.0f}}},
    };
    for (const Case& k : cases)
        EXPECT_EQ(ends(Block::threshold_intervals(k.values, k.threshold, k.offset)), k.runs);
}

TEST(AcqIntervalHelpers, Widening)
{
    const auto widen = [](float l, float r, float length) {
        const Intrvl<float> w = Block::widen_interval(Intrvl<float>(l, r), length);
        return std::make_pair(w.l(), w.r());
    };
    // Intervals shorter than the length grow about their centre to exactly that length; those of
    // at least that length, including exactly 1, are kept.
    EXPECT_EQ(widen(2.0f, 2.0f, 1.0f), std::make_pair(1.5f, 2.5f));
    EXPECT_EQ(widen(2.0f, 4.0f, 1.0f), std::make_pair(2.0f, 4.0f));
    EXPECT_EQ(widen(2.0f, 3.0f, 1.0f), std::make_pair(2.0f, 3.0f));
    Intervals<float> set;
    set.insert(Intrvl<float>(1.0f, 1.0f));
    set.insert(Intrvl<float>(1.75f, 1.75f));
    set.insert(Intrvl<float>(5.0f, 9.0f));
    // 1..1 and 1.75..1.75 widen to 0.5..1.5 and 1.25..2.25. These overlap and come back as one
    // interval 0.5..2.25, while 5..9 stays as it is.
    EXPECT_EQ(ends(Block::widen_intervals(set, 1.0f)), (Ends{{0.5f, 2.25f}, {5.0f, 9.0f}}));
}

}  // namespace

}  // namespace tvx_acq_data_ops_test
