// KernelDebuggerSession.cpp - a debug session's start (the source compiled with debug information,
// split into micro-kernels and built) and its end.

#include "debugger/KernelDebugger.h"

#include "debugger/KernelSplitter.h"
#include "debugger/OclProgramModel.h"
#include "debugger/TypeInfo.h"

#include "common/HostUtils.h"
#include "common/KitError.h"
#include "common/Paths.h"
#include "common/Platform.h"
#include "common/RunProgram.h"

#include "SpirGenerator.h"

#include "engine/KernelArgument.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <new>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace Zavik::OpenCL::Tools {

namespace {

// The inline keyword's spellings, defined away for the debug build.
constexpr const char* kNoInlineKeyword = "-Dinline= -D__inline= -D__inline__=";

// The hooks around a part of a session start that cannot be stopped, for as long as it lives.
class BuildHooks {
public:
    BuildHooks(const std::function<void()>& starts, const std::function<void()>& ended)
        : m_ended(ended) {
        if (starts) {
            starts();
        }
    }
    ~BuildHooks() {
        if (m_ended) {
            m_ended();
        }
    }
    BuildHooks(const BuildHooks&) = delete;
    BuildHooks& operator=(const BuildHooks&) = delete;

private:
    const std::function<void()>& m_ended;
};

// Copies of a record share its type tree; each tree goes once.
void releaseTypeTrees(std::list<VarInfo>& variables) {
    for (VarInfo& var : variables) {
        TypeInfo* type = var.type;
        if (type == nullptr)
            continue;
        for (VarInfo& other : variables)
            if (other.type == type)
                other.type = nullptr;
        releaseTypeInfo(type);
    }
}

// The session's files in a directory of their own, so that no other run reads or replaces them
// and no result of an earlier run is taken for this one's. Removed with the object.
class SessionFiles {
public:
    explicit SessionFiles(const std::string& tempDir) {
        std::string pattern = tempDir + "dbg-XXXXXX";
        if (mkdtemp(&pattern[0]) != nullptr)
            m_dir = pattern;
    }
    ~SessionFiles() {
        if (m_dir.empty())
            return;
        for (const char* name : {"/src.cl", "/spir.ll", "/err.txt"})
            unlink((m_dir + name).c_str());
        rmdir(m_dir.c_str());
    }
    SessionFiles(const SessionFiles&) = delete;
    SessionFiles& operator=(const SessionFiles&) = delete;

    bool ok() const { return !m_dir.empty(); }
    std::string path(const char* name) const { return m_dir + name; }

private:
    std::string m_dir;
};

// Unoptimised, the front end emits no body for a plain inline function (an inline definition
// only), yet the kernel calls it: without the keyword every function of the file is defined in
// the debug program, which never inlines anyway.
std::string debugBuildOptions(const std::string& userOptions) {
    return "-g -cl-kernel-arg-info " + std::string(kNoInlineKeyword) + " " + userOptions;
}

// The SPIR generator the offline compiler runs, and its header, found as the offline compiler
// finds them beside itself; empty when either is missing.
std::pair<std::string, std::string> spirGenerator() {
    try {
        const std::string compiler = GetProgramFullPath("ryx64.exe", std::string(), false);
        if (compiler.empty())
            return {};
        const std::string generator = GetProgramFullPath("Halvex", compiler, false);
        if (generator.empty())
            return {};
        const std::string header = GetClangSpirHeaderPath(generator, true);
        if (header.empty())
            return {};
        return {generator, header};
    } catch (const std::exception&) {
        return {};
    }
}

// True when the runtime builds the program of `binary` with `options` too; the program itself is
// built without them, as the source's options served the front end already. The runtime refuses
// options it does not know before it builds anything.
bool runtimeTakesOptions(cl_context context, cl_device_id device, const unsigned char* binary,
                         size_t length, const std::string& options) {
    if (options.find_first_not_of(" \t\r\n") == std::string::npos)
        return true;
    cl_int status = CL_SUCCESS;
    cl_program check =
        clCreateProgramWithBinary(context, 1, &device, &length, &binary, nullptr, &status);
    if (check == nullptr)
        return false;
    status = clBuildProgram(check, 1, &device, options.c_str(), nullptr, nullptr);
    clReleaseProgram(check);
    return status == CL_SUCCESS;
}

// Reads a whole module file; false when it is missing or empty.
bool readModule(const std::string& path, std::unique_ptr<char[]>& bitcode, unsigned long& size) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamoff length = in ? static_cast<std::streamoff>(in.tellg()) : 0;
    if (length <= 0)
        return false;
    bitcode.reset(new (std::nothrow) char[static_cast<size_t>(length)]);
    if (!bitcode)
        return false;
    in.seekg(0);
    if (!in.read(bitcode.get(), length)) {
        bitcode.reset();
        return false;
    }
    size = static_cast<unsigned long>(length);
    return true;
}

} // namespace

