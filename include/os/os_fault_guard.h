#ifndef TVX_OS_OS_FAULT_GUARD_H
#define TVX_OS_OS_FAULT_GUARD_H

#include <csignal>
#include <functional>

// Runs `body` on the calling thread so that an operating-system fault raised
// by this thread inside it (SIGSEGV, SIGBUS, SIGILL, SIGFPE) leaves it as a
// thrown seh_error carrying the exception code (os/os_signals.h).
// Anything `body` throws passes through unchanged.  Guards nest.
//
// The translation abandons the faulting code where it stood: no destructor
// between the fault and the guard runs, and locks or heap state it held stay
// as they were.  It is meant for code that reports the fault and then ends
// the process, not for carrying on.
//
// The first call installs one process-wide handler for the four signals; a
// fault on a thread outside any guard goes on to the handler that was there
// before (the default action, or a sanitizer's report).  A thread without an
// alternate signal stack gets one for the guard's duration, so that a stack
// overflow is translated as well.
void run_translating_os_faults(const std::function<void()>& body);

// Unblocks SIGSEGV, SIGBUS, SIGILL and SIGFPE on the calling thread for its
// lifetime.  A fault while its signal is blocked kills the process at once,
// and ACE runs log callbacks with every signal blocked: code there needs this
// for a guard around it to see a fault.  A translated fault leaves the mask
// as the guard found it.
class Os_Faults_Unblocked {
public:
    Os_Faults_Unblocked();
    ~Os_Faults_Unblocked();
    Os_Faults_Unblocked(const Os_Faults_Unblocked&) = delete;
    Os_Faults_Unblocked& operator=(const Os_Faults_Unblocked&) = delete;

private:
    sigset_t previous_;
};

#endif
