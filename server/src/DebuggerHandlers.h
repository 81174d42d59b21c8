// DebuggerHandlers.h - the calls that drive the embedded kernel debugger.
#pragma once

#include "CallHandlers.h"
#include "CallWatch.h"
#include "PendingCall.h"
#include "Replies.h"
#include "ServerLog.h"

#include "debugger/KernelDebugger.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace Zavik::OpenCL::Tools {

// Without a debug session: answers "Error! " and why none runs, and returns true.
bool AnswerWithoutSession(const KernelDebugger& debugger, Replies& replies);

class DebuggerHandlers : public CallHandlers {
public:
    DebuggerHandlers(PendingCall& call, Replies& replies, RunningCall& running, ServerLog& log,
                     KernelDebugger& debugger, ActiveComponents& components);
    DebuggerHandlers(const DebuggerHandlers&) = delete;
    DebuggerHandlers& operator=(const DebuggerHandlers&) = delete;

    bool run(int32_t code) override;

private:
    void startDebugSession();
    // The answer and log line of a start that an abort or a stop signal ended.
    void sayStartAborted(bool aborted);
    void endDebugSession();
    void setRange();
    void getVarNames();
    void getVarValues();
    void getLineNums();
    void setBreakPoint();
    void unsetBreakPoint();
    void getCurrLine();
    void setWorkItem();
    void setWorkGroup();
    void getWorkItemIdx();
    void getWorkGroupIdx();
    void step();
    void stepGroup();
    void stepKernel();
    void continueWorkItem();
    void continueLocal();
    void continueGlobal();
    // Answers "" for 0, else "Error! " and the debugger's last error text.
    void answerDebuggerResult(int result);
    // A step's or continue's reply: "" unless the session cannot run for a refused binding.
    void answerStep(int result);
    bool answerWithoutSession();
    // A debug command, run under a CallWatch; answers "" as the step calls do.
    void runDebugStep(const char* name, int (KernelDebugger::*command)());
    // Before a launch of a debug step: checkRunCanGoOn, except that the client's going away stops
    // the step only once it has been gone a while (`clientGoneAt`: since when at the latest, set
    // from `lastLaunch`, when the step's last launch began, once it is known).
    void lineCanGoOn(std::optional<std::chrono::steady_clock::time_point>& clientGoneAt,
                     std::chrono::steady_clock::time_point lastLaunch);
    // What the debug step `where` did outside a buffer or a private array (the latter ends the
    // session), one line each; "" when nothing.
    std::string stepFaultText(const std::string& where);

    PendingCall& m_call;
    Replies& m_replies;
    RunningCall& m_running;
    ServerLog& m_log;
    KernelDebugger& m_debugger;
    ActiveComponents& m_components;
};

} // namespace Zavik::OpenCL::Tools
