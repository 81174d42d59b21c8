// SessionContext.h - what the run-time parts of one debug session (the work-group models and the
// micro-kernels) read of the session they belong to. The session's model makes one and hands it to
// each part it makes; it outlives them all, so that a part never needs to find its session, and
// sessions of one process stay apart.
#pragma once

#include "debugger/DebuggerRecords.h"

#include <CL/cl.h>

namespace Zavik::OpenCL::Tools {

class KernelArguments;
class MicroKernelTable;
class NdRange;
class RunControl;
class VariableWatch;

struct SessionContext {
    cl_context context;
    cl_command_queue queue;
    cl_program program;
    const StateLayoutSizes& layoutSizes;
    // The variables whose state the buffers hold.
    const VariableWatch& watch;
    const NdRange& ndRange;
    const MicroKernelTable& kernels;
    // The launch hooks, the array fault and the end of the run.
    RunControl& runControl;
    // The session's parameter table of memory objects.
    const KernelArguments& arguments;
    // The selected work item's index in the range (x, y, z).
    const int* selectedItem;
};

} // namespace Zavik::OpenCL::Tools
