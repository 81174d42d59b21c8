// DebugSession.h - a running debug session: the split program and the records it was made from,
// the execution model over them, the arguments bound to it, and why the last session ended.
#pragma once

#include "ArgumentBindings.h"

#include "debugger/DebuggerRecords.h"

#include <CL/cl.h>

#include <list>
#include <string>
#include <vector>

namespace Zavik::OpenCL::Tools {

class DebugDevice;
class OclProgramModel;

// Copies of a record share its type tree; each tree goes once.
void releaseTypeTrees(std::list<VarInfo>& variables);

class DebugSession {
public:
    DebugSession() = default;
    ~DebugSession();
    DebugSession(const DebugSession&) = delete;
    DebugSession& operator=(const DebugSession&) = delete;

    // Ends the running session and makes the execution model of `program` from the records on
    // the device's queue. The session takes the program and the variables' type trees in every
    // case. 0, or -1 with `lastError` "Failed to initialize debugger: " and the reason;
    // `lastError` is cleared when it opens.
    int open(cl_program program, std::list<MicroFunctionInfo> functions,
             std::list<VarInfo> variables, StateLayoutSizes layoutSizes, const DebugDevice& device,
             std::string& lastError);
    // What the split found beside the records: the memory-object arguments, the scopes and where
    // the micro-kernels index a private array, in the order their faults count.
    void keepSplitFindings(std::vector<int> memoryObjectArgs, const std::list<ScopeInfo>& scopes,
                           std::vector<ArrayAccessSite> arraySites);
    // Ends the session for `reason`, which noSessionText() then gives.
    void end(const std::string& reason);
    // Ends the session without a reason: the model, the bound arguments and the records go.
    void close();

    // The execution model; null without a session.
    OclProgramModel* model() const { return m_model; }
    ArgumentBindings& bindings() { return m_bindings; }
    // "No debug session is running", followed by why the last session ended, if one did.
    std::string noSessionText() const;
    // `lastError` becomes noSessionText(); -1.
    int noSession(std::string& lastError) const;
    // After a step or continue: true, with what happened, when its code indexed a private array
    // outside the array.
    bool takeArrayFault(std::string& what);
    // While a session runs: "1;" for each line from 0 to the last that holds code, "0;" for each
    // other.
    std::string lineTable() const;

private:
    void releaseRecords();

    OclProgramModel* m_model = nullptr;
    // The session's program (the model does not release it) and the records it was made from,
    // whose type trees the session owns.
    cl_program m_program = nullptr;
    std::list<MicroFunctionInfo> m_functions;
    std::list<VarInfo> m_variables;
    ArgumentBindings m_bindings;
    // Where the session's micro-kernels index a private array, in the order their faults count.
    std::vector<ArrayAccessSite> m_arraySites;
    // Why the last session ended; empty before the first and while one runs.
    std::string m_end;
};

} // namespace Zavik::OpenCL::Tools
