// DebuggerHandlers.cpp - the calls that drive the embedded kernel debugger.
#include "server/Server.h"

#include "CallWatch.h"

#include "debugger/OclProgramModel.h"
#include "engine/GuardedMemory.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace Zavik::OpenCL::Tools {

namespace {

// Reads up to `count` numbers separated by ":" the way the texts "%d:%d:..." or "%u:%u:..." are
// scanned: the first thing that is not a number or the separator ends the parse, and the numbers
// that were not read stay 0. Values beyond the target's range are clamped.
template <typename T> std::vector<T> scanNumbers(const std::string& text, std::size_t count) {
    std::vector<T> values(count, 0);
    const char* cursor = text.c_str();
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) {
            if (*cursor != ':') {
                break;
            }
            ++cursor;
        }
        char* end = nullptr;
        errno = 0;
        if constexpr (std::is_signed_v<T>) {
            const long long value = std::strtoll(cursor, &end, 10);
            if (end == cursor) {
                break;
            }
            values[i] = static_cast<T>(value < INT_MIN   ? INT_MIN
                                       : value > INT_MAX ? INT_MAX
                                                         : value);
        } else {
            const unsigned long long value = std::strtoull(cursor, &end, 10);
            if (end == cursor) {
                break;
            }
            values[i] = static_cast<T>(value > UINT_MAX ? UINT_MAX : value);
        }
        cursor = end;
    }
    return values;
}

} // namespace

void server::answerDebuggerResult(int result) {
    if (result == 0) {
        SendString("");
        return;
    }
    std::string reason;
    m_debugger.getLastError(reason);
    SendErrorMessage(reason);
}

void server::answerStep(int result) {
    // A step's reply is empty; a session with a refused binding cannot run, and says so.
    if (result != 0 && !m_debugger.bindingComplete()) {
        answerDebuggerResult(result);
        return;
    }
    SendString("");
}

void server::startDebugSession() {
    m_debuggerActive = true;
    int result = 0;
    {
        // As for a build of the program: the session's split and builds cannot be stopped.
        const CallWatch watch(*this, "a debug session start", true);
        struct BuildHooks {
            KernelDebugger& debugger;
            ~BuildHooks() { debugger.setBuildHooks(nullptr, nullptr); }
        } hooks{m_debugger};
        m_debugger.setBuildHooks([this] { buildWaitStarts(); }, [this] { buildWaitEnds(); });
        result = m_debugger.startDebugSession();
    }
    answerDebuggerResult(result);
}

void server::endDebugSession() {
    m_debugger.endDebugSession();
    m_debuggerActive = false;
    SendString("");
}

void server::setRange() {
    std::vector<int> range = scanNumbers<int>(argText(0), 6);
    answerDebuggerResult(m_debugger.setRange(range.data()));
}

void server::getVarNames() {
    std::string text;
    m_debugger.getVarName(text);
    SendString(text);
}

void server::getVarValues() {
    std::string text;
    m_debugger.getVarValues(text);
    SendString(text);
}

void server::getLineNums() {
    std::string text;
    m_debugger.getLineStatStr(text);
    SendString(text);
}

void server::setBreakPoint() {
    m_debugger.setBreakPoint(static_cast<unsigned>(argInt32(0)));
    SendString("");
}

void server::unsetBreakPoint() {
    m_debugger.unsetBreakPoint(static_cast<unsigned>(argInt32(0)));
    SendString("");
}

void server::getCurrLine() {
    int itemLine = 0;
    int groupLine = 0;
    m_debugger.getCurrLine(itemLine, groupLine);
    SendString(std::to_string(itemLine) + ":" + std::to_string(groupLine));
}

void server::setWorkItem() {
    const std::vector<int> item = scanNumbers<int>(argText(0), 3);
    m_debugger.setWorkItem(static_cast<unsigned>(item[0]), static_cast<unsigned>(item[1]),
                           static_cast<unsigned>(item[2]));
    SendString("");
}

void server::setWorkGroup() {
    std::vector<unsigned> values = scanNumbers<unsigned>(argText(0), 6);
    m_debugger.setWorkGroup(values.data(), values.data() + 3);
    SendString("");
}

void server::getWorkItemIdx() {
    std::string text;
    m_debugger.getWorkItemIdx(text);
    SendString(text);
}

void server::getWorkGroupIdx() {
    std::string text;
    m_debugger.getWorkGroupIdx(text);
    SendString(text);
}

void server::runDebugStep(const char* name, int (KernelDebugger::*command)()) {
    int result = 0;
    const std::string where = std::string("debug step ") + name;
    bool launched = false;
    try {
        const CallWatch watch(*this, where);
        // Each launch is a wait for the kernel, and between two launches the step stops when it
        // is asked to, as an analysis run does.
        struct LaunchHooks {
            OclProgramModel* model;
            ~LaunchHooks() {
                if (model != nullptr) {
                    model->setLaunchHooks(nullptr, nullptr);
                }
            }
        } hooks{m_debugger.getProgramModel()};
        if (hooks.model != nullptr) {
            hooks.model->setLaunchHooks(
                [this, &where, &launched] {
                    checkRunCanGoOn();
                    // A continue launches thousands of times: what names the kernel is
                    // prepared once.
                    if (launched) {
                        kernelWaitStartsAgain();
                    } else {
                        launched = true;
                        kernelWaitStarts(m_debugger.getKernelName(), where);
                    }
                },
                [this] { kernelWaitEnds(); });
        }
        result = (m_debugger.*command)();
    } catch (const RunStopped& stop) {
        // What the launches so far did outside a buffer is left with the stopped step.
        (void)TakeAllBoundsViolations();
        if (stop.reason == RunStopped::ClientGone) {
            // The session ends as at its client's end; the server serves on.
            m_replyLost = true;
            m_debugger.endDebugSession();
            m_debuggerActive = false;
            LOGLIMITED(LOG_CONNECTION,
                       "Exception in thread: The " + where + " was stopped: its client is gone");
            return;
        }
        // Stopped by the abort or a signal: the log names what ran, as for an analysis run.
        if (launched) {
            LOGERROR("Kernel " + m_debugger.getKernelName() + " was still running in " + where);
        }
        SendErrorMessage("The " + where + " was aborted");
        return;
    }
    // The step's kernels reached outside a buffer: the step answers with what they did.
    const std::string outside =
        DescribeBoundsViolations(TakeAllBoundsViolations(), m_debugger.getKernelName(), where);
    if (!outside.empty()) {
        SendErrorMessage(outside);
        return;
    }
    answerStep(result);
}

void server::step() {
    runDebugStep("Step Work Item", &KernelDebugger::step);
}

void server::stepGroup() {
    runDebugStep("Step Work Group", &KernelDebugger::stepGroup);
}

void server::stepKernel() {
    runDebugStep("Step Kernel", &KernelDebugger::stepKernel);
}

void server::continueWorkItem() {
    runDebugStep("Continue Work Item", &KernelDebugger::continueWorkItem);
}

void server::continueLocal() {
    runDebugStep("Continue Work Group", &KernelDebugger::continueLocal);
}

void server::continueGlobal() {
    runDebugStep("Continue Kernel", &KernelDebugger::continueGlobal);
}

} // namespace Zavik::OpenCL::Tools
