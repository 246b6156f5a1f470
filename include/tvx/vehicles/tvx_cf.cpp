/*
 * Turns a vehicle's basic axle weights into corrected weights, configured from one section. conf
 * fills a copy from that section and the global section and takes it over only when every value
 * checks out. apply divides the configured factor by the speed, temperature and time-of-day
 * compensation factors and scales every axle by the result. It then shifts weight into the first
 * axle group and between single axles while keeping the gross weight, and falls back to the
 * plainly scaled weights when the shifts give negative or non-finite values. marshal and demarshal
 * carry every setting except the time-of-day tables, in one fixed order that both must keep.
 */
#include "tvx/vehicles/tvx_cf.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "tvx/store/tvx_conf.h"
#include "tvx/store/tvx_conf_keys.h"
#include "tvx/objects/tvx_marshal_demarshal.h"
#include "tvx/objects/tvx_object_factory.h"
#include "tvx/vehicles/tvx_vehicle.h"
#include "utils/parseline.h"
#include "utils/vectorutils.h"

// Registers TVX_CF with the object factory.
TVX_REGISTER_OBJECT(TVX_CF)

namespace ck = conf_keys;

namespace {

// The closing parenthesis is left off so that throw_bad_value can append it with the key, giving
// messages such as "TVX_CF::conf(const TVX_Conf&, const std::string&) 's:k'".
const char* const conf_signature = "TVX_CF::conf(const TVX_Conf&, const std::string&";

[[noreturn]] void throw_bad_value(const std::string& section, const std::string& key)
{
    throw std::invalid_argument(std::string(conf_signature) + ") '" + section + ":" + key + "'");
}

void require_finite(const float& value, const std::string& section, const std::string& key)
{
    if (!std::isfinite(value))
        throw_bad_value(section, key);
}

// A compensation factor divides the weights: only a finite value above 0
// gives finite, positive weights.
bool usable_factor(const float& f)
{
    return std::isfinite(f) && f > 0;
}

struct Factor_Table {
    bool& enabled;
    std::vector<float>& xs;
    std::vector<float>& factors;
};

// Reads one compensation table; an empty one switches its compensation off.
void read_table(const TVX_Conf& conf, const std::string& section, const std::string& x_key,
                const std::string& f_key, const Factor_Table& table)
{
    // Both lists must have the same length; any exception from the interpolation test propagates
    // out of conf.
    std::vector<float> xs = conf.getFloatVector(section, x_key);
    std::vector<float> fs = conf.getFloatVector(section, f_key);
    if (xs.size() != fs.size())
        throw std::runtime_error(conf_signature);
    if (xs.empty()) {
        table.enabled = false;
    } else {
        // Only for its test of the abscissae.
        vu::irregular_interpolation((xs.front() + xs.back()) / 2, xs, fs);
        for (const float& x : xs)
            require_finite(x, section, x_key);
        for (const float& f : fs)
            if (!usable_factor(f))
                throw_bad_value(section, f_key);
    }
    // Runs for an empty table as well, so a disabled table holds no stale points.
    table.xs = std::move(xs);
    table.factors = std::move(fs);
}

// f divided by the table's factor at x; a table that gives none leaves f.
void compensate(float& f, const float& x, const std::vector<float>& xs,
                const std::vector<float>& factors)
{
    try {
        // An interpolation that throws anything other than std::invalid_argument still propagates
        // to apply's caller.
        const float c = vu::irregular_interpolation(x, xs, factors);
        if (usable_factor(c))
            f /= c;
    } catch (const std::invalid_argument&) {
        // A broken table skips its compensation.
    }
}

// Hour of the day of a wall-clock time, 0 <= hour <= 24.
float hour_of_day(const Timestamp& ts)
{
    double days = 0;
    // Dividing the time by 86400 gives days; modf keeps the fraction. For example, 129600 gives
    // 1.5 days and hour 12, and -21600 gives -0.25, shifted to 0.75, which is hour 18.
    double fraction = std::modf(ts.to_double() / 86400.0, &days);
    // Times before 1970 count from their own midnight as well.
    if (fraction < 0)
        fraction += 1.0;
    return static_cast<float>(fraction * 24.0);
}

// Sums the half-open range [from, to) in float.
float sum(const std::vector<float>& w, const size_t& from, const size_t& to)
{
    float s = 0;
    for (size_t i = from; i < to; ++i)
        s += w[i];
    return s;
}

// Moves delta(W1) from the rest of the vehicle to its first axle group,
// keeping the gross weight.  The groups come from the axle-group string (at
// least two characters); a string that claims more axles than the weights
// hold is stale, and nothing is moved then.
template <typename Delta>
void shift_to_first_group(std::vector<float>& w, const std::string& axle_groups,
                          const bool& across_all_axles, Delta delta)
{
    const std::vector<unsigned> sizes = TVX_Vehicle::axle_group_sizes(axle_groups);
    uint64_t total = 0;
    for (const unsigned s : sizes)
        total += s;
    if (total > w.size())
        return;

    // rest_end ends the second group, or every grouped axle when across_all_axles is set. For
    // example, groups of 1 and 2 axles with weights [50, 40, 40] and a shift of 5 give W1 = 50 and
    // R = 80, so the weights become [55, 37.5, 37.5] and the total stays 130.
    const size_t first_end = sizes[0];
    const size_t rest_end = across_all_axles ? static_cast<size_t>(total) : first_end + sizes[1];
    const float W1 = sum(w, 0, first_end);
    const float R = sum(w, first_end, rest_end);
    const bool single1 = first_end == 1;
    const bool single2 = rest_end - first_end == 1;
    const float d = delta(W1);
    // A group of several axles is scaled in proportion, which needs a positive sum; a single axle
    // is shifted directly, even from 0.
    if (!((single1 || W1 > 0) && (single2 || R > 0)))
        return;

    if (single1) {
        w[0] += d;
    } else {
        for (size_t i = 0; i < first_end; ++i)
            w[i] *= 1 + d / W1;
    }
    if (single2) {
        w[first_end] -= d;
    } else {
        for (size_t i = first_end; i < rest_end; ++i)
            w[i] *= 1 - d / R;
    }
}

}  // namespace

