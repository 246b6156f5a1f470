// The "kmweigh" crossing fit on synthetic events whose signals are the
// influence-line model itself, so that the loads must come back as they were
// put in.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kmweigh_fixtures.h"
#include "tvx/vehicles/tvx_distributions.h"

namespace tvx_kmweigh_fit_test {

namespace {

using namespace kmweigh_test;

// Relative tolerance for loads recovered from noise-free signals that follow the model exactly.
constexpr float km_relative = 1e-3f;

// Two axles 1 m apart: an autogroup distance of 1.5 m merges them into one group that shares a
// single load, while 0.5 m keeps two groups. The third case drives the same vehicle at negative
// speed.
TEST(KMWeighFit, LoadsOfOneAndOfTwoGroups)
{
    const struct Case {
        const char* what;
        float autogroup;
        std::vector<float> loads;
        bool shared;  // one group: both axles get one load
        float speed;
    } cases[] = {
        {"one group", 1.5f, {90.0f, 90.0f}, true, 16.0f},
        {"two groups", 0.5f, {120.0f, 70.0f}, false, 16.0f},
        {"against the lane", 0.5f, {120.0f, 70.0f}, false, -16.0f},
    };
    for (const Case& c : cases) {
        Scenario s = bridge();
        s.vehicles = {vehicle(0, c.speed, 2048.0f, {1.0f}, c.loads)};
        Weighed r = run(s, {tight_conf({"autogroup__m=" + std::to_string(c.autogroup)}), classes_conf()});
        ASSERT_EQ(r.result, 0) << c.what;
        EXPECT_FALSE(r.unit->error()) << c.what;
        const TVX_Vehicle& v = r.vehicle(0);
        ASSERT_EQ(v.axles.size(), 2u);
        for (size_t a = 0; a < 2; ++a)
            expect_relative(v.axles[a].basic_weight, c.loads[a], km_relative,
                            std::string(c.what) + " axle " + std::to_string(a + 1));
        if (c.shared) {
            // Exact equality, because a shared group yields one fitted value for both axles.
            EXPECT_EQ(v.axles[0].basic_weight, v.axles[1].basic_weight) << c.what;
        }
        // A lone vehicle is not marked FLAG_MP.
        EXPECT_EQ(v.flags & TVX_Vehicle::FLAG_MP, 0u) << c.what;
        // The residual spread evenly, never below 0 whatever the direction.
        EXPECT_GE(v.axles[0].rcs, 0.0f) << c.what;
        EXPECT_EQ(v.axles[0].rcs, v.axles[1].rcs) << c.what;
        // Group channels of the final block tell one group from two.
        const TVX_ACQ_Data& block = r.event().diag_data.at("weigh");
        // The block holds sig, diff and 1sum plus one channel per group or axle: 3 + 1 for a
        // shared group, 3 + 2 for two axles.
        EXPECT_EQ(block.analogue_count(), c.shared ? 4u : 5u) << c.what;
        EXPECT_NO_THROW(block.a(c.shared ? "1gr1" : "1ax2")) << c.what;
    }
}


// The mean offset-free level of the channels at sample i, from the event's
// own samples (MP factors 1).
double km_level(const TVX_Event& event, const std::vector<size_t>& channels, const size_t& i)
{
    // Averages, over the given channels, sample i minus the channel's offset value_in_map(0); with
    // an empty channel list the division is 0 / 0.
    double sum = 0.0;
    for (const size_t c : channels) {
        const TVX_ACQ_Analogue_Data& ch = event.acq_data.analogue_channel(c);
        sum += ch[i] - ch.value_in_map(0);
    }
    return sum / static_cast<double>(channels.size());
}

// A lane-1 axle at 1200 falls inside the lane-0 vehicle's crossing, so both vehicles are fitted as
// one crossing. Each gets FLAG_MP, and no distribution is made although both are classified.
TEST(KMWeighFit, OverlappingLanesFormOneCrossing)
{
    Scenario s = bridge();
    s.vehicles = {vehicle(0, 16.0f, 1024.0f, {}, {80.0f}), vehicle(1, 16.0f, 1200.0f, {}, {55.0f})};
    for (auto& v : s.vehicles)
        v.subclass = 1;
    Weighed r = run(s, {tight_conf(), classes_conf()});
    EXPECT_FALSE(r.unit->error());
    expect_relative(r.vehicle(0).axles[0].basic_weight, 80.0f, km_relative, "lane 1");
    expect_relative(r.vehicle(1).axles[0].basic_weight, 55.0f, km_relative, "lane 2");
    for (size_t i = 0; i < 2; ++i)
        EXPECT_NE(r.vehicle(i).flags & TVX_Vehicle::FLAG_MP, 0u) << i;
    EXPECT_TRUE((*r.unit)["save"].empty());
    EXPECT_TRUE((*r.unit)["add_to_average"].empty());
    // One crossing: no channel of a second one.
    const TVX_ACQ_Data& block = r.event().diag_data.at("weigh");
    EXPECT_THROW(block.a("2sum"), std::out_of_range);
    // "1ax2" is the lane-1 vehicle's axle, the second axle of crossing 1.
    EXPECT_NO_THROW(block.a("1ax2"));
}

// The saved distribution is named after the event's start time and copied to average.dists; an
// unclassified vehicle yields neither.
TEST(KMWeighFit, DistributionsOfASingleLaneCrossing)
{
    Scenario s = bridge();
    s.start = Timestamp("2010-05-17 13:45:12.123", " -:.");
    // The window opens 32 samples before the axle: clipped to sample 0.
    s.vehicles = {vehicle(0, 16.0f, 20.0f, {}, {60.0f})};
    s.vehicles[0].subclass = 1;
    Weighed r = run(s, {tight_conf(), classes_conf()});
    EXPECT_FALSE(r.unit->error());
    const TVU_Vector& saved = (*r.unit)["save"];
    const TVU_Vector& average = (*r.unit)["add_to_average"];
    ASSERT_EQ(saved.size(), 1u);
    ASSERT_EQ(average.size(), 1u);
    EXPECT_EQ(saved[0]->file_name(), "2010-05-17-13-45-12-123.dists");
    EXPECT_EQ(average[0]->file_name(), "average.dists");
    const auto* dists = dynamic_cast<const TVX_Distributions*>(saved[0]);
    ASSERT_NE(dists, nullptr);
    ASSERT_EQ(dists->distributions.size(), 1u);
    ASSERT_EQ(dists->distributions.count(0), 1u);
    // Areas of |signal - offset| over samples 0 to 20 + 608, both included.
    const TVX_Event& e = r.event();
    for (const unsigned c : {0u, 1u}) {
        // The end, 628, is 20 + 608, the same crossing length that ends the windows of the other
        // tests.
        const double expected = area(e, c, 0, 628);
        EXPECT_NEAR(dists->distributions.at(0).shares.at(c), expected, 1e-4 * expected) << c;
    }
    const auto* copy = dynamic_cast<const TVX_Distributions*>(average[0]);
    ASSERT_NE(copy, nullptr);
    // The average copy carries the same shares as the saved distribution.
    EXPECT_EQ(copy->distributions.at(0).shares, dists->distributions.at(0).shares);

    // An unclassified vehicle gives none.
    s.vehicles[0].subclass = 140;
    Weighed unclassified = run(s, {tight_conf(), classes_conf()});
    EXPECT_TRUE((*unclassified.unit)["save"].empty());
    EXPECT_TRUE((*unclassified.unit)["add_to_average"].empty());
}

// The supplied distributions enable strips, and autostrips fits the factor matrix instead of
// taking it as given; m[lane][strip] should equal each channel's share of the lane's signal.
TEST(KMWeighFit, AutostripsFitTheLaneWeights)
{
    // Strip 1 is channel 1, strip 2 channel 2; a lane-0 load reaches strip 1
    // with weight 0.7, a lane-1 load strip 2 with weight 0.6.  Each fit
    // value is the strip's signal over the two usable channels.
    const float w0 = 0.7f, w1 = 0.6f;
    Scenario s = bridge();
    // Gains for lane 0 are 1.4 on channel 1 and 0.6 on channel 2 (mean 1); for lane 1 they are 0.8
    // and 1.2 (mean 1). The channel mean therefore still carries the true load, and strip 1's
    // share of lane 0 is 1.4 / 2 = 0.7.
    s.channels[0].lane_gains = {2.0f * w0, 2.0f * (1.0f - w1)};
    s.channels[1].lane_gains = {2.0f * (1.0f - w0), 2.0f * w1};
    s.channels[0].gain = s.channels[1].gain = 1.0f;
    s.vehicles = {vehicle(0, 16.0f, 1024.0f, {}, {80.0f}), vehicle(1, 16.0f, 1300.0f, {}, {50.0f})};
    auto* dists = new TVX_Distributions;
    for (const ACE_CDR::ULong lane : {0u, 1u})
        dists->distributions[lane].shares = {{0, 1.0f}, {1, 1.0f}};
    dists->set_path("dists/weigh.dists");
    std::vector<std::string> lines = {"chisqr_ftol=1e-7", "linmin_ftol=1e-5"};
    TVX_Conf* conf = weigh_conf(lines);
    conf->set("strips", "enabled", "true");
    conf->set("strips", "autostrips", "true");
    Core core = create();
    Weighed r = run(s,
                    {conf, dists, classes_conf(),
                     conf_object("conf/weigh_strips.conf",
                                 {"[global]", "number_of_strips=2", "channels_strip1=1", "channels_strip2=2"})},
                    core.base.get());
    EXPECT_FALSE(r.unit->error()) << ::testing::PrintToString(texts(*r.unit));
    // The fitted factors are checked only after confirming autostrips took effect.
    ASSERT_TRUE(core.km->autostrips_active());
    expect_relative(r.vehicle(0).axles[0].basic_weight, 80.0f, km_relative, "lane 1");
    expect_relative(r.vehicle(1).axles[0].basic_weight, 50.0f, km_relative, "lane 2");
    const auto& m = core.km->strip_factors();
    EXPECT_NEAR(m[0][0], w0, 1e-3f);
    EXPECT_NEAR(m[0][1], 1.0f - w0, 1e-3f);
    EXPECT_NEAR(m[1][1], w1, 1e-3f);
    // For lane 1, strip 1 gets 0.8 / 2 = 0.4 = 1 - w1.
    EXPECT_NEAR(m[1][0], 1.0f - w1, 1e-3f);
}

// At 16 m/s and 512 Hz, 1.5 m is 48 samples, so the second axle is placed at 1072 instead of the
// true 1088.
TEST(KMWeighFit, AxleDistanceStretch)
{
    // The axles are 2 m apart, detection put them 1.5 m apart: only the
    // stretch parameter lets the fit find both loads.
    Scenario s = bridge();
    s.vehicles = {vehicle(0, 16.0f, 1024.0f, {2.0f}, {100.0f, 60.0f})};
    TVX_Event event = event_synth::make_event(s);
    for (auto* list : {&event.detected_vehicles, &event.weighed_vehicles}) {
        TVX_Axle& second = (*list)[0].axles[1];
        second.time = 1024.0f + 1.5f * 512.0f / 16.0f;
    }
    Weighed stretched = run_event(event, {tight_conf({"optimise_axle_distance=true"}), classes_conf()});
    EXPECT_FALSE(stretched.unit->error());
    expect_relative(stretched.vehicle(0).axles[0].basic_weight, 100.0f, km_relative, "axle 1");
    expect_relative(stretched.vehicle(0).axles[1].basic_weight, 60.0f, km_relative, "axle 2");

    Weighed plain = run_event(event, {tight_conf(), classes_conf()});
    // Without the stretch, the misplaced axle's load misses 60 by more than 1.
    EXPECT_GT(std::fabs(plain.vehicle(0).axles[1].basic_weight - 60.0f), 1.0f);

    // A single axle: the parameter exists and changes nothing.
    s.vehicles = {vehicle(0, 16.0f, 1024.0f, {}, {70.0f})};
    Weighed single = run(s, {tight_conf({"optimise_axle_distance=true"}), classes_conf()});
    expect_relative(single.vehicle(0).axles[0].basic_weight, 70.0f, km_relative, "single axle");
}

// A grouped two-axle vehicle at 1024 and a single axle at 3000 on the same lane lie far enough
// apart to form two crossings. The block numbers its channels per crossing and keeps the event's
// length and rate.
TEST(KMWeighFit, DiagnosticBlockOfTwoCrossings)
{
    Scenario s = bridge();
    s.vehicles = {vehicle(0, 16.0f, 1024.0f, {1.0f}, {40.0f, 40.0f}),
                  vehicle(0, 16.0f, 3000.0f, {}, {65.0f})};
    Weighed r = run(s, {tight_conf({"autogroup__m=1.5"}), classes_conf()});
    ASSERT_EQ(r.event().diag_data.count("weigh"), 1u);
    const TVX_ACQ_Data& block = r.event().diag_data.at("weigh");
    std::vector<std::string> names, labels;
    for (size_t c = 0; c < block.analogue_count(); ++c) {
        names.push_back(block.analogue_channel(c).name());
        labels.push_back(block.analogue_channel(c).label());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"sig", "diff", "1sum", "1gr1", "2sum", "2ax1"}));
    EXPECT_EQ(labels, (std::vector<std::string>{"signal", "difference between signal and ILs",
                                                "sum of ILs for IL1", "", "sum of ILs for IL2", ""}));
    ASSERT_EQ(block.digital_count(), 2u);
    EXPECT_EQ(block.digital_channel(0).name(), "on");
    EXPECT_EQ(block.digital_channel(0).description(), "on bridge");
    EXPECT_EQ(block.digital_channel(1).name(), "ax");
    EXPECT_EQ(block.digital_channel(1).description(), "axles used");
    EXPECT_EQ(block.samples(), r.event().acq_data.samples());
    EXPECT_EQ(block.sampling_rate(), 512u);

