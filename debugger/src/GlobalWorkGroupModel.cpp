// GlobalWorkGroupModel.cpp - the buffers all work groups share, the group models and which
// groups have finished.
#include "debugger/GlobalWorkGroupModel.h"

#include "DebuggerStatus.h"
#include "StateBufferSizes.h"
#include "common/KitError.h"
#include "debugger/KernelArguments.h"
#include "debugger/LocalWorkGroupModel.h"
#include "debugger/NdRange.h"
#include "debugger/RunControl.h"
#include "debugger/VariableWatch.h"

#include <climits>
#include <cstdint>
#include <new>
#include <utility>

namespace Zavik::OpenCL::Tools {

namespace {

// Only the three dimensions are compared. The fourth component of cl_int4 plays no part, so a
// difference there does not count as a new range.
bool sameRange(const cl_int4& a, const cl_int4& b) {
    return a.s[0] == b.s[0] && a.s[1] == b.s[1] && a.s[2] == b.s[2];
}

} // namespace

// Only the global and constant state buffers are made here. Whatever depends on the range waits
// for createLocalWorkGroups. A constructor has no return value, so a failed status leaves as a
// KitError that carries it.
GlobalWorkGroupModel::GlobalWorkGroupModel(const SessionContext& session) : m_session(session) {
    const cl_int status = allocateSRB(session.watch.getVariables(), session.context, session.queue);
    if (status != CL_SUCCESS) {
        throw KitError(status, "Could not make the global and constant state buffers");
    }
}

GlobalWorkGroupModel::~GlobalWorkGroupModel() {
    destroyLocalWorkGroups();
}

// Both sizes come from the slot size of the variables in that address space. The global buffer is
// made first, and if that fails the constant one is not attempted. createLocalWorkGroups leaves
// both buffers alone, so they outlast a change of range.
cl_int GlobalWorkGroupModel::allocateSRB(const std::list<VarInfo>& vars, cl_context context,
                                         cl_command_queue queue) {
    // Global and constant variables start with every byte set, private and local ones cleared.
    const StateLayoutSizes& layout = m_session.layoutSizes;
    cl_int status = m_globalSrb.create(
        context, queue, sharedBufferSize(slotSize(vars, layout, ADDRESS_SPACE_GLOBAL)), 0xFF);
    if (status != CL_SUCCESS) {
        return status;
    }
    return m_constantSrb.create(
        context, queue, sharedBufferSize(slotSize(vars, layout, ADDRESS_SPACE_CONSTANT)), 0xFF);
}

// Prepares the model for the current range: drops outdated groups, sizes the finished flags, makes
// the per-item buffers, writes the range's offset and makes the group id buffer. The group models
// themselves are not made here but on first request, in getLocalWorkGroupBysxyz.
cl_int GlobalWorkGroupModel::createLocalWorkGroups() {
    const cl_int4& local = m_session.ndRange.getLocalRange();
    const cl_int4& counts = m_session.ndRange.getGroupCounts();
    // Groups made for another local range have next-id and state buffers of another size, and
    // groups of another count are indexed otherwise: both start afresh.
    const bool changed = !sameRange(local, m_groupsLocal) || !sameRange(counts, m_groupsCount) ||
                         m_itemIds.size() == 0;
    if (changed) {
        // The map holds owning raw pointers, so each model has to be deleted before clear() drops
        // its entry. A pointer obtained earlier from getLocalWorkGroupBysxyz dangles after this.
        for (auto& entry : m_groups) {
            delete entry.second;
        }
        m_groups.clear();
        m_groupTerminated.clear();
    }
    // These copies serve the next call's comparison, and m_groupsCount is also what
    // getLocalWorkGroupBysxyz checks and indexes by.
    m_groupsLocal = local;
    m_groupsCount = counts;
    const int groups = m_session.ndRange.getNumLocalWorkgroups();
    try {
        m_groupTerminated.resize(groups > 0 ? static_cast<size_t>(groups) : 0, false);
        if (changed) {
            const cl_int status = allocateItemState();
            if (status != CL_SUCCESS) {
                return status;
            }
        }
        // This comes after allocateItemState because that call makes the buffer mapped here. Only
        // words 0 to 2 take the offset; takeArrayFault reads another word of the same buffer.
        auto* offset = static_cast<cl_int*>(m_rangeOffset.map());
        if (offset == nullptr) {
            return CL_MAP_FAILURE;
        }
        const cl_int4& rangeOffset = m_session.ndRange.getOffsetRange();
        for (int d = 0; d < 3; ++d) {
            offset[d] = rangeOffset.s[d];
        }
        return allocateLocalWorkGroupKernelIds();
    } catch (const std::bad_alloc&) {
        return kHostMemoryExhausted;
    } catch (const KitError& failure) {
        // A KitError without an OpenCL code has status 0, which equals CL_SUCCESS. Returning it
        // would report a failure as success, so it is thrown on with its text.
        if (failure.status() == 0) {
            throw;
        }
        return failure.status();
    }
}

// Makes four buffers in turn: the next ids, the private state, the local state and the range's
// offset. Each is made only if the one before succeeded, and the first failing status is returned.
cl_int GlobalWorkGroupModel::allocateItemState() {
    // Made once per range, so that visiting a group costs no OpenCL call and one launch can run
    // a micro-kernel for a run of groups.
    const std::list<VarInfo>& vars = m_session.watch.getVariables();
    const int perGroup = m_session.ndRange.getNumWorkItemsPerWorkGroup();
    // Room is counted by group slots, not by the groups that run, because an offset can push group
    // indices higher. With 5 slots and 8 items per group there is room for 40 items.
    const uint64_t items = groupSlots() * static_cast<uint64_t>(perGroup > 0 ? perGroup : 0);
    // Keeps the byte size of the id buffer within an int: with a 4-byte cl_int the limit is
    // 536870911 items.
    if (items > INT_MAX / sizeof(cl_int)) {
        throw KitError(kHostMemoryExhausted, "Too many work items for the debugger's state");
    }
    const StateLayoutSizes& layout = m_session.layoutSizes;
    // The slot sizes are kept because privateSrbFrom and localSrbFrom use them as the stride from
    // one work item to the next.
    m_privateSlot = static_cast<size_t>(slotSize(vars, layout, ADDRESS_SPACE_PRIVATE));
    m_localSlot = static_cast<size_t>(slotSize(vars, layout, ADDRESS_SPACE_LOCAL));
    cl_context context = m_session.context;
    cl_command_queue queue = m_session.queue;
    // Every work item starts at the prolog, id 0.
    cl_int status = m_itemIds.create(
        context, queue, static_cast<size_t>(items > 0 ? items : 1) * sizeof(cl_int), 0);
    if (status == CL_SUCCESS) {
        status = m_privateSrb.create(context, queue, perItemBufferSize(m_privateSlot, items), 0);
    }
    if (status == CL_SUCCESS) {
        status = m_localSrb.create(context, queue, perItemBufferSize(m_localSlot, items), 0);
    }
    if (status == CL_SUCCESS) {
        // The range's offset, which the micro-kernels read for the work-item built-ins.
        status = m_rangeOffset.create(context, queue, 4 * sizeof(cl_int), 0);
    }
    return status;
}

// Returns one more than the largest group index the offset range reaches, or the number of groups
// if that is greater. For global 8x4x1, local 4x2x1 and offset 4,0,0, the last ids are 11, 3 and
// 0, so reach is 2, 1 and 0. A row has 2 groups, the largest index is 2 * 1 + 2 = 4, and 5 slots
// are needed although only 4 groups run.
uint64_t GlobalWorkGroupModel::groupSlots() const {
    // The micro-kernels index by the group of a work item's global id, which includes the
    // range's offset: every index the offset range reaches has its place.
    const cl_int4& global = m_session.ndRange.getGlobalRange();
    const cl_int4& local = m_session.ndRange.getLocalRange();
    const cl_int4& offset = m_session.ndRange.getOffsetRange();
    uint64_t reach[3];
    uint64_t perGroupRow[3];
    for (int d = 0; d < 3; ++d) {
        // A local size of zero or less counts as 1, which also keeps the divisions below from
        // dividing by zero.
        const int64_t size = local.s[d] > 0 ? local.s[d] : 1;
        const int64_t last =
            static_cast<int64_t>(offset.s[d]) + (global.s[d] > 0 ? global.s[d] : 1) - 1;
        reach[d] = static_cast<uint64_t>(last > 0 ? last / size : 0);
        // A dimension without a size runs as one of size 1.
        perGroupRow[d] = static_cast<uint64_t>((global.s[d] > 0 ? global.s[d] : 1) / size);
    }
    // The same x-fastest order as in getLocalWorkGroupBysxyz, but fed with the furthest group of
    // each dimension, offset included.
    const uint64_t largest =
        perGroupRow[0] * perGroupRow[1] * reach[2] + perGroupRow[0] * reach[1] + reach[0];
    const uint64_t groups = static_cast<uint64_t>(m_session.ndRange.getNumLocalWorkgroups() > 0
                                                      ? m_session.ndRange.getNumLocalWorkgroups()
                                                      : 0);
    return largest + 1 > groups ? largest + 1 : groups;
}

// firstItem counts work items over all groups, not bytes. The null check comes before the
// addition, so a failed map still reaches the caller as null.
cl_int* GlobalWorkGroupModel::itemIdsFrom(size_t firstItem) {
    auto* ids = static_cast<cl_int*>(m_itemIds.map());
    return ids == nullptr ? nullptr : ids + firstItem;
}

// Items lie one after another, m_privateSlot bytes apart: with a slot of 16 bytes, item 6 starts
// at byte 96.
char* GlobalWorkGroupModel::privateSrbFrom(size_t firstItem) {
    auto* bytes = static_cast<char*>(m_privateSrb.map());
    return bytes == nullptr ? nullptr : bytes + firstItem * m_privateSlot;
}

char* GlobalWorkGroupModel::localSrbFrom(size_t firstItem) {
    auto* bytes = static_cast<char*>(m_localSrb.map());
    return bytes == nullptr ? nullptr : bytes + firstItem * m_localSlot;
}

// The launch side of itemIdsFrom: the host reaches the buffer through map, while a launch takes
// its handle through unmap. The private, local and offset handles below follow the same pattern.
cl_mem* GlobalWorkGroupModel::itemIdsHandle() {
    return m_itemIds.unmap();
}

cl_mem* GlobalWorkGroupModel::privateSrbHandle() {
    return m_privateSrb.unmap();
}

cl_mem* GlobalWorkGroupModel::localSrbHandle() {
    return m_localSrb.unmap();
}

cl_int GlobalWorkGroupModel::takeArrayFault() {
    // The buffer stays mapped for the session, so the launch's word is read where it wrote it.
    auto* words = static_cast<cl_int*>(m_rangeOffset.map());
    // Reading the word also resets it to 0, so one fault is reported once and does not show up
    // again after the next launch. A failed map reads as 0 too.
    return words != nullptr ? std::exchange(words[kArrayFaultWord], 0) : 0;
}

cl_mem* GlobalWorkGroupModel::rangeOffsetHandle() {
    return m_rangeOffset.unmap();
}

// Holds one cl_int per group slot, each starting at 0. The count is checked before it is turned
// into bytes, and clFinish then waits until everything queued so far has completed.
cl_int GlobalWorkGroupModel::allocateLocalWorkGroupKernelIds() {
    const uint64_t count = groupSlots();
    if (count > INT_MAX / sizeof(cl_int)) {
        throw KitError(kHostMemoryExhausted, "Too many work groups for the debugger's state");
    }
    const cl_int status = m_groupIds.create(m_session.context, m_session.queue,
                                            static_cast<size_t>(count) * sizeof(cl_int), 0x00);
    clFinish(m_session.queue);
    return status;
}

// Finds a group's model or makes it on first use. The map keeps ownership, so callers must not
// delete the result. A position outside the current counts gives null.
LocalWorkGroupModel* GlobalWorkGroupModel::getLocalWorkGroupBysxyz(cl_int4 group) {
    for (int d = 0; d < 3; ++d) {
        if (group.s[d] < 0 || group.s[d] >= m_groupsCount.s[d]) {
            return nullptr;
        }
    }
    // x runs fastest, then y, then z. With counts 4,3,2, group 1,2,1 gets (1 * 3 + 2) * 4 + 1 =
    // 21, and the last group 3,2,1 gets 23.
    const int index =
        (group.s[2] * m_groupsCount.s[1] + group.s[1]) * m_groupsCount.s[0] + group.s[0];
    auto found = m_groups.find(index);
    if (found != m_groups.end()) {
        return found->second;
    }
    LocalWorkGroupModel* model = nullptr;
    try {
        model = new LocalWorkGroupModel(group, *this, m_session);
    } catch (const std::bad_alloc&) {
        throw KitError(kHostMemoryExhausted, "Out of host memory for a work group");
    }
    // Stored only once the constructor has succeeded, so a throw leaves no empty entry for a later
    // lookup to find.
    m_groups[index] = model;
    return model;
}

// Marks the group as finished and ends the run through terminate() once no flag is left unset. An
// index outside the flags marks nothing, but the check for the end still runs.
void GlobalWorkGroupModel::setLocalWorkGroupTerminated(LocalWorkGroupModel* group) {
    const int index = group->getOffset();
    if (index >= 0 && static_cast<size_t>(index) < m_groupTerminated.size()) {
        m_groupTerminated[static_cast<size_t>(index)] = true;
    }
    if (allLocalWorkGroupsTerminated()) {
        terminate();
    }
}

// With no flags at all the loop finds nothing unfinished and the answer is true.
bool GlobalWorkGroupModel::allLocalWorkGroupsTerminated() const {
    for (bool flag : m_groupTerminated) {
        if (!flag) {
            return false;
        }
    }
    return true;
}

void GlobalWorkGroupModel::terminate() {
    m_session.runControl.terminate();
}

// Binding the same index again replaces the handle in place, so an index has at most one entry and
// keeps its position. Only the pointer is stored, not what it points to.
void GlobalWorkGroupModel::registerMemoryObject(int index, const void* handle) {
    for (auto& entry : m_memoryObjects) {
        if (entry.first == index) {
            entry.second = handle;
            return;
        }
    }
    m_memoryObjects.emplace_back(index, handle);
}

std::vector<const void*> GlobalWorkGroupModel::getMemoryObjects() const {
    std::vector<const void*> handles;
    // Null means no list of argument indices was given; the handles then go out in the order their
    // indices were first bound. Otherwise the list sets order and length: for 2,0 the result is
    // the handle of argument 2, then that of 0.
    const std::vector<int>* slots = m_session.arguments.getMemoryObjectArgs();
    if (slots == nullptr) {
        for (const auto& entry : m_memoryObjects) {
            handles.push_back(entry.second);
        }
        return handles;
    }
    // Each parameter takes the object bound to its argument; one not bound yet gets none.
    for (int arg : *slots) {
        const void* handle = nullptr;
        for (const auto& entry : m_memoryObjects) {
            if (entry.first == arg) {
                handle = entry.second;
            }
        }
        handles.push_back(handle);
    }
    return handles;
}

char* GlobalWorkGroupModel::mapGlobalMemSrb() {
    return static_cast<char*>(m_globalSrb.map());
}

char* GlobalWorkGroupModel::mapConstantMemSrb() {
    return static_cast<char*>(m_constantSrb.map());
}

cl_int* GlobalWorkGroupModel::mapLocalWorkGroupKernelIds() {
    return static_cast<cl_int*>(m_groupIds.map());
}

cl_mem* GlobalWorkGroupModel::unmapGlobalMemSrb() {
    return m_globalSrb.unmap();
}

cl_mem* GlobalWorkGroupModel::unmapConstantMemSrb() {
    return m_constantSrb.unmap();
}

cl_mem* GlobalWorkGroupModel::unmapLocalWorkGroupKernlIds() {
    return m_groupIds.unmap();
}

// Deletes the models and releases the buffers that belong to a range. The global and constant
// state buffers, made by the constructor, are not touched. The returned status is that of the
// group id buffer alone.
cl_int GlobalWorkGroupModel::destroyLocalWorkGroups() {
    for (auto& entry : m_groups) {
        delete entry.second;
    }
    m_groups.clear();
    m_itemIds.release();
    m_privateSrb.release();
    m_localSrb.release();
    m_rangeOffset.release();
    return m_groupIds.release();
}

} // namespace Zavik::OpenCL::Tools
