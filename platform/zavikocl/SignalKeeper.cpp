// SignalKeeper.cpp - the application's signal handling, kept across the runtime's set-up.
#include "SignalKeeper.h"

namespace Zavik::OpenCL::Driver {

namespace {

// Takes a snapshot of signal handlers and the alternate stack on construction and compares it with
// the current state on destruction. Only what differs is written back, SIGFPE excepted. Signal
// masks are not compared.
bool sameAction(const struct sigaction& a, const struct sigaction& b) {
    return a.sa_sigaction == b.sa_sigaction && a.sa_flags == b.sa_flags;
}

// Two disabled stacks count as equal whatever their pointers and sizes hold.
bool sameStack(const stack_t& a, const stack_t& b) {
    const bool aOff = (a.ss_flags & SS_DISABLE) != 0;
    const bool bOff = (b.ss_flags & SS_DISABLE) != 0;
    return aOff == bOff && (aOff || (a.ss_sp == b.ss_sp && a.ss_size == b.ss_size));
}

} // namespace

SignalKeeper::SignalKeeper(SetAction setAction) : m_setAction(setAction) {
    if (!m_setAction) {
        return;
    }
    for (int signal = 1; signal < NSIG; ++signal) {
        // A null new action only queries. Signals whose query fails stay unknown, and the
        // destructor leaves them alone.
        m_known[signal] = m_setAction(signal, nullptr, &m_actions[signal]) == 0;
    }
    m_stackKnown = sigaltstack(nullptr, &m_stack) == 0;
}

SignalKeeper::~SignalKeeper() {
    if (!m_setAction) {
        return;
    }
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction now {};
        if (signal != SIGFPE && m_known[signal] && m_setAction(signal, nullptr, &now) == 0 &&
            !sameAction(now, m_actions[signal])) {
            m_setAction(signal, &m_actions[signal], nullptr);
        }
    }
    // The stack the runtime's LLVM allocated stays allocated (it keeps the pointer), unused.
    stack_t now{};
    if (m_stackKnown && sigaltstack(nullptr, &now) == 0 && !sameStack(now, m_stack)) {
        stack_t previous = m_stack;
        // The reported flags can include SS_ONSTACK, which describes a state and is no setting to
        // pass back.
        previous.ss_flags &= SS_DISABLE;
        sigaltstack(&previous, nullptr);
    }
}

} // namespace Zavik::OpenCL::Driver