    // Crossing 1 is [992, 1632 + 32), crossing 2 [2968, 3608).
    const Intervals<float>& on = block.digital_channel(0).intervals();
    ASSERT_EQ(on.size(), 2u);
    EXPECT_FLOAT_EQ(on[0].l(), 992.0f);
    // Each window starts 32 samples before the first axle and ends 608 samples after the last, and
    // the interval's right end is the last sample inside: 1056 + 608 - 1 = 1663 and 3000 + 608 - 1
    // = 3607.
    EXPECT_FLOAT_EQ(on[0].r(), 1663.0f);
    EXPECT_FLOAT_EQ(on[1].l(), 2968.0f);
    EXPECT_FLOAT_EQ(on[1].r(), 3607.0f);
    const Intervals<float>& axles = block.digital_channel(1).intervals();
    ASSERT_EQ(axles.size(), 3u);
    // The second axle, 1 m after the first: 1024 + 32.
    EXPECT_FLOAT_EQ(axles[1].l(), 1056.0f);

    // The signal everywhere; the model and its difference at the points.
    const TVX_Event& e = r.event();
    for (const size_t i : {size_t{0}, size_t{1100}, size_t{2500}, size_t{3100}})
        EXPECT_NEAR(block.analogue_channel(0)[i], km_level(e, {0, 1}, i), 1e-3) << i;
    for (const size_t i : {size_t{1100}, size_t{1400}}) {
        EXPECT_NEAR(block.analogue_channel(2)[i], km_level(e, {0, 1}, i), 1e-3) << i;
        // Crossing 1 has a single group, so 1gr1 equals 1sum.
        EXPECT_NEAR(block.analogue_channel(3)[i], block.analogue_channel(2)[i], 1e-6) << i;
        // The signal is the model itself, so the difference vanishes inside the crossing.
        EXPECT_NEAR(block.analogue_channel(1)[i], 0.0f, 1e-3) << i;
    }
    EXPECT_NEAR(block.analogue_channel(4)[3100], km_level(e, {0, 1}, 3100), 1e-3);
    // Sample 1100 lies outside crossing 2, where 2sum is 0.
    EXPECT_EQ(block.analogue_channel(4)[1100], 0.0f);
}

