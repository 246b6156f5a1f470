/*
 * Produces alternative axle layouts of a vehicle from configured items. Each item recognises a
 * vehicle by axle spacing ranges and optional axle weight ratios, then builds one candidate per
 * rule by duplicating or shifting axles in time and reclassifying it. TVX_Reconstruct reads every
 * item section, runs all items on a vehicle, collects their candidates and may put the unchanged
 * vehicle in front. An error in any item fails the whole call, as does a forced result with more
 * than two candidates.
 */
#include "tvx/vehicles/tvx_reconstruct.h"

#include <cmath>
#include <cstdint>
#include <iterator>
#include <stdexcept>

#include "tvx/store/tvx_conf.h"
#include "tvx/store/tvx_conf_keys.h"
#include "tvx/objects/tvx_marshal_demarshal.h"
#include "tvx/objects/tvx_object_factory.h"
#include "tvx/vehicles/tvx_vehicle_classes.h"
#include "utils/convert.h"
#include "utils/parseline.h"

TVX_REGISTER_OBJECT(TVX_Reconstruct_Item)
TVX_REGISTER_OBJECT(TVX_Reconstruct)

namespace ck = conf_keys;

namespace {

// Every configuration error of an item is reported with this one message.
[[noreturn]] void throw_bad_item()
{
    throw std::invalid_argument("TVX_Reconstruct_Item::conf(const TVX_Conf&, const unsigned&)");
}

}  // namespace

// --- TVX_Reconstruct_Item ----------------------------------------------------

TVX_Reconstruct_Item::TVX_Reconstruct_Item(const TVX_Conf& conf, const unsigned& n)
{
    this->conf(conf, n);
}

void TVX_Reconstruct_Item::conf(const TVX_Conf& conf, const unsigned& n)
{
    // The section name is ITEM_ followed by n in decimal, so only that exact spelling is read.
    read_section(conf, ck::ITEM_ + Convert::unsigned2str(n));
}

void TVX_Reconstruct_Item::read_section(const TVX_Conf& conf, const std::string& s)
{
    // Everything is read into locals first: an item that fails to read keeps
    // what it held before.
    if (conf.getStringVector(s, ck::MIN_AXLE_DISTANCE_M, ",").size() !=
        conf.getStringVector(s, ck::MAX_AXLE_DISTANCE_M, ",").size())
        throw_bad_item();
    // Each entry bounds one axle spacing; the two counts were already checked equal above.
    std::vector<float> lower = conf.getFloatVector(s, ck::MIN_AXLE_DISTANCE_M, ",");
    std::vector<float> upper = conf.getFloatVector(s, ck::MAX_AXLE_DISTANCE_M, ",");

    bool force = false;
    try {
        // A missing or unreadable force key means not forced.
        force = conf.getBool(s, ck::FORCE);
    } catch (const std::exception&) {
        force = false;
    }

    // One-based in the file; 0 wraps round and so fails the range test.
    uint32_t reference = NO_REFERENCE;
    try {
        reference = conf.getUnsigned(s, ck::RATIO_REFERENCE_AXLE) - 1u;
    } catch (const std::exception&) {
        reference = NO_REFERENCE;
    }
    // reference is an axle index, and a vehicle with k spacings has k + 1 axles, so indices up to
    // upper.size() are kept.
    if (upper.size() < reference)
        reference = NO_REFERENCE;

    Ratio_Limits ratios;
    if (reference != NO_REFERENCE) {
        try {
            // Entries have the form axle,min,max separated by ';', with the axle one-based. They
            // are read only when a reference axle is set, and any parse failure becomes the item
            // error.
            const ParseLine entries(conf.getString(s, ck::RATIO_RATIOS), ";", 0, true, false,
                                    false);
            for (unsigned i = 0; i < entries.size(); ++i) {
                const ParseLine fields(entries[i], ",", 0, true, false, false);
                ratios[fields.getUnsigned(0) - 1u] = {fields.getFloat(1), fields.getFloat(2)};
            }
        } catch (const std::exception&) {
            throw_bad_item();
        }
    }

    std::vector<Rule> rules;
    for (const std::string& key : conf.keys(s)) {
        if (!Convert::match(key, ck::RE_RULE_N))
            continue;
        // Each rule is a ';'-separated list of axle,distance pairs. Parse errors here are not
        // caught and leave read_section before any field has changed.
        const ParseLine elements(conf.getString(s, key), ";", 0, true, false, false);
        Rule rule;
        rule.reserve(elements.size());
        for (unsigned i = 0; i < elements.size(); ++i) {
            const ParseLine fields(elements[i], ",", 0, true, false, false);
            rule.emplace_back(fields.getInt(0), fields.getFloat(1));
        }
        rules.push_back(std::move(rule));
    }

    // A forced item must have exactly one rule, so it yields exactly one candidate.
    if (force && rules.size() != 1)
        throw_bad_item();

    min_spacings_ = std::move(lower);
    max_spacings_ = std::move(upper);
    force_ = force;
    reference_axle_ = reference;
    ratio_limits_ = std::move(ratios);
    rules_ = std::move(rules);
}

