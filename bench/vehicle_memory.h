#ifndef TVX_BENCH_VEHICLE_MEMORY_H
#define TVX_BENCH_VEHICLE_MEMORY_H
// Memory of loaded vehicles: their own footprint, and the process's resident
// and peak bytes to set it against.

#include "tvx/tvx_vehicle.h"
#include "utils/heap.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

// Every figure of a program that weighs loaded vehicles, the references'
// too, with the heap set as the program sets it at start.
inline const bool heap_set = (set_heap_for_day_files(), true);

// Bytes of the vehicles themselves: the objects, their axles, lists and the
// texts that do not fit in place.
inline double footprint(const std::vector<TVX_Vehicle>& vehicles)
{
    const auto text = [](const std::string& s) { return s.capacity() > 15 ? s.capacity() + 1 : 0; };
    double bytes = static_cast<double>(vehicles.capacity() * sizeof(TVX_Vehicle));
    for (const TVX_Vehicle& v : vehicles) {
        bytes += static_cast<double>(v.axles.capacity() * sizeof(TVX_Axle) +
                                     (v.spacings.capacity() + v.strips.capacity() +
                                      v.temps.capacity()) * sizeof(float) +
                                     v.trace.size() * 40 + text(v.site) + text(v.axle_groups) +
                                     text(v.axle_configuration) + text(v.opmodule) + text(v.opapp));
    }
    return bytes;
}

// A value of /proc/self/status in kB ("VmRSS", "VmHWM").
inline long status_kb(const char* key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(key);
    while (std::getline(in, line))
        if (line.compare(0, n, key) == 0)
            return std::atol(line.c_str() + n + 1);
    return 0;
}

// Starts the peak ("VmHWM") again from the resident size now.
inline void reset_peak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

#endif
