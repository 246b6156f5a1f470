// Vehicle mode of the core "speed": a speed for every detected vehicle from
// the lane's two sensor signals, each seen only while the vehicle's axles
// pass the sensor.

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>
#include <utility>

#include "tvx/store/tvx_conf_keys.h"
#include "tvx/events/tvx_event.h"
#include "tvx/signals/tvx_histogram.h"
#include "tvx/objects/tvx_text_objects.h"
#include "tvx/vehicles/tvx_vehicle.h"
#include "utils/convert.h"
#include "utils/vectorutils.h"
#include "workers/tvx_speed_core.h"

namespace {

const std::string speed_vehicle_method = "TVX_Speed_Core::process_event_vehicle_mode()";

}  // namespace

// The windows are taken by value, so clipping them leaves the caller's set intact.
bool TVX_Speed_Core::window_signal(std::vector<float>& s, Intervals<float> windows, const unsigned& samples)
{
    windows.clip(Intrvl<float>(0.0f, static_cast<float>(samples)));
    if (windows.size() == 0)
        return false;
    // Kept: the samples i with l <= i < r of some window.
    std::vector<float> kept(s.size(), 0.0f);
    // Each window keeps the half-open sample range [ceil(l), r): a window (10.3, 13.0) keeps
    // samples 11 and 12.
    for (unsigned k = 0; k < windows.size(); ++k) {
        const Intrvl<float>& w = windows[k];
        for (size_t i = static_cast<size_t>(std::ceil(static_cast<double>(w.l())));
             i < s.size() && static_cast<float>(i) < w.r(); ++i)
            kept[i] = s[i];
    }
    s.swap(kept);

    // The taper spans the whole vehicle, first window to last.
    const unsigned lo = static_cast<unsigned>(std::trunc(windows.l()));
    // The end is held to the last sample index, so the taper never runs past the signal.
    const unsigned hi =
        static_cast<unsigned>(std::trunc(std::min(windows.r(), static_cast<float>(samples) - 1.0f)));
    // For lo = 10 and hi = 20, half = 5; sample 15 has q = 0 and keeps its full value, sample 11
    // has q = -0.8 and is scaled by 0.36, and sample 20 has q = 1 and becomes 0.
    const unsigned half = (hi - lo) / 2;
    const long double h = static_cast<long double>(half);
    // A span of one sample has no half-width to taper with: it stays.
    if (half != 0)
        for (size_t i = lo + 1; i <= hi && i < s.size(); ++i) {
            const long double q = (static_cast<long double>(i - lo) - h) / h;
            s[i] = static_cast<float>(static_cast<long double>(s[i]) * (1.0L - q * q));
        }
    return true;
}

std::map<unsigned, std::vector<TVX_Vehicle*>> TVX_Speed_Core::vehicle_lanes(TVX_Event& event,
                                                                            const std::string& suffix)
{
    // The configuration copy is stored in the event under the core's name, and that name's blocks
    // and the mode's suffixed blocks are removed. A rerun therefore leaves no block from an
    // earlier pass.
    event.confs[name()] = *conf_;
    event.diag_data.erase(name());
    event.diag_data.erase(name() + suffix);
    std::map<unsigned, std::vector<TVX_Vehicle*>> lanes;
    // The pointers point into event.detected_vehicles, so that list must not grow or shrink while
    // they are used.
    for (TVX_Vehicle& vehicle : event.detected_vehicles)
        lanes[static_cast<unsigned>(vehicle.lane)].push_back(&vehicle);
    return lanes;
}

