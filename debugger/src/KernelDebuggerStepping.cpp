// KernelDebuggerStepping.cpp - the commands that run a debug session: the range, the work item's
// and work group's choice, the steps, the continues and the breakpoints.

#include "debugger/KernelDebugger.h"

#include "DebugSession.h"

#include "debugger/OclProgramModel.h"

#include "GuardedCommand.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace Zavik::OpenCL::Tools {

// Runs the commands of a debug session on its program model. Each command first asks m_session for
// the model and, without one, returns the no-session error with its text in m_lastError. setRange,
// the steps and the continues also require complete bindings, since they execute the kernel;
// choosing a work item or group and setting breakpoints do not. setRange comes first in a run,
// because it gives the model its range and starts it. Calls that run or select go through guarded,
// which is given m_lastError.
int KernelDebugger::setRange(int* values) {
    OclProgramModel* model = m_session->model();
    if (model == nullptr)
        return m_session->noSession(m_lastError);
    // The array must hold six ints: the global range in 0 to 2 and the local range in 3 to 5.
    if (values == nullptr || m_session->bindings().incomplete(m_lastError))
        return -1;
    // A local size of zero or less counts as 1 in the product, so 8, 4, 0 makes a group of 32 work
    // items.
    uint64_t groupSize = 1;
    for (int i = 3; i < 6; ++i)
        groupSize *= values[i] > 0 ? static_cast<uint64_t>(values[i]) : 1u;
    // Tested before the model is touched, so a group that is too large leaves the model's earlier
    // range as it was.
    if (groupSize > getMaxWorkGroupSize()) {
        char text[160]; // room for two 20-digit numbers
        std::snprintf(text, sizeof(text),
                      "Work group size (%lu) is greater than what supported by the device (%lu)",
                      static_cast<unsigned long>(groupSize),
                      static_cast<unsigned long>(getMaxWorkGroupSize()));
        m_lastError = text;
        return -1;
    }
    // The first non-zero status ends the chain, so the model runs only after it has accepted both
    // ranges.
    const int code = guarded(m_lastError, [&] {
        int status = model->ndRange().setGlobalRange(values[0], values[1], values[2]);
        if (status == 0)
            status = model->ndRange().setLocalRange(values[3], values[4], values[5]);
        if (status == 0)
            status = model->run();
        return status;
    });
    if (code != 0) {
        std::string text;
        // The model's text replaces m_lastError unless the model answers 0 with an empty text; in
        // that case whatever is already stored there stays.
        if (model->getLastError(text) != 0 || !text.empty())
            m_lastError = text;
    }
    return code;
}

int KernelDebugger::setWorkItem(unsigned int x, unsigned int y, unsigned int z) {
    OclProgramModel* model = m_session->model();
    if (model == nullptr)
        return m_session->noSession(m_lastError);
    return guarded(m_lastError, [&] {
        model->selectWorkItem(static_cast<int>(x), static_cast<int>(y), static_cast<int>(z));
        return 0;
    });
}

int KernelDebugger::setWorkGroup(unsigned int* group, unsigned int* item) {
    OclProgramModel* model = m_session->model();
    if (model == nullptr)
        return m_session->noSession(m_lastError);
    // Both arrays are required. A null one returns -1 without a new text, so m_lastError may still
    // hold that of an earlier command.
    if (group == nullptr || item == nullptr)
        return -1;
    return guarded(m_lastError, [&] {
        model->selectLocalWorkGroup(group, item);
        return 0;
    });
}

// Writes one command per use, so that all six make the same checks in the same order. The second
// argument is pasted in as a member of the model's stepper and must be callable without arguments.
// The command returns 0 once that call returns, whatever the kernel did in the step.
#define KIT_DEBUGGER_STEP(command, modelCall)                                                      \
    int KernelDebugger::command() {                                                                \
        OclProgramModel* model = m_session->model();                                               \
        if (model == nullptr)                                                                      \
            return m_session->noSession(m_lastError);                                              \
        if (m_session->bindings().incomplete(m_lastError))                                         \
            return -1;                                                                             \
        return guarded(m_lastError, [&] {                                                          \
            model->stepper().modelCall();                                                          \
            return 0;                                                                              \
        });                                                                                        \
    }
// The first three step over and the last three continue, each for the work item, the local work
// group and the global one in turn.
KIT_DEBUGGER_STEP(step, workItemStepOver)
KIT_DEBUGGER_STEP(stepGroup, localWorkGroupStepOver)
KIT_DEBUGGER_STEP(stepKernel, globalWorkGroupStepOver)
KIT_DEBUGGER_STEP(continueWorkItem, workItemContinue)
KIT_DEBUGGER_STEP(continueLocal, localWorkGroupContinue)
KIT_DEBUGGER_STEP(continueGlobal, globalWorkGroupContinue)
#undef KIT_DEBUGGER_STEP

bool KernelDebugger::takeArrayFault(std::string& what) {
    // The array fault is kept by the session, not in m_lastError, so it has to be asked for
    // separately after a command.
    return m_session->takeArrayFault(what);
}

int KernelDebugger::setBreakPoint(unsigned int line) {
    OclProgramModel* model = m_session->model();
    if (model == nullptr)
        return m_session->noSession(m_lastError);
    // Goes to the model's kernels directly, without guarded. The 0 returned says only that a
    // session was there, not that the line can be stopped at.
    model->kernels().setBreakPoint(static_cast<int>(line));
    return 0;
}

int KernelDebugger::unsetBreakPoint(unsigned int line) {
    OclProgramModel* model = m_session->model();
    if (model == nullptr)
        return m_session->noSession(m_lastError);
    // Needs a running session just as setting does, and likewise reports nothing about whether the
    // line had a breakpoint.
    model->kernels().unsetBreakPoint(static_cast<int>(line));
    return 0;
}

} // namespace Zavik::OpenCL::Tools
