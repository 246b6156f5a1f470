// The desktop program's re-weigh (tvx_reweigh): "m1weigh" named "weigh",
// then "cf" named "cf", both from the core factory, on a unit filled from
// the site's cached configuration.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "m1weigh_fixtures.h"
#include "tvx/events/tvx_event.h"
#include "tvx/store/tvx_conf_store.h"
#include "workers/tvx_reweigh.h"

namespace tvx_reweigh_chain_test {

namespace {

using namespace m1weigh_test;

// The calibration the test derives from the lane sections below: lane 1
// 1.1 over a speed table (10 m/s: 1.0, 30 m/s: 1.2), lane 2 0.95.
double expected_factor(const TVX_Vehicle& v)
{
    if (v.lane == 0) {
        const double speed = std::fabs(v.v);
        return 1.1 / (1.0 + (speed - 10.0) / 20.0 * 0.2);
    }
    return 0.95;
}

TEST(ReweighChain, WeighThenCalibrate)
{
    event_synth::Scenario scenario = bridge();
    scenario.vehicles = {vehicle(0, 16.0f, 1000.0f, {4.0f, 1.25f}, {60.0f, 45.0f, 45.0f}),
                     vehicle(1, 32.0f, 1200.0f, {3.0f}, {30.0f, 40.0f}),
                     vehicle(0, 16.0f, 3500.0f, {4.0f}, {20.0f, 25.0f})};
    const TVX_Event stored = event_synth::make_event(scenario);
    // The site's configuration as the program caches it; the cache is
    // process-wide, so it is emptied again on every way out.
    struct Site_Cache {
        Site_Cache()
        {
            conf_store::clear();
            for (TVX_Object* object :
                 {static_cast<TVX_Object*>(weigh_conf({"autogroup__m=2"})), static_cast<TVX_Object*>(classes_conf()),
                  static_cast<TVX_Object*>(conf_object(
                      "conf/cf.conf", {"[global]", "use_filter=2", "[lane1_dcf]", "cf=1.1",
                                       "cf_speed_comp_enabled=true", "cf_speed_comp_speed__m/s=10,30",
                                       "cf_speed_comp_f=1.0,1.2", "[lane2_dcf]", "cf=0.95"}))})
                conf_store::set(tvx_core::file_name(*object), object);
        }
        ~Site_Cache() { conf_store::clear(); }
    } cache;

    const auto reweigh = [&](const TVX_Event& event) {
        TVX_TVU unit;
        tvx_reweigh::reweigh(unit, event, {&tvx_core::factory, "", "tolvex_d", "ReweighChain"}, false, false);
        EXPECT_FALSE(unit.error());
        for (const auto& m : unit.messages())
            ADD_FAILURE() << m.second.second;
        return TVX_Event(*static_cast<TVX_Event*>(unit.data()));
    };

    const TVX_Event once = reweigh(stored);
    ASSERT_EQ(once.weighed_vehicles.size(), 3u);
    const std::vector<std::vector<float>> loads = {{60.0f, 45.0f, 45.0f}, {30.0f, 40.0f}, {20.0f, 25.0f}};
    for (size_t i = 0; i < 3; ++i) {
        const TVX_Vehicle& v = once.weighed_vehicles[i];
        ASSERT_EQ(v.axles.size(), loads[i].size());
        for (size_t a = 0; a < v.axles.size(); ++a) {
            EXPECT_NEAR(v.axles[a].basic_weight, loads[i][a], 2e-3f);
            EXPECT_NEAR(v.axles[a].corrected_weight, v.axles[a].basic_weight * expected_factor(v),
                        1e-4 * v.axles[a].basic_weight)
                << i << " " << a;
        }
        EXPECT_EQ(v.opmodule, "cf");
    }
    EXPECT_EQ(once.confs.count("weigh"), 1u);
    EXPECT_EQ(once.confs.count("cf"), 1u);
    EXPECT_EQ(once.diag_data.count("weigh"), 1u);

    // A second re-weigh of the result gives the same weights.
    const TVX_Event twice = reweigh(once);
    for (size_t i = 0; i < 3; ++i)
        for (size_t a = 0; a < loads[i].size(); ++a)
            EXPECT_EQ(twice.weighed_vehicles[i].axles[a].corrected_weight,
                      once.weighed_vehicles[i].axles[a].corrected_weight);
}

}  // namespace

}  // namespace tvx_reweigh_chain_test
