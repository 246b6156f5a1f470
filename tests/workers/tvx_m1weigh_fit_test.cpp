// The weighing core's fit and weighing by interval on synthetic events whose
// signals are the influence-line model itself, so that the loads must come
// back as they were put in.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "m1weigh_fixtures.h"
#include "tvx/vehicles/tvx_distributions.h"
#include "tvx/events/tvx_event.h"

namespace tvx_m1weigh_fit_test {

namespace {

using namespace m1weigh_test;
using event_synth::make_unit;
using event_synth::Scenario;

// Default tolerance of expect_loads; the checks whose fit is coarser on purpose, such as
// separately fitted close axles, drift removal or an auto timestep, pass a wider tolerance
// explicitly.
constexpr float load_tolerance = 2e-3f;  // kN, on loads of tens of kN

// Keeps the unit alive together with the core's result of weighing it, so the weighed event can
// still be read after weigh() returns.
struct Weighed {
    std::unique_ptr<TVX_TVU> unit;
    Probe::Result result;
    // Reads the unit's data as a TVX_Event; every unit that weigh() builds holds one.
    TVX_Event& event() const { return *static_cast<TVX_Event*>(unit->data()); }
    // at() throws std::out_of_range for an index beyond the weighed vehicles, so a vehicle the
    // core dropped becomes a test error and not a read past the end.
    const TVX_Vehicle& vehicle(const size_t& i) const { return event().weighed_vehicles.at(i); }
};

// Configures a core "weigh" with the objects and weighs the scenario's event.
Weighed weigh(const Scenario& scenario, const std::vector<TVX_Object*>& confs, Probe* reuse = nullptr,
          const bool& trial = false)
{
    // A local probe is built on every call but used only when no probe is passed; a passed probe
    // is configured here and keeps that configuration afterwards, which
    // DiagsOnlyKeepsWeightsAndStripSums relies on.
    Probe own("weigh", "tolvex_d");
    Probe& core = reuse ? *reuse : own;
    Weighed run;
    // The event is synthesized from the scenario, so its samples are the influence-line model of
    // the scenario's loads and the fit has an exact answer.
    run.unit = make_unit(new TVX_Event(event_synth::make_event(scenario)));
    // configure runs before weigh, so the weighing uses exactly the objects given in confs.
    core.configure(confs, run.unit.get());
    // trial is passed through unchanged; AxleInNoIntervalIsReported shows that a trial run raises
    // no notice for an axle outside every interval.
    run.result = core.weigh(*run.unit, trial);
    return run;
}

// Axle loads in axle order, used to compare whole vehicles or to check that grouped axles carry
// one shared load.
std::vector<float> weights(const TVX_Vehicle& v)
{
    std::vector<float> w;
    for (const TVX_Axle& a : v.axles)
        w.push_back(a.basic_weight);
    return w;
}

// ASSERT_EQ on the count returns from this helper only, so a vehicle with the wrong number of
// axles skips the per-axle checks instead of indexing past the shorter list; failures name axles
// counted from 1.
void expect_loads(const TVX_Vehicle& v, const std::vector<float>& loads, const float& tol = load_tolerance)
{
    ASSERT_EQ(v.axles.size(), loads.size());
    for (size_t a = 0; a < loads.size(); ++a)
        EXPECT_NEAR(v.axles[a].basic_weight, loads[a], tol) << "axle " << a + 1;
}

// Keeps only each message's text, in the unit's order, dropping priority and origin; comparing
// against a whole vector therefore also checks that no other message was raised.
std::vector<std::string> texts(const TVX_TVU& unit)
{
    std::vector<std::string> out;
    for (const auto& m : unit.messages())
        out.push_back(m.second.second);
    return out;
}

// A message matches only when priority, text and origin all agree; the origin is "weigh", the
// probe's second name and the method, joined by "; ".
bool has(const TVX_TVU& unit, const ACE_Log_Priority& priority, const std::string& text,
         const std::string& method = "TVX_M1Weigh_Core::weigh_vehicles()")
{
    for (const auto& m : unit.messages())
        if (m.first == priority && m.second.second == text &&
            m.second.first == "weigh; tolvex_d; " + method)
            return true;
    return false;
}

// The strip signal the core must see: the mean offset-free level of the
// usable channels, from the event's own samples.
double level(const TVX_Event& event, const std::vector<size_t>& channels, const size_t& i)
{
    // Sample i of each listed channel, less that channel's value_in_map(0), is summed and then
    // divided by the channel count; channels must not be empty, since the sum is divided by its
    // size.
    double sum = 0.0;
    for (const size_t c : channels) {
        const TVX_ACQ_Analogue_Data& ch = event.acq_data.analogue_channel(c);
        sum += ch[i] - ch.value_in_map(0);
    }
    return sum / static_cast<double>(channels.size());
}

TEST(M1WeighFit, OneVehicleGroupedByAutogroupDistance)
{
    Scenario scenario = bridge();
    // 4 m, then a 1.25 m tandem carrying one load.
    scenario.vehicles = {vehicle(0, 16.0f, 1000.0f, {4.0f, 1.25f}, {60.0f, 45.0f, 45.0f})};
    // With autogroup__m=2 the 1.25 m spacing lies below 2 m and joins axles 2 and 3 into one load,
    // while the 4 m spacing keeps axle 1 apart; the tandem is given equal loads so one shared load
    // can fit exactly.
    const Weighed run = weigh(scenario, {weigh_conf({"autogroup__m=2"})});
    // ASSERT stops the test when the core did not prepare the event, because every later check
    // reads its weighed vehicles.
    ASSERT_TRUE(run.result.prepared);
    expect_loads(run.vehicle(0), {60.0f, 45.0f, 45.0f});
    // The two axles of one group get exactly one load.
    EXPECT_EQ(run.vehicle(0).axles[1].basic_weight, run.vehicle(0).axles[2].basic_weight);
    // The samples are the model itself, so the fitted loads leave almost no residual.
    EXPECT_LT(run.result.chisq, 1e-6f);
    EXPECT_FALSE(run.result.negative);
    // The lone vehicle is not cut by the data edge, has positive loads and shares the bridge with
    // nobody, so no flag is set.
    EXPECT_EQ(run.vehicle(0).flags, 0u);
    // Strips are not enabled in this configuration, so each vehicle keeps a single strip sum.
    EXPECT_EQ(run.vehicle(0).strips.size(), 1u);
    // No message of any priority is raised.
    EXPECT_TRUE(texts(*run.unit).empty());

    // Grouping every axle apart gives each its own load.
    scenario.vehicles[0].loads = {60.0f, 50.0f, 40.0f};
    // autogroup__m=0 leaves every spacing at or above the limit, so each axle is fitted as its own
    // unknown.
    const Weighed apart = weigh(scenario, {weigh_conf({"autogroup__m=0"})});
    // The 1.25 m pair is now two unknowns, so the tolerance is widened to 0.05 kN.
    expect_loads(apart.vehicle(0), {60.0f, 50.0f, 40.0f}, 0.05f);
    EXPECT_LT(apart.result.chisq, 1e-4f);
}

TEST(M1WeighFit, TwoLanesTogetherAreMultiplePresence)
{
    Scenario scenario = bridge();
    // Gains averaging 1: the core divides by the number of channels.
    scenario.channels[0].gain = 0.8f;
    scenario.channels[1].gain = 1.2f;
    // The first two vehicles, at 1000 and 1200, share the bridge; the third, at 3500, comes after
    // both have left and is weighed alone.
    scenario.vehicles = {vehicle(0, 16.0f, 1000.0f, {4.0f, 1.25f}, {60.0f, 45.0f, 45.0f}),
                     vehicle(1, 32.0f, 1200.0f, {3.0f}, {30.0f, 40.0f}),
                     // Alone, later.
                     vehicle(0, 16.0f, 3500.0f, {4.0f}, {20.0f, 25.0f})};
    const Weighed run = weigh(scenario, {weigh_conf({"autogroup__m=2"})});
    expect_loads(run.vehicle(0), {60.0f, 45.0f, 45.0f});
    expect_loads(run.vehicle(1), {30.0f, 40.0f});
    expect_loads(run.vehicle(2), {20.0f, 25.0f});
    // Only FLAG_MP is masked out; other flags are not the point of this check.
    EXPECT_EQ(run.vehicle(0).flags & TVX_Vehicle::FLAG_MP, TVX_Vehicle::FLAG_MP);
    EXPECT_EQ(run.vehicle(1).flags & TVX_Vehicle::FLAG_MP, TVX_Vehicle::FLAG_MP);
    EXPECT_EQ(run.vehicle(2).flags & TVX_Vehicle::FLAG_MP, 0u);

    // With two vehicles on the bridge MP_autogroup__m decides: 5 m joins
    // every axle of each vehicle into one load, while the lone vehicle keeps
    // autogroup__m.
    const Weighed mp = weigh(scenario, {weigh_conf({"autogroup__m=2", "MP_autogroup__m=5"})});
    // Worked case: with MP_autogroup__m=5, vehicle 0's spacings of 4 and 1.25 m and vehicle 1's 3
    // m all lie below 5 m, so each vehicle collapses to one load shared by all its axles.
    for (const size_t i : {0u, 1u}) {
        const std::vector<float> w = weights(mp.vehicle(i));
        for (const float& x : w)
            EXPECT_EQ(x, w[0]) << "vehicle " << i;
    }
    expect_loads(mp.vehicle(2), {20.0f, 25.0f});
    // One load per vehicle cannot match axle loads of 60/45/45 and 30/40, so the residual rises
    // above 1.
    EXPECT_GT(mp.result.chisq, 1.0f);
}

TEST(M1WeighFit, VehicleAgainstTheDirectionAndPerLaneLines)
{
    Scenario scenario = bridge();
    // Lane 2 has a line of its own; lane 2 strip 1 yet another, which wins.
    const TVX_IL lane2(-2.0f, 10.0f, 0.01f, 1, 0);
    const TVX_IL lane2_strip1(-3.0f, 12.0f, 0.01f, 1, 0);
    // The synthetic lane-2 signal follows lane2_strip1, while lane 1 keeps the scenario's default
    // line.
    scenario.lane_lines[1] = event_synth::line_of(lane2_strip1);
    // Vehicle 0 has a speed of -16, against the direction, and must still be weighed exactly.
    scenario.vehicles = {vehicle(0, -16.0f, 1200.0f, {4.0f}, {60.0f, 45.0f}),
                     vehicle(1, 16.0f, 3000.0f, {5.0f}, {35.0f, 55.0f})};
    // The object names select the lines: weigh_2.il for lane 2, and weigh_2_1.il for lane 2 on
    // strip 1.
    const Weighed run = weigh(scenario, {weigh_conf({"autogroup__m=2"}),
                                 event_synth::named(new TVX_IL(lane2), "conf/weigh_2.il"),
                                 event_synth::named(new TVX_IL(lane2_strip1), "conf/weigh_2_1.il")});
    expect_loads(run.vehicle(0), {60.0f, 45.0f});
    expect_loads(run.vehicle(1), {35.0f, 55.0f});
    EXPECT_LT(run.result.chisq, 1e-6f);

    // Without the lane-and-strip line the lane's own line is used, which is
    // not the model.
    const Weighed lane_only = weigh(scenario, {weigh_conf({"autogroup__m=2"}),
                                       event_synth::named(new TVX_IL(lane2), "conf/weigh_2.il")});
    // Lane 2 is now fitted with lane2 while its samples follow lane2_strip1, so the residual
    // exceeds 1e-2.
    EXPECT_GT(lane_only.result.chisq, 1e-2f);
    // The lane-1 vehicle uses the default line, which is still the model, so its loads stay exact.
    expect_loads(lane_only.vehicle(0), {60.0f, 45.0f});
}

TEST(M1WeighFit, TwoStripsWithDistributions)
{
    Scenario scenario = bridge();
    // Lane 1 loads strip 1 by three quarters, lane 2 strip 2; with two usable
    // channels the strip signal is half the channel's level.
    scenario.channels[0].lane_gains = {2 * 0.75f, 2 * 0.25f};
    scenario.channels[1].lane_gains = {2 * 0.25f, 2 * 0.75f};
    scenario.vehicles = {vehicle(0, 16.0f, 1000.0f, {4.0f}, {60.0f, 45.0f}),
                     vehicle(1, 32.0f, 3000.0f, {3.0f}, {30.0f, 40.0f})};
    // Shares of 3:1 and 1:3 match the 0.75/0.25 lane gains above, so each strip's model is what
    // the distributions predict.
    TVX_Distributions shares;
    shares.distributions[0].shares = {{0, 3.0f}, {1, 1.0f}};
    shares.distributions[1].shares = {{0, 1.0f}, {1, 3.0f}};
    const std::vector<std::string> strips_on = {"autogroup__m=2"};
    // weigh_lines builds the weigh.conf text; the [strips] section appended after it turns strips
    // on.
    auto conf_lines = weigh_lines(strips_on);
    conf_lines.insert(conf_lines.end(), {"[strips]", "enabled=true"});
    const Weighed run = weigh(scenario, {conf_object("conf/weigh.conf", conf_lines),
                                 event_synth::named(new TVX_Distributions(shares), "conf/weigh.dists"),
                                 conf_object("conf/weigh_strips.conf",
                                             {"[global]", "number_of_strips=2", "channels_strip1=1",
                                              "channels_strip2=2"})});
    // The streamed at(0) is evaluated only when the assertion fails, that is when the list is not
    // empty, so it never throws on success.
    EXPECT_TRUE(texts(*run.unit).empty()) << texts(*run.unit).at(0);
    expect_loads(run.vehicle(0), {60.0f, 45.0f});
    expect_loads(run.vehicle(1), {30.0f, 40.0f});
    EXPECT_LT(run.result.chisq, 1e-6f);

    // Strip sums: over each axle's on-bridge span, the strip's level per
    // second, computed from the samples.
    const TVX_Event& event = run.event();
    for (size_t i = 0; i < 2; ++i) {
        const TVX_Vehicle& v = run.vehicle(i);
        // Samples per metre at 512 samples per second: 32 at 16 m/s for vehicle 0, and 16 at 32
        // m/s for vehicle 1.
        const double per_metre = 512.0 / std::fabs(v.v);
        ASSERT_EQ(v.strips.size(), 2u);
        for (size_t j = 0; j < 2; ++j) {
            double expected = 0.0;
            // Each axle contributes every whole sample step of its own on-bridge span, so spans
            // that overlap are counted once per axle.
            for (const TVX_Axle& a : v.axles)
                for (double x = a.time + xl * per_metre; x <= a.time + xr * per_metre; ++x)
                    expected += level(event, {j}, static_cast<size_t>(x)) / 2.0 / 512.0;
            // The tolerance is relative, 1e-4 of the expected sum, because the strip sums differ
            // in size from vehicle to vehicle.
            EXPECT_NEAR(v.strips[j], expected, 1e-4 * std::fabs(expected)) << i << " " << j;
        }
    }

    // A lane outside the factor rows is weighed single-strip, with a notice.
    conf_lines.insert(conf_lines.begin() + 1, "min_lane=3");
    const Weighed shifted = weigh(scenario, {conf_object("conf/weigh.conf", conf_lines),
                                     event_synth::named(new TVX_Distributions(shares), "conf/weigh.dists"),
                                     conf_object("conf/weigh_strips.conf",
                                                 {"[global]", "number_of_strips=2",
                                                  "channels_strip1=1", "channels_strip2=2"})});
    // The whole message list is exactly this one notice.
    EXPECT_EQ(texts(*shifted.unit),
              std::vector<std::string>{"Missing data for lane 1 distribution, will not use strips"});
    EXPECT_TRUE(has(*shifted.unit, LM_INFO, "Missing data for lane 1 distribution, will not use strips"));
    // Falling back to one strip does not disturb the loads, because the single-strip signal is
    // still the model.
    expect_loads(shifted.vehicle(0), {60.0f, 45.0f});
    expect_loads(shifted.vehicle(1), {30.0f, 40.0f});
    EXPECT_EQ(shifted.vehicle(0).strips.size(), 1u);
}

TEST(M1WeighFit, StripsFallBackToOneStrip)
{
    Scenario scenario = bridge();
    scenario.vehicles = {vehicle(0, 16.0f, 1000.0f, {4.0f}, {60.0f, 45.0f})};
    auto lines = weigh_lines({"autogroup__m=2"});
    lines.insert(lines.end(), {"[strips]", "enabled=true"});
    // Only lane 1's distribution row is filled, which produces the "lane 2 missing" case.
    TVX_Distributions lane1;
    lane1.distributions[0].shares = {{0, 1.0f}, {1, 1.0f}};
    const std::vector<std::string> two_strips = {"[global]", "number_of_strips=2",
                                                 "channels_strip1=1", "channels_strip2=2"};
    // Each case names the expected notice and the method that must appear in its origin.
    const struct {
        const char* what;
        bool dists;
        std::vector<std::string> strips;
        std::string text;
        std::string method;
    } cases[] = {
        {"no distributions", false, two_strips, "Missing weigh.dists, will not use strips",
         "TVX_M1Weigh_Core::process_event()"},
        {"other channels", true, {"[global]", "number_of_strips=2", "channels_strip1=1",
                                   "channels_strip2=3"},
         "Mismatched channels for strips and no strips in conf, will not use strips",
         "TVX_M1Weigh_Core::load_strip_conf()"},
        // Rows are wanted for lanes 1 and 2.
        {"lane 2 missing", true, two_strips,
         "Missing distribution for at least one lane, will not use strips",
         "TVX_M1Weigh_Core::load_strip_conf()"},
    };
    // The objects are rebuilt for every case, so each run starts from its own configuration.
    for (const auto& c : cases) {
        std::vector<TVX_Object*> confs = {conf_object("conf/weigh.conf", lines),
                                          conf_object("conf/weigh_strips.conf", c.strips)};
        // Only the first case leaves weigh.dists out, which produces the "Missing weigh.dists"
        // notice.
        if (c.dists)
            confs.push_back(event_synth::named(new TVX_Distributions(lane1), "conf/weigh.dists"));
        const Weighed run = weigh(scenario, confs);
        EXPECT_EQ(texts(*run.unit), std::vector<std::string>{c.text}) << c.what;
        EXPECT_TRUE(has(*run.unit, LM_INFO, c.text, c.method)) << c.what;
        // Every fallback is an info notice; the unit is never marked as failed.
        EXPECT_FALSE(run.unit->error());
        expect_loads(run.vehicle(0), {60.0f, 45.0f});
        EXPECT_EQ(run.vehicle(0).strips.size(), 1u) << c.what;
    }
}

TEST(M1WeighFit, UnusableChannelsAreCompensated)
{
    // bridge(3) gives three channels, so one of them can drop out while two remain.
    Scenario scenario = bridge(3);
    // Channels 1 and 3 average (0.9 + 1.1) / 2 = 1, so once channel 2 is left out the mean of the
    // rest is exactly the model.
    scenario.channels[0].gain = 0.9f;
    scenario.channels[1].gain = 7.0f;  // broken: would spoil the loads if summed
    scenario.channels[2].gain = 1.1f;
    scenario.vehicles = {vehicle(0, 16.0f, 1000.0f, {4.0f}, {60.0f, 45.0f})};
    TVX_Event event = event_synth::make_event(scenario);
    // The invalid stretch on channel 2 makes the core leave it out; the event is kept as a value
    // so later parts of the test can alter it further.
    event.acq_data.analogue_channel(1).invalid_intervals().insert(Intrvl<unsigned>(10, 20));

    Probe core("weigh", "tolvex_d");
    auto unit = make_unit(new TVX_Event(event));
    // The second argument lists channels 1, 2 and 3 for the core to use.
    core.configure({weigh_conf({"autogroup__m=2"}, "1, 2, 3")});
    const Probe::Result r = core.weigh(*unit);
    ASSERT_TRUE(r.prepared);
    EXPECT_FALSE(unit->error());
    // The notice names only channel 2, the one with an invalid stretch.
    EXPECT_TRUE(has(*unit, LM_NOTICE,
                    "Invalid data or missing offset in channel(s) 2, will compensate",
                    "TVX_M1Weigh_Core::process_event()"));
    expect_loads(static_cast<TVX_Event*>(unit->data())->weighed_vehicles[0], {60.0f, 45.0f});

    // A channel without offset counts out too; with none left nothing is
    // weighed.
    event.acq_data.analogue_channel(0).offsets().clear();
    event.acq_data.analogue_channel(2).set_disabled(true);
    // The probe still holds the configuration set above, so only the altered event differs from
    // the first run.
    auto none = make_unit(new TVX_Event(event));
    EXPECT_FALSE(core.weigh(*none).prepared);
    EXPECT_TRUE(none->error());
    // All three channels are listed, and the unit is marked as failed.
    EXPECT_EQ(texts(*none), std::vector<std::string>{"Invalid data or missing offset in too many "
                                                     "channels (1, 2, 3), cannot weigh vehicles"});

    // A channel beyond the data is a mismatch.
    core.configure({weigh_conf({}, "1, 4")});
    // A fresh event from the unchanged scenario, so the configured channel list is the only fault.
    auto mismatch = make_unit(new TVX_Event(event_synth::make_event(scenario)));
    EXPECT_FALSE(core.weigh(*mismatch).prepared);
    EXPECT_TRUE(mismatch->error());
    EXPECT_TRUE(has(*mismatch, LM_ERROR, "Mismatched channels in conf and data, cannot weigh vehicles",
                    "TVX_M1Weigh_Core::process_event()"));
}

TEST(M1WeighFit, DriftIsRemovedByTheTrends)
{
    Scenario scenario = bridge();
    for (auto& c : scenario.channels)
        c.drift = 0.3f;  // per second: 3 units over the event, peaks are about 6
    scenario.vehicles = {vehicle(0, 16.0f, 1500.0f, {4.0f}, {60.0f, 45.0f})};

    // Without trend removal the drift shifts the first load by more than 1 kN.
    const Weighed raw = weigh(scenario, {weigh_conf({"autogroup__m=2"})});
    EXPECT_GT(std::fabs(raw.vehicle(0).axles[0].basic_weight - 60.0f), 1.0f);

    // The windows' means sit half a sample off the line of the drift.
    const float tol = 0.05f;
    // The global trend is fitted from 0.5 s windows.
    const Weighed global = weigh(scenario, {weigh_conf({"autogroup__m=2",
                                                "subtract_global_linear_trend_enabled=true",
                                                "subtract_global_linear_trend__s=0.5"})});
    expect_loads(global.vehicle(0), {60.0f, 45.0f}, tol);
    // Under the default limit no head window is rejected.
    EXPECT_FALSE(global.result.delta_exceeded);

    // The local trend alone, fitted from 0.25 s windows, also removes the drift.
    const Weighed local = weigh(scenario, {weigh_conf({"autogroup__m=2",
                                               "subtract_local_linear_trend_enabled=true",
                                               "subtract_local_linear_trend__s=0.25"})});
    expect_loads(local.vehicle(0), {60.0f, 45.0f}, tol);

    // Both: the local line is fitted to what the global one leaves.
    const Weighed both = weigh(scenario, {weigh_conf({"autogroup__m=2",
                                              "subtract_global_linear_trend_enabled=true",
                                              "subtract_global_linear_trend__s=0.5",
                                              "subtract_local_linear_trend_enabled=true",
                                              "subtract_local_linear_trend__s=0.25"})});
    expect_loads(both.vehicle(0), {60.0f, 45.0f}, tol);

    // A head window spreading over more than 1 % of the range is not
    // trusted: its mean is taken as 0 and the caller told.
    const Weighed strict = weigh(scenario, {weigh_conf({"autogroup__m=2",
                                                "subtract_global_linear_trend_enabled=true",
                                                "subtract_global_linear_trend__s=0.5",
                                                "subtract_linear_trend_max_delta__%=1"})});
    EXPECT_TRUE(strict.result.delta_exceeded);
    // At 10 % the same window is accepted, and the loads come back within tol.
    const Weighed loose = weigh(scenario, {weigh_conf({"autogroup__m=2",
                                               "subtract_global_linear_trend_enabled=true",
                                               "subtract_global_linear_trend__s=0.5",
                                               "subtract_linear_trend_max_delta__%=10"})});
    EXPECT_FALSE(loose.result.delta_exceeded);
    expect_loads(loose.vehicle(0), {60.0f, 45.0f}, tol);
}

TEST(M1WeighFit, SpanCutByTheDataEdgeAndNegativeLoads)
{
    Scenario scenario = bridge();
    // The vehicles at 10 and 4900 sit at the two ends; the middle one carries a negative second
    // load.
    scenario.vehicles = {vehicle(0, 16.0f, 10.0f, {4.0f}, {60.0f, 45.0f}),
                     vehicle(0, 16.0f, 2500.0f, {4.0f}, {60.0f, -20.0f}),
                     vehicle(1, 16.0f, 4900.0f, {4.0f}, {50.0f, 40.0f})};
    // The fit recovers the negative load as exactly as the positive ones.
    const Weighed run = weigh(scenario, {weigh_conf({"autogroup__m=2"})});
    expect_loads(run.vehicle(0), {60.0f, 45.0f});
    expect_loads(run.vehicle(1), {60.0f, -20.0f});
    expect_loads(run.vehicle(2), {50.0f, 40.0f});
    // Exact equality shows FLAG_M1WEIGH is the only flag set, which is what this test expects when
    // the span is cut by the data edge.
    EXPECT_EQ(run.vehicle(0).flags, TVX_Vehicle::FLAG_M1WEIGH);
    // FLAG_NEG alone marks the vehicle with a negative load.
    EXPECT_EQ(run.vehicle(1).flags, TVX_Vehicle::FLAG_NEG);
    EXPECT_EQ(run.vehicle(2).flags, TVX_Vehicle::FLAG_M1WEIGH);
    // result.negative reports that some load in the event came out negative.
    EXPECT_TRUE(run.result.negative);
}

TEST(M1WeighFit, AxleInNoIntervalIsReported)
{
    Scenario scenario = bridge();
    // The first axle of the lane 2 lorry stands before the recording's
    // first sample: its interval is cut off at sample 0 without it.
    scenario.vehicles = {vehicle(0, 16.0f, 2000.0f, {4.0f}, {60.0f, 45.0f}),
                         vehicle(1, 16.0f, -40.0f, {4.0f, 1.3f}, {50.0f, 40.0f, 41.0f})};
    // autogroup__m=0 gives each axle its own load, so axle 1 of the lane-2 lorry is an unknown of
    // its own.
    const Weighed run = weigh(scenario, {weigh_conf({"autogroup__m=0"})});
    expect_loads(run.vehicle(0), {60.0f, 45.0f});
    // The lane-1 vehicle is fully inside the data and is unaffected.
    EXPECT_EQ(run.vehicle(0).flags, 0u);
    // Only the span flag it already had: no other flag, no error.
    EXPECT_EQ(run.vehicle(1).flags, TVX_Vehicle::FLAG_M1WEIGH);
    EXPECT_FALSE(run.unit->error());
    // The message's time text is built from the vehicle's ts, the same way the expected message is
    // built here.
    const std::string time = run.vehicle(1).ts.to_string("-", true);
    EXPECT_EQ(texts(*run.unit),
              std::vector<std::string>{"Axle 1 of vehicle " + time +
                                       " in lane 2 lies in no on-bridge interval, not weighed"});
    EXPECT_TRUE(has(*run.unit, LM_WARNING,
                    "Axle 1 of vehicle " + time + " in lane 2 lies in no on-bridge interval, not weighed"));

    // Reconstruction trials weigh the same axles again: no repeated notice.
    const Weighed trial = weigh(scenario, {weigh_conf({"autogroup__m=0"})}, nullptr, true);
    EXPECT_TRUE(texts(*trial.unit).empty());
}

TEST(M1WeighFit, ResidualSharesFollowTheChiSquare)
{
    Scenario scenario = bridge();
    // Channel noise makes the fit leave a real residual to share out.
    for (auto& c : scenario.channels)
        c.noise = 0.05f;
    // Together on the bridge at two speeds.
    scenario.vehicles = {vehicle(0, 16.0f, 1000.0f, {4.0f}, {60.0f, 45.0f}),
                     vehicle(1, 32.0f, 1100.0f, {3.0f, 1.5f}, {30.0f, 40.0f, 20.0f})};
    // autogroup__m=0.5 lies below every spacing (4, 3 and 1.5 m), so all five axles are fitted
    // apart.
    const Weighed run = weigh(scenario, {weigh_conf({"autogroup__m=0.5"})});
    const TVX_Event& event = run.event();

    // The chi-square of the returned loads under the test's own model, over
    // the one interval the two vehicles make.
    const event_synth::Line il = scenario.line;
    // inverse_speeds is summed per axle, not per vehicle: 2/16 + 3/32 = 0.21875, so each axle's
    // rcs is expected to be chisq / 0.21875, about 4.57 times chisq.
    double lower = 1e30, upper = -1e30, inverse_speeds = 0.0;
    for (const TVX_Vehicle& v : event.weighed_vehicles)
        for (const TVX_Axle& a : v.axles) {
            const double per_metre = 512.0 / std::fabs(v.v);
            lower = std::min(lower, a.time + xl * per_metre);
            upper = std::max(upper, a.time + xr * per_metre);
            inverse_speeds += 1.0 / std::fabs(v.v);
        }
    double chisq = 0.0;
    // x steps one sample at a time over the single interval covering every axle's span.
    for (double x = lower; x < upper; ++x) {
        double model = 0.0;
        for (const TVX_Vehicle& v : event.weighed_vehicles)
            for (const TVX_Axle& a : v.axles)
                model += a.basic_weight * il(static_cast<float>(v.v * (x - a.time) / 512.0));
        // Channels 0 and 1 are averaged, as the core does for the strip signal.
        const double r = level(event, {0, 1}, static_cast<size_t>(x)) - model;
        chisq += r * r;
    }
    // The tolerance is relative, 1e-3 of the residual, since the noise sets its size.
    EXPECT_NEAR(run.result.chisq, chisq, 1e-3 * chisq);
    // A residual above 0.1 keeps the share check that follows from comparing near-zero values.
    EXPECT_GT(chisq, 0.1);
    // Every axle's share is chisq / |v| / sum(1/|v|); a vehicle's residual
    // is |v| times its shares, spread over its axles.
    for (const TVX_Vehicle& v : event.weighed_vehicles)
        for (const TVX_Axle& a : v.axles)
            EXPECT_NEAR(a.rcs, chisq / inverse_speeds, 1e-3 * chisq / inverse_speeds);
}

TEST(M1WeighFit, AutoTimestepAndFewerPointsThanLoads)
{
    Scenario scenario = bridge();
    // At 20 m/s, 0.5 m takes 25 ms, which is 12.8 samples at 512 per second; the message reports
    // 12 samples.
    scenario.vehicles = {vehicle(0, 20.0f, 1000.0f, {4.0f}, {60.0f, 45.0f})};
    const Weighed r = weigh(scenario, {weigh_conf({"autogroup__m=2", "auto_timestep_enabled=true",
                                           "auto_timestep_length__m=0.5"})});
    EXPECT_EQ(texts(*r.unit), std::vector<std::string>{"Auto timestep is 25ms (12 samples)"});
    EXPECT_TRUE(has(*r.unit, LM_INFO, "Auto timestep is 25ms (12 samples)"));
    // The coarser step only loosely fits the loads, so the tolerance is 0.5.
    expect_loads(r.vehicle(0), {60.0f, 45.0f}, 0.5f);

    // One fitted sample (x = 1600) and no fitted sample at all for two
    // loads: finite loads, never NaN.
    scenario.vehicles = {vehicle(0, 16.0f, 1000.0f, {4.0f}, {60.0f, 45.0f})};
    // At 16 m/s, 50 m is 3.125 s or 1600 samples and 100 m is 3200 samples, leaving one fitted
    // sample or none for the two loads.
    for (const std::string length : {"50", "100"}) {
        const Weighed few = weigh(scenario, {weigh_conf({"autogroup__m=2", "auto_timestep_enabled=true",
                                                 "auto_timestep_length__m=" + length})});
        for (const float& w : weights(few.vehicle(0)))
            EXPECT_TRUE(std::isfinite(w)) << length;
        for (const TVX_Axle& a : few.vehicle(0).axles)
            EXPECT_TRUE(std::isfinite(a.rcs)) << length;
        EXPECT_TRUE(std::isfinite(few.result.chisq));
    }
}

TEST(M1WeighFit, ZeroSpeedVehicleIsLeftOut)
{
    Scenario scenario = bridge();
    // The vehicle standing still has zero loads, so it adds nothing to the samples.
    scenario.vehicles = {vehicle(0, 16.0f, 1000.0f, {4.0f}, {60.0f, 45.0f}),
                     // Stands still: its axles would load every sample.
                     vehicle(1, 0.0f, 1200.0f, {4.0f}, {0.0f, 0.0f})};
    TVX_Event event = event_synth::make_event(scenario);
    // Its weights are set to 33 before weighing, so finding them unchanged afterwards shows the
    // core left this vehicle alone.
    for (TVX_Axle& a : event.weighed_vehicles[1].axles)
        a.basic_weight = 33.0f;
    Probe core("weigh", "tolvex_d");
    core.configure({weigh_conf({"autogroup__m=2"})});
    auto unit = make_unit(new TVX_Event(event));
    const Probe::Result r = core.weigh(*unit);
    const TVX_Event& out = *static_cast<TVX_Event*>(unit->data());
    expect_loads(out.weighed_vehicles[0], {60.0f, 45.0f});
    // The vehicle standing still does not make vehicle 0 multiple presence, so vehicle 0 has no
    // flags.
    EXPECT_EQ(out.weighed_vehicles[0].flags, 0u);
    // The parentheses keep the braced list's commas from splitting the macro's arguments.
    EXPECT_EQ(weights(out.weighed_vehicles[1]), (std::vector<float>{33.0f, 33.0f}));
    for (const TVX_Axle& a : out.weighed_vehicles[1].axles)
        EXPECT_EQ(a.rcs, 0.0f);
    EXPECT_LT(r.chisq, 1e-6f);
    const std::string time = event.weighed_vehicles[1].ts.to_string("-", true);
    // Checks that the time text has 23 characters before it is used in the expected message.
    EXPECT_EQ(time.size(), 23u);
    EXPECT_EQ(texts(*unit),
              std::vector<std::string>{"Vehicle " + time + " has zero speed, not weighed"});
    EXPECT_TRUE(has(*unit, LM_NOTICE, "Vehicle " + time + " has zero speed, not weighed"));
    EXPECT_FALSE(unit->error());

    // Also the auto timestep survives a vehicle standing still.
    core.configure({weigh_conf({"autogroup__m=2", "auto_timestep_enabled=true",
                                "auto_timestep_length__m=0.5"})});
    auto stepped = make_unit(new TVX_Event(event));
    core.weigh(*stepped);
    // The moving vehicle is still weighed within the auto-timestep tolerance.
    expect_loads(static_cast<TVX_Event*>(stepped->data())->weighed_vehicles[0], {60.0f, 45.0f}, 0.5f);
}

TEST(M1WeighFit, DiagsOnlyKeepsWeightsAndStripSums)
{
    Scenario scenario = bridge();
    // Vehicles at 1000 and 1100 share the bridge, so both carry FLAG_MP.
    scenario.vehicles = {vehicle(0, 16.0f, 1000.0f, {4.0f}, {60.0f, 45.0f}),
                     vehicle(1, 16.0f, 1100.0f, {4.0f}, {30.0f, 35.0f})};
    Probe core("weigh", "tolvex_d");
    // The shared probe is configured inside weigh() and reconfigured below.
    const Weighed first = weigh(scenario, {weigh_conf({"autogroup__m=2"})}, &core);
    // A copy taken before the second run, so it cannot be changed by it.
    const std::vector<TVX_Vehicle> weighed = first.event().weighed_vehicles;
    // A strip sum above zero keeps the equality checks below from passing on all-zero values.
    ASSERT_GT(weighed[0].strips.at(0), 0.0f);

    // diags_only=true replaces the earlier configuration on the same probe.
    core.configure({weigh_conf({"autogroup__m=2", "diags_only=true"})});
    // The already-weighed event is weighed again, so its existing weights and strip sums are what
    // must survive.
    auto again = make_unit(new TVX_Event(first.event()));
    const Probe::Result r = core.weigh(*again);
    const TVX_Event& out = *static_cast<TVX_Event*>(again->data());
    // With diags_only no fit is made, and the returned residual is 0.
    EXPECT_EQ(r.chisq, 0.0f);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(weights(out.weighed_vehicles[i]), weights(weighed[i]));
        EXPECT_EQ(out.weighed_vehicles[i].strips, weighed[i].strips);
        // The multiple-presence flag is still set on both vehicles.
        EXPECT_EQ(out.weighed_vehicles[i].flags & TVX_Vehicle::FLAG_MP, TVX_Vehicle::FLAG_MP);
        // Residual shares are 0 when no fit was made.
        for (const TVX_Axle& a : out.weighed_vehicles[i].axles)
            EXPECT_EQ(a.rcs, 0.0f);
    }
}

}  // namespace

}  // namespace tvx_m1weigh_fit_test
