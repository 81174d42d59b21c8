// SessionBuilder.cpp - a debug session's start: the source compiled with debug information,
// split into micro-kernels and built.

#include "SessionBuilder.h"

#include "DebugSession.h"

#include "debugger/DebugDevice.h"
#include "debugger/KernelSplitter.h"

#include "common/HostStrings.h"
#include "common/KitError.h"
#include "common/Paths.h"
#include "common/Platform.h"
#include "common/RunProgram.h"
#include "common/UserFiles.h"

#include "SpirGenerator.h"

#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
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

// True when the runtime builds a program with `options` too; the split program itself is built
// without them, as the source's options served the front end already. The runtime refuses
// options it does not know before it builds anything, so a program of no code in the session's
// container (`driverVersion`) tells as well as the split one, at a fraction of its build.
bool runtimeTakesOptions(cl_context context, cl_device_id device, DriverVersionType driverVersion,
                         const std::string& options) {
    if (options.find_first_not_of(" \t\r\n") == std::string::npos)
        return true;
    llvm::LLVMContext llvmContext;
    llvm::Module empty("options.cl", llvmContext);
    empty.setTargetTriple("spir64-unknown-unknown");
    unsigned long size = 0;
    const std::unique_ptr<char[]> binary = module2oclBbinary(empty, size, driverVersion);
    if (!binary)
        return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(binary.get());
    const size_t length = size;
    cl_int status = CL_SUCCESS;
    cl_program check =
        clCreateProgramWithBinary(context, 1, &device, &length, &bytes, nullptr, &status);
    if (check == nullptr)
        return false;
    status = clBuildProgram(check, 1, &device, options.c_str(), nullptr, nullptr);
    clReleaseProgram(check);
    return status == CL_SUCCESS;
}

// Reads a whole module file; false when it is missing or empty, or too large to hold.
bool readModule(const std::string& path, std::unique_ptr<char[]>& bitcode, unsigned long& size) {
    std::string bytes;
    try {
        if (!ReadUserFile(path, bytes) || bytes.empty())
            return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    bitcode.reset(new (std::nothrow) char[bytes.size()]);
    if (!bitcode)
        return false;
    std::memcpy(bitcode.get(), bytes.data(), bytes.size());
    size = static_cast<unsigned long>(bytes.size());
    return true;
}

// The text of the offline compiler's log, without its last line breaks; empty when there is none.
std::string readBuildLog(const std::string& path) {
    std::string text;
    ReadUserFile(path, text);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

} // namespace

SessionBuilder::SessionBuilder(DebugDevice& device, std::string& lastError)
    : m_device(device), m_lastError(lastError) {}

void SessionBuilder::setBuildHooks(std::function<void()> starts, std::function<void()> ended) {
    m_buildStarts = std::move(starts);
    m_buildEnded = std::move(ended);
}

void SessionBuilder::releaseSplit() {
    m_splitBinary.reset();
    m_splitBinarySize = 0;
}

bool SessionBuilder::compileToSpir(const std::string& tempDir, std::unique_ptr<char[]>& bitcode,
                                   unsigned long& size, bool& frontEndOnly) {
    const SessionFiles files(tempDir);
    if (!files.ok())
        return false;
    const std::string source = files.path("/src.cl");
    const std::string spir = files.path("/spir.ll");
    const std::string log = files.path("/err.txt");
    if (!WriteFileBytes(source, m_source.data(), m_source.size(), false))
        return false;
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
        const std::string text = readBuildLog(log);
        m_lastError = "Failed to build the program for debugging";
        if (!text.empty())
            m_lastError += ":\n" + text;
        return false;
    }
    return true;
}

int SessionBuilder::build(SplitSession& split) {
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
    return 0;
}

int SessionBuilder::setUpSessionDevice(DriverVersionType& driverVersion) {
    const int status = m_device.initOpenCL();
    if (status != CL_SUCCESS)
        return status;
    const cl_device_type deviceType = m_device.getDeviceType();
    if (DebugDevice::setupIndex(deviceType) < 0)
        return -1;
    driverVersion = DebugDevice::computeDriverVersion(deviceType, m_device.getCpuDriverVersion());
    if (driverVersion == DVT_CLPC_2013) {
        char text[100];
        std::snprintf(text, sizeof(text), "CPU version (%s) are not supported by WVJ",
                      m_device.getCpuDriverVersion().c_str());
        m_lastError = text;
        return -1;
    }
    if (driverVersion == DVT_MURV_ELF)
        return -1;
    return 0;
}

int SessionBuilder::splitAndBuild(std::unique_ptr<char[]> bitcode, unsigned long size,
                                  DriverVersionType driverVersion, bool frontEndOnly,
                                  SplitSession& split) {
    const BuildHooks building(m_buildStarts, m_buildEnded);
    int error = 0;
    std::unique_ptr<char[]> binary =
        splitKernel(bitcode.get(), size, m_kernelName, static_cast<int>(m_device.getDeviceType()),
                    driverVersion, split.functions, split.variables, split.scopes, &error,
                    &split.memoryObjectArgs, &split.layoutSizes, &split.arraySites);
    bitcode.reset();
    m_splitBinary = std::move(binary);
    m_splitBinarySize = m_splitBinary ? size : 0;
    if (error == 0)
        buildSplitProgram(frontEndOnly, driverVersion, split);
    return error;
}

void SessionBuilder::buildSplitProgram(bool frontEndOnly, DriverVersionType driverVersion,
                                       SplitSession& split) {
    cl_device_id device = m_device.setUpDevice();
    cl_context context = m_device.setUpContext();
    // A program that fails to build still gets a model, which then refuses to run.
    const unsigned char* binaries[] = {reinterpret_cast<const unsigned char*>(m_splitBinary.get())};
    const size_t lengths[] = {m_splitBinarySize};
    cl_int result = CL_SUCCESS;
    cl_program program =
        clCreateProgramWithBinary(context, 1, &device, lengths, binaries, nullptr, &result);
    if (program != nullptr && m_device.getDeviceType() == CL_DEVICE_TYPE_CPU) {
        const cl_int built = clBuildProgram(program, 1, &device, "", nullptr, nullptr);
        // A source or build options the runtime refuses can still make a module: its build of
        // the source says why.
        split.refused =
            frontEndOnly && (built != CL_SUCCESS ||
                             !runtimeTakesOptions(context, device, driverVersion, m_buildOptions));
    } else if (program != nullptr) {
        cl_program linked =
            clLinkProgram(context, 1, &device, "", 1, &program, nullptr, nullptr, &result);
        clReleaseProgram(program);
        program = linked;
    }
    split.program = program;
}

} // namespace Zavik::OpenCL::Tools
