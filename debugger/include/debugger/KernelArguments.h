// KernelArguments.h - binding the debugged kernel's arguments to a debug session's prolog, and
// which kernel argument each memory-object parameter of the line micro-kernels stands for.
#pragma once

#include <CL/cl.h>

#include <cstddef>
#include <vector>

namespace Zavik::OpenCL::Tools {

class MicroKernelTable;
class VariableWatch;
class WorkSelection;

class KernelArguments {
public:
    // Binds to the prolog of a session's micro-kernels; all stay the session's.
    KernelArguments(const WorkSelection& selection, const MicroKernelTable& kernels,
                    VariableWatch& watch)
        : m_selection(selection), m_kernels(kernels), m_watch(watch) {}
    KernelArguments(const KernelArguments&) = delete;
    KernelArguments& operator=(const KernelArguments&) = delete;

    // The handles must stay valid for the whole session: every launch of a line micro-kernel
    // reads them again.
    int SetBufferArgument(const void* handle, size_t size, int index);
    int SetSamplerArgument(cl_sampler* sampler, int index);
    int SetUserKernelArgument(const void* value, size_t size, int index);
    // The kernel argument behind each memory-object parameter of the line micro-kernels, as the
    // splitter numbered them. Once known, each bound object goes to its argument's parameter and
    // an argument without one is not passed; until then objects follow in the order they were
    // bound.
    void setMemoryObjectArgs(std::vector<int> args);
    const std::vector<int>* getMemoryObjectArgs() const {
        return m_hasMemoryObjectArgs ? &m_memoryObjectArgs : nullptr;
    }

private:
    const WorkSelection& m_selection;
    const MicroKernelTable& m_kernels;
    VariableWatch& m_watch;
    std::vector<int> m_memoryObjectArgs;
    bool m_hasMemoryObjectArgs = false;
};

} // namespace Zavik::OpenCL::Tools
