// Joining, cutting and reworking events: the signals, the diagnostic blocks
// and the vehicles' axle times move together.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "tvx/events/tvx_event.h"
#include "tvx/vehicles/tvx_vehicle_classes.h"
#include "utils/convert.h"

namespace {

const char* const event_join_text = "TVX_Event& TVX_Event::operator+= (const TVX_Event&)";
const char* const event_cut_text = "TVX_Event& TVX_Event::operator-= (const unsigned&)";
const char* const combine_text = "std::pair<TVX_Event, bool> TVX_Event::combine(const TVX_Event&) const";
const char* const block_join_text = "TVX_ACQ_Data& TVX_ACQ_Data::operator+= (const TVX_ACQ_Data&)";
const char* const block_time_text = "Timestamp TVX_ACQ_Data::timestamp(const size_t&)";

// The name of the block that follows the event's logical state rather than
// its signals; it may be missing from the event that is appended.
const char* const logical_block = "logical";

void shift_axles(std::vector<TVX_Vehicle>& vehicles, const size_t& from, const float& shift)
{
    for (size_t i = from; i < vehicles.size(); ++i)
        for (TVX_Axle& a : vehicles[i].axles)
            a.time += shift;
}

// Appends copies of the vehicles with their axles moved by `shift` samples.
void append_shifted(std::vector<TVX_Vehicle>& to, const std::vector<TVX_Vehicle>& from, const float& shift)
{
    const size_t old = to.size();
    to.insert(to.end(), from.begin(), from.end());
    shift_axles(to, old, shift);
}

void restamp(std::vector<TVX_Vehicle>& vehicles, const Timestamp& event_ts, const int32_t& bias)
{
    for (TVX_Vehicle& v : vehicles) {
        v.event_ts = event_ts;
        v.set_tz_bias(bias);
    }
}

// Seconds from sample j of block b to sample i of block a.  Each sample's
// time is its nearest time entry (the lower of two at the same distance)
// moved by the distance to it over the block's rate: taking the entry's time
// as it stands would misplace the last sample of a block timed at sample 0
// by the whole block's length.
double seconds_between(const TVX_ACQ_Data& a, const int64_t& i, const TVX_ACQ_Data& b, const int64_t& j)
{
    const auto entry = [](const TVX_ACQ_Data& block, const int64_t& index, double& offset) {
        const TVX_ACQ_Data::Time_Map map = block.timestamps();
        if (map.empty())
            throw std::out_of_range(block_time_text);
        auto best = map.begin();
        for (auto it = map.begin(); it != map.end(); ++it)
            if (std::llabs(static_cast<int64_t>(it->first) - index) <
                std::llabs(static_cast<int64_t>(best->first) - index))
                best = it;
        const int64_t distance = index - static_cast<int64_t>(best->first);
        if (distance != 0 && block.sampling_rate() == 0)
            throw std::out_of_range(block_time_text);
        offset = distance == 0 ? 0.0 : static_cast<double>(distance) / block.sampling_rate();
        return best->second.first;
    };
    double offset_a = 0, offset_b = 0;
    const Timestamp ta = entry(a, i, offset_a);
    const Timestamp tb = entry(b, j, offset_b);
    return static_cast<double>(static_cast<int64_t>(ta.sec()) - tb.sec()) +
           static_cast<double>(static_cast<int64_t>(ta.usec()) - tb.usec()) * 1e-6 + (offset_a - offset_b);
}

// A time span as whole sample periods, truncated toward zero.  Sample times
// carry whole microseconds, so a span within that resolution of a whole
// number of periods is that number.
int64_t whole_periods(const double& seconds, const uint32_t& rate)
{
    const double periods = static_cast<double>(rate) * seconds;
    const double nearest = std::round(periods);
    if (std::fabs(periods - nearest) <= static_cast<double>(rate) * 1.5e-6)
        return static_cast<int64_t>(nearest);
    return static_cast<int64_t>(std::trunc(periods));
}

size_t find_by_time(const std::vector<TVX_Vehicle>& vehicles, const Timestamp& ts)
{
    for (size_t i = 0; i < vehicles.size(); ++i)
        if (same_millisecond(vehicles[i].ts, ts))
            return i;
    return vehicles.size();
}

// Replaces the entries at i and j by `joined`, in vehicle order.
void replace_pair(std::vector<TVX_Vehicle>& vehicles, const size_t& i, const size_t& j, TVX_Vehicle&& joined)
{
    vehicles.erase(vehicles.begin() + static_cast<std::ptrdiff_t>(std::max(i, j)));
    vehicles.erase(vehicles.begin() + static_cast<std::ptrdiff_t>(std::min(i, j)));
    vehicles.push_back(std::move(joined));
    std::stable_sort(vehicles.begin(), vehicles.end(), TVX_Vehicle::less);
}

}  // namespace

