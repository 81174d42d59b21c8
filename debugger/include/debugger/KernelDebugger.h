// KernelDebugger.h - the debugging component of the server: the OpenCL set-up of the debugged
// device, the debug session (offline compile with debug information, split into per-line
// micro-kernels, build, execution model) and the commands that drive the session.
//
// Results are integers: 0 for success, OpenCL codes unchanged, -1, the splitter's codes and the
// execution model's codes; the reason is kept as the last error text. Without a session every
// command except getLastError and loadVariable returns -1 and changes nothing.
#pragma once

#include "debugger/DebuggerRecords.h"
#include "debugger/ProgramBinary.h"
#include "engine/CompiledStruct.h"

#include <CL/cl.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Zavik::OpenCL::Tools {

class KernelArgument;
class OclProgramModel;
class VornakBaseVariable;

class KernelDebugger {
public:
    // Finds the platform "Zavik(R) OpenCL"; throws the KitError "Failed to find Zavik OpenCL
    // platform." when it is absent.
    KernelDebugger();
    virtual ~KernelDebugger();
    KernelDebugger(const KernelDebugger&) = delete;
    KernelDebugger& operator=(const KernelDebugger&) = delete;

    // What a session starts from, given by the server before the start and kept across
    // sessions: the program's source and build options, the device type and the kernel (empty:
    // the module's first function).
    void setSource(const std::string& source) { m_source = source; }
    void setBuildOptions(const std::string& options) { m_buildOptions = options; }
    void setDeviceType(cl_device_type deviceType) { m_deviceType = deviceType; }
    cl_device_type getDeviceType() const { return m_deviceType; }
    void setKernelName(const std::string& name) { m_kernelName = name; }
    const std::string& getKernelName() const { return m_kernelName; }
    // Called around the parts of a session start that cannot be stopped and during which no file
    // of the session exists (the split and the runtime's builds), while set; null ones clear them.
    void setBuildHooks(std::function<void()> starts, std::function<void()> ended) {
        m_buildStarts = std::move(starts);
        m_buildEnded = std::move(ended);
    }

    // OpenCL set-up.
    int initOpenCL();
    int GetDevicesAndContextForCurrentDevice(unsigned long deviceType);
    static DriverVersionType computeDriverVersion(unsigned long deviceType,
                                                  const std::string& cpuDriverVersion);
    void Cleanup_OpenCL();
    void Cleanup_OpenCL_Program();
    void Cleanup_OpenCL_CommandQueues();
    void Cleanup_OpenCL_Contexts();

    // Session.
    int startDebugSession();
    // Ends the session at its user's request; later commands say it was ended.
    int endDebugSession();
    // Ends the session for `reason`, which later commands give as why none runs ("it ended
    // because kernel k wrote past the end of private array p (4 elements) at line 5 ...").
    void endDebugSession(const std::string& reason);
    // "No debug session is running", followed by why the last session ended, if one did.
    std::string noSessionText() const;
    void cleanOCLProgramModel();
    // The end of a start, once the split program is built: ends the previous session and makes
    // the execution model of `program` from the records. The session takes the program and the
    // variables' type trees in every case. 0, or -1 with "Failed to initialize debugger".
    int openSession(cl_program program, std::list<MicroFunctionInfo> functions,
                    std::list<VarInfo> variables, StateLayoutSizes layoutSizes = {});
    bool hasSession() const { return m_programModel != nullptr; }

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
    bool bindingComplete() const { return m_refusedBindings.empty(); }
    // The session's argument of that name, null when none was bound.
    KernelArgument* GetKernelArg(const std::string& name) const;
    int loadVariable(KernelArgument* argument);
    int getLastError(std::string& text);
    // After a step or continue: true, with what happened ("wrote past the end of private array p
    // (4 elements) at line 5"), when its code indexed a private array outside the array. The
    // step stopped after that launch; nothing beyond the array was touched.
    bool takeArrayFault(std::string& what);

