// WireProtocol.h - the numbers both ends of the server connection agree on: message types,
// function codes and the limits the server applies to what it receives.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Zavik::OpenCL::Tools {

enum MSGType : int32_t {
    MSG_FUNCTION = 0,
    MSG_ARGUMENT = 1,
    MSG_ERROR = 2,
    MSG_ACK = 3,
    MSG_PROGRESS = 4,
    MSG_ABORT = 5,
    MSG_PING = 6,
    MSG_RESULT = 7,
    MSG_ANALYSIS_RESULTS = 8,
    MSG_DONE = 9
};

enum FunctionByIndex : int32_t {
    FUNC_updateKernelAnalyzer = 0,
    FUNC_GetAllProgramKernels = 1,
    FUNC_SetAnalyzedKernel = 2,
    FUNC_SetAnalysisDevice = 3,
    FUNC_SetIterations = 4,
    FUNC_SetGroupSizes = 5,
    FUNC_SetKernelArgument = 6,
    FUNC_AnalyzeGroupSizes = 7,
    FUNC_UnSetKernelArgument = 8,
    FUNC_SetSourceCode = 9,
    FUNC_ActivateComponent = 10,
    FUNC_DeactivateComponent = 11,
    FUNC_StartDebugSession = 12,
    FUNC_EndDebugSession = 13,
    FUNC_SetRange = 14,
    FUNC_GetAllVariables = 15,
    FUNC_GetAllVariableValues = 16,
    FUNC_GetLineNums = 17,
    FUNC_SetBreakpoint = 18,
    FUNC_UnsetBreakpoint = 19,
    FUNC_DebugRun = 20,
    FUNC_GetCurrLineNum = 21,
    FUNC_selectWorkItem = 22,
    FUNC_selectWorkGroup = 23,
    FUNC_getWorkItem = 24,
    FUNC_getWorkGroup = 25,
    FUNC_StepWorkItem = 26,
    FUNC_StepWorkGroup = 27,
    FUNC_StepKernel = 28,
    FUNC_ContinueWorkItem = 29,
    FUNC_ContinueLocalWorkGroup = 30,
    FUNC_ContinueGlobalWorkGroup = 31,
    FUNC_GetBufferContent = 32,
    FUNC_Unknown = 33
};

// The component a call of FUNC_ActivateComponent or FUNC_DeactivateComponent names.
enum EVornakComponenet : int32_t { COMPONENT_ANALYZER = 0, COMPONENT_DEBUGGER = 1 };

inline constexpr int32_t kFunctionCount = 33;
inline constexpr int32_t kNoFunction = FUNC_Unknown;
inline constexpr uint8_t kNoIndex = 0xFF;

// Frame sizes.
inline constexpr std::size_t kAckFrameSize = 10;
inline constexpr std::size_t kDoneFrameSize = 8;
inline constexpr std::size_t kProgressFrameSize = 12;

// Nothing on the wire is trusted: a payload is refused beyond these limits before anything is
// reserved for it (the byte limit holds for all the arguments a call holds together).
inline constexpr uint32_t kMaxArgumentBytes = 1u << 30;
inline constexpr std::size_t kMaxPendingArguments = 64;
// A peer that has not sent its whole message (or read a reply) within this time loses its
// connection, so that one stalled or trickling client cannot hold the single-threaded server.
inline constexpr int kTransferTimeoutSeconds = 30;

} // namespace Zavik::OpenCL::Tools