TVX_CF::TVX_CF(const TVX_Conf& conf, const std::string& section)
{
    this->conf(conf, section);
}

void TVX_CF::conf(const TVX_Conf& conf, const std::string& section)
{
    // Read into a copy: a section that fails leaves this object as it was.
    TVX_CF next(*this);

    // A missing or non-finite factor aborts conf before anything is taken over.
    next.factor = conf.getFloat(section, ck::CF);
    require_finite(next.factor, section, ck::CF);

    next.speed_comp_enabled = conf.getBool(section, ck::CF_SPEED_COMP_ENABLED, false);
    // read_table can switch the flag back off through the reference it holds when the table is
    // empty.
    if (next.speed_comp_enabled)
        read_table(conf, section, ck::CF_SPEED_COMP_SPEED_M_PER_S, ck::CF_SPEED_COMP_F,
                   {next.speed_comp_enabled, next.speed_comp_speeds, next.speed_comp_factors});

    const Factor_Table temperature{next.temp_comp_enabled, next.temp_comp_temperatures,
                            next.temp_comp_factors};
    // The global temperature table comes first; a section that names the key itself overrides both
    // the flag and, when it enables the compensation, the table.
    next.temp_comp_enabled = conf.getBool(ck::GLOBAL, ck::TEMP_COMP_ENABLED, false);
    if (next.temp_comp_enabled)
        read_table(conf, ck::GLOBAL, ck::TEMP_COMP_TEMP_C, ck::TEMP_COMP_F, temperature);
    if (conf.has(section, ck::TEMP_COMP_ENABLED)) {
        next.temp_comp_enabled = conf.getBool(section, ck::TEMP_COMP_ENABLED, false);
        if (next.temp_comp_enabled)
            read_table(conf, section, ck::TEMP_COMP_TEMP_C, ck::TEMP_COMP_F, temperature);
    }

    // Time-of-day compensation is read only from the global section.
    next.tod_comp_enabled = conf.getBool(ck::GLOBAL, ck::TOD_COMP_ENABLED, false);
    if (next.tod_comp_enabled)
        read_table(conf, ck::GLOBAL, ck::TOD_COMP_TIME_H, ck::TOD_COMP_F,
                   {next.tod_comp_enabled, next.tod_comp_hours, next.tod_comp_factors});

    next.adjust_W1 = conf.getBool(section, ck::ADJUST_W1, false);
    if (next.adjust_W1) {
        next.adjust_W1_percent = conf.getFloat(section, ck::ADJUST_W1_PCT, 0.0f);
        require_finite(next.adjust_W1_percent, section, ck::ADJUST_W1_PCT);
        next.adjust_W1_across_all_axles =
            conf.getBool(section, ck::ADJUST_W1_ACROSS_ALL_AXLES, false);
    }

    next.adjust_W1_speed_comp_enabled =
        conf.getBool(section, ck::ADJUST_W1_SPEED_COMP_ENABLED, false);
    if (next.adjust_W1_speed_comp_enabled)
        read_table(conf, section, ck::ADJUST_W1_SPEED_COMP_SPEED_M_PER_S,
                   ck::ADJUST_W1_SPEED_COMP_F,
                   {next.adjust_W1_speed_comp_enabled, next.adjust_W1_speed_comp_speeds,
                    next.adjust_W1_speed_comp_factors});

    if (conf.has(section, ck::AXLE_FACTOR)) {
        const ParseLine entries(conf.getString(section, ck::AXLE_FACTOR), ";", 0, true, false,
                                false);
        for (unsigned i = 0; i < entries.size(); ++i) {
            const ParseLine fields(entries[i], ",", 0, true, false, false);
            // One-based in the file; axle 0 wraps round and matches no axle.
            const unsigned axle = fields.getUnsigned(0) - 1u;
            const float f = fields.getFloat(1);
            require_finite(f, section, ck::AXLE_FACTOR);
            next.axle_factors[axle] = f;
        }
    }

    *this = next;
}

