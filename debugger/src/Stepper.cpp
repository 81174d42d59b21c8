// Stepper.cpp - stepping one work item, one work group or the whole range over a
// source line, and continuing to a breakpoint line or the end.
//
// Progress is read from the next-id buffers: after every launch each work item's entry holds the
// id of the micro-kernel it runs next, and an id that names no micro-kernel means it finished.
#include "debugger/Stepper.h"

#include "debugger/GlobalWorkGroupModel.h"
#include "debugger/LocalWorkGroupModel.h"
#include "debugger/MicroKernelModel.h"
#include "debugger/MicroKernelTable.h"
#include "debugger/NdRange.h"
#include "debugger/RunControl.h"
#include "debugger/WorkSelection.h"

#include <climits>
#include <vector>

namespace Zavik::OpenCL::Tools {

// One group's progress in a whole-range continue.
struct Stepper::GroupContinue {
    LocalWorkGroupModel* group = nullptr;
    int id = -1;      // the smallest pending id
    int line = 0;     // the line the current step started on (0: from the prolog)
    int nextLine = 0; // the line of the last valid pending id within the step
    bool running = false;
    int code = CL_SUCCESS;
    std::vector<int> launched;

    void startStep(int from) {
        line = from;
        nextLine = from;
    }
};

int Stepper::groupNextId(LocalWorkGroupModel* group) const {
    const cl_int* ids = group->mapWorkItemKernelIds();
    if (ids == nullptr) {
        return -1;
    }
    // Work items at a barrier wait there while others of the group still run towards it.
    int smallest = INT_MAX;
    int smallestBarrier = INT_MAX;
    const int items = group->getWorkItemCount();
    for (int i = 0; i < items; ++i) {
        const int id = ids[i];
        if (id < 0) {
            continue;
        }
        int& kept = m_kernels.isMicroKernelIdAtBarrier(id) ? smallestBarrier : smallest;
        if (id < kept) {
            kept = id;
        }
    }
    // When all wait, the barrier is passed. Items waiting at different barriers (a kernel whose
    // items do not all reach the same one) pass the first of them, so that the group goes on.
    return smallest != INT_MAX ? smallest : smallestBarrier;
}

bool Stepper::groupStandsAt(LocalWorkGroupModel* group, int id) const {
    const cl_int* ids = group->mapWorkItemKernelIds();
    if (ids == nullptr) {
        return false;
    }
    const int items = group->getWorkItemCount();
    for (int i = 0; i < items; ++i) {
        if (ids[i] != id && m_kernels.isValidMicroKernelId(ids[i])) {
            return false;
        }
    }
    return true;
}

cl_int4 Stepper::selectedItem() const {
    unsigned x = 0;
    unsigned y = 0;
    unsigned z = 0;
    m_selection.getLocalWorkItemInd(x, y, z);
    return {{static_cast<int>(x), static_cast<int>(y), static_cast<int>(z), 0}};
}

void Stepper::reset() {
    m_lastItemId = -1;
    m_lastGroupId = -1;
    m_follow = 0;
}

int Stepper::GetMinimumNextId() const {
    if (m_selection.getSelectedGroup() == nullptr) {
        return -1;
    }
    return groupNextId(m_selection.getSelectedGroup());
}

void Stepper::noteGroupLaunch(int id) {
    // Once the group has run what the selected item ran last, the item moves with it.
    if (id == m_lastItemId) {
        m_follow = 1;
    } else if (m_follow != 0) {
        m_lastItemId = id;
    }
    m_lastGroupId = id;
}

int Stepper::workItemStepOver() {
    m_follow = 0;
    if (m_runControl.terminated()) {
        return 0;
    }
    if (m_ndRange.changed()) {
        return CL_INVALID_WORK_GROUP_SIZE;
    }
    if (m_selection.getSelectedGroup() == nullptr &&
        m_selection.selectLocalWorkGroup(0, 0, 0) == nullptr) {
        return 0;
    }
    if (m_selection.getSelectedGroup()->mapWorkItemKernelIds() == nullptr) {
        return -1;
    }
    int id = m_selection.selectedItemNextId();
    if (!m_kernels.isValidMicroKernelId(id)) {
        return 0;
    }
    const int line = m_selection.getWorkItemLineNumber();
    const cl_int4 item = selectedItem();
    cl_int code = CL_SUCCESS;
    for (;;) {
        if (m_kernels.isMicroKernelIdAtBarrier(id)) {
            // The item waits at the barrier until its whole group stands there; then the whole
            // group passes it, as on a device.
            if (!groupStandsAt(m_selection.getSelectedGroup(), id)) {
                return code;
            }
            m_lastItemId = id;
            m_lastGroupId = id;
            code = m_kernels.kernelOf(id)->setArgsAndStepLocalWorkgroup(
                nullptr, m_selection.getSelectedGroup(), m_selection.getGlobalWorkGroup());
        } else {
            m_lastItemId = id;
            if (m_ndRange.getNumWorkItemsPerWorkGroup() == 1) {
                m_lastGroupId = id;
            }
            code = m_kernels.kernelOf(id)->setArgsAndStepWorkItem(
                nullptr, m_selection.getSelectedGroup(), m_selection.getGlobalWorkGroup());
        }
        id = m_selection.selectedItemNextId();
        if (!m_kernels.isValidMicroKernelId(id)) {
            m_selection.getSelectedGroup()->setWorkItemTerminated(item);
            return code;
        }
        if (m_kernels.lineOf(id) != line || code != CL_SUCCESS) {
            break;
        }
    }
    return code;
}

int Stepper::localWorkGroupStepOver() {
    if (m_runControl.terminated() || m_selection.getSelectedGroup() == nullptr) {
        return 0;
    }
    if (m_ndRange.changed()) {
        return CL_INVALID_WORK_GROUP_SIZE;
    }
    int id = GetMinimumNextId();
    if (!m_kernels.isValidMicroKernelId(id)) {
        return 0;
    }
    int line = m_kernels.lineOf(id);
    int nextLine = line;
    cl_int code = CL_SUCCESS;
    for (;;) {
        noteGroupLaunch(id);
        code = m_kernels.kernelOf(id)->setArgsAndStepLocalWorkgroup(
            nullptr, m_selection.getSelectedGroup(), m_selection.getGlobalWorkGroup());
        id = GetMinimumNextId();
        const bool valid = m_kernels.isValidMicroKernelId(id);
        if (valid) {
            nextLine = m_kernels.lineOf(id);
        }
        if (line == 0) {
            // A step from the prolog runs on to the end of the first line.
            line = nextLine;
        } else if (nextLine != line) {
            break;
        }
        if (!valid || code != CL_SUCCESS) {
            break;
        }
    }
    if (!m_kernels.isValidMicroKernelId(id)) {
        m_selection.getSelectedGroup()->terminate();
    }
    return code;
}

int Stepper::globalWorkGroupStepOver() {
    if (m_selection.getSelectedGroup() == nullptr) {
        return 0;
    }
    const cl_int4 remembered = m_selection.getSelectedGroup()->getGroupIndex();
    if (m_runControl.terminated()) {
        return 0;
    }
    for (int x = 0; x < m_ndRange.getGroupCounts().s[0]; ++x) {
        for (int y = 0; y < m_ndRange.getGroupCounts().s[1]; ++y) {
            for (int z = 0; z < m_ndRange.getGroupCounts().s[2]; ++z) {
                m_selection.selectLocalWorkGroup(x, y, z);
                const int code = localWorkGroupStepOver();
                if (code != 0) {
                    return code;
                }
            }
        }
    }
    m_selection.selectLocalWorkGroup(remembered.s[0], remembered.s[1], remembered.s[2]);
    return 0;
}

int Stepper::workItemContinue() {
    if (m_runControl.terminated()) {
        return 0;
    }
    // The first step leaves a breakpoint line the item may stand on.
    int code = workItemStepOver();
    if (m_selection.getSelectedGroup() == nullptr ||
        m_selection.getSelectedGroup()->mapWorkItemKernelIds() == nullptr) {
        return code;
    }
    int id = m_selection.selectedItemNextId();
    // A failed launch leaves the next ids as they were: stepping on would never end.
    while (code == CL_SUCCESS && m_kernels.isValidMicroKernelId(id) &&
           !m_kernels.isMicroKernelIdAtBreakpoint(id) && !m_kernels.isMicroKernelIdAtBarrier(id) &&
           !m_runControl.stopAsked()) {
        code = workItemStepOver();
        id = m_selection.selectedItemNextId();
    }
    if (!m_kernels.isValidMicroKernelId(id)) {
        m_selection.getSelectedGroup()->setWorkItemTerminated(selectedItem());
    }
    return code;
}

int Stepper::localWorkGroupContinue() {
    if (m_runControl.terminated()) {
        return 0;
    }
    for (;;) {
        const int code = localWorkGroupStepOver();
        const int id = GetMinimumNextId();
        if (!m_kernels.isValidMicroKernelId(id) || m_kernels.isMicroKernelIdAtBreakpoint(id) ||
            code != CL_SUCCESS || m_runControl.stopAsked()) {
            return code;
        }
    }
}

int Stepper::globalWorkGroupContinue() {
    if (m_selection.getSelectedGroup() == nullptr) {
        return 0;
    }
    const cl_int4 remembered = m_selection.getSelectedGroup()->getGroupIndex();
    if (m_runControl.terminated()) {
        return 0;
    }
    if (m_ndRange.changed()) {
        return CL_INVALID_WORK_GROUP_SIZE;
    }
    // Every group runs as its own group continue would: steps over lines, each launching the
    // group's smallest pending id until the line changes, until a breakpoint line or the end.
    // Groups move on together, a launch a round: when all move in step, one launch serves the
    // whole range; otherwise groups in a row along x whose pending id and step are the same are
    // launched together.
    const int cx = m_ndRange.getGroupCounts().s[0];
    const int cy = m_ndRange.getGroupCounts().s[1];
    const int cz = m_ndRange.getGroupCounts().s[2];
    std::vector<GroupContinue> states(static_cast<size_t>(cx) * cy * cz);
    const auto stateOf = [&](int x, int y, int z) -> GroupContinue& {
        return states[(static_cast<size_t>(z) * cy + y) * cx + x];
    };
    for (int z = 0; z < cz; ++z) {
        for (int y = 0; y < cy; ++y) {
            startGroupRow(&stateOf(0, y, z), cx, y, z);
        }
    }
    for (;;) {
        if (stepAllInStep(states, cx, cy, cz)) {
            continue;
        }
        bool any = false;
        for (int z = 0; z < cz; ++z) {
            for (int y = 0; y < cy; ++y) {
                any = stepGroupRow(&stateOf(0, y, z), cx) || any;
            }
        }
        if (!any) {
            break;
        }
    }

    // The selection and the last ids end as visiting the groups one by one would leave them.
    int result = 0;
    for (int x = 0; x < cx; ++x) {
        for (int y = 0; y < cy; ++y) {
            for (int z = 0; z < cz; ++z) {
                const GroupContinue& state = stateOf(x, y, z);
                m_selection.selectLocalWorkGroup(x, y, z);
                for (int id : state.launched) {
                    noteGroupLaunch(id);
                }
                if (result == 0) {
                    result = state.code;
                }
            }
        }
    }
    if (m_runControl.terminated()) {
        return result;
    }
    m_selection.selectLocalWorkGroup(remembered.s[0], remembered.s[1], remembered.s[2]);
    return result;
}

void Stepper::startGroupRow(GroupContinue* row, int count, int y, int z) {
    for (int x = 0; x < count; ++x) {
        GroupContinue& state = row[x];
        state.group = m_selection.getLocalWorkGroupBysxyz(x, y, z);
        state.id = state.group != nullptr ? groupNextId(state.group) : -1;
        // A group with nothing pending launches nothing and stays as it is.
        state.running = m_kernels.isValidMicroKernelId(state.id);
        if (state.running) {
            state.startStep(m_kernels.lineOf(state.id));
        }
    }
}

bool Stepper::stepAllInStep(std::vector<GroupContinue>& states, int cx, int cy, int cz) {
    if (states.size() < 2) {
        return false;
    }
    const GroupContinue& first = states.front();
    for (const GroupContinue& state : states) {
        if (!state.running || state.id != first.id || state.line != first.line) {
            return false;
        }
    }
    const int id = first.id;
    const cl_int code = m_kernels.kernelOf(id)->setArgsAndStepWorkGroups(
        first.group, cx, m_selection.getGlobalWorkGroup(), cy, cz);
    for (GroupContinue& state : states) {
        afterGroupLaunch(state, id, code);
    }
    return true;
}

bool Stepper::stepGroupRow(GroupContinue* row, int count) {
    bool any = false;
    for (int x = 0; x < count;) {
        GroupContinue& first = row[x];
        if (!first.running) {
            ++x;
            continue;
        }
        any = true;
        int together = 1;
        while (x + together < count) {
            const GroupContinue& next = row[x + together];
            if (!next.running || next.id != first.id || next.line != first.line) {
                break;
            }
            ++together;
        }
        const int id = first.id;
        const cl_int code = m_kernels.kernelOf(id)->setArgsAndStepWorkGroups(
            first.group, together, m_selection.getGlobalWorkGroup());
        for (int i = 0; i < together; ++i) {
            afterGroupLaunch(row[x + i], id, code);
        }
        x += together;
    }
    return any;
}

void Stepper::afterGroupLaunch(GroupContinue& state, int id, cl_int code) {
    state.launched.push_back(id);
    state.code = code;
    state.id = groupNextId(state.group);
    const bool valid = m_kernels.isValidMicroKernelId(state.id);
    if (valid) {
        state.nextLine = m_kernels.lineOf(state.id);
    }
    bool stepEnds = !valid || code != CL_SUCCESS;
    if (state.line == 0) {
        // A step from the prolog runs on to the end of the first line.
        state.line = state.nextLine;
    } else if (state.nextLine != state.line) {
        stepEnds = true;
    }
    if (!stepEnds) {
        return;
    }
    if (!valid) {
        state.group->terminate();
    }
    if (!valid || code != CL_SUCCESS || m_kernels.isMicroKernelIdAtBreakpoint(state.id) ||
        m_runControl.stopAsked()) {
        state.running = false;
    } else {
        state.startStep(m_kernels.lineOf(state.id));
    }
}

} // namespace Zavik::OpenCL::Tools
