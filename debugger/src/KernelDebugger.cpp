// KernelDebugger.cpp - OpenCL set-up, debug session and commands of the server's debugger.

#include "debugger/KernelDebugger.h"

#include "debugger/KernelSplitter.h"
#include "debugger/MicroKernelModel.h"
#include "debugger/OclProgramModel.h"
#include "debugger/TypeInfo.h"

#include "common/ClTexts.h"
#include "common/HostUtils.h"
#include "common/Paths.h"
#include "common/Platform.h"
#include "common/RunProgram.h"

#include "SpirGenerator.h"

#include "engine/KernelArgument.h"
#include "engine/VornakBaseVariable.h"
#include "engine/VornakUniformVariable.h"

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

constexpr int kCpu = 0;
constexpr int kAccelerator = 1;
constexpr int kGraphics = 2;

// The inline keyword's spellings, defined away for the debug build.
constexpr const char* kNoInlineKeyword = "-Dinline= -D__inline= -D__inline__=";

// More watch values than this are not sent: the reply would grow without bound.
constexpr size_t kMaxWatchValues = 4000;

const char* const kDeviceListFailures[3] = {
    "Failed to get the OpenCL Zavik CPU devices",
    "Failed to get the Zavik(R) Quorix Tal(TM) coprocessor OpenCL devices",
    "Failed to get the OpenCL Zavik(R) Veltra Graphics devices"};
const char* const kContextFailures[3] = {
    "Failed to create the Zavik CPU context to run in",
    "Failed to create the Zavik(R) Quorix Tal(TM) coprocessor context to run in",
    "Failed to create the Zavik(R) Veltra Graphics context to run in"};

// Runs a command of the model; the model reports a failed launch by throwing an OpenCL code or
// a text, which become the command's result.
template <typename Command> int guarded(std::string& lastError, Command&& command) {
    try {
        return command();
    } catch (int code) {
        return code;
    } catch (const std::string& text) {
        lastError = text;
        return -1;
    }
}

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

} // namespace

KernelDebugger::KernelDebugger() {
    m_platform = GetOCLPlatform(kZavikPlatformName);
    if (m_platform == nullptr)
        throw std::string("Failed to find Zavik OpenCL platform.");
}

KernelDebugger::~KernelDebugger() {
    // The model unmaps its buffers through the queue, so the session ends before the queue and
    // the contexts go.
    endDebugSession();
    Cleanup_OpenCL();
}

int KernelDebugger::setupIndex(unsigned long deviceType) {
    switch (deviceType) {
    case CL_DEVICE_TYPE_CPU:
        return kCpu;
    case CL_DEVICE_TYPE_ACCELERATOR:
        return kAccelerator;
    case CL_DEVICE_TYPE_GPU:
        return kGraphics;
    default:
        return -1;
    }
}

int KernelDebugger::initOpenCL() {
    return GetDevicesAndContextForCurrentDevice(m_deviceType);
}

int KernelDebugger::failSetup(const char* message, cl_int code) {
    m_lastError = FormatClError(message, code);
    Cleanup_OpenCL();
    return code;
}

int KernelDebugger::setUpDeviceType(unsigned long deviceType, int index) {
    cl_uint count = 0;
    cl_int status = clGetDeviceIDs(m_platform, deviceType, 0, nullptr, &count);
    if (status == CL_SUCCESS && count == 0)
        status = CL_DEVICE_NOT_FOUND;
    if (status != CL_SUCCESS)
        return failSetup("Failed to retrieve the number of devices", status);

    m_devices[index] = new cl_device_id[count];
    m_deviceCounts[index] = count;
    status = clGetDeviceIDs(m_platform, deviceType, count, m_devices[index], nullptr);
    if (status != CL_SUCCESS)
        return failSetup(kDeviceListFailures[index], status);

    if (m_contexts[index] == nullptr) {
        const cl_context_properties properties[] = {
            CL_CONTEXT_PLATFORM, reinterpret_cast<cl_context_properties>(m_platform), 0};
        m_contexts[index] =
            clCreateContextFromType(properties, deviceType, nullptr, nullptr, &status);
        if (m_contexts[index] == nullptr || status != CL_SUCCESS)
            return failSetup(kContextFailures[index], status != CL_SUCCESS ? status : -1);
    }

    // The context's own devices, in its order.
    size_t bytes = 0;
    if (clGetContextInfo(m_contexts[index], CL_CONTEXT_DEVICES, 0, nullptr, &bytes) == CL_SUCCESS &&
        bytes >= sizeof(cl_device_id)) {
        const cl_uint contextCount = static_cast<cl_uint>(bytes / sizeof(cl_device_id));
        auto* devices = new cl_device_id[contextCount];
        if (clGetContextInfo(m_contexts[index], CL_CONTEXT_DEVICES,
                             contextCount * sizeof(cl_device_id), devices, nullptr) == CL_SUCCESS) {
            delete[] m_devices[index];
            m_devices[index] = devices;
            m_deviceCounts[index] = contextCount;
        } else {
            delete[] devices;
        }
    }

    if (index == kCpu) {
        char version[256] = {};
        if (clGetDeviceInfo(m_devices[index][0], CL_DRIVER_VERSION, sizeof(version) - 1, version,
                            nullptr) == CL_SUCCESS)
            m_cpuDriverVersion = version;
    }

    // A running session works on the queue about to be replaced: it ends first.
    cleanOCLProgramModel();
    cl_command_queue queue = clCreateCommandQueue(m_contexts[index], m_devices[index][0],
                                                  CL_QUEUE_PROFILING_ENABLE, &status);
    if (queue == nullptr || status != CL_SUCCESS)
        return failSetup("Failed to create the OpenCL queue to run in",
                         status != CL_SUCCESS ? status : -1);
    if (m_queue != nullptr)
        clReleaseCommandQueue(m_queue);
    m_queue = queue;
    return CL_SUCCESS;
}