// Returns true when temperature compensation is on but the vehicle's temperature holds the
// sentinel -273; that compensation is then skipped while the rest is still applied.
bool TVX_CF::apply(TVX_Vehicle& vehicle) const
{
    float f = factor;
    bool missing = false;
    if (speed_comp_enabled)
        compensate(f, std::fabs(vehicle.v), speed_comp_speeds, speed_comp_factors);
    if (temp_comp_enabled) {
        if (vehicle.T == -273.0f)
            missing = true;
        else
            compensate(f, vehicle.T, temp_comp_temperatures, temp_comp_factors);
    }
    if (tod_comp_enabled)
        compensate(f, hour_of_day(vehicle.ts), tod_comp_hours, tod_comp_factors);

    // The weights are worked out aside and stored at the end, so that a
    // failure leaves the vehicle as it was.
    const size_t n = vehicle.axles.size();
    std::vector<float> calibrated(n);
    for (size_t i = 0; i < n; ++i)
        calibrated[i] = vehicle.axles[i].basic_weight * f;
    std::vector<float> w = calibrated;

    // Shifting needs at least two axles and two axle groups.
    if (n >= 2 && vehicle.axle_groups.size() >= 2) {
        if (adjust_W1_speed_comp_enabled) {
            // Unlike compensate, this lookup lets every exception through, and an unusable factor
            // throws too. Both happen before the vehicle is written, so it stays unchanged.
            const float c = vu::irregular_interpolation(std::fabs(vehicle.v),
                                                        adjust_W1_speed_comp_speeds,
                                                        adjust_W1_speed_comp_factors);
            if (!usable_factor(c))
                throw std::invalid_argument("bool TVX_CF::apply(TVX_Vehicle&) const");
            shift_to_first_group(w, vehicle.axle_groups, adjust_W1_across_all_axles,
                                 [&](const float& W1) { return (1 / c - 1) * W1; });
        }
        // The percentage shift runs after the speed shift, so it works on the already adjusted
        // first-group weight.
        if (adjust_W1)
            shift_to_first_group(w, vehicle.axle_groups, adjust_W1_across_all_axles,
                                 [&](const float& W1) {
                                     return static_cast<float>(W1 * adjust_W1_percent * 0.01);
                                 });
    }

    if (sum(w, 0, n) != 0) {
        // Processing stops at the first entry whose axle the vehicle lacks.
        for (const auto& [axle, k] : axle_factors) {
            if (axle >= n)
                break;
            const float wi = w[axle];
            // The total is summed again for each entry because earlier entries have moved weight.
            const float d = sum(w, 0, n) - wi;
            // The other axles carry nothing the axle could take its share from.
            if (d == 0)
                continue;
            // The axle is multiplied by k and the other axles give up the increase in proportion
            // to their weights. For example, [60, 40] with k = 1.1 on the first axle gives inc = 6
            // and the result [66, 34].
            const float inc = (k - 1) * wi;
            w[axle] = wi + inc;
            for (size_t j = 0; j < n; ++j)
                if (j != axle)
                    w[j] = w[j] - w[j] / d * inc;
        }
    }

    // Negative weights, or weights the adjustments made infinite or NaN,
    // undo the adjustments.
    bool undo = false;
    // A non-finite weight that the plain scaling already produced does not trigger the undo.
    for (size_t i = 0; i < n; ++i)
        if (w[i] < 0 || (!std::isfinite(w[i]) && std::isfinite(calibrated[i])))
            undo = true;
    if (undo) {
        w = calibrated;
        // The flag tells later stages that only the plain calibration was applied.
        vehicle.flags |= TVX_Vehicle::FLAG_CF_UNDONE;
    }
    for (size_t i = 0; i < n; ++i)
        vehicle.axles[i].corrected_weight = w[i];
    return missing;
}

