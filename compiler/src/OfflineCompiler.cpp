// OfflineCompiler.cpp - the OpenCL part of a run: platform, device, program, build and results.
#include "OfflineCompiler.h"

#include "OutputFile.h"

#include "common/AdbCommand.h"
#include "common/ClTexts.h"
#include "common/Paths.h"
#include "common/Platform.h"

#include <CL/cl_ext.h>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <filesystem>
#include <memory>
#include <type_traits>

namespace fs = std::filesystem;

namespace Zavik::OpenCL::Tools {

namespace {

// Carries out one OpenCL build, compile or link and keeps its results in memory. Build() picks
// temporary paths and calls OfflineBuild, which goes from platform to device, context, program and
// build log, and returns success, a rejection by the runtime or an internal error. After a
// success, Build() reads back the dumps and the binary found at those paths and then deletes them.
// The steps share m_log, which they append to in order. They also share m_powerVR, which
// FindPlatform sets and the device label, the dump options and linking read, so the platform has
// to be chosen first.
constexpr cl_uint kMaxPlatforms = 16;

// Lets a unique_ptr own a context. The deleter is not run for a null handle, so a failed creation
// needs no check before clean-up.
struct ContextRelease {
    void operator()(cl_context c) const { clReleaseContext(c); }
};
struct ProgramRelease {
    void operator()(cl_program p) const { clReleaseProgram(p); }
};
using ContextPtr = std::unique_ptr<std::remove_pointer_t<cl_context>, ContextRelease>;
using ProgramPtr = std::unique_ptr<std::remove_pointer_t<cl_program>, ProgramRelease>;

std::string Internal(const std::string& text) {
    return kInternalErrorMarker + text;
}

// Uses the overload that reports through an error code, so a path that cannot be examined counts
// as absent instead of throwing.
bool FileExists(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::path(path), ec);
}

// The programs of an array, released together unless handed on.
class ProgramArray {
public:
    ~ProgramArray() {
        for (cl_program p : m_programs) {
            clReleaseProgram(p);
        }
    }
    void Add(cl_program p) { m_programs.push_back(p); }
    const std::vector<cl_program>& Get() const { return m_programs; }
    // The swap leaves the array empty, so the destructor then releases nothing and the caller owns
    // every handle returned.
    std::vector<cl_program> Release() {
        std::vector<cl_program> out;
        out.swap(m_programs);
        return out;
    }

private:
    std::vector<cl_program> m_programs;
};

} // namespace

cl_device_type GetOpenCLDeviceType(int device) {
    switch (device) {
    case OCL_DEVICE_GPU:
        return CL_DEVICE_TYPE_GPU;
    case OCL_DEVICE_CO:
        return CL_DEVICE_TYPE_ACCELERATOR;
    default:
        return CL_DEVICE_TYPE_CPU;
    }
}

// Asks twice: first for the size, then for the bytes. The size counts the terminating zero, so a
// value "GPU" is read as 4 bytes and cut to 3. The text is cleared first and assigned last, so a
// failing query never leaves an earlier value in it.
cl_int GetDeviceParam(cl_device_id device, cl_device_info parameter, std::string& text) {
    text.clear();
    size_t size = 0;
    cl_int err = clGetDeviceInfo(device, parameter, 0, nullptr, &size);
    if (err != CL_SUCCESS) {
        return err;
    }
    std::string value(size, '\0');
    err = clGetDeviceInfo(device, parameter, size, value.data(), nullptr);
    if (err != CL_SUCCESS) {
        return err;
    }
    text = value.substr(0, value.find('\0'));
    return CL_SUCCESS;
}

