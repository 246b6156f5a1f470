#include "tvx/events/tvx_axle_pulses.h"

#include <algorithm>
#include <cmath>

#include "tvx/store/tvx_conf.h"
#include "tvx/store/tvx_conf_keys.h"
#include "tvx/events/tvx_event.h"
#include "tvx/vehicles/tvx_reconstruct.h"
#include "tvx/vehicles/tvx_vehicle_classes.h"
#include "utils/convert.h"

namespace ck = conf_keys;

namespace {

std::string pulses_lane_text(const unsigned& lane) { return "Lane " + Convert::unsigned2str(lane + 1) + ", "; }

// Same time at millisecond resolution and same lane.
bool equivalent(const TVX_Vehicle& a, const TVX_Vehicle& b) { return !(a < b) && !(b < a); }

}  // namespace

bool ad_has_single_axle_class(const TVX_Vehicle_Classes& classes)
{
    // A class without spacings fits a vehicle without spacings, so the
    // search for one finds the first single-axle class if there is one.
    const unsigned subclass = classes.find_class({});
    return classes.contains(subclass) && classes[subclass].number_of_axles() == 1;
}

std::pair<std::vector<TVX_Vehicle>, std::vector<AD_Message>>
ad_build_vehicles(const TVX_Event& event, const unsigned& channel, const unsigned& lane, const float& x,
                  const float& correction, const TVX_Vehicle_Classes& classes, const unsigned& max_axles,
                  const bool& force_split, const bool& split_single_axle, const float& split_distance)
{
    std::pair<std::vector<TVX_Vehicle>, std::vector<AD_Message>> result;
    std::vector<TVX_Vehicle>& vehicles = result.first;
    std::vector<AD_Message>& messages = result.second;

    const TVX_ACQ_Data& data = event.acq_data;
    const Intervals<float>& pulses = data.digital_channel(channel).intervals();
    const unsigned rate = data.sampling_rate();

    // The lane's entry is read, never created: the event is the caller's.
    const auto entry = event.speed.lanes().find(lane);
    const float signed_speed = entry == event.speed.lanes().end() ? 0.0f : entry->second.first;
    const float metres_per_sample = rate == 0 ? 0.0f : event.speed.speed(lane) / static_cast<float>(rate);
    const float axle_velocity = rate == 0 ? 0.0f : signed_speed / static_cast<float>(rate);

    // The extreme distances are derived from the classes once and kept; the
    // caller's classes stay untouched.
    TVX_Vehicle_Classes limits(classes);
    const float min_distance = limits.min_axle_distance();
    const float max_distance = limits.max_axle_distance();

    std::vector<std::vector<float>> groups;
    std::vector<float> open;
    const auto close = [&]() {
        if (!open.empty())
            groups.push_back(std::move(open));
        open.clear();
    };
    // Without a speed every distance would be 0 m and all but a lane's
    // first pulse would vanish as too close: such a lane must not look
    // like a lane without traffic.
    const bool no_speed = !(metres_per_sample > 0.0f);
    unsigned unbuilt = 0;
    for (unsigned k = 0; k < pulses.size(); ++k) {
        const float t = pulses[k].l();
        if (t < 0) {
            messages.push_back({LM_INFO, pulses_lane_text(lane) + "ADMP pulse before signal"});
            continue;
        }
        if (no_speed) {
            ++unbuilt;
            continue;
        }
        if (open.empty()) {
            open.push_back(t);
            continue;
        }
        const float d = (t - open.back()) * metres_per_sample;
        if (d < min_distance)
            continue;
        if (d > max_distance)
            close();
        if (force_split && open.size() == 1)
            close();
        open.push_back(t);
    }
    close();
    if (unbuilt != 0)
        messages.push_back({LM_WARNING, pulses_lane_text(lane) + "Ignoring " + Convert::unsigned2str(unbuilt) +
                                            " axle pulse(s) without a lane speed"});

    const bool single_axle_class = ad_has_single_axle_class(classes);
    const Timestamp event_ts = event.timestamp();
    for (const std::vector<float>& group : groups) {
        TVX_Vehicle v;
        v.ts = data.timestamp(static_cast<size_t>(group.front()), false).round_to_msec();
        v.lane = static_cast<int32_t>(lane);
        v.v = signed_speed;
        for (const float t : group) {
            TVX_Axle a;
            a.time = t;
            a.offset = x + correction;
            a.velocity = axle_velocity;
            v.axles.push_back(a);
        }
        v.classify(classes);
        if (v.axles.size() > 1 || single_axle_class) {
            if (v.axles.size() > max_axles) {
                messages.push_back({LM_INFO, pulses_lane_text(lane) + "Ignoring " + v.file_name() + " with more than " +
                                                 Convert::unsigned2str(max_axles) + " axles"});
                continue;
            }
            v.event_ts = event_ts;
            v.set_tz_bias(data.tz_bias());
            vehicles.push_back(std::move(v));
        } else {
            messages.push_back({LM_INFO, pulses_lane_text(lane) + "Ignoring single axle at " + v.ts.time(":", true, ".")});
        }
    }
    ad_sort_vehicles(vehicles.begin(), vehicles.end());

    if (split_single_axle)
        ::split_single_axle(vehicles, classes, rate, split_distance);
    return result;
}

