#include "os/os_signals.h"

#include <csignal>
#include <cstdint>

namespace {

// Exception codes of the Windows API, the ones the names are kept for.
constexpr uint32_t kDatatypeMisalignment = 0x80000002u;
constexpr uint32_t kBreakpoint = 0x80000003u;
constexpr uint32_t kSingleStep = 0x80000004u;
constexpr uint32_t kAccessViolation = 0xC0000005u;
constexpr uint32_t kInPageError = 0xC0000006u;
constexpr uint32_t kIllegalInstruction = 0xC000001Du;
constexpr uint32_t kArrayBoundsExceeded = 0xC000008Cu;
constexpr uint32_t kFltDivideByZero = 0xC000008Eu;
constexpr uint32_t kFltInexactResult = 0xC000008Fu;
constexpr uint32_t kFltInvalidOperation = 0xC0000090u;
constexpr uint32_t kFltOverflow = 0xC0000091u;
constexpr uint32_t kFltUnderflow = 0xC0000093u;
constexpr uint32_t kIntDivideByZero = 0xC0000094u;
constexpr uint32_t kIntOverflow = 0xC0000095u;
constexpr uint32_t kPrivInstruction = 0xC0000096u;

uint32_t segv_code(int si_code)
{
    switch (si_code) {
#ifdef SEGV_BNDERR
    case SEGV_BNDERR: // the processor's bounds check failed
        return kArrayBoundsExceeded;
#endif
    default:
        return kAccessViolation;
    }
}

uint32_t bus_code(int si_code)
{
    // Apart from misalignment, a bus error means a page could not be brought
    // in: a mapped file cut short, or a memory fault in hardware.
    return si_code == BUS_ADRALN ? kDatatypeMisalignment : kInPageError;
}

uint32_t ill_code(int si_code)
{
    switch (si_code) {
    case ILL_PRVOPC:
    case ILL_PRVREG:
        return kPrivInstruction;
    default:
        return kIllegalInstruction;
    }
}

uint32_t fpe_code(int si_code)
{
    switch (si_code) {
    case FPE_INTDIV:
        return kIntDivideByZero;
    case FPE_INTOVF:
        return kIntOverflow;
    case FPE_FLTDIV:
        return kFltDivideByZero;
    case FPE_FLTOVF:
        return kFltOverflow;
    case FPE_FLTUND:
        return kFltUnderflow;
    case FPE_FLTRES:
        return kFltInexactResult;
    case FPE_FLTSUB:
        return kArrayBoundsExceeded;
    default:
        // FPE_FLTINV, and a SIGFPE whose cause was not diagnosed or that was
        // sent rather than raised by the processor: still arithmetic.
        return kFltInvalidOperation;
    }
}

uint32_t trap_code(int si_code)
{
    return si_code == TRAP_TRACE ? kSingleStep : kBreakpoint;
}

} // namespace

std::optional<seh_error> os_exception_from_signal(int signo, int si_code)
{
    switch (signo) {
    case SIGSEGV:
        return seh_error(segv_code(si_code));
    case SIGBUS:
        return seh_error(bus_code(si_code));
    case SIGILL:
        return seh_error(ill_code(si_code));
    case SIGFPE:
        return seh_error(fpe_code(si_code));
    case SIGTRAP:
        return seh_error(trap_code(si_code));
    default:
        return std::nullopt;
    }
}