bool KernelDebugger::compileToSpir(const std::string& tempDir, std::unique_ptr<char[]>& bitcode,
                                   unsigned long& size, bool& frontEndOnly) {
    const SessionFiles files(tempDir);
    if (!files.ok())
        return false;
    const std::string source = files.path("/src.cl");
    const std::string spir = files.path("/spir.ll");
    const std::string log = files.path("/err.txt");
    {
        std::ofstream out(source, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        out.write(m_source.data(), static_cast<std::streamsize>(m_source.size()));
        if (!out.flush())
            return false;
    }
    const std::string options = debugBuildOptions(m_buildOptions);

    // The module is all the session needs, and the SPIR generator alone makes it in a fraction of
    // a runtime build of the source. A source it refuses (or one without code) goes through the
    // offline compiler's build, so that the user reads the same log as from any build.
    if (frontEndOnly && !HoldsNoCode(m_source)) {
        const auto [generator, header] = spirGenerator();
        std::vector<std::string> argv{generator};
        std::vector<std::string> arguments;
        if (!generator.empty() &&
            SpirGeneratorArguments(true, false, options, header, spir, source, arguments)) {
            argv.insert(argv.end(), arguments.begin(), arguments.end());
            std::string ignored;
            const int status = RunProgram(argv, &ignored);
            if (status == 0 && readModule(spir, bitcode, size))
                return true;
            // Ended by the server, which is being stopped: no other build follows.
            if (WIFSIGNALED(status) && (WTERMSIG(status) == SIGTERM || WTERMSIG(status) == SIGKILL))
                return false;
        }
        unlink(spir.c_str());
    }
    frontEndOnly = false;

    // Its SPIR file is the result; the exit status and the log only explain a missing one.
    const int status = RunProgram({"ryx64.exe", "-cmd=build", "-input=" + source, "-spir64=" + spir,
                                   "-output=" + log, "-bo=" + options});
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
        m_lastError = "Failed to run the offline compiler ryx64.exe";
        return false;
    }
    if (!readModule(spir, bitcode, size)) {
        std::ifstream logFile(log, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(logFile)),
                         std::istreambuf_iterator<char>());
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        m_lastError = "Failed to build the program for debugging";
        if (!text.empty())
            m_lastError += ":\n" + text;
        return false;
    }
    return true;
}

