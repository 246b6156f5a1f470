#pragma once
// Vehicles and vehicle files for the loader's tests, written through the
// library's own writers: NTVD lines, or a whole vehicle XML file when the
// name ends in ".xml".

#include "tvx/store/tvx_fs.h"
#include "tvx/events/tvx_ntvd.h"
#include "tvx/vehicles/tvx_vehicle.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tolvex_d_test {

// One axle more than spacings, of site "S" at 20 m/s.
inline TVX_Vehicle test_vehicle(int32_t sec, int32_t usec, int32_t lane, const std::vector<float>& spacings) {
    TVX_Vehicle v;
    v.ts = Timestamp(sec, usec);
    v.lane = lane;
    v.site = "S";
    v.v = 20.0f;
    v.spacings = spacings;
    v.axles = {{30.0f, 0.0f}};
    for (std::size_t i = 0; i < spacings.size(); ++i) v.axles.emplace_back(40.0f, 0.0f);
    return v;
}

inline void write_vehicle_file(const std::string& path, const std::vector<TVX_Vehicle>& vehicles) {
    TVX_NTVD ntvd;
    for (const auto& v : vehicles) ntvd.add(v);
    std::vector<std::string> lines;
    if (path.ends_with(".xml")) {
        lines = TVX_NTVD::xml_header("S");
        for (const auto& line : ntvd.xml_lines("test")) lines.push_back(line);
        for (const auto& line : TVX_NTVD::xml_footer()) lines.push_back(line);
    } else {
        lines = ntvd.object_lines();
    }
    TVX_FS(true).write_lines(path, lines);
}

}  // namespace tolvex_d_test