int TVX_Speed_Core::process_event_vehicle_mode()
{
    TVX_Event& event = *data_as<TVX_Event>();
    const std::string core_name = name();

    // The header row of the per-vehicle table; finish_vehicle_lane appends one row per vehicle.
    std::vector<std::string> table = {"vehicle\ttimestamp\tv_orig\tv_calc"};
    const std::map<unsigned, std::vector<TVX_Vehicle*>> lanes = vehicle_lanes(event, "_veh");
    const TVX_ACQ_Data& data = event.acq_data;
    // Both lane signals are zero-padded to this power of two, giving the correlation a common
    // length.
    const unsigned n = transform_length(data.samples());
    const uint32_t rate = data.sampling_rate();
    // The block is created at the first lane whose signals could be built, unless no_diags_ is
    // set.
    std::unique_ptr<TVX_ACQ_Data> diags;

    for (const auto& [lane, vehicles] : lanes) {
        const auto sets = parameters_.find(lane);
        if (sets == parameters_.end() || sets->second.empty()) {
            message(LM_INFO, speed_vehicle_method,
                    "Missing parameters for lane " + Convert::unsigned2str(lane + 1) +
                        ", skipping. Perhaps missing " + conf_keys::USE_IN_VEHICLE_MODE,
                    false);
            continue;
        }
        Vehicle_Lane l;
        l.lane = lane;
        // The stored index is zero-based; the names and texts use it plus 1.
        l.set = sets->second.begin()->first + 1;
        l.p = &sets->second.begin()->second;
        if (!sensor_signals(*l.p, data, lane, speed_vehicle_method, l.s))
            continue;
        for (std::vector<float>& s : l.s)
            s.resize(n, 0.0f);
        if (!diags && !no_diags_)
            diags = std::make_unique<TVX_ACQ_Data>(rate, 0, 0, n, TVX_ACQ_Data::no_block_number);
        const std::string stem = Convert::unsigned2str(lane + 1) + Convert::unsigned2str(l.set);
        if (diags) {
            // Each lane gets one digital channel, where measure_vehicle marks each axle as a
            // two-sample pulse.
            l.axle_channel = diags->add_digital_channels(1);
            diags->digital_channel(l.axle_channel).set_name("axle" + Convert::unsigned2str(lane + 1) + "1");
            for (unsigned k = 0; k < 2; ++k)
                add_channel(*diags, "000:smp" + stem + Convert::unsigned2str(k + 1), l.s[k]);
        }

        std::vector<Vehicle_Record> records;
        records.reserve(vehicles.size());
        for (TVX_Vehicle* vehicle : vehicles) {
            // The record starts from the vehicle's own velocity. measure_vehicle derives the
            // windows from it and overwrites it only with an accepted speed.
            records.push_back({vehicle, vehicle->velocity()});
            const unsigned position = static_cast<unsigned>(records.size() - 1);
            // One vehicle's failure, such as an advanced filter that savgol
            // refuses, costs that vehicle alone: it keeps its own velocity.
            try {
                measure_vehicle(l, position, records.back(), event, diags.get());
            } catch (const std::exception& e) {
                message(LM_ERROR, speed_vehicle_method, e.what(), true);
            }
        }
        // This also runs when every measurement failed, so each vehicle is still tabulated,
        // written back and classified.
        finish_vehicle_lane(records, lane, rate, table);
    }
    // Moving the block into the event leaves the local pointer's object in its moved-from state,
    // and nothing reads it afterwards.
    if (diags)
        event.diag_data[core_name + "_veh"] = std::move(*diags);
    if (write_diags_) {
        auto* text = new TVX_TXT(join(table, "\n"));
        // The table file is named after the unit's file name, with its extension removed and
        // "_veh" added.
        text->set_file_name(Convert::strip_extension(tvu()->file_name()) + "_veh");
        (*tvu())["save"].push_back(text);
    }
    return 0;
}

