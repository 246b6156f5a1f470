#ifndef TVX_BENCH_VEHICLE_DAY_H
#define TVX_BENCH_VEHICLE_DAY_H
// The day of traffic the vehicle-file benchmarks write and read.

#include "tvx/vehicles/tvx_vehicle.h"
#include "utils/timestamp_transform.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

// A day of traffic: 2 to 7 axles, every vehicle weighed and classified.
inline std::vector<TVX_Vehicle> make_day(unsigned count, int32_t midnight)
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
        const unsigned n = 2 + rng() % 6;
        for (unsigned k = 0; k < n; ++k) {
            TVX_Axle a(uniform(20, 110), 0.1f);
            a.basic_weight = a.corrected_weight * 0.97f;
            v.axles.push_back(a);
            if (k > 0)
                v.spacings.push_back(uniform(1.2f, 6));
        }
        v.subclass = 10 + rng() % 90;
        v.axle_groups = n > 3 ? "12" + std::string(n - 3, '1') : std::string(n, '1');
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
