// DebuggerHandlers.cpp - the calls that drive the embedded kernel debugger.
#include "DebuggerHandlers.h"
#include "Transfer.h"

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

bool AnswerWithoutSession(const KernelDebugger& debugger, Replies& replies) {
    if (debugger.hasSession()) {
        return false;
    }
    replies.SendErrorMessage(debugger.noSessionText());
    return true;
}

DebuggerHandlers::DebuggerHandlers(PendingCall& call, Replies& replies, RunningCall& running,
                                   ServerLog& log, KernelDebugger& debugger,
                                   ActiveComponents& components)
    : m_call(call), m_replies(replies), m_running(running), m_log(log), m_debugger(debugger),
      m_components(components) {}

bool DebuggerHandlers::run(int32_t code) {
    static const HandlerEntry<DebuggerHandlers> kHandlers[] = {
        {FUNC_StartDebugSession, &DebuggerHandlers::startDebugSession},
        {FUNC_EndDebugSession, &DebuggerHandlers::endDebugSession},
        {FUNC_SetRange, &DebuggerHandlers::setRange},
        {FUNC_GetAllVariables, &DebuggerHandlers::getVarNames},
        {FUNC_GetAllVariableValues, &DebuggerHandlers::getVarValues},
        {FUNC_GetLineNums, &DebuggerHandlers::getLineNums},
        {FUNC_SetBreakpoint, &DebuggerHandlers::setBreakPoint},
        {FUNC_UnsetBreakpoint, &DebuggerHandlers::unsetBreakPoint},
        {FUNC_GetCurrLineNum, &DebuggerHandlers::getCurrLine},
        {FUNC_selectWorkItem, &DebuggerHandlers::setWorkItem},
        {FUNC_selectWorkGroup, &DebuggerHandlers::setWorkGroup},
        {FUNC_getWorkItem, &DebuggerHandlers::getWorkItemIdx},
        {FUNC_getWorkGroup, &DebuggerHandlers::getWorkGroupIdx},
        {FUNC_StepWorkItem, &DebuggerHandlers::step},
        {FUNC_StepWorkGroup, &DebuggerHandlers::stepGroup},
        {FUNC_StepKernel, &DebuggerHandlers::stepKernel},
        {FUNC_ContinueWorkItem, &DebuggerHandlers::continueWorkItem},
        {FUNC_ContinueLocalWorkGroup, &DebuggerHandlers::continueLocal},
        {FUNC_ContinueGlobalWorkGroup, &DebuggerHandlers::continueGlobal},
    };
    return RunHandlerOf(*this, kHandlers, code);
}

void DebuggerHandlers::answerDebuggerResult(int result) {
    if (result == 0) {
        m_replies.SendString("");
        return;
    }
    std::string reason;
    m_debugger.getLastError(reason);
    m_replies.SendErrorMessage(reason);
}

bool DebuggerHandlers::answerWithoutSession() {
    return AnswerWithoutSession(m_debugger, m_replies);
}

void DebuggerHandlers::answerStep(int result) {
    // A step's reply is empty; a session with a refused binding cannot run, and says so.
    if (result != 0 && !m_debugger.bindingComplete()) {
        answerDebuggerResult(result);
        return;
    }
    m_replies.SendString("");
}

void DebuggerHandlers::startDebugSession() {
    m_components.debugger = true;
    int result = 0;
    {
        // As for a build of the program: the session's split and builds cannot be stopped.
        const CallWatch watch(m_running, "a debug session start", true);
        struct BuildHooks {
            KernelDebugger& debugger;
            ~BuildHooks() { debugger.setBuildHooks(nullptr, nullptr); }
        } hooks{m_debugger};
        m_debugger.setBuildHooks([this] { m_running.buildWaitStarts(); },
                                 [this] { m_running.buildWaitEnds(); });
        // A build in the runtime (after the compilers) cannot be stopped: the process ends
        // under it, the start answered all the same.
        struct EndWords {
            RunningCall& running;
            ~EndWords() { running.setEndWords(nullptr); }
        } endWords{m_running};
        m_running.setEndWords([this](bool aborted) {
            sayStartAborted(aborted);
            m_replies.SendDone(FUNC_StartDebugSession);
        });
        result = m_debugger.startDebugSession();
    }
    // An abort or a stop signal ended the compilers the start waited for: what failed is the
    // stop, not the build. The log names what the abort stopped, as for a run.
    if (m_running.abortRequested() || StopSignal() != 0) {
        sayStartAborted(m_running.abortRequested());
        return;
    }
    answerDebuggerResult(result);
}

void DebuggerHandlers::sayStartAborted(bool aborted) {
    if (aborted) {
        m_log.LOGERROR("Kernel " + m_debugger.getKernelName() +
                       " was still being built for a debug session");
    }
    m_replies.SendErrorMessage("The debug session start was aborted");
}

void DebuggerHandlers::endDebugSession() {
    m_debugger.endDebugSession();
    m_components.debugger = false;
    m_replies.SendString("");
}

void DebuggerHandlers::setRange() {
    std::vector<int> range = scanNumbers<int>(m_call.argText(0), 6);
    answerDebuggerResult(m_debugger.setRange(range.data()));
}

void DebuggerHandlers::getVarNames() {
    if (answerWithoutSession()) {
        return;
    }
    std::string text;
    m_debugger.getVarName(text);
    m_replies.SendString(text);
}

void DebuggerHandlers::getVarValues() {
    if (answerWithoutSession()) {
        return;
    }
    std::string text;
    m_debugger.getVarValues(text);
    m_replies.SendString(text);
}

