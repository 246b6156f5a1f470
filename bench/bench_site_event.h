#ifndef TVX_BENCH_BENCH_SITE_EVENT_H
#define TVX_BENCH_BENCH_SITE_EVENT_H
// The event the axle-detection and speed benchmarks run on: 60 s at 512 Hz,
// 4 lanes, each with two ADMPs of 4 analogue channels (at 10 m and 20 m
// along the lane, 32 channels in all) and one axle detector at 5 m, and a
// mix of cars, vans and lorries at 18 to 28 m/s.

#include <cstdint>
#include <vector>

#include "support/event_synth_layout.h"

namespace bench_site {

constexpr unsigned rate = 512;
constexpr unsigned samples = 60 * rate;  // 30,720
constexpr unsigned lanes = 4;
constexpr float admp_x[2] = {10.0f, 20.0f};  // m
constexpr float lane_speeds[lanes] = {20.0f, 25.0f, 18.0f, 28.0f};  // m/s

struct Site {
    event_synth::Scenario scenario;
    TVX_Event event;
    std::vector<std::vector<float>> channels;  // the same samples, for the plain pass
};

// The site with `per_lane` vehicles on every lane, spread evenly over the
// event (2900 samples apart for 10).  Vehicles are in the scenario only:
// the event's vehicle lists stay empty.
inline Site make_site(const unsigned& per_lane)
{
    using namespace event_synth;
    Site site;
    site.scenario.rate = rate;
    site.scenario.samples = samples;
    const std::vector<std::vector<float>> kinds = {{2.6f}, {4.2f}, {4.5f, 1.3f}, {3.6f, 5.5f, 1.3f, 1.3f}};
    const float step = 29000.0f / static_cast<float>(per_lane);
    for (unsigned lane = 0; lane < lanes; ++lane)
        for (unsigned k = 0; k < per_lane; ++k) {
            const std::vector<float>& spacings = kinds[(k + lane) % kinds.size()];
            Vehicle v{static_cast<int32_t>(lane), lane_speeds[lane], 1000.0f + step * k + 300.0f * lane, spacings,
                      std::vector<float>(spacings.size() + 1, 60.0f), 10, ""};
            site.scenario.vehicles.push_back(v);
        }
    std::vector<Sensor> sensors;
    std::vector<Detector> detectors;
    for (unsigned lane = 0; lane < lanes; ++lane) {
        for (unsigned admp = 0; admp < 2; ++admp)
            for (unsigned c = 0; c < 4; ++c)
                sensors.push_back({"", static_cast<int32_t>(lane), admp_x[admp], 0.6f, 0.1f * c,
                                   admp == 0 ? 0.01f : 0.006f, 0.002f, true});
        detectors.push_back({"", static_cast<int32_t>(lane), 5.0f, 3.4f, 2.0f});
    }
    site.event = make_layout_event(site.scenario, sensors, detectors);
    for (size_t c = 0; c < site.event.acq_data.analogue_count(); ++c)
        site.channels.push_back(site.event.acq_data.analogue_channel(c).samples());
    return site;
}

// About 40 vehicles, built once.
inline const Site& site()
{
    static const Site s = make_site(10);
    return s;
}

// Sums every sample of the site's channels once.
inline float plain_pass(const Site& s = site())
{
    float sum = 0.0f;
    for (const std::vector<float>& c : s.channels)
        for (const float& v : c)
            sum += v;
    return sum;
}

}  // namespace bench_site

#endif
