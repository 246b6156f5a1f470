#ifndef TVX_TVX_DISTRIBUTIONS_H
#define TVX_TVX_DISTRIBUTIONS_H

#include <map>
#include <set>
#include <vector>

#include <ace/CDR_Base.h>

#include "tvx/objects/tvx_object.h"

class TVX_MP_Factors;
class TVX_Strip_Channels;

// One lane's distribution of shares over channel keys.
class TVX_Distribution : public TVX_Object_Class<TVX_Distribution, TVX_Object> {
public:
    static std::string static_class_name() { return "dist"; }
    bool marshal(ACE_OutputCDR& cdr) const override;
    // Versions below 12 are refused; version 12 carries one more word.
    void demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool& partial) override;
    // Sums the other's shares into these (or takes them over when `replace`
    // or empty); the key sets must match.
    void add_to_average(const TVX_Object* other, const bool& replace) override;

    std::set<ACE_CDR::ULong> keys() const;
    float sum() const;
    std::map<ACE_CDR::ULong, ACE_CDR::Float> normalised() const;
    std::map<ACE_CDR::ULong, ACE_CDR::Float> apply_mp_factors(const TVX_MP_Factors& factors,
                                                             const bool& normalise) const;
    // One factor per strip, adding up to 1.
    std::vector<float> strip_factors(const TVX_Strip_Channels& strips,
                                     const TVX_MP_Factors& factors) const;

    std::map<ACE_CDR::ULong, ACE_CDR::Float> shares;
};

// The distributions of all lanes, with a file name of its own.
class TVX_Distributions : public TVX_Object_Class<TVX_Distributions, TVX_Object> {
public:
    static std::string static_class_name() { return "dists"; }
    bool marshal(ACE_OutputCDR& cdr) const override;
    void demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool& partial) override;
    std::string file_name() const override;
    void set_file_name(const std::string& name) override;
    void add_to_average(const TVX_Object* other, const bool& replace) override;

    // One row per lane below the number of strips: the configured
    // contributions, else the lane's distribution; a lane with neither
    // empties the result when `tolerate_missing`, else throws.
    std::vector<std::vector<float> > strip_factors(const TVX_Strip_Channels& strips,
                                                   const TVX_MP_Factors& factors,
                                                   const bool& tolerate_missing) const;

    std::map<ACE_CDR::ULong, TVX_Distribution> distributions;
    std::string stored_file_name;
};

#endif
