/*
 * Marshals axles and vehicles, derives a vehicle's figures from its axles, and splits or joins
 * vehicles. `classify` is the hub: it turns consecutive axle times and velocities into spacings,
 * then asks the vehicle classes for the subclass, axle-group string and category. `split` and
 * `join` both end by calling it on their results. Every reading of the axle-group string goes
 * through `group_size`, so `axle_group_of` and `group_weights` assign axles to the same
 * consecutive ranges. `demarshal` reads the layout `marshal` writes, stops at version gates, and
 * rebuilds per-axle rcs and velocity for records older than version 23.
 */
#include "tvx/vehicles/tvx_vehicle.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <type_traits>

#include "tvx/objects/tvx_marshal_demarshal.h"
#include "tvx/objects/tvx_object_factory.h"
#include "tvx/vehicles/tvx_vehicle_classes.h"

TVX_REGISTER_OBJECT(TVX_Axle)
TVX_REGISTER_OBJECT(TVX_Vehicle)

// Lists of millions of vehicles move them when they grow: a copy each time
// would cost every vehicle its blocks again.
static_assert(std::is_nothrow_move_constructible_v<TVX_Vehicle>);

namespace {

// Sampling rate of the records written before axles carried their velocity.
constexpr unsigned old_record_rate = 512;

// Axle count of one axle-group character: '1'..'9', then 'A' = 10, 'B' = 11.
unsigned group_size(const char c)
{
    // '3' gives 51 - 48 = 3 and 'B' gives 66 - 55 = 11. A character below '0' goes negative and
    // wraps to a count near 2^32, which the 64-bit sums in `axle_group_of` and `group_weights`
    // allow for.
    const int code = static_cast<unsigned char>(c);
    return static_cast<unsigned>(c > '9' ? code - 55 : code - 48);
}

}  // namespace

// --- TVX_Axle --------------------------------------------------------------

bool TVX_Axle::marshal(ACE_OutputCDR& cdr) const
{
    ::marshal(cdr, time);
    ::marshal(cdr, basic_weight);
    ::marshal(cdr, corrected_weight);
    ::marshal(cdr, offset);
    ::marshal(cdr, velocity);
    return ::marshal(cdr, rcs);
}

void TVX_Axle::demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool&)
{
    ::demarshal(cdr, time, version);
    ::demarshal(cdr, basic_weight, version);
    ::demarshal(cdr, corrected_weight, version);
    // Records before version 23 end after the weights, leaving offset, velocity and rcs at 0.
    // `TVX_Vehicle::demarshal` then fills rcs and velocity for such records.
    if (version < 23)
        return;
    ::demarshal(cdr, offset, version);
    ::demarshal(cdr, velocity, version);
    ::demarshal(cdr, rcs, version);
}

bool TVX_Axle::operator==(const TVX_Axle& other) const
{
    // Every stored field takes part, compared as exact floats.
    return time == other.time && offset == other.offset && velocity == other.velocity &&
           basic_weight == other.basic_weight && corrected_weight == other.corrected_weight &&
           rcs == other.rcs;
}

float TVX_Axle::reference_position() const
{
    // offset / velocity is the number of samples taken to cover the offset. For example, time
    // 1000, offset 2 m and velocity 0.05 m/sample give 960. A zero velocity keeps the time instead
    // of dividing by zero.
    return velocity == 0 ? time : time - offset / velocity;
}

// --- TVX_Vehicle: object ---------------------------------------------------

TVX_Vehicle::TVX_Vehicle() = default;

// Always writes the newest layout in the order `demarshal` reads it; `demarshal` stops at version
// gates for shorter records, so the two orders must stay in step.
bool TVX_Vehicle::marshal(ACE_OutputCDR& cdr) const
{
    ::marshal(cdr, ts);
    ::marshal(cdr, v);
    ::marshal(cdr, subclass);
    ::marshal(cdr, axles);
    ::marshal(cdr, axle_groups);
    ::marshal(cdr, static_cast<uint32_t>(lane));
    ::marshal(cdr, spacings);
    ::marshal(cdr, flags);
    // Day files keep the event time in its stored form, which is no time:
    // normalising it would change the event it names.
    ::marshal(cdr, event_ts.sec());
    ::marshal(cdr, event_ts.usec());
    ::marshal(cdr, T);
    ::marshal(cdr, trace);
    ::marshal(cdr, site);
    ::marshal(cdr, strips);
    ::marshal(cdr, category);
    ::marshal(cdr, axle_configuration);
    ::marshal(cdr, prepend);
    ::marshal(cdr, append);
    ::marshal(cdr, opmodule);
    ::marshal(cdr, temps);
    ::marshal(cdr, Tidx);
    ::marshal(cdr, group_overloads);
    ::marshal(cdr, gvw_overload);
    ::marshal(cdr, extra_lines);
    ::marshal(cdr, opapp);
    ::marshal(cdr, acf);
    ::marshal(cdr, tz_bias_);
    return ::marshal(cdr, daf);
}

