/*
 * Tests a single vehicle photo and a set of photos. The payload is written field by field: the
 * time as two 32-bit words, and each string or image as a 32-bit length followed by its bytes,
 * padded to four bytes. Reading the payload back through the object reader, a round trip, clone()
 * and a packed object must each give an equal object. File names come from the time. Equality
 * compares only the name, format and data of the photos. The current-photo index must stay within
 * bounds, demarshalling appends to the photos already held, and counts or image lengths above the
 * limit are refused.
 */
#include <gtest/gtest.h>

#include <memory>

#include "support/payload_fixture.h"
#include "support/thrown.h"
#include "tvx/objects/tvx_packed_object.h"
#include "tvx/vehicles/tvx_vehicle_photo.h"

namespace tvx_vehicle_photo_test {

namespace {

using fixture::Builder;
using fixture::Bytes;

// The 250000 microseconds show as the 250 milliseconds in the file names below.
const Timestamp shot(1425283507, 250000);  // 2015-03-02 08:05:07.250
// Five bytes with a zero inside; the explicit length keeps the bytes after the zero, so the data
// must travel by its length.
const std::string jpeg("\xFF\xD8\0\x01\xFF", 5);

TEST(VehiclePhoto, PayloadAndFileName)
{
    const TVX_Vehicle_Photo p(shot, "1", "jpg", jpeg);
    // Each string takes 4 bytes of length, its characters and padding to 4 bytes: "1" takes 4+1+3
    // = 8 bytes and "jpg" 4+3+1 = 8, so the image starts at 24 and the payload ends at 24+4+5 =
    // 33.
    Bytes expected = Builder()
                         .i32(1425283507).i32(250000)  // 0
                         .u32(1).chars("1").pad(3)     // 8
                         .u32(3).chars("jpg").pad(1)   // 16
                         .u32(5).chars(jpeg)           // 24
                         .bytes();
    // 13 to 15 follow the "1" (8+4+1 = 13) and 23 follows "jpg" (16+4+3 = 23): these are the pad
    // bytes.
    fixture::expect_bytes(fixture::payload_of(p), expected, {13, 14, 15, 23});

    // Reads the framed bytes back by class name, as version 50.
    auto r = fixture::read_as<TVX_Vehicle_Photo>("vehiclephoto", fixture::framed(expected), 50);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->time(), shot);
    EXPECT_EQ(r->photo_name(), "1");
    EXPECT_EQ(r->format(), "jpg");
    EXPECT_EQ(r->data(), jpeg);

