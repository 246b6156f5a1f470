#ifndef TVX_TVX_MP_FACTORS_H
#define TVX_TVX_MP_FACTORS_H

#include <map>

#include "tvx/signals/tvx_interpolating_vector.h"
#include "tvx/objects/tvx_object.h"
#include "utils/timestamp.h"

class TVX_Conf;

// One constant multiple-presence factor per channel, with an overall factor
// that makes their mean 1.
class TVX_MP_Factors : public TVX_Object_Class<TVX_MP_Factors, TVX_Object> {
public:
    static std::string static_class_name() { return "mpf"; }
    bool marshal(ACE_OutputCDR& cdr) const override;
    void demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool& partial) override;

    // Replaces all fields; a channel number 0 is refused (std::invalid_argument).
    void load_conf(const TVX_Conf& conf);
    void normalise();
    // The channel's factor (1 without an entry) times `overall`.
    float factor(const unsigned& channel) const;

    unsigned count = 0;
    std::map<unsigned, float> factors;
    float overall = 1.0f;
};

// Per channel a factor that varies with the date, interpolated linearly
// between configured datestamps.
class TVX_MP_Time_Factors : public TVX_Object_Class<TVX_MP_Time_Factors, TVX_Object> {
public:
    static std::string static_class_name() { return "mptf"; }
    bool marshal(ACE_OutputCDR& cdr) const override;
    void demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool& partial) override;

    void conf(const TVX_Conf& conf);
    // 1 without an entry, else 1 over the channel's value at `when`.
    float factor(const unsigned& channel, const Timestamp& when) const;

    // Evaluating moves an interpolator's search memory, hence mutable.
    mutable std::map<unsigned, TVX_Interpolating_Vector> factors;
};

#endif
