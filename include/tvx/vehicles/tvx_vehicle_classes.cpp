/*
 * Reads a site's vehicle class scheme from configuration into one record per subclass. It then
 * uses those records to classify vehicles by their axle spacings, to move them between subclasses
 * by gross weight, and to flag gross-weight and axle-group overloads. TVX_Vehicle_Classes::conf
 * builds each TVX_Vehicle_Class and rejects the whole scheme if any class is INVALID or a
 * reclassification target is unusable. It then rebuilds a per-spacing-count index that find_class
 * searches. That index is derived from classes_ alone and is rebuilt after conf and demarshal,
 * whether they succeed or fail. regroup_vehicles recomputes axle-group strings in fixed blocks
 * across threads and returns the changed vehicles in input order.
 */
#include "tvx/vehicles/tvx_vehicle_classes.h"

#include <algorithm>
#include <cfloat>
#include <stdexcept>

#include "tvx/store/tvx_conf.h"
#include "tvx/store/tvx_conf_keys.h"
#include "tvx/objects/tvx_marshal_demarshal.h"
#include "tvx/objects/tvx_object_factory.h"
#include "tvx/vehicles/tvx_vehicle.h"
#include "utils/convert.h"
#include "utils/parallel.h"
#include "utils/parseline.h"

TVX_REGISTER_OBJECT(TVX_Vehicle_Class)
TVX_REGISTER_OBJECT(TVX_Vehicle_Classes)

namespace ck = conf_keys;

namespace {

// A list value: runs of separators count as one, an empty value is no entry.
ParseLine list_of(const std::string& value, const std::string& separators)
{
    return ParseLine(value, separators, 0u, true, false, false);
}

// An optional key: absent gives the default, but a value that is there must
// convert, since a mistyped limit would otherwise pass for no limit.
float optional_float(const TVX_Conf& conf, const std::string& section, const std::string& key,
                     const float def)
{
    return conf.has(section, key) ? conf.getFloat(section, key) : def;
}

unsigned optional_unsigned(const TVX_Conf& conf, const std::string& section,
                           const std::string& key, const unsigned def)
{
    return conf.has(section, key) ? conf.getUnsigned(section, key) : def;
}

// Every scheme-level rejection in TVX_Vehicle_Classes::conf throws this one exception, so the
// message names only the method, not the offending subclass.
[[noreturn]] void throw_bad_scheme()
{
    throw std::invalid_argument("TVX_Vehicle_Classes::conf(const TVX_Conf&)");
}

}  // namespace

// --- TVX_Vehicle_Class -----------------------------------------------------

TVX_Vehicle_Class::TVX_Vehicle_Class(const TVX_Conf& conf, const unsigned& subclass)
{
    // Inconsistent data shows only as INVALID in subclass(), so callers must check it, as
    // TVX_Vehicle_Classes::conf does.
    this->conf(conf, subclass);
}

// Resets every field except subclass_, which conf sets immediately afterwards.
void TVX_Vehicle_Class::clear_data()
{
    category_ = 0;
    axle_weight_limits_.clear();
    // Zero means "no limit" here: exceeds_max_gvw, reclassify and check_overload all skip a zero
    // limit.
    max_gvw_ = upper_gvw_limit_ = lower_gvw_limit_ = 0;
    up_to_ = down_to_ = 0;
    min_spacings_.clear();
    max_spacings_.clear();
    tyre_types_.clear();
    group_ratios_.clear();
    axle_configuration_.clear();
    prepend_ = append_ = 0;
}