// iteration_diags writes one block per minimiser iteration, keyed "weigh.<crossing>|<iteration>",
// and iteration_log writes a matching "Iteration" line from funcs().
TEST(KMWeighFit, IterationBlocksAndLog)
{
    Scenario s = bridge();
    s.vehicles = {vehicle(0, 16.0f, 1024.0f, {}, {50.0f})};
    Weighed r = run(s, {weigh_conf({"iteration_diags=true", "iteration_log=true", "linmin_ftol=0.001"}),
                        classes_conf()});
    const std::string log_method = "TVX_KMWeigh_Core::funcs()";
    // The weigh_vehicles() notice reports both tolerances, here chisqr_ftol=0.01 from weigh_conf
    // and linmin_ftol=0.001 from the test.
    EXPECT_EQ(count(*r.unit, 8, "chisqr_ftol=0.01 linmin_ftol=0.001", "TVX_KMWeigh_Core::weigh_vehicles()"),
              1u);
    std::vector<std::string> blocks;
    for (const auto& [key, block] : r.event().diag_data)
        if (key != "weigh")
            blocks.push_back(key);
    ASSERT_GT(blocks.size(), 3u);
    // Relies on diag_data yielding keys in sorted order, with iteration 000 first.
    EXPECT_EQ(blocks[0], "weigh.1|000");
    EXPECT_EQ(blocks[1], "weigh.1|001");
    // One log line per block, named alike, with the load p^2.
    size_t lines = 0;
    for (const auto& m : r.unit->messages())
        if (m.second.first == "weigh; tolvex_d; " + log_method) {
            ASSERT_LT(lines, blocks.size());
            // substr(6) drops "weigh.", so block "weigh.1|000" pairs with the line "Iteration
            // 1|000: ".
            EXPECT_EQ(m.second.second.rfind("Iteration " + blocks[lines].substr(6) + ": ", 0), 0u)
                << m.second.second;
            EXPECT_EQ(static_cast<int>(m.first), 8);
            ++lines;
        }
    EXPECT_EQ(lines, blocks.size());
    // The first iteration starts from p = 0, so its logged load p^2 is 0.
    EXPECT_EQ(count(*r.unit, 8, "Iteration 1|000: 0", log_method), 1u);
    const TVX_ACQ_Data& first = r.event().diag_data.at("weigh.1|000");
    std::vector<std::string> names;
    for (size_t c = 0; c < first.analogue_count(); ++c)
        names.push_back(first.analogue_channel(c).name());
    // A single-crossing iteration block has no crossing prefix: "sum" and "ax1" instead of "1sum"
    // and "1ax1".
    EXPECT_EQ(names, (std::vector<std::string>{"sig", "diff", "sum", "ax1"}));
    EXPECT_EQ(first.analogue_channel(2).label(), "sum of ILs");
    // At p = 0 the model is 0: the difference is the signal.
    EXPECT_NEAR(first.analogue_channel(1)[1100], km_level(r.event(), {0, 1}, 1100), 1e-4);
}