// Members are initialized in the order the class declares them, so m_inputFullPath is ready when
// m_inputName falls back to it. Moving m_inputName ahead of it in the class would read an
// unconstructed string.
OfflineCompiler::OfflineCompiler(const CompilerSettings& settings)
    : m_device(settings.device), m_simd(settings.simd), m_command(settings.command),
      m_oldCpuRuntime(settings.oldCpuRuntime), m_vsMode(settings.vsMode),
      m_wantBinary(settings.wantBinary),
      // The old runtime's assembly is made from the LLVM text by llc.
      m_wantLlvm(settings.wantLlvm || (settings.wantAssembly && settings.oldCpuRuntime)),
      m_wantAssembly(settings.wantAssembly),
      m_inputFullPath(settings.inputPath.empty()
                          ? std::string()
                          : fs::absolute(fs::path(settings.inputPath)).lexically_normal().string()),
      m_inputName(settings.inputName.empty() ? m_inputFullPath : settings.inputName),
      m_buildOptions(settings.buildOptions), m_binaryFiles(settings.binaryFiles),
      m_programPath(settings.programPath) {
    // The core ends inside an open group, and each pattern below closes it in its own way: the
    // first adds "note" as one more alternative, the second closes it and captures the message.
    // For "a.cl:12:5: error: bad" the second gives "a.cl", "12", "5", "error" and " bad".
    m_diagnosticCore = R"(:(\d+):(\d+): (fatal error|error|warning|Quillon)";
    m_fileNameRegex = R"((^\d+))" + m_diagnosticCore + "|note):";
    m_vsLineRegex = "(.*)" + m_diagnosticCore + "):(.*)";
}

// A newline is added to whatever is passed, so a text that already ends with one is followed by a
// blank line.
void OfflineCompiler::LOG(const std::string& text) {
    m_log += text + "\n";
}

std::string OfflineCompiler::commandToString() const {
    switch (m_command) {
    case RYX_CMD_BUILD:
        return "Build";
    case RYX_CMD_COMPILE:
        return "Compilation";
    case RYX_CMD_LINK:
        return "Linkage";
    default:
        return "Unknown";
    }
}

// The generator is static, so it is set up on the first call and reused by later ones.
std::string NewRandomUuid() {
    static boost::uuids::random_generator generator;
    return boost::uuids::to_string(generator());
}

// The three temporaries of a build take one prefix and differ by extension, so the random part
// keeps runs that share the directory apart.
std::string OfflineCompiler::GetTempFilesPrefix() {
    return GetTempDir() + NewRandomUuid();
}