bool TVX_Reconstruct_Item::matches(const TVX_Vehicle& vehicle) const
{
    const size_t n = min_spacings_.size();
    // A received item may carry lists of different lengths; it fits nothing.
    if (vehicle.spacings.size() != n || max_spacings_.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        const float s = vehicle.spacings[i];
        // The negated closed-range test also rejects a NaN spacing.
        if (!(min_spacings_[i] <= s && s <= max_spacings_[i]))
            return false;
    }
    if (ratio_limits_.empty())
        return true;

    // The file is not checked against the pattern's axle count, and the
    // vehicle's spacings need not agree with its axles: an axle the vehicle
    // lacks cannot pass the test.
    const size_t axles = vehicle.axles.size();
    if (reference_axle_ >= axles)
        return false;
    const float reference = vehicle.axles[reference_axle_].basic_weight;
    for (const auto& [axle, limits] : ratio_limits_) {
        if (axle >= axles)
            return false;
        const float weight = vehicle.axles[axle].basic_weight;
        // The limits scale the reference axle's weight: a reference of 80 with limits 0.5 and 1.2
        // accepts weights from 40 to 96.
        if (weight < limits.first * reference || weight > limits.second * reference)
            return false;
    }
    return true;
}

std::vector<TVX_Vehicle> TVX_Reconstruct_Item::reconstruct(const TVX_Vehicle& vehicle,
                                                           const TVX_Vehicle_Classes& classes,
                                                           const unsigned& sampling_rate,
                                                           bool& forced, bool& error) const
{
    error = false;
    std::vector<TVX_Vehicle> result;
    if (!matches(vehicle))
        return result;

    // Samples per metre.  A standing vehicle, or no rate, gives no finite
    // time shift: such a candidate would carry infinite or coinciding axle
    // times, so the call fails instead.
    const double speed = std::fabs(static_cast<double>(vehicle.velocity()));
    // For example, 1000 samples per second at speed 20 give 50 samples per metre.
    const bool shift_defined = std::isfinite(speed) && speed > 0 && sampling_rate > 0;
    const double samples_per_metre = shift_defined ? sampling_rate / speed : 0.0;

    const auto fail = [&] {
        result.clear();
        error = true;
        return result;
    };

    result.reserve(rules_.size());
    // Each rule starts from an untouched copy of the vehicle, so rules do not build on one
    // another.
    for (const Rule& rule : rules_) {
        TVX_Vehicle candidate(vehicle);
        TVX_Axles& axles = candidate.axles;
        for (const auto& [a, d] : rule) {
            // The magnitude of a is the one-based axle number: a positive a duplicates that axle,
            // a negative one moves it. Numbers are checked against the current axle count, which
            // grows with each duplicate earlier in the same rule.
            const int64_t number = a < 0 ? -static_cast<int64_t>(a) : a;
            if (number == 0 || static_cast<uint64_t>(number) > axles.size() || !shift_defined)
                return fail();
            size_t i = static_cast<size_t>(number - 1);
            // The copy goes after the original for d > 0 and before it otherwise, so i then points
            // at the copy, which is shifted by d. Rule (2, 1.5) at 50 samples per metre inserts a
            // third axle 75 samples after axle 2.
            if (a > 0) {
                const TVX_Axle copy = axles[i];
                if (d > 0)
                    ++i;
                axles.insert(axles.begin() + static_cast<std::ptrdiff_t>(i), copy);
            }
            const float time =
                static_cast<float>(axles[i].time + static_cast<double>(d) * samples_per_metre);
            if (!std::isfinite(time))
                return fail();
            axles[i].time = time;
        }
        // The candidate is reclassified once, after all rule elements, from its changed axles.
        candidate.classify(classes);
        result.push_back(std::move(candidate));
    }
    // Only an item that matched and succeeded sets this, so across several items the last such
    // item decides the flag.
    forced = force_;
    return result;
}

