// LocalWorkGroupModel.cpp - the buffers and finished work items of one work group.
#include "debugger/LocalWorkGroupModel.h"

#include "common/KitError.h"
#include "debugger/GlobalWorkGroupModel.h"
#include "debugger/MicroKernelTable.h"
#include "debugger/NdRange.h"
#include "debugger/VariableWatch.h"

#include <string>

namespace Zavik::OpenCL::Tools {

// The group keeps no buffers of its own: it works out where its items start in the range's shared
// buffers, and construction fails with a KitError when one of those buffers has no handle.
LocalWorkGroupModel::LocalWorkGroupModel(cl_int4 group, GlobalWorkGroupModel& global,
                                         const SessionContext& session)
    : m_global(global), m_session(session), m_group(group),
      m_local(session.ndRange.getLocalRange()) {
    m_itemCount = session.ndRange.getNumWorkItemsPerWorkGroup();
    // A count of zero or less leaves the list empty, and terminated() then reports true at once.
    m_itemTerminated.assign(m_itemCount > 0 ? static_cast<size_t>(m_itemCount) : 0, false);
    // Where the micro-kernels put the group's items: by the group of their global ids, which
    // include the range's offset.
    const cl_int4& counts = session.ndRange.getGroupCounts();
    const cl_int4& offset = session.ndRange.getOffsetRange();
    size_t index[3];
    size_t rows[3];
    for (int d = 0; d < 3; ++d) {
        // A local size of zero or less counts as 1, which keeps the division below from dividing
        // by zero.
        const long long size = m_local.s[d] > 0 ? m_local.s[d] : 1;
        // Group 2 with local size 4 and offset 8 gives (2 * 4 + 8) / 4 = 4. The sum is done in
        // long long so that large ranges do not overflow an int.
        const long long at = (static_cast<long long>(group.s[d]) * size + offset.s[d]) / size;
        index[d] = static_cast<size_t>(at > 0 ? at : 0);
        rows[d] = static_cast<size_t>(counts.s[d] > 0 ? counts.s[d] : 0);
    }
    // Dimension 0 runs fastest: index (1, 1, 0) with rows (3, 2, 1) and 4 items per group gives
    // ((0 * 2 + 1) * 3 + 1) * 4 = 16.
    m_firstItem = ((index[2] * rows[1] + index[1]) * rows[0] + index[0]) *
                  static_cast<size_t>(m_itemCount > 0 ? m_itemCount : 0);
    cl_int status = allocateSRB(session.watch.getVariables(), session.context, session.queue);
    if (status == CL_SUCCESS) {
        status = allocateWorkItemKernelIds();
    }
    if (status != CL_SUCCESS) {
        throw KitError(status, "The range's state buffers are missing for a work group");
    }
}

LocalWorkGroupModel::~LocalWorkGroupModel() = default;

// The group's state is its part of the range's buffers, which the global model made for the
// range: nothing is allocated here, the parts only have to be there.
cl_int LocalWorkGroupModel::allocateSRB(const std::list<VarInfo>& /*vars*/, cl_context /*context*/,
                                        cl_command_queue /*queue*/) {
    return m_global.privateSrbHandle() != nullptr && m_global.localSrbHandle() != nullptr &&
                   m_global.rangeOffsetHandle() != nullptr
               ? CL_SUCCESS
               : CL_INVALID_MEM_OBJECT;
}

cl_int LocalWorkGroupModel::allocateWorkItemKernelIds() {
    return m_global.itemIdsHandle() != nullptr ? CL_SUCCESS : CL_INVALID_MEM_OBJECT;
}

// Flattens the group index without the range's offset, unlike m_firstItem: group (1, 2, 0) in 4 x
// 3 x 1 groups gives 9.
int LocalWorkGroupModel::getOffset() const {
    const cl_int4& counts = m_session.ndRange.getGroupCounts();
    return (m_group.s[2] * counts.s[1] + m_group.s[1]) * counts.s[0] + m_group.s[0];
}

// Takes coordinates within the group: item (3, 1, 0) in a 4 x 2 x 1 group gives 7. The result is
// not range-checked here.
int LocalWorkGroupModel::getWorkItemOffsetFromwxyz(cl_int4 item) const {
    return item.s[0] + m_local.s[0] * (item.s[1] + m_local.s[1] * item.s[2]);
}

int LocalWorkGroupModel::getPrivateMemSizePerWI() const {
    return static_cast<int>(m_global.privateSlot());
}

int LocalWorkGroupModel::getLocalMemSizePerWI() const {
    return static_cast<int>(m_global.localSlot());
}

// An item has ended once its next id names no valid micro-kernel. Flags are only ever set, and a
// failed mapping leaves them as they were.
void LocalWorkGroupModel::updateWorkItemsTerminated() {
    const cl_int* ids = mapWorkItemKernelIds();
    if (ids == nullptr) {
        return;
    }
    for (size_t i = 0; i < m_itemTerminated.size(); ++i) {
        if (!m_session.kernels.isValidMicroKernelId(ids[i])) {
            m_itemTerminated[i] = true;
        }
    }
}

bool LocalWorkGroupModel::allWorkItemsTerminated() const {
    return terminated();
}

bool LocalWorkGroupModel::terminated() const {
    for (bool flag : m_itemTerminated) {
        if (!flag) {
            return false;
        }
    }
    return true;
}

// An index outside the group is ignored. Marking the last running item also ends the whole group
// through terminate().
void LocalWorkGroupModel::setWorkItemTerminated(cl_int4 item) {
    const int index = getWorkItemOffsetFromwxyz(item);
    if (index < 0 || static_cast<size_t>(index) >= m_itemTerminated.size()) {
        return;
    }
    m_itemTerminated[static_cast<size_t>(index)] = true;
    if (terminated()) {
        terminate();
    }
}

void LocalWorkGroupModel::terminate() {
    // Reread the ids first, so that items which ended since the last update count before the check
    // below can throw.
    updateWorkItemsTerminated();
    if (!allWorkItemsTerminated()) {
        throw KitError("Not all work items in this local group ended - cannot terminate");
    }
    m_global.setLocalWorkGroupTerminated(this);
}

// The pointer starts at this group's first item, so entry i matches m_itemTerminated[i].
cl_int* LocalWorkGroupModel::mapWorkItemKernelIds() {
    return m_global.itemIdsFrom(m_firstItem);
}

// The handle is for the whole range's buffer; MicroKernelModel::setKernelArgs refuses to launch
// when it is null.
cl_mem* LocalWorkGroupModel::unmapWorkItemKernelIds() {
    return m_global.itemIdsHandle();
}

// Returns null when items have no private slot, though unmapPrivateMemSrb() still asks for a
// handle, which the kernel argument needs.
char* LocalWorkGroupModel::mapPrivateMemSrb() {
    return m_global.privateSlot() == 0 ? nullptr : m_global.privateSrbFrom(m_firstItem);
}

cl_mem* LocalWorkGroupModel::unmapPrivateMemSrb() {
    return m_global.privateSrbHandle();
}

char* LocalWorkGroupModel::mapLocalMemSrb() {
    return m_global.localSlot() == 0 ? nullptr : m_global.localSrbFrom(m_firstItem);
}

cl_mem* LocalWorkGroupModel::unmapLocalMemSrb() {
    return m_global.localSrbHandle();
}

// Hands out the range offset buffer, which setKernelArgs binds as the last of its buffer
// arguments.
cl_mem* LocalWorkGroupModel::getLocalSizesBuffer() {
    return m_global.rangeOffsetHandle();
}

} // namespace Zavik::OpenCL::Tools
