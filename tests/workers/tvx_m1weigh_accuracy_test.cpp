// How exactly the weighing core finds axle loads: one load per axle on
// intervals that start between samples.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "m1weigh_fixtures.h"
#include "tvx/tvx_event.h"

namespace {

using namespace m1weigh_test;
using event_synth::Scenario;

// The weighed list of the scenario's event (true axle positions), weighed
// through the factory with one load per axle.
std::vector<TVX_Vehicle> weigh_apart(const Scenario& scenario)
{
    auto unit = event_synth::make_unit(new TVX_Event(event_synth::make_event(scenario)),
                                       {weigh_conf({"autogroup__m=0"}), classes_conf()});
    std::unique_ptr<TVX_Core_Base> core(tvx_core::factory("m1weigh", "weigh", "tolvex_d"));
    core->process_tvu(unit.get());
    EXPECT_FALSE(unit->error());
    return static_cast<TVX_Event*>(unit->data())->weighed_vehicles;
}

// Lorries of 2 to 6 axles with tandems and tridems, one per event.
struct Lorry {
    float speed;
    float t0;
    std::vector<float> spacings;
    std::vector<float> loads;
};

const std::vector<Lorry>& lorries()
{
    static const std::vector<Lorry> list = {
        {22.3f, 700.37f, {3.6f, 1.31f, 6.2f, 1.32f}, {52.0f, 71.0f, 68.0f, 60.0f, 59.0f}},
        {13.7f, 800.81f, {4.4f, 1.35f}, {61.0f, 83.0f, 79.0f}},
        {27.9f, 650.5f, {2.6f}, {7.1f, 6.3f}},
        {19.1f, 900.23f, {3.4f, 1.35f, 5.8f, 1.3f, 1.3f}, {58.0f, 66.0f, 64.0f, 49.0f, 51.0f, 50.0f}},
        {-17.3f, 1200.66f, {3.9f, 1.34f}, {55.0f, 72.0f, 70.0f}},
    };
    return list;
}

Scenario lorry_bridge(const Lorry& lorry, const float& speed, const float& t0)
{
    Scenario scenario = bridge();
    scenario.vehicles = {vehicle(0, speed, t0, lorry.spacings, lorry.loads)};
    return scenario;
}

TEST(M1WeighAccuracy, IntervalsStartingBetweenSamplesFitEveryAxle)
{
    // At these speeds and times every interval starts between two samples.
    for (const Lorry& lorry : lorries()) {
        const float start = lorry.t0 + 512.0f * (lorry.speed > 0.0f ? xl : xr) / lorry.speed;
        ASSERT_NE(start, std::trunc(start));
        const std::vector<TVX_Vehicle> weighed = weigh_apart(lorry_bridge(lorry, lorry.speed, lorry.t0));
        ASSERT_EQ(weighed.size(), 1u);
        ASSERT_EQ(weighed[0].axles.size(), lorry.loads.size());
        for (size_t a = 0; a < lorry.loads.size(); ++a)
            EXPECT_NEAR(weighed[0].axles[a].basic_weight, lorry.loads[a], 0.005f * lorry.loads[a])
                << "speed " << lorry.speed << ", axle " << a + 1;
    }
}

TEST(M1WeighAccuracy, IntervalsStartingOnASampleKeepTheirLoads)
{
    // At 16 m/s and whole first-axle times every interval starts on a
    // sample: the loads are those the core gave when it read the signal at
    // whole samples only, to the bit.
    const std::vector<std::vector<float>> kept = {
        {0x1.9ffff6p+5f, 0x1.1bffeap+6f, 0x1.0fffeep+6f, 0x1.e0000cp+5f, 0x1.d7ffep+5f},
        {0x1.e7ffc8p+5f, 0x1.4c0004p+6f, 0x1.3c0002p+6f},
        {0x1.c6663ep+2f, 0x1.93330ep+2f},
        {0x1.d0001p+5f, 0x1.07fffp+6f, 0x1.000006p+6f, 0x1.88p+5f, 0x1.97fffp+5f, 0x1.900018p+5f},
        {0x1.b7ffe8p+5f, 0x1.200008p+6f, 0x1.17fffap+6f},
    };
    for (size_t k = 0; k < lorries().size(); ++k) {
        const Lorry& lorry = lorries()[k];
        const float speed = lorry.speed < 0.0f ? -16.0f : 16.0f;
        const std::vector<TVX_Vehicle> weighed =
            weigh_apart(lorry_bridge(lorry, speed, std::trunc(lorry.t0)));
        ASSERT_EQ(weighed.size(), 1u);
        ASSERT_EQ(weighed[0].axles.size(), kept[k].size());
        for (size_t a = 0; a < kept[k].size(); ++a) {
            EXPECT_EQ(weighed[0].axles[a].basic_weight, kept[k][a]) << "lorry " << k << ", axle " << a + 1;
            EXPECT_NEAR(weighed[0].axles[a].basic_weight, lorry.loads[a], 1e-3f * lorry.loads[a]);
        }
    }
}

}  // namespace
