// WireProtocol.h - the numbers both ends of the server connection agree on: message types,
// function codes with their names and argument counts, frame sizes, and the limits applied to
// what is received.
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

// What the server knows of each function code: its name (for traces) and how many argument
// frames complete a call of it. Listed in code order.
struct FunctionInfo {
    FunctionByIndex code;
    const char* name;
    std::size_t argumentCount;
};

inline constexpr FunctionInfo kFunctions[kFunctionCount] = {
    {FUNC_updateKernelAnalyzer, "FUNC_updateKernelAnalyzer", 3},
    {FUNC_GetAllProgramKernels, "FUNC_GetAllProgramKernels", 0},
    {FUNC_SetAnalyzedKernel, "FUNC_SetAnalyzedKernel", 1},
    {FUNC_SetAnalysisDevice, "FUNC_SetAnalysisDevice", 1},
    {FUNC_SetIterations, "FUNC_SetIterations", 1},
    {FUNC_SetGroupSizes, "FUNC_SetGroupSizes", 3},
    {FUNC_SetKernelArgument, "FUNC_SetKernelArgument", 2},
    {FUNC_AnalyzeGroupSizes, "FUNC_AnalyzeGroupSizes", 1},
    {FUNC_UnSetKernelArgument, "FUNC_UnSetKernelArgument", 1},
    {FUNC_SetSourceCode, "FUNC_SetSourceCode", 1},
    {FUNC_ActivateComponent, "FUNC_ActivateComponent", 1},
    {FUNC_DeactivateComponent, "FUNC_DeactivateComponent", 1},
    {FUNC_StartDebugSession, "FUNC_StartDebugSession", 0},
    {FUNC_EndDebugSession, "FUNC_EndDebugSession", 0},
    {FUNC_SetRange, "FUNC_SetRange", 1},
    {FUNC_GetAllVariables, "FUNC_GetAllVariables", 0},
    {FUNC_GetAllVariableValues, "FUNC_GetAllVariableValues", 0},
    {FUNC_GetLineNums, "FUNC_GetLineNums", 0},
    {FUNC_SetBreakpoint, "FUNC_SetBreakpoint", 1},
    {FUNC_UnsetBreakpoint, "FUNC_UnsetBreakpoint", 1},
    {FUNC_DebugRun, "FUNC_DebugRun", 0},
    {FUNC_GetCurrLineNum, "FUNC_GetCurrLineNum", 0},
    {FUNC_selectWorkItem, "FUNC_selectWorkItem", 1},
    {FUNC_selectWorkGroup, "FUNC_selectWorkGroup", 1},
    {FUNC_getWorkItem, "FUNC_getWorkItem", 0},
    {FUNC_getWorkGroup, "FUNC_getWorkGroup", 0},
    {FUNC_StepWorkItem, "FUNC_StepWorkItem", 0},
    {FUNC_StepWorkGroup, "FUNC_StepWorkGroup", 0},
    {FUNC_StepKernel, "FUNC_StepKernel", 0},
    {FUNC_ContinueWorkItem, "FUNC_ContinueWorkItem", 0},
    {FUNC_ContinueLocalWorkGroup, "FUNC_ContinueLocalWorkGroup", 0},
    {FUNC_ContinueGlobalWorkGroup, "FUNC_ContinueGlobalWorkGroup", 0},
    {FUNC_GetBufferContent, "FUNC_GetBufferContent", 1},
};

namespace detail {
constexpr bool functionsInCodeOrder() {
    for (int32_t i = 0; i < kFunctionCount; ++i) {
        if (kFunctions[i].code != i) {
            return false;
        }
    }
    return true;
}
} // namespace detail
static_assert(detail::functionsInCodeOrder(), "kFunctions lists every code at its own place");

inline constexpr bool IsFunctionCode(int32_t code) {
    return code >= 0 && code < kFunctionCount;
}

// The name of `code`; "FUNC_Unknown" for a number that is no function code.
inline constexpr const char* FunctionName(int32_t code) {
    return IsFunctionCode(code) ? kFunctions[code].name : "FUNC_Unknown";
}

// Frame sizes.
inline constexpr std::size_t kAckFrameSize = 10;
inline constexpr std::size_t kDoneFrameSize = 8;
inline constexpr std::size_t kProgressFrameSize = 12;

// Nothing on the wire is trusted. DecodeFrameHead refuses a payload beyond these limits before
// anything is reserved for it. The server does not apply kMaxArgumentBytes: it holds the arguments
// to what the chosen device takes in one allocation (with room for a record's head, and within the
// 32-bit length field), for all the arguments a call holds together, and refuses one beyond that
// before reading its payload.
inline constexpr uint32_t kMaxArgumentBytes = 1u << 30;
// The longest reply payload the workbench accepts.
inline constexpr uint32_t kMaxReplyBytes = 1u << 30;
inline constexpr std::size_t kMaxPendingArguments = 64;
// A peer that has not sent its whole message (or read a reply) within this time loses its
// connection, so that one stalled or trickling client cannot hold the single-threaded server.
inline constexpr int kTransferTimeoutSeconds = 30;

// How the error text of an analysis that failed in one of its configurations begins: the sizes
// and the iteration follow, then the reason (the kernel's, when it faulted or reached outside a
// buffer).
inline constexpr const char* kConfigurationFailurePrefix =
    "Failed to analyze the kernel with global group size ";

} // namespace Zavik::OpenCL::Tools