void TVX_Vehicle::demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool&)
{
    ::demarshal(cdr, ts, version);
    ::demarshal(cdr, v, version);
    ::demarshal(cdr, subclass, version);
    ::demarshal(cdr, axles, version);
    ::demarshal(cdr, axle_groups, version);
    // The lane goes through uint32_t both ways, so a negative lane comes back unchanged by the
    // cast below.
    uint32_t stored_lane = 0;
    ::demarshal(cdr, stored_lane, version);
    lane = static_cast<int32_t>(stored_lane);
    ::demarshal(cdr, spacings, version);
    ::demarshal(cdr, flags, version);
    // Old records hold one rcs scalar between flags and event_ts. Because the axles are read by
    // this point, it can be spread over them, and the axle velocities can be set from v at 512 Hz:
    // 20 m/s gives 0.0390625 m/sample.
    if (version < 23) {
        // Old records kept one rcs value per vehicle and no axle velocities.
        float old_rcs = 0;
        ::demarshal(cdr, old_rcs, version);
        spread_over_axles(old_rcs);
        set_velocity(v, old_record_rate);
    }
    ::demarshal(cdr, event_ts, version);
    // Each gate returns with the later fields at their defaults, for example T at -273, site
    // "NONE" and tz_bias 86400.
    if (version < 15)
        return;
    ::demarshal(cdr, T, version);
    if (version < 22)
        return;
    ::demarshal(cdr, trace, version);
    ::demarshal(cdr, site, version);
    if (version < 27)
        return;
    ::demarshal(cdr, strips, version);
    if (version < 43)
        return;
    ::demarshal(cdr, category, version);
    ::demarshal(cdr, axle_configuration, version);
    ::demarshal(cdr, prepend, version);
    ::demarshal(cdr, append, version);
    ::demarshal(cdr, opmodule, version);
    ::demarshal(cdr, temps, version);
    ::demarshal(cdr, Tidx, version);
    if (version < 44)
        return;
    ::demarshal(cdr, group_overloads, version);
    ::demarshal(cdr, gvw_overload, version);
    if (version < 45)
        return;
    ::demarshal(cdr, extra_lines, version);
    ::demarshal(cdr, opapp, version);
    if (version < 46)
        return;
    ::demarshal(cdr, acf, version);
    if (version < 47)
        return;
    ::demarshal(cdr, tz_bias_, version);
    if (version < 50)
        return;
    ::demarshal(cdr, daf, version);
}

std::string TVX_Vehicle::file_name() const
{
    // A set time gives the time text joined by "-" plus ".vehicle". Zero seconds fall back to the
    // base object's name.
    if (ts.sec() != 0)
        return ts.to_string("-", true) + "." + static_class_name();
    return TVX_Object::file_name();
}

std::string TVX_Vehicle::event_file_name() const
{
    // Same scheme from the event time with ".event", so a vehicle without an event time shares the
    // base name.
    if (event_ts.sec() != 0)
        return event_ts.to_string("-", true) + ".event";
    return TVX_Object::file_name();
}

bool TVX_Vehicle::operator==(const TVX_Vehicle& other) const
{
    // Because the time takes no part, `==` and `<` can disagree: vehicles that compare equal may
    // still sort apart.
    return lane == other.lane && axles == other.axles;
}

// --- TVX_Vehicle: figures --------------------------------------------------

void TVX_Vehicle::set_velocity(const float& velocity, const unsigned& rate)
{
    v = velocity;
    // For example, 25 m/s at 1000 Hz gives 0.025 m per sample. v is set even when the rate is 0.
    const float per_sample = rate == 0 ? 0.0f : velocity / static_cast<float>(rate);
    for (auto& a : axles)
        a.velocity = per_sample;
}