    // Read-only views of the set-up, for callers that report on it.
    cl_platform_id getPlatform() const { return m_platform; }
    cl_context getCurrentContext() const { return m_currentContext; }
    cl_command_queue getQueue() const { return m_queue; }
    uint32_t getBaseAddrAlign() const { return m_baseAddrAlign; }
    size_t getMaxWorkGroupSize() const { return m_maxWorkGroupSize; }
    const std::string& getCpuDriverVersion() const { return m_cpuDriverVersion; }
    OclProgramModel* getProgramModel() const { return m_programModel; }

private:
    // Index of a device type's set-up (CPU 0, accelerator 1, graphics 2); -1 for other types.
    static int setupIndex(unsigned long deviceType);
    int failSetup(const char* message, cl_int code);
    int setUpDeviceType(unsigned long deviceType, int index);
    // The SPIR bitcode of the source with debug information; false when none (the last error
    // says why when a build told). With `frontEndOnly` the SPIR generator alone makes it when it
    // can; `frontEndOnly` is cleared when the offline compiler's whole build made it instead.
    bool compileToSpir(const std::string& tempDir, std::unique_ptr<char[]>& bitcode,
                       unsigned long& size, bool& frontEndOnly);
    struct SplitSession;
    // The start's set-up of the session's device and its choice of container: 0, else the start
    // ends with the result.
    int setUpSessionDevice(DriverVersionType& driverVersion);
    // Splits the session's kernel from its SPIR `bitcode` of `size` bytes and builds the split
    // program into `split`, while the build hooks say so; the splitter's error code.
    int splitAndBuild(std::unique_ptr<char[]> bitcode, unsigned long size,
                      DriverVersionType driverVersion, bool frontEndOnly, SplitSession& split);
    void buildSplitProgram(bool frontEndOnly, SplitSession& split);
    void releaseSessionRecords();
    // The struct parameter at `argIndex` (by value, or what its pointer points to) as the
    // session's debug types give it, else `otherwise`.
    CompiledStructPtr compiledStructOfArgument(unsigned argIndex,
                                               CompiledStructPtr otherwise) const;
    // True, with the last error saying so, when a binding of the session was refused and its
    // argument has not been bound since.
    bool bindingIncomplete();
    // The last error becomes noSessionText(); -1.
    int noSession();

    cl_device_type m_deviceType = CL_DEVICE_TYPE_CPU;
    std::string m_source;
    std::string m_buildOptions;
    std::string m_kernelName;
    std::function<void()> m_buildStarts;
    std::function<void()> m_buildEnded;
    cl_platform_id m_platform = nullptr;
    cl_device_id* m_devices[3] = {nullptr, nullptr, nullptr}; // CPU, accelerator, graphics
    cl_uint m_deviceCounts[3] = {0, 0, 0};
    cl_context m_contexts[3] = {nullptr, nullptr, nullptr};
    cl_context m_currentContext = nullptr; // one of m_contexts
    cl_device_id m_currentDevice = nullptr;
    cl_command_queue m_queue = nullptr;
    uint32_t m_baseAddrAlign = 0;
    std::string m_cpuDriverVersion;
    size_t m_maxWorkGroupSize = 0;
    OclProgramModel* m_programModel = nullptr;
    // The session's program (the model does not release it) and the records it was made from,
    // whose type trees the session owns.
    cl_program m_sessionProgram = nullptr;
    std::list<MicroFunctionInfo> m_sessionFunctions;
    std::list<VarInfo> m_sessionVariables;
    // The arguments bound to the session, by position; the micro-kernels keep the addresses of
    // their handles, so they outlive the session's model.
    std::map<unsigned, std::unique_ptr<KernelArgument>> m_arguments;
    // The names of the arguments whose last binding was refused, by position.
    std::map<unsigned, std::string> m_refusedBindings;
    std::unique_ptr<char[]> m_splitBinary;
    unsigned long m_splitBinarySize = 0;
    // Where the session's micro-kernels index a private array, in the order their faults count.
    std::vector<ArrayAccessSite> m_arraySites;
    // Why the last session ended; empty before the first and while one runs.
    std::string m_sessionEnd;
    std::string m_lastError;
};

} // namespace Zavik::OpenCL::Tools
