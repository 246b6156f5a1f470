// The trigger definitions of the "tsplit" core: reading them from the
// configuration, evaluating them on acquired data, and their payload.

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/event_synth.h"
#include "support/payload_fixture.h"
#include "tvx/signals/tvx_acq_data.h"
#include "workers/tvx_tsplit_triggers.h"

namespace tvx_tsplit_triggers_test {

namespace {

using Lines = std::vector<std::string>;
using Spans = std::vector<std::pair<unsigned, unsigned>>;

// Turns an interval set into (left, right) pairs in the set's order, for comparison with expected
// Spans.
Spans trg_spans(const Intervals<unsigned>& set)
{
    Spans out;
    for (unsigned k = 0; k < set.size(); ++k)
        out.emplace_back(set[k].l(), set[k].r());
    return out;
}

// A fresh trigger set loaded from the given lines; an exception from load_conf reaches the caller.
std::unique_ptr<TVX_Triggers> trg_loaded(const Lines& lines)
{
    std::unique_ptr<TVX_Conf> conf(event_synth::conf_object("tsplit.conf", lines));
    auto t = std::make_unique<TVX_Triggers>();
    t->load_conf(*conf);
    return t;
}

// One analogue channel of a test block.
struct Trg_Channel {
    std::vector<float> samples;
    std::map<unsigned, float> offsets;  // none: the channel has no offsets
    // Disabled channels are skipped without being reported, unlike channels with no offset or an
    // invalid interval.
    bool disabled = false;
    bool invalid = false;  // carries an invalid interval
};

// Packs the channels into one 512 Hz block. Its length comes from the first channel, or is 0 when
// there is none.
TVX_ACQ_Data trg_block(const std::vector<Trg_Channel>& channels)
{
    const uint32_t n = channels.empty() ? 0u : static_cast<uint32_t>(channels[0].samples.size());
    TVX_ACQ_Data data(512, channels.size(), 0, n, 0);
    for (size_t c = 0; c < channels.size(); ++c) {
        TVX_ACQ_Analogue_Data& ch = data.analogue_channel(c);
        ch.v(channels[c].samples);
        for (const auto& [i, v] : channels[c].offsets)
            ch.set_offset(i, v);
        ch.set_disabled(channels[c].disabled);
        if (channels[c].invalid)
            ch.invalid_intervals().insert(Intrvl<unsigned>(1, 2));
    }
    return data;
}

// A channel at `base` with its offset `off`, raised to `level` over the
// sample runs given (ends inclusive).
Trg_Channel trg_pulses(const unsigned& n, const float& off, const float& level, const Spans& runs)
{
    Trg_Channel ch;
    // The baseline equals the offset at sample 0, so a run stands level - off above it; e.g.
    // trg_pulses(8, 0, 2, {{1, 2}}) is 2 V over the offset at samples 1 and 2.
    ch.samples.assign(n, off);
    for (const auto& [l, r] : runs)
        for (unsigned i = l; i <= r; ++i)
            ch.samples[i] = level;
    ch.offsets[0] = off;
    return ch;
}

}  // namespace

TEST(TsplitTriggers, LoadReadsChannelsAndConditionsZeroBased)
{
    // Channel keys are 1-based in the text and 0-based here, so ch0 wraps to 4294967295. Condition
    // numbers keep their written value (07 becomes 7), and condition3= gives an empty list.
    auto t = trg_loaded({"[trigger_above__V]", "ch1=0.5", "ch12=2", "ch0=1", "[trigger_below__V]",
                         "ch2=-0.25", "[conditions]", "condition1=1, 2", "condition07=12", "condition3="});
    EXPECT_EQ(t->above(), (std::map<unsigned, float>{{0u, 0.5f}, {11u, 2.0f}, {4294967295u, 1.0f}}));
    EXPECT_EQ(t->below(), (std::map<unsigned, float>{{1u, -0.25f}}));
    EXPECT_EQ(t->conditions(), (std::map<unsigned, std::vector<unsigned>>{
                                   {1u, {0u, 1u}}, {7u, {11u}}, {3u, {}}}));
    // The leading characters of a key are not compared.
    auto x = trg_loaded({"[trigger_above__V]", "xy3=0.5", "[conditions]", "abcdefghi2=3"});
    EXPECT_EQ(x->above(), (std::map<unsigned, float>{{2u, 0.5f}}));
    EXPECT_EQ(x->conditions(), (std::map<unsigned, std::vector<unsigned>>{{2u, {2u}}}));
    // A reload replaces everything; absent sections give nothing.
    std::unique_ptr<TVX_Conf> empty(event_synth::conf_object("tsplit.conf", {"[global]", "a=1"}));
    // All three maps are emptied.
    t->load_conf(*empty);
    EXPECT_TRUE(t->above().empty() && t->below().empty() && t->conditions().empty());
}

TEST(TsplitTriggers, BadKeyOrValueThrowsAndKeepsWhatWasRead)
{
    struct Case {
        Lines lines;
        std::string text;
        std::map<unsigned, float> above;
        size_t conditions;
    };
    // Each case names the exception text and what stays read. Sections are read above, below,
    // conditions, and keys in name order, so whatever precedes the bad key is kept, e.g.
    // condition1 before condition2 fails.
    const std::vector<Case> cases = {
        {{"[trigger_above__V]", "chx=0.5"}, "Invalid key or value 'trigger_above__V:chx=0.5", {}, 0},
        {{"[trigger_above__V]", "ch=0.5"}, "Invalid key or value 'trigger_above__V:ch=0.5", {}, 0},
        {{"[trigger_above__V]", "c=0.5"}, "Invalid key or value 'trigger_above__V:c=0.5", {}, 0},
        {{"[trigger_above__V]", "ch-1=0.5"}, "Invalid key or value 'trigger_above__V:ch-1=0.5", {}, 0},
        // Keys go in name order: ch1 is read before ch2 fails.
        {{"[trigger_above__V]", "ch2=high", "ch1=0.5"},
         "Invalid key or value 'trigger_above__V:ch2=high",
         {{0u, 0.5f}},
         0},
        {{"[trigger_above__V]", "ch1=0.5", "[trigger_below__V]", "ch1="},
         "Invalid key or value 'trigger_below__V:ch1=",
         {{0u, 0.5f}},
         0},
        {{"[trigger_above__V]", "ch1=0.5", "[conditions]", "condition1=1", "condition2=1, x"},
         "Invalid key or value 'conditions:condition2=1, x",
         {{0u, 0.5f}},
         1},
        {{"[conditions]", "conditionA=1"}, "Invalid key or value 'conditions:conditionA=1", {}, 0},
        {{"[conditions]", "cond1=1"}, "Invalid key or value 'conditions:cond1=1", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::unique_ptr<TVX_Conf> conf(event_synth::conf_object("tsplit.conf", c.lines));
        TVX_Triggers t;
        try {
            t.load_conf(*conf);
            // Reached only if load_conf returns normally.
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), c.text);
        }
        // What was read before the bad key survives the exception.
        EXPECT_EQ(t.above(), c.above);
        EXPECT_EQ(t.conditions().size(), c.conditions);
    }
}

