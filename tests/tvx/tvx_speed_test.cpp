/*
 * Checks TVX_Speed, which holds a speed and a sorted collection of measurements for each lane. The
 * tests cover which accessors create lanes, how has() and speed() read a lane, the marshalled
 * layout, replacement on demarshal and the count limits. speed() and has() leave the lane table as
 * it is, while operator[] and measurements() add the lane they name.
 */
#include <gtest/gtest.h>

#include <memory>

#include "support/payload_fixture.h"
#include "support/thrown.h"
#include "tvx/vehicles/tvx_speed.h"

namespace tvx_speed_test {

namespace {

using fixture::Builder;

TEST(Speed, LanesAreCreatedOnlyByTheWritingAccessors)
{
    TVX_Speed s;
    EXPECT_EQ(s.speed(3), 0.0f);
    EXPECT_FALSE(s.has(3));
    EXPECT_TRUE(s.lanes().empty());

    s[3].first = -12.5f;
    EXPECT_EQ(s.lanes().size(), 1u);
    EXPECT_FALSE(s.has(3));  // a speed without measurements reads as none
    EXPECT_EQ(s.speed(3), 0.0f);

    s.measurements(3).insert(-12.5f);
    EXPECT_TRUE(s.has(3));
    // The stored speed is -12.5, but speed() gives 12.5 once the lane has a measurement.
    EXPECT_EQ(s.speed(3), 12.5f);

    s.measurements(5);
    EXPECT_EQ(s.lanes().size(), 2u);
    EXPECT_EQ(s[5].first, 0.0f);
}

TEST(Speed, PayloadKeepsEveryMeasurementInAscendingOrder)
{
    TVX_Speed s;
    for (float m : {10.0f, 10.0f, 9.5f})
        s.measurements(1).insert(m);
    s[1].first = -12.5f;
    // Indexing lane 0 adds it with speed 0 and no measurements, so the payload has two lanes.
    s[0];
    // Layout: lane count, then for each lane its number, speed, measurement count and
    // measurements.
    const auto expected = Builder()
                              .u32(2)
                              .u32(0).f32(0.0f).u32(0)
                              .u32(1).f32(-12.5f).u32(3).f32(9.5f).f32(10.0f).f32(10.0f)
                              .bytes();
    fixture::expect_bytes(fixture::payload_of(s), expected);

    for (unsigned version : {30u, 50u}) {
        auto r = fixture::read_as<TVX_Speed>(
            "speed", version >= 42 ? fixture::framed(expected) : expected, version);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->lanes(), s.lanes());
        EXPECT_EQ(r->measurements(1).size(), 3u);
    }
    auto r = fixture::round_trip(s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->lanes(), s.lanes());

    std::unique_ptr<TVX_Object> c(s.clone());
    EXPECT_EQ(dynamic_cast<TVX_Speed&>(*c).lanes(), s.lanes());
}

TEST(Speed, DemarshalReplacesTheLanes)
{
    TVX_Speed s;
    s.measurements(7).insert(1.0f);
    const auto payload = Builder().u32(1).u32(2).f32(3.0f).u32(1).f32(3.0f).bytes();
    TVX_InputCDR in = fixture::input_of(payload);
    // Demarshalling clears the existing lanes first, so lane 7 is gone afterwards.
    s.demarshal(in, 50, false);
    EXPECT_FALSE(s.has(7));
    EXPECT_EQ(s.speed(2), 3.0f);
}

TEST(Speed, CountsAboveTheLimitAreRefused)
{
    // A lane count, a measurement count inside a lane, and the largest 32-bit value are each
    // refused with the same text.
    const fixture::Bytes cases[] = {
        Builder().u32(16777217u).bytes(),                               // lanes
        Builder().u32(1).u32(0).f32(1.0f).u32(16777217u).bytes(),       // measurements
        Builder().u32(0xFFFFFFFFu).bytes(),
    };
    for (const auto& payload : cases) {
        TVX_Speed s;
        TVX_InputCDR in = fixture::input_of(payload);
        EXPECT_EQ(thrown_text<std::runtime_error>([&] { s.demarshal(in, 50, false); }),
                  "Demarshalled length exceeds limit");
    }
}

}  // namespace

}  // namespace tvx_speed_test
