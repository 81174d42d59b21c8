// KernelDebuggerStepping.cpp - the commands that run a debug session: the range, the work item's
// and work group's choice, the steps, the continues and the breakpoints.

#include "debugger/KernelDebugger.h"

#include "debugger/OclProgramModel.h"

#include "GuardedCommand.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace Zavik::OpenCL::Tools {

int KernelDebugger::setRange(int* values) {
    if (m_programModel == nullptr)
        return noSession();
    if (values == nullptr || bindingIncomplete())
        return -1;
    uint64_t groupSize = 1;
    for (int i = 3; i < 6; ++i)
        groupSize *= values[i] > 0 ? static_cast<uint64_t>(values[i]) : 1u;
    if (groupSize > m_maxWorkGroupSize) {
        char text[160]; // room for two 20-digit numbers
        std::snprintf(text, sizeof(text),
                      "Work group size (%lu) is greater than what supported by the device (%lu)",
                      static_cast<unsigned long>(groupSize),
                      static_cast<unsigned long>(m_maxWorkGroupSize));
        m_lastError = text;
        return -1;
    }
    OclProgramModel& model = *m_programModel;
    const int code = guarded(m_lastError, [&] {
        int status = model.setGlobalRange(values[0], values[1], values[2]);
        if (status == 0)
            status = model.setLocalRange(values[3], values[4], values[5]);
        if (status == 0)
            status = model.run();
        return status;
    });
    if (code != 0) {
        std::string text;
        if (model.getLastError(text) != 0 || !text.empty())
            m_lastError = text;
    }
    return code;
}

int KernelDebugger::setWorkItem(unsigned int x, unsigned int y, unsigned int z) {
    if (m_programModel == nullptr)
        return noSession();
    return guarded(m_lastError, [&] {
        m_programModel->selectWorkItem(static_cast<int>(x), static_cast<int>(y),
                                       static_cast<int>(z));
        return 0;
    });
}

int KernelDebugger::setWorkGroup(unsigned int* group, unsigned int* item) {
    if (m_programModel == nullptr)
        return noSession();
    if (group == nullptr || item == nullptr)
        return -1;
    return guarded(m_lastError, [&] {
        m_programModel->selectLocalWorkGroup(group, item);
        return 0;
    });
}

#define KIT_DEBUGGER_STEP(command, modelCall)                                                      \
    int KernelDebugger::command() {                                                                \
        if (m_programModel == nullptr)                                                             \
            return noSession();                                                                    \
        if (bindingIncomplete())                                                                   \
            return -1;                                                                             \
        return guarded(m_lastError, [&] {                                                          \
            m_programModel->modelCall();                                                           \
            return 0;                                                                              \
        });                                                                                        \
    }
KIT_DEBUGGER_STEP(step, workItemStepOver)
KIT_DEBUGGER_STEP(stepGroup, localWorkGroupStepOver)
KIT_DEBUGGER_STEP(stepKernel, globalWorkGroupStepOver)
KIT_DEBUGGER_STEP(continueWorkItem, workItemContinue)
KIT_DEBUGGER_STEP(continueLocal, localWorkGroupContinue)
KIT_DEBUGGER_STEP(continueGlobal, globalWorkGroupContinue)
#undef KIT_DEBUGGER_STEP

bool KernelDebugger::takeArrayFault(std::string& what) {
    const int fault = m_programModel != nullptr ? m_programModel->takeArrayFault() : 0;
    if (fault <= 0)
        return false;
    const auto site = static_cast<size_t>((fault - 1) / 2);
    const bool pastEnd = (fault - 1) % 2 == 1;
    if (site >= m_arraySites.size()) {
        what = "indexed a private array outside the array";
        return true;
    }
    const ArrayAccessSite& access = m_arraySites[site];
    what = std::string(access.write ? "wrote " : "read ") +
           (pastEnd ? "past the end of" : "before the start of") + " private array " +
           access.array + " (" + std::to_string(access.elements) + " elements) at line " +
           std::to_string(access.line);
    return true;
}

int KernelDebugger::setBreakPoint(unsigned int line) {
    if (m_programModel == nullptr)
        return noSession();
    m_programModel->setBreakPoint(static_cast<int>(line));
    return 0;
}

int KernelDebugger::unsetBreakPoint(unsigned int line) {
    if (m_programModel == nullptr)
        return noSession();
    m_programModel->unsetBreakPoint(static_cast<int>(line));
    return 0;
}

} // namespace Zavik::OpenCL::Tools