TVX_Event& TVX_Event::operator+=(const TVX_Event& other)
{
    if (&other == this) {
        const TVX_Event copy(other);
        return *this += copy;
    }
    for (const auto& [name, block] : diag_data)
        if (name != logical_block && other.diag_data.count(name) == 0)
            throw std::invalid_argument(event_join_text);
    // Every block of the other event, "logical" included, needs its
    // counterpart here; all are checked before anything grows.
    for (const auto& [name, block] : other.diag_data) {
        const auto mine = diag_data.find(name);
        if (mine == diag_data.end())
            throw std::invalid_argument(event_join_text);
        if (!mine->second.compatible(block, true))
            throw std::invalid_argument(block_join_text);
    }

    const uint32_t s0 = acq_data.samples();
    acq_data += other.acq_data;
    for (const auto& [name, block] : other.diag_data)
        diag_data[name] += block;
    append_shifted(detected_vehicles, other.detected_vehicles, static_cast<float>(s0));
    append_shifted(weighed_vehicles, other.weighed_vehicles, static_cast<float>(s0));
    const Timestamp ts = timestamp();
    restamp(detected_vehicles, ts, acq_data.tz_bias());
    restamp(weighed_vehicles, ts, acq_data.tz_bias());
    return *this;
}

TVX_Event& TVX_Event::append(const TVX_Event& other, const unsigned& gap, const bool& keep_weigh_blocks)
{
    if (&other == this) {
        const TVX_Event copy(other);
        return append(copy, gap, keep_weigh_blocks);
    }
    // The blocks that survive, checked before anything changes.
    std::vector<std::string> kept;
    for (const auto& [name, block] : diag_data) {
        if (!keep_weigh_blocks && Convert::match(name, "weigh"))
            continue;
        const auto theirs = other.diag_data.find(name);
        if (theirs == other.diag_data.end())
            continue;
        if (!block.compatible(theirs->second, false))
            throw std::invalid_argument(block_join_text);
        kept.push_back(name);
    }

    const uint32_t s0 = acq_data.samples();
    acq_data.append(other.acq_data, gap);
    std::map<std::string, TVX_ACQ_Data> former;
    former.swap(diag_data);
    for (const std::string& name : kept) {
        TVX_ACQ_Data& block = diag_data[name] = std::move(former[name]);
        block.append(other.diag_data.at(name), gap);
    }
    const float shift = static_cast<float>(s0) + static_cast<float>(gap);
    append_shifted(detected_vehicles, other.detected_vehicles, shift);
    append_shifted(weighed_vehicles, other.weighed_vehicles, shift);
    const Timestamp ts = timestamp();
    restamp(detected_vehicles, ts, acq_data.tz_bias());
    restamp(weighed_vehicles, ts, acq_data.tz_bias());
    return *this;
}

TVX_Event& TVX_Event::truncate(const unsigned& last)
{
    TVX_ACQ_Data data = TVX_ACQ_Data::head(acq_data, last);
    std::map<std::string, TVX_ACQ_Data> blocks;
    for (const auto& [name, block] : diag_data)
        blocks.emplace_hint(blocks.end(), name, TVX_ACQ_Data::head(block, last));
    acq_data = std::move(data);
    diag_data.swap(blocks);
    return *this;
}

TVX_Event& TVX_Event::operator-=(const unsigned& n)
{
    if (first_axle_time() < static_cast<float>(n))
        throw std::invalid_argument(event_cut_text);
    // The cut blocks are built aside, so that a block too short for the cut
    // leaves the event as it was.
    std::map<std::string, TVX_ACQ_Data> blocks(diag_data);
    for (auto& [name, block] : blocks)
        block -= n;
    acq_data -= n;
    diag_data.swap(blocks);
    const float shift = -static_cast<float>(n);
    shift_axles(detected_vehicles, 0, shift);
    shift_axles(weighed_vehicles, 0, shift);
    return *this;
}

float TVX_Event::first_axle_time() const
{
    float t = FLT_MAX;
    for (const auto* list : {&detected_vehicles, &weighed_vehicles})
        for (const TVX_Vehicle& v : *list)
            if (!v.axles.empty())
                t = std::min(t, v.axles.front().time);
    return t;
}

float TVX_Event::last_axle_time() const
{
    float t = -FLT_MAX;
    for (const auto* list : {&detected_vehicles, &weighed_vehicles})
        for (const TVX_Vehicle& v : *list)
            if (!v.axles.empty())
                t = std::max(t, v.axles.back().time);
    return t;
}

