/*
 * Tests the analogue acquisition channel type through its public interface. The interface covers
 * construction and factory lookup, the offset step map, sample access, the usability flags, cached
 * statistics, joining, cutting and slicing with their index rebasing, and CDR marshalling across
 * the version gates. Small local helpers build channels from sample lists, compare interval sets
 * as plain pairs and build the reference byte layout. Each test builds its own channels, so no
 * state is shared between tests.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>

#include "support/payload_fixture.h"
#include "support/thrown.h"
#include "tvx/signals/tvx_acq_analogue_data.h"
#include "tvx/objects/tvx_marshal_demarshal.h"
#include "tvx/objects/tvx_object_factory.h"

namespace tvx_acq_analogue_data_test {

namespace {

using Channel = TVX_ACQ_Analogue_Data;
using Offsets = std::map<unsigned int, float>;
using Curve = std::vector<std::pair<float, float>>;

// Builds a channel sized to the list first, because v() only accepts a vector of the channel's
// current length and throws otherwise.
Channel channel(const std::vector<float>& values)
{
    Channel c(values.size());
    c.v(values);
    return c;
}

// The intervals of a set as (l, r) pairs, for comparisons.
std::vector<std::pair<unsigned, unsigned>> ends(const Intervals<unsigned int>& set)
{
    std::vector<std::pair<unsigned, unsigned>> out;
    for (unsigned k = 0; k < set.size(); ++k)
        out.emplace_back(set[k].l(), set[k].r());
    return out;
}

// Expected exception messages; the channel reports errors with the throwing function's signature
// as its text.
const char* const minus_text = "TVX_ACQ_Analogue_Data& TVX_ACQ_Analogue_Data::operator-= (const size_t&)";
const char* const slice_text =
    "TVX_ACQ_Analogue_Data TVX_ACQ_Analogue_Data::slice(const size_t&, const size_t&)";

TEST(AnalogueChannel, Construction)
{
    // A default channel has no samples, a factor of 1, is not disabled and has no offsets.
    Channel empty;
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(empty.factor(), 1.0f);
    EXPECT_FALSE(empty.disabled());
    EXPECT_FALSE(empty.has_offsets());
    Channel zeros(4);
    EXPECT_EQ(zeros.size(), 4u);
    EXPECT_EQ(zeros.samples(), (std::vector<float>{0, 0, 0, 0}));
    EXPECT_EQ(zeros.class_name(), "acqchanneldata");
    EXPECT_EQ(zeros.version(), 50u);
    // The factory must map the class name returned by class_name() back to this type.
    std::unique_ptr<TVX_Object> made(tvx_object::factory("acqchanneldata"));
    EXPECT_NE(dynamic_cast<Channel*>(made.get()), nullptr);
}

TEST(AnalogueChannel, OffsetStepFunction)
{
    Channel c(30);
    // With no offsets the map yields 0 for any index.
    EXPECT_EQ(c.value_in_map(7), 0.0f);
    c.set_offset(10, 2.0f);
    c.set_offset(20, 3.0f);
    // Offsets form a step function: an index takes the offset of the nearest key at or below it.
    // Indices before the first key take the first offset, so 0 and 5 get 2.0 from key 10.
    const std::pair<unsigned, float> cases[] = {{0, 2.0f}, {5, 2.0f},  {10, 2.0f},
                                                {19, 2.0f}, {20, 3.0f}, {25, 3.0f}};
    for (const auto& [i, expected] : cases)
        EXPECT_EQ(c.value_in_map(i), expected) << i;
    c.set_offset(10, 4.0f);  // replaces
    EXPECT_EQ(c.value_in_map(12), 4.0f);
    // Setting a key again overwrites it and adds no entry, so two keys remain.
    EXPECT_EQ(c.offsets().size(), 2u);
}

TEST(AnalogueChannel, SamplesRawAndCorrected)
{
    Channel c = channel({1, 2, 3});
    EXPECT_EQ(c.samples(true), (std::vector<float>{1, 2, 3}));  // no offsets: unchanged
    c.set_offset(0, 1.0f);
    c.set_offset(2, 5.0f);  // only the offset at sample 0 counts
    // A step-wise subtraction would give 3 - 5 = -2 at index 2. The expected 2 shows that one
    // offset, 1.0, is taken from every sample.
    EXPECT_EQ(c.samples(true), (std::vector<float>{0, 1, 2}));
    EXPECT_EQ(c.samples(false), (std::vector<float>{1, 2, 3}));
}

TEST(AnalogueChannel, ReplaceAndSubscript)
{
    Channel c(3);
    // A length mismatch throws and leaves the samples untouched, as the next check confirms.
    EXPECT_EQ(thrown_text<std::runtime_error>([&] { c.v({1, 2}); }),
              "void v(const std::vector<ACE_CDR::Float>&)");
    EXPECT_EQ(c.samples(), (std::vector<float>{0, 0, 0}));
    c.v({4, 5, 6});
    c[1] = 7.0f;
    EXPECT_EQ(c.samples(), (std::vector<float>{4, 7, 6}));
    // Both the mutable and const subscripts check bounds; index 3 of 3 samples is out of range.
    EXPECT_THROW(c[3], std::out_of_range);
    const Channel& r = c;
    EXPECT_EQ(r[2], 6.0f);
    EXPECT_THROW(r[3], std::out_of_range);

    // Swapping exchanges whole sample vectors of one length.
    std::vector<float> other{1, 2, 3};
    c.swap_samples(other);
    EXPECT_EQ(c.samples(), (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(other, (std::vector<float>{4, 7, 6}));
    std::vector<float> short_one{1, 2};
    // A swap with a vector of another length throws before anything moves, so both vectors keep
    // their contents.
    EXPECT_EQ(thrown_text<std::runtime_error>([&] { c.swap_samples(short_one); }),
              "void swap_samples(std::vector<ACE_CDR::Float>&)");
    EXPECT_EQ(short_one, (std::vector<float>{1, 2}));
    EXPECT_EQ(c.samples(), (std::vector<float>{1, 2, 3}));
}

TEST(AnalogueChannel, Usable)
{
    // plain is the expected usable(false) and with_offsets the expected usable(true). The latter
    // also requires at least one offset.
    struct Case {
        const char* what;
        std::function<void(Channel&)> change;
        bool plain, with_offsets;
    };
    const Case cases[] = {
        {"fresh, no offsets", [](Channel&) {}, true, false},
        {"with offsets", [](Channel& c) { c.set_offset(0, 1.0f); }, true, true},
        {"disabled", [](Channel& c) { c.set_offset(0, 1.0f); c.set_disabled(true); }, false, false},
        {"invalid stretch",
         [](Channel& c) {
             c.set_offset(0, 1.0f);
             // Any invalid interval makes the channel unusable in both modes.
             c.invalid_intervals().insert(Intrvl<unsigned int>(1, 2));
         },
         false, false},
        {"cleared", [](Channel& c) { c.clear(); }, false, false},
    };
    for (const Case& k : cases) {
        Channel c(4);
        k.change(c);
        EXPECT_EQ(c.usable(false), k.plain) << k.what;
        EXPECT_EQ(c.usable(true), k.with_offsets) << k.what;
    }
}

TEST(AnalogueChannelStatistics, ValuesAndErrors)
{
    Channel empty;
    // All three statistics throw underflow_error on an empty channel instead of returning a value.
    EXPECT_EQ(thrown_text<std::underflow_error>([&] { empty.avg(false); }),
              "float TVX_ACQ_Analogue_Data::avg()");
    EXPECT_EQ(thrown_text<std::underflow_error>([&] { empty.max(false); }),
              "float TVX_ACQ_Analogue_Data::max()");
    EXPECT_EQ(thrown_text<std::underflow_error>([&] { empty.min(false); }),
              "float TVX_ACQ_Analogue_Data::min()");
    const Channel& const_empty = empty;
    // The const overload of max() keeps the same empty check and message.
    EXPECT_EQ(thrown_text<std::underflow_error>([&] { const_empty.max(false); }),
              "float TVX_ACQ_Analogue_Data::max()");

    Channel c = channel({1, 2, 3, 6});
    // (1 + 2 + 3 + 6) / 4 = 3.
    EXPECT_EQ(c.avg(false), 3.0f);
    EXPECT_EQ(c.max(false), 6.0f);
    EXPECT_EQ(c.min(false), 1.0f);
    EXPECT_EQ(c.avg(true), 3.0f);  // no offsets: nothing subtracted
    c.set_offset(0, 1.0f);
    // With offsets each statistic has the offset 1.0 taken off: avg 3 - 1 = 2, max 6 - 1 = 5, min
    // 1 - 1 = 0.
    EXPECT_EQ(c.avg(true), 2.0f);
    EXPECT_EQ(c.max(true), 5.0f);
    EXPECT_EQ(c.min(true), 0.0f);
    const Channel& cc = c;
    EXPECT_EQ(cc.max(true), 5.0f);
}

TEST(AnalogueChannelStatistics, EveryWritingAccessMakesTheNextReadRescan)
{
    struct Case {
        const char* what;
        std::function<void(Channel&)> change;
        float max_after;
    };
    const Case cases[] = {
        {"subscript", [](Channel& c) { c[0] = 10.0f; }, 10.0f},
        {"v", [](Channel& c) { c.v({0, 0, 9, 0}); }, 9.0f},
        {"swap",
         [](Channel& c) {
             std::vector<float> other{0, 3, 0, 0};
             c.swap_samples(other);
         },
         3.0f},
        {"cut", [](Channel& c) { c -= 3; }, 0.5f},
        {"append with a gap", [](Channel& c) { c.append(channel({8}), 2); }, 8.0f},
        {"append without a gap", [](Channel& c) { c.append(channel({7}), 0); }, 7.0f},
    };
    for (const Case& k : cases) {
        Channel c = channel({1, 4, 2, 0.5f});
        // Each case starts with max 4 in the cache. A stale cache would still report 4, so every
        // expected value differs from it.
        ASSERT_EQ(c.max(false), 4.0f);  // fills the cache
        k.change(c);
        EXPECT_EQ(c.max(false), k.max_after) << k.what;
    }
    Channel c = channel({1, 4});
    c.max(false);
    // clear() must also drop the cached statistics, or max() would return 4 instead of throwing.
    c.clear();
    EXPECT_THROW(c.max(false), std::underflow_error);
}

TEST(AnalogueChannelStatistics, JoiningMergesValidCachesWithoutARescan)
{
    // 2^24 + 1 + 1 summed in single precision loses both ones; the merged
    // cache weights the two exact averages instead.
    const float big = 16777216.0f;
    // Exact mean of 2^24, 1 and 1. The float sum 2^24 + 1 rounds back to 2^24, so a rescan yields
    // 2^24 / 3 instead.
    const float merged = static_cast<float>((16777216.0L + 2.0L) / 3.0L);
    const float rescanned = big / 3.0f;
    ASSERT_NE(merged, rescanned);

    Channel a = channel({big});
    Channel b = channel({1, 1});
    // Filling both caches before the join lets += combine them: the averages are weighted by the
    // sample counts 1 and 2, and max and min come from the two sides.
    a.avg(false);
    b.avg(false);
    a += b;
    EXPECT_EQ(a.avg(false), merged);
    EXPECT_EQ(a.max(false), big);
    EXPECT_EQ(a.min(false), 1.0f);

    // A stale cache on either side: the result scans its samples.
    for (int stale_side = 0; stale_side < 2; ++stale_side) {
        Channel x = channel({big});
        Channel y = channel({1, 1});
        (stale_side == 0 ? y : x).avg(false);
        x += y;
        EXPECT_EQ(x.avg(false), rescanned) << stale_side;
    }
}

TEST(AnalogueChannelJoin, AppendsTheFollowingStretch)
{
    Channel a = channel({1, 2, 3});
    a.invalid_intervals().insert(Intrvl<unsigned int>(0, 1));
    a.set_offset(0, 0.5f);
    a.set_curve({{1.0f, 9.0f}});
    Channel b = channel({4, 5});
    b.invalid_intervals().insert(Intrvl<unsigned int>(0, 1));
    b.set_offset(1, 0.7f);
    b.set_curve({{0.5f, 8.0f}});

    Channel unchanged(a);
    // Joining an empty channel changes neither samples nor offsets.
    a += Channel();
    EXPECT_EQ(a.samples(), unchanged.samples());
    EXPECT_EQ(a.offsets(), unchanged.offsets());

    a += b;
    EXPECT_EQ(a.samples(), (std::vector<float>{1, 2, 3, 4, 5}));
    // b's invalid interval (0, 1) is shifted by a's 3 samples to (3, 4). a's interval is kept.
    EXPECT_EQ(ends(a.invalid_intervals()), (std::vector<std::pair<unsigned, unsigned>>{{0, 1}, {3, 4}}));
    // b's offset key 1 moves to 1 + 3 = 4; a's key 0 stays.
    EXPECT_EQ(a.offsets(), (Offsets{{0, 0.5f}, {4, 0.7f}}));
    EXPECT_EQ(a.curve(), (Curve{{1.0f, 9.0f}, {0.5f, 8.0f}}));  // positions unchanged

    Channel self = channel({1, 2});
    // Joining a channel to itself must read the appended part before growing, giving two copies.
    self += self;
    EXPECT_EQ(self.samples(), (std::vector<float>{1, 2, 1, 2}));
}

TEST(AnalogueChannelJoin, AppendAcrossAGapFillsIt)
{
    struct Case {
        const char* what;
        std::vector<float> before;
        Offsets offsets;
        size_t gap;
        std::vector<float> after;
        std::vector<float> expected;
    };
    const Case cases[] = {
        {"gap 1: the mean", {3, 4}, {}, 1, {6, 7}, {3, 4, 5, 6, 7}},
        {"gap 1 ignores offsets", {3, 4}, {{0, 1.0f}}, 1, {6}, {3, 4, 5, 6}},
        {"gap 3: a line", {9, 9, 9, 9, 9, 9, 9, 9, 9, 0}, {}, 3, {4},
         {9, 9, 9, 9, 9, 9, 9, 9, 9, 0, 1, 2, 3, 4}},
        {"with offsets the line starts at the offset level", {5, 5}, {{0, 2.0f}}, 3, {6},
         {5, 5, 3, 4, 5, 6}},
        {"no samples before: the other's first sample", {}, {}, 2, {6, 1}, {6, 6, 6, 1}},
        {"no gap", {1}, {}, 0, {2}, {1, 2}},
        {"nothing after: the last sample held", {1, 2}, {}, 2, {}, {1, 2, 2, 2}},
        {"nothing after, with offsets: the offset held", {1, 2}, {{0, 7.0f}}, 2, {}, {1, 2, 7, 7}},
    };
    for (const Case& k : cases) {
        Channel c = channel(k.before);
        for (const auto& [i, o] : k.offsets)
            c.set_offset(i, o);
        c.append(channel(k.after), k.gap);
        EXPECT_EQ(c.samples(), k.expected) << k.what;
        EXPECT_EQ(c.size(), k.expected.size()) << k.what;
    }
}

TEST(AnalogueChannelJoin, AppendMovesTheOtherStretchBehindTheGap)
{
    Channel a = channel({1, 2});
    Channel b = channel({3, 4, 5});
    b.invalid_intervals().insert(Intrvl<unsigned int>(0, 2));
    b.set_offset(0, 0.25f);
    b.set_curve({{2.0f, 1.0f}});
    // b starts at 2 + 4 = 6 and the size is 2 + 4 + 3 = 9. Its interval and offset move by 6, and
    // its curve points keep their values.
    a.append(b, 4);
    EXPECT_EQ(a.size(), 9u);
    EXPECT_EQ(ends(a.invalid_intervals()), (std::vector<std::pair<unsigned, unsigned>>{{6, 8}}));
    EXPECT_EQ(a.offsets(), (Offsets{{6, 0.25f}}));
    EXPECT_EQ(a.curve(), (Curve{{2.0f, 1.0f}}));
}

TEST(AnalogueChannelCut, DropsTheFront)
{
    Channel c = channel({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    c.set_offset(0, 1.0f);
    c.set_offset(8, 2.0f);
    c.invalid_intervals().insert(Intrvl<unsigned int>(2, 7));
    c.set_curve({{1.0f, 0.0f}, {5.0f, 1.0f}, {6.0f, 2.0f}});
    // Removing five samples shifts every index down by 5. The offset key 8 becomes 3, and the key
    // 0 falls off the front.
    c -= 5;
    EXPECT_EQ(c.samples(), (std::vector<float>{5, 6, 7, 8, 9}));
    EXPECT_EQ(c.offsets(), (Offsets{{3, 2.0f}}));
    // Index 0 lies before the only key, 3, so it takes that key's offset.
    EXPECT_EQ(c.value_in_map(0), 2.0f);
    // The interval (2, 7) becomes (-3, 2), clipped at zero to (0, 2).
    EXPECT_EQ(ends(c.invalid_intervals()), (std::vector<std::pair<unsigned, unsigned>>{{0, 2}}));
    EXPECT_EQ(c.curve(), (Curve{{1.0f, 0.0f}, {5.0f, 1.0f}}));  // 6 lies beyond 5 samples

    Channel only_first = channel({1, 2, 3, 4, 5, 6});
    only_first.set_offset(0, 1.0f);
    only_first -= 5;
    // When every offset key lies in the removed front, none remain.
    EXPECT_FALSE(only_first.has_offsets());

    Channel all = channel({1, 2, 3});
    // Removing exactly the sample count is allowed and empties the channel.
    all -= 3;
    EXPECT_TRUE(all.empty());
}

TEST(AnalogueChannelCut, TooManyThrowsAndChangesNothing)
{
    Channel c = channel({1, 2, 3});
    c.set_offset(1, 4.0f);
    // Cutting more samples than exist throws before any change, so samples and offsets stay as
    // they were.
    EXPECT_EQ(thrown_text<std::out_of_range>([&] { c -= 4; }), minus_text);
    EXPECT_EQ(c.samples(), (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(c.offsets(), (Offsets{{1, 4.0f}}));
}

TEST(AnalogueChannelSlice, CopiesTheRangeAndRebasesWhatIsInIt)
{
    Channel c(30);
    for (size_t i = 0; i < 30; ++i)
        c[i] = static_cast<float>(i);
    c.set_name("sig");
    c.set_label("signal");
    c.set_factor(2.5f);
    c.set_offset(0, 1.5f);
    c.set_offset(15, 2.5f);
    c.invalid_intervals().insert(Intrvl<unsigned int>(5, 12));
    c.invalid_intervals().insert(Intrvl<unsigned int>(18, 25));
    c.set_curve({{9.0f, 1.0f}, {10.0f, 2.0f}, {20.0f, 3.0f}, {20.5f, 4.0f}});
    // Filling the cache before slicing; the slice's own statistics are not checked here.
    c.avg(false);

    // Both ends are inclusive, giving 20 - 10 + 1 = 11 samples. Name, label and factor are copied.
    const Channel s = c.slice(10, 20);
    EXPECT_EQ(s.size(), 11u);
    EXPECT_EQ(s[0], 10.0f);
    EXPECT_EQ(s[10], 20.0f);
    EXPECT_EQ(s.name(), "sig");
    EXPECT_EQ(s.label(), "signal");
    EXPECT_EQ(s.factor(), 2.5f);
    // Only offset keys inside the range are kept, moved down by 10: key 15 becomes 5. The key 0
    // before the range is dropped because another key lies inside.
    EXPECT_EQ(s.offsets(), (Offsets{{5, 2.5f}}));
    // Intervals are clipped to the range and rebased: (5, 12) becomes (0, 2) and (18, 25) becomes
    // (8, 10).
    EXPECT_EQ(ends(s.invalid_intervals()), (std::vector<std::pair<unsigned, unsigned>>{{0, 2}, {8, 10}}));
    // Curve points at 10 and 20 fall within the range and move to 0 and 10. Points at 9 and 20.5
    // lie outside and are dropped. This differs from append, which leaves positions unchanged.
    EXPECT_EQ(s.curve(), (Curve{{0.0f, 2.0f}, {10.0f, 3.0f}}));

    Channel one_offset(30);
    one_offset.set_offset(0, 1.5f);
    // When no key lies inside the range, the offset in force at its start is placed at key 0.
    EXPECT_EQ(one_offset.slice(10, 20).offsets(), (Offsets{{0, 1.5f}}));
    EXPECT_FALSE(Channel(30).slice(10, 20).has_offsets());
}

TEST(AnalogueChannelSlice, RangeErrors)
{
    const Channel c = channel({1, 2, 3, 4, 5});
    EXPECT_EQ(c.slice(2, 4).samples(), (std::vector<float>{3, 4, 5}));
    // A one-sample slice needs first == last.
    EXPECT_EQ(c.slice(4, 4).samples(), (std::vector<float>{5}));
    // Rejected ranges: a last index equal to the size, a first index after the last, and both ends
    // past the end.
    for (const auto& [first, last] : std::vector<std::pair<size_t, size_t>>{{2, 5}, {4, 2}, {5, 5}})
        EXPECT_EQ(thrown_text<std::out_of_range>([&] { c.slice(first, last); }), slice_text)
            << first << " " << last;
}

// The statistics of a range are those of the slice, bit for bit (values
// whose single-precision sum rounds), and the range is checked like a
// slice's; offsets are never subtracted.
TEST(AnalogueChannelStatistics, OfARange)
{
    std::vector<float> values;
    for (int i = 0; i < 700; ++i)
        values.push_back(0.1f + 0.37f * static_cast<float>((i * 7919) % 13) - (i == 300 ? 9.0f : 0.0f));
    Channel c = channel(values);
    // A large offset that would change every expected value if statistics() took it off.
    c.set_offset(0, 100.0f);
    // The ranges cover the whole channel, single samples at both ends, a long inner run and a
    // short run around sample 300.
    for (const auto& [first, last] : std::vector<std::pair<size_t, size_t>>{{0, 699}, {0, 0}, {1, 511}, {299, 301}, {699, 699}}) {
        Channel piece = c.slice(first, last);
        const Channel::Statistics s = c.statistics(first, last);
        EXPECT_EQ(s.avg, piece.avg(false)) << first << " " << last;
        EXPECT_EQ(s.max, piece.max(false)) << first << " " << last;
        EXPECT_EQ(s.min, piece.min(false)) << first << " " << last;
    }
    EXPECT_EQ(c.statistics(299, 301).min, 0.1f + 0.37f * static_cast<float>((300 * 7919) % 13) - 9.0f);
    for (const auto& [first, last] : std::vector<std::pair<size_t, size_t>>{{2, 700}, {4, 2}, {700, 700}})
        EXPECT_EQ(thrown_text<std::out_of_range>([&] { c.statistics(first, last); }),
                  "TVX_ACQ_Analogue_Data::Statistics TVX_ACQ_Analogue_Data::statistics(const size_t&, const size_t&) const")
            << first << " " << last;
    // An empty channel fails the range check with out_of_range, not the underflow_error thrown by
    // avg().
    EXPECT_THROW(Channel().statistics(0, 0), std::out_of_range);
}

TEST(AnalogueChannelSlice, ADisabledChannelStaysDisabled)
{
    Channel c = channel({1, 2, 3});
    c.set_disabled(true);
    // Slicing keeps the disabled flag, so the slice stays unusable.
    EXPECT_TRUE(c.slice(0, 1).disabled());
    EXPECT_FALSE(c.slice(0, 1).usable(false));
}

TEST(AnalogueChannel, ClearKeepsNamesAndFactor)
{
    Channel c = channel({1, 2});
    c.set_name("n");
    c.set_label("l");
    c.set_factor(3.0f);
    c.set_offset(0, 1.0f);
    c.set_disabled(true);
    c.set_curve({{0.0f, 1.0f}});
    c.invalid_intervals().insert(Intrvl<unsigned int>(0, 1));
    // clear() resets samples, offsets, the disabled flag, the curve and invalid intervals, but
    // keeps name, label and factor.
    c.clear();
    EXPECT_TRUE(c.empty());
    EXPECT_FALSE(c.has_offsets());
    EXPECT_FALSE(c.disabled());
    EXPECT_TRUE(c.curve().empty());
    EXPECT_EQ(c.invalid_intervals().size(), 0u);
    EXPECT_EQ(c.name(), "n");
    EXPECT_EQ(c.label(), "l");
    EXPECT_EQ(c.factor(), 3.0f);
}

// --- CDR -----------------------------------------------------------------

using fixture::Builder;
using fixture::Bytes;

// The channel of the fixtures below.
Channel fixture_channel(bool with_curve, bool disabled)
{
    // Fields are set in the order they appear on the wire. Offset key 9 lies past the two samples,
    // so the layout does not tie offset keys to the sample count.
    Channel c = channel({1.5f, -2.0f});
    c.invalid_intervals().insert(Intrvl<unsigned int>(3, 7));
    c.set_factor(0.5f);
    c.set_label("signal");
    c.set_offset(0, 0.25f);
    c.set_offset(9, -1.0f);
    c.set_name("sig");
    if (with_curve)
        c.set_curve({{1.0f, 2.0f}});
    c.set_disabled(disabled);
    return c;
}

// Its payload as a writer of version v lays it out; padding at 38, 39 and 67.
Bytes fixture_payload(unsigned v)
{
    Builder b;
    // The layout gives the size once and then the samples, with no second count.
    b.u32(2).f32(1.5f).f32(-2.0f);                  // size, samples without a count
    b.u32(1).u32(3).u32(7);                         // invalid intervals
    // The two pad bytes after the six label characters put the next u32 at offset 40, a multiple
    // of four.
    b.f32(0.5f).u32(6).chars("signal").pad(2);      // factor, label
    b.u32(2).u32(0).f32(0.25f).u32(9).f32(-1.0f);  // offsets
    b.u32(3).chars("sig");                          // name
    // Version 20 added the curve and version 49 the disabled byte; an older layout ends before
    // them.
    if (v >= 20)
        b.pad(1).u32(1).f32(1.0f).f32(2.0f);  // curve
    if (v >= 49)
        b.u8(1);  // disabled
    return b.bytes();
}

void expect_same(const Channel& got, const Channel& want, const std::string& what)
{
    EXPECT_EQ(got.samples(), want.samples()) << what;
    EXPECT_EQ(ends(got.invalid_intervals()), ends(want.invalid_intervals())) << what;
    EXPECT_EQ(got.factor(), want.factor()) << what;
    EXPECT_EQ(got.label(), want.label()) << what;
    EXPECT_EQ(got.offsets(), want.offsets()) << what;
    EXPECT_EQ(got.name(), want.name()) << what;
    EXPECT_EQ(got.curve(), want.curve()) << what;
    EXPECT_EQ(got.disabled(), want.disabled()) << what;
}

TEST(AnalogueChannelCdr, WritesTheLayout)
{
    // The current writer emits every field at version 50. The three positions listed are the
    // padding bytes traced in the builder.
    fixture::expect_bytes(fixture::payload_of(fixture_channel(true, true)), fixture_payload(50), {38, 39, 67});
}

TEST(AnalogueChannelCdr, ReadsEveryVersionGate)
{
    struct Case {
        unsigned version;
        bool curve, disabled;
    };
    for (const Case& k : {Case{19, false, false}, Case{20, true, false}, Case{48, true, false},
                          Case{49, true, true}, Case{50, true, true}}) {
        const Bytes payload = fixture_payload(k.version);
        TVX_InputCDR in = fixture::input_of(payload);
        // The channel starts with samples, a curve and the disabled flag set. Reading an old
        // version must reset the fields that version lacks, not leave them from before.
        Channel c = channel({9, 9, 9});
        c.set_curve({{5.0f, 5.0f}});
        c.set_disabled(true);
        c.demarshal(in, k.version, false);
        EXPECT_TRUE(in.good_bit()) << k.version;
        // A length of zero means the reader consumed every byte the version laid out.
        EXPECT_EQ(in.length(), 0u) << k.version;
        expect_same(c, fixture_channel(k.curve, k.disabled), "version " + std::to_string(k.version));
    }
}

TEST(AnalogueChannelCdr, RoundTripThroughTheFactory)
{
    Channel c = fixture_channel(true, false);
    c.set_curve({{0.5f, 1.0f}, {1.5f, -3.0f}});
    c.invalid_intervals().insert(Intrvl<unsigned int>(20, 30));
    // Writing, creating through the factory by class name and reading back must reproduce every
    // compared field, including a second invalid interval.
    const auto back = fixture::round_trip(c);
    ASSERT_TRUE(back);
    expect_same(*back, c, "round trip");
}

TEST(AnalogueChannelCdr, SampleLimitCheckedBeforeAllocating)
{
    // The largest count is read ...
    {
        Builder b;
        b.u32(Channel::max_samples);
        for (ACE_CDR::ULong i = 0; i < Channel::max_samples; ++i)
            b.f32(i == Channel::max_samples - 1 ? 3.0f : 0.0f);
        // Trailer: no intervals, factor 1, empty label, no offsets, empty name, no curve, not
        // disabled.
        b.u32(0).f32(1.0f).u32(0).u32(0).u32(0).u32(0).u8(0);
        TVX_InputCDR in = fixture::input_of(b.bytes());
        Channel c;
        c.demarshal(in, 50, false);
        EXPECT_TRUE(in.good_bit());
        EXPECT_EQ(c.size(), Channel::max_samples);
        EXPECT_EQ(c[Channel::max_samples - 1], 3.0f);
    }
    // ... one more is refused from the count alone, leaving the channel cleared.
    Builder b;
    b.u32(Channel::max_samples + 1);
    TVX_InputCDR in = fixture::input_of(b.bytes());
    Channel c = fixture_channel(true, true);
    // The count is checked before the samples are read. On refusal the channel is left cleared
    // rather than holding the earlier fixture.
    EXPECT_EQ(thrown_text<std::out_of_range>([&] { c.demarshal(in, 50, false); }),
              "TVX_ACQ_Analogue_Data::demarshal()");
    EXPECT_TRUE(c.empty());
    EXPECT_FALSE(c.has_offsets());
    EXPECT_FALSE(c.disabled());
}

TEST(AnalogueChannelCdr, DamagedStreams)
{
    // A count the stream cannot hold fails the stream instead of allocating.
    Builder short_samples;
    // A count of 1000 with one float behind it makes the stream fail without an exception, and the
    // channel ends up empty.
    short_samples.u32(1000).f32(1.0f);
    TVX_InputCDR in = fixture::input_of(short_samples.bytes());
    Channel c;
    c.demarshal(in, 50, false);
    EXPECT_FALSE(in.good_bit());
    EXPECT_TRUE(c.empty());

    const Bytes nothing;
    TVX_InputCDR empty_in = fixture::input_of(nothing);
    // An empty stream throws at the first read.
    EXPECT_EQ(thrown_text<std::underflow_error>([&] { c.demarshal(empty_in, 50, false); }),
              "Invalid ACE_Message_Block contents");

    Builder huge_offsets;
    // Size 0, no intervals, factor 1 and an empty label reach the offsets count. The reader
    // refuses that count with a runtime_error instead of allocating it.
    huge_offsets.u32(0).u32(0).f32(1.0f).u32(0).u32(16777217u);
    TVX_InputCDR offsets_in = fixture::input_of(huge_offsets.bytes());
    EXPECT_EQ(thrown_text<std::runtime_error>([&] { c.demarshal(offsets_in, 50, false); }),
              "Demarshalled length exceeds limit");
}

}  // namespace

}  // namespace tvx_acq_analogue_data_test