// A standing vehicle is left unweighed and keeps its preset load of 7, with a level-16 notice. Its
// axle at 1100 lies in the moving vehicle's window, yet the moving vehicle stays a lone crossing
// without FLAG_MP.
TEST(KMWeighFit, ZeroSpeedVehicleIsLeftOut)
{
    Scenario s = bridge();
    s.vehicles = {vehicle(0, 16.0f, 1024.0f, {}, {75.0f}), vehicle(1, 16.0f, 1100.0f, {}, {0.0f})};
    TVX_Event event = event_synth::make_event(s);
    for (auto* list : {&event.detected_vehicles, &event.weighed_vehicles}) {
        TVX_Vehicle& standing = (*list)[1];
        standing.set_velocity(0.0f, 512);
        standing.axles[0].basic_weight = 7.0f;
    }
    Weighed r = run_event(event, {tight_conf(), classes_conf()});
    EXPECT_FALSE(r.unit->error());
    // The notice names the vehicle by its timestamp.
    const std::string notice = "Vehicle " + r.vehicle(1).ts.to_string("-", true) + " has zero speed, not weighed";
    EXPECT_EQ(count(*r.unit, 16, notice, "TVX_KMWeigh_Core::weigh_vehicles()"), 1u)
        << ::testing::PrintToString(texts(*r.unit));
    expect_relative(r.vehicle(0).axles[0].basic_weight, 75.0f, km_relative, "moving vehicle");
    EXPECT_EQ(r.vehicle(0).flags & TVX_Vehicle::FLAG_MP, 0u);
    EXPECT_EQ(r.vehicle(1).axles[0].basic_weight, 7.0f);
    EXPECT_TRUE(std::isfinite(r.vehicle(0).axles[0].rcs));
    EXPECT_TRUE(std::isfinite(r.vehicle(1).axles[0].rcs));
    // One crossing, of the moving vehicle only.
    EXPECT_EQ(r.event().diag_data.at("weigh").digital_channel(0).intervals().size(), 1u);
}