void OfflineCompiler::Build(const std::string& code) {
    m_log.clear();
    // Stays in force if something throws before OfflineBuild has returned a result.
    m_buildResult = kBuildInternalError;

    const std::string prefix = GetTempFilesPrefix();
    // A path is chosen only while it is empty, so a second Build() on the same object uses the
    // same names again.
    if (m_tmpIrPath.empty()) {
        m_tmpIrPath = prefix + ".ir";
    }
    if (m_tmpLlvmPath.empty()) {
        m_tmpLlvmPath = prefix + ".ll";
    }
    if (m_tmpAsmPath.empty()) {
        m_tmpAsmPath = prefix + ".s";
    }
    const auto removeTemporaries = [this] {
        RemoveFileQuietly(m_tmpIrPath);
        RemoveFileQuietly(m_tmpLlvmPath);
        RemoveFileQuietly(m_tmpAsmPath);
    };
    // Whatever is found there afterwards was written by this build.
    removeTemporaries();

    // Trimmed before RuntimeOptions() reads the member, so options made of blanks alone are
    // neither logged nor passed on.
    m_buildOptions = Trim(m_buildOptions);
    if (!m_buildOptions.empty()) {
        LOG("Using build options: " + m_buildOptions);
    }

    // An empty IR path is the sign that no binary is wanted; OfflineBuild then skips fetching it.
    m_buildResult = OfflineBuild(code, RuntimeOptions(), m_wantBinary ? m_tmpIrPath : std::string(),
                                 m_tmpLlvmPath, m_tmpAsmPath);
    // A rejected program and an internal error end alike here: no output is read back, but the log
    // is still rewritten for the user.
    if (m_buildResult != kBuildSucceeded) {
        LOG(commandToString() + " failed!");
        removeTemporaries();
        m_outputLog = OutputBuildLog(m_log);
        return;
    }

    LOG(commandToString() + " succeeded!");
    const bool cpuLike = m_device == OCL_DEVICE_CPU || m_device == OCL_DEVICE_CO;
    if (FileExists(m_tmpLlvmPath)) {
        // Prepares llc's arguments from the dump's path. llc reads that file itself, not the
        // converted text in m_llvmText.
        CombineArgs(m_tmpLlvmPath, m_tmpAsmPath);
        m_llvmText =
            TranslateBinaryLLVM2TextIfNeeded(m_tmpLlvmPath, ReadTemporaryFile(m_tmpLlvmPath));
        ConvertLineEnding(m_llvmText);
        if (cpuLike && m_oldCpuRuntime) {
            // Has to run while the LLVM dump still exists, since removeTemporaries() deletes llc's
            // input.
            MakeAssemblyWithLlc();
        }
    } else if (m_wantLlvm && cpuLike && (m_command == RYX_CMD_BUILD || m_command == RYX_CMD_LINK)) {
        LOG("Failed to generate LLVM code");
    }
    // With the old runtime, m_asmText has already been filled from llc's output, so this branch
    // leaves it alone.
    if (FileExists(m_tmpAsmPath) && !m_oldCpuRuntime) {
        m_asmText = ReadTemporaryFile(m_tmpAsmPath);
        ConvertLineEnding(m_asmText);
    }
    // Runs once both texts are in their final form, because it edits them in place.
    NameOutputsAfterInput();
    if (m_wantBinary) {
        std::string bytes;
        // A missing or unreadable binary is only logged. The build result stays successful and
        // m_binaryData gets no value.
        if (!FileExists(m_tmpIrPath)) {
            LOG("Failed to generate IR File");
        } else if (!ReadUserFile(m_tmpIrPath, bytes)) {
            LOG("Failed to open IR File");
        } else {
            m_binaryData.emplace(bytes.begin(), bytes.end());
        }
    }
    // Everything needed has been copied into members by now, so the files can go.
    removeTemporaries();
    m_outputLog = OutputBuildLog(m_log);
}

std::string OfflineCompiler::RuntimeOptions() const {
    // A link has no source file to name, and without a name there is nothing to announce, so the
    // user's options go through unchanged.
    if (m_command == RYX_CMD_LINK || m_inputName.empty()) {
        return m_buildOptions;
    }
    // The runtime is given the source's text, and told the file it was read from, so that its
    // compiler reads that file where it is, as when it is given the file: a quoted include is
    // looked for beside the file that includes it, and every file is named as the command line
    // names it. The driver reads the options as a shell would.
    return std::string("-source-file=") + QuoteForDeviceShell(m_inputName) +
           (m_buildOptions.empty() ? "" : " " + m_buildOptions);
}

