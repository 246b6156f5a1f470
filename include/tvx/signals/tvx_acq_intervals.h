#ifndef TVX_TVX_ACQ_INTERVALS_H
#define TVX_TVX_ACQ_INTERVALS_H

// How the channels of acquired data move their interval sets along the
// sample axis when samples are joined or cut.

#include "utils/intervals.h"

namespace tvx_acq {

// Inserts every interval of `from`, moved up by `by`, into `to`.
template <typename T>
void add_shifted(Intervals<T>& to, const Intervals<T>& from, const T& by)
{
    if (&to == &from) {
        const Intervals<T> copy(from);
        add_shifted(to, copy, by);
        return;
    }
    for (unsigned k = 0; k < from.size(); ++k) {
        Intrvl<T> i = from[k];
        i += by;
        to.insert(i);
    }
}

// The parts of `set` inside the window w, moved down by w.l() and merged.
inline Intervals<unsigned int> clip_to(const Intervals<unsigned int>& set,
                                       const Intrvl<unsigned int>& w)
{
    Intervals<unsigned int> out;
    for (unsigned k = 0; k < set.size(); ++k) {
        // An interval outside w collapses onto an end of w and the merge
        // below drops it.
        Intrvl<unsigned int> i = Intrvl<unsigned int>::intersection(set[k], w);
        i -= w.l();
        out.insert(i);
    }
    out.merge();
    return out;
}

}  // namespace tvx_acq

#endif
