/*
 * Checks the digital channel, which holds a sample count, a factor, a name, a description and a
 * set of float intervals where the signal is on. The tests cover index intervals becoming
 * positions, joining and appending channels with their intervals shifted, and cutting and slicing
 * with intervals clipped at the edges. They also cover the CDR layout, which both tested versions
 * read the same way and which replaces existing content on each read.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "support/payload_fixture.h"
#include "support/thrown.h"
#include "tvx/signals/tvx_acq_digital_data.h"
#include "tvx/objects/tvx_marshal_demarshal.h"
#include "tvx/objects/tvx_object_factory.h"

namespace tvx_acq_digital_data_test {

namespace {

using Digital = TVX_ACQ_Digital_Data;
using Ends = std::vector<std::pair<float, float>>;

// Flattens an interval set into a list of pairs, so expectations can be written as plain lists.
Ends ends(const Intervals<float>& set)
{
    Ends out;
    for (unsigned k = 0; k < set.size(); ++k)
        out.emplace_back(set[k].l(), set[k].r());
    return out;
}

// A channel of size samples and factor 1, with the given intervals on.
Digital digital(size_t size, const Ends& on)
{
    Digital d(size, 1.0f);
    for (const auto& [l, r] : on)
        d.intervals().insert(Intrvl<float>(l, r));
    return d;
}

TEST(DigitalChannel, ConstructionAndFields)
{
    Digital d;
    EXPECT_EQ(d.size(), 0u);
    EXPECT_EQ(d.factor(), 1.0f);
    EXPECT_EQ(d.class_name(), "acqdigitaldata");
    EXPECT_EQ(d.version(), 50u);
    Digital sized(100, 2.0f);
    EXPECT_EQ(sized.size(), 100u);
    EXPECT_EQ(sized.factor(), 2.0f);
    std::unique_ptr<TVX_Object> made(tvx_object::factory("acqdigitaldata"));
    EXPECT_NE(dynamic_cast<Digital*>(made.get()), nullptr);

    Digital c = digital(10, {{1.0f, 2.0f}});
    c.set_name("ax");
    c.set_description("axles used");
    // clear() drops only the intervals; size, name and description stay.
    c.clear();
    EXPECT_EQ(c.intervals().size(), 0u);
    EXPECT_EQ(c.size(), 10u);
    EXPECT_EQ(c.name(), "ax");
    EXPECT_EQ(c.description(), "axles used");
}

TEST(DigitalChannel, IndexIntervalsBecomePositions)
{
    Intervals<unsigned int> idx;
    idx.insert(Intrvl<unsigned int>(3, 5));
    idx.insert(Intrvl<unsigned int>(9, 9));
    Digital d(20, 1.0f);
    // Unsigned index intervals become float positions unchanged, and the one-sample interval 9..9
    // stays a point.
    d.set_intervals(idx);
    EXPECT_EQ(ends(d.intervals()), (Ends{{3.0f, 5.0f}, {9.0f, 9.0f}}));
    d.set_intervals(Intervals<float>(Intrvl<float>(0.5f, 1.5f)));
    EXPECT_EQ(ends(d.intervals()), (Ends{{0.5f, 1.5f}}));
}

TEST(DigitalChannel, JoinAndAppend)
{
    struct Case {
        const char* what;
        Digital other;
        size_t gap;  // SIZE_MAX: operator+=
        size_t size;
        Ends on;
    };
    const size_t join = SIZE_MAX;
    // The other channel's intervals shift by this channel's size, plus the gap when appending: {0,
    // 2} after 100 samples becomes {100, 102}, or {110, 112} with a gap of 10. An empty other
    // channel adds neither samples nor gap.
    const Case cases[] = {
        {"join", digital(50, {{0.0f, 2.0f}}), join, 150, {{90.5f, 99.0f}, {100.0f, 102.0f}}},
        {"join nothing", digital(0, {{0.0f, 2.0f}}), join, 100, {{90.5f, 99.0f}}},
        {"append with a gap", digital(50, {{0.0f, 2.0f}}), 10, 160, {{90.5f, 99.0f}, {110.0f, 112.0f}}},
        {"append nothing: no gap either", digital(0, {}), 10, 100, {{90.5f, 99.0f}}},
        {"append without a gap", digital(5, {{0.0f, 1.0f}}), 0, 105, {{90.5f, 99.0f}, {100.0f, 101.0f}}},
    };
    for (const Case& k : cases) {
        Digital d = digital(100, {{90.5f, 99.0f}});
        if (k.gap == join)
            d += k.other;
        else
            d.append(k.other, k.gap);
        EXPECT_EQ(d.size(), k.size) << k.what;
        EXPECT_EQ(ends(d.intervals()), k.on) << k.what;
    }
    // The shifted {10, 11} touches {8, 10}, and the two merge into {8, 11}.
    Digital touching = digital(10, {{8.0f, 10.0f}});
    touching += digital(10, {{0.0f, 1.0f}});
    EXPECT_EQ(ends(touching.intervals()), (Ends{{8.0f, 11.0f}}));
    // Adding a channel to itself doubles it once: {1, 2} gains {11, 12} and nothing more.
    Digital self = digital(10, {{1.0f, 2.0f}});
    self += self;
    EXPECT_EQ(ends(self.intervals()), (Ends{{1.0f, 2.0f}, {11.0f, 12.0f}}));
}

TEST(DigitalChannel, Cut)
{
    Digital d = digital(100, {{10.0f, 20.0f}, {90.5f, 99.0f}});
    // Removing the first 95 samples shifts intervals down by 95. {90.5, 99} becomes {-4.5, 4} and
    // is clipped to {0, 4}, while {10, 20} lies wholly before the cut and goes.
    d -= 95;
    EXPECT_EQ(d.size(), 5u);
    EXPECT_EQ(ends(d.intervals()), (Ends{{0.0f, 4.0f}}));

    Digital e = digital(100, {{90.5f, 99.0f}});
    // Cutting more than size() throws and leaves the channel as it was; cutting exactly size()
    // empties it.
    EXPECT_EQ(thrown_text<std::out_of_range>([&] { e -= 101; }),
              "TVX_ACQ_Digital_Data& TVX_ACQ_Digital_Data::operator-= (const size_t&)");
    EXPECT_EQ(e.size(), 100u);
    EXPECT_EQ(ends(e.intervals()), (Ends{{90.5f, 99.0f}}));
    e -= 100;
    EXPECT_EQ(e.size(), 0u);
    EXPECT_EQ(e.intervals().size(), 0u);
}

TEST(DigitalChannel, Slice)
{
    Digital d = digital(100, {{5.0f, 12.5f}, {18.0f, 30.0f}});
    d.set_name("on");
    d.set_description("on bridge");
    d.set_factor(3.0f);
    // Both ends are inclusive, so 10..20 gives 11 samples. {5, 12.5} clips to {10, 12.5} and {18,
    // 30} to {18, 20}, and both shift down by 10; name, description and factor are kept.
    const Digital s = d.slice(10, 20);
    EXPECT_EQ(s.size(), 11u);
    EXPECT_EQ(ends(s.intervals()), (Ends{{0.0f, 2.5f}, {8.0f, 10.0f}}));
    EXPECT_EQ(s.name(), "on");
    EXPECT_EQ(s.description(), "on bridge");
    EXPECT_EQ(s.factor(), 3.0f);
    // A reversed range, or a last index at or past size(), throws.
    for (const auto& [first, last] : std::vector<std::pair<size_t, size_t>>{{20, 10}, {10, 100}})
        EXPECT_EQ(thrown_text<std::out_of_range>([&] { d.slice(first, last); }),
                  "TVX_ACQ_Digital_Data TVX_ACQ_Digital_Data::slice(const size_t&, const size_t&)");
}

// Padding at 18 and 19.
fixture::Bytes fixture_payload()
{
    fixture::Builder b;
    // Size, then description length and text; 4 + 4 + 10 bytes end at 18, so two pad bytes align
    // the factor. Then come the interval count, their ends and the name.
    b.u32(1000).u32(10).chars("axles used").pad(2).f32(1.5f);
    b.u32(2).f32(3.0f).f32(5.5f).f32(9.0f).f32(9.0f);
    b.u32(2).chars("ax");
    return b.bytes();
}

TEST(DigitalChannelCdr, WritesTheLayout)
{
    Digital d(1000, 1.5f);
    d.set_description("axles used");
    d.set_name("ax");
    d.intervals().insert(Intrvl<float>(3.0f, 5.5f));
    d.intervals().insert(Intrvl<float>(9.0f, 9.0f));
    fixture::expect_bytes(fixture::payload_of(d), fixture_payload(), {18, 19});
}

TEST(DigitalChannelCdr, ReadingReplacesWhatWasThere)
{
    // Every version reads the same fields.
    const fixture::Bytes payload = fixture_payload();
    for (unsigned version : {30u, 50u}) {
        // The channel starts with other content and is read twice, so any leftover or doubled
        // interval would show.
        Digital d = digital(7, {{100.0f, 200.0f}});
        for (int twice = 0; twice < 2; ++twice) {
            TVX_InputCDR in = fixture::input_of(payload);
            d.demarshal(in, version, false);
            EXPECT_TRUE(in.good_bit());
            EXPECT_EQ(in.length(), 0u);
        }
        EXPECT_EQ(d.size(), 1000u);
        EXPECT_EQ(d.description(), "axles used");
        EXPECT_EQ(d.factor(), 1.5f);
        EXPECT_EQ(d.name(), "ax");
        EXPECT_EQ(ends(d.intervals()), (Ends{{3.0f, 5.5f}, {9.0f, 9.0f}}));
    }
}

TEST(DigitalChannelCdr, RoundTrip)
{
    Digital d = digital(512, {{1.25f, 2.5f}, {100.0f, 101.0f}});
    d.set_name("axle1");
    d.set_description("axle 1");
    const auto back = fixture::round_trip(d);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->size(), 512u);
    EXPECT_EQ(back->name(), "axle1");
    EXPECT_EQ(back->description(), "axle 1");
    EXPECT_EQ(ends(back->intervals()), ends(d.intervals()));
}

}  // namespace

}  // namespace tvx_acq_digital_data_test
