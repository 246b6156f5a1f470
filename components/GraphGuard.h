#ifndef TVX_COMPONENTS_GRAPH_GUARD_H
#define TVX_COMPONENTS_GRAPH_GUARD_H

// The graph controls never let an exception reach their caller: a failed
// operation is written to the component log as an error under the
// operation's origin and has no further effect.

#include "components/Logger.h"

#include <exception>
#include <string>
#include <utility>

inline void LogGraphFailure(const char* Where, const std::string& Msg)
{
    LogError(Where, Msg, 2, false, "DEFAULT");
}

template <class F>
void LogGuarded(const char* Where, F&& f) noexcept
{
    try {
        std::forward<F>(f)();
    } catch (const std::exception& e) {
        LogGraphFailure(Where, e.what());
    } catch (...) {
        LogGraphFailure(Where, "Unknown exception");
    }
}

// The same for operations with a result: Fallback after a failure.
template <class R, class F>
R LogGuardedValue(const char* Where, R Fallback, F&& f) noexcept
{
    try {
        return std::forward<F>(f)();
    } catch (const std::exception& e) {
        LogGraphFailure(Where, e.what());
    } catch (...) {
        LogGraphFailure(Where, "Unknown exception");
    }
    return Fallback;
}

#endif
