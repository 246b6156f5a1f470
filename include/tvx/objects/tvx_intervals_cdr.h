#ifndef TVX_TVX_OBJECTS_TVX_INTERVALS_CDR_H
#define TVX_TVX_OBJECTS_TVX_INTERVALS_CDR_H

// The CDR form of intervals and interval sets, kept beside the marshalling
// they use so that the utilities below it need no CDR.

#include <vector>

#include "tvx/objects/tvx_marshal_demarshal.h"
#include "utils/intervals.h"

// An interval: l then r, taken as they come (no normalising).
template <typename T>
bool marshal(ACE_OutputCDR& cdr, const Intrvl<T>& i)
{
    ::marshal(cdr, i.l());
    return ::marshal(cdr, i.r());
}

template <typename T>
bool demarshal(ACE_InputCDR& cdr, Intrvl<T>& i, const unsigned& = 50)
{
    T l{};
    T r{};
    ::demarshal(cdr, l);
    const bool ok = ::demarshal(cdr, r);
    i = Intrvl<T>::raw(l, r);
    return ok;
}

// A set: the count, then each interval; read back as it comes, with no merge
// pass.  The count is checked against the container limit.
template <typename T>
bool marshal(ACE_OutputCDR& cdr, const Intervals<T>& set)
{
    return ::marshal(cdr, set.items());
}

template <typename T>
bool demarshal(ACE_InputCDR& cdr, Intervals<T>& set, const unsigned& = 50)
{
    std::vector<Intrvl<T> > raw;
    const bool ok = ::demarshal(cdr, raw);
    set.adopt(std::move(raw));
    return ok;
}

#endif