// What the split of a session's kernel made, and the program built from it.
struct KernelDebugger::SplitSession {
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

int KernelDebugger::startDebugSession() {
    std::string tempDir;
    try {
        tempDir = GetTempDir();
    } catch (const KitError& text) {
        m_lastError = text.text();
        return -1;
    }
    DriverVersionType driverVersion = DVT_RAW;
    const int ready = setUpSessionDevice(driverVersion);
    if (ready != 0)
        return ready;

    std::unique_ptr<char[]> bitcode;
    unsigned long size = 0;
    bool frontEndOnly = true;
    if (!compileToSpir(tempDir, bitcode, size, frontEndOnly))
        return -1;

    SplitSession split;
    const int error = splitAndBuild(std::move(bitcode), size, driverVersion, frontEndOnly, split);
    if (error != 0) {
        KfcGetLastError(m_lastError);
        return error;
    }
    if (split.refused) {
        // The offline compiler's build of the source says why, as the start has always said.
        std::unique_ptr<char[]> unused;
        unsigned long unusedSize = 0;
        frontEndOnly = false;
        if (!compileToSpir(tempDir, unused, unusedSize, frontEndOnly)) {
            clReleaseProgram(split.program);
            releaseTypeTrees(split.variables);
            return -1;
        }
    }
    // A kernel the program lacks (built again without it since it was chosen) is no kernel to
    // debug: the split of a name that is none makes no micro-kernel at all.
    if (split.functions.empty()) {
        m_lastError = m_kernelName.empty()
                          ? std::string("The program has no kernel to debug")
                          : "The program has no kernel named '" + m_kernelName + "'";
        if (split.program != nullptr)
            clReleaseProgram(split.program);
        releaseTypeTrees(split.variables);
        return -1;
    }
    const int opened = openSession(split.program, std::move(split.functions),
                                   std::move(split.variables), split.layoutSizes);
    if (opened == 0) {
        m_programModel->setMemoryObjectArgs(std::move(split.memoryObjectArgs));
        m_programModel->setScopes(split.scopes);
        m_arraySites = std::move(split.arraySites);
    }
    return opened;
}

int KernelDebugger::setUpSessionDevice(DriverVersionType& driverVersion) {
    const int status = initOpenCL();
    if (status != CL_SUCCESS)
        return status;
    if (setupIndex(m_deviceType) < 0)
        return -1;
    driverVersion = computeDriverVersion(m_deviceType, m_cpuDriverVersion);
    if (driverVersion == DVT_CLPC_2013) {
        char text[100];
        std::snprintf(text, sizeof(text), "CPU version (%s) are not supported by WVJ",
                      m_cpuDriverVersion.c_str());
        m_lastError = text;
        return -1;
    }
    if (driverVersion == DVT_MURV_ELF)
        return -1;
    return 0;
}

int KernelDebugger::splitAndBuild(std::unique_ptr<char[]> bitcode, unsigned long size,
                                  DriverVersionType driverVersion, bool frontEndOnly,
                                  SplitSession& split) {
    const BuildHooks building(m_buildStarts, m_buildEnded);
    int error = 0;
    std::unique_ptr<char[]> binary =
        splitKernel(bitcode.get(), size, m_kernelName, static_cast<int>(m_deviceType),
                    driverVersion, split.functions, split.variables, split.scopes, &error,
                    &split.memoryObjectArgs, &split.layoutSizes, &split.arraySites);
    bitcode.reset();
    m_splitBinary = std::move(binary);
    m_splitBinarySize = m_splitBinary ? size : 0;
    if (error == 0)
        buildSplitProgram(frontEndOnly, split);
    return error;
}

void KernelDebugger::buildSplitProgram(bool frontEndOnly, SplitSession& split) {
    const int index = setupIndex(m_deviceType);
    cl_device_id device = m_devices[index][0];
    cl_context context = m_contexts[index];
    // A program that fails to build still gets a model, which then refuses to run.
    const unsigned char* binaries[] = {reinterpret_cast<const unsigned char*>(m_splitBinary.get())};
    const size_t lengths[] = {m_splitBinarySize};
    cl_int result = CL_SUCCESS;
    cl_program program =
        clCreateProgramWithBinary(context, 1, &device, lengths, binaries, nullptr, &result);
    if (program != nullptr && m_deviceType == CL_DEVICE_TYPE_CPU) {
        const cl_int built = clBuildProgram(program, 1, &device, "", nullptr, nullptr);
        // A source or build options the runtime refuses can still make a module: its build of
        // the source says why.
        split.refused = frontEndOnly &&
                        (built != CL_SUCCESS || !runtimeTakesOptions(context, device, binaries[0],
                                                                     lengths[0], m_buildOptions));
    } else if (program != nullptr) {
        cl_program linked =
            clLinkProgram(context, 1, &device, "", 1, &program, nullptr, nullptr, &result);
        clReleaseProgram(program);
        program = linked;
    }
    split.program = program;
}

int KernelDebugger::openSession(cl_program program, std::list<MicroFunctionInfo> functions,
                                std::list<VarInfo> variables, StateLayoutSizes layoutSizes) {
    cleanOCLProgramModel();
    m_sessionProgram = program;
    m_sessionFunctions = functions;
    m_sessionVariables = variables;
    OclProgramModel* model = nullptr;
    try {
        model =
            new (std::nothrow) OclProgramModel(program, std::move(functions), std::move(variables),
                                               m_queue, m_platform, m_currentContext, layoutSizes);
    } catch (...) {
        model = nullptr;
    }
    if (model == nullptr) {
        releaseSessionRecords();
        m_lastError = "Failed to initialize debugger";
        return -1;
    }
    m_programModel = model;
    m_arraySites.clear();
    m_sessionEnd.clear();
    m_lastError.clear();
    return 0;
}

void KernelDebugger::releaseSessionRecords() {
    releaseTypeTrees(m_sessionVariables);
    m_sessionVariables.clear();
    m_sessionFunctions.clear();
    if (m_sessionProgram != nullptr)
        clReleaseProgram(m_sessionProgram);
    m_sessionProgram = nullptr;
}

int KernelDebugger::endDebugSession() {
    endDebugSession("it was ended");
    return 0;
}

void KernelDebugger::endDebugSession(const std::string& reason) {
    if (m_programModel != nullptr)
        m_sessionEnd = reason;
    cleanOCLProgramModel();
    m_arraySites.clear();
    m_splitBinary.reset();
    m_splitBinarySize = 0;
}

std::string KernelDebugger::noSessionText() const {
    const std::string text = "No debug session is running";
    return m_sessionEnd.empty() ? text : text + ": " + m_sessionEnd;
}

int KernelDebugger::noSession() {
    m_lastError = noSessionText();
    return -1;
}

void KernelDebugger::cleanOCLProgramModel() {
    if (m_programModel != nullptr) {
        m_programModel->terminate();
        delete m_programModel;
        m_programModel = nullptr;
    }
    // The model read the arguments' handles; they go with it.
    m_arguments.clear();
    m_refusedBindings.clear();
    releaseSessionRecords();
}

} // namespace Zavik::OpenCL::Tools
