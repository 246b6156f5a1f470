/*
 * Keeps named readings in one map and gates access by name. Temperatures are read only through
 * temp() and the voltage only through volt(), while set() accepts either kind. text() prints the
 * temperatures in a fixed order, converted from Celsius, and then the voltage.
 */
#include "tvx/signals/tvx_temp_and_volt.h"

#include <stdexcept>

#include "tvx/objects/tvx_marshal_demarshal.h"
#include "tvx/objects/tvx_object_factory.h"
#include "utils/convert.h"

TVX_REGISTER_OBJECT(TVX_Temp_And_Volt)

namespace {

const char* const temperature_names[] = {"T1", "T2", "T3", "T4", "T5", "Ti"};
const char* const voltage_name = "Ub";

bool is_temperature(const std::string& name)
{
    for (const char* t : temperature_names)
        if (name == t)
            return true;
    return false;
}

}  // namespace

bool TVX_Temp_And_Volt::marshal(ACE_OutputCDR& cdr) const { return ::marshal(cdr, readings_); }

void TVX_Temp_And_Volt::demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool&)
{
    ::demarshal(cdr, readings_, version);
}

ACE_CDR::Float TVX_Temp_And_Volt::temp(const std::string& name) const
{
    if (!is_temperature(name))
        throw std::invalid_argument("float temp(const std::string&) const");
    const auto it = readings_.find(name);
    // An absent temperature reads as -273.
    return it == readings_.end() ? -273.0f : it->second;
}

ACE_CDR::Float TVX_Temp_And_Volt::volt(const std::string& name) const
{
    if (name != voltage_name)
        throw std::invalid_argument("float volt(const std::string&) const");
    const auto it = readings_.find(name);
    return it == readings_.end() ? 0.0f : it->second;
}

void TVX_Temp_And_Volt::set(const std::string& name, const ACE_CDR::Float& value)
{
    if (!is_temperature(name) && name != voltage_name)
        throw std::invalid_argument("void set(const std::string&, const float&)");
    readings_[name] = value;
}

std::string TVX_Temp_And_Volt::text(const std::string& unit, bool measured_only) const
{
    std::string out;
    for (const char* name : temperature_names) {
        // With measured_only, unset temperatures are skipped, and so are any stored at -273 or
        // below.
        if (measured_only && temp(name) <= -273.0f)
            continue;
        const float value = static_cast<float>(Convert::convert_units(temp(name), "C", unit));
        out += std::string(name) + "=" + Convert::float2str(value, unit) + " ";
    }
    // Without a voltage reading, the trailing space after the last temperature is removed.
    if (measured_only && readings_.count(voltage_name) == 0) {
        if (!out.empty())
            out.pop_back();
        return out;
    }
    // Without measured_only the voltage always prints, as 0 when unset.
    return out + voltage_name + "=" + Convert::float2str(volt(voltage_name), std::string("V"));
}
