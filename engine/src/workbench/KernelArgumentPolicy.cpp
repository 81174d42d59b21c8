// KernelArgumentPolicy.cpp - how the workbench's build binds an argument: its variables stay its
// own, struct values go to the server instead of being bound, and a host-backed buffer is mapped
// once after it is made so that the runtime takes its host copy.
#include "engine/KernelArgument.h"

#include "HostMapping.h"
#include "common/KitError.h"

namespace Zavik::OpenCL::Tools {

bool KernelArgument::BindsStructValues() {
    return false;
}

void KernelArgument::SyncHostBackedBuffer(cl_command_queue& queue, ERYXArgIOMode ioMode) {
    cl_int code = CL_SUCCESS;
    void* mapped = clEnqueueMapBuffer(queue, mMemObject, CL_TRUE, MapFlagsOf(ioMode), 0, mDataSize,
                                      0, nullptr, nullptr, &code);
    if (code != CL_SUCCESS || mapped == nullptr) {
        throw KitError(FormatClError("Failed to enqueue map of the buffer", code));
    }
    UnmapAtOnce(queue, mMemObject, mapped, "Failed to enqueue unmap of the buffer");
}

void KernelArgument::DropVariable(const VornakBaseVariable*) {
    // The workbench's variables belong to its lists and kernel caches.
}

} // namespace Zavik::OpenCL::Tools