// The field order here must match demarshal exactly; only the status of the last write is
// returned.
bool TVX_CF::marshal(ACE_OutputCDR& cdr) const
{
    ::marshal(cdr, factor);
    ::marshal(cdr, adjust_W1);
    ::marshal(cdr, adjust_W1_percent);
    ::marshal(cdr, adjust_W1_across_all_axles);
    ::marshal(cdr, speed_comp_enabled);
    ::marshal(cdr, speed_comp_speeds);
    ::marshal(cdr, speed_comp_factors);
    ::marshal(cdr, temp_comp_enabled);
    ::marshal(cdr, temp_comp_temperatures);
    ::marshal(cdr, temp_comp_factors);
    ::marshal(cdr, adjust_W1_speed_comp_enabled);
    ::marshal(cdr, adjust_W1_speed_comp_speeds);
    ::marshal(cdr, adjust_W1_speed_comp_factors);
    return ::marshal(cdr, axle_factors);
}

void TVX_CF::demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool&)
{
    // What an old sender did not have takes its default; the time-of-day
    // compensation never travels and stays as it is.
    ::demarshal(cdr, factor, version);
    ::demarshal(cdr, adjust_W1, version);
    ::demarshal(cdr, adjust_W1_percent, version);
    ::demarshal(cdr, adjust_W1_across_all_axles, version);
    // Fields from version 10 onwards: the speed, temperature and first-group speed compensation.
    if (version >= 10) {
        ::demarshal(cdr, speed_comp_enabled, version);
        ::demarshal(cdr, speed_comp_speeds, version);
        ::demarshal(cdr, speed_comp_factors, version);
        ::demarshal(cdr, temp_comp_enabled, version);
        ::demarshal(cdr, temp_comp_temperatures, version);
        ::demarshal(cdr, temp_comp_factors, version);
        ::demarshal(cdr, adjust_W1_speed_comp_enabled, version);
        ::demarshal(cdr, adjust_W1_speed_comp_speeds, version);
        ::demarshal(cdr, adjust_W1_speed_comp_factors, version);
    } else {
        speed_comp_enabled = false;
        speed_comp_speeds.clear();
        speed_comp_factors.clear();
        temp_comp_enabled = false;
        temp_comp_temperatures.clear();
        temp_comp_factors.clear();
        adjust_W1_speed_comp_enabled = false;
        adjust_W1_speed_comp_speeds.clear();
        adjust_W1_speed_comp_factors.clear();
    }
    // Per-axle factors exist only from version 23 onwards.
    if (version >= 23)
        ::demarshal(cdr, axle_factors, version);
    else
        axle_factors.clear();
}