// Axles at 1024 and 1024.3 share one sample; "1ax2" shows both are fitted in one crossing, and the
// different speeds let their loads be separated.
TEST(KMWeighFit, AxlesOfTwoLanesWithinOneSample)
{
    // Both first axles are at sample 1024 (truncated); the lanes' speeds
    // differ, so that the two loads can be told apart.
    Scenario s = bridge();
    s.vehicles = {vehicle(0, 16.0f, 1024.0f, {}, {90.0f}), vehicle(1, 20.0f, 1024.3f, {}, {45.0f})};
    Weighed r = run(s, {tight_conf(), classes_conf()});
    EXPECT_FALSE(r.unit->error());
    expect_relative(r.vehicle(0).axles[0].basic_weight, 90.0f, km_relative, "lane 1");
    expect_relative(r.vehicle(1).axles[0].basic_weight, 45.0f, km_relative, "lane 2");
    EXPECT_NO_THROW(r.event().diag_data.at("weigh").a("1ax2"));
}

// The strip factors hold rows for two lanes only. A vehicle on lane index 2 (lane 3 in the notice)
// switches strips off with a level-8 notice from weigh_vehicles(), and the load is still found
// without strips.
TEST(KMWeighFit, StripsOffWhereTheFactorsLackALane)
{
    // Two strips give factor rows for lanes 1 and 2; a vehicle of lane 3
    // has a distribution but no row.
    Scenario s = bridge();
    s.vehicles = {vehicle(2, 16.0f, 1024.0f, {}, {85.0f})};
    auto* dists = new TVX_Distributions;
    for (const ACE_CDR::ULong lane : {0u, 1u, 2u})
        dists->distributions[lane].shares = {{0, 1.0f}, {1, 1.0f}};
    dists->set_path("dists/weigh.dists");
    TVX_Conf* conf = tight_conf();
    conf->set("strips", "enabled", "true");
    Weighed r = run(s, {conf, dists, classes_conf(),
                        conf_object("conf/weigh_strips.conf",
                                    {"[global]", "number_of_strips=2", "channels_strip1=1",
                                     "channels_strip2=2"})});
    EXPECT_EQ(count(*r.unit, 8, "Missing data for lane 3 distribution, will not use strips",
                    "TVX_KMWeigh_Core::weigh_vehicles()"),
              1u)
        << ::testing::PrintToString(texts(*r.unit));
    expect_relative(r.vehicle(0).axles[0].basic_weight, 85.0f, km_relative, "lane 3");

    // A lane without distribution at all gives the same notice.
    s.vehicles = {vehicle(1, 16.0f, 1024.0f, {}, {85.0f})};
    auto* lane_one_only = new TVX_Distributions;
    lane_one_only->distributions[0].shares = {{0, 1.0f}, {1, 1.0f}};
    lane_one_only->set_path("dists/weigh.dists");
    TVX_Conf* again = tight_conf();
    again->set("strips", "enabled", "true");
    // contribution_lane2 is set in the strips configuration, yet lacking a lane-2 distribution
    // still switches strips off.
    Weighed missing = run(s, {again, lane_one_only, classes_conf(),
                              conf_object("conf/weigh_strips.conf",
                                          {"[global]", "number_of_strips=2", "channels_strip1=1",
                                           "channels_strip2=2", "contribution_lane2=50, 50"})});
    EXPECT_EQ(count(*missing.unit, 8, "Missing data for lane 2 distribution, will not use strips",
                    "TVX_KMWeigh_Core::weigh_vehicles()"),
              1u)
        << ::testing::PrintToString(texts(*missing.unit));
    expect_relative(missing.vehicle(0).axles[0].basic_weight, 85.0f, km_relative, "lane 2");
}