void TVX_Vehicle_Class::conf(const TVX_Conf& conf, const unsigned& subclass)
{
    // A re-read starts afresh: keys absent now must not keep earlier values.
    clear_data();
    subclass_ = subclass;
    const std::string s = ck::SUBCLASS_ + Convert::unsigned2str(subclass);

    // The category and the axle count are read without a default, unlike the optional keys around
    // them.
    category_ = conf.getUnsigned(s, ck::CATEGORY);
    max_gvw_ = optional_float(conf, s, ck::MAX_GVW_KN, 0.0f);
    upper_gvw_limit_ = optional_float(conf, s, ck::UPPER_GVW_LIMIT_KN, 0.0f);
    up_to_ = optional_unsigned(conf, s, ck::RECLASSIFY_UP_TO_SUBCLASS, 0u);
    lower_gvw_limit_ = optional_float(conf, s, ck::LOWER_GVW_LIMIT_KN, 0.0f);
    down_to_ = optional_unsigned(conf, s, ck::RECLASSIFY_DOWN_TO_SUBCLASS, 0u);

    const unsigned axles = conf.getUnsigned(s, ck::NUMBER_OF_AXLES);
    // A one-axle class keeps empty spacing vectors, so number_of_axles() still gives 1 and
    // build_index files it under spacing count 0.
    if (axles == 1)
        return;  // a single axle has no spacing, weight or tyre keys

    const ParseLine lower = list_of(conf.getString(s, ck::MIN_AXLE_DISTANCE_M), ",");
    const ParseLine upper = list_of(conf.getString(s, ck::MAX_AXLE_DISTANCE_M), ",");
    // Both lists need one entry per gap between axles. For example, 3 axles with 2 minimums and 2
    // maximums passes, while 2 and 3 entries, or 4 axles, marks the class INVALID. An axle count
    // of 0 also fails, because size + 1 is at least 1.
    if (lower.size() != upper.size() || static_cast<uint64_t>(lower.size()) + 1 != axles) {
        subclass_ = INVALID;
        return;
    }
    min_spacings_ = lower.getFloatVector();
    max_spacings_ = upper.getFloatVector();

    // Tries every group g in 1..axles with ratio r in 2..axles (6 keys for 3 axles) and stores
    // present ones at [g-1][r-1]. Absent keys leave no entry.
    for (unsigned g = 1; g <= axles; ++g)
        for (unsigned r = 2; r <= axles; ++r) {
            const std::string key = ck::GROUP + Convert::unsigned2str(g) + "_ratio" +
                                    Convert::unsigned2str(r) + "__%";
            if (conf.has(s, key))
                group_ratios_[g - 1][r - 1] = conf.getUnsigned(s, key);
        }

    // A limit that cannot be read leaves the class without axle-group limits.
    try {
        // Groups are separated by ';', and each is "axles,limit" with one-based axles joined by
        // '+'. For example, "1+2,180" becomes group {0,1} with limit 180.
        const ParseLine groups = list_of(conf.getString(s, ck::MAX_AXLE_WEIGHT_KN), ";");
        for (unsigned i = 0; i < groups.size(); ++i) {
            const ParseLine fields = list_of(groups[i], ",");
            // A group without exactly two fields marks the class INVALID and stops, but groups
            // already read stay in axle_weight_limits_.
            if (fields.size() != 2) {
                subclass_ = INVALID;
                break;
            }
            std::set<unsigned> group;
            for (unsigned axle : list_of(fields[0u], "+").getUnsignedVector())
                group.insert(axle - 1);
            // Entries are pairs in a set, so one group with two different limits is kept twice and
            // judged against each, while an exact duplicate collapses into one.
            axle_weight_limits_.insert({group, fields.getFloat(1)});
        }
    } catch (const std::exception&) {
        // The subclass is left as it was, so the class stays valid, just without group limits.
        axle_weight_limits_.clear();
    }

    // Tyre types that cannot be read leave the class without them.
    try {
        const ParseLine tyres = list_of(conf.getString(s, ck::TYRE_TYPE), ",");
        // One tyre code per axle is required. A wrong count, or a code outside 1..3, marks the
        // class INVALID. A code that fails to convert only clears the list.
        if (tyres.size() != axles) {
            subclass_ = INVALID;
        } else {
            for (unsigned i = 0; i < tyres.size(); ++i) {
                const unsigned code = tyres.getUnsigned(i);
                if (code == 0 || code > 3) {
                    subclass_ = INVALID;
                    break;
                }
                tyre_types_.push_back(code);
            }
        }
    } catch (const std::exception&) {
        tyre_types_.clear();
    }

    axle_configuration_ = conf.getString(s, ck::AXLE_CONFIGURATION, "");
    prepend_ = optional_float(conf, s, ck::PREPEND_M, 0.0f);
    append_ = optional_float(conf, s, ck::APPEND_M, 0.0f);
}