void TVX_Speed_Core::measure_vehicle(const Vehicle_Lane& l, const unsigned& position, Vehicle_Record& record,
                                     const TVX_Event& event, TVX_ACQ_Data* diags)
{
    const TVX_Speed_Core_Parameters& p = *l.p;
    const unsigned number = position + 1;
    const TVX_ACQ_Data& data = event.acq_data;
    const unsigned rate = data.sampling_rate();
    // Reports the rejection through peak_speed on an empty correlation; the record keeps its
    // speed.
    const auto undetermined = [&] {
        Correlation none;
        peak_speed(none, rate, p, l.lane, l.set, number, true, speed_vehicle_method);
    };
    const TVX_Vehicle& vehicle = *record.vehicle;
    const float v = record.speed;
    // Without a velocity there are no windows to look through.
    if (!(std::fabs(v) > 0.0f))
        return undetermined();

    // Window offsets in samples from an axle's time; a vehicle travelling
    // towards smaller positions meets xR before xL.
    const long double left = v >= 0.0f ? xL_ : xR_;
    const long double right = v >= 0.0f ? xR_ : xL_;
    // Samples per metre, negative when v is. With rate 1000 Hz, v = 20 m/s, x = 2 m, xL = -1 m and
    // xR = 3 m, the window runs from 50 to 250 samples after the axle. With v = -20 m/s it runs
    // from 250 to 50 samples before it, which is still in ascending order.
    const long double per_metre = static_cast<long double>(rate) / static_cast<long double>(v);
    std::array<float, 2> a, b;
    for (unsigned k = 0; k < 2; ++k) {
        a[k] = static_cast<float>((static_cast<long double>(p.x[k]) + left) * per_metre);
        b[k] = static_cast<float>((static_cast<long double>(p.x[k]) + right) * per_metre);
    }
    std::array<Intervals<float>, 2> windows;
    for (const TVX_Axle& axle : vehicle.axles) {
        const float t = axle.time;
        if (diags)
            diags->digital_channel(l.axle_channel).intervals().insert(Intrvl<float>(t, t + 2.0f));
        for (unsigned k = 0; k < 2; ++k)
            windows[k].insert(Intrvl<float>(t + a[k], t + b[k]));
    }
    // The vehicle works on a copy, so the lane signals stay whole for the next vehicle.
    std::array<std::vector<float>, 2> s = l.s;
    for (unsigned k = 0; k < 2; ++k)
        if (!window_signal(s[k], windows[k], data.samples()))
            return undetermined();

    const std::string prefix = Convert::unsigned2str(number, 3) + ":";
    const std::string label = "vehicle " + vehicle.ts.to_string("-", true) + ", ";
    const std::string stem = "smp" + Convert::unsigned2str(l.lane + 1) + Convert::unsigned2str(l.set);
    if (diags)
        for (unsigned k = 0; k < 2; ++k) {
            const std::string sensor = stem + Convert::unsigned2str(k + 1);
            add_channel(*diags, prefix + sensor, s[k]).set_label(label + sensor);
        }

    std::array<std::vector<float>, 2> original, median;
    // Moving-median removal and the advanced filter apply to analogue sets only, each sensor on
    // its own settings.
    if (!p.digital) {
        for (unsigned k = 0; k < 2; ++k)
            if (p.moving_average[k] != 0.0f)
                subtract_moving_median(s[k], p.moving_average[k], rate, original[k], median[k]);
        for (unsigned k = 0; k < 2; ++k)
            if (p.advanced_filter[k])
                s[k] = apply_advanced_filter(p.average1[k], p.average2[k], p.expected_speed, p.average1_type[k],
                                             p.sg1_order[k], p.average2_type[k], p.sg2_order[k], event, diags,
                                             s[k], stem + Convert::unsigned2str(k + 1));
    }
    Correlation r;
    r.c = correlation(s[0], s[1]);
    const float rc = range(r.c);
    if (diags) {
        // Shown at the scale of the vehicle's SMP1 or the lane's whole SMP2.
        const float wider = std::max(range(s[0]), range(l.s[1]));
        const float q = rc == 0.0f ? 0.0f
                                   : static_cast<float>(static_cast<long double>(wider) /
                                                        static_cast<long double>(rc));
        std::vector<float> shown(r.c);
        for (float& value : shown)
            value *= q;
        const size_t count = diags->analogue_count();
        // The correlation channel is named after the two analogue channels appended last.
        const std::string x = "x(" + diags->analogue_channel(count - 2).name() + "," +
                              diags->analogue_channel(count - 1).name() + ")";
        add_channel(*diags, prefix + x, shown).set_label(label + x);
        if (!p.digital)
            for (unsigned k = 0; k < 2; ++k)
                if (p.moving_average[k] != 0.0f) {
                    add_channel(*diags, stem + Convert::unsigned2str(k + 1) + "_orig", original[k]);
                    add_channel(*diags, stem + Convert::unsigned2str(k + 1) + "_ma", median[k]);
                }
    }
    // Decided alike with and without diagnostics: a signal without range
    // carries no delay, whatever rounding leaves in the correlation.
    const bool flat = rc == 0.0f || range(s[0]) == 0.0f || range(s[1]) == 0.0f;
    peak_speed(r, rate, p, l.lane, l.set, number, flat, speed_vehicle_method);
    // A rejected pair leaves the vehicle's own velocity in the record.
    if (r.accepted)
        record.speed = r.v;
}