int KernelDebugger::GetDevicesAndContextForCurrentDevice(unsigned long deviceType) {
    const int index = setupIndex(deviceType);
    if (index >= 0 && m_contexts[index] == nullptr && m_devices[index] == nullptr) {
        const int status = setUpDeviceType(deviceType, index);
        if (status != CL_SUCCESS)
            return status;
    }
    if (index >= 0) {
        m_currentDevice = m_devices[index][0];
        m_currentContext = m_contexts[index];
    } else {
        m_currentDevice = nullptr;
    }

    cl_uint alignment = 0;
    cl_int status = clGetDeviceInfo(m_currentDevice, CL_DEVICE_MEM_BASE_ADDR_ALIGN,
                                    sizeof(alignment), &alignment, nullptr);
    if (status != CL_SUCCESS)
        return failSetup("Failed to get the minimum alignment size on the device", status);
    m_baseAddrAlign = alignment;
    size_t maximum = 0;
    status = clGetDeviceInfo(m_currentDevice, CL_DEVICE_MAX_WORK_GROUP_SIZE, sizeof(maximum),
                             &maximum, nullptr);
    if (status != CL_SUCCESS)
        return failSetup("Failed to get the maximum work group size for the device", status);
    m_maxWorkGroupSize = maximum;
    return CL_SUCCESS;
}

DriverVersionType KernelDebugger::computeDriverVersion(unsigned long deviceType,
                                                       const std::string& cpuDriverVersion) {
    if (deviceType == CL_DEVICE_TYPE_CPU)
        return cpuDriverVersion.compare(0, 3, "3.0") == 0 ? DVT_CLPC_2013 : DVT_RAW;
    if (deviceType == CL_DEVICE_TYPE_GPU)
        return DVT_MURV_ELF;
    return DVT_RAW;
}

void KernelDebugger::Cleanup_OpenCL() {
    // The model works on the queue and the context released here.
    cleanOCLProgramModel();
    Cleanup_OpenCL_Program();
    Cleanup_OpenCL_CommandQueues();
    Cleanup_OpenCL_Contexts();
}

void KernelDebugger::Cleanup_OpenCL_Program() {
    // A session's program belongs to the session; the debugger keeps no other.
}

void KernelDebugger::Cleanup_OpenCL_CommandQueues() {
    if (m_queue != nullptr)
        clReleaseCommandQueue(m_queue);
    m_queue = nullptr;
}

void KernelDebugger::Cleanup_OpenCL_Contexts() {
    for (int i = 0; i < 3; ++i) {
        delete[] m_devices[i];
        m_devices[i] = nullptr;
        m_deviceCounts[i] = 0;
        if (m_contexts[i] != nullptr)
            clReleaseContext(m_contexts[i]);
        m_contexts[i] = nullptr;
    }
    m_currentContext = nullptr;
    m_currentDevice = nullptr;
}