// The field order must match demarshal exactly. The last three fields are read back only for
// version 43 and later.
bool TVX_Vehicle_Class::marshal(ACE_OutputCDR& cdr) const
{
    ::marshal(cdr, subclass_);
    ::marshal(cdr, category_);
    ::marshal(cdr, max_gvw_);
    ::marshal(cdr, upper_gvw_limit_);
    ::marshal(cdr, up_to_);
    ::marshal(cdr, lower_gvw_limit_);
    ::marshal(cdr, down_to_);
    ::marshal(cdr, min_spacings_);
    ::marshal(cdr, max_spacings_);
    ::marshal(cdr, group_ratios_);
    ::marshal(cdr, axle_weight_limits_);
    ::marshal(cdr, tyre_types_);
    ::marshal(cdr, axle_configuration_);
    ::marshal(cdr, prepend_);
    // Only the result of this last write is returned.
    return ::marshal(cdr, append_);
}

void TVX_Vehicle_Class::demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool&)
{
    ::demarshal(cdr, subclass_, version);
    ::demarshal(cdr, category_, version);
    ::demarshal(cdr, max_gvw_, version);
    ::demarshal(cdr, upper_gvw_limit_, version);
    ::demarshal(cdr, up_to_, version);
    ::demarshal(cdr, lower_gvw_limit_, version);
    ::demarshal(cdr, down_to_, version);
    ::demarshal(cdr, min_spacings_, version);
    ::demarshal(cdr, max_spacings_, version);
    ::demarshal(cdr, group_ratios_, version);
    ::demarshal(cdr, axle_weight_limits_, version);
    ::demarshal(cdr, tyre_types_, version);
    // Older data lacks the last three fields, and since nothing here clears them, they keep
    // whatever the object already held.
    if (version < 43)
        return;
    ::demarshal(cdr, axle_configuration_, version);
    ::demarshal(cdr, prepend_, version);
    ::demarshal(cdr, append_, version);
}

bool TVX_Vehicle_Class::exceeds_max_gvw(const float& weight) const
{
    // Reaching the limit exactly is not an excess: with a limit of 400, a weight of 400 gives
    // false.
    return max_gvw_ != 0 && weight > max_gvw_;
}

bool TVX_Vehicle_Class::matches(Float_View spacings) const
{
    // The class's spacing count comes from its lower limits.
    const size_t n = min_spacings_.size();
    // A received class may lack upper limits; it then fits nothing.
    if (spacings.size() != n || max_spacings_.size() < n)
        return false;
    // Written as a negated conjunction so that a NaN spacing fails every comparison and fits no
    // class.
    for (size_t i = 0; i < n; ++i)
        if (!(min_spacings_[i] <= spacings[i] && spacings[i] <= max_spacings_[i]))
            return false;
    return true;
}

float TVX_Vehicle_Class::min_spacing() const
{
    // One-axle classes give 0 here, which min_axle_distance skips.
    return min_spacings_.empty() ? 0.0f
                                 : *std::min_element(min_spacings_.begin(), min_spacings_.end());
}

float TVX_Vehicle_Class::max_spacing() const
{
    return max_spacings_.empty() ? 0.0f
                                 : *std::max_element(max_spacings_.begin(), max_spacings_.end());
}

