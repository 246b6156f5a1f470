/*
 * Checks the three GPS signal classes against hand-built CDR byte images. It covers the factory
 * rows, a coordinate's alignment alone and framed, and the location with and without
 * per-coordinate length words (version 50 and version 41). It also covers the full data record's
 * 89-byte layout and its 81-byte version-41 form, then defaults, cloning and file-name derivation.
 * The expect_same overloads nest from data to location to coordinate, comparing every field.
 * sample_location and sample_data supply the fixed values that every layout below encodes.
 */
#include <gtest/gtest.h>

#include <memory>

#include "support/payload_fixture.h"
#include "tvx/signals/tvx_gps.h"

namespace tvx_gps_test {

namespace {

using fixture::Builder;
using fixture::Bytes;

// Compares both coordinate fields exactly; a mismatch is reported but does not stop the caller.
void expect_same(const TVX_GPS_Lat_Lon& a, const TVX_GPS_Lat_Lon& b)
{
    EXPECT_EQ(a.item1, b.item1);
    EXPECT_EQ(a.item2, b.item2);
}

void expect_same(const TVX_GPS_Location& a, const TVX_GPS_Location& b)
{
    expect_same(a.first, b.first);
    expect_same(a.second, b.second);
}

void expect_same(const TVX_GPS_Data& a, const TVX_GPS_Data& b)
{
    EXPECT_EQ(a.item1, b.item1);
    EXPECT_EQ(a.item2, b.item2);
    EXPECT_EQ(a.item3, b.item3);
    EXPECT_EQ(a.item4, b.item4);
    expect_same(a.item5, b.item5);
    EXPECT_EQ(a.item6, b.item6);
    EXPECT_EQ(a.item7, b.item7);
    EXPECT_EQ(a.item8, b.item8);
    EXPECT_EQ(a.item9, b.item9);
    EXPECT_EQ(a.item10, b.item10);
    EXPECT_EQ(a.item11, b.item11);
    EXPECT_EQ(a.item12, b.item12);
    EXPECT_EQ(a.item13, b.item13);
}

// The second coordinate's item1 is -1, which the layouts below write as the 16-bit word 0xFFFF.
TVX_GPS_Location sample_location()
{
    TVX_GPS_Location l;
    l.first.item1 = 52;
    l.first.item2 = 31.25;
    l.second.item1 = -1;
    l.second.item2 = -4.5;
    return l;
}

// item4 and item9 are left at their defaults, so both are written as u8(0) in the layouts.
TVX_GPS_Data sample_data()
{
    TVX_GPS_Data d;
    d.item1 = "gps";
    d.item2 = Timestamp(1304512205, 250000);
    d.item3 = true;
    d.item5 = sample_location();
    d.item6 = 1.5f;
    d.item7 = true;
    d.item8 = -2.0f;
    d.item10 = Timestamp(1304512206, 7);
    d.item11 = 3.0f;
    d.item12 = 0.25f;
    d.item13 = true;
    return d;
}

TEST(GPS, RegisteredUnderTheirClassNames)
{
    std::unique_ptr<TVX_Object> a(tvx_object::factory("gpslatlon"));
    std::unique_ptr<TVX_Object> b(tvx_object::factory("gpslocation"));
    std::unique_ptr<TVX_Object> c(tvx_object::factory("gpsdata"));
    EXPECT_NE(dynamic_cast<TVX_GPS_Lat_Lon*>(a.get()), nullptr);
    EXPECT_NE(dynamic_cast<TVX_GPS_Location*>(b.get()), nullptr);
    EXPECT_NE(dynamic_cast<TVX_GPS_Data*>(c.get()), nullptr);
    // A gpsdata object has no text form, so object_lines() throws rather than returning lines.
    EXPECT_THROW(c->object_lines(), std::runtime_error);
}

TEST(GPS, CoordinateAlignsItsDoubleFromTheStreamStart)
{
    // alone: the double at 8; framed: payload from 4, the double still at 8
    fixture::expect_bytes(fixture::payload_of(TVX_GPS_Lat_Lon()),
                          Builder().u16(0).pad(6).f64(0.0).bytes(), {2, 3, 4, 5, 6, 7});
    TVX_OutputCDR out;
    TVX_GPS_Lat_Lon c;
    c.item1 = -7;
    c.item2 = 12.125;
    c.marshal_framed(out);
    // -7 is written as 0xFFF9. The length word 12 counts only the u16, two pad bytes and the
    // double, not the word itself.
    const Bytes expected = Builder().u32(12).u16(0xFFF9).pad(2).f64(12.125).bytes();
    fixture::expect_bytes(fixture::bytes_of(out), expected, {6, 7});
    // The same bytes are read back through the factory name at version 50 and must give the
    // coordinate written.
    auto r = fixture::read_as<TVX_GPS_Lat_Lon>("gpslatlon", expected, 50);
    ASSERT_TRUE(r);
    expect_same(*r, c);
}

TEST(GPS, LocationFramesEachCoordinate)
{
    // At version 50 each coordinate carries its own length word. Counted from the payload start,
    // each double lands at offset 8 or 24, both multiples of 8.
    const Bytes v50 = Builder()
                          .u32(12).u16(52).pad(2).f64(31.25)     // 0
                          .u32(12).u16(0xFFFF).pad(2).f64(-4.5)  // 16
                          .bytes();
    fixture::expect_bytes(fixture::payload_of(sample_location()), v50, {6, 7, 22, 23});
    // Version 41 writes the coordinates bare, so six pad bytes after each u16 put the doubles at 8
    // and 24.
    const Bytes v41 = Builder()
                          .u16(52).pad(6).f64(31.25)             // 0
                          .u16(0xFFFF).pad(6).f64(-4.5)          // 16
                          .bytes();
    // framed at the stream start the coordinates sit 4 bytes later, and the
    // first one's padding grows to keep its double 8-aligned
    const Bytes v50_framed = Builder()
                                 .u32(36)                                // 0
                                 .u32(16).u16(52).pad(6).f64(31.25)      // 4
                                 .u32(12).u16(0xFFFF).pad(2).f64(-4.5)   // 24
                                 .bytes();
    TVX_OutputCDR out;
    sample_location().marshal_framed(out);
    fixture::expect_bytes(fixture::bytes_of(out), v50_framed, {10, 11, 12, 13, 14, 15, 30, 31});
    // Both the framed version-50 image and the bare version-41 one must decode to the same
    // location, so the reader honours the sender's version.
    for (const auto& [version, payload] : {std::pair{50u, v50_framed}, std::pair{41u, v41}}) {
        auto r = fixture::read_as<TVX_GPS_Location>("gpslocation", payload, version);
        ASSERT_TRUE(r);
        expect_same(*r, sample_location());
    }
}

TEST(GPS, DataLayoutAtVersion50)
{
    // The coordinates inside item 5 are at stream offsets 24 and 40, so both doubles (at 32 and
    // 48) stay 8-aligned. Item 5's length word 32 covers the two 16-byte framed coordinates.
    const Bytes expected = Builder()
                               .u32(3).chars("gps").pad(1)      // 0  item 1
                               .i32(1304512205).i32(250000)     // 8  item 2
                               .u8(1).u8(0).pad(2)              // 16 items 3, 4
                               .u32(32)                         // 20 item 5, framed
                               .u32(12).u16(52).pad(2).f64(31.25)
                               .u32(12).u16(0xFFFF).pad(2).f64(-4.5)
                               .f32(1.5f).u8(1).pad(3)          // 56 items 6, 7
                               .f32(-2.0f).u8(0).pad(3)         // 64 items 8, 9
                               .i32(1304512206).i32(7)          // 72 item 10
                               .f32(3.0f).f32(0.25f).u8(1)      // 80 items 11 to 13
                               .bytes();
    // Size check: 88 bytes up to item 12 plus the final u8 gives 89.
    ASSERT_EQ(expected.size(), 89u);
    fixture::expect_bytes(fixture::payload_of(sample_data()), expected,
                          {7, 18, 19, 30, 31, 46, 47, 61, 62, 63, 69, 70, 71});
    // Writing and reading back at the current version must reproduce every field, including the
    // nested location.
    auto r = fixture::round_trip(sample_data());
    ASSERT_TRUE(r);
    expect_same(*r, sample_data());
}

TEST(GPS, DataFromAVersion41WriterHasNoLengthWords)
{
    // Without length words the first coordinate starts at 18. Four pad bytes put its double at 24,
    // so alignment is absolute from the stream start, not from the coordinate's own start.
    const Bytes v41 = Builder()
                          .u32(3).chars("gps").pad(1)       // 0
                          .i32(1304512205).i32(250000)      // 8
                          .u8(1).u8(0)                      // 16
                          .u16(52).pad(4).f64(31.25)        // 18 first coordinate
                          .u16(0xFFFF).pad(6).f64(-4.5)     // 32 second coordinate
                          .f32(1.5f).u8(1).pad(3)           // 48
                          .f32(-2.0f).u8(0).pad(3)          // 56
                          .i32(1304512206).i32(7)           // 64
                          .f32(3.0f).f32(0.25f).u8(1)       // 72
                          .bytes();
    // Eight bytes fewer than the version-50 image: exactly the outer length word and the two
    // coordinate length words.
    ASSERT_EQ(v41.size(), 81u);
    auto r = fixture::read_as<TVX_GPS_Data>("gpsdata", v41, 41);
    ASSERT_TRUE(r);
    expect_same(*r, sample_data());
}

TEST(GPS, DefaultsCopiesAndFileName)
{
    const TVX_GPS_Data d;
    EXPECT_TRUE(d.item1.empty());
    // Both timestamps default to the current time, checked within one second, not to zero.
    EXPECT_NEAR(d.item2.to_double(), Timestamp::now().to_double(), 1.0);
    EXPECT_NEAR(d.item10.to_double(), Timestamp::now().to_double(), 1.0);
    EXPECT_FALSE(d.item3 || d.item4 || d.item7 || d.item9 || d.item13);
    // Only the sum of the four floats is checked; each default here reads as zero.
    EXPECT_EQ(d.item6 + d.item8 + d.item11 + d.item12, 0.0f);
    expect_same(d.item5, TVX_GPS_Location());

    TVX_GPS_Data s = sample_data();
    // A name set on a nested coordinate must survive clone(), so the copy is taken member by
    // member, nested objects included.
    s.item5.first.set_path("nested");
    s.set_path("x/y.gpsdata");
    std::unique_ptr<TVX_Object> c(s.clone());
    const auto& copy = dynamic_cast<const TVX_GPS_Data&>(*c);
    expect_same(copy, s);
    EXPECT_EQ(copy.item5.first.name(), "nested");
    EXPECT_EQ(copy.name(), "x/y.gpsdata");

    // The file name comes from item2 alone: 250000 microseconds appear as the millisecond field
    // 250.
    EXPECT_EQ(s.file_name(), "2011-05-04-12-30-05-250");
    s.set_path("other");
    // Changing the path leaves the file name as it was, since the name does not depend on the
    // path.
    EXPECT_EQ(s.file_name(), "2011-05-04-12-30-05-250");
    s.item2 = Timestamp(1425283507, 999999);
    // 999999 microseconds give 999, so the millisecond field is truncated, not rounded.
    EXPECT_EQ(s.file_name(), "2015-03-02-08-05-07-999");
}

}  // namespace

}  // namespace tvx_gps_test
