// The speed core's averages and its advanced filter, against sums the test
// forms itself.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/thrown.h"
#include "tvx/signals/tvx_acq_data.h"
#include "tvx/events/tvx_event.h"
#include "workers/tvx_speed_core.h"

namespace tvx_speed_core_filters_test {

namespace {

// Mean of x over i - w .. i + w, positions beyond the ends taking the end
// values: the plain moving average.
float window_mean(const std::vector<float>& x, const long i, const long w)
{
    double sum = 0.0;
    const long n = static_cast<long>(x.size());
    for (long j = i - w; j <= i + w; ++j)
        sum += x[static_cast<size_t>(std::clamp(j, 0L, n - 1))];
    return static_cast<float>(sum / static_cast<double>(2 * w + 1));
}

std::vector<float> ramp_wave(const size_t n)
{
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i)
        x[i] = 0.01f * static_cast<float>(i) + std::sin(0.05f * static_cast<float>(i) * static_cast<float>(i % 7));
    return x;
}

TEST(SpeedCoreFilters, HalfWidthZeroKeepsTheSignal)
{
    const std::vector<float> x = ramp_wave(16);
    EXPECT_EQ(TVX_Speed_Core::average(x, 512, 0.0f, 0, 2), x);
    EXPECT_EQ(TVX_Speed_Core::average(x, 512, 0.9f, 1, 2), x);
    // Savitzky-Golay of order 0 over one sample: the coefficient 1.
    const std::vector<float> sg = TVX_Speed_Core::average(x, 512, 0.0f, 2, 0);
    ASSERT_EQ(sg.size(), x.size());
    for (size_t i = 0; i < x.size(); ++i)
        EXPECT_NEAR(sg[i], x[i], 1e-5f) << i;
    // w = 0 still asks savgol, which refuses an order above 2w.
    EXPECT_EQ(thrown_text<std::runtime_error>([&] { TVX_Speed_Core::average(x, 512, 0.0f, 2, 2); }), "bad args in savgol");
}

TEST(SpeedCoreFilters, Kinds)
{
    const std::vector<float> x = ramp_wave(64);
    const std::vector<float> a0 = TVX_Speed_Core::average(x, 512, 3.7f, 0, 2);
    ASSERT_EQ(a0.size(), x.size());
    for (long i : {0L, 1L, 30L, 62L, 63L})
        EXPECT_NEAR(a0[static_cast<size_t>(i)], window_mean(x, i, 3), 1e-5f) << i;

    // Triangular: weight 1 inside, 0 at distance w, ends with weight 1;
    // nothing renormalises, so a constant inside keeps (2w - 1) / (2w + 1).
    const std::vector<float> c(40, 7.0f);
    const std::vector<float> a1 = TVX_Speed_Core::average(c, 512, 4.0f, 1, 2);
    EXPECT_NEAR(a1[20], 7.0f * 7.0f / 9.0f, 1e-5f);
    EXPECT_NEAR(a1[0], 7.0f * (4.0f + 4.0f) / 9.0f, 1e-5f);  // 4 positions before, centre and 3 after
    EXPECT_EQ(TVX_Speed_Core::average(c, 512, 4.0f, 0, 2), c);

    // Savitzky-Golay of order 2 keeps a parabola away from the wrapped ends.
    std::vector<float> p(64);
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = 0.01f * static_cast<float>(i) * static_cast<float>(i) - 0.3f * static_cast<float>(i) + 2.0f;
    const std::vector<float> a2 = TVX_Speed_Core::average(p, 512, 5.0f, 2, 2);
    ASSERT_EQ(a2.size(), p.size());
    for (size_t i = 5; i + 5 < p.size(); ++i)
        EXPECT_NEAR(a2[i], p[i], 2e-3f) << i;

    EXPECT_EQ(thrown_text<std::runtime_error>([&] { TVX_Speed_Core::average(x, 512, 2.0f, 3, 2); }), "Invalid average type");
    EXPECT_THROW(TVX_Speed_Core::average(x, 512, -1.0f, 0, 2), std::out_of_range);
    EXPECT_THROW(TVX_Speed_Core::average(x, 512, 3e9f, 0, 2), std::out_of_range);
    EXPECT_THROW(TVX_Speed_Core::average(x, 512, NAN, 0, 2), std::out_of_range);
}

TEST(SpeedCoreFilters, AdvancedFilter)
{
    const size_t n = 512;
    const TVX_Event event(TVX_ACQ_Data(512, 0, 0, n, TVX_ACQ_Data::no_block_number));
    TVX_ACQ_Data diags(512, 1, 0, n, TVX_ACQ_Data::no_block_number);
    const std::vector<float> x = ramp_wave(n);

    // 10 m/s at 512 Hz: 1 m and 4 m give half-widths of 25 and 102 samples.
    const std::vector<float> d =
        TVX_Speed_Core::apply_advanced_filter(1.0f, 4.0f, 10.0f, 0, 2, 0, 2, event, &diags, x, "smp122");
    ASSERT_EQ(d.size(), n);
    for (long i : {0L, 100L, 300L, 511L})
        EXPECT_NEAR(d[static_cast<size_t>(i)], window_mean(x, i, 25) - window_mean(x, i, 102), 1e-4f) << i;
    ASSERT_EQ(diags.analogue_count(), 4u);
    EXPECT_EQ(diags.analogue_channel(1).name(), "smp122_avg1");
    EXPECT_EQ(diags.analogue_channel(2).name(), "smp122_avg2");
    EXPECT_EQ(diags.analogue_channel(3).name(), "smp122_diff");
    // The signal tells neighbouring widths apart.
    ASSERT_GT(std::fabs(window_mean(x, 100, 25) - window_mean(x, 100, 24)), 1e-3f);
    ASSERT_GT(std::fabs(window_mean(x, 100, 102) - window_mean(x, 100, 101)), 1e-3f);
    EXPECT_NEAR(diags.analogue_channel(1).values()[100], window_mean(x, 100, 25), 1e-5f);
    EXPECT_NEAR(diags.analogue_channel(2).values()[100], window_mean(x, 100, 102), 1e-5f);
    EXPECT_EQ(diags.analogue_channel(3).values(), d);

    // Equal averages cancel; no block, no channels.
    const std::vector<float> zero =
        TVX_Speed_Core::apply_advanced_filter(2.0f, 2.0f, 10.0f, 1, 2, 1, 2, event, nullptr, x, "smp111");
    EXPECT_EQ(zero, std::vector<float>(n, 0.0f));

    // A bad kind throws before any channel is added.
    EXPECT_EQ(thrown_text<std::runtime_error>([&] {
                  TVX_Speed_Core::apply_advanced_filter(1.0f, 4.0f, 10.0f, 0, 2, 3, 2, event, &diags, x, "smp111");
              }),
              "Invalid average type");
    EXPECT_EQ(diags.analogue_count(), 4u);
}

}  // namespace

}  // namespace tvx_speed_core_filters_test
