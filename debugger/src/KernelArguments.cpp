// KernelArguments.cpp - binding arguments to the prolog, which hands them to every launch.
#include "debugger/KernelArguments.h"

#include "debugger/GlobalWorkGroupModel.h"
#include "debugger/MicroKernelModel.h"
#include "debugger/MicroKernelTable.h"
#include "debugger/VariableWatch.h"
#include "debugger/WorkSelection.h"

#include <string>
#include <utility>

namespace Zavik::OpenCL::Tools {

int KernelArguments::SetBufferArgument(const void* handle, size_t size, int index) {
    // The global work group is used further down, so a selection that has not started ends the
    // call here with its last error code; the text is dropped.
    if (!m_selection.started()) {
        std::string text;
        return m_selection.getLastError(text);
    }
    MicroKernelModel* prolog = m_kernels.prologKernel();
    if (prolog == nullptr || index < 0) {
        return CL_INVALID_KERNEL;
    }
    m_selection.getGlobalWorkGroup()->registerMemoryObject(index, handle);
    // The watch gets no value for a buffer, just the index with null and size 0.
    // SetUserKernelArgument passes it the actual bytes.
    m_watch.noteArgument(index, nullptr, 0);
    return prolog->setUserKernelArgument(handle, size, static_cast<unsigned>(index));
}

// Takes the same path as a buffer, so the sampler's handle is also registered as a memory object
// under its index.
int KernelArguments::SetSamplerArgument(cl_sampler* sampler, int index) {
    return SetBufferArgument(sampler, sizeof(cl_sampler), index);
}

void KernelArguments::setMemoryObjectArgs(std::vector<int> args) {
    m_memoryObjectArgs = std::move(args);
    // Kept apart from the list so that an empty list still counts as given.
    m_hasMemoryObjectArgs = true;
}

int KernelArguments::SetUserKernelArgument(const void* value, size_t size, int index) {
    MicroKernelModel* prolog = m_kernels.prologKernel();
    if (prolog == nullptr || index < 0) {
        return CL_INVALID_KERNEL;
    }
    const cl_int status = prolog->setUserKernelArgument(value, size, static_cast<unsigned>(index));
    // The watch learns of a value only after the prolog has accepted it, so a rejected argument
    // leaves what it noted before unchanged.
    if (status == CL_SUCCESS) {
        m_watch.noteArgument(index, value, size);
    }
    return status;
}

} // namespace Zavik::OpenCL::Tools