TVX_Vehicle_Class::Group_Overloads
TVX_Vehicle_Class::group_overloads(const std::vector<float>& axle_weights) const
{
    Group_Overloads result;
    // Sums zero-based axle weights per group and records (limit, excess) only when the sum is
    // strictly above the limit. For example, group {0,1} with limit 180 and weights 100 and 95
    // gives a sum of 195 and records (180, 15).
    for (const auto& [group, limit] : axle_weight_limits_) {
        float sum = 0;
        for (unsigned axle : group) {
            // A limit for an axle the vehicle lacks: the class does not fit
            // the vehicle, so no group is judged.
            if (axle >= axle_weights.size())
                return {};
            sum += axle_weights[axle];
        }
        if (limit < sum)
            result.insert({group, {limit, sum - limit}});
    }
    return result;
}

std::set<unsigned> TVX_Vehicle_Class::group_sums_over(const std::vector<float>& axle_weights) const
{
    std::set<unsigned> axles;
    // Takes the union over overloaded groups, so an axle in two such groups appears once.
    for (const auto& [group, limits] : group_overloads(axle_weights))
        axles.insert(group.begin(), group.end());
    return axles;
}

// --- TVX_Vehicle_Classes ---------------------------------------------------

TVX_Vehicle_Classes::TVX_Vehicle_Classes(const TVX_Conf& conf)
{
    this->conf(conf);
}

void TVX_Vehicle_Classes::conf(const TVX_Conf& conf)
{
    // After a failure, the map keeps the classes read so far, including the INVALID one that
    // caused the throw.
    classes_.clear();
    try {
        group_max_distance_ = optional_float(conf, ck::CLASSES, ck::GROUP_MAX_DISTANCE_M, 1.75f);
        // Zero leaves the distance to be derived by max_axle_distance() / min_axle_distance().
        // Resetting it on every conf is what drops any previously cached derived value.
        max_axle_distance_ = optional_float(conf, ck::CLASSES, ck::MAX_AXLE_DISTANCE_M, 0.0f);
        min_axle_distance_ = optional_float(conf, ck::CLASSES, ck::MIN_AXLE_DISTANCE_M, 0.0f);
        unclassified_ =
            optional_unsigned(conf, ck::CLASSES, ck::UNCLASSIFIED_VEHICLE_SUBCLASS, 140u);
        uncategorised_ =
            optional_unsigned(conf, ck::CLASSES, ck::UNCATEGORISED_VEHICLE_CATEGORY, 6u);
        country_code_ = conf.getString(ck::CLASSES, ck::COUNTRY_CODE, "");

        for (const std::string& section : conf.sections()) {
            if (!Convert::match(section, ck::RE_SUBCLASS_N))
                continue;
            // n is the first field left after splitting the section name on the separators in
            // ck::ABCLSU_.
            const unsigned n = list_of(section, ck::ABCLSU_).getUnsigned(0);
            // Assignment replaces an existing entry, so two sections giving the same n leave the
            // later one. The class is stored before its check.
            TVX_Vehicle_Class& stored = classes_[n] = TVX_Vehicle_Class(conf, n);
            if (stored.subclass() == TVX_Vehicle_Class::INVALID)
                throw_bad_scheme();
        }

        // Checked only after all classes are stored, so a target may be any subclass regardless of
        // section order. A target must exist and have the same axle count, and 0 means no target.
        for (const auto& [n, cls] : classes_)
            for (const unsigned target : {cls.reclassify_up_to(), cls.reclassify_down_to()}) {
                if (target == 0)
                    continue;
                const TVX_Vehicle_Class* to = find(target);
                if (!to || to->number_of_axles() != cls.number_of_axles())
                    throw_bad_scheme();
            }
    } catch (...) {
        // The searches must see exactly what the map holds, even after a
        // failed read.
        build_index();
        throw;
    }
    build_index();
}

