#ifndef TVX_TVX_VEHICLE_CLASSES_H
#define TVX_TVX_VEHICLE_CLASSES_H

// A site's vehicle classes ("vehicle_classes.conf"): per subclass the axle
// count and spacing limits that classify a vehicle, the gross-weight rules
// that move it to a heavier or lighter subclass, and the weight limits of the
// overload checks.

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tvx/objects/tvx_object.h"
#include "utils/float_view.h"

class TVX_Conf;
class TVX_Vehicle;

class TVX_Vehicle_Class : public TVX_Object_Class<TVX_Vehicle_Class, TVX_Object> {
public:
    // Subclass of a class read from inconsistent data.
    static constexpr uint32_t INVALID = 0x7FFFFFFF;

    // Axle group (zero-based axle indexes) and its limit in kN.
    using Axle_Weight_Limits = std::set<std::pair<std::set<unsigned>, float>>;
    // Axle group (zero-based indexes) and (limit, excess) in kN.
    using Group_Overloads = std::set<std::pair<std::set<unsigned>, std::pair<float, float>>>;
    // [group - 1][ratio - 1] -> percentage.
    using Group_Ratios = std::map<unsigned, std::map<unsigned, unsigned>>;

    TVX_Vehicle_Class() = default;
    TVX_Vehicle_Class(const TVX_Conf& conf, const unsigned& subclass);

    static std::string static_class_name() { return "vehicle_class"; }
    bool marshal(ACE_OutputCDR& cdr) const override;
    void demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool& partial) override;

    // Reads section "subclass_<subclass>".  Inconsistent data does not throw
    // here: it leaves INVALID as the subclass.
    void conf(const TVX_Conf& conf, const unsigned& subclass);

    uint32_t subclass() const { return subclass_; }
    uint32_t category() const { return category_; }
    float max_gvw() const { return max_gvw_; }
    float upper_gvw_limit() const { return upper_gvw_limit_; }
    float lower_gvw_limit() const { return lower_gvw_limit_; }
    uint32_t reclassify_up_to() const { return up_to_; }
    uint32_t reclassify_down_to() const { return down_to_; }
    std::string axle_configuration() const { return axle_configuration_; }
    float prepend() const { return prepend_; }
    float append() const { return append_; }
    unsigned number_of_axles() const { return static_cast<unsigned>(min_spacings_.size()) + 1; }
    // Stored and carried only: one code 1, 2 or 3 per axle, and the group
    // ratio percentages; nothing here interprets them.
    std::vector<uint32_t> tyre_types() const { return tyre_types_; }
    Group_Ratios group_ratios() const { return group_ratios_; }

    bool exceeds_max_gvw(const float& weight) const;
    // Every spacing within its limits, both ends included, and no extra one.
    bool matches(Float_View spacings) const;
    float min_spacing() const;
    float max_spacing() const;
    // Axles of the overloaded axle groups.
    std::set<unsigned> group_sums_over(const std::vector<float>& axle_weights) const;
    // Empty when a group names an axle the vehicle does not have.
    Group_Overloads group_overloads(const std::vector<float>& axle_weights) const;

private:
    friend class TVX_Vehicle_Classes;  // indexes the spacing limits

    void clear_data();

    uint32_t subclass_ = 0;
    uint32_t category_ = 0;
    Axle_Weight_Limits axle_weight_limits_;
    float max_gvw_ = 0;
    float upper_gvw_limit_ = 0;
    uint32_t up_to_ = 0;
    float lower_gvw_limit_ = 0;
    uint32_t down_to_ = 0;
    std::vector<float> min_spacings_;
    std::vector<float> max_spacings_;
    std::vector<uint32_t> tyre_types_;
    Group_Ratios group_ratios_;
    std::string axle_configuration_;
    float prepend_ = 0;
    float append_ = 0;
};

class TVX_Vehicle_Classes : public TVX_Object_Class<TVX_Vehicle_Classes, TVX_Object> {
public:
    TVX_Vehicle_Classes() = default;
    explicit TVX_Vehicle_Classes(const TVX_Conf& conf);

    static std::string static_class_name() { return "vehicle_classes"; }
    bool marshal(ACE_OutputCDR& cdr) const override;
    void demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool& partial) override;

    // (Re)reads the whole scheme; throws std::invalid_argument for an
    // inconsistent class or reclassification target.
    void conf(const TVX_Conf& conf);

    // Throws std::out_of_range for a subclass without a class.
    const TVX_Vehicle_Class& operator[](const unsigned& subclass) const;
    bool contains(const unsigned& subclass) const { return classes_.count(subclass) != 0; }
    uint32_t unclassified_subclass() const { return unclassified_; }
    std::string country_code() const { return country_code_; }

    // A subclass's class data, or the values of no class.
    uint32_t category(const unsigned& subclass) const;
    std::string axle_configuration(const unsigned& subclass) const;
    float prepend(const unsigned& subclass) const;
    float append(const unsigned& subclass) const;

    // The first class in subclass order whose limits fit, else the
    // unclassified subclass.
    unsigned find_class(Float_View spacings) const;
    std::string axle_groups_string(Float_View spacings) const;
    // The extreme spacings within one vehicle; a value derived from the
    // classes is kept until the next conf().
    float max_axle_distance();
    float min_axle_distance();

    // Follows the gross-weight redirections, at most 8 (8 means a loop);
    // returns how many were taken.
    unsigned reclassify(TVX_Vehicle& vehicle) const;
    // Sets the overload flags and data of the vehicle against its class.
    void check_overload(TVX_Vehicle& vehicle) const;

private:
    // The spacing limits of all classes with one spacing count, flat and in
    // subclass order, so that a search reads contiguous memory and skips the
    // classes of other axle counts.
    struct Count_Index {
        size_t count = 0;                // spacings per class
        std::vector<uint32_t> subclasses;
        std::vector<float> limits;       // per class: lower, upper per spacing
    };

    const TVX_Vehicle_Class* find(const unsigned& subclass) const;
    void build_index();

    std::map<unsigned, TVX_Vehicle_Class> classes_;
    float group_max_distance_ = 1.75f;
    float fallback_max_spacing_ = 0;
    float fallback_min_spacing_ = 0;
    float max_axle_distance_ = 0;
    float min_axle_distance_ = 0;
    uint32_t unclassified_ = 140;
    uint32_t uncategorised_ = 6;
    std::string country_code_;
    std::vector<Count_Index> index_;     // ascending count
};

// Every vehicle's axle-group string recomputed from its spacings under the
// classes, and its group weights rebuilt, in blocks on up to `tasks` threads:
// each vehicle is changed by one block only, and nothing else is.  A vehicle
// whose string changed is handed to `changed` (when given) by its block,
// while it is still in the caches.  Returns the vehicles whose string
// changed, in their order.
std::vector<TVX_Vehicle*> regroup_vehicles(const std::vector<TVX_Vehicle*>& vehicles,
                                           const TVX_Vehicle_Classes& classes, const unsigned& tasks,
                                           const std::function<void(TVX_Vehicle&)>& changed = {});

#endif