TEST(TsplitTriggers, EvaluateTable)
{
    struct Row {
        std::string name;
        Lines conf;
        std::vector<Trg_Channel> channels;
        bool ignore_drift;
        Spans result;
        // Triggered intervals per 0-based channel; a channel without any interval has no entry.
        std::map<unsigned, Spans> per_channel;
        // 0-based channels with no offset or with an invalid interval.
        std::set<unsigned> invalid;
        // 0-based channels whose offset changes within the block; they give no intervals unless
        // ignore_drift is set.
        std::set<unsigned> drifted;
    };
    // Offset 0.25 at sample 0 and 1.0 at sample 5. The pulse of 0.9 stands 0.65 over the first
    // offset, above the 0.5 threshold.
    Trg_Channel drifting = trg_pulses(8, 0.25f, 0.9f, {{2, 3}});
    drifting.offsets[5] = 1.0f;
    // Identical pulses made unusable three ways: no offsets, an invalid interval, disabled. Only
    // the first two are reported invalid.
    Trg_Channel no_offset = trg_pulses(8, 0.0f, 2.0f, {{1, 2}});
    no_offset.offsets.clear();
    Trg_Channel bad = trg_pulses(8, 0.0f, 2.0f, {{1, 2}});
    bad.invalid = true;
    Trg_Channel off = trg_pulses(8, 0.0f, 2.0f, {{1, 2}});
    off.disabled = true;
    Trg_Channel exact;  // offset 0.25 at sample 0, a later offset never used
    // 0.75 - 0.25 = 0.5 equals the threshold and does not trigger; 0.76 and 0.8 at samples 2 and 3
    // do.
    exact.samples = {0.25f, 0.75f, 0.76f, 0.8f, 0.75f, 0.25f};
    exact.offsets = {{0u, 0.25f}};
    Trg_Channel dip;
    // Against offset 1.0 and threshold -0.25: 0.7 and 0.6 lie 0.3 and 0.4 under it and trigger,
    // 0.75 lies exactly 0.25 under it and does not, and 0.5 lies 0.5 under it, giving 1..2 and
    // 4..4.
    dip.samples = {1.0f, 0.7f, 0.6f, 0.75f, 0.5f, 1.0f};
    dip.offsets = {{0u, 1.0f}};

    // Each condition is the overlap of its channels' intervals and the result the union of the
    // conditions that held. For example, 100..200 with 150..300 gives 150..200; 10..20 or 15..40
    // gives 10..40; intervals touching only at 200 give nothing.
    const std::vector<Row> rows = {
        {"exactly 0.75 V does not trigger",
         {"[trigger_above__V]", "ch1=0.5", "[conditions]", "condition1=1"},
         {exact},
         false,
         {{2, 3}},
         {{0u, {{2, 3}}}},
         {},
         {}},
        {"below the offset",
         {"[trigger_below__V]", "ch2=-0.25", "[conditions]", "condition1=2"},
         {trg_pulses(6, 0.0f, 0.0f, {}), dip},
         false,
         {{1, 2}, {4, 4}},
         {{1u, {{1, 2}, {4, 4}}}},
         {},
         {}},
        {"drifted offset",
         {"[trigger_above__V]", "ch1=0.5", "[conditions]", "condition1=1"},
         {drifting},
         false,
         {},
         {},
         {},
         {0u}},
        {"drift ignored: against the offset at sample 0",
         {"[trigger_above__V]", "ch1=0.5", "[conditions]", "condition1=1"},
         {drifting},
         true,
         {{2, 3}},
         {{0u, {{2, 3}}}},
         {},
         {}},
        {"both channels of a condition: their overlap",
         {"[trigger_above__V]", "ch1=1", "ch2=1", "[conditions]", "condition1=1, 2"},
         {trg_pulses(400, 0.0f, 2.0f, {{100, 200}}), trg_pulses(400, 0.0f, 2.0f, {{150, 300}})},
         false,
         {{150, 200}},
         {{0u, {{100, 200}}}, {1u, {{150, 300}}}},
         {},
         {}},
        {"one channel of a condition untriggered",
         {"[trigger_above__V]", "ch1=1", "ch2=1", "[conditions]", "condition1=1, 2"},
         {trg_pulses(400, 0.0f, 2.0f, {{100, 200}}), trg_pulses(400, 0.0f, 0.0f, {})},
         false,
         {},
         {{0u, {{100, 200}}}},
         {},
         {}},
        {"touching intervals share no length",
         {"[trigger_above__V]", "ch1=1", "ch2=1", "[conditions]", "condition1=1, 2"},
         {trg_pulses(400, 0.0f, 2.0f, {{100, 200}}), trg_pulses(400, 0.0f, 2.0f, {{200, 300}})},
         false,
         {},
         {{0u, {{100, 200}}}, {1u, {{200, 300}}}},
         {},
         {}},
        {"two conditions joined",
         {"[trigger_above__V]", "ch1=1", "ch2=1", "[conditions]", "condition1=1", "condition2=2"},
         {trg_pulses(50, 0.0f, 2.0f, {{10, 20}}), trg_pulses(50, 0.0f, 2.0f, {{15, 40}})},
         false,
         {{10, 40}},
         {{0u, {{10, 20}}}, {1u, {{15, 40}}}},
         {},
         {}},
        {"above and below on one channel are united",
         {"[trigger_above__V]", "ch1=1", "[trigger_below__V]", "ch1=-1", "[conditions]", "condition1=1"},
         {[] {
             // Above at 2..4 and 10..12, below at 5..7 and 12..14. Sample 12 is overwritten with
             // -2, leaving the above run as 10..11.
             Trg_Channel c = trg_pulses(20, 0.0f, 2.0f, {{2, 4}, {10, 12}});
             for (unsigned i = 5; i <= 7; ++i)
                 c.samples[i] = -2.0f;
             for (unsigned i = 12; i <= 14; ++i)
                 c.samples[i] = -2.0f;
             return c;
         }()},
         false,
         // Runs of neighbouring samples share no end point and stay apart.
         {{2, 4}, {5, 7}, {10, 11}, {12, 14}},
         {{0u, {{2, 4}, {5, 7}, {10, 11}, {12, 14}}}},
         {},
         {}},
        {"invalid channels reported, excluded ones not",
         {"[trigger_above__V]", "ch1=1", "ch2=1", "ch3=1", "ch4=1", "[conditions]", "condition1=4"},
         {no_offset, bad, off, trg_pulses(8, 0.0f, 2.0f, {{3, 4}})},
         false,
         {{3, 4}},
         {{3u, {{3, 4}}}},
         {0u, 1u},
         {}},
        {"a channel past the data is skipped",
         {"[trigger_above__V]", "ch9=1", "ch1=1", "[conditions]", "condition1=1", "condition2=9"},
         {trg_pulses(8, 0.0f, 2.0f, {{3, 4}})},
         false,
         {{3, 4}},
         {{0u, {{3, 4}}}},
         {},
         {}},
        {"a condition naming an unlisted channel never holds",
         {"[trigger_above__V]", "ch1=1", "[conditions]", "condition1=1, 2", "condition2="},
         {trg_pulses(8, 0.0f, 2.0f, {{3, 4}}), trg_pulses(8, 0.0f, 2.0f, {{3, 4}})},
         false,
         {},
         {{0u, {{3, 4}}}},
         {},
         {}},
        {"no trigger sections",
         {"[global]", "min_idle_time__s=1"},
         {trg_pulses(8, 0.0f, 2.0f, {{3, 4}})},
         false,
         {},
         {},
         {},
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto t = trg_loaded(row.conf);
        const TVX_ACQ_Data data = trg_block(row.channels);
        TVX_Triggers::Channel_Sets channels;
        TVX_Triggers::Channel_Sets conds;
        // Seeded with 77, so the checks show evaluate replaces these sets rather than adding to
        // them.
        std::set<unsigned> invalid = {77u};
        std::set<unsigned> drifted = {77u};
        // channels receives each channel's intervals, conds each held condition's intervals.
        const Intervals<unsigned> result = t->evaluate(data, &channels, &conds, &invalid, &drifted, row.ignore_drift);
        EXPECT_EQ(trg_spans(result), row.result);
        std::map<unsigned, Spans> got;
        for (const auto& [c, set] : channels)
            got[c] = trg_spans(set);
        EXPECT_EQ(got, row.per_channel);
        EXPECT_EQ(invalid, row.invalid);
        EXPECT_EQ(drifted, row.drifted);
        // The result is the union of the conditions that held.
        Intervals<unsigned> joined;
        for (const auto& [m, set] : conds)
            joined += set;
        EXPECT_EQ(trg_spans(joined), row.result);
        // Without outputs the result is the same.
        EXPECT_EQ(trg_spans(t->evaluate(data, nullptr, nullptr, nullptr, nullptr, row.ignore_drift)), row.result);
    }
}

TEST(TsplitTriggers, NothingTriggeredLeavesTheIntervalOutputsAlone)
{
    // Pulses 0.5 V over the offset stay under the 1 V threshold on ch1, and ch2 has no offset, so
    // nothing triggers.
    auto t = trg_loaded({"[trigger_above__V]", "ch1=1", "ch2=1", "[conditions]", "condition1=1"});
    Trg_Channel no_offset = trg_pulses(8, 0.0f, 0.0f, {});
    no_offset.offsets.clear();
    const TVX_ACQ_Data data = trg_block({trg_pulses(8, 0.0f, 0.5f, {{1, 2}}), no_offset});
    // Entries keyed 5 and 6, which this configuration never produces, to see whether they are
    // touched.
    TVX_Triggers::Channel_Sets channels = {{5u, Intervals<unsigned>(Intrvl<unsigned>(1, 9))}};
    TVX_Triggers::Channel_Sets conds = {{6u, Intervals<unsigned>(Intrvl<unsigned>(2, 8))}};
    std::set<unsigned> invalid;
    std::set<unsigned> drifted = {3u};
    EXPECT_TRUE(t->evaluate(data, &channels, &conds, &invalid, &drifted, false).empty());
    // The interval outputs are unchanged, stale entries included.
    EXPECT_EQ(channels.size(), 1u);
    EXPECT_EQ(trg_spans(channels.at(5u)), (Spans{{1, 9}}));
    EXPECT_EQ(trg_spans(conds.at(6u)), (Spans{{2, 8}}));
    // The sets are given all the same.
    EXPECT_EQ(invalid, (std::set<unsigned>{1u}));
    EXPECT_TRUE(drifted.empty());
}

TEST(TsplitTriggers, PayloadMatchesTheLayoutAndReadsBack)
{
    auto t = trg_loaded({"[trigger_above__V]", "ch3=0.5", "ch1=1.5", "[trigger_below__V]", "ch2=-0.25",
                         "[conditions]", "condition2=3", "condition1=1, 2"});
    // Above count, then (0-based channel, threshold) pairs in channel order; below likewise; then
    // condition count and, per condition, its number, channel count and 0-based channels. ch3 goes
    // after ch1 as channel 2.
    const fixture::Bytes expected = fixture::Builder()
                                        .u32(2).u32(0).f32(1.5f).u32(2).f32(0.5f)  // above
                                        .u32(1).u32(1).f32(-0.25f)                 // below
                                        .u32(2)                                    // conditions
                                        .u32(1).u32(2).u32(0).u32(1)
                                        .u32(2).u32(1).u32(2)
                                        .bytes();
    fixture::expect_bytes(fixture::payload_of(*t), expected);

    // Preloaded with ch7, so the checks show demarshal replaces what was there.
    TVX_Triggers back;
    back.load_conf(*std::unique_ptr<TVX_Conf>(event_synth::conf_object("x.conf", {"[trigger_above__V]", "ch7=1"})));
    TVX_InputCDR in = fixture::input_of(expected);
    // 50 is the version passed in and read back by version().
    back.demarshal(in, 50, false);
    EXPECT_TRUE(in.good_bit());
    // Every byte is consumed.
    EXPECT_EQ(in.length(), 0u);
    EXPECT_EQ(back.above(), t->above());
    EXPECT_EQ(back.below(), t->below());
    EXPECT_EQ(back.conditions(), t->conditions());
    EXPECT_EQ(back.class_name(), "triggers");
    EXPECT_EQ(back.version(), 50u);
}

TEST(TsplitTriggers, OversizedChannelListIsRefused)
{
    // One condition claiming more channels than any reader accepts.
    const fixture::Bytes bytes = fixture::Builder()
                                     .u32(1).u32(0).f32(1.0f)
                                     .u32(0)
                                     .u32(1).u32(1).u32(tvx_cdr::max_length + 1u)
                                     .bytes();
    // Preloaded with a below threshold, so the check shows it is cleared too.
    auto t = trg_loaded({"[trigger_below__V]", "ch2=-1"});
    TVX_InputCDR in = fixture::input_of(bytes);
    EXPECT_THROW(t->demarshal(in, 50, false), std::exception);
    // Nothing half-read stays behind, nor the old definitions.
    EXPECT_TRUE(t->above().empty() && t->below().empty() && t->conditions().empty());
    // A stream that ends early marks itself bad and leaves nothing either.
    const fixture::Bytes cut = fixture::Builder().u32(2).u32(0).f32(1.0f).bytes();
    TVX_InputCDR short_in = fixture::input_of(cut);
    // Whether or not demarshal throws here, the maps must end up empty.
    try {
        t->demarshal(short_in, 50, false);
    } catch (const std::exception&) {
    }
    EXPECT_TRUE(t->above().empty());
}

TEST(TsplitTriggers, NanThresholdFromTheWireIsRefusedAsTheTextReaderRefusesIt)
{
    // The text reader first: "nan" is no threshold.
    std::unique_ptr<TVX_Conf> text(event_synth::conf_object("tsplit.conf", {"[trigger_above__V]", "ch1=nan"}));
    TVX_Triggers from_text;
    EXPECT_THROW(from_text.load_conf(*text), std::invalid_argument);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    // One above entry with a NaN threshold, then empty below and conditions. nan_below puts -NaN
    // in the below section after a valid above entry.
    const fixture::Bytes nan_above = fixture::Builder().u32(1).u32(0).f32(nan).u32(0).u32(0).bytes();
    const fixture::Bytes nan_below =
        fixture::Builder().u32(1).u32(0).f32(0.5f).u32(1).u32(3).f32(-nan).u32(1).u32(1).u32(1).u32(0).bytes();
    for (const fixture::Bytes& bytes : {nan_above, nan_below}) {
        // A fresh set per stream, its definitions saved for comparison after the read.
        auto t = trg_loaded({"[trigger_above__V]", "ch2=0.25", "[conditions]", "condition1=2"});
        const auto above = t->above();
        const auto conditions = t->conditions();
        TVX_InputCDR in = fixture::input_of(bytes);
        t->demarshal(in, 50, false);
        // The bad threshold clears the stream's good bit without throwing, and, unlike the
        // oversized list, the earlier above and conditions stay.
        EXPECT_FALSE(in.good_bit());
        EXPECT_EQ(t->above(), above);
        EXPECT_TRUE(t->below().empty());
        EXPECT_EQ(t->conditions(), conditions);
    }
}

}  // namespace tvx_tsplit_triggers_test
