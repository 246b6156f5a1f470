#ifndef TVX_TVX_TEMP_AND_VOLT_H
#define TVX_TVX_TEMP_AND_VOLT_H

#include <map>
#include <string>

#include <ace/CDR_Base.h>

#include "tvx/objects/tvx_object.h"

// The temperatures (degrees Celsius: "T1" to "T5" and "Ti") and the voltage
// ("Ub", volts) measured with a block of acquired samples.
class TVX_Temp_And_Volt : public TVX_Object_Class<TVX_Temp_And_Volt, TVX_Object> {
public:
    using Readings = std::map<std::string, ACE_CDR::Float>;

    static std::string static_class_name() { return "tempandvolt"; }

    bool marshal(ACE_OutputCDR& cdr) const override;
    void demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool& partial) override;

    // -273 when not set; std::invalid_argument for a name that is no
    // temperature.
    ACE_CDR::Float temp(const std::string& name) const;
    // 0 when not set; std::invalid_argument for any name but "Ub".
    ACE_CDR::Float volt(const std::string& name) const;
    // std::invalid_argument for a name that is neither.
    void set(const std::string& name, const ACE_CDR::Float& value);
    // "T1=20.5 T2=-273 ... Ti=-273 Ub=0": temperatures in `unit`, the voltage
    // in volts.  With `measured_only` the readings the block does not hold
    // (and temperatures at -273, which stand for none) are left out.
    std::string text(const std::string& unit, bool measured_only = false) const;

    Readings& readings() { return readings_; }
    const Readings& readings() const { return readings_; }

private:
    Readings readings_;
};

#endif
