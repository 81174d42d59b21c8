// DebuggerStatus.h - the codes a debug session answers with besides OpenCL's own.
#pragma once

#include <CL/cl.h>

namespace Zavik::OpenCL::Tools {

// Host memory for the session's state ran out, or the state would outgrow what a buffer can hold.
constexpr cl_int kHostMemoryExhausted = -102;

} // namespace Zavik::OpenCL::Tools