bool TVX_Reconstruct_Item::marshal(ACE_OutputCDR& cdr) const
{
    ::marshal(cdr, min_spacings_);
    ::marshal(cdr, max_spacings_);
    ::marshal(cdr, rules_);
    ::marshal(cdr, force_);
    ::marshal(cdr, ratio_limits_);
    return ::marshal(cdr, reference_axle_);
}

void TVX_Reconstruct_Item::demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool&)
{
    // Fields an old sender did not have take their defaults, whatever the
    // object held before.
    force_ = false;
    ratio_limits_.clear();
    reference_axle_ = NO_REFERENCE;

    ::demarshal(cdr, min_spacings_, version);
    ::demarshal(cdr, max_spacings_, version);
    ::demarshal(cdr, rules_, version);
    // Senders before version 14 carry no force flag, and those before 26 carry no ratio limits or
    // reference axle.
    if (version < 14)
        return;
    ::demarshal(cdr, force_, version);
    if (version < 26)
        return;
    ::demarshal(cdr, ratio_limits_, version);
    ::demarshal(cdr, reference_axle_, version);
}

// --- TVX_Reconstruct ---------------------------------------------------------

TVX_Reconstruct::TVX_Reconstruct(const TVX_Conf& conf)
{
    this->conf(conf);
}

void TVX_Reconstruct::conf(const TVX_Conf& conf)
{
    // If a section fails to read, the exception leaves items_ holding the items read before it.
    items_.clear();
    for (const std::string& section : conf.sections()) {
        if (!Convert::match(section, ck::RE_ITEM_N))
            continue;
        // Read by its own name: "item_07" must not be taken for "item_7".
        TVX_Reconstruct_Item item;
        item.read_section(conf, section);
        items_.push_back(std::move(item));
    }
}

TVX_Reconstruct::Result TVX_Reconstruct::reconstruct(const TVX_Vehicle& vehicle,
                                                     const TVX_Vehicle_Classes& classes,
                                                     const unsigned& sampling_rate,
                                                     const bool& include_unchanged) const
{
    // The failure result has no candidates, is not forced, and has the error set.
    const Result failed{{}, {false, true}};
    std::vector<TVX_Vehicle> candidates;
    bool forced = false;
    for (const TVX_Reconstruct_Item& item : items_) {
        bool error = false;
        std::vector<TVX_Vehicle> more =
            item.reconstruct(vehicle, classes, sampling_rate, forced, error);
        if (error)
            return failed;
        candidates.insert(candidates.end(), std::make_move_iterator(more.begin()),
                          std::make_move_iterator(more.end()));
    }
    // The unchanged vehicle is put first, and only when the result is not forced.
    if (!forced && include_unchanged)
        candidates.insert(candidates.begin(), vehicle);
    if (forced && candidates.size() > 2)
        return failed;
    return {std::move(candidates), {forced, false}};
}

bool TVX_Reconstruct::marshal(ACE_OutputCDR& cdr) const
{
    return ::marshal(cdr, items_);
}

void TVX_Reconstruct::demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool&)
{
    ::demarshal(cdr, items_, version);
}
