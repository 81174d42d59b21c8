// MicroKernelModel.h - the host side of one micro-kernel of a split kernel: its OpenCL kernel, the
// arguments that lead it to the state buffers of the work item it runs for, and its launch for
// one work item or one whole work group.
//
// Every micro-kernel takes nine debugger arguments after the kernel's own (prolog) or before the
// memory objects of the kernel (line micro-kernels):
//   u   "__private_srb"  u+1 "__local_srb"  u+2 "__global_srb"  u+3 "__constant_srb"
//   u+4 "__work_item_ids"  u+5 "__local_work_group_ids"  u+6 "__local_sizes"
//   u+7 "__local_work_group_size" (int4)  u+8 "__global_work_group_size" (int4)
// A one-work-item launch has global and local size 1, so the real sizes travel as arguments.
#pragma once

#include "debugger/DebuggerRecords.h"
#include "debugger/SessionContext.h"

#include <CL/cl.h>

#include <cstddef>

namespace Zavik::OpenCL::Tools {

class GlobalWorkGroupModel;
class LocalWorkGroupModel;
class WorkItemModel; // never defined; callers pass null

class MicroKernelModel {
public:
    // `session` outlives the micro-kernel.
    MicroKernelModel(const SessionContext& session, MicroFunctionInfo info);
    ~MicroKernelModel();
    MicroKernelModel(const MicroKernelModel&) = delete;
    MicroKernelModel& operator=(const MicroKernelModel&) = delete;

    cl_int createKernel();
    // 1 for the work-group barrier, which no work item passes before its whole group stands
    // before it; 0 for every other micro-kernel.
    int getBarrierType() const { return m_info.isBarrier ? 1 : 0; }
    bool getBlocking() const { return true; }
    // A step can stop before it (MicroFunctionInfo::canStop).
    bool canStop() const { return m_info.canStop; }
    unsigned long getFileLine() const;
    int getNextuKernelId(bool condition) const;
    int getScopeDepth() const { return 0; }
    // The debug scope of its first located instruction, 0 when unknown.
    uint64_t getScope() const { return m_info.scope; }
    unsigned long getuKernelId() const;
    unsigned getUserArgumentCount() const { return m_userArgCount; }
    cl_int setArgsAndStepLocalWorkgroup(WorkItemModel* item, LocalWorkGroupModel* group,
                                        GlobalWorkGroupModel* global);
    // One launch for `count` groups in a row along x, from `first` on, and as many rows along y
    // and z as `rows` and `layers` say: each work item runs as in a launch for its own group.
    cl_int setArgsAndStepWorkGroups(LocalWorkGroupModel* first, int count,
                                    GlobalWorkGroupModel* global, int rows = 1, int layers = 1);
    cl_int setArgsAndStepWorkItem(WorkItemModel* item, LocalWorkGroupModel* group,
                                  GlobalWorkGroupModel* global);
    cl_int setKernelArgs(LocalWorkGroupModel* group, WorkItemModel* item,
                         GlobalWorkGroupModel* global);
    cl_int setUserKernelArgument(const void* value, size_t size, unsigned index);
    cl_int unsetKernelArgs(LocalWorkGroupModel* group, WorkItemModel* item,
                           GlobalWorkGroupModel* global);

private:
    // The global and local size of a one-work-item launch.
    static constexpr size_t m_ones[3] = {1, 1, 1};

    cl_int launch(LocalWorkGroupModel* group, GlobalWorkGroupModel* global, const size_t* offset,
                  const size_t* size, const size_t* local);

    const SessionContext& m_session;
    MicroFunctionInfo m_info;
    cl_kernel m_kernel = nullptr;
    unsigned m_userArgCount = 0;
};

} // namespace Zavik::OpenCL::Tools
