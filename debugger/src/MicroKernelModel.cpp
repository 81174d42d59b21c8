// MicroKernelModel.cpp - one micro-kernel: its kernel, its debugger arguments and its launches.
#include "debugger/MicroKernelModel.h"

#include "debugger/GlobalWorkGroupModel.h"
#include "debugger/LocalWorkGroupModel.h"
#include "debugger/MicroKernelTable.h"
#include "debugger/NdRange.h"
#include "debugger/RunControl.h"

#include <climits>
#include <utility>

namespace Zavik::OpenCL::Tools {

namespace {

// The kernel for them all is launched at the range's origin in work groups of one work item, each
// running a block of the launch's `local` items: it is told where the launch starts (`offset`)
// and how large a block is, from parameter `position` on, and launched over `blocks` of them
// (`size` / `local`). Launches at other offsets or in other work-group sizes would each make the
// runtime compile it once more.
cl_int placeBlocks(cl_kernel kernel, unsigned position, const size_t* offset, const size_t* size,
                   const size_t* local, size_t* blocks) {
    cl_int4 origin = {{0, 0, 0, 0}};
    cl_int4 extent = {{1, 1, 1, 0}};
    for (int d = 0; d < 3; ++d) {
        if (offset[d] > static_cast<size_t>(INT_MAX) || local[d] == 0 ||
            local[d] > static_cast<size_t>(INT_MAX) || size[d] % local[d] != 0) {
            return CL_INVALID_GLOBAL_OFFSET;
        }
        origin.s[d] = static_cast<cl_int>(offset[d]);
        extent.s[d] = static_cast<cl_int>(local[d]);
        blocks[d] = size[d] / local[d];
    }
    cl_int status = clSetKernelArg(kernel, position, sizeof(origin), &origin);
    if (status == CL_SUCCESS) {
        status = clSetKernelArg(kernel, position + 1, sizeof(extent), &extent);
    }
    return status;
}

} // namespace

MicroKernelModel::MicroKernelModel(const SessionContext& session, MicroFunctionInfo info)
    : m_session(session), m_info(std::move(info)) {}

MicroKernelModel::~MicroKernelModel() {
    if (m_kernel != nullptr) {
        clReleaseKernel(m_kernel);
    }
}

cl_int MicroKernelModel::createKernel() {
    if (m_kernel != nullptr) {
        clReleaseKernel(m_kernel);
        m_kernel = nullptr;
    }
    // Every micro-kernel holds its own reference to the program's one kernel for them all.
    if (cl_kernel shared = m_session.kernels.getMicroKernelsKernel()) {
        const cl_int status = clRetainKernel(shared);
        if (status == CL_SUCCESS) {
            m_kernel = shared;
        }
        return status;
    }
    cl_int status = CL_SUCCESS;
    cl_kernel kernel = clCreateKernel(m_session.program, m_info.kernelName.c_str(), &status);
    if (status == CL_SUCCESS) {
        m_kernel = kernel;
    }
    return status;
}

unsigned long MicroKernelModel::getuKernelId() const {
    return m_info.id;
}

unsigned long MicroKernelModel::getFileLine() const {
    return m_info.line;
}

int MicroKernelModel::getNextuKernelId(bool condition) const {
    return m_info.getNextId(condition);
}

cl_int MicroKernelModel::setUserKernelArgument(const void* value, size_t size, unsigned index) {
    if (index >= m_userArgCount) {
        m_userArgCount = index + 1;
    }
    return clSetKernelArg(m_kernel, index, size, value);
}

cl_int MicroKernelModel::setKernelArgs(LocalWorkGroupModel* group, WorkItemModel* /*item*/,
                                       GlobalWorkGroupModel* global) {
    const bool shared = m_session.kernels.getMicroKernelsKernel() != nullptr;
    const unsigned u = shared ? m_session.kernels.getKernelParamCount() : m_userArgCount;
    cl_mem* const buffers[] = {
        group->unmapPrivateMemSrb(),     group->unmapLocalMemSrb(),
        global->unmapGlobalMemSrb(),     global->unmapConstantMemSrb(),
        group->unmapWorkItemKernelIds(), global->unmapLocalWorkGroupKernlIds(),
        group->getLocalSizesBuffer()};
    // A buffer that cannot be unmapped would be run on while the host still maps it: no launch.
    for (cl_mem* handle : buffers) {
        if (handle == nullptr) {
            return CL_INVALID_MEM_OBJECT;
        }
    }
    unsigned position = u;
    for (cl_mem* handle : buffers) {
        const cl_int status = clSetKernelArg(m_kernel, position++, sizeof(cl_mem), handle);
        if (status != CL_SUCCESS) {
            return status;
        }
    }
    // The fourth components are not used by the micro-kernels.
    cl_int4 local = m_session.ndRange.getLocalRange();
    cl_int4 range = m_session.ndRange.getGlobalRange();
    local.s[3] = 0;
    range.s[3] = 0;
    // A dimension without a size (4:0:2) runs as one of size 1, as its launch does.
    for (int d = 0; d < 3; ++d) {
        if (range.s[d] <= 0) {
            range.s[d] = 1;
        }
    }
    cl_int status = clSetKernelArg(m_kernel, position++, sizeof(cl_int4), &local);
    if (status != CL_SUCCESS) {
        return status;
    }
    status = clSetKernelArg(m_kernel, position++, sizeof(cl_int4), &range);
    if (status != CL_SUCCESS) {
        return status;
    }
    // The kernel for them all passes the memory objects of the kernel's own parameters on.
    if (shared) {
        const cl_int id = static_cast<cl_int>(m_info.id);
        return clSetKernelArg(m_kernel, position, sizeof(cl_int), &id);
    }
    if (m_info.line == 0) {
        return CL_SUCCESS;
    }
    for (const void* handle : global->getMemoryObjects()) {
        status = clSetKernelArg(m_kernel, position++, sizeof(cl_mem), handle);
        if (status != CL_SUCCESS) {
            return status;
        }
    }
    return CL_SUCCESS;
}

cl_int MicroKernelModel::unsetKernelArgs(LocalWorkGroupModel* group, WorkItemModel* /*item*/,
                                         GlobalWorkGroupModel* global) {
    group->mapWorkItemKernelIds();
    global->mapLocalWorkGroupKernelIds();
    return CL_SUCCESS;
}

cl_int MicroKernelModel::launch(LocalWorkGroupModel* group, GlobalWorkGroupModel* global,
                                const size_t* offset, const size_t* size, const size_t* local) {
    if (m_kernel == nullptr || group == nullptr || global == nullptr) {
        return CL_INVALID_KERNEL;
    }
    // Before anything is set: a step stopped here leaves the session as the last launch did.
    m_session.runControl.beforeLaunch();
    // However the launch ends.
    struct LaunchEnd {
        const RunControl& control;
        ~LaunchEnd() { control.afterLaunch(); }
    } launchEnd{m_session.runControl};
    const cl_int argsStatus = setKernelArgs(group, nullptr, global);
    if (argsStatus != CL_SUCCESS) {
        unsetKernelArgs(group, nullptr, global);
        return argsStatus;
    }
    const size_t* launchOffset = offset;
    size_t blocks[3] = {1, 1, 1};
    if (m_session.kernels.getMicroKernelsKernel() != nullptr) {
        const unsigned position =
            m_session.kernels.getKernelParamCount() + kMicroKernelsDebuggerParams + 1;
        const cl_int placed = placeBlocks(m_kernel, position, offset, size, local, blocks);
        if (placed != CL_SUCCESS) {
            unsetKernelArgs(group, nullptr, global);
            return placed;
        }
        launchOffset = nullptr;
        size = blocks;
        local = m_ones;
    }
    cl_command_queue queue = m_session.queue;
    const cl_int status = clEnqueueNDRangeKernel(queue, m_kernel, m_session.ndRange.getDim(),
                                                 launchOffset, size, local, 0, nullptr, nullptr);
    clFinish(queue);
    unsetKernelArgs(group, nullptr, global);
    if (status == CL_SUCCESS) {
        if (const cl_int fault = global->takeArrayFault()) {
            m_session.runControl.noteArrayFault(fault);
            return RunControl::kArrayFault;
        }
    }
    return status;
}

cl_int MicroKernelModel::setArgsAndStepWorkItem(WorkItemModel* /*item*/, LocalWorkGroupModel* group,
                                                GlobalWorkGroupModel* global) {
    const int* index = m_session.selectedItem;
    const cl_int4& rangeOffset = m_session.ndRange.getOffsetRange();
    size_t offset[3];
    for (int d = 0; d < 3; ++d) {
        const long long at = static_cast<long long>(index[d]) + rangeOffset.s[d];
        if (at < 0) {
            return CL_INVALID_GLOBAL_OFFSET;
        }
        offset[d] = static_cast<size_t>(at);
    }
    return launch(group, global, offset, m_ones, m_ones);
}

cl_int MicroKernelModel::setArgsAndStepLocalWorkgroup(WorkItemModel* /*item*/,
                                                      LocalWorkGroupModel* group,
                                                      GlobalWorkGroupModel* global) {
    return setArgsAndStepWorkGroups(group, 1, global);
}

cl_int MicroKernelModel::setArgsAndStepWorkGroups(LocalWorkGroupModel* first, int count,
                                                  GlobalWorkGroupModel* global, int rows,
                                                  int layers) {
    if (first == nullptr || count <= 0 || rows <= 0 || layers <= 0) {
        return CL_INVALID_KERNEL;
    }
    const int counts[3] = {count, rows, layers};
    const cl_int4& local = m_session.ndRange.getLocalRange();
    const cl_int4& rangeOffset = m_session.ndRange.getOffsetRange();
    const cl_int4 groupIndex = first->getGroupIndex();
    size_t offset[3];
    size_t size[3];
    size_t localSize[3];
    for (int d = 0; d < 3; ++d) {
        // The runtime must never see a size it cannot take: refuse it here.
        if (local.s[d] <= 0) {
            return CL_INVALID_WORK_GROUP_SIZE;
        }
        const long long at =
            static_cast<long long>(groupIndex.s[d]) * local.s[d] + rangeOffset.s[d];
        if (at < 0) {
            return CL_INVALID_GLOBAL_OFFSET;
        }
        offset[d] = static_cast<size_t>(at);
        localSize[d] = static_cast<size_t>(local.s[d]);
        size[d] = localSize[d] * static_cast<size_t>(counts[d]);
    }
    return launch(first, global, offset, size, localSize);
}

} // namespace Zavik::OpenCL::Tools
