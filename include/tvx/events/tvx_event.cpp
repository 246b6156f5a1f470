/*
 * Writes an event field by field in one fixed order that demarshal reads back, with older stream
 * versions ending early, and finds the vehicles of both lists that lie a minute or more past a
 * given start.
 */
#include "tvx/events/tvx_event.h"

#include "tvx/objects/tvx_marshal_demarshal.h"
#include "tvx/objects/tvx_object_factory.h"
#include "tvx/objects/tvx_packed_object.h"
#include "utils/convert.h"

#include <algorithm>
#include <functional>

bool TVX_Module_Trace_Item::marshal(ACE_OutputCDR& cdr) const
{
    ::marshal(cdr, module_name);
    ::marshal(cdr, module_type);
    return ::marshal(cdr, time);
}

void TVX_Module_Trace_Item::demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool&)
{
    ::demarshal(cdr, module_name, version);
    ::demarshal(cdr, module_type, version);
    ::demarshal(cdr, time, version);
}

TVX_Event::TVX_Event(const TVX_Packed_Object& packed) { unpack(packed, false); }

Timestamp TVX_Event::timestamp() const
{
    return acq_data.has_time_entries() ? acq_data.timestamp(0, false) : timestamp_;
}

std::string TVX_Event::file_name() const
{
    return Convert::strip_extension(acq_data.file_name()) + "." + class_name();
}

bool TVX_Event::marshal(ACE_OutputCDR& cdr) const
{
    ::marshal(cdr, module_trace);
    ::marshal(cdr, acq_data);
    ::marshal(cdr, detected_vehicles);
    ::marshal(cdr, weighed_vehicles);
    ::marshal(cdr, confs);
    ::marshal(cdr, speed);
    ::marshal(cdr, diag_data);
    ::marshal(cdr, distributions);
    ::marshal(cdr, properties);
    return ::marshal(cdr, stage_trace);
}

// Fields are read in the same order that marshal writes them.
void TVX_Event::demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool& skip_tail)
{
    // Every count, the vehicle lists and maps included, is checked against
    // the container limit; lists are replaced, never appended to.
    ::demarshal(cdr, module_trace, version);
    ::demarshal(cdr, acq_data, version);
    ::demarshal(cdr, detected_vehicles, version);
    ::demarshal(cdr, weighed_vehicles, version);
    ::demarshal(cdr, confs, version);
    ::demarshal(cdr, speed, version);
    if (skip_tail)
        return;
    ::demarshal(cdr, diag_data, version);
    ::demarshal(cdr, distributions, version);
    // A stream below version 5 ends after the distributions, and one below 22 ends after the
    // properties; the fields not read keep what they held.
    if (version < 5)
        return;
    ::demarshal(cdr, properties, version);
    if (version < 22)
        return;
    ::demarshal(cdr, stage_trace, version);
}

TVX_REGISTER_OBJECT(TVX_Event)

bool TVX_Event::vehicles_within_minute_of(const Timestamp& start) const
{
    // An event without any vehicles passes this check.
    return vehicles_past_minute_of(start).empty();
}

std::vector<int64_t> TVX_Event::vehicles_past_minute_of(const Timestamp& start) const
{
    // Both times are rounded to milliseconds before the subtraction. With a start of 12:00:00.000,
    // a vehicle at 12:01:00.000 lies 60000 ms after it and is listed, while one at 12:00:59.999
    // lies 59999 ms after it and is not.
    const int64_t from = start.round_to_msec().msec_key();
    std::vector<int64_t> past;
    for (const auto* list : {&detected_vehicles, &weighed_vehicles})
        for (const TVX_Vehicle& v : *list)
            if (const int64_t after = v.ts.round_to_msec().msec_key() - from; after >= 60000)
                past.push_back(after);
    // The farthest offset comes first, so front() is the largest one.
    std::sort(past.begin(), past.end(), std::greater<>());
    return past;
}
