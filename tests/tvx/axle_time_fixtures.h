#ifndef TVX_TESTS_TVX_AXLE_TIME_FIXTURES_H
#define TVX_TESTS_TVX_AXLE_TIME_FIXTURES_H

// Vehicles compared by where their axles lie in an event's signals.

#include <vector>

#include "tvx/vehicles/tvx_vehicle.h"

using Axles = std::vector<float>;

// Per vehicle the sample positions of its axles, in list order.
inline std::vector<Axles> axle_times(const std::vector<TVX_Vehicle>& vehicles)
{
    std::vector<Axles> out;
    for (const TVX_Vehicle& v : vehicles) {
        out.emplace_back();
        for (const TVX_Axle& a : v.axles)
            out.back().push_back(a.time);
    }
    return out;
}

#endif
