// KernelDebugger.h - the debugging component of the server: the OpenCL set-up of the debugged
// device, the debug session (offline compile with debug information, split into per-line
// micro-kernels, build, execution model) and the commands that drive the session.
//
// Results are integers: 0 for success, OpenCL codes unchanged, -1, the splitter's codes and the
// execution model's codes; the reason is kept as the last error text. Without a session every
// command except getLastError and loadVariable returns -1 and changes nothing.
#pragma once

#include "debugger/DebugDevice.h"
#include "debugger/DebuggerRecords.h"

#include <CL/cl.h>

#include <functional>
#include <list>
#include <memory>
#include <string>

namespace Zavik::OpenCL::Tools {

class DebugSession;
class KernelArgument;
class OclProgramModel;
class SessionBuilder;
class VornakBaseVariable;

// The device's set-up (DebugDevice) is the debugger's own; the session's start (SessionBuilder)
// and the running session with its bound arguments (DebugSession) are objects it holds.
class KernelDebugger : public DebugDevice {
public:
    // Finds the platform "Zavik(R) OpenCL"; throws the KitError "Failed to find Zavik OpenCL
    // platform." when it is absent.
    KernelDebugger();
    ~KernelDebugger() override;

    // What a session starts from, given by the server before the start and kept across
    // sessions: the program's source and build options, the device type (setDeviceType) and the
    // kernel (empty: the module's first function).
    void setSource(const std::string& source);
    void setBuildOptions(const std::string& options);
    void setKernelName(const std::string& name);
    const std::string& getKernelName() const;
    // Called around the parts of a session start that cannot be stopped and during which no file
    // of the session exists (the split and the runtime's builds), while set; null ones clear them.
    void setBuildHooks(std::function<void()> starts, std::function<void()> ended);

    // Session.
    int startDebugSession();
    // Ends the session at its user's request; later commands say it was ended.
    int endDebugSession();
    // Ends the session for `reason`, which later commands give as why none runs ("it ended
    // because kernel k wrote past the end of private array p (4 elements) at line 5 ...").
    void endDebugSession(const std::string& reason);
    // "No debug session is running", followed by why the last session ended, if one did.
    std::string noSessionText() const;
    // The end of a start, once the split program is built: ends the previous session and makes
    // the execution model of `program` from the records. The session takes the program and the
    // variables' type trees in every case. 0, or -1 with "Failed to initialize debugger: " and
    // the reason.
    int openSession(cl_program program, std::list<MicroFunctionInfo> functions,
                    std::list<VarInfo> variables, StateLayoutSizes layoutSizes = {});
    bool hasSession() const;

    // Commands. Without a session each sets the last error to noSessionText() and returns -1.
    int setRange(int* values); // global x, y, z, local x, y, z
    int setWorkItem(unsigned int x, unsigned int y, unsigned int z);
    int setWorkGroup(unsigned int* group, unsigned int* item);
    int step();
    int stepGroup();
    int stepKernel();
    int continueWorkItem();
    int continueLocal();
    int continueGlobal();
    int setBreakPoint(unsigned int line);
    int unsetBreakPoint(unsigned int line);
    int getCurrLine(int& itemLine, int& groupLine);
    int getWorkItemIdx(std::string& text);
    int getWorkGroupIdx(std::string& text);
    int getVarName(std::string& text);
    int getVarValues(std::string& text); // appends
    int getLineStatStr(std::string& text);
    // Binds `variable` to the session's own argument described by `argument` (the analyzer's
    // argument of that position): the debugger's objects live in its own context and are never
    // shared with the analyzer's. The session's argument owns the variable once bound; a failed
    // binding frees it. A second binding of a position replaces the first. A by-value struct
    // whose size is not the parameter's is refused with a thrown text.
    int SetKernelArgument(const KernelArgument* argument,
                          std::unique_ptr<VornakBaseVariable> variable);
    // A binding of argument `position` (named `name`) that was refused before it reached the
    // session, when its variable could not even be read: as after a refusal of
    // SetKernelArgument, the range and the steps then answer that the session has no complete
    // binding until that argument is bound.
    void refuseBinding(unsigned position, const std::string& name);
    // False while a refused binding has not been made good.
    bool bindingComplete() const;
    // The session's argument of that name, null when none was bound.
    KernelArgument* GetKernelArg(const std::string& name) const;
    int loadVariable(KernelArgument* argument);
    int getLastError(std::string& text);
    // After a step or continue: true, with what happened ("wrote past the end of private array p
    // (4 elements) at line 5"), when its code indexed a private array outside the array. The
    // step stopped after that launch; nothing beyond the array was touched.
    bool takeArrayFault(std::string& what);

    OclProgramModel* getProgramModel() const;

private:
    // Declared before the objects that write it.
    std::string m_lastError;
    std::unique_ptr<DebugSession> m_session;
    std::unique_ptr<SessionBuilder> m_builder;
};

} // namespace Zavik::OpenCL::Tools
