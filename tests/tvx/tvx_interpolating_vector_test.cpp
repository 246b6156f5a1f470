/*
 * Tests TVX_Interpolating_Vector, a table of ordinates laid over either a regular grid (step and
 * start) or explicit abscissas, evaluated by linear (type 0) or spline (type 1) interpolation. The
 * first group checks evaluation inside and outside the range, error texts, trapezoid integrals and
 * scaling, resampling, point pairs, and that copies keep their own interpolator. The CDR group
 * writes payloads by hand for several format versions and reads them back, either with demarshal
 * or through the object factory. It checks which fields each version carries, a byte-exact
 * fixture, and that abscissas whose count disagrees with the ordinates are rebuilt as the grid.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>

#include "support/payload_fixture.h"
#include "support/thrown.h"
#include "tvx/signals/tvx_interpolating_vector.h"
#include "tvx/objects/tvx_marshal_demarshal.h"
#include "tvx/objects/tvx_object_factory.h"

namespace tvx_interpolating_vector_test {

namespace {

using IV = TVX_Interpolating_Vector;
// Passed wherever the tests expect the integral over every sample, e.g. 9 for {2,4,8} at step 1.
const Intrvl<float> whole(0.0f, 0.0f);

TEST(InterpolatingVector, ValuesInsideAndOutsideTheRange)
{
    // Ordinates, step, start: the abscissas are start + i*step.
    IV v({2, 4, 8}, 1.0f, 10.0f);
    EXPECT_EQ(v.abscissas(), (std::vector<float>{10, 11, 12}));
    struct Case {
        float x;
        bool extrapolate, hold;
        float expected;
    };
    // Traced: 10.5 lies halfway between 2 and 4, giving 3. At 9 with no extrapolation the result
    // is 0. Linear extrapolation along slope 2 gives 2-2=0, and holding gives the first ordinate,
    // 2. At 14 the last slope 4 gives 8+4*2=16, and holding gives 8. Hold without extrapolate
    // still gives 0.
    const Case cases[] = {{10.5f, false, false, 3.0f}, {12.0f, false, false, 8.0f},
                          {9.0f, false, false, 0.0f},  {9.0f, true, false, 0.0f},
                          {9.0f, true, true, 2.0f},    {14.0f, true, false, 16.0f},
                          {14.0f, true, true, 8.0f},   {13.0f, false, true, 0.0f}};
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(v.y(c.x, c.extrapolate, c.hold), c.expected)
            << c.x << " " << c.extrapolate << c.hold;
}

TEST(InterpolatingVector, OneSampleExtrapolatesWithItsOrdinate)
{
    // Both linear and spline types return the only ordinate on either side when extrapolating.
    for (int32_t type : {0, 1}) {
        IV v(std::vector<float>{5.0f}, std::vector<float>{7.0f}, type);
        EXPECT_EQ(v.y(4.0f, true, false), 7.0f);
        EXPECT_EQ(v.y(6.0f, true, false), 7.0f);
    }
    IV spline(std::vector<float>{5.0f}, std::vector<float>{7.0f}, 1);
    EXPECT_THROW(spline.y(5.0f), std::runtime_error);  // refused when built
}

TEST(InterpolatingVector, Errors)
{
    // A default-built vector has no samples, so evaluation throws with the method name as its
    // text.
    IV empty;
    EXPECT_EQ(thrown_text<std::range_error>([&] { empty.y(0.0f); }), "TVX_Interpolating_Vector::y()");
    IV zero_step({1, 2}, 0.0f, 0.0f);
    EXPECT_EQ(thrown_text<std::range_error>([&] { zero_step.y(0.0f); }),
              "TVX_Interpolating_Vector::y()");
    // Type 7 is neither linear nor spline, so interpolating inside the range throws.
    IV other_type(std::vector<float>{0, 1}, std::vector<float>{1, 2}, 7);
    EXPECT_EQ(thrown_text<std::range_error>([&] { other_type.y(0.5f); }),
              "TVX_Interpolating_Vector::y()");
    // Extrapolate plus hold returns the last ordinate without needing the interpolator.
    EXPECT_EQ(other_type.y(5.0f, true, true), 2.0f);
}

TEST(InterpolatingVector, IntegralAndScaling)
{
    IV v({2, 4, 8}, 1.0f, 10.0f);
    // Trapezoids (2+4)/2 + (4+8)/2 = 3 + 6 = 9.
    EXPECT_FLOAT_EQ(v.integral(false, whole), 9.0f);
    IV neg({-2, -4, -8}, 1.0f, 10.0f);
    // The first flag makes the all-negative table integrate to +9, while false keeps the sign.
    EXPECT_FLOAT_EQ(neg.integral(true, whole), 9.0f);
    EXPECT_FLOAT_EQ(neg.integral(false, whole), -9.0f);
    // A single sample spans no interval, so its integral is 0.
    EXPECT_EQ(IV({3}, 1.0f, 0.0f).integral(false, whole), 0.0f);

    // Returns the old integral, 9, and multiplies the data by 18/9 = 2.
    EXPECT_FLOAT_EQ(v.scale_integral(18.0f, false, whole), 9.0f);
    EXPECT_EQ(v.data(), (std::vector<float>{4, 8, 16}));

    IV flat({1, -1}, 1.0f, 0.0f);
    // The integral of {1,-1} is 0, so no factor reaches the target; the data must stay untouched.
    EXPECT_EQ(thrown_text<std::range_error>([&] { flat.scale_integral(1.0f, false, whole); }),
              "TVX_Interpolating_Vector::scale_integral()");
    EXPECT_EQ(flat.data(), (std::vector<float>{1, -1}));

    // Limited to an interval: from the bracket of l up to, not including,
    // the bracket of r.
    IV ramp({0, 1, 2, 3, 4, 5}, 1.0f, 0.0f);
    // Expected value is the trapezoids over [1,2] and [2,3] on the ramp, 1.5 and 2.5.
    EXPECT_FLOAT_EQ(ramp.integral(false, Intrvl<float>(1.5f, 4.5f)), 1.5f + 2.5f);
}

TEST(InterpolatingVector, ResampleAndPairs)
{
    IV v(std::vector<float>{0, 1, 4}, std::vector<float>{0, 2, 8}, 0);
    // Five points over [0,4] give step 1; the point at 2 lies on the (1,2)-(4,8) segment, slope 2,
    // so 2+2*1 = 4.
    v.resample(5);
    EXPECT_EQ(v.abscissas(), (std::vector<float>{0, 1, 2, 3, 4}));
    EXPECT_EQ(v.step(), 1.0f);
    EXPECT_EQ(v.data().front(), 0.0f);
    EXPECT_EQ(v.data().back(), 8.0f);
    EXPECT_FLOAT_EQ(v.data()[2], 4.0f);
    // One point cannot span the range, so the call throws.
    EXPECT_EQ(thrown_text<std::range_error>([&] { v.resample(1); }),
              "TVX_Interpolating_Vector::resample()");

    // Squares 0..100 on the grid 0..10.
    std::vector<float> ys(11);
    for (int i = 0; i <= 10; ++i)
        ys[i] = static_cast<float>(i * i);
    IV sq(ys, 1.0f, 0.0f);
    const auto pairs = sq.xy_pairs(1.0f);
    ASSERT_EQ(pairs.size(), 10u);
    EXPECT_EQ(pairs.front(), std::make_pair(0.0f, 0.0f));
    EXPECT_EQ(pairs[8], std::make_pair(8.0f, 64.0f));
    EXPECT_EQ(pairs.back(), std::make_pair(10.0f, 0.0f));
    // A zero argument keeps all 11 samples.
    EXPECT_EQ(sq.xy_pairs(0.0f).size(), 11u);
    // A negative value, a tiny positive value and NaN are each rejected.
    for (float bad : {-1.0f, 1e-30f, std::nanf("")})
        EXPECT_EQ(thrown_text<std::invalid_argument>([&] { sq.xy_pairs(bad); }),
                  "TVX_Interpolating_Vector::xy_pairs()")
            << bad;
}

TEST(InterpolatingVector, CopiesDoNotShareTheInterpolator)
{
    IV v({1, 3}, 1.0f, 0.0f);
    EXPECT_FLOAT_EQ(v.y(0.5f), 2.0f);
    // The copy must rebuild its interpolator; sharing it would make c follow v's scaling below.
    IV c(v);
    v.scale(2.0f);
    EXPECT_FLOAT_EQ(v.y(0.5f), 4.0f);
    EXPECT_FLOAT_EQ(c.y(0.5f), 2.0f);
    c = v;
    // Assignment takes the scaled data and evaluates with it.
    EXPECT_FLOAT_EQ(c.y(0.5f), 4.0f);
}

// Payload: step, start, y, x, type, yp1, ypn.
void put_payload(ACE_OutputCDR& out, unsigned version)
{
    // Field order must match the reader's: step, start, ordinates, then the version-gated fields.
    marshal(out, 2.0f);
    marshal(out, 100.0f);
    marshal(out, std::vector<float>{1, 5, 3});
    if (version >= 18) {
        marshal(out, std::vector<float>{0, 30, 50});
        // Versions 18 to 23 store type 0, and version 24 and later store the spline type.
        marshal(out, version >= 24 ? 1u : 0u);
    }
    if (version >= 24) {
        // Zero end slopes for the clamped spline.
        marshal(out, 0.0f);
        marshal(out, 0.0f);
    }
}

TEST(InterpolatingVectorCdr, EveryVersionGate)
{
    struct Case {
        unsigned version;
        std::vector<float> x;
        int32_t type;
    };
    // Version 17 carries no abscissas, so they come from start 100 and step 2.
    const Case cases[] = {
        {17, {100, 102, 104}, 0},  // no abscissas stored: the grid
        {20, {0, 30, 50}, 0},      // a type-0 vector keeps its stored abscissas
        {50, {0, 30, 50}, 1},
    };
    for (const Case& c : cases) {
        TVX_OutputCDR out;
        put_payload(out, c.version);
        TVX_InputCDR in(out);
        IV v;
        v.demarshal(in, c.version, false);
        EXPECT_TRUE(in.good_bit());
        // Zero bytes left shows that the reader consumed exactly the fields its version gates
        // allow.
        EXPECT_EQ(in.length(), 0u) << c.version;
        EXPECT_EQ(v.abscissas(), c.x) << c.version;
        EXPECT_EQ(v.interp_type(), c.type) << c.version;
        EXPECT_EQ(v.step(), 2.0f);
        EXPECT_EQ(v.start(), 100.0f);
        if (c.version < 24) {
            // Natural ends: y at a knot is the knot's ordinate either way.
            EXPECT_FLOAT_EQ(v.y(c.x[1]), 5.0f);
        } else {
            // A clamped spline with zero end slopes is flat at the ends.
            const float h = 1e-3f;
            // A forward difference at the first knot approximates the end slope.
            EXPECT_NEAR((v.y(h) - v.y(0.0f)) / h, 0.0f, 0.05f);
        }
    }
}

// step, start, y, x, type, yp1, ypn; floats by their bit patterns.
TEST(InterpolatingVectorCdr, PayloadMatchesAHandWrittenFixture)
{
    const fixture::Bytes expected = fixture::Builder()
                                        .u32(0x3F800000)  // step 1
                                        .u32(0x00000000)  // start: the first abscissa, 0
                                        .u32(3)
                                        .u32(0x3F800000)  // y 1
                                        .u32(0x40A00000)  //   5
                                        .u32(0x40400000)  //   3
                                        .u32(3)
                                        .u32(0x00000000)  // x 0
                                        .u32(0x41F00000)  //   30
                                        .u32(0x42480000)  //   50
                                        .u32(1)           // spline
                                        .u32(0x3F000000)  // yp1 0.5
                                        .u32(0xBF800000)  // ypn -1
                                        .bytes();
    // Passing two end slopes yields a spline, which the fixture stores as type 1.
    const IV v(std::vector<float>{0, 30, 50}, std::vector<float>{1, 5, 3}, 0.5f, -1.0f);
    fixture::expect_bytes(fixture::payload_of(v), expected);

    // Reads through the factory by name, with the frame added and version 50.
    auto back = fixture::read_as<IV>("interpolating_vector", fixture::framed(expected), 50);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->abscissas(), (std::vector<float>{0, 30, 50}));
    EXPECT_EQ(back->data(), (std::vector<float>{1, 5, 3}));
    EXPECT_EQ(back->interp_type(), 1);
    // The clamped ends are used: the slope at either end is the stored one.
    const float h = 1.0f / 64.0f;
    EXPECT_NEAR((back->y(h) - back->y(0.0f)) / h, 0.5f, 0.01f);
    EXPECT_NEAR((back->y(50.0f) - back->y(50.0f - h)) / h, -1.0f, 0.01f);
}

TEST(InterpolatingVectorCdr, AbscissasNotMatchingTheOrdinatesAreRebuiltAsTheGrid)
{
    // Three ordinates, two abscissas: a damaged or foreign payload, which must
    // not leave an interpolator reading past the abscissas.
    const fixture::Bytes payload = fixture::Builder()
                                       .u32(0x40000000)  // step 2
                                       .u32(0x42C80000)  // start 100
                                       .u32(3)
                                       .u32(0x3F800000)
                                       .u32(0x40A00000)
                                       .u32(0x40400000)
                                       .u32(2)
                                       .u32(0x00000000)
                                       .u32(0x41F00000)
                                       .u32(0)           // linear
                                       .u32(0x7F800000)  // natural ends
                                       .u32(0x7F800000)
                                       .bytes();
    // The two stored abscissas are dropped, and start 100 with step 2 rebuilds them.
    auto v = fixture::read_as<IV>("interpolating_vector", fixture::framed(payload), 50);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->abscissas(), (std::vector<float>{100, 102, 104}));
    // 103 is midway between 5 at 102 and 3 at 104, giving 4.
    EXPECT_FLOAT_EQ(v->y(103.0f), 4.0f);
    // Extrapolating the last slope, -1 per unit, from 3 at 104 gives 2 at 105.
    EXPECT_FLOAT_EQ(v->y(105.0f, true, false), 2.0f);
}

TEST(InterpolatingVectorCdr, DateKeyedTimeFactorsSurviveATransfer)
{
    // A type-0 table over explicit (date) abscissas is evaluated at the same
    // place after a packed round trip.
    const std::vector<float> days = {14610.0f, 14700.0f, 14975.0f};
    IV v(days, std::vector<float>{1.0f, 1.2f, 0.9f}, 0);
    TVX_OutputCDR out;
    v.marshal_framed(out);
    TVX_InputCDR in(out);
    // The factory result is held by unique_ptr, and the cast below relies on this name producing
    // an IV.
    std::unique_ptr<TVX_Object> o(tvx_object::factory("interpolating_vector"));
    o->demarshal_framed(in, 50u, false);
    auto* r = static_cast<IV*>(o.get());
    EXPECT_EQ(r->abscissas(), days);
    EXPECT_FLOAT_EQ(r->y(14700.0f), 1.2f);
    // 14655 falls between the first two dates, so it is compared with the value before transfer
    // rather than a constant.
    EXPECT_FLOAT_EQ(r->y(14655.0f), v.y(14655.0f));
}

}  // namespace

}  // namespace tvx_interpolating_vector_test