void split_single_axle(std::vector<TVX_Vehicle>& vehicles, const TVX_Vehicle_Classes& classes,
                       const unsigned& sampling_rate, const float& split_distance)
{
    // One item without spacing limits, so only single axles match: move the
    // axle back by half the distance, then add a copy the whole distance on.
    TVX_Conf conf;
    conf.set(ck::ITEM_ + "1", ck::RULE_ + "1",
             "-1," + Convert::float2str(-0.5f * split_distance, 6) + ";1," +
                 Convert::float2str(split_distance, 6));
    const TVX_Reconstruct reconstruct(conf);
    for (TVX_Vehicle& v : vehicles) {
        std::vector<TVX_Vehicle> candidates = reconstruct.reconstruct(v, classes, sampling_rate, false).first;
        if (!candidates.empty())
            v = std::move(candidates.front());
    }
}

int ad_remove_vehicles(std::vector<TVX_Vehicle>& vehicles, const std::map<unsigned, std::set<unsigned>>& lanes,
                       const unsigned& max_difference_ms, const bool& unclassified_only)
{
    constexpr uint32_t unclassified = 140;
    const float max_difference = static_cast<float>(max_difference_ms * 0.001);
    std::set<TVX_Vehicle> marked;
    for (const auto& [key_lane, duplicates] : lanes) {
        for (const TVX_Vehicle& a : vehicles) {
            if (a.lane != static_cast<int32_t>(key_lane))
                continue;
            for (const TVX_Vehicle& b : vehicles) {
                if (b.lane < 0 || duplicates.count(static_cast<unsigned>(b.lane)) == 0)
                    continue;
                // Deletion goes by equivalence, so marking a vehicle that
                // cannot be told apart from a would delete a as well.
                if (equivalent(a, b))
                    continue;
                const float difference = static_cast<float>(std::fabs(a.ts.to_double() - b.ts.to_double()));
                if (difference <= max_difference && (!unclassified_only || b.subclass == unclassified))
                    marked.insert(b);
            }
        }
    }
    if (marked.empty())
        return 0;
    vehicles.erase(std::remove_if(vehicles.begin(), vehicles.end(),
                                  [&](const TVX_Vehicle& v) { return marked.count(v) != 0; }),
                   vehicles.end());
    return static_cast<int>(marked.size());
}

void ad_group_by_time(std::vector<TVX_Vehicle>& vehicles)
{
    // Keyed by each vehicle's own time before it moves, so a moved vehicle
    // never joins the group of the millisecond it moves into.
    std::map<int64_t, int32_t> seen;
    for (TVX_Vehicle& v : vehicles) {
        const int32_t k = seen[v.ts.msec_key()]++;
        if (k > 0)
            v.ts += Timestamp(0, k * 1000);
    }
}

void ad_sort_vehicles(std::vector<TVX_Vehicle>::iterator first, std::vector<TVX_Vehicle>::iterator last)
{
    std::stable_sort(first, last, TVX_Vehicle::less);
}

std::vector<TVX_Vehicle> ad_merge_vehicles(const std::vector<TVX_Vehicle>& vehicles,
                                           const TVX_Vehicle_Classes& classes)
{
    std::vector<TVX_Vehicle> merged;
    merged.reserve((vehicles.size() + 1) / 2);
    size_t i = 0;
    for (; i + 1 < vehicles.size(); i += 2) {
        const TVX_Vehicle& front = vehicles[i];
        const TVX_Vehicle& back = vehicles[i + 1];
        TVX_Vehicle v(front);
        v.axles.insert(v.axles.end(), back.axles.begin(), back.axles.end());
        v.flags = front.flags | back.flags;
        v.spread_over_axles(front.rcs_sum() + back.rcs_sum());
        v.classify(classes);
        merged.push_back(std::move(v));
    }
    // A carriage without a partner is still a vehicle that crossed.
    if (i < vehicles.size())
        merged.push_back(vehicles[i]);
    return merged;
}