    TVX_Vehicle_Photo named(p);
    named.set_path("site/photos/x.vehiclephoto");
    // The name comes from the time (the 250000 microseconds give the 250) and the class suffix;
    // the "x" of the path takes no part.
    EXPECT_EQ(named.file_name(), "2015-03-02-08-05-07-250.vehiclephoto");
    EXPECT_EQ(named.timestamp(), shot);
    // A photo made by the default constructor is stamped with the current time.
    EXPECT_NEAR(TVX_Vehicle_Photo().time().to_double(), Timestamp::now().to_double(), 1.0);
}

TEST(VehiclePhoto, EqualityIgnoresTheTime)
{
    const TVX_Vehicle_Photo a(shot, "1", "jpg", jpeg);
    // Only the time differs, and the photos still compare equal.
    EXPECT_TRUE(a == TVX_Vehicle_Photo(Timestamp(0, 0), "1", "jpg", jpeg));
    EXPECT_FALSE(a == TVX_Vehicle_Photo(shot, "2", "jpg", jpeg));
    EXPECT_FALSE(a == TVX_Vehicle_Photo(shot, "1", "png", jpeg));
    // The data differs only by one extra zero byte at the end.
    EXPECT_FALSE(a == TVX_Vehicle_Photo(shot, "1", "jpg", jpeg + '\0'));
}

TEST(VehiclePhotos, CurrentPhoto)
{
    TVX_Vehicle_Photos set(shot, 20.0f);
    EXPECT_EQ(set.count(), 0u);
    EXPECT_EQ(set.current(), 0u);
    // An empty set has no index 0 to select, although current() reports 0.
    EXPECT_EQ(thrown_text<std::invalid_argument>([&] { set.set_current(0); }), "Out of bounds");
    for (const char* n : {"1", "2", "3"})
        set.add(TVX_Vehicle_Photo(shot, n, "jpg", n), true);
    EXPECT_EQ(set.current(), 2u);
    // The argument is a signed int, so negative values down to INT_MIN are refused too, and a
    // refusal leaves the current index as it was.
    for (int bad : {3, -1, -2147483647 - 1})
        EXPECT_EQ(thrown_text<std::invalid_argument>([&] { set.set_current(bad); }),
                  "Out of bounds")
            << bad;
    EXPECT_EQ(set.current(), 2u);
    set.set_current(0);
    EXPECT_EQ(set.current(), 0u);
    // add(..., false) appends the photo without moving the current index.
    set.add(TVX_Vehicle_Photo(shot, "4", "jpg", "4"), false);
    EXPECT_EQ(set.current(), 0u);
    EXPECT_EQ(set[3].photo_name(), "4");
}

// Two photos, each with its own time, the second current; its image is empty, so it ends on a zero
// length.
TVX_Vehicle_Photos sample_set()
{
    TVX_Vehicle_Photos set(shot, 22.5f);
    set.add(TVX_Vehicle_Photo(Timestamp(1425283507, 300000), "1", "jpg", "ab"), false);
    set.add(TVX_Vehicle_Photo(Timestamp(1425283508, 0), "2", "jpg", ""), true);
    return set;
}

TEST(VehiclePhotos, PayloadFramesEachPhoto)
{
    // Each photo is a 32-bit byte length followed by its own payload. The first photo is 8+8+8+4+2
    // = 30 bytes and is padded from 54 to 56; the second is 28 bytes and ends at 60+28 = 88.
    const Bytes expected = Builder()
                               .i32(1425283507).i32(250000)  // 0  time
                               .f32(22.5f).u32(1)            // 8  speed, current
                               .u32(2)                       // 16 count
                               .u32(30)                      // 20 first photo
                               .i32(1425283507).i32(300000).u32(1).chars("1").pad(3)
                               .u32(3).chars("jpg").pad(1).u32(2).chars("ab")
                               .pad(2).u32(28)               // 56 second photo
                               .i32(1425283508).i32(0).u32(1).chars("2").pad(3)
                               .u32(3).chars("jpg").pad(1).u32(0)
                               .bytes();
    ASSERT_EQ(expected.size(), 88u);
    // The pad bytes: 37 to 39 after "1", 47 after "jpg", 54 and 55 between the photos, and 73 to
    // 75 and 83 in the second photo.
    fixture::expect_bytes(fixture::payload_of(sample_set()), expected,
                          {37, 38, 39, 47, 54, 55, 73, 74, 75, 83});

    auto r = fixture::read_as<TVX_Vehicle_Photos>("vehiclephotos", fixture::framed(expected), 50);
    ASSERT_TRUE(r);
    EXPECT_TRUE(*r == sample_set());
    EXPECT_EQ(r->time(), shot);
    EXPECT_EQ(r->speed(), 22.5f);
    EXPECT_EQ(r->current(), 1u);
    // A photo keeps its own time, not the time of the set.
    EXPECT_EQ((*r)[0].time(), Timestamp(1425283507, 300000));
}

TEST(VehiclePhotos, RoundTripCopiesEqualityAndFileName)
{
    const TVX_Vehicle_Photos set = sample_set();
    auto r = fixture::round_trip(set);
    ASSERT_TRUE(r);
    EXPECT_TRUE(*r == set);
    EXPECT_EQ(r->speed(), set.speed());
    EXPECT_EQ(r->current(), set.current());

    // Time and speed differ from the sample, yet the sets compare equal: equality looks at the
    // photos.
    TVX_Vehicle_Photos faster(Timestamp(0, 0), 99.0f);
    for (ACE_CDR::ULong i = 0; i < set.count(); ++i)
        faster.add(set[i], false);
    EXPECT_TRUE(faster == set);
    faster.add(set[0], false);
    EXPECT_FALSE(faster == set);

    std::unique_ptr<TVX_Object> c(set.clone());
    // A dynamic_cast to a reference throws std::bad_cast on a wrong type, which fails the test.
    const auto& copy = dynamic_cast<const TVX_Vehicle_Photos&>(*c);
    EXPECT_TRUE(copy == set);
    EXPECT_EQ(copy.time(), set.time());
    EXPECT_EQ(copy.current(), 1u);

    // Like a single photo, the set takes its file name from its own time.
    EXPECT_EQ(set.file_name(), "2015-03-02-08-05-07-250.vehiclephotos");
    const TVX_Vehicle_Photos fresh;
    EXPECT_NEAR(fresh.time().to_double(), Timestamp::now().to_double(), 1.0);
    EXPECT_EQ(fresh.speed(), 0.0f);
}

TEST(VehiclePhotos, ConstructedFromItsPackedForm)
{
    TVX_Vehicle_Photos set = sample_set();
    set.set_path("site/live/photos/2015-03-02-08-05-07-250.vehiclephotos");
    const TVX_Packed_Object packed(set, true);
    EXPECT_EQ(packed.file_name(), "2015-03-02-08-05-07-250.vehiclephotos");
    // Built straight from the packed form, with the current index and the name kept.
    const TVX_Vehicle_Photos r(packed);
    EXPECT_TRUE(r == set);
    EXPECT_EQ(r.current(), 1u);
    EXPECT_EQ(r.name(), set.name());
}

TEST(VehiclePhotos, DemarshalAppendsToThePhotosHeld)
{
    TVX_OutputCDR out;
    sample_set().marshal(out);
    TVX_Vehicle_Photos held;
    held.add(TVX_Vehicle_Photo(shot, "0", "jpg", "z"), false);
    TVX_InputCDR in(out);
    // demarshal adds to the photo already held instead of clearing it, so 1 + 2 photos gives 3.
    held.demarshal(in, 50, false);
    ASSERT_EQ(held.count(), 3u);
    EXPECT_EQ(held[0].photo_name(), "0");
    EXPECT_EQ(held[2].photo_name(), "2");
}

TEST(VehiclePhotos, DamagedCountsAreRefused)
{
    // The fields are time, speed, current and then the count; 16777217 is one more than the count
    // the next case accepts, so the limit lies between the two.
    const Bytes over_limit = Builder().i32(0).i32(0).f32(0).u32(0).u32(16777217u).bytes();
    TVX_Vehicle_Photos a;
    TVX_InputCDR in_a = fixture::input_of(over_limit);
    EXPECT_EQ(thrown_text<std::runtime_error>([&] { a.demarshal(in_a, 50, false); }),
              "Demarshalled length exceeds limit");
    // The refusal comes before any photo is added.
    EXPECT_EQ(a.count(), 0u);

    // a count within the limit but beyond the stream reads what is there
    const Bytes short_stream = Builder().i32(0).i32(0).f32(0).u32(0).u32(16777216u).bytes();
    TVX_Vehicle_Photos b;
    TVX_InputCDR in_b = fixture::input_of(short_stream);
    // A count at the limit with no data behind it throws nothing: the stream's good bit drops and
    // at most one partly read photo is kept.
    b.demarshal(in_b, 50, false);
    EXPECT_FALSE(in_b.good_bit());
    EXPECT_LE(b.count(), 1u);

    // an image above the string limit
    const Bytes big_image = Builder().i32(0).i32(0).u32(0).u32(0).u32(16777217u).bytes();
    TVX_Vehicle_Photo p;
    TVX_InputCDR in_p = fixture::input_of(big_image);
    EXPECT_EQ(thrown_text<std::runtime_error>([&] { p.demarshal(in_p, 50, false); }),
              "Demarshalled length exceeds limit");
}

}  // namespace

}  // namespace tvx_vehicle_photo_test
