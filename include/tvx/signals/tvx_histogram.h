#ifndef TVX_TVX_HISTOGRAM_H
#define TVX_TVX_HISTOGRAM_H

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <ace/CDR_Base.h>

#include "tvx/objects/tvx_object.h"

// Moving average over 2w + 1 values (2w without the centre); the end values
// stand in for positions beyond the ends.
std::vector<float> moving_average(const std::vector<float>& v, const int& half_window,
                                  const bool& exclude_centre);

// Occurrence counts in equal-width bins (bin b stands for b * width).  Not
// creatable through the object factory.
class TVX_Histogram : public TVX_Object_Class<TVX_Histogram, TVX_Object> {
public:
    explicit TVX_Histogram(const ACE_CDR::Float& width = 1.0f) : width_(width) {}

    static std::string static_class_name() { return "histogram"; }
    bool marshal(ACE_OutputCDR& cdr) const override;
    void demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool& partial) override;

    std::map<ACE_CDR::ULong, ACE_CDR::ULong>& bins() { return bins_; }
    const std::map<ACE_CDR::ULong, ACE_CDR::ULong>& bins() const { return bins_; }
    ACE_CDR::Float width() const { return width_; }

    // Counts `value` in bin trunc(value / width).  A negative value is
    // dropped unless `admit_negative`; one whose bin is no unsigned 32-bit
    // number (below -width, beyond the last bin, NaN, or any value of a
    // zero width) is always dropped.
    void add(const float& value, const bool& admit_negative)
    {
        if (value < 0.0f && !admit_negative)
            return;
        const float bin = std::trunc(value / width_);
        if (bin >= 0.0f && bin < 4294967296.0f)
            ++bins_[static_cast<ACE_CDR::ULong>(bin)];
    }

    ACE_CDR::ULong bin_count() const;
    ACE_CDR::Float count(const ACE_CDR::ULong& bin) const;
    ACE_CDR::ULong total() const;
    std::vector<float> counts(const int& half_window) const;
    std::vector<float> percentiles(const std::vector<float>& percentages) const;
    // (valley, steepest rise, peak) positions after the first falling run.
    std::vector<float> valley(const int& half_window) const;
    std::vector<std::string> text_lines(const bool& logarithmic, const bool& decimal_comma,
                                        const int& half_window) const;

private:
    std::map<ACE_CDR::ULong, ACE_CDR::ULong> bins_;
    ACE_CDR::Float width_;
};

#endif