void DebuggerHandlers::getLineNums() {
    if (answerWithoutSession()) {
        return;
    }
    std::string text;
    m_debugger.getLineStatStr(text);
    m_replies.SendString(text);
}

void DebuggerHandlers::setBreakPoint() {
    // A malformed argument is named before anything else.
    const auto line = static_cast<unsigned>(m_call.argInt32(0));
    if (answerWithoutSession()) {
        return;
    }
    m_debugger.setBreakPoint(line);
    m_replies.SendString("");
}

void DebuggerHandlers::unsetBreakPoint() {
    // A malformed argument is named before anything else.
    const auto line = static_cast<unsigned>(m_call.argInt32(0));
    if (answerWithoutSession()) {
        return;
    }
    m_debugger.unsetBreakPoint(line);
    m_replies.SendString("");
}

void DebuggerHandlers::getCurrLine() {
    if (answerWithoutSession()) {
        return;
    }
    int itemLine = 0;
    int groupLine = 0;
    m_debugger.getCurrLine(itemLine, groupLine);
    m_replies.SendString(std::to_string(itemLine) + ":" + std::to_string(groupLine));
}

void DebuggerHandlers::setWorkItem() {
    if (answerWithoutSession()) {
        return;
    }
    const std::vector<int> item = scanNumbers<int>(m_call.argText(0), 3);
    m_debugger.setWorkItem(static_cast<unsigned>(item[0]), static_cast<unsigned>(item[1]),
                           static_cast<unsigned>(item[2]));
    m_replies.SendString("");
}

void DebuggerHandlers::setWorkGroup() {
    if (answerWithoutSession()) {
        return;
    }
    std::vector<unsigned> values = scanNumbers<unsigned>(m_call.argText(0), 6);
    m_debugger.setWorkGroup(values.data(), values.data() + 3);
    m_replies.SendString("");
}

void DebuggerHandlers::getWorkItemIdx() {
    if (answerWithoutSession()) {
        return;
    }
    std::string text;
    m_debugger.getWorkItemIdx(text);
    m_replies.SendString(text);
}

void DebuggerHandlers::getWorkGroupIdx() {
    if (answerWithoutSession()) {
        return;
    }
    std::string text;
    m_debugger.getWorkGroupIdx(text);
    m_replies.SendString(text);
}

void DebuggerHandlers::runDebugStep(const char* name, int (KernelDebugger::*command)()) {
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
        const CallWatch watch(m_running, where);
        // Each launch is a wait for the kernel, and between two launches the step stops when it
        // is asked to, as an analysis run does.
        struct LaunchHooks {
            OclProgramModel* model;
            ~LaunchHooks() {
                model->runControl().setLaunchHooks(nullptr, nullptr);
                model->runControl().setStopCheck(nullptr);
            }
        } hooks{m_debugger.getProgramModel()};
        hooks.model->runControl().setLaunchHooks(
            [this, &where, &launched, &clientGoneAt, &lastLaunch] {
                lineCanGoOn(clientGoneAt, lastLaunch);
                lastLaunch = std::chrono::steady_clock::now();
                // A continue launches thousands of times: what names the kernel is prepared
                // once.
                if (launched) {
                    m_running.kernelWaitStartsAgain();
                } else {
                    launched = true;
                    m_running.kernelWaitStarts(m_debugger.getKernelName(), where);
                }
            },
            [this] { m_running.kernelWaitEnds(); });
        hooks.model->runControl().setStopCheck([this, &cutShort] {
            if (m_running.clientGone()) {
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
                m_log.LOGERROR("Kernel " + m_debugger.getKernelName() + " was still running in " +
                               where);
            }
            m_replies.SendErrorMessage("The " + where + " was aborted");
            return;
        }
        cutShort = true;
    }
    const std::string fault = stepFaultText(where);
    // The answer has nobody to go to: the log keeps what it would have said.
    const auto clientGone = [&] {
        m_replies.loseReply();
        m_log.LOGLIMITED(ServerLog::LOG_CONNECTION,
                         "Exception in thread: The " + where +
                             (cutShort ? " was stopped" : " ran to its end") +
                             ": its client is gone");
        if (!fault.empty()) {
            m_log.LOGERROR(fault);
        }
    };
    if (m_running.clientGone()) {
        clientGone();
        return;
    }
    try {
        if (!fault.empty()) {
            m_replies.SendErrorMessage(fault);
            return;
        }
        answerStep(result);
    } catch (const PeerGone&) {
        // The client left after the step's last look at it, as it may when the step is short:
        // the same leaving, told the same way.
        clientGone();
    }
}

void DebuggerHandlers::lineCanGoOn(
    std::optional<std::chrono::steady_clock::time_point>& clientGoneAt,
    std::chrono::steady_clock::time_point lastLaunch) {
    try {
        m_running.checkRunCanGoOn();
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

std::string DebuggerHandlers::stepFaultText(const std::string& where) {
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

void DebuggerHandlers::step() {
    runDebugStep("Step Work Item", &KernelDebugger::step);
}

void DebuggerHandlers::stepGroup() {
    runDebugStep("Step Work Group", &KernelDebugger::stepGroup);
}

void DebuggerHandlers::stepKernel() {
    runDebugStep("Step Kernel", &KernelDebugger::stepKernel);
}

void DebuggerHandlers::continueWorkItem() {
    runDebugStep("Continue Work Item", &KernelDebugger::continueWorkItem);
}

void DebuggerHandlers::continueLocal() {
    runDebugStep("Continue Work Group", &KernelDebugger::continueLocal);
}

void DebuggerHandlers::continueGlobal() {
    runDebugStep("Continue Kernel", &KernelDebugger::continueGlobal);
}

} // namespace Zavik::OpenCL::Tools
