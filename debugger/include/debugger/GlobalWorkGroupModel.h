// GlobalWorkGroupModel.h - what all work groups of a debug session share: the global and constant
// state buffers, the group-id buffer, the memory objects bound to the kernel, the work-group
// models (made when a group is first used) and which groups have finished.
#pragma once

#include "debugger/DebuggerRecords.h"
#include "debugger/ParameterBufferManager.h"
#include "debugger/SessionContext.h"

#include <CL/cl.h>

#include <cstdint>
#include <list>
#include <map>
#include <utility>
#include <vector>

namespace Zavik::OpenCL::Tools {

class LocalWorkGroupModel;

class GlobalWorkGroupModel {
public:
    // Makes the global and constant state buffers; a failure is thrown as a KitError carrying
    // the OpenCL code (kHostMemoryExhausted for host memory). `session` outlives the model.
    explicit GlobalWorkGroupModel(const SessionContext& session);
    ~GlobalWorkGroupModel();
    GlobalWorkGroupModel(const GlobalWorkGroupModel&) = delete;
    GlobalWorkGroupModel& operator=(const GlobalWorkGroupModel&) = delete;

    cl_int allocateLocalWorkGroupKernelIds();
    cl_int allocateSRB(const std::list<VarInfo>& vars, cl_context context, cl_command_queue queue);
    bool allLocalWorkGroupsTerminated() const;
    // Sizes the group table to the session's range. Groups made for another range are dropped,
    // since their buffers no longer fit it.
    cl_int createLocalWorkGroups();
    cl_int destroyLocalWorkGroups();
    // The model of a group, made now when the group was not used before. The index must lie
    // within the group counts.
    LocalWorkGroupModel* getLocalWorkGroupBysxyz(cl_int4 group);
    // The registered memory objects (addresses of their handles) in the order the line
    // micro-kernels take them: by the session's parameter table when it has one (null for a
    // parameter whose argument is not bound), else in the order of registration.
    std::vector<const void*> getMemoryObjects() const;
    size_t getConstantSrbSize() const { return m_constantSrb.size(); }
    size_t getGlobalSrbSize() const { return m_globalSrb.size(); }
    char* mapConstantMemSrb();
    char* mapGlobalMemSrb();
    cl_int* mapLocalWorkGroupKernelIds();
    // Registers the address of a memory object's handle for the kernel argument `index`. A second
    // registration of the same argument replaces the first in its place, so that the positions of
    // the other objects do not move.
    void registerMemoryObject(int index, const void* handle);
    void setLocalWorkGroupTerminated(LocalWorkGroupModel* group);
    // The state of every work item of the range, group after group, made by
    // createLocalWorkGroups and kept mapped: the next ids, the private and the local slots
    // (addressed from the item's index in the range), and the range's offset (x, y, z), from
    // which the micro-kernels answer the work-item built-ins as a plain run of the range does.
    cl_int* itemIdsFrom(size_t firstItem);
    char* privateSrbFrom(size_t firstItem);
    char* localSrbFrom(size_t firstItem);
    cl_mem* itemIdsHandle();
    cl_mem* privateSrbHandle();
    cl_mem* localSrbHandle();
    cl_mem* rangeOffsetHandle();
    size_t privateSlot() const { return m_privateSlot; }
    size_t localSlot() const { return m_localSlot; }
    // The fault word of the last launch (kArrayFaultWord), cleared for the next; 0 when its code
    // indexed no private array outside the array.
    cl_int takeArrayFault();
    void terminate();
    cl_mem* unmapConstantMemSrb();
    cl_mem* unmapGlobalMemSrb();
    cl_mem* unmapLocalWorkGroupKernlIds();

private:
    const SessionContext& m_session;
    std::list<std::pair<int, const void*>> m_memoryObjects;
    // Made groups by their linear index; a range of many groups costs only what is visited.
    std::map<int, LocalWorkGroupModel*> m_groups;
    std::vector<bool> m_groupTerminated;
    // The local range and group counts the groups in the table were made for.
    cl_int4 m_groupsLocal = {{0, 0, 0, 0}};
    cl_int4 m_groupsCount = {{0, 0, 0, 0}};
    MappedStateBuffer m_groupIds;
    MappedStateBuffer m_itemIds;
    MappedStateBuffer m_privateSrb;
    MappedStateBuffer m_localSrb;
    MappedStateBuffer m_rangeOffset;
    size_t m_privateSlot = 0;
    size_t m_localSlot = 0;
    // How many groups the range's buffers hold (the range's offset may reach beyond its groups).
    uint64_t groupSlots() const;
    cl_int allocateItemState();
    MappedStateBuffer m_globalSrb;
    MappedStateBuffer m_constantSrb;
};

} // namespace Zavik::OpenCL::Tools
