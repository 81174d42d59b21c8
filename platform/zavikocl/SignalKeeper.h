// SignalKeeper.h - the application's signal handling, kept across the runtime's set-up.
//
// While it sets its devices up, the runtime has the LLVM it carries register handlers for every
// fatal and interrupting signal of the process, and that LLVM replaces the calling thread's
// alternate signal stack by one it allocates when the thread's own is smaller than it wants. The
// thread is the application's (whichever first used the platform), and so are the handlers: a
// sanitizer unmaps the stack it gave the thread when the thread ends and aborts on a stack it did
// not map, a fuzzer's crash handler no longer runs, and a signal the application meant to end it
// is caught instead. Only the runtime's own handler of integer division faults is left in place:
// it lets a kernel divide by zero without ending the process.
#pragma once

#include <signal.h>

namespace Zavik::OpenCL::Driver {

class SignalKeeper {
public:
    // Notes the calling thread's alternate stack and the process's handlers. `setAction` is the
    // sigaction() of the runtime's C library, whose changes it undoes (one that a sanitizer does
    // not filter); null keeps nothing.
    using SetAction = int (*)(int, const struct sigaction*, struct sigaction*);
    explicit SignalKeeper(SetAction setAction);
    // Puts back, on the same thread, every handler and the alternate stack that changed since.
    ~SignalKeeper();
    SignalKeeper(const SignalKeeper&) = delete;
    SignalKeeper& operator=(const SignalKeeper&) = delete;

private:
    SetAction m_setAction;
    struct sigaction m_actions[NSIG] = {};
    bool m_known[NSIG] = {};
    stack_t m_stack{};
    bool m_stackKnown = false;
};

} // namespace Zavik::OpenCL::Driver
