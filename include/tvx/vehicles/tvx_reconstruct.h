#ifndef TVX_TVX_RECONSTRUCT_H
#define TVX_TVX_RECONSTRUCT_H

// Reconstruction rules ("reconstruct.conf"): a vehicle whose axle spacings fit
// an item's pattern, and whose axle weights pass the item's ratio test, yields
// one candidate per rule, with copies of axles inserted or axles moved by
// given distances, each candidate classified again.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tvx/objects/tvx_object.h"
#include "tvx/vehicles/tvx_vehicle.h"

class TVX_Conf;
class TVX_Vehicle_Classes;

class TVX_Reconstruct_Item : public TVX_Object_Class<TVX_Reconstruct_Item, TVX_Object> {
public:
    // Reference axle of an item without a ratio test.
    static constexpr uint32_t NO_REFERENCE = 0x7FFFFFFF;

    // Per element the one-based axle number (positive: insert a copy of the
    // axle, else move it) and the distance in metres.
    using Rule = std::vector<std::pair<int32_t, float>>;
    // Zero-based axle -> (low, high) multiple of the reference axle's weight.
    using Ratio_Limits = std::map<uint32_t, std::pair<float, float>>;

    TVX_Reconstruct_Item() = default;
    // Reads section "item_<n>".
    TVX_Reconstruct_Item(const TVX_Conf& conf, const unsigned& n);
    ~TVX_Reconstruct_Item() override = default;

    static std::string static_class_name() { return "reconstruct_item"; }
    bool marshal(ACE_OutputCDR& cdr) const override;
    void demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool& partial) override;

    // Reads section "item_<n>"; throws std::invalid_argument
    // "TVX_Reconstruct_Item::conf(const TVX_Conf&, const unsigned&)" for an
    // inconsistent item, and the list parser's exception for a number that
    // does not convert.
    void conf(const TVX_Conf& conf, const unsigned& n);

    // The candidates of this item; empty when the vehicle does not match.
    // `forced` takes the item's force flag when it matches.  `error` is set,
    // and nothing returned, when a rule names an axle the vehicle lacks or
    // the vehicle's speed (or the sampling rate, Hz) gives no time shift.
    std::vector<TVX_Vehicle> reconstruct(const TVX_Vehicle& vehicle,
                                         const TVX_Vehicle_Classes& classes,
                                         const unsigned& sampling_rate, bool& forced,
                                         bool& error) const;

    const std::vector<float>& min_spacings() const { return min_spacings_; }
    const std::vector<float>& max_spacings() const { return max_spacings_; }
    const Ratio_Limits& ratio_limits() const { return ratio_limits_; }
    uint32_t ratio_reference_axle() const { return reference_axle_; }
    bool force() const { return force_; }
    const std::vector<Rule>& rules() const { return rules_; }

private:
    friend class TVX_Reconstruct;

    void read_section(const TVX_Conf& conf, const std::string& section);
    bool matches(const TVX_Vehicle& vehicle) const;

    std::vector<float> min_spacings_;   // m
    std::vector<float> max_spacings_;   // m
    Ratio_Limits ratio_limits_;
    uint32_t reference_axle_ = NO_REFERENCE;
    bool force_ = false;
    std::vector<Rule> rules_;
};

class TVX_Reconstruct : public TVX_Object_Class<TVX_Reconstruct, TVX_Object> {
public:
    // (candidates, (forced, error))
    using Result = std::pair<std::vector<TVX_Vehicle>, std::pair<bool, bool>>;

    TVX_Reconstruct() = default;
    explicit TVX_Reconstruct(const TVX_Conf& conf);
    ~TVX_Reconstruct() override = default;

    static std::string static_class_name() { return "reconstruct"; }
    bool marshal(ACE_OutputCDR& cdr) const override;
    void demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool& partial) override;

    // One item per section "item_<digits>", in sorted section order.  An
    // item that fails to read throws; the items read before it stay.
    void conf(const TVX_Conf& conf);

    // The candidates of all items in item order, preceded by the unchanged
    // vehicle when it is wanted and no matching item forces.  Any item error,
    // or more than two forced candidates, gives no candidates and the error
    // flag.
    Result reconstruct(const TVX_Vehicle& vehicle, const TVX_Vehicle_Classes& classes,
                       const unsigned& sampling_rate, const bool& include_unchanged) const;

    const std::vector<TVX_Reconstruct_Item>& items() const { return items_; }

private:
    std::vector<TVX_Reconstruct_Item> items_;
};

#endif
