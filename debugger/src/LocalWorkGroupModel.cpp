// LocalWorkGroupModel.cpp - the buffers and finished work items of one work group.
#include "debugger/LocalWorkGroupModel.h"

#include "StateBufferSizes.h"
#include "debugger/GlobalWorkGroupModel.h"
#include "debugger/OclProgramModel.h"

#include <string>

namespace Zavik::OpenCL::Tools {

GlobalWorkGroupModel* LocalWorkGroupModel::m_globalWorkGroup = nullptr;
cl_int4 LocalWorkGroupModel::m_Sxyz = {{0, 0, 0, 0}};

LocalWorkGroupModel::LocalWorkGroupModel(cl_int4 group, GlobalWorkGroupModel* global,
                                         OclProgramModel* model)
    : ParameterBufferManager(model), m_group(group), m_local(model->getLocalRange()) {
    m_globalWorkGroup = global;
    m_Sxyz = m_local;
    m_itemCount = model->getNumWorkItemsPerWorkGroup();
    m_itemTerminated.assign(m_itemCount > 0 ? static_cast<size_t>(m_itemCount) : 0, false);
    cl_int status = allocateSRB(model->getVariables(), model->getContext(), model->getQueue());
    if (status == CL_SUCCESS) {
        status = allocateWorkItemKernelIds();
    }
    if (status != CL_SUCCESS) {
        throw static_cast<int>(status);
    }
}

LocalWorkGroupModel::~LocalWorkGroupModel() = default;

cl_int LocalWorkGroupModel::allocateSRB(const std::list<VarInfo>& vars, cl_context context,
                                        cl_command_queue queue) {
    const uint64_t items = m_itemCount > 0 ? static_cast<uint64_t>(m_itemCount) : 0;
    // Private and local variables are both kept per work item, one slot each.
    const size_t privateSize = perItemBufferSize(slotSize(vars, ADDRESS_SPACE_PRIVATE), items);
    const size_t localSize = perItemBufferSize(slotSize(vars, ADDRESS_SPACE_LOCAL), items);
    cl_int status = m_privateSrb.create(context, queue, privateSize, 0x00);
    if (status != CL_SUCCESS) {
        return status;
    }
    status = m_localSrb.create(context, queue, localSize, 0x00);
    if (status != CL_SUCCESS) {
        return status;
    }
    // A placeholder the micro-kernels receive but never read; the host never reads it either,
    // so it is not kept mapped while kernels use it.
    status = m_localSizes.create(context, queue, sizeof(cl_int), 0x00);
    if (status == CL_SUCCESS && m_localSizes.unmap() == nullptr) {
        status = CL_INVALID_MEM_OBJECT;
    }
    return status;
}

cl_int LocalWorkGroupModel::allocateWorkItemKernelIds() {
    const size_t items = m_itemCount > 0 ? static_cast<size_t>(m_itemCount) : 0;
    try {
        // Every work item starts at the prolog, id 0.
        return m_nextIds.create(m_oclProgModel->getContext(), m_oclProgModel->getQueue(),
                                items * sizeof(cl_int), 0x00);
    } catch (int code) {
        return code;
    }
}

int LocalWorkGroupModel::getOffset() const {
    const cl_int4& counts = m_oclProgModel->getGroupCounts();
    return (m_group.s[2] * counts.s[1] + m_group.s[1]) * counts.s[0] + m_group.s[0];
}

int LocalWorkGroupModel::getWorkItemOffsetFromwxyz(cl_int4 item) const {
    return item.s[0] + m_local.s[0] * (item.s[1] + m_local.s[1] * item.s[2]);
}

int LocalWorkGroupModel::getPrivateMemSizePerWI() const {
    return m_itemCount > 0 ? static_cast<int>(m_privateSrb.size() / m_itemCount) : 0;
}

int LocalWorkGroupModel::getLocalMemSizePerWI() const {
    return m_itemCount > 0 ? static_cast<int>(m_localSrb.size() / m_itemCount) : 0;
}

void LocalWorkGroupModel::updateWorkItemsTerminated() {
    const cl_int* ids = mapWorkItemKernelIds();
    if (ids == nullptr) {
        return;
    }
    for (size_t i = 0; i < m_itemTerminated.size(); ++i) {
        if (!m_oclProgModel->isValidMicroKernelId(ids[i])) {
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
    updateWorkItemsTerminated();
    if (!allWorkItemsTerminated()) {
        throw std::string("Not all work items in this local group ended - cannot terminate");
    }
    m_globalWorkGroup->setLocalWorkGroupTerminated(this);
}

cl_int* LocalWorkGroupModel::mapWorkItemKernelIds() {
    return static_cast<cl_int*>(m_nextIds.map());
}

cl_mem* LocalWorkGroupModel::unmapWorkItemKernelIds() {
    return m_nextIds.unmap();
}

char* LocalWorkGroupModel::mapPrivateMemSrb() {
    return static_cast<char*>(m_privateSrb.map());
}

cl_mem* LocalWorkGroupModel::unmapPrivateMemSrb() {
    return m_privateSrb.unmap();
}

char* LocalWorkGroupModel::mapLocalMemSrb() {
    return static_cast<char*>(m_localSrb.map());
}

cl_mem* LocalWorkGroupModel::unmapLocalMemSrb() {
    return m_localSrb.unmap();
}

} // namespace Zavik::OpenCL::Tools
