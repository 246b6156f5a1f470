/*
 * Checks moving_average and TVX_Histogram: smoothing with repeated end values and an optional
 * excluded centre, percentiles, dense counts from sparse bins, the valley search, and
 * tab-separated text lines. It also checks the CDR payload of (bin, count) pairs and the limits
 * demarshal enforces. from_counts builds a histogram of the given bin width, setting only the
 * nonzero counts, so the bins map stays sparse.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "support/payload_fixture.h"
#include "support/thrown.h"
#include "tvx/signals/tvx_histogram.h"
#include "tvx/objects/tvx_marshal_demarshal.h"
#include "tvx/objects/tvx_object_factory.h"

namespace tvx_histogram_test {

namespace {

TVX_Histogram from_counts(const std::vector<float>& counts, float width)
{
    TVX_Histogram h(width);
    // Zero counts are skipped, so bins() holds only occupied indices; bin_count() still reaches
    // the highest index.
    for (size_t i = 0; i < counts.size(); ++i)
        if (counts[i] != 0.0f)
            h.bins()[static_cast<ACE_CDR::ULong>(i)] = static_cast<ACE_CDR::ULong>(counts[i]);
    return h;
}

TEST(MovingAverage, ClampedEndsAndExcludedCentre)
{
    const std::vector<float> v = {1, 2, 3};
    const auto with = moving_average(v, 1, false);
    // With half window 1 the first value averages (1, 1, 2) = 4/3, the end value standing in for
    // the missing neighbour. The last value averages (2, 3, 3) = 8/3.
    EXPECT_FLOAT_EQ(with[0], 4.0f / 3);
    EXPECT_FLOAT_EQ(with[1], 2.0f);
    EXPECT_FLOAT_EQ(with[2], 8.0f / 3);
    // Excluding the centre averages only the neighbours: (1 + 2) / 2 = 1.5 at the left end, (1 +
    // 3) / 2 = 2 in the middle, (2 + 3) / 2 = 2.5 at the right.
    EXPECT_EQ(moving_average(v, 1, true), (std::vector<float>{1.5f, 2.0f, 2.5f}));
    EXPECT_EQ(moving_average(v, 0, false), v);
    EXPECT_TRUE(moving_average({}, 3, false).empty());
    // Half window 0 returns the input unchanged, an empty input gives an empty result, and a
    // negative window is refused.
    EXPECT_THROW(moving_average(v, -1, false), std::invalid_argument);
}

TEST(Histogram, CountsAndPercentiles)
{
    TVX_Histogram h(1.0f);
    for (ACE_CDR::ULong b = 0; b < 4; ++b)
        h.bins()[b] = 10;
    // Four bins of 10 at width 1: the 50th percentile gives 3, the 0th gives the first bin's upper
    // edge 1, and the 100th gives the last bin's 4.
    EXPECT_EQ(h.percentiles({50, 0, 100}), (std::vector<float>{3, 1, 4}));
    EXPECT_EQ(h.total(), 40u);

    TVX_Histogram sparse(1.0f);
    sparse.bins()[2] = 5;
    // One count in bin 2 makes three dense bins, the first two zero.
    EXPECT_EQ(sparse.bin_count(), 3u);
    EXPECT_EQ(sparse.counts(0), (std::vector<float>{0, 0, 5}));
    EXPECT_EQ(sparse.count(1), 0.0f);

    const TVX_Histogram empty;
    EXPECT_TRUE(empty.counts(2).empty());
    // With no bins, percentiles give 0 rather than failing, and valley gives three zeros.
    EXPECT_EQ(empty.percentiles({50}), std::vector<float>{0});
    EXPECT_EQ(empty.valley(0), (std::vector<float>{0, 0, 0}));
}

TEST(Histogram, Valley)
{
    EXPECT_EQ(from_counts({9, 5, 2, 1, 3, 8, 9, 6}, 0.5f).valley(0),
              (std::vector<float>{1.5f, 2.0f, 3.0f}));
    // A strictly falling run and an all-zero histogram both yield three zeros.
    EXPECT_EQ(from_counts({9, 7, 5, 3, 1}, 1.0f).valley(0), (std::vector<float>{0, 0, 0}));
    EXPECT_EQ(from_counts({0, 0, 0}, 1.0f).valley(0), (std::vector<float>{0, 0, 0}));
}

TEST(Histogram, TextLines)
{
    const TVX_Histogram h = from_counts({1, 10}, 0.5f);
    // The second flag writes the bin position with a decimal comma ("0,5"). The first flag turns
    // the counts 1 and 10 into 0 and 1.
    EXPECT_EQ(h.text_lines(true, false, 0), (std::vector<std::string>{"0\t0", "0.5\t1"}));
    EXPECT_EQ(h.text_lines(false, true, 0), (std::vector<std::string>{"0\t1", "0,5\t10"}));
}

TEST(Histogram, PayloadAndFactory)
{
    TVX_Histogram h = from_counts({0, 3, 0, 7}, 2.5f);
    TVX_OutputCDR out;
    h.marshal(out);
    // width, count 2, (1, 3), (3, 7)
    const std::vector<unsigned char> expected = {0x00, 0x00, 0x20, 0x40, 2, 0, 0, 0, 1, 0, 0, 0,
                                                 3, 0, 0, 0, 3, 0, 0, 0, 7, 0, 0, 0};
    ASSERT_EQ(out.total_length(), expected.size());
    EXPECT_EQ(0, std::memcmp(out.begin()->rd_ptr(), expected.data(), expected.size()));
    TVX_InputCDR in(out);
    TVX_Histogram back;
    // The pairs read back restore the same sparse map and width.
    back.demarshal(in, 50u, false);
    EXPECT_EQ(back.width(), 2.5f);
    EXPECT_EQ(back.bins(), h.bins());
    // No factory row exists for "histogram", so the call throws instead of returning an object.
    EXPECT_THROW(delete tvx_object::factory("histogram"), std::runtime_error);
}

TEST(Histogram, SmoothedCountsAndTable)
{
    // (3, 6, 0, 3) with half window 1, the ends counted again beyond the ends
    const TVX_Histogram h = from_counts({3, 6, 0, 3}, 0.5f);
    // Half window 1 with repeated ends: (3+3+6)/3 = 4, (3+6+0)/3 = 3, (6+0+3)/3 = 3, (0+3+3)/3 =
    // 2.
    EXPECT_EQ(h.counts(1), (std::vector<float>{4, 3, 3, 2}));
    EXPECT_EQ(h.text_lines(false, false, 1),
              (std::vector<std::string>{"0\t4", "0.5\t3", "1\t3", "1.5\t2"}));
}

TEST(Histogram, ReadingKeepsTheLaterCountAndRefusesOversizeCounts)
{
    using fixture::Builder;
    // width 0.5; bin 2 twice, then bin 4
    const fixture::Bytes payload =
        Builder().f32(0.5f).u32(3).u32(2).u32(1).u32(2).u32(9).u32(4).u32(1).bytes();
    // The histogram starts with width 3 and a count in bin 7, to show that reading replaces rather
    // than merges.
    TVX_InputCDR in = fixture::input_of(payload);
    TVX_Histogram h(3.0f);
    h.bins()[7] = 1;
    h.demarshal(in, 50u, false);
    EXPECT_EQ(in.length(), 0u);
    EXPECT_EQ(h.width(), 0.5f);
    // Bin 2 arrives with 1 and then 9, and the later count wins. Bin 7 from before the read is
    // gone.
    EXPECT_EQ(h.bins(), (std::map<ACE_CDR::ULong, ACE_CDR::ULong>{{2, 9}, {4, 1}}));

    // A pair count of 16777217 (2^24 + 1) is refused before any pair is read.
    const fixture::Bytes oversize = Builder().f32(1.0f).u32(16777217u).bytes();
    TVX_InputCDR big = fixture::input_of(oversize);
    EXPECT_EQ(thrown_text<std::runtime_error>([&] { h.demarshal(big, 50u, false); }),
              "Demarshalled length exceeds limit");

    // A bin index the dense counts could not hold is refused like a count,
    // and the histogram keeps what it had.
    for (ACE_CDR::ULong bin : {16777216u, 4294967295u}) {
        // Indices 16777216 and 4294967295 are refused. The width 2.0 read first is not kept
        // either, so the read commits only after every pair is accepted.
        const fixture::Bytes damaged = Builder().f32(2.0f).u32(1).u32(bin).u32(1).bytes();
        TVX_InputCDR far = fixture::input_of(damaged);
        EXPECT_EQ(thrown_text<std::runtime_error>([&] { h.demarshal(far, 50u, false); }),
                  "Demarshalled length exceeds limit");
        EXPECT_EQ(h.width(), 0.5f);
        EXPECT_EQ(h.bins(), (std::map<ACE_CDR::ULong, ACE_CDR::ULong>{{2, 9}, {4, 1}}));
    }
    // Index 16777215 is the largest accepted; it makes bin_count() 16777216.
    const fixture::Bytes highest = Builder().f32(2.0f).u32(1).u32(16777215u).u32(1).bytes();
    TVX_InputCDR last = fixture::input_of(highest);
    h.demarshal(last, 50u, false);
    EXPECT_EQ(h.bin_count(), 16777216u);
}

}  // namespace

}  // namespace tvx_histogram_test
