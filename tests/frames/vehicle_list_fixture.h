/*
 * Builds test vehicles from rows of defaults: a test sets only the VehicleRow fields it cares
 * about, make turns one row into a TVX_Vehicle, and setOf gathers rows into a std::set, where rows
 * that compare equal collapse into one. UnitsScope puts the global display units back when it is
 * destroyed.
 */
#pragma once
// Vehicles made to measure for the vehicle-list tests.

#include "frames/tolvex_d_vehicle_list.h"
#include "tvx/vehicles/tvx_vehicle.h"
#include "utils/timestamp.h"

#include <set>
#include <string>
#include <vector>

namespace vehicle_list_test {

// 2024-03-01 00:00:00 UTC.
inline constexpr int32_t kDay0 = 1709251200;

struct VehicleRow {
    int32_t sec = kDay0;
    int32_t usec = 0;
    int32_t lane = 0;
    std::vector<float> loads{50, 100, 120};  // kN
    std::vector<float> rcs{};                // per axle, zero when left out
    std::vector<float> spacings{3.2f, 1.3f};
    float velocity = 20;                     // m/s
    uint32_t flags = 0;
    uint32_t subclass = 61;
    std::string groups = "12";
    float T = 20;
    std::vector<float> strips{};
    float acf = 0;
    float daf = 0;
};

inline TVX_Vehicle make(const VehicleRow& s) {
    TVX_Vehicle v;
    v.ts = Timestamp(s.sec, s.usec);
    v.lane = s.lane;
    for (std::size_t i = 0; i < s.loads.size(); ++i)
        v.axles.emplace_back(s.loads[i], i < s.rcs.size() ? s.rcs[i] : 0.0f);
    v.spacings = s.spacings;
    v.set_velocity(s.velocity, 1);
    v.flags = s.flags;
    v.subclass = s.subclass;
    v.axle_groups = s.groups;
    v.T = s.T;
    v.strips = s.strips;
    v.acf = s.acf;
    v.daf = s.daf;
    return v;
}

inline std::set<TVX_Vehicle> setOf(const std::vector<VehicleRow>& vehicleRows) {
    std::set<TVX_Vehicle> set;
    for (const VehicleRow& s : vehicleRows) set.insert(make(s));
    return set;
}

// Restores the display units after a test.
struct UnitsScope {
    // Runs at scope exit, so a test that changes the units leaves these values for the next one.
    ~UnitsScope() {
        weightUnit = "kg";
        velocityUnit = "km/h";
        distanceUnit = "m";
        temperatureUnit = "C";
    }
};

}  // namespace vehicle_list_test
