// OclProgramModel.cpp - a debug session's construction, ranges, selection, lines, breakpoints and
// argument binding.
#include "debugger/OclProgramModel.h"

#include "DebuggerStatus.h"
#include "common/KitError.h"
#include "debugger/GlobalWorkGroupModel.h"
#include "debugger/LocalWorkGroupModel.h"
#include "debugger/MicroKernelModel.h"

#include <new>
#include <utility>

namespace Zavik::OpenCL::Tools {

namespace {

// Holds a debug session together: the constructor turns a program's function records into a table
// of micro-kernels and builds the global work group, and run checks the ND-range, makes the state
// of its work items and selects item 0,0,0. Selecting a work item splits its global index into a
// group and a place within that group, and the line and watch queries read this selection. When
// the selected item has no known next micro-kernel, its line and scope come from the last one the
// stepper recorded. Sizes have to be set before run, and run has to succeed before a selection
// means anything.
constexpr int kErrorInvalidSizes = -108;
// Stored by a failed constructor, which does not throw for it; run answers it for as long as the
// session is not started.
constexpr int kErrorStart = -109;

} // namespace

OclProgramModel::OclProgramModel(cl_program program, std::list<MicroFunctionInfo> functions,
                                 std::list<VarInfo> vars, cl_command_queue queue,
                                 cl_context context, StateLayoutSizes layoutSizes)
    : m_queue(queue), m_context(context), m_program(program), m_watch(std::move(vars)),
      m_layoutSizes(layoutSizes) {
    m_ndRange.setDefaultDimensions();
    cl_int status = CL_SUCCESS;
    if (program != nullptr) {
        cl_kernel shared = clCreateKernel(program, kMicroKernelsKernel, &status);
        cl_uint params = 0;
        // The kernel must declare at least the debugger's and the launch parameters. This test
        // comes before the unsigned subtraction below, which would wrap for a kernel with fewer;
        // what remains after it is the count handed to the table.
        if (shared != nullptr && status == CL_SUCCESS &&
            clGetKernelInfo(shared, CL_KERNEL_NUM_ARGS, sizeof(params), &params, nullptr) ==
                CL_SUCCESS &&
            params >= kMicroKernelsDebuggerParams + kMicroKernelsLaunchParams) {
            m_kernels.setSharedKernel(shared, params - kMicroKernelsDebuggerParams -
                                                  kMicroKernelsLaunchParams);
        } else if (shared != nullptr) {
            clReleaseKernel(shared);
        }
        // A program without a usable shared kernel can still start, so the status of that lookup
        // is dropped here.
        status = CL_SUCCESS;
    }
    for (MicroFunctionInfo& record : functions) {
        MicroKernelModel* model = new (std::nothrow) MicroKernelModel(m_session, record);
        if (model == nullptr) {
            status = -1;
            break;
        }
        status = model->createKernel();
        if (status != CL_SUCCESS) {
            delete model;
            continue;
        }
        // From here the table owns the model: it deletes it in clear, or when another record with
        // the same id replaces it.
        m_kernels.add(record.id, model);
    }
    if (status == CL_SUCCESS) {
        // Needs the full table, because the line arrays are sized by the largest line found in it.
        m_kernels.initializeLineNumbers();
        status = createGlobalWorkGroup();
        if (status == CL_SUCCESS) {
            // Set after createGlobalWorkGroup, which resets this flag through
            // destroyGlobalWorkGroup.
            m_started = true;
            return;
        }
    }
    m_lastErrorText = "Fail to start kernel debugger";
    m_lastErrorCode = kErrorStart;
}

OclProgramModel::~OclProgramModel() {
    destroyGlobalWorkGroup();
    m_kernels.clear();
}

// Replaces the global work group and turns exceptions into status codes, so callers check one
// value. It leaves m_started false; the constructor sets it once this has succeeded.
cl_int OclProgramModel::createGlobalWorkGroup() {
    destroyGlobalWorkGroup();
    try {
        m_globalWorkGroup = new GlobalWorkGroupModel(m_session);
    } catch (const KitError& failure) {
        // Returning a status of 0 would read as success with no group made, so such an error is
        // passed on as an exception.
        if (failure.status() == 0) {
            throw;
        }
        return failure.status();
    } catch (const std::bad_alloc&) {
        return kHostMemoryExhausted;
    }
    m_runControl.restart();
    return CL_SUCCESS;
}

// Drops the group and everything that refers to it. The selected group was handed out by the
// global one, so its pointer is cleared in the same step. Calling this again does no harm, since
// deleting null does nothing.
cl_int OclProgramModel::destroyGlobalWorkGroup() {
    delete m_globalWorkGroup;
    m_globalWorkGroup = nullptr;
    m_selectedGroup = nullptr;
    m_selectionMade = false;
    m_started = false;
    return CL_SUCCESS;
}

// Picks the scope that decides which variables are visible. A finished item has no next
// micro-kernel, so the last one the stepper recorded for an item stands in; with neither, the
// scope is 0.
uint64_t OclProgramModel::selectedItemScope() const {
    const int next = selectedItemNextId();
    const MicroKernelModel* model = m_kernels.kernelOf(next);
    if (model == nullptr) {
        model = m_kernels.kernelOf(m_stepper.lastItemId());
    }
    return model == nullptr ? 0 : model->getScope();
}

void OclProgramModel::getWatchValues(std::vector<std::pair<std::string, std::string>>& values) {
    if (!m_started) {
        return;
    }
    VariableWatch::WatchedItem item;
    item.group = m_selectedGroup;
    // Without a selected group the item index is -1, and the global group is still passed on.
    item.item = m_selectedGroup == nullptr
                    ? -1
                    : m_selectedGroup->getWorkItemOffsetFromwxyz(
                          {{static_cast<int>(m_wxyz[0]), static_cast<int>(m_wxyz[1]),
                            static_cast<int>(m_wxyz[2]), 0}});
    item.global = m_globalWorkGroup;
    // Before its prolog a work item's parameters are still only the bound arguments.
    item.beforeProlog = selectedItemNextId() == 0;
    item.scope = selectedItemScope();
    m_watch.getWatchValues(item, values);
}

int OclProgramModel::getLastError(std::string& text) const {
    text = m_lastErrorText;
    return m_lastErrorCode;
}

// ---- Running ----

int OclProgramModel::run() {
    if (!m_started) {
        return m_lastErrorCode;
    }
    // Checked before any state is touched, so refused sizes leave the groups and the selection as
    // they were.
    if (!m_ndRange.workGroupSizesOk()) {
        m_lastErrorText = "Invalid work group sizes";
        return kErrorInvalidSizes;
    }
    // A session that ran to its end starts the kernel again, as a new local size does before the
    // end: otherwise the range would answer success while nothing could run any more.
    if (m_runControl.terminated()) {
        m_globalWorkGroup->destroyLocalWorkGroups();
        m_runControl.restart();
    }
    m_stepper.reset();
    // Groups made for other sizes may be dropped; the selection is made again below.
    m_selectedGroup = nullptr;
    m_selectionMade = false;
    // The state of every work item of the range is made here, once; a range too large for it is
    // refused before anything runs.
    const cl_int status = m_globalWorkGroup->createLocalWorkGroups();
    if (status != CL_SUCCESS) {
        m_lastErrorText = "Not enough memory for the debugger's state of this range";
        return status;
    }
    // Cleared after the state exists, so a run that fails for lack of memory leaves the range
    // marked as changed.
    m_ndRange.clearChanged();
    // Comes last because it looks up a group that createLocalWorkGroups has just made.
    selectWorkItem(0, 0, 0);
    return 0;
}

// ---- Selection ----

void OclProgramModel::selectWorkItem(int x, int y, int z) {
    const cl_int4 index = {{x, y, z, 0}};
    if (!m_ndRange.isValid_gxyz(index)) {
        return;
    }
    unsigned group[3];
    unsigned item[3];
    // With a local size of 4, x = 6 gives group 1 and item 2. The divisor is not 0, since
    // setLocalRange replaces a 0 by 1.
    for (int d = 0; d < 3; ++d) {
        group[d] = static_cast<unsigned>(index.s[d] / m_ndRange.getLocalRange().s[d]);
        item[d] = static_cast<unsigned>(index.s[d] % m_ndRange.getLocalRange().s[d]);
    }
    selectLocalWorkGroup(group, item);
}

// Brings the indices into range before looking the group up: a group past the end becomes the last
// one, an item past the end becomes item 0. With 2 groups of 4, group 5 and item 4 become group 1
// and item 0, global index 4. The clamped values are written back into the caller's group array.
LocalWorkGroupModel* OclProgramModel::selectLocalWorkGroup(unsigned* group, unsigned* item) {
    if (m_globalWorkGroup == nullptr) {
        return nullptr;
    }
    // A range with no work group in some dimension has nothing to select.
    for (int d = 0; d < 3; ++d) {
        if (m_ndRange.getGroupCounts().s[d] <= 0 || m_ndRange.getLocalRange().s[d] <= 0) {
            return nullptr;
        }
    }
    unsigned within[3];
    for (int d = 0; d < 3; ++d) {
        within[d] = item[d] < static_cast<unsigned>(m_ndRange.getLocalRange().s[d]) ? item[d] : 0;
        if (group[d] >= static_cast<unsigned>(m_ndRange.getGroupCounts().s[d])) {
            group[d] = static_cast<unsigned>(m_ndRange.getGroupCounts().s[d] - 1);
        }
    }
    LocalWorkGroupModel* model = getLocalWorkGroupBysxyz(
        static_cast<int>(group[0]), static_cast<int>(group[1]), static_cast<int>(group[2]));
    // Nothing of the selection has been stored yet, so a failed lookup keeps the earlier item and
    // group.
    if (model == nullptr) {
        return nullptr;
    }
    for (int d = 0; d < 3; ++d) {
        m_wxyz[d] = within[d];
        m_gxyz[d] = static_cast<int>(
            group[d] * static_cast<unsigned>(m_ndRange.getLocalRange().s[d]) + within[d]);
    }
    m_stepper.stopFollowing();
    m_selectedGroup = model;
    return model;
}

LocalWorkGroupModel* OclProgramModel::selectLocalWorkGroup(int x, int y, int z) {
    unsigned group[3] = {static_cast<unsigned>(x), static_cast<unsigned>(y),
                         static_cast<unsigned>(z)};
    unsigned item[3] = {0, 0, 0};
    return selectLocalWorkGroup(group, item);
}

// A successful lookup marks a selection as made but does not set m_selectedGroup, which is why
// getWorkItemLineNumber tests both.
LocalWorkGroupModel* OclProgramModel::getLocalWorkGroupBysxyz(int x, int y, int z) {
    if (m_globalWorkGroup == nullptr) {
        return nullptr;
    }
    LocalWorkGroupModel* model = m_globalWorkGroup->getLocalWorkGroupBysxyz({{x, y, z, 0}});
    if (model != nullptr) {
        m_selectionMade = true;
    }
    return model;
}

void OclProgramModel::getWorkItemInd(int& x, int& y, int& z) const {
    x = m_gxyz[0];
    y = m_gxyz[1];
    z = m_gxyz[2];
}

void OclProgramModel::getLocalWorkItemInd(unsigned& x, unsigned& y, unsigned& z) const {
    x = m_wxyz[0];
    y = m_wxyz[1];
    z = m_wxyz[2];
}

// Answers 0,0,0 without a selected group, the same as for the first group.
void OclProgramModel::getWorkGroupInd(unsigned& x, unsigned& y, unsigned& z) const {
    x = y = z = 0;
    if (m_selectedGroup != nullptr) {
        const cl_int4 index = m_selectedGroup->getGroupIndex();
        x = static_cast<unsigned>(index.s[0]);
        y = static_cast<unsigned>(index.s[1]);
        z = static_cast<unsigned>(index.s[2]);
    }
}

// ---- Lines of the selection ----

int OclProgramModel::selectedItemNextId() const {
    if (m_selectedGroup == nullptr) {
        return -1;
    }
    const cl_int* ids = m_selectedGroup->mapWorkItemKernelIds();
    if (ids == nullptr) {
        return -1;
    }
    const int index = m_selectedGroup->getWorkItemOffsetFromwxyz(
        {{static_cast<int>(m_wxyz[0]), static_cast<int>(m_wxyz[1]), static_cast<int>(m_wxyz[2]),
          0}});
    if (index < 0 || index >= m_selectedGroup->getWorkItemCount()) {
        return -1;
    }
    return ids[index];
}

// Here -1 means there is no selection to ask about, while 0 comes from lineOf when no micro-kernel
// is known for the id.
int OclProgramModel::getWorkItemLineNumber() const {
    if (!m_selectionMade || m_selectedGroup == nullptr ||
        m_selectedGroup->mapWorkItemKernelIds() == nullptr) {
        return -1;
    }
    return m_kernels.lineForNextId(selectedItemNextId(), m_stepper.lastItemId());
}

int OclProgramModel::getWorkGroupLineNumber() const {
    if (!m_selectionMade) {
        return -1;
    }
    const int id = m_stepper.GetMinimumNextId();
    // A minimum of -1 ends here, unlike an item's -1, which goes on to the line of the last
    // micro-kernel.
    if (id == -1) {
        return -1;
    }
    return m_kernels.lineForNextId(id, m_stepper.lastGroupId());
}

} // namespace Zavik::OpenCL::Tools
