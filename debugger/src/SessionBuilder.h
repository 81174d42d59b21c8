// SessionBuilder.h - the start of a debug session up to its split program: the source compiled
// with debug information, the kernel split into per-line micro-kernels and the split program
// built on the debugged device. What it starts from is kept across sessions.
#pragma once

#include "debugger/DebuggerRecords.h"
#include "debugger/ProgramBinary.h"

#include <CL/cl.h>

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace Zavik::OpenCL::Tools {

class DebugDevice;

// What the split of a session's kernel made, and the program built from it.
struct SplitSession {
    std::list<MicroFunctionInfo> functions;
    std::list<VarInfo> variables;
    std::list<ScopeInfo> scopes;
    std::vector<int> memoryObjectArgs;
    StateLayoutSizes layoutSizes;
    std::vector<ArrayAccessSite> arraySites;
    cl_program program = nullptr;
    // The runtime refused the source or its build options although the SPIR generator made a
    // module of it.
    bool refused = false;
};

class SessionBuilder {
public:
    // Builds on `device`; a failure's reason goes to `lastError`. Both outlive the builder.
    SessionBuilder(DebugDevice& device, std::string& lastError);

    void setSource(const std::string& source) { m_source = source; }
    void setBuildOptions(const std::string& options) { m_buildOptions = options; }
    void setKernelName(const std::string& name) { m_kernelName = name; }
    const std::string& kernelName() const { return m_kernelName; }
    void setBuildHooks(std::function<void()> starts, std::function<void()> ended);

    // Sets up the device and makes the split program with at least one micro-kernel into
    // `split`, which then holds the program and the type trees: 0. Otherwise the start's result,
    // with nothing left to release and the last error saying why.
    int build(SplitSession& split);
    // The split binary of the last build goes.
    void releaseSplit();

private:
    // The SPIR bitcode of the source with debug information; false when none (the last error
    // says why when a build told). With `frontEndOnly` the SPIR generator alone makes it when it
    // can; `frontEndOnly` is cleared when the offline compiler's whole build made it instead.
    bool compileToSpir(const std::string& tempDir, std::unique_ptr<char[]>& bitcode,
                       unsigned long& size, bool& frontEndOnly);
    // The start's set-up of the session's device and its choice of container: 0, else the start
    // ends with the result.
    int setUpSessionDevice(DriverVersionType& driverVersion);
    // Splits the session's kernel from its SPIR `bitcode` of `size` bytes and builds the split
    // program into `split`, while the build hooks say so; the splitter's error code.
    int splitAndBuild(std::unique_ptr<char[]> bitcode, unsigned long size,
                      DriverVersionType driverVersion, bool frontEndOnly, SplitSession& split);
    void buildSplitProgram(bool frontEndOnly, DriverVersionType driverVersion, SplitSession& split);

    DebugDevice& m_device;
    std::string& m_lastError;
    std::string m_source;
    std::string m_buildOptions;
    std::string m_kernelName;
    std::function<void()> m_buildStarts;
    std::function<void()> m_buildEnded;
    std::unique_ptr<char[]> m_splitBinary;
    unsigned long m_splitBinarySize = 0;
};

} // namespace Zavik::OpenCL::Tools
