// The vehicles of a vehicle XML file.

#include <set>

#include "tvx/tvx_fs.h"
#include "tvx/tvx_vehicle.h"

// Duplicate vehicles are not inserted, so the first one read is kept and the output is sorted by
// TVX_Vehicle's ordering. Extracting each node lets a vehicle be moved out, because set elements
// are const.
std::vector<TVX_Vehicle> TVX_FS::read_xml_vehicles(const std::string& path,
                                                   const bool& flag) const
{
    std::set<TVX_Vehicle> vehicles;
    read_xml_frame(path, [&](const tinyxml2::XMLElement& element, const std::string& site,
                             const unsigned& version) {
        vehicles.emplace(element, site, version, flag);
    });
    std::vector<TVX_Vehicle> out;
    out.reserve(vehicles.size());
    while (!vehicles.empty())
        out.push_back(std::move(vehicles.extract(vehicles.begin()).value()));
    return out;
}
