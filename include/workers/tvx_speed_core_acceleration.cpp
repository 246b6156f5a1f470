// Acceleration mode of the core "speed", and the straight-line fit its line
// writer uses.

#include <cmath>
#include <map>
#include <stdexcept>

#include "tvx/store/tvx_conf_keys.h"
#include "tvx/events/tvx_event.h"
#include "tvx/objects/tvx_text_objects.h"
#include "tvx/vehicles/tvx_vehicle.h"
#include "utils/convert.h"
#include "utils/vectorutils.h"
#include "workers/tvx_speed_core.h"

LinearFit::LinearFit(const std::vector<float>& x, const std::vector<float>& y)
{
    // The point count comes from x alone, so y must hold at least as many values as x.
    n = static_cast<unsigned>(x.size());
    double sx = 0.0, sy = 0.0;
    for (unsigned i = 0; i < n; ++i) {
        sx += static_cast<double>(x[i]);
        sy += static_cast<double>(y[i]);
    }
    const double ss = static_cast<double>(n);
    const double mean = sx / ss;
    // The slope is found about the centred x values t = x - mean, so slope = Σ t·y / Σ t². For x =
    // {0, 1, 2} and y = {1, 3, 5}: mean 1, t = {-1, 0, 1}, st2 = 2, slope = 4 / 2 = 2, intercept =
    // (9 - 3·2) / 3 = 1.
    double st2 = 0.0;
    for (unsigned i = 0; i < n; ++i) {
        const double t = static_cast<double>(x[i]) - mean;
        st2 += t * t;
        slope += t * static_cast<double>(y[i]);
    }
    // Needs at least two distinct x values; otherwise st2 is 0.
    slope /= st2;
    intercept = (sy - sx * slope) / ss;
    intercept_error = std::sqrt((1.0 + sx * sx / (ss * st2)) / ss);
    slope_error = std::sqrt(1.0 / st2);
    for (unsigned i = 0; i < n; ++i) {
        // Each residual y - intercept - slope·x is formed in long double before it is squared into
        // chi2.
        const long double above = static_cast<long double>(y[i]) - static_cast<long double>(intercept);
        const double r = static_cast<double>(above - static_cast<long double>(x[i]) * static_cast<long double>(slope));
        chi2 += r * r;
    }
    // Two coefficients use up two degrees of freedom, so a fit through exactly two points leaves
    // residual_sd and both errors at 0.
    if (n > 2)
        residual_sd = std::sqrt(chi2 / static_cast<double>(n - 2));
    intercept_error *= residual_sd;
    slope_error *= residual_sd;
}

namespace {

const std::string speed_acceleration_method = "TVX_Speed_Core::process_event_acceleration_mode()";
const std::string speed_acceleration_guard = "Cannot use this routine without checking the correctness of code...";

}  // namespace

int TVX_Speed_Core::process_event_acceleration_mode()
{
    TVX_Event& event = *data_as<TVX_Event>();
    // No stage of this mode builds a block of its own to store as "_acc".
    const std::map<unsigned, std::vector<TVX_Vehicle*>> lanes = vehicle_lanes(event, "_acc");

    const TVX_ACQ_Data& data = event.acq_data;
    std::vector<std::string> lines;
    // The map yields lanes in ascending index order, with each lane's vehicles in detection-list
    // order.
    for (const auto& [lane, vehicles] : lanes) {
        const auto sets = parameters_.find(lane);
        if (sets == parameters_.end() || sets->second.empty()) {
            message(LM_INFO, speed_acceleration_method,
                    "Missing parameters for lane " + Convert::unsigned2str(lane + 1) + ", skipping", false);
            continue;
        }
        // Only the lane's first set by index is used.
        const TVX_Speed_Core_Parameters& p = sets->second.begin()->second;
        for (const TVX_Vehicle* vehicle : vehicles) {
            const unsigned n = transform_length(data.samples());
            std::array<std::vector<float>, 2> s;
            // The signals are rebuilt for every vehicle; when they fail, that vehicle gets no line
            // at all.
            if (!sensor_signals(p, data, lane, speed_acceleration_method, s))
                continue;
            for (std::vector<float>& signal : s)
                signal.resize(n, 0.0f);
            std::vector<float> x, y;
            std::vector<std::string> first, second;
            // No stage measures the axles yet: a vehicle that has some stops
            // the mode rather than get a line made up of nothing.
            if (!vehicle->axles.empty()) {
                message(LM_ERROR, speed_acceleration_method, speed_acceleration_guard, true);
                // Returning here leaves the collected lines unwritten, so no "acceleration" text
                // is produced for the event.
                return 0;
            }
            std::string line = vehicle->ts.to_string("-", true);
            // A fit needs at least two points; with fewer, the line holds only the vehicle's
            // timestamp.
            if (x.size() >= 2) {
                const LinearFit fit(x, y);
                const float g = static_cast<float>(static_cast<long double>(fit.slope) *
                                                   static_cast<long double>(0.10197162129779283));
                line += "\t" + Convert::float2str(g, 6) + "\t" + join(second, ", ") + "\t" + join(first, ", ");
            }
            lines.push_back(line);
        }
    }
    // The joined lines, one per vehicle, go into the unit's "append_lines" list under the file
    // name "acceleration".
    if (write_diags_) {
        auto* text = new TVX_TXT(join(lines, "\n"));
        text->set_file_name("acceleration");
        (*tvu())["append_lines"].push_back(text);
    }
    return 0;
}
