// HostMapping.h - mapping a host-backed memory object to synchronise it with its host copy, for
// the argument bindings of both builds.
#pragma once

#include "common/ClTexts.h"
#include "common/KitError.h"
#include "typedvalues/VornakTypedVariable.h"

#include <CL/cl.h>

namespace Zavik::OpenCL::Tools {

inline cl_map_flags MapFlagsOf(ERYXArgIOMode ioMode) {
    switch (ioMode) {
    case ARG_OUTPUT:
        return CL_MAP_READ;
    case ARG_INOUT:
        return CL_MAP_READ | CL_MAP_WRITE;
    default:
        return CL_MAP_WRITE;
    }
}

// A mapping holds a reference to its object until it is unmapped, and a kernel may not use a
// mapped object: the map that synchronises a host-backed object is undone at once.
inline void UnmapAtOnce(cl_command_queue queue, cl_mem memory, void* mapped, const char* failure) {
    cl_int code = clEnqueueUnmapMemObject(queue, memory, mapped, 0, nullptr, nullptr);
    if (code == CL_SUCCESS) {
        code = clFinish(queue);
    }
    if (code != CL_SUCCESS) {
        throw KitError(FormatClError(failure, code));
    }
}

} // namespace Zavik::OpenCL::Tools
