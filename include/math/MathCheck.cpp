/*
 * Builds the exception texts for the checked math functions and throws them. raise is entered only
 * after a call has failed and sorts that failure into an Error kind.
 */
#include "math/MathCheck.h"

#include <cfenv>
#include <stdexcept>

namespace mathcheck {

std::string error_text(Error kind, const char* function)
{
    const char* suffix = ": unknown error";
    switch (kind) {
    case Error::domain: suffix = ": Argument domain error"; break;
    case Error::singularity: suffix = ": Argument singularity"; break;
    case Error::overflow: suffix = ": Argument overflow"; break;
    case Error::underflow: suffix = ": Underflow range error"; break;
    case Error::total_loss: suffix = ": loss of significance"; break;
    case Error::stack_fault: suffix = ": FPU stack fault"; break;
    case Error::partial_loss:
    case Error::other: break;
    }
    // With no function name the suffix stands alone, keeping its leading ": "; partial_loss and
    // other fall back to ": unknown error".
    return function ? std::string(function) + suffix : std::string(suffix);
}

void throw_error(Error kind, const char* function)
{
    throw std::runtime_error(error_text(kind, function));
}

namespace detail {

void raise(int err, const char* function, long double (*again)(const void*), const void* args)
{
    if (err == EDOM)
        throw_error(Error::domain, function);
    // Any errno other than EDOM or ERANGE throws as other.
    if (err != ERANGE)
        throw_error(Error::other, function);

    // errno says only "range": the flags of a clean second run tell which.
    fexcept_t flags;
    // The caller's flags are saved and restored around the second run, so this check leaves the
    // floating-point environment as it found it.
    fegetexceptflag(&flags, FE_ALL_EXCEPT);
    feclearexcept(FE_ALL_EXCEPT);
    const long double value = again(args);
    const int raised = fetestexcept(FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW);
    fesetexceptflag(&flags, FE_ALL_EXCEPT);

    if (raised & FE_DIVBYZERO)
        throw_error(Error::singularity, function);
    if (raised & FE_OVERFLOW)
        throw_error(Error::overflow, function);
    if (raised & FE_UNDERFLOW)
        throw_error(Error::underflow, function);
    // Used when the rerun raised no flag: an infinite result counts as overflow, and a magnitude
    // below 1 as underflow.
    if (std::isinf(value))
        throw_error(Error::overflow, function);
    if (std::fabs(value) < 1.0L)
        throw_error(Error::underflow, function);
    throw_error(Error::other, function);
}

}  // namespace detail
}  // namespace mathcheck
