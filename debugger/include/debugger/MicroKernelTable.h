// MicroKernelTable.h - the micro-kernels of a split program by id, the source lines they stand
// for and the breakpoints set on those lines.
#pragma once

#include <CL/cl.h>

#include <cstdint>
#include <map>
#include <vector>

namespace Zavik::OpenCL::Tools {

class MicroKernelModel;

class MicroKernelTable {
public:
    MicroKernelTable() = default;
    ~MicroKernelTable() { clear(); }
    MicroKernelTable(const MicroKernelTable&) = delete;
    MicroKernelTable& operator=(const MicroKernelTable&) = delete;

    // Takes `model` in under `id`, in place of (and deleting) one the id had.
    void add(uint64_t id, MicroKernelModel* model);
    // Deletes every micro-kernel model, then releases the shared kernel.
    void clear();

    // The program's kernel that runs every micro-kernel, null when each is a kernel of its own,
    // and the count of the debugged kernel's own parameters it starts with. The table releases
    // the kernel it is given.
    void setSharedKernel(cl_kernel kernel, unsigned paramCount) {
        m_microKernelsKernel = kernel;
        m_kernelParamCount = paramCount;
    }
    cl_kernel getMicroKernelsKernel() const { return m_microKernelsKernel; }
    unsigned getKernelParamCount() const { return m_kernelParamCount; }

    MicroKernelModel* kernelOf(int id) const;
    const MicroKernelModel* getMicroKernel(int id) const { return kernelOf(id); }
    bool isValidMicroKernelId(int id) const { return kernelOf(id) != nullptr; }
    // The prolog, the micro-kernel with id 0; null without it.
    MicroKernelModel* prologKernel() const { return kernelOf(0); }

    // Lines: 0 for an id without a micro-kernel.
    int getLastLine() const { return m_lastLine; }
    void initializeLineNumbers();
    int lineOf(int id) const;
    int lineForNextId(int id, int lastId) const;

    // Breakpoints. A breakpoint on a line without code is set on the next line that has some.
    bool isBreakPoint(int line) const;
    bool isMicroKernelIdAtBarrier(int id) const;
    bool isMicroKernelIdAtBreakpoint(int id) const;
    void setBreakPoint(int line);
    void unsetBreakPoint(int line);

private:
    std::map<uint64_t, MicroKernelModel*> m_microKernels;
    cl_kernel m_microKernelsKernel = nullptr;
    unsigned m_kernelParamCount = 0;
    int m_lastLine = 0;
    std::vector<bool> m_lineHasCode;
    std::vector<bool> m_breakpoints;
};

} // namespace Zavik::OpenCL::Tools
