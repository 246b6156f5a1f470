/*
 * Checks how os_exception_from_signal turns a signal number and si_code into an exception value. A
 * table of fault signals gives the code, arithmetic flag and name each must map to, and the
 * ordinary signals listed must map to nothing. Real faults are also provoked, so the si_code the
 * kernel delivers is mapped as well. Each real fault goes through fault_of, which installs
 * on_fault for one signal and runs the provoking lambda under sigsetjmp. It then restores the
 * previous action and maps what on_fault left in fault_signo and fault_code.
 */
#include <gtest/gtest.h>

#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include <sys/mman.h>

#include "os/os_signals.h"
#include "utils/error_names.h"

namespace os_signals_test {

namespace {

// One row of the table: the signal and si_code passed in, then the code, arithmetic flag and name
// suffix expected back.
struct SignalCase {
    int signo;
    int si_code;
    uint32_t code;
    bool arithmetic;
    const char* name;
};

TEST(OsExceptionFromSignal, FaultSignalsMapToExceptionCodes)
{
    // The rows fix these rules: a SIGSEGV with any listed si_code, SI_USER included, is
    // ACCESS_VIOLATION; FPE_FLTSUB is the one SIGFPE row whose result is not arithmetic; and a
    // SIGFPE sent by SI_USER counts as FLT_INVALID_OPERATION.
    const SignalCase cases[] = {
        {SIGSEGV, SEGV_MAPERR, 0xC0000005u, false, "ACCESS_VIOLATION"},
        {SIGSEGV, SEGV_ACCERR, 0xC0000005u, false, "ACCESS_VIOLATION"},
        {SIGSEGV, SI_USER, 0xC0000005u, false, "ACCESS_VIOLATION"},
#ifdef SEGV_BNDERR
        {SIGSEGV, SEGV_BNDERR, 0xC000008Cu, false, "ARRAY_BOUNDS_EXCEEDED"},
#endif
        {SIGBUS, BUS_ADRALN, 0x80000002u, false, "DATATYPE_MISALIGNMENT"},
        {SIGBUS, BUS_ADRERR, 0xC0000006u, false, "IN_PAGE_ERROR"},
        {SIGBUS, BUS_OBJERR, 0xC0000006u, false, "IN_PAGE_ERROR"},
        {SIGILL, ILL_ILLOPC, 0xC000001Du, false, "ILLEGAL_INSTRUCTION"},
        {SIGILL, ILL_ILLOPN, 0xC000001Du, false, "ILLEGAL_INSTRUCTION"},
        {SIGILL, ILL_BADSTK, 0xC000001Du, false, "ILLEGAL_INSTRUCTION"},
        {SIGILL, ILL_PRVOPC, 0xC0000096u, false, "PRIV_INSTRUCTION"},
        {SIGILL, ILL_PRVREG, 0xC0000096u, false, "PRIV_INSTRUCTION"},
        {SIGFPE, FPE_INTDIV, 0xC0000094u, true, "INT_DIVIDE_BY_ZERO"},
        {SIGFPE, FPE_INTOVF, 0xC0000095u, true, "INT_OVERFLOW"},
        {SIGFPE, FPE_FLTDIV, 0xC000008Eu, true, "FLT_DIVIDE_BY_ZERO"},
        {SIGFPE, FPE_FLTOVF, 0xC0000091u, true, "FLT_OVERFLOW"},
        {SIGFPE, FPE_FLTUND, 0xC0000093u, true, "FLT_UNDERFLOW"},
        {SIGFPE, FPE_FLTRES, 0xC000008Fu, true, "FLT_INEXACT_RESULT"},
        {SIGFPE, FPE_FLTINV, 0xC0000090u, true, "FLT_INVALID_OPERATION"},
        {SIGFPE, FPE_FLTSUB, 0xC000008Cu, false, "ARRAY_BOUNDS_EXCEEDED"},
        {SIGFPE, SI_USER, 0xC0000090u, true, "FLT_INVALID_OPERATION"},
        {SIGTRAP, TRAP_BRKPT, 0x80000003u, false, "BREAKPOINT"},
        {SIGTRAP, TRAP_TRACE, 0x80000004u, false, "SINGLE_STEP"},
    };
    // ASSERT_TRUE ends the test at the first row that maps to nothing, since dereferencing e would
    // then be invalid.
    for (const SignalCase& c : cases) {
        const auto e = os_exception_from_signal(c.signo, c.si_code);
        ASSERT_TRUE(e.has_value()) << c.signo << "/" << c.si_code;
        EXPECT_EQ(e->code(), c.code) << c.signo << "/" << c.si_code;
        EXPECT_EQ(e->arithmetic, c.arithmetic) << c.signo << "/" << c.si_code;
        // The name of a code is the fixed prefix followed by the row's name.
        EXPECT_EQ(os_exception_name(e->code()), std::string("OS exception occured: ") + c.name)
            << c.signo << "/" << c.si_code;
    }
}

TEST(OsExceptionFromSignal, OtherSignalsAreNoFaults)
{
    // Passing SI_USER with every signal leaves the signal number alone to decide, and signal 0
    // must give an empty value too.
    for (int signo : {0, SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGABRT, SIGALRM, SIGUSR1, SIGCHLD,
                      SIGKILL, SIGSYS})
        EXPECT_FALSE(os_exception_from_signal(signo, SI_USER).has_value()) << signo;
}

// Real faults, caught by a handler this test installs for a moment, so the
// si_code values the kernel actually delivers are the ones mapped above.
sigjmp_buf fault_jump;
// These are volatile so that reads after the siglongjmp see what the handler stored.
volatile sig_atomic_t fault_signo = 0;
volatile sig_atomic_t fault_code = 0;

// It jumps back into fault_of instead of returning, because a return would rerun the faulting
// instruction and fault again.
void on_fault(int signo, siginfo_t* info, void*)
{
    fault_signo = signo;
    fault_code = info->si_code;
    siglongjmp(fault_jump, 1);
}

template <typename Fn>
std::optional<seh_error> fault_of(int signo, Fn provoke)
{
    struct sigaction action = {}, previous = {};
    action.sa_sigaction = on_fault;
    // SA_SIGINFO makes the kernel pass the siginfo_t that carries si_code, and SA_NODEFER keeps
    // the signal unblocked while the handler runs.
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(signo, &action, &previous);
    // This is reset before provoking, so a 0 afterwards means no signal arrived; 0 is never a real
    // signal number.
    fault_signo = 0;
    // sigsetjmp returns 0 on the direct call, so provoke runs; after on_fault's siglongjmp it
    // returns 1, and provoke is not resumed.
    if (sigsetjmp(fault_jump, 1) == 0)
        provoke();
    // The previous action is restored before anything is checked, so later signals in the test
    // process are handled as before.
    sigaction(signo, &previous, nullptr);
    if (fault_signo == 0)
        return std::nullopt;
    return os_exception_from_signal(fault_signo, fault_code);
}

TEST(OsExceptionFromSignal, RealAccessViolation)
{
    const long page = sysconf(_SC_PAGESIZE);
    // On a PROT_NONE page, any read raises SIGSEGV.
    void* p = mmap(nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    const auto e = fault_of(SIGSEGV, [p] { (void)*static_cast<volatile char*>(p); });
    munmap(p, page);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->code(), 0xC0000005u);
    EXPECT_FALSE(e->arithmetic);
}

TEST(OsExceptionFromSignal, RealReadBeyondAMappedFile)
{
    const long page = sysconf(_SC_PAGESIZE);
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    // The file is one byte long but two pages are mapped, so with a 4096-byte page p[4096] is the
    // first byte of the second page, wholly past the file's end, and reading it raises SIGBUS.
    ASSERT_EQ(ftruncate(fileno(f), 1), 0);
    void* p = mmap(nullptr, 2 * page, PROT_READ, MAP_SHARED, fileno(f), 0);
    ASSERT_NE(p, MAP_FAILED);
    const auto e =
        fault_of(SIGBUS, [p, page] { (void)static_cast<volatile char*>(p)[page]; });
    munmap(p, 2 * page);
    fclose(f);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->code(), 0xC0000006u);
}

#if defined(__x86_64__) || defined(__i386__)
// The sanitizer would stop the division before the processor traps.
volatile int zero = 0;

// noinline and the volatile divisor stop the compiler from folding the division away, so the
// processor really divides and traps.
__attribute__((no_sanitize("undefined"), noinline)) int divide(int a)
{
    return a / zero;
}

TEST(OsExceptionFromSignal, RealIntegerDivisionByZero)
{
    const auto e = fault_of(SIGFPE, [] { (void)divide(1); });
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->code(), 0xC0000094u);
    EXPECT_TRUE(e->arithmetic);
}

TEST(OsExceptionFromSignal, RealIllegalInstruction)
{
    // ud2 is an instruction that always raises an invalid-opcode fault.
    const auto e = fault_of(SIGILL, [] { __asm__ volatile("ud2"); });
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->code(), 0xC000001Du);
    EXPECT_FALSE(e->arithmetic);
}
#endif

} // namespace

}  // namespace os_signals_test
