// The stored photo set nearest in time to a wanted one.

#include <cmath>
#include <limits>
#include <set>

#include "tvx/store/tvx_fs.h"
#include "utils/convert.h"
#include "utils/timestamp.h"

namespace {

const char* const photos_extension = "vehiclephotos";

}  // namespace

std::string TVX_FS::find_nearest_photos(const std::string& path, const unsigned& max_diff,
                                        Dirname_Filename_Stat_Pair_Map* cache) const
{
    const Timestamp t(Convert::strip_extension(Convert::basename(path)), "-");
    const std::string dir = Convert::dirname(path, true);
    const Timestamp tolerance(static_cast<int32_t>(max_diff), 0);

    // Only the (hour) directories that can hold a time within the tolerance.
    std::set<std::string> dirs;
    for (const Timestamp& at : {t - tolerance, t, t + tolerance}) {
        const std::string place = dir + "/" + translate(at.to_string("-", true) + "." + photos_extension);
        dirs.insert(Convert::dirname(place, true));
    }

    std::vector<Filename_Stat_Pair> candidates;
    for (const auto& d : dirs) {
        if (cache) {
            auto it = cache->find(d);
            if (it != cache->end()) {
                candidates.insert(candidates.end(), it->second.begin(), it->second.end());
                continue;
            }
        }
        std::vector<std::string> subdirs;
        std::vector<Filename_Stat_Pair> files;
        try {
            scan_dir(d, false, subdirs, files);
        } catch (const std::exception&) {
            continue;
        }
        candidates.insert(candidates.end(), files.begin(), files.end());
        if (cache)
            (*cache)[d] = std::move(files);
    }

    float best = std::numeric_limits<float>::max();
    std::string best_name;
    for (const auto& c : candidates) {
        if (Convert::extension(c.first) != photos_extension)
            continue;
        double d;
        try {
            d = std::fabs((t - Timestamp(Convert::strip_extension(c.first), "-")).to_double());
        } catch (const std::invalid_argument&) {
            // A stray name that is not a time is no candidate; it must not
            // spoil the lookup of every other set.
            continue;
        }
        if (d < static_cast<double>(max_diff) && d < best) {
            best = static_cast<float>(d);
            best_name = c.first;
        }
    }
    return best_name.empty() ? std::string() : dir + "/" + best_name;
}