float TVX_Vehicle::gvw() const
{
    // Sums corrected weights only; a vehicle with no axles gives 0.
    float sum = 0;
    for (const auto& a : axles)
        sum += a.corrected_weight;
    return sum;
}

float TVX_Vehicle::rcs_sum() const
{
    float sum = 0;
    for (const auto& a : axles)
        sum += a.rcs;
    return sum;
}

float TVX_Vehicle::wheelbase() const
{
    // Sums the derived spacings, so it is current only after `classify` or a file read.
    float sum = 0;
    for (float s : spacings)
        sum += s;
    return sum;
}

std::vector<float> TVX_Vehicle::axle_weights() const
{
    std::vector<float> w;
    w.reserve(axles.size());
    for (const auto& a : axles)
        w.push_back(a.corrected_weight);
    return w;
}

void TVX_Vehicle::spread_over_axles(const float& value)
{
    // An empty vehicle is left alone rather than dividing by zero axles.
    if (axles.empty())
        return;
    // For example, a value of 6 over 3 axles gives each axle 2, replacing any earlier shares.
    const float share = value / static_cast<float>(axles.size());
    for (auto& a : axles)
        a.rcs = share;
}

// --- TVX_Vehicle: classes and groups ---------------------------------------

std::vector<unsigned> TVX_Vehicle::axle_group_sizes(const std::string& groups)
{
    std::vector<unsigned> sizes;
    sizes.reserve(groups.size());
    for (const char c : groups)
        sizes.push_back(group_size(c));
    return sizes;
}

unsigned TVX_Vehicle::axle_group_size(const char& c)
{
    return group_size(c);
}

unsigned TVX_Vehicle::axle_group_of(const unsigned& axle) const
{
    // 64 bits: a stray character can stand for a count near 2^32.
    uint64_t first = 0;
    // Walks the groups as consecutive ranges: with groups "12", axle 0 is in group 0, axles 1 and
    // 2 are in group 1, and axle 3 gives NO_GROUP.
    for (size_t g = 0; g < axle_groups.size(); ++g) {
        const uint64_t end = first + group_size(axle_groups[g]);
        if (axle >= first && axle < end)
            return static_cast<unsigned>(g);
        first = end;
    }
    return NO_GROUP;
}

void TVX_Vehicle::classify(const TVX_Vehicle_Classes& classes)
{
    spacings.clear();
    for (size_t i = 1; i < axles.size(); ++i) {
        const TVX_Axle& prev = axles[i - 1];
        const TVX_Axle& cur = axles[i];
        // The time difference in samples times the mean of the two axle velocities in m/sample
        // gives metres. For example, 40 samples at 0.05 and 0.05 gives 2 m. Long double limits
        // rounding, and fabs makes the spacing independent of the sign of travel.
        const long double dt = static_cast<long double>(cur.time) - prev.time;
        const long double speed =
            std::fabs((static_cast<long double>(prev.velocity) + cur.velocity) * 0.5L);
        spacings.push_back(static_cast<float>(dt * speed));
    }
    // Class before category: `assign_category` looks everything up by the subclass that
    // `assign_class` just set.
    assign_class(classes);
    assign_category(classes);
}

void TVX_Vehicle::assign_class(const TVX_Vehicle_Classes& classes)
{
    subclass = classes.find_class(spacings);
    axle_groups = classes.axle_groups_string(spacings);
}

void TVX_Vehicle::assign_category(const TVX_Vehicle_Classes& classes)
{
    category = classes.category(subclass);
    axle_configuration = classes.axle_configuration(subclass);
    prepend = classes.prepend(subclass);
    append = classes.append(subclass);
}

const TVX_Group_Cache& TVX_Vehicle::group_weights()
{
    // The groups cover consecutive index ranges in string order, so each
    // axle lands where axle_group_of puts it; axles beyond the string's
    // counts belong to no group and are left out.
    group_cache.resize(axle_groups.size());
    const uint64_t n = axles.size();
    uint64_t first = 0;
    for (size_t g = 0; g < axle_groups.size(); ++g) {
        // Clamping to the axle count keeps every index in bounds. With groups "12" and 2 axles,
        // the second range shrinks to [1, 2); with 4 axles, axle 3 is left out.
        const uint64_t end = std::min(n, first + group_size(axle_groups[g]));
        float sum = 0;
        for (uint64_t i = first; i < end; ++i)
            sum += axles[i].corrected_weight;
        group_cache[g] = {TVX_Axle_Range(static_cast<unsigned>(first), static_cast<unsigned>(end)), sum};
        first = end;
    }
    return group_cache;
}

