// AnalysisHandlers.h - the calls that build the program, choose the kernel, device, iterations
// and sizes, bind and unbind variables, run the analysis and read a buffer back.
#pragma once

#include "CallHandlers.h"
#include "CallWatch.h"
#include "PendingCall.h"
#include "Replies.h"
#include "ServerLog.h"

#include "debugger/KernelDebugger.h"

#include <cstdint>

namespace Zavik::OpenCL::Tools {

class KernelAnalyzer;

class AnalysisHandlers : public CallHandlers {
public:
    AnalysisHandlers(PendingCall& call, Replies& replies, RunningCall& running, ServerLog& log,
                     KernelAnalyzer& analyzer, KernelDebugger& debugger,
                     ActiveComponents& components);
    AnalysisHandlers(const AnalysisHandlers&) = delete;
    AnalysisHandlers& operator=(const AnalysisHandlers&) = delete;

    bool run(int32_t code) override;

private:
    void updateKernelAnalyzer();
    void GetAllProgramKernels();
    void SetAnalyzedKernel();
    void SetAnalysisDevice();
    void SetIterations();
    void SetGroupSizes();
    void SetKernelArgument();
    void AnalyzeGroupSizes();
    void UnSetKernelArgument();
    void setSourceCode();
    void ActivateComponent();
    void DeactivateComponent();
    void getBufferVariable();

    PendingCall& m_call;
    Replies& m_replies;
    RunningCall& m_running;
    ServerLog& m_log;
    KernelAnalyzer& m_analyzer;
    KernelDebugger& m_debugger;
    ActiveComponents& m_components;
};

} // namespace Zavik::OpenCL::Tools
