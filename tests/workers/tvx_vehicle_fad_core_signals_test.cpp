// The ADMP difference signal: the four averages and the derivation steps,
// against values worked out here.

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/event_synth_layout.h"
#include "workers/tvx_vehicle_fad_core.h"

namespace tvx_vehicle_fad_core_signals_test {

namespace {

using Fad = TVX_Vehicle_Fad_Core;

void expect_near(const std::vector<float>& got, const std::vector<double>& want, double tolerance)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_NEAR(got[i], want[i], tolerance) << "at " << i;
}

std::vector<double> as_double(const std::vector<float>& v) { return {v.begin(), v.end()}; }

// A pseudo-random signal, the same every run.
std::vector<float> wiggle(size_t n)
{
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i)
        x[i] = static_cast<float>(std::sin(0.05 * i) * 3 + std::cos(0.31 * i) + 0.001 * i);
    return x;
}

TEST(VehicleFadCoreAverage, SmallVectors)
{
    struct Case {
        const char* what;
        std::vector<float> x;
        float half;
        unsigned type;
        std::vector<double> want;
    };
    const std::vector<float> spike = {0, 0, 3, 0, 0};
    const std::vector<float> steps = {1, 5, 2, 8, 3};
    const std::vector<Case> cases = {
        {"w 0, moving", steps, 0.9f, 0, as_double(steps)},
        {"w 0, triangular", steps, 0.0f, 1, as_double(steps)},
        {"w 0, Savitzky-Golay", steps, 0.5f, 2, as_double(steps)},
        {"w 0, median", steps, 0.0f, 3, as_double(steps)},
        {"moving, ends held", spike, 1.0f, 0, {0, 1, 1, 1, 0}},
        {"moving, constant", std::vector<float>(9, 2.5f), 3.0f, 0, std::vector<double>(9, 2.5)},
        // Weight 0 at distance w: inside a constant shrinks to (2w-1)/(2w+1);
        // beyond the ends the end value counts fully.
        {"triangular, constant", std::vector<float>(9, 7.0f), 2.0f, 1,
         {7 * 4 / 5.0, 7 * 4 / 5.0, 7 * 3 / 5.0, 7 * 3 / 5.0, 7 * 3 / 5.0, 7 * 3 / 5.0, 7 * 3 / 5.0, 7 * 4 / 5.0,
          7 * 4 / 5.0}},
        {"Savitzky-Golay, constant over a power of two", std::vector<float>(16, 4.0f), 3.0f, 2,
         std::vector<double>(16, 4.0)},
        {"median, ends held", steps, 1.0f, 3, {1, 2, 5, 3, 3}},
        {"median, constant", std::vector<float>(7, -1.0f), 2.0f, 3, std::vector<double>(7, -1.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_near(Fad::average(c.x, 500, c.half, c.type, 2), c.want, 1e-5);
    }
    EXPECT_THROW(Fad::average(steps, 500, 1.0f, 4, 2), std::runtime_error);
    EXPECT_THROW(Fad::average(steps, 500, 0.0f, 4, 2), std::runtime_error);
    EXPECT_THROW(Fad::average(steps, 500, 3e9f, 0, 2), std::out_of_range);
}

// Savitzky-Golay is circular over the next power of two: with 1000 samples
// the ends see the zero padding, with 1024 the other end of the signal.
TEST(VehicleFadCoreAverage, SavitzkyGolayIsCircular)
{
    // The 7-point quadratic smoother.
    const double c[4] = {7 / 21.0, 6 / 21.0, 3 / 21.0, -2 / 21.0};
    for (size_t n : {1000u, 1024u}) {
        SCOPED_TRACE(n);
        const std::vector<float> x = wiggle(n);
        std::vector<double> z(1024, 0.0);
        for (size_t i = 0; i < n; ++i)
            z[i] = x[i];
        std::vector<double> want(n);
        for (size_t i = 0; i < n; ++i)
            for (int k = -3; k <= 3; ++k)
                want[i] += c[std::abs(k)] * z[(i + 1024 + k) % 1024];
        expect_near(Fad::average(x, 512, 3.0f, 2, 2), want, 2e-4);
    }
}

// A window longer than the padded signal is refused by the argument checks,
// never read past.
TEST(VehicleFadCoreAverage, SavitzkyGolayWindowLongerThanTheSignal)
{
    EXPECT_THROW(Fad::average(wiggle(8), 512, 5.0f, 2, 2), std::runtime_error);
    EXPECT_THROW(Fad::average(wiggle(64), 512, 2.0f, 2, 5), std::runtime_error);  // order above 2w
}

// An event of n samples at fs whose lane 1 runs at v.
TVX_Event event_of(unsigned fs, size_t n, float v)
{
    TVX_Event e(TVX_ACQ_Data(fs, 0, 0, static_cast<uint32_t>(n), 1));
    event_synth::set_lane_speed(e, 0, v);
    return e;
}

// Derivation with a block; the block's channels by name.
struct Derived {
    std::vector<float> diff;
    TVX_ACQ_Data block;
    std::vector<float> operator[](const std::string& name) const { return block.a(name).samples(); }
};

Derived derive(const TVX_Vehicle_Fad_Core_Parameters& p, const TVX_Event& e, const std::vector<float>& s)
{
    Derived d;
    d.block = TVX_ACQ_Data(e.acq_data.sampling_rate(), 0, 0, static_cast<uint32_t>(s.size()), 1);
    d.diff = Fad::derive_signals(p, e, &d.block, s);
    return d;
}

std::vector<double> naive_moving_average(const std::vector<float>& x, int w)
{
    const int n = static_cast<int>(x.size());
    std::vector<double> y(n);
    for (int i = 0; i < n; ++i) {
        for (int j = i - w; j <= i + w; ++j)
            y[i] += x[std::clamp(j, 0, n - 1)];
        y[i] /= 2 * w + 1;
    }
    return y;
}

// Two dips below a third of the deepest, `gap` samples apart (last sample
// of one to first of the next), on 128 samples.
std::vector<float> two_dips(unsigned gap)
{
    std::vector<float> s(128, 0.0f);
    for (unsigned i = 10; i <= 20; ++i)
        s[i] = -10.0f + 0.4f * std::abs(static_cast<float>(i) - 15.0f);
    for (unsigned i = 20 + gap; i <= 30 + gap; ++i)
        s[i] = -8.0f;
    return s;
}

TEST(VehicleFadCoreDerive, PartExamples)
{
    TVX_Vehicle_Fad_Core_Parameters p;
    p.average2 = 0;

    {
        SCOPED_TRACE("500 Hz, 20 m/s, 2 m: a 51-sample moving average");
        p.average1 = 2.0f;
        const std::vector<float> s = wiggle(300);
        const Derived d = derive(p, event_of(500, 300, -20.0f), s);
        expect_near(d["1" "1avg1"], naive_moving_average(s, 25), 1e-4);
        expect_near(d["11avg2"], as_double(s), 0);
        std::vector<double> want(300);
        for (size_t i = 0; i < 300; ++i)
            want[i] = naive_moving_average(s, 25)[i] - s[i];
        expect_near(d.diff, want, 1e-4);
    }
    {
        SCOPED_TRACE("both averages 0: no difference");
        p.average1 = 0.0f;
        p.average1_type = 3;
        expect_near(derive(p, event_of(500, 50, 20.0f), wiggle(50)).diff, std::vector<double>(50, 0.0), 0);
        p.average1_type = 0;
    }
    {
        SCOPED_TRACE("a trend window over the whole signal removes the mean");
        TVX_Vehicle_Fad_Core_Parameters q = p;
        q.subtract_global_linear_trend_enabled = true;
        q.subtract_global_linear_trend = 2.0f;  // 200 samples at 100 Hz
        std::vector<float> s(150);
        for (size_t i = 0; i < s.size(); ++i)
            s[i] = static_cast<float>(i);
        std::vector<double> want(150);
        for (size_t i = 0; i < s.size(); ++i)
            want[i] = s[i] - 74.5;
        expect_near(derive(q, event_of(100, 150, 20.0f), s)["11admp'"], want, 1e-4);
    }
    {
        SCOPED_TRACE("L = 250.5 of 1000: indexes 0 to 250 and 749 to 999");
        TVX_Vehicle_Fad_Core_Parameters q = p;
        q.subtract_global_linear_trend_enabled = true;
        q.subtract_global_linear_trend = 0.2505f;
        const std::vector<float> s = wiggle(1000);
        double a = 0, b = 0;
        for (size_t i = 0; i <= 250; ++i)
            a += s[i] / 251.0;
        for (size_t i = 749; i <= 999; ++i)
            b += s[i] / 251.0;
        std::vector<double> want(1000);
        for (size_t i = 0; i < 1000; ++i)
            want[i] = s[i] - (a + (b - a) * i / 1000.0);
        expect_near(derive(q, event_of(1000, 1000, 20.0f), s)["11admp'"], want, 1e-4);
    }
    {
        SCOPED_TRACE("envelope: minimum -10 below 0.3 gives the knot -7");
        TVX_Vehicle_Fad_Core_Parameters q = p;
        q.subtract_envelope_enabled = true;
        q.subtract_envelope_below = 0.3f;
        q.subtract_envelope_split = 1.0f;
        std::vector<float> s(100, 1.0f);
        for (int i = 40; i <= 60; ++i)
            s[i] = -10.0f + 0.5f * std::abs(i - 50);
        // Every sample of 40 ... 60 lies below -3: one group [40, 60] with
        // its minimum at 50.
        std::vector<double> want(s.begin(), s.end());
        for (int i = 40; i <= 60; ++i)
            want[i] -= -7.0 * (1.0 - std::abs(i - 50) / 10.0);
        expect_near(derive(q, event_of(100, 100, 10.0f), s)["11admp''"], want, 1e-5);

        std::vector<float> positive = wiggle(100);
        for (float& v : positive)
            v = std::fabs(v);
        expect_near(derive(q, event_of(100, 100, 10.0f), positive)["11admp''"], as_double(positive), 0);
    }
    {
        SCOPED_TRACE("two runs 40 apart: one group at B = 40, two at B = 39");
        TVX_Vehicle_Fad_Core_Parameters q = p;
        q.subtract_envelope_enabled = true;
        q.subtract_envelope_below = 0.5f;
        // 1024 Hz at 16 m/s: 64 samples per metre, exactly.
        q.subtract_envelope_split = 40 / 64.0f;
        const std::vector<float> s = two_dips(40);
        const std::vector<float> one = derive(q, event_of(1024, 128, 16.0f), s)["11admp''"];
        EXPECT_NE(one[40], 0.0f);  // between the runs, lowered by the envelope
        q.subtract_envelope_split = 39 / 64.0f;
        const std::vector<float> two = derive(q, event_of(1024, 128, 16.0f), s)["11admp''"];
        EXPECT_EQ(two[40], 0.0f);
        EXPECT_EQ(two[15], -5.0f);  // -10 less the knot -5
    }
}

// An isolated one-sample run beside a longer one: its group has no minimum
// to search, yet the other group still loses its envelope.
TEST(VehicleFadCoreDerive, SingleSampleGroup)
{
    TVX_Vehicle_Fad_Core_Parameters p;
    p.subtract_envelope_enabled = true;
    p.subtract_envelope_below = 0.5f;
    p.subtract_envelope_split = 10 / 64.0f;  // B = 10 at 1024 Hz and 16 m/s
    std::vector<float> s = two_dips(60);
    std::fill(s.begin() + 80, s.begin() + 91, 0.0f);
    s[100] = -6.0f;
    std::vector<float> s2;
    ASSERT_NO_THROW(s2 = derive(p, event_of(1024, 128, 16.0f), s)["11admp''"]);
    EXPECT_EQ(s2[15], -5.0f);
    EXPECT_EQ(s2[100], -6.0f);
}

TEST(VehicleFadCoreDerive, DiagnosticChannels)
{
    TVX_Vehicle_Fad_Core_Parameters p;
    p.lane = 0;
    p.admp = 1;
    p.average1 = 1.0f;
    p.average2 = 2.0f;
    p.average2_type = 1;
    p.difference_type = 1;
    p.subtract_envelope_enabled = true;
    p.subtract_envelope_below = 0.5f;
    p.subtract_envelope_split = 1.0f;
    p.subtract_global_linear_trend_enabled = true;
    p.subtract_global_linear_trend = 0.0f;  // switched on, but nothing to remove
    const std::vector<float> s = wiggle(200);
    TVX_ACQ_Data block(100, 1, 0, 200, 1);
    const std::vector<float> diff = Fad::derive_signals(p, event_of(100, 200, 10.0f), &block, s);
    const std::vector<std::string> names = {"12admp", "12admp'", "12admp''", "12avg1", "12diff'", "12avg2", "12diff"};
    ASSERT_EQ(block.analogue_count(), 1 + names.size());
    for (size_t k = 0; k < names.size(); ++k)
        EXPECT_EQ(block.analogue_channel(1 + k).name(), names[k]);
    EXPECT_EQ(block.analogue_channel(1).samples(), s);
    EXPECT_EQ(block.analogue_channel(2).samples(), s);
    EXPECT_EQ(block.analogue_channel(7).samples(), diff);
    // d1 - avg2 sample by sample.
    for (size_t i = 0; i < diff.size(); ++i)
        EXPECT_EQ(diff[i], block.analogue_channel(5).samples()[i] - block.analogue_channel(6).samples()[i]);
    EXPECT_EQ(Fad::derive_signals(p, event_of(100, 200, 10.0f), nullptr, s), diff);
}

}  // namespace

}  // namespace tvx_vehicle_fad_core_signals_test