// --- TVX_Vehicle: split and join -------------------------------------------

std::pair<TVX_Vehicle, TVX_Vehicle> TVX_Vehicle::split(const unsigned& axle,
                                                       const TVX_Vehicle_Classes& classes,
                                                       const unsigned& rate) const
{
    static const std::string where =
        "std::pair<TVX_Vehicle, TVX_Vehicle> TVX_Vehicle::split(const unsigned&, const "
        "unsigned&, const TVX_Vehicle_Classes&) const";
    const size_t n = axles.size();
    // At least one axle must follow the cut: with 5 axles, axle 1 gives parts of 2 and 3 axles,
    // and axle 4 throws.
    if (n <= static_cast<uint64_t>(axle) + 1)
        throw std::out_of_range(where);
    // The second vehicle's time comes from the sample distance over the rate.
    if (rate == 0)
        throw std::invalid_argument(where + ", sampling rate 0");

    std::pair<TVX_Vehicle, TVX_Vehicle> parts(*this, *this);
    TVX_Vehicle& first = parts.first;
    TVX_Vehicle& second = parts.second;
    const size_t p = static_cast<size_t>(axle) + 1;
    const size_t q = n - p;
    first.axles.resize(p);
    second.axles.erase(second.axles.begin(), second.axles.begin() + static_cast<std::ptrdiff_t>(p));

    // The front axles of the two parts lie in the same event, so their sample distance over the
    // rate is seconds: 2000 samples at 1000 Hz moves the second part's time 2 s later.
    const double shift = (static_cast<double>(second.axles.front().time) -
                          static_cast<double>(first.axles.front().time)) /
                         rate;
    second.ts += Timestamp(shift);

    // Reclassifying drops the spacing across the cut and gives each part its own class and groups.
    first.classify(classes);
    second.classify(classes);

    // The total rcs is shared by axle count: a total of 10 over 5 axles cut 2/3 gives 4 and 6,
    // that is 2 per axle on both sides.
    const float total = rcs_sum();
    first.spread_over_axles(total * static_cast<float>(p) / static_cast<float>(n));
    second.spread_over_axles(total * static_cast<float>(q) / static_cast<float>(n));

    // Strip values scale by the same axle proportion as rcs.
    const float first_ratio = static_cast<float>(p) / static_cast<float>(n);
    const float second_ratio = static_cast<float>(q) / static_cast<float>(n);
    for (auto& s : first.strips)
        s *= first_ratio;
    for (auto& s : second.strips)
        s *= second_ratio;
    return parts;
}

TVX_Vehicle TVX_Vehicle::join(const TVX_Vehicle& first, const TVX_Vehicle& second,
                              const TVX_Vehicle_Classes& classes, const unsigned& rate)
{
    // The strips are summed element by element below, so their counts must match; `ts` must be
    // strictly earlier for `first`.
    if (!(first.ts < second.ts) || first.lane != second.lane ||
        first.strips.size() != second.strips.size())
        throw std::invalid_argument(
            "const TVX_Vehicle TVX_Vehicle::join(const TVX_Vehicle&, const TVX_Vehicle&)");

    // Time, event, site and the other fields come from `first`.
    TVX_Vehicle joined(first);
    joined.axles.insert(joined.axles.end(), second.axles.begin(), second.axles.end());
    // The spacing across the join comes from the axle times like any other. Axles keep their own
    // rcs shares, so the joined `rcs_sum` adds both vehicles.
    joined.classify(classes);
    joined.flags = first.flags | second.flags;
    // For example, 10 and 14 give 12.
    joined.T = (first.T + second.T) * 0.5f;
    for (size_t i = 0; i < joined.strips.size(); ++i)
        joined.strips[i] = first.strips[i] + second.strips[i];

    // The first vehicle's axles give the speed; without any, the second's.
    const TVX_Axles& source = first.axles.empty() ? second.axles : first.axles;
    // The mean axle velocity times the rate gives m/s: 0.02 and 0.03 m/sample at 1000 Hz give 25
    // m/s. With no axles on either side, v stays as `first`'s.
    if (!source.empty()) {
        double sum = 0;
        for (const auto& a : source)
            sum += static_cast<double>(a.velocity) * rate;
        joined.v = static_cast<float>(sum / static_cast<double>(source.size()));
    }
    return joined;
}
