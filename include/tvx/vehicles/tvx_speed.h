#ifndef TVX_TVX_SPEED_H
#define TVX_TVX_SPEED_H

#include <map>
#include <set>
#include <string>
#include <utility>

#include <ace/CDR_Base.h>

#include "tvx/objects/tvx_object.h"

// The vehicle speeds of one event per lane: every single measurement and the
// lane's resulting speed in m/s (signed as measured).  The speed core inserts
// each measurement, then sets the lane's speed to their mean.
class TVX_Speed : public TVX_Object_Class<TVX_Speed, TVX_Object> {
public:
    using Measurements = std::multiset<ACE_CDR::Float>;
    using Lane = std::pair<ACE_CDR::Float, Measurements>;  // speed, measurements
    using Lanes = std::map<ACE_CDR::ULong, Lane>;

    static std::string static_class_name() { return "speed"; }

    bool marshal(ACE_OutputCDR& cdr) const override;
    void demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool& partial) override;

    // The lane's entry, created (speed 0, no measurements) when absent.
    Lane& operator[](const ACE_CDR::ULong& lane) { return lanes_[lane]; }
    Measurements& measurements(const ACE_CDR::ULong& lane) { return lanes_[lane].second; }
    // The lane is present and has at least one measurement.
    bool has(const ACE_CDR::ULong& lane) const;
    // The magnitude of the lane's speed when `has`, else 0; creates nothing.
    ACE_CDR::Float speed(const ACE_CDR::ULong& lane) const;

    Lanes& lanes() { return lanes_; }
    const Lanes& lanes() const { return lanes_; }

private:
    Lanes lanes_;
};

#endif