// Returns one of the three result codes and lets no exception out. The context is declared before
// the program, so on every exit the program is released first.
int OfflineCompiler::OfflineBuild(const std::string& code, const std::string& options,
                                  const std::string& irPath, const std::string& llvmPath,
                                  const std::string& asmPath) {
    try {
        // Empty source is refused before any OpenCL call. A link is exempt because its input is
        // the binary files.
        if (code.empty() && m_command != RYX_CMD_LINK) {
            LOG(Internal("Failed to read OpenCL code..."));
            return kBuildInternalError;
        }
        // Changes the process environment, so it comes before the first OpenCL call of this run,
        // and a failure ends the run.
        if (m_device == OCL_DEVICE_CPU && SetBackendCompilerArgs() < 0) {
            return kBuildInternalError;
        }
        const cl_platform_id platform = FindPlatform();
        if (platform == nullptr) {
            return kBuildInternalError;
        }
        cl_device_id device = nullptr;
        const ContextPtr context(OpenContext(platform, device));
        if (!context) {
            return kBuildInternalError;
        }
        LogDeviceDetails(device);

        ProgramPtr program;
        cl_int err = CL_SUCCESS;
        if (m_command != RYX_CMD_LINK) {
            const char* source = code.c_str();
            // With no lengths given, the runtime takes the source as a zero-terminated string, so
            // text behind an embedded zero byte would not be compiled.
            program.reset(clCreateProgramWithSource(context.get(), 1, &source, nullptr, &err));
            if (!program || err != CL_SUCCESS) {
                LOG(Internal(FormatClError("Failed to create program from source...", err)));
                return kBuildInternalError;
            }
        }

        // The dump options may be empty, in which case the text simply starts with a blank.
        const std::string optionText = DumpOptions(llvmPath, asmPath) + " " + options;
        cl_int buildError = CL_SUCCESS;
        if (m_command == RYX_CMD_BUILD) {
            // The error is kept rather than acted on at once, so that the build log, which
            // explains a rejection, is fetched first.
            buildError =
                clBuildProgram(program.get(), 1, &device, optionText.c_str(), nullptr, nullptr);
        } else if (m_command == RYX_CMD_COMPILE) {
            buildError = clCompileProgram(program.get(), 1, &device, optionText.c_str(), 0, nullptr,
                                          nullptr, nullptr, nullptr);
        } else {
            program.reset(LinkBinaries(context.get(), device, optionText));
            if (!program) {
                return kBuildInternalError;
            }
        }

        std::string buildLog;
        // The return value is not needed: on failure the text holds a message saying so, and that
        // is logged instead.
        GetBuildLog(program.get(), device, buildLog);
        LOG(buildLog);
        if (buildError != CL_SUCCESS) {
            return kBuildRejected;
        }
        // Reached only after a successful build. SaveProgramBinary logs its own failures and they
        // do not change the result.
        if (!irPath.empty()) {
            SaveProgramBinary(program.get(), irPath);
        }
        return kBuildSucceeded;
    } catch (...) {
        LOG(Internal("Build failed due to unhandled exception..."));
        return kBuildInternalError;
    }
}

// The first query only establishes that some platform exists; the choice itself is made by name.
// For a GPU the PowerVR platform is tried first and the Zavik one is the fallback, while other
// devices go straight to the latter. m_powerVR therefore becomes true only for a GPU run that
// found the PowerVR platform.
cl_platform_id OfflineCompiler::FindPlatform() {
    cl_platform_id platforms[kMaxPlatforms] = {};
    cl_uint platformCount = 0;
    const cl_int platformsError = clGetPlatformIDs(kMaxPlatforms, platforms, &platformCount);
    // No platform at all (the loader found no driver) is the kit's platform not found, too.
    if (platformsError != CL_SUCCESS && platformsError != CL_PLATFORM_NOT_FOUND_KHR) {
        LOG(Internal(FormatClError("Failed to get platform id...", platformsError)));
        return nullptr;
    }
    if (platformsError != CL_SUCCESS || platformCount == 0) {
        LOG(Internal("Failed to get platform id...: " + PlatformNotFoundText(kZavikPlatformName)));
        return nullptr;
    }
    cl_platform_id platform = nullptr;
    if (m_device == OCL_DEVICE_GPU) {
        platform = GetOCLPlatform(kPowerVRPlatformName);
        m_powerVR = platform != nullptr;
    }
    if (platform == nullptr) {
        platform = GetOCLPlatform(kZavikPlatformName);
    }
    if (platform == nullptr) {
        LOG(Internal("Failed to get platform id...: " + PlatformNotFoundText(kZavikPlatformName)));
    }
    return platform;
}

