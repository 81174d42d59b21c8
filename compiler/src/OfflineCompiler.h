// OfflineCompiler.h - one build, compile or link of an OpenCL program, with its outputs in memory.
#pragma once

#include "CommandLine.h"

#include <CL/cl.h>

#include <optional>
#include <string>
#include <vector>

namespace Zavik::OpenCL::Tools {

// What OfflineBuild and Build() report.
inline constexpr int kBuildSucceeded = 0;
inline constexpr int kBuildRejected = -2; // the runtime refused the program; its log says why
inline constexpr int kBuildInternalError = -2800;

// The marker of the compiler's own failure lines; the log rewriting turns it into an error line.
inline constexpr const char kInternalErrorMarker[] = "RYXINTERNALERROR";

// The instruction-set names shown in the log, strongest first.
extern const std::vector<std::string> kIsaNames;

// What one run is asked to do, given when the compiler is made.
struct CompilerSettings {
    EOCLDeviceType device = OCL_DEVICE_CPU;
    int simd = RYX_SIMD_DEFAULT;
    int command = RYX_CMD_NONE;
    bool oldCpuRuntime = false;
    bool vsMode = false;
    // Whether the program binary is read back after the build. Only when it is wanted: the
    // runtime compiles a work-group function for every kernel before it hands the binary out.
    bool wantBinary = true;
    // Whether the runtime is asked for the LLVM text and the assembly of the build. Only when
    // they are wanted: the assembly is a code generation of its own, and a build that asks for
    // neither costs what the runtime's build alone costs.
    bool wantLlvm = true;
    bool wantAssembly = true;
    // The input file as given (made absolute), and as named on the command line: the log and the
    // outputs name it so, as the compiler names a file it is given (the path when no name is
    // given).
    std::string inputPath;
    std::string inputName;
    std::string buildOptions;
    // The program binaries a link takes.
    std::vector<std::string> binaryFiles;
    // This program's own path: the LLVM tools are looked for beside it.
    std::string programPath;
};

class OfflineCompiler {
public:
    OfflineCompiler() : OfflineCompiler(CompilerSettings()) {}
    explicit OfflineCompiler(const CompilerSettings& settings);
    OfflineCompiler(const OfflineCompiler&) = delete;
    OfflineCompiler& operator=(const OfflineCompiler&) = delete;

    // One whole run of `code` (ignored by a link); afterwards the results below hold what it
    // produced.
    void Build(const std::string& code);

    // The results of Build().
    int buildResult() const { return m_buildResult; }
    // The log for the user (see BuildLog.cpp), and the log as it was written.
    const std::string& outputLog() const { return m_outputLog; }
    const std::string& log() const { return m_log; }
    const std::string& llvmText() const { return m_llvmText; }
    const std::string& asmText() const { return m_asmText; }
    // Writes the program binary read back after the build; 0, or 8 with `message` saying why.
    int WriteBinaryData(const std::string& path, std::string& message) const;

    // The text of a dump the runtime wrote to `dumpPath`: `text` itself, or the disassembler's
    // text when `text` is bitcode (a failure is logged and keeps `text`).
    std::string TranslateBinaryLLVM2TextIfNeeded(const std::string& dumpPath,
                                                 const std::string& text);
    static std::string ReadFileContent(const std::string& path);

    // The log (see BuildLog.cpp): the runtime's text with the input file's name, and the whole
    // log as the user reads it.
    std::string ReplaceFileName(const std::string& text) const;
    std::string OutputBuildLog(const std::string& log) const;

    std::string commandToString() const;
    static std::string GetTempFilesPrefix();

private:
    // The content of a temporary file of this run in the per-user directory (see
    // GetTempFilesPrefix), never read through what someone else left at its name; empty when
    // there is none.
    static std::string ReadTemporaryFile(const std::string& path);

    void LOG(const std::string& text);
    static void ConvertLineEnding(std::string& text);

    // The back end's instruction set (see OfflineCompilerBackend.cpp).
    int SetBackendCompilerArgs();
    std::string GetDefaultSIMDAsString() const;
    int GetCPUArchType() const;
    void CombineArgs(const std::string& llvmPath, const std::string& asmPath);
    // The LLVM text's source file name and the assembly's file directive name the input file
    // where the runtime named the temporary file it compiled.
    void NameOutputsAfterInput();

    // The options the runtime gets besides the dump options: the driver's option that names the
    // input file, then the user's.
    std::string RuntimeOptions() const;
    int OfflineBuild(const std::string& code, const std::string& options, const std::string& irPath,
                     const std::string& llvmPath, const std::string& asmPath);
    // Steps of OfflineBuild; each logs why it failed. The platform of the device choice (null on
    // failure).
    cl_platform_id FindPlatform();
    // A context of the platform's first device of the chosen type, which `device` receives; the
    // caller releases it. Null on failure.
    cl_context OpenContext(cl_platform_id platform, cl_device_id& device);
    void LogDeviceDetails(cl_device_id device);
    // The options that make the runtime dump the LLVM and assembly texts that are wanted to the
    // given paths.
    std::string DumpOptions(const std::string& llvmPath, const std::string& asmPath) const;
    // The program linked from the binary files; the caller releases it. Null on failure.
    cl_program LinkBinaries(cl_context context, cl_device_id device, const std::string& optionText);
    // Writes the program binary to `irPath`; a failure is logged and leaves the build successful.
    void SaveProgramBinary(cl_program program, const std::string& irPath);
    int GetBuildLog(cl_program program, cl_device_id device, std::string& text) const;
    std::vector<cl_program> getProgramsFromBinaries(const std::vector<std::string>& files,
                                                    cl_context context, cl_device_id device);
    void MakeAssemblyWithLlc();

    // The settings.
    EOCLDeviceType m_device;
    int m_simd;
    int m_command;
    bool m_oldCpuRuntime;
    bool m_vsMode;
    bool m_wantBinary;
    bool m_wantLlvm;
    bool m_wantAssembly;
    std::string m_inputFullPath;
    std::string m_inputName;
    std::string m_buildOptions;
    std::vector<std::string> m_binaryFiles;
    std::string m_programPath;

    // What a build found and produced.
    bool m_powerVR = false;
    std::string m_log;
    std::string m_outputLog;
    std::string m_llvmText;
    std::string m_asmText;
    std::string m_tmpIrPath;
    std::string m_tmpLlvmPath;
    std::string m_tmpAsmPath;
    // llc's arguments after the program name.
    std::vector<std::string> m_llcArgs;
    int m_buildResult = kBuildInternalError;
    // The program binary read back after a successful build; none otherwise.
    std::optional<std::vector<unsigned char>> m_binaryData;
    std::string m_diagnosticCore;
    std::string m_fileNameRegex;
    std::string m_vsLineRegex;
};

// A new random (version 4) UUID as text: 36 lower-case characters in groups of 8-4-4-4-12.
std::string NewRandomUuid();

// cl_device_type of a device choice (CPU for unknown values).
cl_device_type GetOpenCLDeviceType(int device);

// The value of one device parameter up to its terminating zero; empty when a query fails.
cl_int GetDeviceParam(cl_device_id device, cl_device_info parameter, std::string& text);

// Delivers the final log to the file at `path` or, without a path or in VS mode, to standard
// output. 0, or 7 when the file could not be written.
int PrintLog(const std::string& path, const std::string& log, bool vsMode);

} // namespace Zavik::OpenCL::Tools
