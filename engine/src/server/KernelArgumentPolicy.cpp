// KernelArgumentPolicy.cpp - how the server's build binds an argument: it owns the variables it
// received, binds struct values itself, leaves a host-backed buffer to the runtime, and can
// prepare an argument's objects without setting it (for the debugger) and read a buffer back.
#include "engine/KernelArgument.h"

#include "engine/VornakBaseVariable.h"

namespace Zavik::OpenCL::Tools {

cl_int KernelArgument::PrepareOpenCLKernelArgument(cl_context& context, cl_command_queue& queue,
                                                   VornakBaseVariable* variable,
                                                   bool useCreateImage) {
    return Bind(BindMode::PrepareOnly, nullptr, context, queue, variable, useCreateImage);
}

cl_int KernelArgument::LoadBuffer(cl_context& context, cl_command_queue& queue) {
    if (mVariable != nullptr) {
        (void)mVariable->Load(context, queue, &mMemObject);
    }
    return CL_SUCCESS;
}

bool KernelArgument::BindsStructValues() {
    return true;
}

void KernelArgument::SyncHostBackedBuffer(cl_command_queue&, ERYXArgIOMode) {}

void KernelArgument::DropVariable(const VornakBaseVariable* keep) {
    // What the server received through its argument is the argument's.
    if (mVariable != keep) {
        delete mVariable;
    }
    mVariable = nullptr;
}

} // namespace Zavik::OpenCL::Tools
