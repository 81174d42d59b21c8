// Stepper.h - stepping one work item, one work group or the whole range of a debug session over a
// source line, and continuing to a breakpoint line or the end; and the ids the selection ran last.
#pragma once

#include <CL/cl.h>

#include <vector>

namespace Zavik::OpenCL::Tools {

class LocalWorkGroupModel;
class MicroKernelTable;
class NdRange;
class RunControl;
class WorkSelection;

class Stepper {
public:
    // Steps the selection of a session over its micro-kernels and range; all stay the session's.
    Stepper(WorkSelection& selection, const MicroKernelTable& kernels, NdRange& ndRange,
            RunControl& runControl)
        : m_selection(selection), m_kernels(kernels), m_ndRange(ndRange), m_runControl(runControl) {
    }
    Stepper(const Stepper&) = delete;
    Stepper& operator=(const Stepper&) = delete;

    // Stepping and continue. Each returns the code of its last launch (0 when nothing ran).
    // A work item that reaches a barrier waits there until every work item of its group that
    // has not finished stands there too: a work-item step or continue stops before it, and a
    // group launches the items that are still on their way first.
    // The id the selected group launches next: the smallest pending one that is no barrier,
    // else (every pending item waits at a barrier) the smallest barrier's; 2147483647 when every
    // item has finished, -1 when the next ids cannot be read.
    int GetMinimumNextId() const;
    int globalWorkGroupContinue();
    int globalWorkGroupStepOver();
    int localWorkGroupContinue();
    int localWorkGroupStepOver();
    int workItemContinue();
    int workItemStepOver();

    // The ids the selected work item and its group ran last (-1 before any), which a finished
    // item or group shows the line of. A new run forgets them; a new selection stops the item
    // from moving along with its group.
    int lastItemId() const { return m_lastItemId; }
    int lastGroupId() const { return m_lastGroupId; }
    void reset();
    void stopFollowing() { m_follow = 0; }

private:
    // Steps of globalWorkGroupContinue. One group's progress in it.
    struct GroupContinue;
    // Takes in the pending ids of the `count` groups of the row (y, z).
    void startGroupRow(GroupContinue* row, int count, int y, int z);
    // One launch for the whole range when every group runs the same id in the same step (the
    // groups in `states` by x, then y, then z); whether it launched.
    bool stepAllInStep(std::vector<GroupContinue>& states, int cx, int cy, int cz);
    // One launch for each run of neighbours of the row whose pending id and step are the same;
    // whether any group of the row still ran.
    bool stepGroupRow(GroupContinue* row, int count);
    // Takes in a group's pending ids after a launch of `id` that returned `code`; ends the step or
    // the group's run where that is due.
    void afterGroupLaunch(GroupContinue& state, int id, cl_int code);
    // The last ids after the selected group launched `id`.
    void noteGroupLaunch(int id);

    // GetMinimumNextId for any group.
    int groupNextId(LocalWorkGroupModel* group) const;
    // True when every work item of `group` that has not finished runs `id` next.
    bool groupStandsAt(LocalWorkGroupModel* group, int id) const;
    // The selected work item's index within its group.
    cl_int4 selectedItem() const;

    WorkSelection& m_selection;
    const MicroKernelTable& m_kernels;
    NdRange& m_ndRange;
    RunControl& m_runControl;
    int m_lastItemId = -1;
    int m_lastGroupId = -1;
    int m_follow = 0;
};

} // namespace Zavik::OpenCL::Tools
