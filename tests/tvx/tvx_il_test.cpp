/*
 * Checks TVX_IL, the influence line. It covers the default unit-area triangle sampled on a step
 * grid and the layouts it refuses, then file names and labels. Next come the knot model laid out
 * by knot_parameters and evaluated by apply_parameters, then reset, normalise, resampling and
 * cloning. Last is the CDR payload as senders of each version wrote it. knot_parameters must run
 * before apply_parameters, which accepts exactly one value per parameter returned and leaves the
 * line unchanged when it refuses. The payload helpers build byte images item by item with the
 * version gates the reader must honour.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/payload_fixture.h"
#include "support/thrown.h"
#include "tvx/vehicles/tvx_il.h"
#include "tvx/objects/tvx_object_factory.h"
#include "utils/convert.h"
#include "vehicle_fixtures.h"

namespace tvx_il_test {

namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
const float nan_value = std::numeric_limits<float>::quiet_NaN();
// An interval with equal ends; passed to integral() it covers the whole line, which is why the
// unit triangle integrates to 1 with it.
const Intrvl<float> whole(0.0f, 0.0f);
// These are the exact messages the refusing methods throw, compared by thrown_text.
const std::string knot_error = "TVX_IL::knot_parameters()";
const std::string apply_error = "TVX_IL::apply_parameters()";
const std::string default_error = "TVX_IL::generate_default_il()";

using Point = TVX_IL::Point;

// The influence-line core's constructor with step 0.01 and natural ends.
TVX_IL line(float lb, std::set<float> left, float peak, std::set<float> right, float rb,
            float support_width = 0.5f, uint32_t flags = 1)
{
    // Passes step 0.01 and infinite derivatives at both ends.
    return TVX_IL(lb, left, peak, right, rb, 0.01f, support_width, flags, 1, inf, inf);
}

// The unit-area triangle over [lb, rb] with its apex at `apex`.
float triangle(float x, float lb, float apex, float rb)
{
    // Height 2 / (rb - lb) gives area one half base times height = 1. With lb -1 and rb 1 the apex
    // is 1.
    const double height = 2.0 / (static_cast<double>(rb) - lb);
    if (x <= apex)
        return static_cast<float>(height * (x - lb) / (apex - lb));
    return static_cast<float>(height * (rb - x) / (rb - apex));
}

void expect_points(const std::vector<Point>& got, const std::vector<Point>& expected,
                   float tolerance = 1e-5f)
{
    // An ASSERT inside a void helper returns only from the helper; the calling test goes on.
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i].first, expected[i].first, tolerance) << "point " << i;
        EXPECT_NEAR(got[i].second, expected[i].second, tolerance) << "point " << i;
    }
}

// A Parameter pairs a starting value with a side: -1 left of the peak, 0 at the peak, 1 right of
// it, as the knot tests below show.
std::vector<float> values_of(const std::vector<TVX_IL::Parameter>& parameters)
{
    std::vector<float> v;
    for (const auto& p : parameters)
        v.push_back(p.first);
    return v;
}

std::vector<int32_t> sides_of(const std::vector<TVX_IL::Parameter>& parameters)
{
    std::vector<int32_t> v;
    for (const auto& p : parameters)
        v.push_back(p.second);
    return v;
}

// --- default shape -----------------------------------------------------------

TEST(ILDefaultShape, UnitTriangle)
{
    TVX_IL il;
    const auto& o = il.ordinates();
    // Default line: 201 samples from -1 to 1 at step 0.01, zero at both ends, apex 1, area 1.
    ASSERT_EQ(o.data().size(), 201u);
    EXPECT_FLOAT_EQ(o.first_x(), -1.0f);
    EXPECT_NEAR(o.last_x(), 1.0f, 1e-6f);
    EXPECT_EQ(o.data().front(), 0.0f);
    EXPECT_EQ(o.data().back(), 0.0f);
    EXPECT_NEAR(il.value_at(0.0f), 1.0f, 1e-5f);
    EXPECT_NEAR(il.value_at(0.5f), 0.5f, 1e-5f);
    EXPECT_NEAR(il.integral(false, whole), 1.0f, 1e-5f);
    // Outside the boundaries value_at returns 0 rather than extrapolating, even just past an end.
    for (const float outside : {-1.5f, -1.0001f, 1.0001f, 7.0f})
        EXPECT_EQ(il.value_at(outside), 0.0f) << outside;

    EXPECT_EQ(il.left_boundary(), -1.0f);
    EXPECT_EQ(il.right_boundary(), 1.0f);
    EXPECT_EQ(il.peak_position(), 0.0f);
    EXPECT_EQ(il.step(), 0.01f);
    EXPECT_EQ(il.support_width(), 0.5f);
    EXPECT_EQ(il.flags(), 1u);
    EXPECT_EQ(il.interp_method(), 0u);
    EXPECT_EQ(il.n_parameters(), 0u);
    EXPECT_EQ(il.interval(), 0u);
    EXPECT_EQ(il.lane(), -1);
    // With no supports the peak half span is half of the width 2.
    EXPECT_EQ(il.peak_half_span(), 1.0f);
    EXPECT_EQ(il.left_derivative(), inf);
    EXPECT_EQ(il.right_derivative(), inf);
    EXPECT_TRUE(il.left_supports().empty() && il.right_supports().empty());
    EXPECT_TRUE(il.vehicles().empty() && il.position_knots().empty());
    EXPECT_TRUE(il.ordinate_knots().empty() && il.model_points().empty());
    EXPECT_TRUE(il.opt_points().empty());
}

TEST(ILDefaultShape, BoundariesApexAndRounding)
{
    struct Case {
        const char* what;
        float lb, peak, rb;
        size_t samples;
        float apex;
        int first_step;  // the left boundary in steps, rounded
    };
    // Each sample count here equals round(rb / step) - round(lb / step) + 1. For example -0.994
    // rounds to -99 steps and 1 to 100, giving 200. Boundaries of one sign place the apex midway
    // and ignore the peak; opposite signs put it at the peak.
    const Case cases[] = {
        {"boundaries of one sign: apex midway", 0.0f, 3.0f, 10.0f, 1001, 5.0f, 0},
        {"boundaries of opposite signs: apex at the peak", -1.0f, 0.5f, 1.0f, 201, 0.5f, -100},
        {"left end rounded to -99 steps", -0.994f, 0.0f, 1.0f, 200, 0.0f, -99},
        {"right end rounded up", -1.0f, 0.0f, 0.996f, 201, 0.0f, -100},
        {"negative boundaries", -3.0f, 0.0f, -1.0f, 201, -2.0f, -300},
        {"one step wide", 2.0f, 0.0f, 2.01f, 2, 2.005f, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TVX_IL il = line(c.lb, {}, c.peak, {}, c.rb);
        const auto& o = il.ordinates();
        ASSERT_EQ(o.data().size(), c.samples);
        EXPECT_EQ(o.first_x(), c.lb);
        EXPECT_EQ(o.step(), 0.01f);
        EXPECT_EQ(o.data().front(), 0.0f);
        EXPECT_EQ(o.data().back(), 0.0f);
        // Inner value k is the triangle's at the (first_step + k)-th multiple
        // of the step, whatever abscissa it is stored at.
        for (size_t k = 1; k + 1 < o.data().size(); ++k) {
            EXPECT_NEAR(o.abscissas()[k], c.lb + k * 0.01f, 1e-5f) << k;
            EXPECT_NEAR(o.data()[k], triangle((c.first_step + static_cast<int>(k)) * 0.01f, c.lb,
                                              c.apex, c.rb),
                        2e-5f)
                << k;
        }
        // The two-sample line is zero at both ends, so its integral would be 0; only longer lines
        // are held to area 1.
        if (c.samples > 10) {
            EXPECT_NEAR(il.integral(false, whole), 1.0f, 1e-3f);
        }
    }
    // A left boundary off the step grid: the values of the triangle at
    // -0.99, -0.98, ... stored from -0.994 on (worked out by hand).
    {
        // The abscissas start at -0.994 while the values are taken at the rounded grid points, so
        // each value is stored 0.004 to the left of where it was computed.
        TVX_IL off = line(-0.994f, {}, 0.0f, {}, 1.0f);
        const auto& o = off.ordinates();
        EXPECT_NEAR(o.abscissas()[1], -0.984f, 1e-6f);
        EXPECT_NEAR(o.data()[1], 0.0141270f, 1e-6f);  // 2 / 1.994 * 0.014 / 0.994
        EXPECT_NEAR(o.abscissas()[99], -0.004f, 1e-5f);
        EXPECT_NEAR(o.data()[99], 1.0030090f, 1e-6f);  // the apex: 2 / 1.994
        EXPECT_NEAR(off.value_at(-0.004f), 1.0030090f, 1e-5f);
    }
    // The kmweigh form: boundaries 0 and 10 whatever the peak.
    TVX_IL weigh(0.0f, 10.0f, 0.01f, 1, 0);
    EXPECT_EQ(weigh.right_boundary(), 10.0f);
    EXPECT_NEAR(weigh.value_at(5.0f), 0.2f, 1e-6f);
    EXPECT_EQ(weigh.support_width(), 0.5f);
    EXPECT_EQ(weigh.left_derivative(), inf);
}

TEST(ILDefaultShape, RefusedLayouts)
{
    struct Case {
        const char* what;
        float lb, peak, rb, step;
        std::string error;
    };
    // Degenerate boundaries or steps are refused by generate_default_il. So is -10 to 10 at step
    // 1e-6, about 2e7 samples. A peak on or beyond a boundary passes those checks and is refused
    // by the interpolation instead.
    const Case cases[] = {
        {"equal boundaries", 1.0f, 0.0f, 1.0f, 0.01f, default_error},
        {"boundaries reversed", 2.0f, 0.0f, 1.0f, 0.01f, default_error},
        {"left boundary NaN", nan_value, 0.0f, 1.0f, 0.01f, default_error},
        {"right boundary infinite", -1.0f, 0.0f, inf, 0.01f, default_error},
        {"step 0", -1.0f, 0.0f, 1.0f, 0.0f, default_error},
        {"negative step", -1.0f, 0.0f, 1.0f, -0.01f, default_error},
        {"step NaN", -1.0f, 0.0f, 1.0f, nan_value, default_error},
        {"more samples than a stored line holds", -10.0f, 0.0f, 10.0f, 1e-6f, default_error},
        {"peak on the right boundary", -1.0f, 1.0f, 1.0f, 0.01f, "vu::irregular_interpolation()"},
        {"peak beyond the left boundary", -1.0f, -2.0f, 1.0f, 0.01f,
         "vu::irregular_interpolation()"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(thrown_text<std::invalid_argument>([&] {
                      TVX_IL(c.lb, {}, c.peak, {}, c.rb, c.step, 0.5f, 1, 0, inf, inf);
                  }),
                  c.error)
            << c.what;
    // The five-argument form refuses reversed boundaries with the same message.
    EXPECT_EQ(thrown_text<std::invalid_argument>([] { TVX_IL(1.0f, -1.0f, 0.01f, 1, 0); }),
              default_error);
}

// --- names and labels --------------------------------------------------------

TEST(ILNames, FileNamesAndLabels)
{
    const Timestamp when(1614834367, 89000);  // 2021-03-04 05:06:07.089
    struct Case {
        const char* what;
        std::function<std::unique_ptr<TVX_IL>()> make;
        std::string file_name;
    };
    // Sets the timestamp, interval and lane, then hands the new line to a unique_ptr.
    const auto at = [&](TVX_IL* il, uint32_t interval, int32_t lane) {
        il->set_timestamp(when);
        il->set_interval(interval);
        il->set_lane(lane);
        return std::unique_ptr<TVX_IL>(il);
    };
    // Names are timestamp_(interval + 1)_(lane + 1) plus the class's extension. Lane -1 becomes 0
    // and interval 0 becomes 1. The largest lane and interval show the addition does not wrap, and
    // reset zeroes the timestamp. After reset a path gives its last component. set_file_name keeps
    // everything before the last dot and puts on the class's own extension.
    const Case cases[] = {
        {"fresh", [&] { return at(new TVX_IL, 0, -1); }, "2021-03-04-05-06-07-089_1_0.il"},
        {"interval and lane", [&] { return at(new TVX_IL, 2, 3); }, "2021-03-04-05-06-07-089_3_4.il"},
        {"retired class", [&] { return at(new TVX_IL_M1, 0, 0); },
         "2021-03-04-05-06-07-089_1_1.m1il"},
        {"largest lane", [&] { return at(new TVX_IL, 0, 2147483647); },
         "2021-03-04-05-06-07-089_1_2147483648.il"},
        {"largest interval", [&] { return at(new TVX_IL, 4294967295u, -1); },
         "2021-03-04-05-06-07-089_4294967296_0.il"},
        {"reset: the root's name",
         [&] {
             auto il = at(new TVX_IL, 2, 3);
             il->reset();
             return il;
         },
         "1970-01-01-00-00-00-000.il"},
        {"reset with a path",
         [&] {
             auto il = at(new TVX_IL, 2, 3);
             il->reset();
             il->set_path("site/conf/weigh.il");
             return il;
         },
         "weigh.il"},
        {"set_file_name",
         [&] {
             auto il = at(new TVX_IL, 2, 3);
             il->set_file_name("weigh_2.txt");
             return il;
         },
         "weigh_2.il"},
        {"set_file_name without extension",
         [&] {
             auto il = at(new TVX_IL, 2, 3);
             il->set_file_name("kmil");
             return il;
         },
         "kmil.il"},
        {"set_file_name of the retired class",
         [&] {
             auto il = at(new TVX_IL_M1, 2, 3);
             il->set_file_name("a.b.c");
             return il;
         },
         "a.b.m1il"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.make()->file_name(), c.file_name) << c.what;

    TVX_IL fresh;
    // The default timestamp's millisecond string plus _1_0.il, interval 0 and lane -1.
    EXPECT_EQ(fresh.file_name(), fresh.timestamp().to_string("-", true) + "_1_0.il");

    TVX_IL il;
    il.set_timestamp(when);
    il.set_interval(2);
    il.set_lane(3);
    // true gives an ISO time with tab-separated interval + 1 and lane + 1. false gives
    // comma-separated fields. Lane -1 is shown as 0.
    EXPECT_EQ(il.label(true), "2021-03-04T05:06:07.089Z\t3\t4");
    EXPECT_EQ(il.label(false), "2021,03,04,05,06,07,089,3,4");
    il.set_lane(-1);
    EXPECT_EQ(il.label(false), "2021,03,04,05,06,07,089,3,0");
}

// --- knot model --------------------------------------------------------------

TEST(ILKnotModel, OptFractions)
{
    struct Case {
        std::vector<float> opt_points;
        unsigned span;
        int32_t side;
        std::vector<float> expected;
    };
    // Each opt point's integer part picks a span counted outward from the peak (0 is next to the
    // peak) and its sign picks the side. Left fractions are 1 - |fraction| and come back reversed,
    // e.g. -0.2 and -0.6 give 0.4 and 0.8. Right fractions stay as stored. 0.0 appears in no right
    // peak-span list, and span 1 on the left holds nothing when every left point is in span 0.
    const Case cases[] = {
        {{-0.2f, -0.6f, 0.2f, 0.6f}, 0, -1, {0.4f, 0.8f}},
        {{-0.2f, -0.6f, 0.2f, 0.6f}, 0, 1, {0.2f, 0.6f}},
        {{-0.2f, -0.6f, 0.2f, 0.6f}, 1, -1, {}},
        {{-0.2f, -0.6f, 0.2f, 0.6f}, 0, 0, {}},
        {{-1.5f, -2.25f, 1.75f, 0.0f, -0.0f}, 1, -1, {0.5f}},
        {{-1.5f, -2.25f, 1.75f, 0.0f, -0.0f}, 2, -1, {0.75f}},
        {{-1.5f, -2.25f, 1.75f, 0.0f, -0.0f}, 1, 1, {0.75f}},
        {{-1.5f, -2.25f, 1.75f, 0.0f, -0.0f}, 0, 1, {}},
        {{-0.1f, -0.3f}, 0, -1, {0.7f, 0.9f}},  // stored order, reversed
        {{0.6f, 0.2f}, 0, 1, {0.6f, 0.2f}},     // stored order
    };
    for (const Case& c : cases) {
        // Supports at -2 and 2 give two spans per side: peak spans [-2, 0] and [0, 2], outer spans
        // [-4, -2] and [2, 4].
        TVX_IL il = line(-4, {-2}, 0, {2}, 4);
        il.knot_parameters(0, c.opt_points);
        const auto got = il.opt_fractions(c.span, c.side);
        ASSERT_EQ(got.size(), c.expected.size()) << c.span << " " << c.side;
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], c.expected[i], 1e-6f) << c.span << " " << c.side << " " << i;
    }
}

TEST(ILKnotModel, NoSupportsNoPointsNoSwitches)
{
    TVX_IL il = line(-2, {}, 0.5f, {}, 3);
    // knot_parameters replaces the stored flags: 1 becomes 0 because no switch was passed.
    const auto parameters = il.knot_parameters(0, {});
    EXPECT_TRUE(parameters.empty());
    EXPECT_EQ(il.n_parameters(), 0u);
    EXPECT_EQ(il.flags(), 0u);
    // Half the distance between the knots enclosing the peak: (3 - (-2)) / 2 = 2.5.
    EXPECT_EQ(il.peak_half_span(), 2.5f);
    ASSERT_EQ(il.position_knots().size(), 3u);
    const float xs[] = {-2.0f, 0.5f, 3.0f};
    // Knots at lb, peak and rb. The peak knot's height is the half span and the ends are 0. Each x
    // range is ±0.625, a quarter of the 2.5 between neighbouring knots here.
    for (size_t i = 0; i < 3; ++i) {
        const TVX_IL_Knot& k = il.position_knots()[i];
        EXPECT_EQ(k.x, xs[i]);
        EXPECT_EQ(k.y, i == 1 ? 2.5f : 0.0f);
        EXPECT_FLOAT_EQ(k.x_range.l(), xs[i] - 0.625f);
        EXPECT_FLOAT_EQ(k.x_range.r(), xs[i] + 0.625f);
    }
    EXPECT_TRUE(il.ordinate_knots().empty());

    // An empty vector is accepted because knot_parameters left zero parameters.
    il.apply_parameters({});
    expect_points(il.model_point_pairs(), {{-2.0f, 0.0f}, {0.5f, 2.5f}, {3.0f, 0.0f}});
    // The ordinates are the natural spline through the model points.
    EXPECT_EQ(il.ordinates().interp_type(), 1);
    EXPECT_EQ(il.ordinates().abscissas(), (std::vector<float>{-2.0f, 0.5f, 3.0f}));
    EXPECT_FLOAT_EQ(il.value_at(0.5f), 2.5f);
    EXPECT_FLOAT_EQ(il.value_at(-0.5f), il.value_at(1.5f));
    // A straight line from (-2, 0) to (0.5, 2.5) would give 1.25 at -0.75; the spline lies above
    // it.
    EXPECT_GT(il.value_at(-0.75f), 1.25f);  // bowed above the straight line
    EXPECT_EQ(il.value_at(3.5f), 0.0f);
}

TEST(ILKnotModel, OuterSpanPointsAndSigns)
{
    {
        // One left support: -1.5 lies in the middle of [lb, support], negative.
        TVX_IL il = line(-4, {-2}, 0, {}, 2, 0.5f, 0);
        // Point -1.5 falls in left span 1, the outer span [-4, -2]. Outer-span knots start
        // slightly below zero.
        const auto parameters = il.knot_parameters(0, {-1.5f});
        ASSERT_EQ(parameters.size(), 1u);
        EXPECT_EQ(parameters[0].second, -1);
        ASSERT_EQ(il.ordinate_knots().size(), 1u);
        const TVX_IL_Knot& k = il.ordinate_knots()[0];
        EXPECT_EQ(k.x, 0.0f);
        EXPECT_EQ(k.y, -0.01f);
        EXPECT_EQ(k.y_range.l(), -2.0f);  // M = S = 2
        EXPECT_EQ(k.y_range.r(), 0.0f);
        // The parameter is the knot's height mapped out of its range [-2, 0] by from_interval;
        // apply_parameters maps it back.
        EXPECT_FLOAT_EQ(parameters[0].first,
                        Convert::from_interval(-0.01f, Intrvl<float>(-2.0f, 0.0f)));
        il.apply_parameters(values_of(parameters));
        expect_points(il.model_point_pairs(),
                      {{-4, 0}, {-3, -0.01f}, {-2, 0}, {0, 2}, {2, 0}});
    }
    {
        // A second left support makes [lb, first support] span 2: positive.
        TVX_IL il = line(-4, {-3, -2}, 0, {}, 2, 0.5f, 0);
        // -1.5 lands in span 1 [-3, -2] at -2.5 and -2.5 in span 2 [-4, -3] at -3.5. The outermost
        // span's knot is now positive, so signs alternate span by span from the peak.
        const auto parameters = il.knot_parameters(0, {-1.5f, -2.5f});
        EXPECT_EQ(sides_of(parameters), (std::vector<int32_t>{-1, -1}));
        ASSERT_EQ(il.ordinate_knots().size(), 2u);
        // Ordinate knots are kept in x order, so span 2 (further left) comes first.
        EXPECT_EQ(il.ordinate_knots()[0].y, 0.01f);  // span 2 comes first
        EXPECT_EQ(il.ordinate_knots()[0].y_range.l(), 0.0f);
        EXPECT_EQ(il.ordinate_knots()[0].y_range.r(), 2.0f);
        EXPECT_EQ(il.ordinate_knots()[1].y, -0.01f);
        il.apply_parameters(values_of(parameters));
        expect_points(il.model_point_pairs(), {{-4, 0}, {-3.5f, 0.01f}, {-3, 0}, {-2.5f, -0.01f},
                                               {-2, 0}, {0, 2}, {2, 0}});
    }
}

TEST(ILKnotModel, SupportWidthPointsAndPeakSpans)
{
    // Without opt points: two points a support width inside each outer span
    // and one a support width from each peak-span support.
    {
        TVX_IL il = line(-6, {-4}, 0, {4}, 6, 0.5f);
        const auto parameters = il.knot_parameters(TVX_IL::model_support_width, {});
        // Outer-span points at -5.5 and -4.5 and their mirror images come first and last with side
        // ±1. The peak-span points at -3.5 and 3.5 sit 0.5 inside from supports -4 and 4.
        EXPECT_EQ(sides_of(parameters), (std::vector<int32_t>{-1, -1, -1, 1, 1, 1}));
        EXPECT_EQ(il.n_parameters(), 6u);
        ASSERT_EQ(il.ordinate_knots().size(), 6u);
        il.apply_parameters(values_of(parameters));
        expect_points(il.model_point_pairs(),
                      {{-6, 0}, {-5.5f, -0.01f}, {-4.5f, -0.01f}, {-4, 0}, {-3.5f, 0.01f}, {0, 4},
                       {3.5f, 0.01f}, {4, 0}, {4.5f, -0.01f}, {5.5f, -0.01f}, {6, 0}});
    }
    // With points in every span each ordinate starts at its initial value
    // at the place that value was laid out for.
    {
        TVX_IL il = line(-6, {-4}, 0, {4}, 6, 0.5f);
        const auto parameters =
            il.knot_parameters(TVX_IL::model_support_width, {-1.5f, -0.5f, 0.25f, 1.5f});
        ASSERT_EQ(parameters.size(), 10u);
        // Left peak span point: 2.25 m from its support at -4 (p = 0.5 * 3.5
        // + 0.5), straight line 2.25, parabola 1.265625.
        const TVX_IL_Knot& left = il.ordinate_knots()[4];
        // The starting value is the middle of its range: (1.265625 + 2.25) / 2 = 1.7578125.
        EXPECT_FLOAT_EQ(left.y, 1.7578125f);
        EXPECT_FLOAT_EQ(left.y_range.l(), 1.265625f);
        EXPECT_FLOAT_EQ(left.y_range.r(), 2.25f);
        // Right peak span point: 0.875 m right of the peak, 3.125 m from 4.
        const TVX_IL_Knot& right = il.ordinate_knots()[5];
        // Again the middle: (2.44140625 + 3.125) / 2 = 2.783203125.
        EXPECT_FLOAT_EQ(right.y, 2.783203125f);
        EXPECT_FLOAT_EQ(right.y_range.l(), 2.44140625f);
        EXPECT_FLOAT_EQ(right.y_range.r(), 3.125f);
        il.apply_parameters(values_of(parameters));
        expect_points(il.model_point_pairs(),
                      {{-6, 0},       {-5.5f, -0.01f},       {-5, -0.01f},   {-4.5f, -0.01f},
                       {-4, 0},       {-3.5f, 0.01f},        {-1.75f, 1.7578125f},
                       {0, 4},        {0.875f, 2.783203125f}, {3.5f, 0.01f}, {4, 0},
                       {4.5f, -0.01f}, {5, -0.01f},          {5.5f, -0.01f}, {6, 0}});
    }
}

TEST(ILKnotModel, SupportWidthIsRaisedToAMinimum)
{
    TVX_IL il = line(-1, {}, 0, {}, 1, 0.0f);
    il.knot_parameters(0, {});
    // knot_parameters raises a zero support width to 1e-10 and leaves a positive one unchanged.
    EXPECT_EQ(il.support_width(), 1e-10f);
    TVX_IL wide = line(-1, {}, 0, {}, 1, 0.3f);
    wide.knot_parameters(0, {});
    EXPECT_EQ(wide.support_width(), 0.3f);
}

TEST(ILKnotModel, PositionSwitches)
{
    struct Case {
        const char* what;
        uint32_t flags;
        std::vector<int32_t> sides;
        size_t moved;  // knot moved by the parameter value 1, or 99
    };
    // Knot indices in model order: 0 left boundary, 1 left support, 2 peak, 3 right support, 4
    // right boundary. Each switch adds one parameter with its knot's side.
    const Case cases[] = {
        {"right boundary only", TVX_IL::optimise_right_boundary_position, {1}, 4},
        {"left boundary only", TVX_IL::optimise_left_boundary_position, {-1}, 0},
        {"left supports", TVX_IL::optimise_left_support_positions, {-1}, 1},
        {"right supports", TVX_IL::optimise_right_support_positions, {1}, 3},
        {"peak position", TVX_IL::optimise_peak_position, {0}, 2},
        {"no switch", 0, {}, 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TVX_IL il = line(-4, {-2}, 0, {2}, 4);
        const auto parameters = il.knot_parameters(c.flags, {});
        EXPECT_EQ(sides_of(parameters), c.sides);
        for (const auto& p : parameters)
            EXPECT_NEAR(p.first, 0.0f, 1e-6f);  // a knot starts in its range's middle
        // The value 1 moves the knot half of its range's half width (0.5 m)
        // to the right: to_interval(1) = centre + m / 2.
        il.apply_parameters(std::vector<float>(parameters.size(), 1.0f));
        std::vector<Point> expected;
        const float xs[] = {-4, -2, 0, 2, 4};
        for (size_t i = 0; i < 5; ++i)
            expected.emplace_back(xs[i] + (i == c.moved ? 0.25f : 0.0f), i == 2 ? 2.0f : 0.0f);
        expect_points(il.model_point_pairs(), expected);
    }
}

TEST(ILKnotModel, EveryParameterInOrderAndTheRoundedPeak)
{
    const uint32_t all = TVX_IL::optimise_left_boundary_position |
                         TVX_IL::optimise_left_support_positions |
                         TVX_IL::optimise_peak_position | TVX_IL::optimise_peak_width |
                         TVX_IL::optimise_peak_height | TVX_IL::optimise_right_support_positions |
                         TVX_IL::optimise_right_boundary_position;
    TVX_IL il = line(-4, {-2}, 0, {2}, 4, 0.5f);
    const auto parameters = il.knot_parameters(all, {});
    // Parameter order: left boundary, left support, peak position, peak width, peak height, right
    // support, right boundary. Asking for width or height also sets model_peak.
    EXPECT_EQ(sides_of(parameters), (std::vector<int32_t>{-1, -1, 0, 0, 0, 1, 1}));
    EXPECT_EQ(il.flags(), all | TVX_IL::model_peak);
    // The width starts at 0.5, the support width, inside [0.125, 1]. The height factor starts at 1
    // inside [0.99, 16].
    EXPECT_FLOAT_EQ(parameters[3].first, Convert::from_interval(0.5f, Intrvl<float>(0.125f, 1.0f)));
    EXPECT_FLOAT_EQ(parameters[4].first, Convert::from_interval(1.0f, Intrvl<float>(0.99f, 16.0f)));
    // S = 2, M = S - L (2 - sqrt 2).
    EXPECT_FLOAT_EQ(il.position_knots()[2].y, 1.70710678f);
    EXPECT_FLOAT_EQ(il.position_knots()[0].x_range.l(), -4.5f);
    EXPECT_FLOAT_EQ(il.position_knots()[0].x_range.r(), -3.5f);

    // Unvaried, the width reads back as the support width: the rounded
    // peak of a symmetric triangle, its top at M and its tangent points a
    // support width either side at S - L.
    il.apply_parameters(values_of(parameters));
    // The tangent points at ±0.5 lie on the triangle's slope-1 sides at 2 - 0.5 = 1.5, with the
    // rounded top between them.
    expect_points(il.model_point_pairs(), {{-4, 0},
                                           {-2, 0},
                                           {-0.5f, 1.5f},
                                           {0, 1.70710678f},
                                           {0.5f, 1.5f},
                                           {2, 0},
                                           {4, 0}});

    // The height factor stretches the rounding above its centre (1.0).
    std::vector<float> taller = values_of(parameters);
    // Factor 2 doubles each rounding point's height above 1.0: 1.5 becomes 2.0 and 1.70710678
    // becomes 2.41421356. The support and boundary points stay.
    taller[4] = Convert::from_interval(2.0f, Intrvl<float>(0.99f, 16.0f));
    il.apply_parameters(taller);
    expect_points(il.model_point_pairs(), {{-4, 0},
                                           {-2, 0},
                                           {-0.5f, 2.0f},
                                           {0, 2.41421356f},
                                           {0.5f, 2.0f},
                                           {2, 0},
                                           {4, 0}},
                  2e-5f);
}

// A point's distance from the rounding circle's centre, and whether the
// line from `from` touches the circle at `at`.
struct Circle {
    double px, py, r;
    double distance(const Point& p) const { return std::hypot(p.first - px, p.second - py); }
    // The dot product of (at - from) and the radius at `at`; it is zero when the line from `from`
    // is perpendicular to the radius, i.e. tangent there.
    double tangency(const Point& at, const Point& from) const
    {
        return (at.first - from.first) * (at.first - px) + (at.second - from.second) * (at.second - py);
    }
};

TEST(ILKnotModel, PeakEdgeTangents)
{
    struct Case {
        const char* what;
        std::vector<float> opt_points;
        Point left, right;  // the peak's neighbours
    };
    const Case cases[] = {
        {"from the peak-span points", {-0.5f, 0.5f}, {-5.25f, 3.5625f}, {5.25f, 3.5625f}},
        {"from the supports when the peak spans have no points", {}, {-10, 0}, {10, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TVX_IL il = line(-10, {}, 0, {}, 10, 0.5f);
        // model_peak_edge also sets model_peak, and the rounding's ends are made tangent to the
        // lines from the peak's neighbouring model points.
        const auto parameters = il.knot_parameters(TVX_IL::model_peak_edge, c.opt_points);
        EXPECT_EQ(il.flags(), TVX_IL::model_peak_edge | TVX_IL::model_peak);
        il.apply_parameters(values_of(parameters));
        const auto pts = il.model_point_pairs();
        // M = 10 - 0.5 (2 - sqrt 2); r = sqrt 2 / 2; centre 9.0.
        const Circle circle{0.0, 9.0, 0.70710678};
        std::vector<Point> on_circle;
        for (const Point& p : pts)
            if (std::fabs(circle.distance(p) - circle.r) < 1e-4)
                on_circle.push_back(p);
        // Exactly five model points lie on the circle: the two tangent points, two arc points
        // either side and the top.
        ASSERT_EQ(on_circle.size(), 5u);  // two tangent points, three arc points
        EXPECT_NEAR(circle.tangency(on_circle.front(), c.left), 0.0, 1e-4);
        EXPECT_NEAR(circle.tangency(on_circle.back(), c.right), 0.0, 1e-4);
        EXPECT_NEAR(on_circle.front().first, -on_circle.back().first, 1e-5);
        EXPECT_NEAR(on_circle[2].first, 0.0f, 1e-6f);
        // The top is the circle's highest point, 9 + 0.70710678.
        EXPECT_NEAR(on_circle[2].second, 9.70710678f, 1e-5f);
        EXPECT_LT(on_circle[1].first, 0.0f);
        EXPECT_GT(on_circle[3].first, 0.0f);
        // Two boundaries, one point per opt point, five on the rounding; the peak knot adds no
        // point of its own.
        EXPECT_EQ(pts.size(), 2 + c.opt_points.size() + 5);
    }
}

TEST(ILKnotModel, NeighbourInsideTheRounding)
{
    // A point 0.99 of the way to the peak lies inside the rounding circle.
    TVX_IL il = line(-10, {}, 0, {}, 10, 0.5f);
    il.apply_parameters(values_of(il.knot_parameters(0, {})));
    const auto before = il.model_points();
    const auto ordinates = il.ordinate_values();
    // -0.01 puts the neighbour inside the circle, so no tangent exists and the arc sine's argument
    // leaves [-1, 1].
    const auto parameters = il.knot_parameters(TVX_IL::model_peak_edge, {-0.01f});
    EXPECT_EQ(thrown_text<std::runtime_error>([&] { il.apply_parameters(values_of(parameters)); }),
              "asin: Argument domain error");
    // The refused apply leaves the earlier model points and ordinates, so results are committed
    // only after every step succeeds.
    EXPECT_EQ(il.model_points(), before);
    EXPECT_EQ(il.ordinate_values(), ordinates);

    // Even -1e-300 and 1.0000001 are refused, while -1 is accepted and gives -π/2.
    EXPECT_EQ(thrown_text<std::runtime_error>([] { TVX_IL::checked_sqrt(-1e-300); }),
              "sqrt: Argument domain error");
    EXPECT_EQ(thrown_text<std::runtime_error>([] { TVX_IL::checked_asin(1.0000001); }),
              "asin: Argument domain error");
    EXPECT_EQ(thrown_text<std::runtime_error>([] { TVX_IL::checked_asin(-2.0); }),
              "asin: Argument domain error");
    EXPECT_DOUBLE_EQ(TVX_IL::checked_sqrt(2.25), 1.5);
    EXPECT_DOUBLE_EQ(TVX_IL::checked_asin(-1.0), -std::acos(0.0));
}

TEST(ILKnotModel, RefusedLayoutsLeaveTheLineAsItWas)
{
    struct Case {
        const char* what;
        float lb;
        std::set<float> left;
        float peak;
        std::set<float> right;
        float rb, support_width;
        uint32_t flags;
        std::vector<float> opt_points;
    };
    // Each layout fails differently: a support on the wrong side of the peak or on a boundary, a
    // rounding of width 2 in a span of 1, an outer span of 0.8 under two support widths of 0.5, or
    // a support 0.3 from the peak under the 0.5 rounding. The last three have two points at one
    // place or a point whose span fraction 0 lands exactly on a support.
    const Case cases[] = {
        {"left support beyond the peak", -4, {0.5f}, 0, {}, 4, 0.5f, 0, {}},
        {"right support before the peak", -4, {}, 0, {-1}, 4, 0.5f, 0, {}},
        {"right support on the boundary", -4, {}, 0, {4}, 4, 0.5f, 0, {}},
        {"peak rounding wider than the span", -1, {}, 0, {}, 1, 2.0f, TVX_IL::model_peak, {}},
        {"outer span shorter than two support widths", -4, {-3.2f}, 0, {}, 4, 0.5f,
         TVX_IL::model_support_width, {}},
        {"peak closer to its support than the rounding", -4, {-0.3f}, 0, {}, 4, 0.5f,
         TVX_IL::optimise_peak_width, {}},
        {"two points at one place", -4, {}, 0, {}, 4, 0.5f, 0, {-0.5f, -0.5f}},
        {"a point on a left support", -4, {-2}, 0, {}, 4, 0.5f, 0, {-1.0f}},
        {"a point on a right support", -4, {}, 0, {1, 2}, 4, 0.5f, 0, {2.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TVX_IL il = line(c.lb, c.left, c.peak, c.right, c.rb, c.support_width, 1);
        EXPECT_EQ(thrown_text<std::invalid_argument>(
                      [&] { il.knot_parameters(c.flags, c.opt_points); }),
                  knot_error);
        // Refusal leaves flags, opt points, knots and the support width as they were, so nothing
        // is stored before the layout is accepted.
        EXPECT_EQ(il.flags(), 1u);
        EXPECT_TRUE(il.opt_points().empty());
        EXPECT_TRUE(il.position_knots().empty());
        EXPECT_EQ(il.support_width(), c.support_width);
    }
    // Points selecting a span that does not exist select nothing.
    TVX_IL il = line(-4, {}, 0, {}, 4);
    // Without supports there are no spans 2 or 3, so these points add no parameters and cause no
    // error.
    EXPECT_TRUE(il.knot_parameters(0, {-3.5f, 2.5f}).empty());
}

TEST(ILKnotModel, RefusedParameterValues)
{
    TVX_IL fresh;
    // A line whose knots were never laid out refuses even an empty vector.
    EXPECT_EQ(thrown_text<std::invalid_argument>([&] { fresh.apply_parameters({}); }), apply_error);

    TVX_IL il = line(-4, {-2}, 0, {2}, 4);
    // One parameter for the peak position plus one per point: -1.5 in left span 1 and 0.5 in the
    // right peak span.
    const auto parameters = values_of(il.knot_parameters(
        TVX_IL::optimise_peak_position, {-1.5f, 0.5f}));
    ASSERT_EQ(parameters.size(), 3u);
    il.apply_parameters(parameters);
    const auto model = il.model_points();
    const auto ordinates = il.ordinate_values();

    std::vector<float> shorter(parameters.begin(), parameters.end() - 1);
    std::vector<float> longer(parameters);
    longer.push_back(0.0f);
    std::vector<float> not_a_number(parameters);
    not_a_number[1] = nan_value;
    // A wrong count or a NaN is refused, and the model and ordinates stay as they were.
    for (const auto* values : {&shorter, &longer, &not_a_number}) {
        EXPECT_EQ(thrown_text<std::invalid_argument>([&] { il.apply_parameters(*values); }),
                  apply_error);
        EXPECT_EQ(il.model_points(), model);
        EXPECT_EQ(il.ordinate_values(), ordinates);
    }
    // Extreme values stay inside their ranges.
    std::vector<float> extreme(parameters.size(), 1e30f);
    il.apply_parameters(extreme);
    // 1e30 drives each value to the end of its range: the peak moves to 0.5, the end of its ±0.5
    // range.
    EXPECT_NEAR(il.model_point_pairs()[3].first, 0.5f, 1e-6f);  // the peak at its range's end
}

// --- reset and normalise -----------------------------------------------------

TEST(ILOperations, Reset)
{
    TVX_IL il = line(-4, {-2}, 0.5f, {2}, 4, 0.4f);
    il.apply_parameters(values_of(il.knot_parameters(0, {-1.5f})));
    il.set_interval(3);
    il.set_lane(1);
    il.set_vehicles({vehicle_with_spacings({2.0f})});
    const TVX_IL before(il);
    // The copy made just before holds the values that reset must keep.
    il.reset();

    EXPECT_TRUE(il.ordinate_values().empty());
    EXPECT_TRUE(il.left_supports().empty() && il.right_supports().empty());
    EXPECT_TRUE(il.position_knots().empty() && il.ordinate_knots().empty());
    EXPECT_TRUE(il.model_points().empty());
    EXPECT_EQ(il.timestamp(), Timestamp(0, 0));
    EXPECT_EQ(il.interval(), 0u);
    EXPECT_EQ(il.lane(), -1);
    // The rest stays.
    EXPECT_EQ(il.vehicles().size(), 1u);
    EXPECT_EQ(il.left_boundary(), -4.0f);
    EXPECT_EQ(il.peak_position(), 0.5f);
    EXPECT_EQ(il.right_boundary(), 4.0f);
    EXPECT_EQ(il.support_width(), 0.4f);
    EXPECT_EQ(il.opt_points(), before.opt_points());
    EXPECT_EQ(il.n_parameters(), before.n_parameters());
    EXPECT_EQ(il.peak_half_span(), before.peak_half_span());
    // Without its knots the line takes no parameters.
    EXPECT_EQ(thrown_text<std::invalid_argument>([&] { il.apply_parameters({0.0f}); }), apply_error);
    // With the ordinates cleared, value_at throws instead of returning 0.
    EXPECT_EQ(thrown_text<std::range_error>([&] { il.value_at(0.0f); }),
              "TVX_Interpolating_Vector::y()");
}

TEST(ILOperations, Normalise)
{
    struct Case {
        const char* what;
        float half_span, target;
    };
    // Ordinates through (-s, 0), (0, s), (s, 0): trapezoid integral s^2.
    const Case cases[] = {
        {"integral 2 to 1", 1.41421356f, 1.0f},
        {"integral 4 to 1", 2.0f, 1.0f},
        {"integral 4 to 2", 2.0f, 2.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TVX_IL il = line(-c.half_span, {}, 0, {}, c.half_span);
        il.apply_parameters(values_of(il.knot_parameters(0, {})));
        const auto ordinates = il.ordinate_values();
        const auto model = il.model_point_pairs();
        const float integral = il.integral(false, whole);
        EXPECT_NEAR(integral, c.half_span * c.half_span, 1e-5f);
        il.normalise(c.target, false, whole);
        const float factor = c.target / integral;
        ASSERT_EQ(il.ordinate_values().size(), ordinates.size());
        for (size_t i = 0; i < ordinates.size(); ++i)
            EXPECT_NEAR(il.ordinate_values()[i], ordinates[i] * factor, 1e-6f);
        const auto scaled = il.model_point_pairs();
        ASSERT_EQ(scaled.size(), model.size());
        for (size_t i = 0; i < model.size(); ++i) {
            // Normalising scales heights only; every x stays put.
            EXPECT_EQ(scaled[i].first, model[i].first);
            EXPECT_NEAR(scaled[i].second, model[i].second * factor, 1e-6f);
            // The model points stay on the ordinates.
            EXPECT_NEAR(il.value_at(scaled[i].first), scaled[i].second, 1e-5f);
        }
        EXPECT_NEAR(il.integral(false, whole), c.target, 1e-5f);
    }

    // A zero integral (a range inside one bracket) changes nothing.
    TVX_IL il = line(-1, {}, 0, {}, 1);
    il.apply_parameters(values_of(il.knot_parameters(0, {})));
    const auto model = il.model_points();
    const auto ordinates = il.ordinate_values();
    EXPECT_EQ(thrown_text<std::range_error>(
                  [&] { il.normalise(1.0f, false, Intrvl<float>(0.1f, 0.2f)); }),
              "TVX_Interpolating_Vector::scale_integral()");
    EXPECT_EQ(il.model_points(), model);
    EXPECT_EQ(il.ordinate_values(), ordinates);

    // A negative integral scales the model points by the same negative
    // factor as the ordinates: they stay on the curve drawn through them.
    TVX_IL dip = line(-4, {-2}, 0, {}, 2);
    dip.apply_parameters(values_of(dip.knot_parameters(0, {-1.5f})));
    const Intrvl<float> outer(-4.0f, -2.0f);
    const float negative = dip.integral(false, outer);
    ASSERT_LT(negative, 0.0f);
    const auto unscaled = dip.model_point_pairs();
    dip.normalise(1.0f, false, outer);
    const auto flipped = dip.model_point_pairs();
    ASSERT_EQ(flipped.size(), unscaled.size());
    for (size_t i = 0; i < flipped.size(); ++i) {
        // Target 1 divided by a negative integral flips every height's sign.
        EXPECT_NEAR(flipped[i].second, unscaled[i].second / negative, 1e-3f) << i;
        EXPECT_NEAR(dip.value_at(flipped[i].first), flipped[i].second, 1e-3f) << i;
    }
    EXPECT_NEAR(dip.integral(false, outer), 1.0f, 1e-5f);
}

TEST(ILOperations, PointsResampleAndCopies)
{
    TVX_IL il;
    // The result has one (abscissa, value) pair per stored ordinate: 201 for the default line.
    const auto samples = il.points(0.0f);
    ASSERT_EQ(samples.size(), 201u);
    EXPECT_EQ(samples[100].first, il.ordinates().abscissas()[100]);
    EXPECT_EQ(samples[100].second, il.ordinate_values()[100]);

    il.resample(5);
    EXPECT_EQ(il.ordinate_values().size(), 5u);
    // Resampled to 5 values over [-1, 1], the middle sample at 0 is still the apex 1.
    EXPECT_NEAR(il.ordinate_values()[2], 1.0f, 1e-5f);

    TVX_IL original = line(-4, {-2}, 0, {2}, 4);
    original.apply_parameters(values_of(original.knot_parameters(0, {-1.5f})));
    original.set_vehicles({vehicle_with_spacings({2.0f}), vehicle_with_spacings({1.0f, 3.0f})});
    std::unique_ptr<TVX_Object> clone(original.clone());
    // Reset and clearing vehicles on the original must not reach the clone, so clone() copies
    // vehicles, knots, model points and ordinates.
    original.reset();
    original.set_vehicles({});
    const auto& copy = dynamic_cast<const TVX_IL&>(*clone);
    EXPECT_EQ(copy.vehicles().size(), 2u);
    // Five position knots (lb, -2, peak, 2, rb) and six model points, the five plus the point at
    // -3.
    EXPECT_EQ(copy.position_knots().size(), 5u);
    EXPECT_EQ(copy.model_points().size(), 6u);
    EXPECT_FALSE(copy.ordinate_values().empty());
}

// --- payloads ----------------------------------------------------------------

void append(fixture::Builder& b, const fixture::Bytes& bytes)
{
    // Copies the bytes one by one, so no alignment padding is inserted.
    for (unsigned char c : bytes)
        b.u8(c);
}

// A nested object's payload, behind its length word from version 42 on.
void put_object(fixture::Builder& b, const fixture::Bytes& inner, unsigned version)
{
    if (version >= 42)
        b.u32(static_cast<uint32_t>(inner.size()));
    append(b, inner);
}

fixture::Bytes knot_payload(float x, float y, float xl, float xr, float yl, float yr)
{
    // x, y, then both ends of the x range and both ends of the y range.
    fixture::Builder k;
    k.f32(x).f32(y).f32(xl).f32(xr).f32(yl).f32(yr);
    return k.bytes();
}

// Ordinates 0, 1, 0 at -1, -0.5, 0 (a spline with end slopes +inf and 2) as
// their interpolating vector writes them at `version`.
fixture::Bytes ordinates_payload(unsigned version)
{
    fixture::Builder iv;
    iv.f32(0.5f).f32(-1.0f);
    iv.u32(3).f32(0.0f).f32(1.0f).f32(0.0f);
    // Version 18 adds the abscissas and an interpolation type; version 24 adds the two end
    // derivatives.
    if (version >= 18)
        iv.u32(3).f32(-1.0f).f32(-0.5f).f32(0.0f).u32(1);
    if (version >= 24)
        iv.f32(inf).f32(2.0f);
    return iv.bytes();
}

// Items 1 to 15: the influence line up to its parameter count.
void put_head(fixture::Builder& b, unsigned version, const std::vector<fixture::Bytes>& vehicles)
{
    b.i32(1614834367).i32(89000);  // timestamp
    b.u32(2);                      // interval
    // Version 6 adds the vehicle list, 7 the lane, and 17 the layout block from the left boundary
    // to the parameter count.
    if (version >= 6) {
        b.u32(static_cast<uint32_t>(vehicles.size()));
        for (const auto& v : vehicles)
            put_object(b, v, version);
    }
    if (version >= 7)
        b.i32(1);  // lane
    put_object(b, ordinates_payload(version), version);
    if (version >= 17) {
        b.f32(-1.5f);                      // left boundary
        b.u32(1).f32(-1.0f);               // left supports
        b.f32(0.25f);                      // peak position
        b.u32(2).f32(0.5f).f32(0.75f);     // right supports
        b.f32(1.0f).f32(0.02f).f32(0.3f);  // right boundary, step, support width
        b.u32(0x8C).u32(1).u32(5);         // flags, interpolation method, parameters
    }
}

// Every item a sender of `version` wrote.
fixture::Bytes il_payload(unsigned version, const std::vector<fixture::Bytes>& vehicles = {})
{
    fixture::Builder b;
    put_head(b, version, vehicles);
    // Version 19 adds the knot vectors and the peak half span, 20 the model points as (x, y)
    // pairs, 21 the opt points, 24 the derivatives. The peak half span follows the model points.
    if (version >= 19) {
        b.u32(1);  // position knots
        put_object(b, knot_payload(0.25f, 1.5f, 0.0f, 0.5f, 1.0f, 2.0f), version);
        b.u32(0);  // ordinate knots
    }
    if (version >= 20)
        b.u32(2).f32(-1.0f).f32(0.0f).f32(0.25f).f32(1.5f);  // model points
    if (version >= 19)
        b.f32(0.625f);  // peak half span
    if (version >= 21)
        b.u32(2).f32(-0.5f).f32(0.25f);  // opt points
    if (version >= 24)
        b.f32(0.5f).f32(-0.25f);  // derivatives
    return b.bytes();
}

fixture::Bytes as_sent(const fixture::Bytes& payload, unsigned version)
{
    // From version 42 the whole line also travels behind a length word.
    return version >= 42 ? fixture::framed(payload) : payload;
}

void expect_same_knots(const std::vector<TVX_IL_Knot>& a, const std::vector<TVX_IL_Knot>& b)
{
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].x, b[i].x) << i;
        EXPECT_EQ(a[i].y, b[i].y) << i;
        EXPECT_EQ(a[i].x_range.l(), b[i].x_range.l()) << i;
        EXPECT_EQ(a[i].x_range.r(), b[i].x_range.r()) << i;
        EXPECT_EQ(a[i].y_range.l(), b[i].y_range.l()) << i;
        EXPECT_EQ(a[i].y_range.r(), b[i].y_range.r()) << i;
    }
}

void expect_same(const TVX_IL& a, const TVX_IL& b)
{
    EXPECT_EQ(a.timestamp(), b.timestamp());
    EXPECT_EQ(a.interval(), b.interval());
    ASSERT_EQ(a.vehicles().size(), b.vehicles().size());
    for (size_t i = 0; i < a.vehicles().size(); ++i) {
        EXPECT_TRUE(a.vehicles()[i] == b.vehicles()[i]) << i;
        // The vehicles' ts is compared on its own as well as through ==.
        EXPECT_EQ(a.vehicles()[i].ts, b.vehicles()[i].ts) << i;
    }
    EXPECT_EQ(a.lane(), b.lane());
    EXPECT_EQ(a.ordinates().data(), b.ordinates().data());
    EXPECT_EQ(a.ordinates().abscissas(), b.ordinates().abscissas());
    EXPECT_EQ(a.ordinates().interp_type(), b.ordinates().interp_type());
    EXPECT_EQ(a.left_boundary(), b.left_boundary());
    EXPECT_EQ(a.left_supports(), b.left_supports());
    EXPECT_EQ(a.peak_position(), b.peak_position());
    EXPECT_EQ(a.right_supports(), b.right_supports());
    EXPECT_EQ(a.right_boundary(), b.right_boundary());
    EXPECT_EQ(a.step(), b.step());
    EXPECT_EQ(a.support_width(), b.support_width());
    EXPECT_EQ(a.flags(), b.flags());
    EXPECT_EQ(a.interp_method(), b.interp_method());
    EXPECT_EQ(a.n_parameters(), b.n_parameters());
    expect_same_knots(a.position_knots(), b.position_knots());
    expect_same_knots(a.ordinate_knots(), b.ordinate_knots());
    EXPECT_EQ(a.model_points(), b.model_points());
    EXPECT_EQ(a.peak_half_span(), b.peak_half_span());
    EXPECT_EQ(a.opt_points(), b.opt_points());
    EXPECT_EQ(a.left_derivative(), b.left_derivative());
    EXPECT_EQ(a.right_derivative(), b.right_derivative());
}

TEST(ILPayload, Version50ReadAndWritten)
{
    const fixture::Bytes bytes = il_payload(50);
    const auto il = fixture::read_as<TVX_IL>("il", fixture::framed(bytes), 50);
    ASSERT_TRUE(il);
    EXPECT_EQ(il->timestamp(), Timestamp(1614834367, 89000));
    EXPECT_EQ(il->interval(), 2u);
    EXPECT_TRUE(il->vehicles().empty());
    EXPECT_EQ(il->lane(), 1);
    EXPECT_EQ(il->ordinate_values(), (std::vector<float>{0.0f, 1.0f, 0.0f}));
    EXPECT_EQ(il->ordinates().abscissas(), (std::vector<float>{-1.0f, -0.5f, 0.0f}));
    EXPECT_EQ(il->left_boundary(), -1.5f);
    EXPECT_EQ(il->left_supports(), (std::set<float>{-1.0f}));
    EXPECT_EQ(il->peak_position(), 0.25f);
    EXPECT_EQ(il->right_supports(), (std::set<float>{0.5f, 0.75f}));
    EXPECT_EQ(il->right_boundary(), 1.0f);
    EXPECT_EQ(il->step(), 0.02f);
    EXPECT_EQ(il->support_width(), 0.3f);
    EXPECT_EQ(il->flags(), 0x8Cu);
    EXPECT_EQ(il->interp_method(), 1u);
    EXPECT_EQ(il->n_parameters(), 5u);
    expect_same_knots(il->position_knots(),
                      {TVX_IL_Knot(0.25f, 1.5f, Intrvl<float>(0.0f, 0.5f), Intrvl<float>(1.0f, 2.0f))});
    EXPECT_TRUE(il->ordinate_knots().empty());
    EXPECT_EQ(il->model_point_pairs(), (std::vector<Point>{{-1.0f, 0.0f}, {0.25f, 1.5f}}));
    EXPECT_EQ(il->peak_half_span(), 0.625f);
    EXPECT_EQ(il->opt_points(), (std::vector<float>{-0.5f, 0.25f}));
    EXPECT_EQ(il->left_derivative(), 0.5f);
    EXPECT_EQ(il->right_derivative(), -0.25f);
    // The interpolator is built from what was read.
    EXPECT_NEAR(il->value_at(-0.5f), 1.0f, 1e-6f);

    // Writing the object back must give the same bytes it was read from.
    fixture::expect_bytes(fixture::payload_of(*il), bytes);
}

TEST(ILPayload, OldSendersLeaveDefaults)
{
    const auto v50 = fixture::read_as<TVX_IL>("il", fixture::framed(il_payload(50)), 50);
    ASSERT_TRUE(v50);
    // 41 and 42 straddle the switch to framed objects; 23 and 24 straddle the derivatives.
    for (const unsigned version : {5u, 6u, 7u, 16u, 17u, 18u, 19u, 20u, 21u, 23u, 24u, 41u, 42u}) {
        SCOPED_TRACE(version);
        const fixture::Bytes bytes = as_sent(il_payload(version), version);
        const auto il = fixture::read_as<TVX_IL>("il", bytes, version);
        ASSERT_TRUE(il);
        // Read over a filled line, the items not sent take their defaults too.
        TVX_IL reused(*v50);
        reused.set_vehicles({vehicle_with_spacings({2.0f})});
        auto in = fixture::input_of(bytes);
        reused.demarshal_framed(in, version, false);
        // The whole image is consumed, neither more nor less than the sender wrote.
        EXPECT_EQ(in.length(), 0u);

        for (const TVX_IL* l : {static_cast<const TVX_IL*>(il.get()), static_cast<const TVX_IL*>(&reused)}) {
            EXPECT_EQ(l->timestamp(), Timestamp(1614834367, 89000));
            EXPECT_EQ(l->interval(), 2u);
            EXPECT_TRUE(l->vehicles().empty());
            EXPECT_EQ(l->lane(), version >= 7 ? 1 : -1);
            EXPECT_EQ(l->ordinate_values(), (std::vector<float>{0.0f, 1.0f, 0.0f}));
            const bool v17 = version >= 17;
            // Before 17 the boundaries are the ordinates' ends.
            EXPECT_EQ(l->left_boundary(), v17 ? -1.5f : -1.0f);
            EXPECT_EQ(l->right_boundary(), v17 ? 1.0f : 0.0f);
            EXPECT_EQ(l->left_supports().size(), v17 ? 1u : 0u);
            EXPECT_EQ(l->right_supports().size(), v17 ? 2u : 0u);
            EXPECT_EQ(l->peak_position(), v17 ? 0.25f : 0.0f);
            EXPECT_EQ(l->step(), v17 ? 0.02f : 0.01f);
            EXPECT_EQ(l->support_width(), v17 ? 0.3f : 0.5f);
            EXPECT_EQ(l->flags(), v17 ? 0x8Cu : 1u);
            EXPECT_EQ(l->interp_method(), v17 ? 1u : 0u);
            EXPECT_EQ(l->n_parameters(), v17 ? 5u : 0u);
            EXPECT_EQ(l->position_knots().size(), version >= 19 ? 1u : 0u);
            EXPECT_EQ(l->model_points().size(), version >= 20 ? 2u : 0u);
            // Without a stored value: half the distance between the knots
            // enclosing the peak.
            EXPECT_EQ(l->peak_half_span(), version >= 19 ? 0.625f : (v17 ? 0.75f : 0.5f));
            EXPECT_EQ(l->opt_points().size(), version >= 21 ? 2u : 0u);
            EXPECT_EQ(l->left_derivative(), version >= 24 ? 0.5f : inf);
            EXPECT_EQ(l->right_derivative(), version >= 24 ? -0.25f : inf);
        }
    }
}

TEST(ILPayload, VehiclesTravelFramed)
{
    std::vector<TVX_Vehicle> vehicles{vehicle_with_spacings({2.0f}, {50, 60}),
                                      vehicle_with_spacings({1.5f, 3.0f})};
    vehicles[1].lane = 1;
    std::vector<fixture::Bytes> payloads;
    for (const auto& v : vehicles)
        payloads.push_back(fixture::payload_of(v));
    // At version 50 each vehicle payload gets its own length word through put_object.
    const fixture::Bytes bytes = il_payload(50, payloads);
    const auto il = fixture::read_as<TVX_IL>("il", fixture::framed(bytes), 50);
    ASSERT_TRUE(il);
    ASSERT_EQ(il->vehicles().size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(il->vehicles()[i] == vehicles[i]) << i;
        EXPECT_EQ(il->vehicles()[i].ts, vehicles[i].ts) << i;
    }
    // The line's lane is the value written in the head, whatever lanes its vehicles carry.
    EXPECT_EQ(il->lane(), 1);
    fixture::expect_bytes(fixture::payload_of(*il), bytes);
}

TEST(ILPayload, RoundTripsAtVersion50)
{
    TVX_IL original = line(-4, {-2}, 0.25f, {2, 3}, 5, 0.4f);
    original.apply_parameters(values_of(original.knot_parameters(
        TVX_IL::model_support_width | TVX_IL::optimise_peak_height | TVX_IL::model_peak_edge |
            TVX_IL::optimise_right_boundary_position,
        {-1.5f, -0.5f, 0.5f, 2.5f})));
    original.set_vehicles({vehicle_with_spacings({2.0f}), vehicle_with_spacings({1.0f, 4.0f})});
    original.set_interval(7);
    original.set_lane(1);
    original.set_file_name("kmil_7.txt");
    // The round trip covers four modelling switches, four opt points, vehicles, interval and lane.
    const auto back = fixture::round_trip(original);
    ASSERT_TRUE(back);
    expect_same(*back, original);
    // The file name given is the object's own, not part of the payload.
    EXPECT_EQ(original.file_name(), "kmil_7.il");
    // The read-back line derives its name from interval 7 + 1 and lane 1 + 1.
    EXPECT_EQ(back->file_name(), original.timestamp().to_string("-", true) + "_8_2.il");
    // The line read back goes on fitting where it was.
    back->apply_parameters(std::vector<float>(back->n_parameters(), 0.1f));
    original.apply_parameters(std::vector<float>(original.n_parameters(), 0.1f));
    // Equal results from further fitting show that the knots, opt points and flags survived the
    // round trip.
    EXPECT_EQ(back->model_points(), original.model_points());

    TVX_IL_M1 retired(-2.0f, {}, 0.5f, {}, 3.0f, 0.01f, 0.5f, 1, 1, inf, inf);
    TVX_IL plain(-2.0f, {}, 0.5f, {}, 3.0f, 0.01f, 0.5f, 1, 1, inf, inf);
    retired.set_timestamp(plain.timestamp());
    // The M1 class writes the same payload as a plain line, yet its class name comes back as m1il.
    EXPECT_EQ(fixture::payload_of(retired), fixture::payload_of(plain));
    const auto retired_back = fixture::round_trip(retired);
    ASSERT_TRUE(retired_back);
    expect_same(*retired_back, retired);
    EXPECT_EQ(retired_back->class_name(), "m1il");
}

TEST(ILPayload, KnotLayout)
{
    const TVX_IL_Knot knot(1.0f, 2.0f, Intrvl<float>(3.0f, 4.0f), Intrvl<float>(5.0f, 6.0f));
    // A knot's payload is six floats with no padding, defaults all zero.
    fixture::expect_bytes(fixture::payload_of(knot), knot_payload(1, 2, 3, 4, 5, 6));
    fixture::expect_bytes(fixture::payload_of(TVX_IL_Knot()), knot_payload(0, 0, 0, 0, 0, 0));
    // Ranges received backwards are forced to end at their left end.
    for (const unsigned version : {10u, 50u}) {
        const auto read = fixture::read_as<TVX_IL_Knot>(
            "il_knot", as_sent(knot_payload(1, 2, 4, 3, 6, -5), version), version);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->x, 1.0f);
        EXPECT_EQ(read->y, 2.0f);
        EXPECT_EQ(read->x_range.l(), 4.0f);
        EXPECT_EQ(read->x_range.r(), 4.0f);
        EXPECT_EQ(read->y_range.l(), 6.0f);
        EXPECT_EQ(read->y_range.r(), 6.0f);
    }
}

TEST(ILPayload, DamagedCountsAreRefused)
{
    constexpr uint32_t over = 16777217;
    // Writes the items after the head in order: position-knot count, ordinate-knot count,
    // model-point count, then the peak half span and opt-point count. The count at index `at` is
    // 2^24 + 1 and every earlier count is 0.
    const auto tail = [](fixture::Builder& b, int at) {
        // The items from the knot vectors on, the one at `at` with a count
        // above the limit.
        b.u32(at == 0 ? over : 0);
        if (at == 0)
            return;
        b.u32(at == 1 ? over : 0);
        if (at == 1)
            return;
        b.u32(at == 2 ? over : 0);
        if (at == 2)
            return;
        b.f32(0.5f);
        b.u32(over);
    };
    for (int at = 0; at < 4; ++at) {
        fixture::Builder b;
        put_head(b, 50, {});
        tail(b, at);
        auto in = fixture::input_of(b.bytes());
        TVX_IL il;
        EXPECT_EQ(thrown_text<std::runtime_error>([&] { il.demarshal(in, 50, false); }),
                  "Demarshalled length exceeds limit")
            << at;
    }
    {
        // A count the stream cannot deliver ends the read without allocating it.
        fixture::Builder b;
        put_head(b, 50, {});
        // A million knots are announced but only one follows, so the read fails on the second
        // knot.
        b.u32(1000000);
        append(b, fixture::framed(knot_payload(1, 2, 3, 4, 5, 6)));
        auto in = fixture::input_of(b.bytes());
        TVX_IL il;
        EXPECT_EQ(thrown_text<std::underflow_error>([&] { il.demarshal(in, 50, false); }),
                  "Invalid ACE_Message_Block contents");
        // At most the good knot and the broken one are kept, so the announced count was not
        // reserved up front.
        EXPECT_LE(il.position_knots().size(), 2u);  // the good knot, the broken one
    }
    {
        const fixture::Bytes bytes = il_payload(50);
        // Twenty bytes end inside the head, and the read stops with underflow.
        const fixture::Bytes cut(bytes.begin(), bytes.begin() + 20);
        auto in = fixture::input_of(cut);
        TVX_IL il;
        EXPECT_EQ(thrown_text<std::underflow_error>([&] { il.demarshal(in, 50, false); }),
                  "Invalid ACE_Message_Block contents");
    }
}

TEST(ILPayload, StoredLayoutTheDefaultShapeRefuses)
{
    // A stored line whose peak lies on a boundary keeps its ordinates when
    // asked for the default shape.
    fixture::Builder b;
    // The timestamp, interval, vehicle count and lane are zero, zero, zero and -1. The layout puts
    // the peak at 1.0 on the right boundary 1.0, with flags 1 and no parameters, knots, points or
    // opt points, and infinite derivatives.
    b.i32(0).i32(0).u32(0).u32(0).i32(-1);
    put_object(b, ordinates_payload(50), 50);
    b.f32(-1.0f).u32(0).f32(1.0f).u32(0).f32(1.0f).f32(0.01f).f32(0.5f);
    b.u32(1).u32(0).u32(0);
    b.u32(0).u32(0).u32(0).f32(1.0f).u32(0).f32(inf).f32(inf);
    const auto il = fixture::read_as<TVX_IL>("il", fixture::framed(b.bytes()), 50);
    ASSERT_TRUE(il);
    // Reading accepts the stored layout, but rebuilding the default shape refuses it and keeps the
    // stored ordinates.
    EXPECT_EQ(thrown_text<std::invalid_argument>([&] { il->generate_default_il(); }),
              "vu::irregular_interpolation()");
    EXPECT_EQ(il->ordinate_values(), (std::vector<float>{0.0f, 1.0f, 0.0f}));
}

TEST(ILPayload, FactoryRows)
{
    const std::string names[] = {"il", "il_knot", "m1il"};
    // Each factory row's prototype reports version 50, and create() and clone() keep its class.
    for (const std::string& name : names) {
        std::unique_ptr<TVX_Object> o(tvx_object::factory(name));
        ASSERT_TRUE(o) << name;
        EXPECT_EQ(o->class_name(), name);
        EXPECT_EQ(o->version(), 50u);
        std::unique_ptr<TVX_Object> made(o->create());
        EXPECT_EQ(made->class_name(), name);
        std::unique_ptr<TVX_Object> copy(o->clone());
        EXPECT_EQ(copy->class_name(), name);
    }
    std::unique_ptr<TVX_Object> il(tvx_object::factory("il"));
    EXPECT_NE(dynamic_cast<TVX_IL*>(il.get()), nullptr);
    EXPECT_EQ(dynamic_cast<TVX_IL_M1*>(il.get()), nullptr);
    std::unique_ptr<TVX_Object> m1(tvx_object::factory("m1il"));
    EXPECT_NE(dynamic_cast<TVX_IL_M1*>(m1.get()), nullptr);
    // An M1 line built by the factory carries the default 201-sample triangle.
    EXPECT_EQ(dynamic_cast<TVX_IL&>(*m1).ordinate_values().size(), 201u);
    std::unique_ptr<TVX_Object> knot(tvx_object::factory("il_knot"));
    EXPECT_NE(dynamic_cast<TVX_IL_Knot*>(knot.get()), nullptr);

    // Text lines and averaging are the root's refusals.
    TVX_IL line_object;
    EXPECT_EQ(thrown_text<std::runtime_error>([&] { line_object.object_lines(); }),
              "class 'il' does not have object_lines()");
}

}  // namespace

}  // namespace tvx_il_test