namespace {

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
            if (RunProgram(argv, &ignored) == 0 && readModule(spir, bitcode, size))
                return true;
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

int KernelDebugger::startDebugSession() {
    std::string tempDir;
    try {
        tempDir = GetTempDir();
    } catch (const std::string& text) {
        m_lastError = text;
        return -1;
    }
    const int status = initOpenCL();
    if (status != CL_SUCCESS)
        return status;

    const int index = setupIndex(m_deviceType);
    if (index < 0)
        return -1;
    cl_device_id device = m_devices[index][0];
    cl_context context = m_contexts[index];

    const DriverVersionType driverVersion = computeDriverVersion(m_deviceType, m_cpuDriverVersion);
    if (driverVersion == DVT_CLPC_2013) {
        char text[100];
        std::snprintf(text, sizeof(text), "CPU version (%s) are not supported by WVJ",
                      m_cpuDriverVersion.c_str());
        m_lastError = text;
        return -1;
    }
    if (driverVersion == DVT_MURV_ELF)
        return -1;

    std::unique_ptr<char[]> bitcode;
    unsigned long size = 0;
    bool frontEndOnly = true;
    if (!compileToSpir(tempDir, bitcode, size, frontEndOnly))
        return -1;

    std::list<MicroFunctionInfo> functions;
    std::list<VarInfo> variables;
    std::list<ScopeInfo> scopes;
    std::vector<int> memoryObjectArgs;
    StateLayoutSizes layoutSizes;
    int error = 0;
    cl_program program = nullptr;
    bool refused = false;
    {
        const BuildHooks building(m_buildStarts, m_buildEnded);
        std::unique_ptr<char[]> split = splitKernel(
            bitcode.get(), size, m_kernelName, static_cast<int>(m_deviceType), driverVersion,
            functions, variables, scopes, &error, &memoryObjectArgs, &layoutSizes);
        bitcode.reset();
        m_splitBinary = std::move(split);
        m_splitBinarySize = m_splitBinary ? size : 0;
        if (error == 0) {
            // A program that fails to build still gets a model, which then refuses to run.
            const unsigned char* binaries[] = {
                reinterpret_cast<const unsigned char*>(m_splitBinary.get())};
            const size_t lengths[] = {m_splitBinarySize};
            cl_int result = CL_SUCCESS;
            program =
                clCreateProgramWithBinary(context, 1, &device, lengths, binaries, nullptr, &result);
            if (program != nullptr && index == kCpu) {
                const cl_int built = clBuildProgram(program, 1, &device, "", nullptr, nullptr);
                // A source or build options the runtime refuses can still make a module: its
                // build of the source says why, as the start has always said.
                refused = frontEndOnly &&
                          (built != CL_SUCCESS || !runtimeTakesOptions(context, device, binaries[0],
                                                                       lengths[0], m_buildOptions));
            } else if (program != nullptr) {
                cl_program linked =
                    clLinkProgram(context, 1, &device, "", 1, &program, nullptr, nullptr, &result);
                clReleaseProgram(program);
                program = linked;
            }
        }
    }
    if (error != 0) {
        KfcGetLastError(m_lastError);
        return error;
    }
    if (refused) {
        std::unique_ptr<char[]> unused;
        unsigned long unusedSize = 0;
        frontEndOnly = false;
        if (!compileToSpir(tempDir, unused, unusedSize, frontEndOnly)) {
            clReleaseProgram(program);
            releaseTypeTrees(variables);
            return -1;
        }
    }
    const int opened =
        openSession(program, std::move(functions), std::move(variables), layoutSizes);
    if (opened == 0) {
        m_programModel->setMemoryObjectArgs(std::move(memoryObjectArgs));
        m_programModel->setScopes(scopes);
    }
    return opened;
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
    cleanOCLProgramModel();
    m_splitBinary.reset();
    m_splitBinarySize = 0;
    return 0;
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

int KernelDebugger::setRange(int* values) {
    if (m_programModel == nullptr) {
        m_lastError = "No debug session is running";
        return -1;
    }
    if (values == nullptr || bindingIncomplete())
        return -1;
    uint64_t groupSize = 1;
    for (int i = 3; i < 6; ++i)
        groupSize *= values[i] > 0 ? static_cast<uint64_t>(values[i]) : 1u;
    if (groupSize > m_maxWorkGroupSize) {
        char text[160]; // room for two 20-digit numbers
        std::snprintf(text, sizeof(text),
                      "Work group size (%lu) is greater than what supported by the device (%lu)",
                      static_cast<unsigned long>(groupSize),
                      static_cast<unsigned long>(m_maxWorkGroupSize));
        m_lastError = text;
        return -1;
    }
    OclProgramModel& model = *m_programModel;
    const int code = guarded(m_lastError, [&] {
        int status = model.setGlobalRange(values[0], values[1], values[2]);
        if (status == 0)
            status = model.setLocalRange(values[3], values[4], values[5]);
        if (status == 0)
            status = model.run();
        return status;
    });
    if (code != 0) {
        std::string text;
        if (model.getLastError(text) != 0 || !text.empty())
            m_lastError = text;
    }
    return code;
}

int KernelDebugger::setWorkItem(unsigned int x, unsigned int y, unsigned int z) {
    if (m_programModel == nullptr)
        return -1;
    return guarded(m_lastError, [&] {
        m_programModel->selectWorkItem(static_cast<int>(x), static_cast<int>(y),
                                       static_cast<int>(z));
        return 0;
    });
}

int KernelDebugger::setWorkGroup(unsigned int* group, unsigned int* item) {
    if (m_programModel == nullptr || group == nullptr || item == nullptr)
        return -1;
    return guarded(m_lastError, [&] {
        m_programModel->selectLocalWorkGroup(group, item);
        return 0;
    });
}

#define KIT_DEBUGGER_STEP(command, modelCall)                                                      \
    int KernelDebugger::command() {                                                                \
        if (m_programModel == nullptr || bindingIncomplete())                                      \
            return -1;                                                                             \
        return guarded(m_lastError, [&] {                                                          \
            m_programModel->modelCall();                                                           \
            return 0;                                                                              \
        });                                                                                        \
    }
KIT_DEBUGGER_STEP(step, workItemStepOver)
KIT_DEBUGGER_STEP(stepGroup, localWorkGroupStepOver)
KIT_DEBUGGER_STEP(stepKernel, globalWorkGroupStepOver)
KIT_DEBUGGER_STEP(continueWorkItem, workItemContinue)
KIT_DEBUGGER_STEP(continueLocal, localWorkGroupContinue)
KIT_DEBUGGER_STEP(continueGlobal, globalWorkGroupContinue)
#undef KIT_DEBUGGER_STEP

int KernelDebugger::setBreakPoint(unsigned int line) {
    if (m_programModel == nullptr)
        return -1;
    m_programModel->setBreakPoint(static_cast<int>(line));
    return 0;
}

int KernelDebugger::unsetBreakPoint(unsigned int line) {
    if (m_programModel == nullptr)
        return -1;
    m_programModel->unsetBreakPoint(static_cast<int>(line));
    return 0;
}

int KernelDebugger::getCurrLine(int& itemLine, int& groupLine) {
    if (m_programModel == nullptr)
        return -1;
    itemLine = m_programModel->getWorkItemLineNumber();
    groupLine = m_programModel->getWorkGroupLineNumber();
    return 0;
}

int KernelDebugger::getWorkItemIdx(std::string& text) {
    if (m_programModel == nullptr)
        return -1;
    int x = 0, y = 0, z = 0;
    m_programModel->getWorkItemInd(x, y, z);
    char buffer[100];
    std::snprintf(buffer, sizeof(buffer), "%d:%d:%d", x, y, z);
    text = buffer;
    return 0;
}

int KernelDebugger::getWorkGroupIdx(std::string& text) {
    if (m_programModel == nullptr)
        return -1;
    unsigned gx = 0, gy = 0, gz = 0, lx = 0, ly = 0, lz = 0;
    m_programModel->getWorkGroupInd(gx, gy, gz);
    m_programModel->getLocalWorkItemInd(lx, ly, lz);
    char buffer[100];
    std::snprintf(buffer, sizeof(buffer), "%u:%u:%u:%u:%u:%u", gx, gy, gz, lx, ly, lz);
    text = buffer;
    return 0;
}

int KernelDebugger::getVarName(std::string& text) {
    if (m_programModel == nullptr)
        return -1;
    // Variables that share a name are told apart by the line of their declaration.
    std::string names;
    bool first = true;
    for (const std::string& label : m_programModel->getVariableLabels()) {
        if (!first)
            names += ";";
        names += label;
        first = false;
    }
    text = names;
    return 0;
}

int KernelDebugger::getVarValues(std::string& text) {
    if (m_programModel == nullptr)
        return -1;
    std::vector<std::pair<std::string, std::string>> values;
    const int code = guarded(m_lastError, [&] {
        m_programModel->getWatchValues(values);
        return 0;
    });
    if (code != 0)
        return code;
    if (values.size() >= kMaxWatchValues)
        return 0;
    for (const auto& value : values) {
        if (!text.empty())
            text += ";";
        text += value.first;
        text += "=";
        text += value.second;
    }
    return 0;
}

int KernelDebugger::getLineStatStr(std::string& text) {
    text.clear();
    if (m_programModel == nullptr)
        return -1;
    // A line holds code when a micro-kernel of the session starts there.
    const int lastLine = m_programModel->getLastLine();
    std::vector<bool> hasCode(static_cast<size_t>(lastLine < 0 ? 0 : lastLine) + 1, false);
    for (const MicroFunctionInfo& info : m_sessionFunctions) {
        const MicroKernelModel* kernel = m_programModel->getMicroKernel(static_cast<int>(info.id));
        if (kernel != nullptr && kernel->getFileLine() < hasCode.size())
            hasCode[kernel->getFileLine()] = true;
    }
    for (bool code : hasCode)
        text += code ? "1;" : "0;";
    return 0;
}

CompiledStructPtr KernelDebugger::compiledStructOfArgument(unsigned argIndex,
                                                           CompiledStructPtr otherwise) const {
    for (const VarInfo& var : m_programModel->getVariables()) {
        if (var.argIndex != static_cast<int32_t>(argIndex))
            continue;
        TypeInfo* type = followTypedefs(var.type);
        if (type != nullptr && type->kind == TYPE_POINTER)
            type = static_cast<PointerTypeInfo*>(type)->pointee;
        if (CompiledStructPtr compiled = compiledStructOf(type))
            return compiled;
    }
    return otherwise;
}

int KernelDebugger::SetKernelArgument(const KernelArgument* argument,
                                      std::unique_ptr<VornakBaseVariable> variable) {
    if (argument == nullptr || variable == nullptr || m_programModel == nullptr)
        return -1;
    const unsigned argIndex = argument->GetArgIndex();
    std::unique_ptr<KernelArgument>& own = m_arguments[argIndex];
    if (own == nullptr)
        own = argument->UnboundCopy();
    own->SetBaseAddrAlign(m_baseAddrAlign);
    own->SetCompiledStruct(compiledStructOfArgument(argIndex, argument->GetCompiledStruct()));
    cl_device_type deviceType = m_deviceType;
    const bool useCreateImage = DoesDeviceSupportKernelInfo(m_platform, deviceType);
    const cl_int result =
        own->PrepareOpenCLKernelArgument(m_currentContext, m_queue, variable.get(), useCreateImage);
    if (result != CL_SUCCESS) {
        refuseBinding(argIndex, argument->GetName());
        return result;
    }
    m_refusedBindings.erase(argIndex);
    // The argument holds the variable now.
    VornakBaseVariable* bound = variable.release();

    const int position = static_cast<int>(argIndex);
    switch (bound->Type()) {
    case VORNAK_VAR_BUFFER:
    case VORNAK_VAR_STRUCT_BUFFER:
    case VORNAK_VAR_IMAGE:
        if (own->GetMemSpace() == CL_KERNEL_ARG_ADDRESS_LOCAL)
            return m_programModel->SetUserKernelArgument(nullptr, 8, position);
        return m_programModel->SetBufferArgument(&own->GetMemObject(), 8, position);
    case VORNAK_VAR_SAMPLER:
        return m_programModel->SetSamplerArgument(const_cast<cl_sampler*>(&own->GetSampler()),
                                                  position);
    case VORNAK_VAR_UNIFORM:
    case VORNAK_VAR_STRUCT_UNIFORM:
        // A struct by-value variable hands out its packed fields the same way.
        if (auto* uniform = dynamic_cast<VornakUniformVariable*>(bound))
            return m_programModel->SetUserKernelArgument(uniform->Value(), uniform->OCLElemSize(),
                                                         position);
        return CL_SUCCESS;
    default:
        return CL_SUCCESS;
    }
}

void KernelDebugger::refuseBinding(unsigned position, const std::string& name) {
    if (m_programModel != nullptr)
        m_refusedBindings[position] = name;
}

bool KernelDebugger::bindingIncomplete() {
    if (m_refusedBindings.empty())
        return false;
    m_lastError = "The debug session has no complete binding: the binding of '" +
                  m_refusedBindings.begin()->second + "' was refused";
    return true;
}

KernelArgument* KernelDebugger::GetKernelArg(const std::string& name) const {
    for (const auto& entry : m_arguments)
        if (entry.second != nullptr && entry.second->GetName() == name)
            return entry.second.get();
    return nullptr;
}

int KernelDebugger::loadVariable(KernelArgument* argument) {
    if (argument == nullptr)
        return 0;
    argument->LoadBuffer(m_currentContext, m_queue);
    return 0;
}

int KernelDebugger::getLastError(std::string& text) {
    text = m_lastError;
    return 0;
}

} // namespace Zavik::OpenCL::Tools