const TVX_Vehicle_Class& TVX_Vehicle_Classes::operator[](const unsigned& subclass) const
{
    const TVX_Vehicle_Class* cls = find(subclass);
    if (!cls)
        throw std::out_of_range("TVX_Vehicle_Class& TVX_Vehicle_Classes::operator[](const unsigned&)");
    return *cls;
}

const TVX_Vehicle_Class* TVX_Vehicle_Classes::find(const unsigned& subclass) const
{
    const auto it = classes_.find(subclass);
    return it == classes_.end() ? nullptr : &it->second;
}

// An unknown subclass gets uncategorised_, which defaults to 6.
uint32_t TVX_Vehicle_Classes::category(const unsigned& subclass) const
{
    const TVX_Vehicle_Class* cls = find(subclass);
    return cls ? cls->category() : uncategorised_;
}

std::string TVX_Vehicle_Classes::axle_configuration(const unsigned& subclass) const
{
    const TVX_Vehicle_Class* cls = find(subclass);
    return cls ? cls->axle_configuration() : std::string();
}

float TVX_Vehicle_Classes::prepend(const unsigned& subclass) const
{
    const TVX_Vehicle_Class* cls = find(subclass);
    return cls ? cls->prepend() : 0.0f;
}

float TVX_Vehicle_Classes::append(const unsigned& subclass) const
{
    const TVX_Vehicle_Class* cls = find(subclass);
    return cls ? cls->append() : 0.0f;
}

// Classes are visited in ascending subclass order, so each bucket lists its subclasses ascending
// and find_class returns the lowest fitting one. For example, classes 11 and 13 (2 spacings) and
// 12 (1 spacing) give buckets {1:[12]} and {2:[11,13]}, the latter holding 8 limits.
void TVX_Vehicle_Classes::build_index()
{
    index_.clear();
    for (const auto& [n, cls] : classes_) {
        const size_t count = cls.min_spacings_.size();
        if (cls.max_spacings_.size() < count)
            continue;  // fits nothing (see TVX_Vehicle_Class::matches)
        auto bucket = std::lower_bound(
            index_.begin(), index_.end(), count,
            [](const Count_Index& c, const size_t& wanted) { return c.count < wanted; });
        if (bucket == index_.end() || bucket->count != count) {
            // Inserting at the lower_bound position keeps buckets sorted by count, which both
            // binary searches rely on.
            bucket = index_.insert(bucket, Count_Index());
            bucket->count = count;
        }
        bucket->subclasses.push_back(n);
        for (size_t i = 0; i < count; ++i) {
            bucket->limits.push_back(cls.min_spacings_[i]);
            bucket->limits.push_back(cls.max_spacings_[i]);
        }
    }
}

unsigned TVX_Vehicle_Classes::find_class(Float_View spacings) const
{
    const size_t n = spacings.size();
    // Only classes with exactly n spacings can fit, so the search starts at that bucket; if there
    // is no such bucket, the vehicle is unclassified.
    const auto bucket = std::lower_bound(
        index_.begin(), index_.end(), n,
        [](const Count_Index& c, const size_t& count) { return c.count < count; });
    if (bucket == index_.end() || bucket->count != n)
        return unclassified_;
    // Walks the flat limits 2n floats per class. For example, with n = 2, limits [1.0, 2.0, 3.0,
    // 6.0] and spacings [1.5, 4.0] fit.
    const float* limits = bucket->limits.data();
    for (const uint32_t subclass : bucket->subclasses) {
        bool fits = true;
        for (size_t i = 0; i < n && fits; ++i)
            fits = limits[2 * i] <= spacings[i] && spacings[i] <= limits[2 * i + 1];
        if (fits)
            return subclass;
        limits += 2 * n;
    }
    return unclassified_;
}

