/*
 * Keeps each lane's speed and measurements and marshals the whole lane map. `speed` goes through
 * `has` so that a const query never inserts a lane, and it returns the magnitude only for lanes
 * that hold measurements.
 */
#include "tvx/vehicles/tvx_speed.h"

#include <cmath>

#include "tvx/objects/tvx_marshal_demarshal.h"
#include "tvx/objects/tvx_object_factory.h"

TVX_REGISTER_OBJECT(TVX_Speed)

bool TVX_Speed::marshal(ACE_OutputCDR& cdr) const { return ::marshal(cdr, lanes_); }

void TVX_Speed::demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool&)
{
    ::demarshal(cdr, lanes_, version);
}

bool TVX_Speed::has(const ACE_CDR::ULong& lane) const
{
    const auto it = lanes_.find(lane);
    return it != lanes_.end() && !it->second.second.empty();
}

ACE_CDR::Float TVX_Speed::speed(const ACE_CDR::ULong& lane) const
{
    return has(lane) ? std::fabs(lanes_.at(lane).first) : 0.0f;
}