void TVX_Speed_Core::finish_vehicle_lane(std::vector<Vehicle_Record>& records, const unsigned& lane,
                                         const unsigned& rate, std::vector<std::string>& table)
{
    // The speeds are read afresh at each use, so the averaging sees any corrections already made.
    const auto speeds = [&] {
        std::vector<float> v;
        v.reserve(records.size());
        for (const Vehicle_Record& record : records)
            v.push_back(record.speed);
        return v;
    };
    if (speed_error_correction_enabled_) {
        const std::vector<float> v = speeds();
        // speed_error_average_points_ / 2 samples on each side form the median window.
        const std::vector<float> m = vu::moving_median(v, static_cast<int>(speed_error_average_points_ / 2));
        // The percentage becomes a fraction: 20 % gives a limit of 0.2.
        const long double limit =
            static_cast<long double>(speed_error_max_deviation_) * static_cast<long double>(0.01f);
        for (size_t i = 0; i < v.size(); ++i) {
            // Only magnitudes are compared, so direction does not count. With v = 30 and a median
            // of 20, e = 10 and d = 0.5, which exceeds 0.2, so the speed becomes 20.
            const float e = std::fabs(std::fabs(v[i]) - std::fabs(m[i]));
            const float d = e / std::fabs(m[i]);
            // With both speed and median 0, d is NaN, the test fails, and the speed stays.
            if (!(static_cast<long double>(d) > limit))
                continue;
            // A median of 0 makes the deviation infinite: the percentage
            // shown stops at the largest it can be.
            const float percent = std::trunc(100.0f * d);
            const unsigned shown = percent >= 4294967295.0f ? 4294967295u : static_cast<unsigned>(percent);
            message(LM_INFO, speed_vehicle_method,
                    lane_text(lane) + "Possible speed error of " + Convert::unsigned2str(shown) + "% for vehicle " +
                        Convert::unsigned2str(static_cast<unsigned>(i + 1)) + ", using " +
                        Convert::float2str(std::fabs(m[i]), 6) + " m/s instead of " +
                        Convert::float2str(std::fabs(v[i]), 6) + " m/s",
                    false);
            // The signed median replaces the speed.
            records[i].speed = m[i];
        }
    }
    if (moving_average_points_ != 0) {
        // The smoothing runs after any correction, over moving_average_points_ / 2 speeds on each
        // side.
        const std::vector<float> v = moving_average(speeds(), static_cast<int>(moving_average_points_ / 2), false);
        for (size_t i = 0; i < v.size(); ++i)
            records[i].speed = v[i];
    }
    for (size_t i = 0; i < records.size(); ++i) {
        TVX_Vehicle& vehicle = *records[i].vehicle;
        // v_orig is read before set_velocity, so it shows the vehicle's speed as detected and
        // v_calc the speed that replaces it.
        table.push_back(Convert::unsigned2str(static_cast<unsigned>(i + 1)) + "\t" + vehicle.ts.time("", true, ".") +
                        "\t" + Convert::float2str(std::fabs(vehicle.velocity()), 6) + "\t" +
                        Convert::float2str(std::fabs(records[i].speed), 6));
        vehicle.set_velocity(records[i].speed, rate);
        // Classification follows set_velocity, so the class rests on the new speed.
        vehicle.classify(vehicle_classes_);
    }
}