std::string TVX_Vehicle_Classes::axle_groups_string(Float_View spacings) const
{
    const auto symbol = [](unsigned count) {
        // Counts 0-9 become digits, and 10 and up become letters from 'A' (10 + 55 = 65).
        return static_cast<char>(count < 10 ? '0' + count : count + 55);
    };
    std::string groups;
    // A spacing above group_max_distance_ closes a group, while one at or below joins it. With
    // 1.75, spacings [3.0, 1.3, 1.3] give "13", and no spacings give "1".
    unsigned count = 1;
    for (const float s : spacings) {
        if (s > group_max_distance_) {
            groups.push_back(symbol(count));
            count = 1;
        } else {
            ++count;
        }
    }
    groups.push_back(symbol(count));
    return groups;
}

std::vector<TVX_Vehicle*> regroup_vehicles(const std::vector<TVX_Vehicle*>& vehicles,
                                           const TVX_Vehicle_Classes& classes, const unsigned& tasks,
                                           const std::function<void(TVX_Vehicle&)>& changed_)
{
    // Enough vehicles a block that taking it is lost in its work.
    constexpr std::size_t block = 4096;
    // One result vector per block, by block number, so blocks never write to a shared vector. For
    // example, 10000 vehicles make 3 blocks.
    std::vector<std::vector<TVX_Vehicle*>> changed((vehicles.size() + block - 1) / block);
    const std::size_t blocks = parallel_blocks(
        vehicles.size(), tasks, block, [&](std::size_t k, std::size_t begin, std::size_t end) {
            std::vector<TVX_Vehicle*>& mine = changed[k];
            for (std::size_t i = begin; i < end; ++i) {
                TVX_Vehicle& vehicle = *vehicles[i];
                std::string groups = classes.axle_groups_string(vehicle.spacings);
                if (groups != vehicle.axle_groups) {
                    vehicle.axle_groups = std::move(groups);
                    mine.push_back(&vehicle);
                    // The callback runs on the block's own thread, possibly alongside other blocks
                    // working on other vehicles.
                    if (changed_)
                        changed_(vehicle);
                }
                // Group weights are rebuilt for every vehicle, whether or not its string changed.
                vehicle.group_weights();
            }
        });
    // The blocks follow the vehicles' order.
    std::size_t total = 0;
    // Counting first lets the result allocate once.
    for (const auto& mine : changed)
        total += mine.size();
    std::vector<TVX_Vehicle*> all;
    all.reserve(total);
    // Only the first `blocks` entries are merged, in block order, which preserves the input order.
    for (std::size_t k = 0; k < blocks; ++k)
        all.insert(all.end(), changed[k].begin(), changed[k].end());
    return all;
}

// The configured value wins, then the fallback, then the largest class maximum. The chosen value
// is cached, but with no classes, 0 is returned uncached.
float TVX_Vehicle_Classes::max_axle_distance()
{
    if (max_axle_distance_ != 0)
        return max_axle_distance_;
    if (fallback_max_spacing_ != 0)
        return max_axle_distance_ = fallback_max_spacing_;
    if (classes_.empty())
        return 0;
    float largest = 0;
    for (const auto& [n, cls] : classes_)
        largest = std::max(largest, cls.max_spacing());
    return max_axle_distance_ = largest;
}

float TVX_Vehicle_Classes::min_axle_distance()
{
    if (min_axle_distance_ != 0)
        return min_axle_distance_;
    // The fallback values are set here only by demarshal.
    if (fallback_min_spacing_ != 0)
        return min_axle_distance_ = fallback_min_spacing_;
    if (classes_.empty())
        return 0;
    float smallest = FLT_MAX;
    for (const auto& [n, cls] : classes_) {
        const float s = cls.min_spacing();
        // Zero minimums from one-axle classes are ignored, so if every class has one axle, FLT_MAX
        // is cached and returned.
        if (s != 0)
            smallest = std::min(smallest, s);
    }
    return min_axle_distance_ = smallest;
}

