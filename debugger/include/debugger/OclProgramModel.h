// OclProgramModel.h - the host-side model of one debug session: the program and its state
// buffers, running and selecting the work item, and the parts that do the rest: the ND-range
// (NdRange), the micro-kernels with their lines and breakpoints (MicroKernelTable), the watch
// (VariableWatch), argument binding (KernelArguments), the launch hooks and stop check
// (RunControl), and stepping and continue (Stepper).
//
// Results are integers: 0 for success, OpenCL codes unchanged, -107, -108 and -109 with a last
// error text. Making a work-group model during a selection can throw a KitError carrying an
// OpenCL code (kHostMemoryExhausted, -102, for host memory); a group that is asked to end while
// some of its work items still have code to run throws the text of LocalWorkGroupModel::terminate.
#pragma once

#include "debugger/DebuggerRecords.h"
#include "debugger/KernelArguments.h"
#include "debugger/MicroKernelTable.h"
#include "debugger/NdRange.h"
#include "debugger/OclDbgTypes.h"
#include "debugger/RunControl.h"
#include "debugger/SessionContext.h"
#include "debugger/Stepper.h"
#include "debugger/VariableWatch.h"
#include "debugger/WorkSelection.h"

#include <CL/cl.h>

#include <cstdint>
#include <list>
#include <string>
#include <utility>
#include <vector>

namespace Zavik::OpenCL::Tools {

class GlobalWorkGroupModel;
class LocalWorkGroupModel;
class MicroKernelModel;

class OclProgramModel final : public WorkSelection {
public:
    // The program, queue and context stay the caller's. A failed start leaves a model
    // that is not started, with the error -109 "Fail to start kernel debugger". The state
    // buffers hold `layoutSizes` at least, and every listed variable.
    OclProgramModel(cl_program program, std::list<MicroFunctionInfo> functions,
                    std::list<VarInfo> vars, cl_command_queue queue, cl_context context,
                    StateLayoutSizes layoutSizes = {});
    ~OclProgramModel();
    OclProgramModel(const OclProgramModel&) = delete;
    OclProgramModel& operator=(const OclProgramModel&) = delete;

    // Session set-up and handles.
    cl_int createGlobalWorkGroup();
    cl_int destroyGlobalWorkGroup();
    cl_context getContext() const { return m_context; }
    GlobalWorkGroupModel* getGlobalWorkGroup() const override { return m_globalWorkGroup; }
    int getLastError(std::string& text) const override;
    cl_program getProgram() const { return m_program; }
    cl_command_queue getQueue() const { return m_queue; }
    // The variables, their labels and scopes, and the watch texts.
    VariableWatch& watch() { return m_watch; }
    const VariableWatch& watch() const { return m_watch; }
    const StateLayoutSizes& getLayoutSizes() const { return m_layoutSizes; }
    bool started() const override { return m_started; }

    // The ND-range. A change of its sizes holds every launch back until the next run.
    NdRange& ndRange() { return m_ndRange; }
    const NdRange& ndRange() const { return m_ndRange; }
    int run();

    // Selection.
    LocalWorkGroupModel* getLocalWorkGroupBysxyz(int x, int y, int z) override;
    void getLocalWorkItemInd(unsigned& x, unsigned& y, unsigned& z) const override;
    LocalWorkGroupModel* getSelectedGroup() const override { return m_selectedGroup; }
    void getWorkGroupInd(unsigned& x, unsigned& y, unsigned& z) const;
    void getWorkItemInd(int& x, int& y, int& z) const;
    // Selects a group and an item in it; `group` is corrected in place to an existing group.
    // Null, with nothing changed, when the range has no work group.
    LocalWorkGroupModel* selectLocalWorkGroup(unsigned* group, unsigned* item);
    LocalWorkGroupModel* selectLocalWorkGroup(int x, int y, int z) override;
    void selectWorkItem(int x, int y, int z);

    // The micro-kernels with their lines and breakpoints.
    MicroKernelTable& kernels() { return m_kernels; }
    const MicroKernelTable& kernels() const { return m_kernels; }
    int getWorkGroupLineNumber() const;
    int getWorkItemLineNumber() const override;

    // Argument binding.
    KernelArguments& arguments() { return m_arguments; }
    const KernelArguments& arguments() const { return m_arguments; }

    // The launch hooks, the stop check, the array fault and the end of the run.
    RunControl& runControl() { return m_runControl; }
    const RunControl& runControl() const { return m_runControl; }

    // Stepping and continue, and the ids the selection ran last.
    Stepper& stepper() { return m_stepper; }
    const Stepper& stepper() const { return m_stepper; }
    // The id the selected work item runs next, -1 when it cannot be read.
    int selectedItemNextId() const override;

    // Watch values of the selected work item, one pair of label and value text per variable
    // with a type (see VariableWatch::getWatchValues).
    void getWatchValues(std::vector<std::pair<std::string, std::string>>& values);

private:
    // The scope of the code the selected work item stands before (or ran last), 0 when unknown.
    uint64_t selectedItemScope() const;

    cl_command_queue m_queue;
    cl_context m_context;
    cl_program m_program;
    int m_gxyz[3] = {0, 0, 0};
    unsigned m_wxyz[3] = {0, 0, 0};
    bool m_selectionMade = false;
    LocalWorkGroupModel* m_selectedGroup = nullptr;
    GlobalWorkGroupModel* m_globalWorkGroup = nullptr;
    MicroKernelTable m_kernels;
    VariableWatch m_watch;
    StateLayoutSizes m_layoutSizes;
    std::string m_lastErrorText;
    NdRange m_ndRange{&m_lastErrorText};
    RunControl m_runControl;
    Stepper m_stepper{*this, m_kernels, m_ndRange, m_runControl};
    KernelArguments m_arguments{*this, m_kernels, m_watch};
    // What the work groups and micro-kernels read of the session, handed to each of them.
    SessionContext m_session{m_context, m_queue,   m_program,    m_layoutSizes, m_watch,
                             m_ndRange, m_kernels, m_runControl, m_arguments,   m_gxyz};
    int m_lastErrorCode = 0;
    bool m_started = false;
};

} // namespace Zavik::OpenCL::Tools
