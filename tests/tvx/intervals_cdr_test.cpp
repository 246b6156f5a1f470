/*
 * Checks the CDR form of interval sets: a count, then the l and r of each interval, read back
 * exactly as written, written again in that same form, and a float round trip. A count that
 * exceeds the limit makes demarshal throw.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "support/thrown.h"
#include "tvx/objects/tvx_intervals_cdr.h"

namespace intervals_cdr_test {

// The payload is the count, then l and r of each interval as they come.
TEST(IntervalsCdr, ReadBackUnmergedAndUnnormalised)
{
    TVX_OutputCDR out;
    // Count 2, then the pairs (4, 4) and (9, 6), written as raw words.
    for (uint32_t w : {2u, 4u, 4u, 9u, 6u})
        marshal(out, w);
    TVX_InputCDR in(out);
    Intervals<unsigned> set;
    EXPECT_TRUE(demarshal(in, set));
    ASSERT_EQ(set.size(), 2u);
    // The pairs are kept as read: an empty interval and one with r below l both survive.
    EXPECT_EQ(set[0].l(), 4u);
    EXPECT_EQ(set[0].r(), 4u);
    EXPECT_EQ(set[1].l(), 9u);
    EXPECT_EQ(set[1].r(), 6u);

    // And what a set writes is that same form.
    TVX_OutputCDR again;
    marshal(again, set);
    ASSERT_EQ(again.total_length(), out.total_length());
    EXPECT_EQ(0, std::memcmp(again.begin()->rd_ptr(), out.begin()->rd_ptr(), out.total_length()));
}

TEST(IntervalsCdr, FloatRoundTripAndCountLimit)
{
    Intervals<float> set;
    set.insert(Intrvl<float>(0.5f, 1.5f));
    set.insert(Intrvl<float>(3.0f, 4.25f));
    TVX_OutputCDR out;
    marshal(out, set);
    TVX_InputCDR in(out);
    Intervals<float> back;
    demarshal(in, back);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1].r(), 4.25f);

    TVX_OutputCDR bad;
    // A bare count of 2^24 + 1, with no intervals after it.
    marshal(bad, 16777217u);
    TVX_InputCDR bin(bad);
    EXPECT_EQ(thrown_text<std::runtime_error>([&] { demarshal(bin, back); }),
              "Demarshalled length exceeds limit");
}

} // namespace intervals_cdr_test