unsigned TVX_Vehicle_Classes::reclassify(TVX_Vehicle& vehicle) const
{
    constexpr unsigned max_redirections = 8;
    // The heavier move is tested first. A zero limit or target disables that direction. For
    // example, class 20 with an upper limit of 300 and up_to 21 at a gvw of 320 moves to 21; if 21
    // has no applicable rule, the result is 1.
    for (unsigned count = 0; count < max_redirections; ++count) {
        const TVX_Vehicle_Class* cls = find(vehicle.subclass);
        // An unknown subclass ends the chain with the count taken so far.
        if (!cls)
            return count;
        const float gvw = vehicle.gvw();
        if (cls->upper_gvw_limit() != 0 && cls->reclassify_up_to() != 0 &&
            gvw > cls->upper_gvw_limit())
            vehicle.subclass = cls->reclassify_up_to();
        else if (cls->lower_gvw_limit() != 0 && cls->reclassify_down_to() != 0 &&
                 gvw < cls->lower_gvw_limit())
            vehicle.subclass = cls->reclassify_down_to();
        else
            return count;
        // The flag is only ever added here, never cleared.
        vehicle.flags |= TVX_Vehicle::FLAG_RECLASSIFIED;
    }
    return max_redirections;
}

void TVX_Vehicle_Classes::check_overload(TVX_Vehicle& vehicle) const
{
    // Both flags are cleared first so that a rerun after reclassification leaves none stale. An
    // unknown subclass then returns with the overload data untouched.
    vehicle.flags &= ~(TVX_Vehicle::FLAG_AXLE_GROUP_OVERLOAD | TVX_Vehicle::FLAG_GVW_OVERLOAD);
    const TVX_Vehicle_Class* cls = find(vehicle.subclass);
    if (!cls)
        return;
    const float limit = cls->max_gvw();
    // Stored even without an overload. A zero limit makes the excess equal to the gvw but sets no
    // flag.
    vehicle.gvw_overload = {limit, vehicle.gvw() - limit};
    if (limit != 0 && vehicle.gvw_overload.second > 0)
        vehicle.flags |= TVX_Vehicle::FLAG_GVW_OVERLOAD;
    vehicle.group_overloads = cls->group_overloads(vehicle.axle_weights());
    if (!vehicle.group_overloads.empty())
        vehicle.flags |= TVX_Vehicle::FLAG_AXLE_GROUP_OVERLOAD;
}

// The order must match demarshal; uncategorised_ comes last because only version 43 and later
// carry it.
bool TVX_Vehicle_Classes::marshal(ACE_OutputCDR& cdr) const
{
    ::marshal(cdr, classes_);
    ::marshal(cdr, group_max_distance_);
    ::marshal(cdr, fallback_max_spacing_);
    ::marshal(cdr, fallback_min_spacing_);
    ::marshal(cdr, max_axle_distance_);
    ::marshal(cdr, min_axle_distance_);
    ::marshal(cdr, unclassified_);
    ::marshal(cdr, country_code_);
    return ::marshal(cdr, uncategorised_);
}

void TVX_Vehicle_Classes::demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool&)
{
    try {
        ::demarshal(cdr, classes_, version);
        ::demarshal(cdr, group_max_distance_, version);
        ::demarshal(cdr, fallback_max_spacing_, version);
        ::demarshal(cdr, fallback_min_spacing_, version);
        ::demarshal(cdr, max_axle_distance_, version);
        ::demarshal(cdr, min_axle_distance_, version);
        ::demarshal(cdr, unclassified_, version);
        ::demarshal(cdr, country_code_, version);
        // Older data keeps the current uncategorised_ value.
        if (version > 42)
            ::demarshal(cdr, uncategorised_, version);
    } catch (...) {
        // The index is rebuilt even on failure so that searches match whatever classes_ now holds.
        build_index();
        throw;
    }
    build_index();
}
