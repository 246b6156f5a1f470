#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include <pthread.h>

#include "os/os_fault_guard.h"
#include "support/faults.h"
#include "utils/error_names.h"

namespace os_fault_guard_test {

namespace {

constexpr uint32_t access_violation = 0xC0000005u;
constexpr uint32_t int_divide_by_zero = 0xC0000094u;

// The exception code `body` raises inside a guard, or 0 when it raises
// none.
uint32_t code_of(const std::function<void()>& body)
{
    try {
        run_translating_os_faults(body);
    } catch (const seh_error& e) {
        return e.code();
    }
    return 0;
}

// The processor's own division fault, not the sanitizer's report of it.
__attribute__((no_sanitize("integer-divide-by-zero"))) int divide(int a, int b)
{
    volatile int dividend = a, divisor = b;
    return dividend / divisor;
}

// Deep enough to overflow any thread stack.
__attribute__((noinline)) int recurse(int depth)
{
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (depth < 0)
        return 0;  // never: the stack ends first
    return recurse(depth + 1) + frame[0];
}

}  // namespace

TEST(OsFaultGuard, ProcessorFaultsBecomeSehErrorsWithTheirCodes)
{
    EXPECT_EQ(code_of(write_to_protected_page), access_violation);
    volatile int sink = 0;
    EXPECT_EQ(code_of([&] { sink = divide(1, 0); }), int_divide_by_zero);
    EXPECT_EQ(sink, 0);
    try {
        run_translating_os_faults([&] { sink = divide(7, 0); });
        FAIL() << "no seh_error";
    } catch (const seh_error& e) {
        EXPECT_TRUE(e.arithmetic);
        EXPECT_EQ(os_exception_name(e.code()), "OS exception occured: INT_DIVIDE_BY_ZERO");
    }
}

TEST(OsFaultGuard, RaisedFaultSignalsAreTranslatedToo)
{
    struct Case {
        int signo;
        uint32_t code;
    };
    // Sent signals carry no processor detail: the general code of each kind.
    const Case cases[] = {
        {SIGSEGV, 0xC0000005u},
        {SIGBUS, 0xC0000006u},
        {SIGILL, 0xC000001Du},
        {SIGFPE, 0xC0000090u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(code_of([&] { ::raise(c.signo); }), c.code) << c.signo;
}

TEST(OsFaultGuard, OrdinaryExceptionsAndResultsPassThrough)
{
    int ran = 0;
    run_translating_os_faults([&] { ++ran; });
    EXPECT_EQ(ran, 1);
    EXPECT_THROW(run_translating_os_faults([] { throw std::out_of_range("x"); }),
                 std::out_of_range);
    // The guard that let the exception through is gone; the next still works.
    EXPECT_EQ(code_of(write_to_protected_page), access_violation);
}

TEST(OsFaultGuard, TheInnermostGuardCatchesAndTheOuterStaysArmed)
{
    uint32_t inner = 0;
    const uint32_t outer = code_of([&] {
        inner = code_of(write_to_protected_page);
        ::raise(SIGFPE);
    });
    EXPECT_EQ(inner, access_violation);
    EXPECT_EQ(outer, 0xC0000090u);
}

TEST(OsFaultGuard, GuardsAreThreadLocal)
{
    uint32_t in_thread = 0;
    uint32_t here = code_of([&] {
        std::thread t([&] { in_thread = code_of(write_to_protected_page); });
        t.join();
    });
    EXPECT_EQ(in_thread, access_violation);
    EXPECT_EQ(here, 0u);
}

TEST(OsFaultGuard, AStackOverflowIsTranslated)
{
    uint32_t code = 0;
    std::thread t([&] { code = code_of([] { recurse(0); }); });
    t.join();
    EXPECT_EQ(code, access_violation);
}

// Where every signal is blocked, as in an ACE log callback, a fault reaches
// the guard only through Os_Faults_Unblocked; the mask comes back either way.
TEST(OsFaultGuard, UnblockedFaultSignalsAreTranslatedWhereEverySignalIsBlocked)
{
    auto blocked = [](int signo) {
        sigset_t mask;
        pthread_sigmask(SIG_SETMASK, nullptr, &mask);
        return sigismember(&mask, signo) == 1;
    };
    sigset_t all, entry;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, nullptr, &entry);
    ASSERT_FALSE(blocked(SIGSEGV));

    EXPECT_EQ(code_of([&] {
                  pthread_sigmask(SIG_BLOCK, &all, nullptr);
                  const Os_Faults_Unblocked unblocked;
                  write_to_protected_page();
              }),
              access_violation);
    EXPECT_FALSE(blocked(SIGSEGV));
    EXPECT_FALSE(blocked(SIGUSR1));

    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    {
        const Os_Faults_Unblocked unblocked;
        for (int signo : {SIGSEGV, SIGBUS, SIGILL, SIGFPE})
            EXPECT_FALSE(blocked(signo)) << signo;
        EXPECT_TRUE(blocked(SIGUSR1));
    }
    EXPECT_TRUE(blocked(SIGSEGV));
    pthread_sigmask(SIG_SETMASK, &entry, nullptr);
}

TEST(OsFaultGuardDeathTest, AFaultOutsideAnyGuardStillEndsTheProcess)
{
    run_translating_os_faults([] {});  // the handler is installed
    EXPECT_DEATH(write_to_protected_page(), "");
}

}  // namespace os_fault_guard_test