std::pair<TVX_Event, bool> TVX_Event::combine(const TVX_Event& other) const
{
    const Timestamp mine = timestamp(), theirs = other.timestamp();
    if (same_millisecond(mine, theirs))
        throw std::invalid_argument(combine_text);
    const bool swapped = theirs < mine;
    const TVX_Event& first = swapped ? other : *this;
    const TVX_Event& second = swapped ? *this : other;
    const int64_t n1 = first.acq_data.samples();
    const int64_t n2 = second.acq_data.samples();

    // b: how many samples at the end of `first` `second` repeats; negative
    // for a gap between them.
    int64_t b = 0;
    const TVX_ACQ_Data::Time_Map times1 = first.acq_data.timestamps();
    const TVX_ACQ_Data::Time_Map times2 = second.acq_data.timestamps();
    // The pair of the earliest time both blocks carry; a time carried at
    // several samples counts at its last sample on each side.  Both sides are
    // ordered by time and walked together.
    const auto last_sample_by_time = [](const TVX_ACQ_Data::Time_Map& times) {
        std::map<int64_t, int64_t> out;  // by millisecond
        for (const auto& [i, entry] : times)
            out[entry.first.msec_key()] = i;
        return out;
    };
    const std::map<int64_t, int64_t> by_time1 = last_sample_by_time(times1);
    const std::map<int64_t, int64_t> by_time2 = last_sample_by_time(times2);
    auto it1 = by_time1.begin();
    auto it2 = by_time2.begin();
    while (it1 != by_time1.end() && it2 != by_time2.end() && it1->first != it2->first) {
        if (it1->first < it2->first)
            ++it1;
        else
            ++it2;
    }
    if (it1 != by_time1.end() && it2 != by_time2.end()) {
        b = n1 - it1->second + it2->second;
    } else {
        b = whole_periods(seconds_between(first.acq_data, n1 - 1, second.acq_data, 0),
                          acq_data.sampling_rate());
    }

    if (b <= 0) {
        if (-b > static_cast<int64_t>(std::numeric_limits<uint32_t>::max()))
            throw std::invalid_argument(combine_text);
        TVX_Event joined(first);
        joined.append(second, static_cast<unsigned>(-b), false);
        return {std::move(joined), false};
    }
    if (n1 > n2 && n2 <= b)
        return {first, false};
    if (n2 > n1 && n1 <= b)
        return {second, false};

    // Only an inconsistent time map puts the overlap beyond both blocks.
    if (b > n1)
        throw std::invalid_argument(combine_text);
    const float r = first.last_axle_time();
    const float x = static_cast<float>(b) - (static_cast<float>(n1) - r);
    const float y = second.first_axle_time();
    if (x < 0 || x >= y) {
        TVX_Event joined(first);
        joined.truncate(static_cast<unsigned>(n1 - b));
        joined.append(second, 0, false);
        return {std::move(joined), x >= y};
    }
    TVX_Event joined(first);
    TVX_Event rest(second);
    if (y <= static_cast<float>(b)) {
        joined.truncate(static_cast<unsigned>(std::trunc(r)));
        rest -= static_cast<unsigned>(std::trunc(x));
    } else {
        rest -= static_cast<unsigned>(b);
    }
    joined.append(rest, 0, false);
    return {std::move(joined), false};
}

bool TVX_Event::merge_vehicles(const TVX_Vehicle& vehicle_a, const TVX_Vehicle& vehicle_b,
                               const TVX_Vehicle_Classes& classes)
{
    if (vehicle_a == vehicle_b)
        return false;
    const bool swapped = vehicle_b.ts < vehicle_a.ts;
    // Copies: the vehicles given may be entries of the lists that change.
    const Timestamp ta = swapped ? vehicle_b.ts : vehicle_a.ts;
    const Timestamp tb = swapped ? vehicle_a.ts : vehicle_b.ts;

    const size_t da = find_by_time(detected_vehicles, ta), db = find_by_time(detected_vehicles, tb);
    if (da == detected_vehicles.size() || db == detected_vehicles.size())
        return false;
    const size_t wa = find_by_time(weighed_vehicles, ta), wb = find_by_time(weighed_vehicles, tb);
    const bool in_weighed = wa < weighed_vehicles.size() && wb < weighed_vehicles.size();

    const unsigned rate = acq_data.sampling_rate();
    TVX_Vehicle joined = TVX_Vehicle::join(detected_vehicles[da], detected_vehicles[db], classes, rate);
    TVX_Vehicle joined_weighed;
    if (in_weighed)
        joined_weighed = TVX_Vehicle::join(weighed_vehicles[wa], weighed_vehicles[wb], classes, rate);

    replace_pair(detected_vehicles, da, db, std::move(joined));
    if (in_weighed)
        replace_pair(weighed_vehicles, wa, wb, std::move(joined_weighed));
    return true;
}

void TVX_Event::update_axle_channels(const bool& weighed)
{
    const std::vector<TVX_Vehicle>& vehicles = weighed ? weighed_vehicles : detected_vehicles;
    for (size_t c = 0; c < acq_data.digital_count(); ++c) {
        TVX_ACQ_Digital_Data& channel = acq_data.digital_channel(c);
        const std::string& name = channel.name();
        // axle<L><k>: only the first channel (k = 1) of lane digit L is drawn.
        if (!Convert::match(name, "axle\\d\\d") || name[5] != '1')
            continue;
        const int32_t lane = (name[4] - '0') - 1;
        channel.clear();
        for (const TVX_Vehicle& v : vehicles)
            if (v.lane == lane)
                for (const TVX_Axle& a : v.axles)
                    channel.intervals().insert(Intrvl<float>(a.time, a.time + 0.01f));
    }
}
