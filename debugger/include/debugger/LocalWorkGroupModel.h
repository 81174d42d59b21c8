// LocalWorkGroupModel.h - one work group of a debug session: its part of the range's state
// buffers (the private and local state of its work items, their next micro-kernel ids) and which
// items have finished.
#pragma once

#include "debugger/DebuggerRecords.h"
#include "debugger/SessionContext.h"

#include <CL/cl.h>

#include <list>
#include <vector>

namespace Zavik::OpenCL::Tools {

class GlobalWorkGroupModel;

class LocalWorkGroupModel {
public:
    // Made on the first use of a group; an OpenCL failure is thrown as a KitError carrying the
    // code. `global` and `session` outlive the group.
    LocalWorkGroupModel(cl_int4 group, GlobalWorkGroupModel& global, const SessionContext& session);
    ~LocalWorkGroupModel();
    LocalWorkGroupModel(const LocalWorkGroupModel&) = delete;
    LocalWorkGroupModel& operator=(const LocalWorkGroupModel&) = delete;

    bool allWorkItemsTerminated() const;
    cl_int allocateSRB(const std::list<VarInfo>& vars, cl_context context, cl_command_queue queue);
    cl_int allocateWorkItemKernelIds();
    cl_int4 getGroupIndex() const { return m_group; }
    // The buffer the micro-kernels take as "__local_sizes": the range's offset (x, y, z).
    cl_mem* getLocalSizesBuffer();
    // Bytes of the local state buffer that belong to one work item.
    int getLocalMemSizePerWI() const;
    // The group's linear index among the groups of the range.
    int getOffset() const;
    int getPrivateMemSizePerWI() const;
    // The number of work items this group's buffers were made for.
    int getWorkItemCount() const { return m_itemCount; }
    int getWorkItemOffsetFromwxyz(cl_int4 item) const;
    char* mapLocalMemSrb();
    char* mapPrivateMemSrb();
    cl_int* mapWorkItemKernelIds();
    void setWorkItemTerminated(cl_int4 item);
    // Marks the group finished when every item's next id names no micro-kernel; throws the text
    // "Not all work items in this local group ended - cannot terminate" otherwise.
    void terminate();
    bool terminated() const;
    cl_mem* unmapLocalMemSrb();
    cl_mem* unmapPrivateMemSrb();
    cl_mem* unmapWorkItemKernelIds();
    void updateWorkItemsTerminated();

private:
    GlobalWorkGroupModel& m_global;
    const SessionContext& m_session;
    cl_int4 m_group;
    cl_int4 m_local;
    int m_itemCount = 0;
    std::vector<bool> m_itemTerminated;
    // The group's first work item in the range's state buffers.
    size_t m_firstItem = 0;
};

} // namespace Zavik::OpenCL::Tools