TEST(KMWeighFit, LocalTrend)
{
    // Every channel reads 0.3 above its stored offset.
    const float shift = 0.3f;
    const auto shifted = [&](const Scenario& s) {
        TVX_Event event = event_synth::make_event(s);
        for (size_t c = 0; c < event.acq_data.analogue_count(); ++c) {
            TVX_ACQ_Analogue_Data& ch = event.acq_data.analogue_channel(c);
            // Lowering the stored offset by 0.3 makes every channel read 0.3 above it.
            ch.set_offset(0, ch.value_in_map(0) - shift);
        }
        return event;
    };
    const std::vector<std::string> trend = {"subtract_local_linear_trend_enabled=true",
                                            "subtract_local_linear_trend__s=0.5"};
    Scenario s = bridge();
    s.vehicles = {vehicle(0, 16.0f, 1024.0f, {}, {60.0f})};
    Weighed with = run_event(shifted(s), {tight_conf(trend), classes_conf()});
    expect_relative(with.vehicle(0).axles[0].basic_weight, 60.0f, km_relative, "with the trend");
    Weighed without = run_event(shifted(s), {tight_conf(), classes_conf()});
    // Without trend subtraction, the shift distorts the load by more than 0.1.
    EXPECT_GT(std::fabs(without.vehicle(0).axles[0].basic_weight - 60.0f), 0.1f);

    // A crossing from sample 100: the left window holds 100 samples but its
    // sum is divided by 256.  sig - diff - 1sum is the trend over U.
    s.vehicles = {vehicle(0, 16.0f, 132.0f, {}, {60.0f})};
    Weighed clipped = run_event(shifted(s), {tight_conf(trend), classes_conf()});
    const TVX_ACQ_Data& block = clipped.event().diag_data.at("weigh");
    const auto trend_at = [&](const size_t& i) {
        return block.analogue_channel(0)[i] - block.analogue_channel(1)[i] - block.analogue_channel(2)[i];
    };
    // 0.3 × 100 / 256 ≈ 0.117 at the window's start a = 100.
    EXPECT_NEAR(trend_at(100), shift * 100.0f / 256.0f, 1e-4f);
    // The right window, [740, 996), is whole: the line reaches the shift at b.
    const float slope = (shift - shift * 100.0f / 256.0f) / 640.0f;
    EXPECT_NEAR(trend_at(420), shift * 100.0f / 256.0f + 320.0f * slope, 1e-4f);
}

// Noise makes the residual strictly positive for either direction. With autogroup 2 m, the 1 m
// axles form one group, so both axles share the same residual.
TEST(KMWeighFit, ResidualSharesOfBothDirections)
{
    // The same noisy crossing driven both ways leaves residuals above 0.
    for (const float speed : {16.0f, -16.0f}) {
        Scenario s = bridge();
        for (auto& c : s.channels)
            c.noise = 0.05f;
        s.vehicles = {vehicle(0, speed, 2048.0f, {1.0f}, {60.0f, 60.0f})};
        Weighed r = run(s, {tight_conf({"autogroup__m=2"}), classes_conf()});
        const TVX_Vehicle& v = r.vehicle(0);
        EXPECT_GT(v.axles[0].rcs, 0.0f) << speed;
        EXPECT_EQ(v.axles[0].rcs, v.axles[1].rcs) << speed;
        // A looser 1 % tolerance, because of the noise.
        expect_relative(v.axles[0].basic_weight, 60.0f, 1e-2f, "noisy load");
    }
}

}  // namespace

}  // namespace tvx_kmweigh_fit_test
