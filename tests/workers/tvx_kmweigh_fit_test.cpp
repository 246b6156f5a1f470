// The "kmweigh" crossing fit on synthetic events whose signals are the
// influence-line model itself, so that the loads must come back as they were
// put in.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kmweigh_fixtures.h"
#include "tvx/tvx_distributions.h"

namespace {

using namespace kmweigh_test;

constexpr float km_relative = 1e-3f;

TEST(KMWeighFit, LoadsOfOneAndOfTwoGroups)
{
    const struct Case {
        const char* what;
        float autogroup;
        std::vector<float> loads;
        bool shared;  // one group: both axles get one load
    } cases[] = {
        {"one group", 1.5f, {90.0f, 90.0f}, true},
        {"two groups", 0.5f, {120.0f, 70.0f}, false},
    };
    for (const Case& c : cases) {
        Scenario s = bridge();
        s.vehicles = {vehicle(0, 16.0f, 1024.0f, {1.0f}, c.loads)};
        Weighed r = run(s, {tight_conf({"autogroup__m=" + std::to_string(c.autogroup)}), classes_conf()});
        ASSERT_EQ(r.result, 0) << c.what;
        EXPECT_FALSE(r.unit->error()) << c.what;
        const TVX_Vehicle& v = r.vehicle(0);
        ASSERT_EQ(v.axles.size(), 2u);
        for (size_t a = 0; a < 2; ++a)
            expect_relative(v.axles[a].basic_weight, c.loads[a], km_relative,
                            std::string(c.what) + " axle " + std::to_string(a + 1));
        if (c.shared) {
            EXPECT_EQ(v.axles[0].basic_weight, v.axles[1].basic_weight) << c.what;
        }
        EXPECT_EQ(v.flags & TVX_Vehicle::FLAG_MP, 0u) << c.what;
        // Group channels of the final block tell one group from two.
        const TVX_ACQ_Data& block = r.event().diag_data.at("weigh");
        EXPECT_EQ(block.analogue_count(), c.shared ? 4u : 5u) << c.what;
        EXPECT_NO_THROW(block.a(c.shared ? "1gr1" : "1ax2")) << c.what;
    }
}

}  // namespace
