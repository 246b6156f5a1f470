#ifndef TVX_OS_OS_SIGNALS_H
#define TVX_OS_OS_SIGNALS_H

#include <optional>

#include "utils/error_names.h"

// On Linux an operating-system fault reaches the process as a signal; this
// turns it into the exception code that the rest of the system names and
// reports (seh_error carries the code and whether it is arithmetic).
//
// `signo` and `si_code` are the fields of the siginfo_t a SA_SIGINFO handler
// receives.  Signals that are not faults (SIGINT, SIGTERM, ...) give nothing.
// Installing the handler is the business of the code that owns the thread;
// the library installs none.  Safe to call inside a handler: it neither
// allocates nor locks.
//
// A stack overflow arrives as an ordinary SIGSEGV; telling it apart needs
// the fault address and the thread's stack bounds, which a (signo, si_code)
// pair does not hold, so it is reported as an access violation here.
std::optional<seh_error> os_exception_from_signal(int signo, int si_code);

#endif
