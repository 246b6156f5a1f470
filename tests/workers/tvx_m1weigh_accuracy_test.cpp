// How exactly the weighing core finds axle loads: one load per axle on
// intervals that start between samples.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "m1weigh_fixtures.h"
#include "support/event_synth_layout.h"
#include "tvx/events/tvx_event.h"

namespace tvx_m1weigh_accuracy_test {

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

// --- traffic detected, weighed and calibrated as the measuring system does ---

// A 20 m span whose lanes' lines start a little before the detectors, four
// gauges of unequal gain (their mean is 1, so the loads need no factor),
// 512 Hz.
constexpr uint32_t kTrafficRate = 512;
const std::pair<float, float> kTrafficLines[2] = {{-1.0f, 20.0f}, {-1.5f, 20.0f}};
const float kGaugeGains[4] = {0.9f, 1.1f, 1.05f, 0.95f};
const float kGaugeOffsets[4] = {0.4f, -0.7f, 1.2f, 0.1f};

// Uniform in [0, 1) from the engine's own output, the same with every
// standard library.
struct Draw {
    std::mt19937 engine;
    double operator()(const double& a, const double& b)
    {
        return a + (b - a) * (static_cast<double>(engine()) / 4294967296.0);
    }
};

// A car or a lorry of 2 to 6 axles: spacings, axle loads [kN] and speed.
struct Traffic_Vehicle {
    event_synth::Vehicle model;
    bool lorry = false;
};

Traffic_Vehicle traffic_vehicle(Draw& draw, const int32_t& lane)
{
    // Spacing ranges [m] and gross weight ranges [t] by number of axles.
    struct Kind {
        std::vector<std::pair<float, float>> spacings;
        float gvw_low, gvw_high;
    };
    static const Kind kinds[] = {
        {{{2.4f, 2.9f}}, 1.5f, 2.2f},                                                       // car
        {{{3.6f, 5.6f}}, 7.5f, 18.0f},                                                      // 2 axles
        {{{3.8f, 5.0f}, {1.3f, 1.4f}}, 15.0f, 26.0f},                                       // 3
        {{{3.4f, 4.0f}, {6.0f, 7.0f}, {1.3f, 1.4f}}, 20.0f, 36.0f},                         // 4
        {{{3.4f, 4.0f}, {1.3f, 1.4f}, {5.5f, 6.5f}, {1.3f, 1.4f}}, 25.0f, 44.0f},           // 5
        {{{3.4f, 4.0f}, {1.3f, 1.4f}, {5.5f, 6.5f}, {1.3f, 1.4f}, {1.3f, 1.4f}}, 30.0f, 60.0f},  // 6
    };
    const double u = draw(0.0, 1.0);
    const size_t k = u < 0.3 ? 0 : 1 + std::min<size_t>(4, static_cast<size_t>((u - 0.3) / 0.14));
    const Kind& kind = kinds[k];
    Traffic_Vehicle out;
    out.lorry = k > 0;
    out.model.lane = lane;
    out.model.speed = static_cast<float>(draw(50.0, 100.0) / 3.6);
    std::vector<double> shares;
    for (size_t a = 0; a <= kind.spacings.size(); ++a) {
        if (a > 0)
            out.model.spacings.push_back(
                static_cast<float>(draw(kind.spacings[a - 1].first, kind.spacings[a - 1].second)));
        // The steering axle carries less; the axles of a group differ a little.
        shares.push_back(a == 0 && out.lorry ? draw(0.5, 0.8) : draw(0.85, 1.15));
    }
    double total = 0.0;
    for (const double& share : shares)
        total += share;
    const double gvw = draw(kind.gvw_low, kind.gvw_high) * 9.81;
    for (const double& share : shares)
        out.model.loads.push_back(static_cast<float>(gvw * share / total));
    return out;
}

// Samples from t0 at which the vehicle's first axle reaches its lane's line
// and its last axle leaves it.
std::pair<double, double> on_span(const event_synth::Vehicle& v)
{
    double length = 0.0;
    for (const float& s : v.spacings)
        length += s;
    const auto& [left, span] = kTrafficLines[v.lane];
    const double per_metre = kTrafficRate / std::fabs(v.speed);
    return {left * per_metre, (left + span + length) * per_metre};
}

// The gauge signals of one or two vehicles, with 2 % noise and a drift of
// 2 % of the event's peak over the event; detectors on both lanes at 0 m.
TVX_Event traffic_event(const std::vector<event_synth::Vehicle>& vehicles, const uint32_t& seed,
                        Draw& draw)
{
    event_synth::Scenario scenario;
    scenario.rate = kTrafficRate;
    scenario.seed = seed;
    for (int32_t lane = 0; lane < 2; ++lane)
        scenario.lane_lines[lane] =
            event_synth::line_of(event_synth::default_il(kTrafficLines[lane].first, kTrafficLines[lane].second));
    // 0.6 s of empty bridge before the first arrival and after the last
    // departure.
    double begin = 1e30, end = -1e30;
    for (const event_synth::Vehicle& v : vehicles) {
        begin = std::min(begin, v.t0 + on_span(v).first);
        end = std::max(end, v.t0 + on_span(v).second);
    }
    const double margin = 0.6 * kTrafficRate;
    scenario.vehicles = vehicles;
    for (event_synth::Vehicle& v : scenario.vehicles)
        v.t0 += static_cast<float>(margin - begin);
    scenario.samples = static_cast<uint32_t>(std::ceil(end - begin + 2.0 * margin));

    event_synth::Channel mean;
    double peak = 0.0;
    for (uint32_t i = 0; i < scenario.samples; i += 8)
        peak = std::max(peak, event_synth::model_at(scenario, mean, i));
    for (int c = 0; c < 4; ++c) {
        event_synth::Channel gauge;
        gauge.name = "s" + std::to_string(c + 1);
        gauge.gain = kGaugeGains[c];
        gauge.offset = kGaugeOffsets[c];
        gauge.noise = static_cast<float>(0.02 * peak);
        gauge.drift = static_cast<float>(draw(-0.02, 0.02) * peak * kTrafficRate / scenario.samples);
        scenario.channels.push_back(gauge);
    }
    // No vehicles in the lists: the axle-detection core finds them.
    TVX_Event event(TVX_ACQ_Data(scenario.rate, 0, 0, scenario.samples, 1));
    event.acq_data.set_timestamp(0, scenario.start, scenario.tz_bias);
    event_synth::add_channels(event, scenario, scenario.channels);
    event_synth::add_detectors(event, scenario, {{"det1", 0, 0.0f, 0.0f, 2.0f}, {"det2", 1, 0.0f, 0.0f, 2.0f}});
    for (const event_synth::Vehicle& v : scenario.vehicles)
        event_synth::set_lane_speed(event, static_cast<uint32_t>(v.lane), v.speed);
    return event;
}

std::vector<TVX_Object*> traffic_confs()
{
    std::vector<TVX_Object*> confs = {
        conf_object("conf/vehicle_ad.conf", {"[global]", "max_axles=12", "[lane1_ad1]", "x__m=0", "ch=1",
                                             "[lane2_ad1]", "x__m=0", "ch=2"}),
        conf_object("conf/weigh.conf",
                    {"[global]", "channels=1, 2, 3, 4", "autogroup__m=2", "no_diags=true",
                     "subtract_global_linear_trend_enabled=true", "subtract_global_linear_trend__s=0.25",
                     "[default_il]", "xL__m=-1", "xR__m=19"}),
        conf_object("conf/cf.conf", {"[global]", "use_filter=0", "[lane1_dcf]", "cf=1.0", "[lane2_dcf]", "cf=1.0"}),
        conf_object("conf/vehicle_classes.conf", event_synth::vehicle_class_lines()),
    };
    for (int32_t lane = 0; lane < 2; ++lane)
        confs.push_back(event_synth::named(
            new TVX_IL(event_synth::default_il(kTrafficLines[lane].first, kTrafficLines[lane].second)),
            "conf/weigh_" + std::to_string(lane + 1) + ".il"));
    return confs;
}

struct Errors {
    std::vector<double> relative;
    void add(const double& weighed, const double& truth) { relative.push_back((weighed - truth) / truth); }
    double within(const double& limit) const
    {
        size_t in = 0;
        for (const double& e : relative)
            in += std::fabs(e) <= limit ? 1 : 0;
        return relative.empty() ? 0.0 : static_cast<double>(in) / relative.size();
    }
    void print(const char* what) const
    {
        double sum = 0.0, sum2 = 0.0;
        for (const double& e : relative)
            sum += e;
        const double mean = relative.empty() ? 0.0 : sum / relative.size();
        for (const double& e : relative)
            sum2 += (e - mean) * (e - mean);
        const double sd = relative.size() > 1 ? std::sqrt(sum2 / (relative.size() - 1)) : 0.0;
        std::printf("%-22s n %3zu  mean %+6.2f %%  sd %5.2f %%\n", what, relative.size(), 100.0 * mean,
                    100.0 * sd);
    }
};

TEST(M1WeighAccuracy, DetectedWeighedAndCalibratedTrafficMeetsItsClasses)
{
    Draw draw{std::mt19937(64)};
    // Accuracy classes are judged on heavy vehicles: cars, whose noise is
    // that of a lorry beside them, are only shown.
    Errors lorry_gvw, car_gvw, single_axles, groups, car_axles;
    size_t vehicles = 0, events = 0;
    while (vehicles < 200) {
        // One vehicle, or two on both lanes up to a second and a half apart.
        std::vector<Traffic_Vehicle> truth;
        const int32_t lane = draw(0.0, 1.0) < 0.55 ? 0 : 1;
        truth.push_back(traffic_vehicle(draw, lane));
        if (draw(0.0, 1.0) < 0.4) {
            truth.push_back(traffic_vehicle(draw, 1 - lane));
            truth.back().model.t0 = static_cast<float>(draw(0.0, 1.5) * kTrafficRate);
        }
        std::vector<event_synth::Vehicle> models;
        for (const Traffic_Vehicle& t : truth)
            models.push_back(t.model);
        const TVX_Event event = traffic_event(models, static_cast<uint32_t>(events) * 7u + 1u, draw);
        ++events;
        vehicles += truth.size();

        auto unit = event_synth::make_unit(new TVX_Event(event), traffic_confs());
        for (const char* type : {"vehicle_ad", "m1weigh", "cf"}) {
            const std::string name = std::string(type) == "m1weigh" ? "weigh" : type;
            std::unique_ptr<TVX_Core_Base> core(tvx_core::factory(type, name, "tvx_test"));
            ASSERT_NE(core, nullptr) << type;
            core->process_tvu(unit.get());
        }
        ASSERT_FALSE(unit->error()) << "event " << events;
        const std::vector<TVX_Vehicle>& weighed = static_cast<TVX_Event*>(unit->data())->weighed_vehicles;
        ASSERT_EQ(weighed.size(), truth.size()) << "event " << events;
        for (const Traffic_Vehicle& t : truth) {
            const auto found = std::find_if(weighed.begin(), weighed.end(),
                                            [&](const TVX_Vehicle& w) { return w.lane == t.model.lane; });
            ASSERT_NE(found, weighed.end());
            ASSERT_EQ(found->axles.size(), t.model.loads.size()) << "event " << events;
            double gvw = 0.0, true_gvw = 0.0;
            for (size_t a = 0; a < t.model.loads.size(); ++a) {
                gvw += found->axles[a].corrected_weight;
                true_gvw += t.model.loads[a];
            }
            (t.lorry ? lorry_gvw : car_gvw).add(gvw, true_gvw);
            // Axles closer than the grouping distance share one load: a
            // group is judged by its sum, the others one by one.
            const auto& s = t.model.spacings;
            for (size_t a = 0; a < t.model.loads.size();) {
                size_t b = a + 1;
                while (b < t.model.loads.size() && s[b - 1] <= 2.0f)
                    ++b;
                double sum = 0.0, true_sum = 0.0;
                for (size_t k = a; k < b; ++k) {
                    sum += found->axles[k].corrected_weight;
                    true_sum += t.model.loads[k];
                }
                (!t.lorry ? car_axles : b - a == 1 ? single_axles : groups).add(sum, true_sum);
                a = b;
            }
        }
    }
    std::printf("%zu vehicles in %zu events\n", vehicles, events);
    lorry_gvw.print("lorry gross weight");
    car_gvw.print("car gross weight");
    single_axles.print("lorry single axle");
    groups.print("lorry axle group");
    car_axles.print("car axle");
    EXPECT_GE(lorry_gvw.within(0.05), 0.95);
    EXPECT_GE(single_axles.within(0.08), 0.95);
    EXPECT_GE(groups.within(0.07), 0.95);
}

}  // namespace

}  // namespace tvx_m1weigh_accuracy_test
