// The measuring system's chain on a few minutes of synthesised stream:
// offset, tsplit in trigger mode, speed in event mode on the tape pairs,
// vehicle_ad, speed in vehicle mode, m1weigh and cf.  Every vehicle that
// crossed is found once, lorries are weighed to a few percent, and no
// lane's pulses are left for want of a speed.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "support/measuring_chain.h"
#include "support/stream_synth.h"

namespace tvx_measuring_chain_test {

namespace {

TEST(MeasuringChain, ThreeMinutesOfTwoLanes)
{
    constexpr uint32_t seconds = 180;
    const stream_synth::Layout layout = stream_synth::gauges_and_tapes(2, 0.01f, 0.6f, 7);
    stream_synth::Stream stream(layout, stream_synth::traffic(seconds, 1200, 2, layout.rate, 11));
    ASSERT_GE(stream.truth().size(), 40u);

    measuring_chain::Chain chain(2, layout.tape_spacing);
    EXPECT_TRUE(chain.conf_messages().empty()) << chain.conf_messages().front();
    measuring_chain::Result result;
    for (uint32_t k = 0; k < seconds; ++k)
        chain.process(stream.next(), result);

    EXPECT_EQ(result.unbuilt_warnings, 0u);
    EXPECT_EQ(result.flagged_events, 0u);
    for (const std::string& e : result.errors)
        ADD_FAILURE() << e;

    const measuring_chain::Match m = measuring_chain::match(stream.truth(), result.vehicles, layout);
    EXPECT_EQ(m.missed, 0u);
    EXPECT_EQ(m.doubled, 0u);
    EXPECT_EQ(m.ghosts, 0u);
    size_t lorries = 0;
    for (size_t i = 0; i < stream.truth().size(); ++i) {
        const stream_synth::Truth& t = stream.truth()[i];
        SCOPED_TRACE("vehicle at " + std::to_string(t.first_axle / layout.rate) + " s, lane " +
                     std::to_string(t.vehicle.lane + 1));
        if (m.found[i] < 0) {
            ADD_FAILURE() << "missed";
            continue;
        }
        const TVX_Vehicle& v = result.vehicles[static_cast<size_t>(m.found[i])];
        EXPECT_EQ(v.axles.size(), t.vehicle.loads.size());
        if (t.vehicle.subclass == 10)
            continue;
        ++lorries;
        EXPECT_NEAR(measuring_chain::gross(v), t.gross, 0.05 * t.gross)
            << "at " << v.v << " m/s, truly " << t.vehicle.speed << " m/s";
    }
    EXPECT_GE(lorries, 10u);
}

}  // namespace

}  // namespace tvx_measuring_chain_test
