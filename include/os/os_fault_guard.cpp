#include "os/os_fault_guard.h"

#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "os/os_signals.h"
#include "utils/error_names.h"

namespace {

constexpr int fault_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};

// Room for the handler and, when it passes a fault on, for a sanitizer's
// report.
constexpr std::size_t alt_stack_size = 128 * 1024;

// One active guard on a thread; guards of one thread form a chain.
struct Fault_Frame {
    sigjmp_buf env;
    volatile uint32_t code = 0;
    Fault_Frame* outer = nullptr;
};

// Trivially initialised, so reading it inside the handler allocates nothing.
thread_local Fault_Frame* current_frame = nullptr;

struct sigaction previous[NSIG];
std::once_flag installed;

void pass_on(int signo, siginfo_t* info, void* context)
{
    const struct sigaction& old = previous[signo];
    if (old.sa_flags & SA_SIGINFO) {
        if (old.sa_sigaction)
            old.sa_sigaction(signo, info, context);
        return;
    }
    const bool sent = info->si_code <= 0;  // by kill() or raise(), not by the processor
    if (old.sa_handler == SIG_IGN && sent)
        return;
    if (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN) {
        old.sa_handler(signo);
        return;
    }
    // The default action: restored, it takes effect when the faulting
    // instruction runs again on return, or when the re-sent signal is
    // unblocked.  A processor fault cannot be ignored.
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(signo, &dfl, nullptr);
    if (sent)
        raise(signo);
}

void on_fault(int signo, siginfo_t* info, void* context)
{
    Fault_Frame* frame = current_frame;
    if (frame) {
        const auto error = os_exception_from_signal(signo, info->si_code);
        frame->code = error ? error->code() : 0;
        siglongjmp(frame->env, 1);
    }
    const int saved_errno = errno;
    pass_on(signo, info, context);
    errno = saved_errno;
}

void install_handler()
{
    for (int signo : fault_signals) {
        struct sigaction action = {};
        action.sa_sigaction = on_fault;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        sigaction(signo, &action, &previous[signo]);
    }
}

// Gives the thread an alternate signal stack while it has none.
class Alt_Stack_Scope {
public:
    Alt_Stack_Scope()
    {
        stack_t current = {};
        if (sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE))
            return;
        memory_.reset(new char[alt_stack_size]);
        stack_t mine = {};
        mine.ss_sp = memory_.get();
        mine.ss_size = alt_stack_size;
        if (sigaltstack(&mine, nullptr) != 0)
            memory_.reset();
    }
    ~Alt_Stack_Scope()
    {
        if (!memory_)
            return;
        stack_t off = {};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
    }
    Alt_Stack_Scope(const Alt_Stack_Scope&) = delete;
    Alt_Stack_Scope& operator=(const Alt_Stack_Scope&) = delete;

private:
    std::unique_ptr<char[]> memory_;
};

}  // namespace

void run_translating_os_faults(const std::function<void()>& body)
{
    std::call_once(installed, install_handler);
    Alt_Stack_Scope alt_stack;
    Fault_Frame frame;
    frame.outer = current_frame;
    if (sigsetjmp(frame.env, 1) != 0) {
        // Back from the handler, with the signal mask as it was here.
        current_frame = frame.outer;
        const uint32_t code = frame.code;
        throw seh_error(code);
    }
    current_frame = &frame;
    try {
        body();
    } catch (...) {
        current_frame = frame.outer;
        throw;
    }
    current_frame = frame.outer;
}

Os_Faults_Unblocked::Os_Faults_Unblocked()
{
    sigset_t faults;
    sigemptyset(&faults);
    for (int signo : fault_signals)
        sigaddset(&faults, signo);
    pthread_sigmask(SIG_UNBLOCK, &faults, &previous_);
}

Os_Faults_Unblocked::~Os_Faults_Unblocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
