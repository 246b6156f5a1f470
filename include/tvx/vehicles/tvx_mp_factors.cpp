/*
 * Reads per-channel multiple-presence factors from the configuration and keeps them either as
 * constants scaled by one overall factor or as date-dependent curves, and serialises both kinds.
 * Channel keys are turned into zero-based indices by channel_of. factor multiplies by the stored
 * overall value, so load_conf (or demarshal) must have filled the fields before it is asked.
 */
#include "tvx/vehicles/tvx_mp_factors.h"

#include <stdexcept>

#include "tvx/store/tvx_conf.h"
#include "tvx/store/tvx_conf_keys.h"
#include "tvx/objects/tvx_marshal_demarshal.h"
#include "tvx/objects/tvx_object_factory.h"
#include "utils/convert.h"
#include "utils/parseline.h"

namespace {

// The channel index of a key such as "ch3_factor", counted from 0.  Channel
// numbers start at 1; a 0 would wrap and make every weight 0.
bool channel_of(const std::string& key, const std::string& pattern, const char* who,
                unsigned& index)
{
    std::vector<std::string> groups;
    if (!Convert::match_groups(key, pattern, groups) || groups.empty())
        return false;
    const unsigned number = Convert::str2unsigned(groups[0]);
    if (number == 0)
        throw std::invalid_argument(std::string(who) + ": channel 0 in '" + key + "'");
    index = number - 1;
    return true;
}

}  // namespace

// The order is factors, count as 32 bits, then overall; demarshal reads them back in that same
// order.
bool TVX_MP_Factors::marshal(ACE_OutputCDR& cdr) const
{
    ::marshal(cdr, factors);
    ::marshal(cdr, static_cast<uint32_t>(count));
    return ::marshal(cdr, overall);
}

void TVX_MP_Factors::demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool&)
{
    ::demarshal(cdr, factors, version);
    ::demarshal(cdr, count, version);
    ::demarshal(cdr, overall, version);
}

void TVX_MP_Factors::load_conf(const TVX_Conf& conf)
{
    factors.clear();
    overall = 1.0f;
    count = conf.getUnsigned(conf_keys::GLOBAL, conf_keys::NUMBER_OF_CHANNELS);
    for (const auto& key : conf.keys(conf_keys::FACTORS)) {
        unsigned index = 0;
        if (channel_of(key, conf_keys::RE_CHN_FACTOR_2, "TVX_MP_Factors::load_conf()", index))
            factors[index] = conf.getFloat(conf_keys::FACTORS, key);
    }
    // The count is the highest configured index plus one, so gaps count as channels with factor 1:
    // entries for indices 0 and 3 give a count of 4.
    count = factors.empty() ? 0u : factors.rbegin()->first + 1;
    normalise();
}

void TVX_MP_Factors::normalise()
{
    // s becomes the sum of every channel's factor below count, missing ones taken as 1: count 2
    // with {0: 1.5} gives s 2.5 and overall 0.8, so factor(0) is 1.2 and factor(1) 0.8, a mean of
    // 1.
    float s = static_cast<float>(count);
    for (const auto& [channel, f] : factors)
        s = s + (f - 1.0f);
    // A zero sum leaves overall at 1 instead of dividing by it; an empty map with count 0 lands
    // here too.
    overall = s == 0.0f ? 1.0f : static_cast<float>(count) / s;
}

float TVX_MP_Factors::factor(const unsigned& channel) const
{
    auto it = factors.find(channel);
    return (it == factors.end() ? 1.0f : it->second) * overall;
}

bool TVX_MP_Time_Factors::marshal(ACE_OutputCDR& cdr) const { return ::marshal(cdr, factors); }

void TVX_MP_Time_Factors::demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool&)
{
    ::demarshal(cdr, factors, version);
}

void TVX_MP_Time_Factors::conf(const TVX_Conf& conf)
{
    static const char* const who = "TVX_MP_Factors::conf()";
    factors.clear();
    const ParseLine stamps(conf.getString(conf_keys::GLOBAL, conf_keys::DATESTAMPS));
    // At least two datestamps are required, and below each channel's list must hold exactly one
    // value per stamp.
    if (stamps.size() < 2)
        throw std::invalid_argument(who);
    std::vector<float> x;
    for (unsigned i = 0; i < stamps.size(); ++i)
        x.push_back(static_cast<float>(Timestamp(stamps[i], "-").to_double()));
    for (const auto& key : conf.keys(conf_keys::FACTORS)) {
        unsigned index = 0;
        if (!channel_of(key, conf_keys::RE_CHN_F, who, index))
            continue;
        const ParseLine values(conf.getString(conf_keys::FACTORS, key));
        if (values.size() != stamps.size())
            throw std::invalid_argument(who);
        factors[index] = TVX_Interpolating_Vector(x, values.getFloatVector(), 0);
    }
}

float TVX_MP_Time_Factors::factor(const unsigned& channel, const Timestamp& when) const
{
    auto it = factors.find(channel);
    if (it == factors.end())
        return 1.0f;
    return 1.0f / it->second.y(static_cast<float>(when.to_double()), true, false);
}

TVX_REGISTER_OBJECT(TVX_MP_Factors)
TVX_REGISTER_OBJECT(TVX_MP_Time_Factors)