cl_context OfflineCompiler::OpenContext(cl_platform_id platform, cl_device_id& device) {
    cl_uint deviceCount = 0;
    // Room is given for one device, so the first is taken. The count tells how many there are and
    // may exceed 1.
    cl_int err = clGetDeviceIDs(platform, GetOpenCLDeviceType(m_device), 1, &device, &deviceCount);
    if (err != CL_SUCCESS || deviceCount == 0) {
        LOG(FormatClError(Internal("Failed to get OpenCL device..."), err));
        return nullptr;
    }

    // The property list is name and value pairs closed by a zero.
    const cl_context_properties properties[] = {
        CL_CONTEXT_PLATFORM, reinterpret_cast<cl_context_properties>(platform), 0};
    // Held by a smart pointer so that the error returns below release it; only the last line hands
    // it to the caller.
    ContextPtr context(clCreateContext(properties, 1, &device, nullptr, nullptr, &err));
    std::string label;
    switch (m_device) {
    case OCL_DEVICE_CPU:
        label = "Zavik CPU";
        break;
    case OCL_DEVICE_GPU:
        label = m_powerVR ? "Imagination Technologies PowerVR Roghe Hood" : "Zavik(R) Graphics";
        break;
    default:
        label = "Zavik(R) Quorix Tal(TM) Coprocessor";
        break;
    }
    if (!context || err != CL_SUCCESS) {
        LOG(FormatClError(Internal("Failed to create context for OpenCL " + label + " device..."),
                          err));
        return nullptr;
    }
    LOG("OpenCL " + label + " device was found!");

    err = clGetContextInfo(context.get(), CL_CONTEXT_DEVICES, sizeof device, &device, nullptr);
    if (err != CL_SUCCESS) {
        LOG(FormatClError("Failed to get context's devices...", err));
        return nullptr;
    }
    return context.release();
}

// Each line stands alone: a query that fails just leaves its line out, and the run goes on.
void OfflineCompiler::LogDeviceDetails(cl_device_id device) {
    std::string value;
    if (GetDeviceParam(device, CL_DEVICE_NAME, value) == CL_SUCCESS) {
        LOG("Device name: " + Trim(value));
    }
    if (GetDeviceParam(device, CL_DEVICE_VERSION, value) == CL_SUCCESS) {
        LOG("Device version: " + value);
    }
    if (GetDeviceParam(device, CL_DEVICE_VENDOR, value) == CL_SUCCESS) {
        LOG("Device vendor: " + value);
    }
    if (GetDeviceParam(device, CL_DEVICE_PROFILE, value) == CL_SUCCESS) {
        LOG("Device profile: " + value);
    }
}

// A CPU build wanting both gives -dump-opt-llvm="x.ll" -dump-opt-asm="x.s", with a blank only
// between two options. The old runtime is not asked for assembly, since llc makes it from the LLVM
// text. A GPU is asked for the LLVM text alone, unquoted, and just for a full build off PowerVR.
std::string OfflineCompiler::DumpOptions(const std::string& llvmPath,
                                         const std::string& asmPath) const {
    std::string optionText;
    if (m_device != OCL_DEVICE_GPU) {
        if (m_wantLlvm) {
            optionText = "-dump-opt-llvm=\"" + llvmPath + "\"";
        }
        if (m_wantAssembly && !m_oldCpuRuntime) {
            optionText +=
                std::string(optionText.empty() ? "" : " ") + "-dump-opt-asm=\"" + asmPath + "\"";
        }
    } else if (m_wantLlvm && m_command == RYX_CMD_BUILD && !m_powerVR) {
        optionText = "-dump-opt-llvm=" + llvmPath;
    }
    return optionText;
}

