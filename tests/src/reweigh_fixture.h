#pragma once
// The synthetic bridge event the re-weighing tests weigh, and a site whose
// configuration the real cores weigh it with.

#include "support/event_synth.h"
#include "support/event_synth_layout.h"
#include "tests/src/site_fixture.h"
#include "utils/vectorutils.h"

#include <string>
#include <vector>

namespace tolvex_d_test {

// The lines of a conf file, each ended by a line break.
inline std::string joined(const std::vector<std::string>& lines) { return ::join(lines, "\n") + "\n"; }

// A bridge at 512 Hz with a van (lane 1: 2 axles 4 m apart, subclass 20 by
// the site's classes) and a rigid lorry (lane 2: 3.0 m and 1.3 m, subclass
// 30), stored as unclassified (140), and each lane's axle channel holding a
// stale pulse.
inline event_synth::Scenario bridge() {
    event_synth::Scenario scenario;
    scenario.line = event_synth::line_of(event_synth::default_il(-1.0f, 20.0f));
    scenario.channels = event_synth::channels(2, {0.5f, -1.25f});
    scenario.vehicles = {{0, 16.0f, 1000.0f, {4.0f}, {60.0f, 45.0f}, 140, ""},
                         {1, 16.0f, 3000.0f, {3.0f, 1.3f}, {50.0f, 40.0f, 40.0f}, 140, ""}};
    return scenario;
}

inline TVX_Event bridgeEvent(const event_synth::Scenario& scenario) {
    TVX_Event event = event_synth::make_event(scenario);
    const std::size_t first = event.acq_data.add_digital_channels(2);
    for (std::size_t lane = 0; lane < 2; ++lane) {
        auto& channel = event.acq_data.digital_channel(first + lane);
        channel.set_name("axle" + std::to_string(lane + 1) + "1");
        channel.intervals().insert(Intrvl<float>(1.0f, 2.0f));
    }
    return event;
}

// Weighing with the default influence line the bridge's signals follow,
// calibration factor 1 on both lanes, and one axle detector on lane 1.
inline Files realSite() {
    return {{"vehicle_classes.conf", joined(event_synth::vehicle_class_lines())},
            {"weigh.conf", "[global]\nchannels=1, 2\nautogroup__m=2\n[default_il]\nxL__m=-1\nxR__m=19\n"},
            {"cf.conf", "[global]\nuse_filter=1\n[lane1_dcf]\ncf=1\n[lane2_dcf]\ncf=1\n"},
            {"vehicle_ad.conf", "[lane1_ad1]\nx__m=0\nch=1\n"}};
}

}  // namespace tolvex_d_test
