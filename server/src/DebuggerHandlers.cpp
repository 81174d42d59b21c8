// DebuggerHandlers.cpp - the calls that drive the embedded kernel debugger.
#include "server/Server.h"

#include "CallWatch.h"

#include "server/StopSignals.h"

#include "debugger/OclProgramModel.h"
#include "engine/GuardedMemory.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>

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

bool server::answerWithoutSession() {
    if (m_debugger.hasSession()) {
        return false;
    }
    SendErrorMessage(m_debugger.noSessionText());
    return true;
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
    // An abort or a stop signal ended the compilers the start waited for: what failed is the
    // stop, not the build. The log names what the abort stopped, as for a run.
    if (m_abortRequested || StopSignal() != 0) {
        if (m_abortRequested) {
            LOGERROR("Kernel " + m_debugger.getKernelName() +
                     " was still being built for a debug session");
        }
        SendErrorMessage("The debug session start was aborted");
        return;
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
    if (answerWithoutSession()) {
        return;
    }
    std::string text;
    m_debugger.getVarName(text);
    SendString(text);
}

void server::getVarValues() {
    if (answerWithoutSession()) {
        return;
    }
    std::string text;
    m_debugger.getVarValues(text);
    SendString(text);
}

void server::getLineNums() {
    if (answerWithoutSession()) {
        return;
    }
    std::string text;
    m_debugger.getLineStatStr(text);
    SendString(text);
}

void server::setBreakPoint() {
    // A malformed argument is named before anything else.
    const auto line = static_cast<unsigned>(argInt32(0));
    if (answerWithoutSession()) {
        return;
    }
    m_debugger.setBreakPoint(line);
    SendString("");
}

void server::unsetBreakPoint() {
    // A malformed argument is named before anything else.
    const auto line = static_cast<unsigned>(argInt32(0));
    if (answerWithoutSession()) {
        return;
    }
    m_debugger.unsetBreakPoint(line);
    SendString("");
}

void server::getCurrLine() {
    if (answerWithoutSession()) {
        return;
    }
    int itemLine = 0;
    int groupLine = 0;
    m_debugger.getCurrLine(itemLine, groupLine);
    SendString(std::to_string(itemLine) + ":" + std::to_string(groupLine));
}

void server::setWorkItem() {
    if (answerWithoutSession()) {
        return;
    }
    const std::vector<int> item = scanNumbers<int>(argText(0), 3);
    m_debugger.setWorkItem(static_cast<unsigned>(item[0]), static_cast<unsigned>(item[1]),
                           static_cast<unsigned>(item[2]));
    SendString("");
}

void server::setWorkGroup() {
    if (answerWithoutSession()) {
        return;
    }
    std::vector<unsigned> values = scanNumbers<unsigned>(argText(0), 6);
    m_debugger.setWorkGroup(values.data(), values.data() + 3);
    SendString("");
}

void server::getWorkItemIdx() {
    if (answerWithoutSession()) {
        return;
    }
    std::string text;
    m_debugger.getWorkItemIdx(text);
    SendString(text);
}

void server::getWorkGroupIdx() {
    if (answerWithoutSession()) {
        return;
    }
    std::string text;
    m_debugger.getWorkGroupIdx(text);
    SendString(text);
}

void server::runDebugStep(const char* name, int (KernelDebugger::*command)()) {
    if (answerWithoutSession()) {
        return;
    }
    int result = 0;
    const std::string where = std::string("debug step ") + name;
    bool launched = false;
    // A step or continue whose client has gone ends at the end of the line it runs, as at a
    // breakpoint, and the session stays for the client's next call; a line that does not end
    // by itself is left between two launches.
    bool cutShort = false;
    std::optional<std::chrono::steady_clock::time_point> clientGoneAt;
    auto lastLaunch = std::chrono::steady_clock::now();
    try {
        const CallWatch watch(*this, where);
        // Each launch is a wait for the kernel, and between two launches the step stops when it
        // is asked to, as an analysis run does.
        struct LaunchHooks {
            OclProgramModel* model;
            ~LaunchHooks() {
                model->setLaunchHooks(nullptr, nullptr);
                model->setStopCheck(nullptr);
            }
        } hooks{m_debugger.getProgramModel()};
        hooks.model->setLaunchHooks(
            [this, &where, &launched, &clientGoneAt, &lastLaunch] {
                lineCanGoOn(clientGoneAt, lastLaunch);
                lastLaunch = std::chrono::steady_clock::now();
                // A continue launches thousands of times: what names the kernel is prepared
                // once.
                if (launched) {
                    kernelWaitStartsAgain();
                } else {
                    launched = true;
                    kernelWaitStarts(m_debugger.getKernelName(), where);
                }
            },
            [this] { kernelWaitEnds(); });
        hooks.model->setStopCheck([this, &cutShort] {
            if (m_clientGone) {
                cutShort = true;
            }
            return cutShort;
        });
        result = (m_debugger.*command)();
    } catch (const RunStopped& stop) {
        // What the launches so far did outside a buffer is left with the stopped step.
        (void)TakeAllBoundsViolations();
        if (stop.reason != RunStopped::ClientGone) {
            // Stopped by the abort or a signal: the log names what ran, as for an analysis run.
            if (launched) {
                LOGERROR("Kernel " + m_debugger.getKernelName() + " was still running in " + where);
            }
            SendErrorMessage("The " + where + " was aborted");
            return;
        }
        cutShort = true;
    }
    const std::string fault = stepFaultText(where);
    if (m_clientGone) {
        // The answer has nobody to go to: the log keeps what it would have said.
        m_replyLost = true;
        LOGLIMITED(LOG_CONNECTION, "Exception in thread: The " + where +
                                       (cutShort ? " was stopped" : " ran to its end") +
                                       ": its client is gone");
        if (!fault.empty()) {
            LOGERROR(fault);
        }
        return;
    }
    if (!fault.empty()) {
        SendErrorMessage(fault);
        return;
    }
    answerStep(result);
}

void server::lineCanGoOn(std::optional<std::chrono::steady_clock::time_point>& clientGoneAt,
                         std::chrono::steady_clock::time_point lastLaunch) {
    try {
        checkRunCanGoOn();
    } catch (const RunStopped& stop) {
        if (stop.reason != RunStopped::ClientGone) {
            throw;
        }
        // The watch found the client gone after the last launch began, else that launch would not
        // have. The grace is well within the time the watch gives such a call.
        constexpr auto kLineEndGrace = std::chrono::milliseconds(500);
        if (!clientGoneAt) {
            clientGoneAt = lastLaunch;
        }
        if (std::chrono::steady_clock::now() - *clientGoneAt >= kLineEndGrace) {
            throw;
        }
    }
}

std::string server::stepFaultText(const std::string& where) {
    const std::string kernel = m_debugger.getKernelName();
    // The step's kernels reached outside a buffer: the step answers with what they did.
    std::string text = DescribeBoundsViolations(TakeAllBoundsViolations(), kernel, where);
    std::string outside;
    if (m_debugger.takeArrayFault(outside)) {
        // What a private array's overrun left cannot be stepped on: the session ends, the
        // server serves on.
        const std::string what = kernel + " " + outside + " in " + where;
        m_debugger.endDebugSession("it ended because kernel " + what);
        text += std::string(text.empty() ? "" : "\n") + "Kernel " + what +
                "; the debug session has ended";
    }
    return text;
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
