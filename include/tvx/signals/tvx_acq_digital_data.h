#ifndef TVX_TVX_ACQ_DIGITAL_DATA_H
#define TVX_TVX_ACQ_DIGITAL_DATA_H

#include <cstddef>
#include <cstdint>
#include <string>

#include <ace/CDR_Stream.h>

#include "tvx/objects/tvx_object.h"
#include "utils/intervals.h"

// One on/off channel of an acquired-data block, kept as the stretches of
// sample positions in which it is on (fractions allowed) and the number of
// samples it covers.
class TVX_ACQ_Digital_Data : public TVX_Object_Class<TVX_ACQ_Digital_Data, TVX_Object> {
public:
    TVX_ACQ_Digital_Data() = default;
    TVX_ACQ_Digital_Data(const size_t& size, const ACE_CDR::Float& factor);
    TVX_ACQ_Digital_Data(const TVX_ACQ_Digital_Data&) = default;
    TVX_ACQ_Digital_Data(TVX_ACQ_Digital_Data&&) noexcept = default;
    TVX_ACQ_Digital_Data& operator=(const TVX_ACQ_Digital_Data&) = default;
    TVX_ACQ_Digital_Data& operator=(TVX_ACQ_Digital_Data&&) noexcept = default;
    ~TVX_ACQ_Digital_Data() override = default;

    static std::string static_class_name() { return "acqdigitaldata"; }
    bool marshal(ACE_OutputCDR& cdr) const override;
    void demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool& partial) override;

    size_t size() const { return size_; }
    // The short name hides the object's own name: it is the lookup key.
    const std::string& name() const { return channel_name_; }
    void set_name(const std::string& s) { channel_name_ = s; }
    // The key by which appended blocks pair their channels.
    const std::string& description() const { return description_; }
    void set_description(const std::string& s) { description_ = s; }
    ACE_CDR::Float factor() const { return factor_; }
    void set_factor(const ACE_CDR::Float& f) { factor_ = f; }

    Intervals<float>& intervals() { return intervals_; }
    const Intervals<float>& intervals() const { return intervals_; }
    void set_intervals(const Intervals<float>& set) { intervals_ = set; }
    // Sample-index intervals [l, r] become the positions [l, r].
    void set_intervals(const Intervals<unsigned int>& set);

    // Removes the on-intervals; size, strings and factor stay.
    void clear() { intervals_ = Intervals<float>(); }

    // Appends the directly following channel.
    TVX_ACQ_Digital_Data& operator+=(const TVX_ACQ_Digital_Data& other);
    // Appends a channel that follows `gap` missing samples; a channel that
    // covers no samples changes nothing, the gap included.
    void append(const TVX_ACQ_Digital_Data& other, const size_t& gap);
    // Drops the first n samples; n above the size throws std::out_of_range.
    TVX_ACQ_Digital_Data& operator-=(const size_t& n);
    // Samples first ... last inclusive; outside throws std::out_of_range.
    TVX_ACQ_Digital_Data slice(const size_t& first, const size_t& last) const;

private:
    // Block operations read and build channels a whole vector at a time.
    friend class TVX_ACQ_Data;

    uint32_t size_ = 0;
    std::string description_;
    std::string channel_name_;
    ACE_CDR::Float factor_ = 1.0f;
    Intervals<float> intervals_;
};

#endif