cl_program OfflineCompiler::LinkBinaries(cl_context context, cl_device_id device,
                                         const std::string& optionText) {
    if (m_powerVR) {
        LOG("Linking on the Imagination Technologies device is not supported at this time");
        return nullptr;
    }
    ProgramArray inputs;
    // The returned handles belong to this function, and storing them in the array releases the
    // inputs on every way out, including after a successful link.
    for (cl_program p : getProgramsFromBinaries(m_binaryFiles, context, device)) {
        inputs.Add(p);
    }
    // Covers both an empty file list and a file that failed to load, as either gives an empty
    // result.
    if (inputs.Get().empty()) {
        LOG("Failed to get program array from binary files");
        return nullptr;
    }
    cl_int err = CL_SUCCESS;
    ProgramPtr program(clLinkProgram(context, 1, &device, optionText.c_str(),
                                     static_cast<cl_uint>(inputs.Get().size()), inputs.Get().data(),
                                     nullptr, nullptr, &err));
    // If a program came back along with the error, the smart pointer releases it here.
    if (err != CL_SUCCESS) {
        return nullptr;
    }
    return program.release();
}

void OfflineCompiler::SaveProgramBinary(cl_program program, const std::string& irPath) {
    size_t binarySize = 0;
    // The context was made for one device, so a single size is enough to receive the answer.
    cl_int err =
        clGetProgramInfo(program, CL_PROGRAM_BINARY_SIZES, sizeof binarySize, &binarySize, nullptr);
    if (err != CL_SUCCESS || binarySize == 0) {
        LOG(FormatClError("Failed to get IR binary size...", err));
        return;
    }
    std::string binary(binarySize, '\0');
    // The query fills an array of pointers, one per device. The size passed is therefore that of
    // the pointer, and the buffer behind it must already hold binarySize bytes.
    unsigned char* binaryPointer = reinterpret_cast<unsigned char*>(binary.data());
    err = clGetProgramInfo(program, CL_PROGRAM_BINARIES, sizeof binaryPointer, &binaryPointer,
                           nullptr);
    if (err != CL_SUCCESS) {
        LOG(FormatClError("Failed to get IR binary data...", err));
        return;
    }
    // A temporary of this run in the per-user directory: not written through a link left there.
    if (!WriteFileBytes(irPath, binary.data(), binary.size(), false)) {
        LOG("Failed to save program binary...");
    }
}

// Being const it cannot write to the log, so a failure message goes out through the text. On
// success the log is cut at its first zero and passed through ReplaceFileName.
int OfflineCompiler::GetBuildLog(cl_program program, cl_device_id device, std::string& text) const {
    size_t size = 0;
    cl_int err = clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size);
    std::string log(size, '\0');
    if (err == CL_SUCCESS) {
        err =
            clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, size, log.data(), nullptr);
    }
    if (err != CL_SUCCESS) {
        text = "Failed to get program build info...";
        return kBuildInternalError;
    }
    text = ReplaceFileName(log.substr(0, log.find('\0')));
    return 0;
}

// All or nothing: if the second of three files fails, the array's destructor releases the first
// program and the result is empty. On success the caller must release each program.
std::vector<cl_program>
OfflineCompiler::getProgramsFromBinaries(const std::vector<std::string>& files, cl_context context,
                                         cl_device_id device) {
    ProgramArray programs;
    for (const std::string& path : files) {
        std::string bytes;
        if (!ReadWholeFile(path, bytes)) {
            LOG("Failed to open IR File " + path);
            return {};
        }
        const size_t size = bytes.size();
        const unsigned char* data = reinterpret_cast<const unsigned char*>(bytes.data());
        cl_int status = CL_SUCCESS;
        cl_int err = CL_SUCCESS;
        cl_program program =
            clCreateProgramWithBinary(context, 1, &device, &size, &data, &status, &err);
        // The call reports twice: err for the call as a whole and status for the device's binary.
        // With err 0 and status -42 the message shows -42; when both are negative, err is shown.
        if (status < 0 || err < 0 || program == nullptr) {
            if (program != nullptr) {
                clReleaseProgram(program);
            }
            LOG(FormatClError("Failed to create program from IR File " + path,
                              err < 0 ? err : status));
            return {};
        }
        programs.Add(program);
    }
    return programs.Release();
}

} // namespace Zavik::OpenCL::Tools
