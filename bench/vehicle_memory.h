#ifndef TVX_BENCH_VEHICLE_MEMORY_H
#define TVX_BENCH_VEHICLE_MEMORY_H
// Memory of loaded vehicles: their own footprint, and the process's resident
// and peak bytes to set it against.

#include "tvx/vehicles/tvx_vehicle.h"
#include "utils/heap.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

// Every figure of a program that weighs loaded vehicles, the references'
// too, with the heap set as the program sets it at start.
inline const bool heap_set = (restart_with_large_page_heap(), set_heap_for_day_files(), true);

// Heap bytes of a vehicle's sequence: none while it fits in the vehicle.
template <class T, std::size_t N, class A, class O>
double heap_bytes(const boost::container::small_vector<T, N, A, O>& s)
{
    return s.capacity() > N ? static_cast<double>(s.capacity() * sizeof(T)) : 0.0;
}
template <class T, std::size_t N>
double heap_bytes(const boost::container::small_flat_set<T, N>& s)
{
    return s.capacity() > N ? static_cast<double>(s.capacity() * sizeof(T)) : 0.0;
}
template <class T>
double heap_bytes(const std::vector<T>& s)
{
    return static_cast<double>(s.capacity() * sizeof(T));
}

// Bytes of the vehicles themselves: the objects, their axles and lists that
// do not fit in place, and the texts that do not fit in place.
inline double footprint(const std::vector<TVX_Vehicle>& vehicles)
{
    const auto text = [](const std::string& s) { return s.capacity() > 15 ? s.capacity() + 1 : 0; };
    double bytes = static_cast<double>(vehicles.capacity() * sizeof(TVX_Vehicle));
    for (const TVX_Vehicle& v : vehicles) {
        bytes += heap_bytes(v.axles) + heap_bytes(v.spacings) + heap_bytes(v.strips) + heap_bytes(v.temps) +
                 heap_bytes(v.trace) +
                 static_cast<double>(text(v.site) + text(v.axle_groups) + text(v.axle_configuration) +
                                     text(v.opmodule) + text(v.opapp));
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
