#ifndef TVX_BENCH_VEHICLE_DAY_H
#define TVX_BENCH_VEHICLE_DAY_H
// The day of traffic the vehicle-file benchmarks write and read.

#include "tvx/vehicles/tvx_vehicle.h"
#include "utils/timestamp_transform.h"

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

// How the day's vehicles are built.
enum class Traffic {
    // 2 to 7 axles, spacings anywhere in 1.2-6 m, the groups written as
    // "12…" whatever the spacings: most vehicles get other groups at a
    // site's opening, and many more than four.
    heavy,
    // As the demo site's days: seven in ten are cars, the trucks' tandem
    // and tridem axles closer than 1.75 m (the classes' default group
    // distance), the groups written as the classes make them.
    demo,
};

namespace vehicle_day_detail {
// A shape of the demo mix: its share, per-gap spacing ranges and axle load.
struct Shape {
    float share;
    std::vector<std::pair<float, float>> gaps;
    float axle_lo, axle_hi;  // kN
};

inline const std::vector<Shape>& demo_shapes()
{
    static const std::vector<Shape> shapes = {
        {0.70f, {{2.2f, 3.0f}}, 5, 9},
        {0.08f, {{3.4f, 5.5f}}, 20, 90},
        {0.05f, {{3.4f, 5.5f}, {1.2f, 1.45f}}, 30, 90},
        {0.04f, {{3.0f, 4.0f}, {4.0f, 7.0f}, {1.2f, 1.45f}}, 30, 90},
        {0.08f, {{3.4f, 4.2f}, {5.0f, 7.5f}, {1.25f, 1.45f}, {1.25f, 1.45f}}, 30, 90},
        {0.05f, {{3.4f, 4.2f}, {1.25f, 1.45f}, {5.0f, 7.0f}, {1.25f, 1.45f}, {1.25f, 1.45f}}, 30, 90},
    };
    return shapes;
}

// The group string of `spacings` split where a gap exceeds 1.75 m.
template <class Spacings>
std::string groups_of(const Spacings& spacings)
{
    std::string groups;
    char count = '1';
    for (const float s : spacings) {
        if (s > 1.75f) {
            groups.push_back(count);
            count = '1';
        } else {
            ++count;
        }
    }
    groups.push_back(count);
    return groups;
}
}  // namespace vehicle_day_detail

// A day of traffic, every vehicle weighed and classified.
inline std::vector<TVX_Vehicle> make_day(unsigned count, int32_t midnight, Traffic traffic = Traffic::heavy)
{
    std::mt19937 rng(17);
    auto uniform = [&rng](float lo, float hi) {
        return std::uniform_real_distribution<float>(lo, hi)(rng);
    };
    std::vector<TVX_Vehicle> day(count);
    // Evenly over the day: every time a key of its own.
    const int64_t step_us = 86400000000LL / count;
    for (unsigned i = 0; i < count; ++i) {
        TVX_Vehicle& v = day[i];
        const int64_t at = step_us * i;
        v.ts = Timestamp(midnight + static_cast<int32_t>(at / 1000000), static_cast<int32_t>(at % 1000000));
        v.event_ts = encrypt_timestamp(v.ts - Timestamp(1, static_cast<int32_t>(rng() % 1000) * 1000));
        v.site = "Bridge A";
        v.trace = {0};
        v.lane = static_cast<int32_t>(rng() % 2);
        v.v = uniform(15, 30);
        if (traffic == Traffic::heavy) {
            const unsigned n = 2 + rng() % 6;
            for (unsigned k = 0; k < n; ++k) {
                TVX_Axle a(uniform(20, 110), 0.1f);
                a.basic_weight = a.corrected_weight * 0.97f;
                v.axles.push_back(a);
                if (k > 0)
                    v.spacings.push_back(uniform(1.2f, 6));
            }
            v.axle_groups = n > 3 ? "12" + std::string(n - 3, '1') : std::string(n, '1');
        } else {
            float pick = uniform(0, 1);
            const auto& shapes = vehicle_day_detail::demo_shapes();
            const auto* shape = &shapes.front();
            for (const auto& candidate : shapes) {
                shape = &candidate;
                if (pick < candidate.share)
                    break;
                pick -= candidate.share;
            }
            for (std::size_t k = 0; k <= shape->gaps.size(); ++k) {
                TVX_Axle a(uniform(shape->axle_lo, shape->axle_hi), 0.1f);
                a.basic_weight = a.corrected_weight * 0.97f;
                v.axles.push_back(a);
                if (k > 0)
                    v.spacings.push_back(uniform(shape->gaps[k - 1].first, shape->gaps[k - 1].second));
            }
            v.axle_groups = vehicle_day_detail::groups_of(v.spacings);
        }
        v.subclass = 10 + rng() % 90;
        v.T = uniform(5, 25);
        v.strips = {uniform(0, 300), uniform(0, 300), uniform(0, 300)};
        v.category = rng() % 6;
        v.axle_configuration = "1-1";
        v.opmodule = "kmweigh";
        v.set_tz_bias(-7200);
    }
    return day;
}

#endif
